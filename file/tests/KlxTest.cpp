/*
 * Checks a binary record format by building small files in memory and comparing the written bytes
 * with a known layout, then reading them back or breaking them on purpose. MakeChannel fills one
 * channel, the two fixture functions assemble files from it, and Written and ReadBack turn them
 * into bytes and back. A FileLibException carries the code of a refused value, while a Result
 * reports a stream step, with kind 52 for reading and 51 for writing. The offsets rest on a
 * 256-byte file header, a 256-byte header per channel, and samples filled with zeros to a multiple
 * of 16 bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <sstream>

#include "file/ByteSink.h"
#include "file/KlxFile.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

using namespace quorvel::file;

namespace {

// Takes a zero-based index, which the setter stores as the text of index + 1, so 0 becomes "01".
// The count comes from samples.size() and two bytes are stored per sample, so count and data agree
// as KlxFile::validate() requires.
KlxCh MakeChannel(int index, const std::string& name, uint8_t type, const std::vector<uint16_t>& samples) {
  KlxCh ch;
  KlxChHeader& h = ch.header;
  h.SetChannelNumber(index);
  h.SetName(name);
  h.SetU32(klx::kFirstTime, 1700000000);
  h.SetInterval(600);
  h.SetU8(klx::kChType, type);
  h.SetU32(klx::kLoggerType, 80);
  h.SetU8(klx::kFlag1, 0xFF);
  h.SetU8(klx::kSettingA, 0x80);
  h.SetU8(klx::kSettingB, 1);
  h.SetU8(klx::kFlag2, 0xFF);
  h.SetU8(klx::kFlag3, 0xFF);
  h.SetDataCount(static_cast<int>(samples.size()));
  h.SetU16(klx::kScaleFactor, 1000);
  h.SetU32(klx::kScaleConstant, 0x00030003);
  h.SetSerial(0x12345678);
  h.SetU8(klx::kLimitUnit, 'C');
  h.SetS16(klx::kLimit1, 250);
  h.SetS16(klx::kLimit2, -50);
  h.SetTimeZone(TimeZoneInfo(-540, 0, -60, L"JST", false));
  for (uint16_t s : samples) {
    // Samples are stored low byte first: 1000 is 0x03E8 and becomes E8 03.
    ch.data.Own().push_back(static_cast<uint8_t>(s));
    ch.data.Own().push_back(static_cast<uint8_t>(s >> 8));
  }
  return ch;
}

// Nine samples make 18 bytes, not a multiple of 16, so the written file carries 14 bytes of zero
// fill.
KlxFile OneChannelFile() {
  KlxFile f;
  f.header.SetChannel(0);
  f.channels.push_back(MakeChannel(0, "Room A", 13, {1000, 1001, 1250, 0xEEEE, 995, 1010, 1020, 1030, 1040}));
  return f;
}

// Covers the edges of the layout: 8 samples that need no fill, a channel without samples, and a
// name of exactly 32 bytes, where 33 are refused. One mask bit is set per channel, because
// validate() refuses a file whose bits and channels differ in number.
KlxFile SeveralChannelFile() {
  KlxFile f;
  for (int i = 0; i < 3; ++i) f.header.SetChannel(i);
  f.channels.push_back(MakeChannel(0, "Logger 1 Temp", 13, {1000, 1001, 1002, 1003, 1004, 1005, 1006, 1007}));
  f.channels.push_back(MakeChannel(1, "Logger 1 Empty", 13, {}));
  KlxCh third = MakeChannel(2, "Logger 1 Humidity 32 bytes long!", 208, {1500, 1510, 1520});
  third.header.SetU8(klx::kCurrentMark, 'v');
  third.header.SetU16(klx::kCurrentValue, 1234);
  f.channels.push_back(third);
  return f;
}

// Takes the file by value, so a temporary such as OneChannelFile() can be passed directly.
std::string Written(KlxFile f) {
  return qvtest::RecordBytes(f);
}

KlxFile ReadBack(const std::string& bytes) {
  return qvtest::ReadRecordBytes<KlxFile>(bytes);
}

// Runs f and hands back the Result it throws. When nothing is thrown the test is marked as failed
// here and a default Result is returned, so the caller's comparisons still run.
template <typename F>
Result CatchResult(F&& f) {
  try {
    f();
  } catch (const Result& r) {
    return r;
  }
  ADD_FAILURE() << "no Result thrown";
  return {};
}

// Returns 0 when f throws nothing, so comparing with a nonzero code also proves that something was
// thrown.
template <typename F>
int32_t CatchCode(F&& f) {
  try {
    f();
  } catch (const FileLibException& e) {
    return e.code;
  }
  return 0;
}

}  // namespace

// A file without channels is valid and consists of 254 zero bytes and CR LF. The mask is zero, so
// no channel header follows.
TEST(FileKlx, EmptyFileIsTheBareHeader) {
  KlxFile f;
  EXPECT_NO_THROW(f.validate());
  EXPECT_FALSE(f.hasData());
  std::string bytes = Written(f);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(bytes.substr(0, 254), std::string(254, '\0'));
  EXPECT_EQ(bytes.substr(254), "\r\n");
}

TEST(FileKlx, GoldenFilesPinTheLayout) {
  KlxFile one = OneChannelFile();
  one.validate();
  std::string bytes = Written(one);
  qvtest::ExpectGolden("klx_one_channel.klx", bytes);
  // Spot checks against the layout, independent of the golden file.
  ASSERT_EQ(bytes.size(), 256u + 256u + 18u + 14u);
  EXPECT_EQ(bytes[0], 1);
  EXPECT_EQ(bytes.substr(256, 2), "01");
  // The length is passed because the literal holds a NUL, at which the one-argument constructor
  // would stop; the NUL shows where the name ends.
  EXPECT_EQ(bytes.substr(256 + 2, 7), std::string("Room A\0", 7));
  // Interval and count are decimal text padded with zeros to five characters, unlike the serial
  // number and the samples, which are binary.
  EXPECT_EQ(bytes.substr(256 + 61, 5), "00600");
  EXPECT_EQ(bytes.substr(256 + 87, 5), "00009");
  EXPECT_EQ(static_cast<uint8_t>(bytes[256 + 105]), 0xF1);
  EXPECT_EQ(bytes.substr(256 + 106, 8), std::string("\x78\x56\x34\x12\0\0\0\0", 8));
  // The biases are signed 16-bit values, low byte first: -540 is 0xFDE4 and gives E4 FD, and -60
  // is 0xFFC4 and gives C4 FF.
  EXPECT_EQ(bytes.substr(256 + 119, 7), std::string("v\xE4\xFD\0\0\xC4\xFF", 7));  // -540, 0, -60
  EXPECT_EQ(bytes.substr(256 + 254, 2), "\r\n");
  EXPECT_EQ(bytes.substr(512, 2), std::string("\xE8\x03", 2));
  EXPECT_EQ(bytes.substr(512 + 18), std::string(14, '\0'));

  KlxFile several = SeveralChannelFile();
  several.validate();
  bytes = Written(several);
  qvtest::ExpectGolden("klx_several_channels.klx", bytes);
  // 8 samples fill exactly 16 bytes; an empty channel is its header alone.
  ASSERT_EQ(bytes.size(), 256u + (256u + 16u) + 256u + (256u + 6u + 10u));
  // Bits 0, 1 and 2 are set, and 1 + 2 + 4 = 7.
  EXPECT_EQ(bytes[0], 7);
  // The first channel takes 256 + 16 = 272 bytes, so the second header starts at 528.
  EXPECT_EQ(bytes.substr(256 + 272, 2), "02");
  EXPECT_EQ(bytes.substr(256 + 272 + 87, 5), "00000");
}

TEST(FileKlx, RoundTripReadsBackWhatWasWritten) {
  for (KlxFile original : {OneChannelFile(), SeveralChannelFile()}) {
    std::string bytes = Written(original);
    KlxFile back = ReadBack(bytes);
    EXPECT_NO_THROW(back.validate());
    ASSERT_EQ(back.channels.size(), original.channels.size());
    EXPECT_EQ(back.header.bytes, original.header.bytes);
    for (size_t i = 0; i < back.channels.size(); ++i) {
      EXPECT_EQ(back.channels[i].header.bytes, original.channels[i].header.bytes);
      // The original holds the samples alone, so equality also shows that the reader drops the
      // zero fill.
      EXPECT_EQ(back.channels[i].data, original.channels[i].data);
    }
    EXPECT_EQ(Written(back), bytes);
  }
}

// The mask has bits 0 and 5 set, yet the reader must expect two channels, not six, and take them
// in file order.
TEST(FileKlx, MaskBitsCountChannelsNotNumberThem) {
  KlxFile f;
  f.header.SetChannel(0);
  f.header.SetChannel(5);
  f.channels.push_back(MakeChannel(0, "a", 13, {1, 2}));
  f.channels.push_back(MakeChannel(1, "b", 13, {3}));
  KlxFile back = ReadBack(Written(f));
  EXPECT_EQ(back.channels.size(), 2u);
  EXPECT_EQ(back.channels[1].data, (std::vector<uint8_t>{3, 0}));
}

TEST(FileKlx, TruncatedFilesAndBadCountsFailWithTheirCodes) {
  std::string bytes = Written(SeveralChannelFile());
  struct Row {
    size_t cut;
    int32_t code;
    const char* where;
  };
  // Most cuts end one byte short of a block, so each code names the step that ran dry. The whole
  // file is 1056 bytes: a cut at 1045 leaves 5 of the last 6 sample bytes, and one at 1055 leaves
  // 9 of the 10 fill bytes.
  const Row rows[] = {
      {0, 2110, "quorvel::file::KlxHeader::Read"},
      {255, 2110, "quorvel::file::KlxHeader::Read"},
      {256 + 255, 3210, "quorvel::file::KlxChHeader::Read"},
      {256 + 256 + 15, 3311, "quorvel::file::KlxCh::Read"},
      {bytes.size() - 11, 3311, "quorvel::file::KlxCh::Read"},  // inside the last samples
      {bytes.size() - 1, 3312, "quorvel::file::KlxCh::Read"},   // inside the zero fill
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cut);
    Result r = CatchResult([&] { ReadBack(bytes.substr(0, row.cut)); });
    EXPECT_EQ(r.kind, 52);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.where, row.where);
  }

  // Count fields that are not plain digits are refused before any sample
  // is read: negative, garbage, inner blanks.
  for (const char* count : {"-9999", "12x45", "1 2  ", "\xFF\xFF\xFF\xFF\xFF"}) {
    SCOPED_TRACE(count);
    std::string damaged = Written(OneChannelFile());
    // The count is five characters at offset 87 of the channel header. Replacing exactly five
    // keeps all later offsets in place.
    damaged.replace(256 + 87, 5, std::string(count, 5));
    Result r = CatchResult([&] { ReadBack(damaged); });
    EXPECT_EQ(r.kind, 52);
    EXPECT_EQ(r.code, 3210);
  }
  // A count larger than the samples present is a short read.
  std::string longer = Written(OneChannelFile());
  // 99999 is a well-formed count, so the header is accepted; the samples then need 199998 bytes
  // and only 32 are left.
  longer.replace(256 + 87, 5, "99999");
  EXPECT_EQ(CatchResult([&] { ReadBack(longer); }).code, 3311);
}

TEST(FileKlx, SettersAndValidation) {
  KlxChHeader h;
  EXPECT_EQ(CatchCode([&] { h.SetChannelNumber(99); }), 1300);
  EXPECT_EQ(CatchCode([&] { h.SetChannelNumber(-1); }), 1300);
  EXPECT_EQ(CatchCode([&] { h.SetInterval(0); }), 1300);
  EXPECT_EQ(CatchCode([&] { h.SetInterval(100000); }), 1300);
  EXPECT_EQ(CatchCode([&] { h.SetDataCount(100000); }), 1300);
  EXPECT_EQ(CatchCode([&] { h.SetName(std::string(33, 'x')); }), 1300);
  h.SetDataCount(0);
  EXPECT_EQ(h.Text(klx::kCount, 5), "00000");
  // 98 is the largest index the setter takes, since 99 would need the three digits "100".
  h.SetChannelNumber(98);
  EXPECT_EQ(h.Text(klx::kChNumber, 2), "99");

  // Each row changes one field of a valid header.
  struct Row {
    const char* what;
    std::function<void(KlxChHeader&)> change;
    bool valid;
  };
  // SetText and the raw number setters write values that the checked setters would refuse, which
  // is how Validate() gets to see them. Index 98 shows that Validate() is stricter than
  // SetChannelNumber. Blanks around a number are accepted, blanks inside it are not.
  const Row rows[] = {
      {"as built", [](KlxChHeader&) {}, true},
      {"index 63", [](KlxChHeader& x) { x.SetChannelNumber(63); }, true},
      {"index 98", [](KlxChHeader& x) { x.SetChannelNumber(98); }, false},
      {"number 00", [](KlxChHeader& x) { x.SetText(klx::kChNumber, 2, "00"); }, false},
      {"number blank", [](KlxChHeader& x) { x.SetText(klx::kChNumber, 2, "  "); }, false},
      {"count ' 12  '", [](KlxChHeader& x) { x.SetText(klx::kCount, 5, " 12  "); }, true},
      {"count '1 2'", [](KlxChHeader& x) { x.SetText(klx::kCount, 5, "1 2  "); }, false},
      {"interval empty", [](KlxChHeader& x) { x.SetText(klx::kInterval, 5, ""); }, false},
      {"logger type 79", [](KlxChHeader& x) { x.SetU32(klx::kLoggerType, 79); }, false},
      {"logger type 8306", [](KlxChHeader& x) { x.SetU32(klx::kLoggerType, 8306); }, true},
      {"channel type 66", [](KlxChHeader& x) { x.SetU8(klx::kChType, 66); }, false},
      {"setting A 1", [](KlxChHeader& x) { x.SetU8(klx::kSettingA, 1); }, false},
      {"setting B 3", [](KlxChHeader& x) { x.SetU8(klx::kSettingB, 3); }, false},
      {"flag 3 is 2", [](KlxChHeader& x) { x.SetU8(klx::kFlag3, 2); }, false},
      {"scale flag 2 without word", [](KlxChHeader& x) { x.SetU8(klx::kScaleFlag, 2); }, false},
      {"scale flag 2 with word",
       [](KlxChHeader& x) {
         x.SetU8(klx::kScaleFlag, 2);
         x.SetU32(klx::kScaleWord, 7);
       },
       true},
      {"limit unit X", [](KlxChHeader& x) { x.SetU8(klx::kLimitUnit, 'X'); }, false},
      {"flag 4 is 255", [](KlxChHeader& x) { x.SetU8(klx::kFlag4, 255); }, false},
      {"time-zone mark w", [](KlxChHeader& x) { x.SetU8(klx::kTimeZoneMark, 'w'); }, false},
      {"current mark 1", [](KlxChHeader& x) { x.SetU8(klx::kCurrentMark, 1); }, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Built afresh for each row, so that one change cannot hide or cause the failure of another.
    KlxCh ch = MakeChannel(0, "x", 13, {});
    row.change(ch.header);
    if (row.valid) {
      EXPECT_NO_THROW(ch.header.Validate());
    } else {
      EXPECT_EQ(CatchCode([&] { ch.header.Validate(); }), 1300);
    }
  }

  KlxFile f = OneChannelFile();
  // Two mask bits now stand against one channel.
  f.header.SetChannel(1);
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 2300);
  f = OneChannelFile();
  // Leaves 17 bytes for a count of 9, which needs 18.
  f.channels[0].data.Own().pop_back();
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 3300);
}

TEST(FileKlx, FailingStreamStopsWithTheStepCode) {
  std::string whole = Written(SeveralChannelFile());
  struct Row {
    size_t capacity;
    int32_t code;
  };
  // The capacities run out in turn in the file header, the first channel header, the first samples
  // and the zero fill after the last samples. The last is 1047, one byte past the samples that end
  // at 1046, which separates code 3301 from 3300.
  const Row rows[] = {{100, 2100}, {256 + 10, 3200}, {512 + 4, 3300}, {512 + 16 + 256 + 256 + 7, 3301}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.capacity);
    MemorySink sink(row.capacity);
    SinkOStream out(sink);
    KlxFile f = SeveralChannelFile();
    Result r = CatchResult([&] { f.write(out); });
    EXPECT_EQ(r.kind, 51);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.where, "quorvel::file::Stuff::WriteBinary");
    EXPECT_FALSE(sink.Close());
  }
  // The last capacity must be smaller than the whole file, or that row would have no failure to
  // report.
  ASSERT_LT(512u + 16 + 256 + 256 + 7, whole.size());
}
