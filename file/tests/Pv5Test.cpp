/*
 * Takes small PV5 files through building, validating, writing and reading, with checks of the
 * setters and of TimeFormatter beside them. The files are made in memory, turned into bytes, then
 * compared with golden files, read back, cut short or damaged. Readers and writers fail with a
 * Result, setters and validation with a FileLibException, and one helper catches each. A time zone
 * has to be in force while a start time is set, because its local text goes into the header at
 * that moment.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>

#include "file/ByteSink.h"
#include "file/Pv5File.h"
#include "file/TimeFormatter.h"
#include "platform/TimeZone.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

using namespace quorvel::file;
using quorvel::platform::ScopedTimeZone;
using quorvel::platform::TimeZoneInformation;
using quorvel::platform::TimeZoneState;

namespace {

// The bias is in minutes and is added to local time to reach UTC, so -540 means nine hours ahead.
TimeZoneInformation Jst() {
  TimeZoneInformation info;
  info.bias = -540;
  info.standardName = L"JST";
  return info;
}

// Packs each value low byte first, as the file keeps its samples: 0x8FFF becomes FF 8F.
std::vector<uint8_t> Samples(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> out;
  for (uint16_t v : values) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  }
  return out;
}

// Leaves the interval to the caller and needs a zone in force for SetStartTime. The count is in
// samples of two bytes, so 18 bytes of data give 9.
Pv5Ch MakeChannel(int number, uint32_t loggerType, uint8_t kind, uint8_t chType,
                  const std::vector<uint8_t>& data) {
  Pv5Ch ch;
  Pv5ChHeader& h = ch.header;
  h.SetS16(pv5::kChNumber, static_cast<int16_t>(number));
  h.SetU32(pv5::kLoggerType, loggerType);
  h.SetText(pv5::kName, pv5::kNameSize, "Channel " + std::to_string(number));
  h.SetU8(pv5::kSettingA, 0x80);
  h.SetU8(pv5::kTypeFlag, loggerType == 1124 ? 0 : 1);
  h.SetStartTime(1700000000);
  h.SetU8(pv5::kSettingB, 2);
  h.SetU32(pv5::kCount, static_cast<uint32_t>(data.size() / 2));
  h.SetUnit(kind);
  h.SetScale(1.0);
  h.SetOffset(0.0);
  h.SetText(pv5::kLoggerName, pv5::kLoggerNameSize, "LOGGER01");
  h.SetU16(pv5::kLimit1, 0x1234);
  h.SetU16(pv5::kLimit2, 0x0042);
  h.SetU8(pv5::kKind, kind);
  h.SetU8(pv5::kChType, chType);
  ch.data = data;
  return ch;
}

// Nine samples make 18 bytes, not a multiple of 16, so this file also covers the filling after the
// data.
Pv5File OneChannelFile() {
  ScopedTimeZone zone(Jst(), TimeZoneState::Unknown);
  Pv5File f;
  f.header.SetChannel(0);
  Pv5Ch ch = MakeChannel(1, 180, 11, 146, Samples({0x0001, 0x8FFF, 0x7FFF, 0xF00F, 5, 6, 7, 8, 9}));
  ch.header.SetInterval(250);
  ch.header.SetScale(0.5);
  ch.header.SetOffset(-100.0);
  f.channels.push_back(ch);
  return f;
}

// With logger 1124 the channel number settles the kind: 1 goes with 32, 2 with 5 and 3 with 6.
// Each channel is also marked in the file header.
Pv5File SeveralChannelFile() {
  ScopedTimeZone zone(Jst(), TimeZoneState::Unknown);
  Pv5File f;
  const uint8_t kinds[] = {32, 5, 6};
  for (int i = 0; i < 3; ++i) {
    f.header.SetChannel(i);
    Pv5Ch ch =
        MakeChannel(i + 1, 1124, kinds[i], 0, Samples({static_cast<uint16_t>(400 + i), 0x0123, 0x0456}));
    ch.header.SetInterval(60000);
    f.channels.push_back(ch);
  }
  f.channels[2].data.clear();  // a channel without samples: header only
  f.channels[2].header.SetU32(pv5::kCount, 0);
  return f;
}

std::string Written(Pv5File f) {
  return qvtest::RecordBytes(f);
}

Pv5File ReadBack(const std::string& bytes) {
  return qvtest::ReadRecordBytes<Pv5File>(bytes);
}

// Without a throw this records a failure and returns a default Result; other exception types pass
// on to the test framework.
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

// Returns 0 when nothing is thrown, so a missing refusal shows up as a mismatch with the nonzero
// code expected.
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

TEST(FilePv5, EmptyFileIsTheSignedHeader) {
  Pv5File f;
  EXPECT_NO_THROW(f.validate());
  EXPECT_FALSE(f.hasData());
  std::string bytes = Written(f);
  ASSERT_EQ(bytes.size(), 128u);
  EXPECT_EQ(bytes.substr(0, 6), "PXP78 ");
  EXPECT_EQ(bytes.substr(6, 120), std::string(120, '\0'));
  EXPECT_EQ(bytes.substr(126), "\r\n");

  f.header.bytes[5] = 0;  // "PXP78" and a NUL
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 2100);
}

TEST(FilePv5, GoldenFilesPinTheLayout) {
  Pv5File one = OneChannelFile();
  one.validate();
  std::string bytes = Written(one);
  qvtest::ExpectGolden("pv5_one_channel.pvx", bytes);
  // File header, one channel header, then 18 bytes of samples filled up with 14 to reach 32, the
  // next multiple of 16.
  ASSERT_EQ(bytes.size(), 128u + 256u + 18u + 14u);
  const std::string h = bytes.substr(128, 256);
  EXPECT_EQ(h.substr(0, 2), std::string("\x01\x00", 2));
  EXPECT_EQ(h.substr(53, 5), std::string("\x01\xFA\x00\x00\x00", 5));  // 250 ms
  // 1700000000 is 2023-11-14 22:13:20 UTC, 07:13:20 the next day in Japan.
  EXPECT_EQ(h.substr(60, 17), "20231115071320000");
  EXPECT_EQ(h.substr(110, 4), std::string("\x09\x00\x00\x00", 4));
  EXPECT_EQ(h.substr(114, 8), std::string("V\0\0\0\0\0\0\0", 8));
  // Each group is a 16-bit mantissa, low byte first, and an exponent byte: 5000 is 0x1388 and
  // -1000 is 0xFC18.
  EXPECT_EQ(h.substr(154, 6), std::string("\x88\x13\x04\x18\xFC\x01", 6));  // 5000e-4, -1000e-1

  Pv5File several = SeveralChannelFile();
  several.validate();
  bytes = Written(several);
  qvtest::ExpectGolden("pv5_several_channels.thc", bytes);
  // Six data bytes are filled up to 16 in two channels; the third has no samples and so no
  // filling.
  ASSERT_EQ(bytes.size(), 128u + 2 * (256u + 16u) + 256u);
  EXPECT_EQ(bytes[6], 7);
  // The second channel header starts 256 + 16 = 272 bytes after the first. The literal is split
  // because a C directly after the escape would be read as another hex digit.
  EXPECT_EQ(bytes.substr(128 + 272 + 114, 3),
            "\x81\x8B"
            "C");
  EXPECT_EQ(static_cast<uint8_t>(bytes[128 + 272 + 53]), 0);  // seconds
  EXPECT_EQ(static_cast<uint8_t>(bytes[128 + 272 + 54]), 60);
}

TEST(FilePv5, RoundTripReadsBackWhatWasWritten) {
  for (Pv5File original : {OneChannelFile(), SeveralChannelFile()}) {
    std::string bytes = Written(original);
    Pv5File back = ReadBack(bytes);
    EXPECT_NO_THROW(back.validate());
    ASSERT_EQ(back.channels.size(), original.channels.size());
    for (size_t i = 0; i < back.channels.size(); ++i) {
      EXPECT_EQ(back.channels[i].header.bytes, original.channels[i].header.bytes);
      EXPECT_EQ(back.channels[i].data, original.channels[i].data);
    }
    EXPECT_EQ(Written(back), bytes);
  }
}

// The cuts fall one byte short of the file header, inside the channel header, one byte short of
// the samples and one byte short of the filling. The code tells which part failed.
TEST(FilePv5, TruncatedFilesAndBadCountsFailWithTheirCodes) {
  std::string bytes = Written(OneChannelFile());
  struct Row {
    size_t cut;
    int32_t code;
    const char* where;
  };
  const Row rows[] = {
      {127, 2110, "quorvel::file::Pv5Header::Read"},
      {128 + 200, 2210, "quorvel::file::Pv5ChHeader::Read"},
      {128 + 256 + 17, 2310, "quorvel::file::Pv5Ch::Read"},
      {bytes.size() - 1, 2311, "quorvel::file::Pv5Ch::Read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.cut);
    Result r = CatchResult([&] { ReadBack(bytes.substr(0, row.cut)); });
    EXPECT_EQ(r.kind, 52);
    EXPECT_EQ(r.code, row.code);
    EXPECT_EQ(r.where, row.where);
  }
  // Damaged 32-bit counts up to the largest value fail as a short read
  // without sizing a buffer from the count.
  for (uint32_t count : {17u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(count);
    std::string damaged = bytes;
    for (int i = 0; i < 4; ++i) damaged[128 + 110 + i] = static_cast<char>(count >> (8 * i));
    Result r = CatchResult([&] { ReadBack(damaged); });
    EXPECT_EQ(r.kind, 52);
    EXPECT_EQ(r.code, 2310);
  }
}

TEST(FilePv5, SettersStoreOrRefuse) {
  struct IntervalRow {
    int64_t ms;
    int unit;
    uint32_t value;
  };
  // Below one second the interval stays in milliseconds, unit 1; whole seconds use unit 0. So 999
  // is kept and 1000 becomes 1.
  for (const auto& row : {IntervalRow{250, 1, 250}, IntervalRow{999, 1, 999}, IntervalRow{60000, 0, 60},
                          IntervalRow{1000, 0, 1}}) {
    Pv5ChHeader h;
    h.SetInterval(row.ms);
    EXPECT_EQ(h.U8(pv5::kIntervalUnit), row.unit);
    EXPECT_EQ(h.U32(pv5::kInterval), row.value);
  }
  for (int64_t bad : {int64_t{1500}, int64_t{0}, int64_t{-1000}}) {
    Pv5ChHeader h;
    EXPECT_EQ(CatchCode([&] { h.SetInterval(bad); }), 2300) << bad;
  }

  struct DecimalRow {
    double value;
    bool offset;
    int16_t mantissa;
    uint8_t exponent;
  };
  // The stored number is the mantissa times ten to the minus exponent, so 0.5 is 5000 with
  // exponent 4. Digits beyond the fourth are cut, not rounded: 1234.56 gives 1234 with exponent 0.
  const DecimalRow stored[] = {
      {1.0, false, 1000, 3},   {100.0, false, 1000, 1}, {0.5, false, 5000, 4},    {1234.56, false, 1234, 0},
      {-2.5, false, -2500, 3}, {0.0001, true, 1000, 7}, {-100.0, true, -1000, 1}, {0.0, true, 0, 0},
      {12.0, true, 1200, 2},   {0.011, false, 1100, 5}, {0.0003, false, 3000, 7}, {-0.3, true, -3000, 4},
      {0.022, true, 2200, 5},
  };
  for (const auto& row : stored) {
    SCOPED_TRACE(row.value);
    Pv5ChHeader h;
    if (row.offset) {
      h.SetOffset(row.value);
      EXPECT_EQ(h.S16(pv5::kOffsetMantissa), row.mantissa);
      EXPECT_EQ(h.U8(pv5::kOffsetExponent), row.exponent);
    } else {
      h.SetScale(row.value);
      EXPECT_EQ(h.S16(pv5::kScaleMantissa), row.mantissa);
      EXPECT_EQ(h.U8(pv5::kScaleExponent), row.exponent);
    }
  }
  // Every factor typed with up to four significant digits keeps exactly
  // those digits, whatever binary rounding does to k / 10^p.
  for (int p = 0; p <= 6; ++p) {
    const double divisor = std::pow(10.0, p);
    for (int k = 1; k <= 9999; ++k) {
      // The shift is the number of zeros that fill k to four digits. For k = 25 and p = 3, 0.025
      // is stored as 2500 with exponent 3 + 2 = 5.
      const int digits = k >= 1000 ? 4 : k >= 100 ? 3 : k >= 10 ? 2 : 1;
      const int shift = 4 - digits;
      Pv5ChHeader row;
      row.SetScale(k / divisor);
      ASSERT_EQ(row.S16(pv5::kScaleMantissa), k * static_cast<int>(std::pow(10, shift))) << k << "e-" << p;
      ASSERT_EQ(row.U8(pv5::kScaleExponent), p + shift) << k << "e-" << p;
    }
  }
  Pv5ChHeader h;
  EXPECT_EQ(CatchCode([&] { h.SetScale(0.99995); }), 2300);  // 9999.5 once scaled
  EXPECT_EQ(CatchCode([&] { h.SetScale(12345.0); }), 2300);
  // Refused although 1234.56 above just loses its fraction, because this value lies beyond 9999,
  // the largest mantissa stored.
  EXPECT_EQ(CatchCode([&] { h.SetScale(9999.5); }), 2300);
  // Zero is refused as a scale but is a normal offset, stored with mantissa and exponent 0.
  EXPECT_EQ(CatchCode([&] { h.SetScale(0.0); }), 2300);
  EXPECT_EQ(CatchCode([&] { h.SetScale(1e-300); }), 2300);
  EXPECT_EQ(CatchCode([&] { h.SetOffset(10000.0); }), 2300);
  EXPECT_EQ(CatchCode([&] { h.SetUnit(7); }), 2300);

  Pv5Header header;
  EXPECT_EQ(CatchCode([&] { header.SetChannel(8); }), 2100);
}

TEST(FilePv5, ValidationOfKindsAndFields) {
  ScopedTimeZone zone(Jst(), TimeZoneState::Unknown);
  struct Row {
    uint32_t logger;
    int number;
    uint8_t chType;
    uint8_t kind;
    bool valid;
  };
  const Row rows[] = {
      {163, 1, 129, 10, true}, {179, 1, 129, 10, true}, {164, 2, 146, 11, true},  {180, 1, 146, 11, true},
      {165, 1, 77, 13, true},  {181, 1, 78, 12, true},  {181, 1, 129, 13, false}, {1124, 1, 0, 32, true},
      {1124, 2, 0, 5, true},   {1124, 3, 0, 6, true},   {1124, 4, 0, 6, false},   {1124, 1, 0, 5, false},
      {0, 1, 0, 10, false},    {166, 1, 0, 10, false},  {163, 9, 129, 10, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.logger << " ch " << row.number << " kind " << int(row.kind));
    // Kinds other than 5, 6 and 32 are built as 10, and the real one is written afterwards as a
    // bare byte. So SetUnit gets a kind it takes and the refusal is left to Validate.
    Pv5Ch ch = MakeChannel(row.number, row.logger,
                           row.kind == 5 || row.kind == 6 || row.kind == 32 ? row.kind : 10, row.chType, {});
    ch.header.SetU8(pv5::kKind, row.kind);
    if (row.valid) {
      EXPECT_NO_THROW(ch.header.Validate());
    } else {
      EXPECT_EQ(CatchCode([&] { ch.header.Validate(); }), 2300);
    }
  }
  const std::pair<const char*, std::function<void(Pv5ChHeader&)>> faults[] = {
      {"type flag", [](Pv5ChHeader& h) { h.SetU8(pv5::kTypeFlag, 1); }},
      {"flag 1", [](Pv5ChHeader& h) { h.SetU8(pv5::kFlag1, 1); }},
      {"setting A", [](Pv5ChHeader& h) { h.SetU8(pv5::kSettingA, 1); }},
      {"signed value", [](Pv5ChHeader& h) { h.SetS16(pv5::kSignedValue, -1000); }},
      {"setting B", [](Pv5ChHeader& h) { h.SetU8(pv5::kSettingB, 3); }},
      {"channel type", [](Pv5ChHeader& h) { h.SetU8(pv5::kChType, 13); }},
      {"flag 2", [](Pv5ChHeader& h) { h.SetU8(pv5::kFlag2, 2); }},
  };
  for (const auto& [what, change] : faults) {
    SCOPED_TRACE(what);
    Pv5Ch ch = MakeChannel(1, 1124, 32, 0, {});
    EXPECT_NO_THROW(ch.header.Validate());
    change(ch.header);
    EXPECT_EQ(CatchCode([&] { ch.header.Validate(); }), 2300);
  }
  Pv5File f = SeveralChannelFile();
  f.channels[0].data.Own().push_back(0);
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 2300);
  f = SeveralChannelFile();
  // The file header still marks three channels while two are left in the list.
  f.channels.pop_back();
  EXPECT_EQ(CatchCode([&] { f.validate(); }), 2300);
}

TEST(FilePv5, StartTimeTextUsesTheZoneOfTheSample) {
  // A zone one hour west of UTC in winter and on UTC in summer (daylight
  // from April to September), asked in summer.
  class SeasonZone : public quorvel::platform::TimeZoneProvider {
   public:
    TimeZoneState GetInformation(int64_t utc, TimeZoneInformation& info) const override {
      info.bias = 60;
      info.daylightBias = -60;
      info.standardName = L"Test";
      info.hasDaylight = true;
      // Days count from 0 at the epoch without leap years, which is enough for 1970: day 90 is 1
      // April and day 273 is 1 October.
      int64_t day = (utc / 86400) % 365;
      return day >= 90 && day < 273 ? TimeZoneState::Daylight : TimeZoneState::Standard;
    }
  };
  ScopedTimeZone zone(std::make_shared<SeasonZone>());
  Pv5ChHeader h;
  // 1970-01-01 00:00 UTC is in winter, so its local time lies before 1970,
  // which the calendar refuses: no start text can be made.
  EXPECT_EQ(CatchCode([&] { h.SetStartTime(0); }), 2300);
  // Midnight UTC less one hour is 23:00 on the day before, hence the 10th in the text.
  h.SetStartTime(86400 * 10);  // 11 January, winter: one hour behind UTC
  EXPECT_EQ(h.Text(pv5::kStartText, 17), "19700110230000000");
  h.SetStartTime(86400 * 200);  // 20 July, summer: UTC
  EXPECT_EQ(h.Text(pv5::kStartText, 17), "19700720000000000");
  EXPECT_EQ(h.U32(pv5::kFirstTime), 86400u * 200);

  // This scope takes over from the one above. An unreadable zone has its own code, apart from the
  // 2300 of a refused date.
  ScopedTimeZone invalid(TimeZoneInformation{}, TimeZoneState::Invalid);
  EXPECT_EQ(CatchCode([&] { h.SetStartTime(1); }), 102);
}

TEST(FilePv5, TimeFormatterStylesAndMilliseconds) {
  const int64_t t = 1700000000;  // Tuesday 2023-11-14 22:13:20 UTC
  EXPECT_EQ(TimeFormatter(L"%Y%m%d%H%M%S", false).Format(t, 0), L"20231114221320");
  EXPECT_EQ(TimeFormatter(L"%d-%b-%Y %a %p", false).Format(t, 0), L"14-Nov-2023 Tue PM");
  // The %a and %p that gave English words in the line above give Japanese ones here, so the
  // language depends on the rest of the pattern.
  EXPECT_EQ(TimeFormatter(L"%a %p %B", false).Format(t, 0), L"火 午後 11月");
  EXPECT_EQ(TimeFormatter(L"%H:%M:%S", true).Format(t, 7), L"22:13:20.007");
  EXPECT_EQ(TimeFormatter(L"%S", true).FormatSeconds(12.3456), L"12.345");
  EXPECT_EQ(TimeFormatter(L"%S", false).FormatSeconds(12.3456), L"12");
  EXPECT_EQ(TimeFormatter(L"100%% %q", false).Format(0, 0), L"100% %q");
  EXPECT_EQ(TimeFormatter(L"%Y", false).Format(-1, 0), L"");
  // The last second of the year 3000 still counts; one second more gives an empty text, as a
  // negative time does.
  EXPECT_EQ(TimeFormatter(L"%Y", false).Format(32535215999, 0), L"3000");
  EXPECT_EQ(TimeFormatter(L"%Y", false).Format(32535216000, 0), L"");
  EXPECT_EQ(TimeFormatter(std::wstring(70, L'x'), false).Format(0, 0), L"");
}

TEST(FilePv5, FailingStreamStopsWithTheStepCode) {
  struct Row {
    size_t capacity;
    int32_t code;
  };
  // The room runs out in the file header, the channel header, the samples and the filling in turn.
  // With 19 bytes after the headers the 18 of samples fit and the filling fails.
  for (const auto& row :
       {Row{10, 2100}, Row{200, 2200}, Row{128 + 256 + 3, 2300}, Row{128 + 256 + 19, 2301}}) {
    SCOPED_TRACE(row.capacity);
    MemorySink sink(row.capacity);
    SinkOStream out(sink);
    Pv5File f = OneChannelFile();
    Result r = CatchResult([&] { f.write(out); });
    EXPECT_EQ(r.kind, 51);
    EXPECT_EQ(r.code, row.code);
  }
}
