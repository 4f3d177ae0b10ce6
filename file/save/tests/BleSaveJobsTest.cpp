// Save jobs of the Bluetooth LE families: golden klz files from fixture
// downloads (each also read by xmllint), the record-time rules, the remote
// units' settings classes, the scale texts and Execute's outcomes.
#include "file/save/BleSaveRecord.h"

#include "base/TextUtil.h"
#include "platform/TimeZone.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

namespace mirel::com {
namespace {

using quorvel::platform::ScopedTimeZone;
using quorvel::platform::TimeZoneInformation;
using quorvel::platform::TimeZoneState;
namespace settings = quorvel::com::settings;

// Bias counts minutes to add to local time to reach UTC, so -540 is a zone nine hours ahead of
// UTC.
TimeZoneInformation Jst() {
  TimeZoneInformation info;
  info.bias = -540;
  info.standardName = L"JST";
  return info;
}

// Writes the low byte first: 300 (0x012C) is stored as 2C 01. The index is not checked, so a
// vector must already be long enough.
template <typename C>
void Put16(C& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// The low half goes first, so 0x00340123 at offset 2 becomes 23 01 34 00 in bytes 2 to 5.
template <typename C>
void Put32(C& b, size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// Adds no terminator and leaves the bytes behind the text as they were, so a field that held a
// longer text must be cleared first.
template <typename C>
void PutText(C& b, size_t at, const std::string& s) {
  for (size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

// Readings are interleaved by record, two bytes each, low byte first. Every value tells its place:
// record 2 of the second channel is 1000 + 100 + 6 = 1106. Five records of two channels take 20
// bytes.
std::vector<uint8_t> Samples(int records, int channels) {
  std::vector<uint8_t> out;
  for (int i = 0; i < records; ++i)
    for (int c = 0; c < channels; ++c) {
      const uint16_t v = static_cast<uint16_t>(1000 + 100 * c + 3 * i);
      out.push_back(static_cast<uint8_t>(v));
      out.push_back(static_cast<uint8_t>(v >> 8));
    }
  return out;
}

// KL-34wb (model code 26): two channels, names, one limit of each kind.
struct Kl3wbFixture {
  KL3wbSettingsBlock settings;
  KL3wbRecordData record;
  Kl3wbFixture() {
    auto& s = settings.block;
    Put32(s, 2, 0x00340123);
    s[0x20] = 14;  // stored as 13
    s[0x21] = 208;
    s[0x40] = 0x02 | 0x04;  // upper of channel 1, lower of channel 2
    // The limit is zero on purpose: its flag in byte 0x40 is set, so it must be saved as a limit
    // of 0 and not as no limit.
    Put16(s, 0x42, 0);
    Put16(s, 0x4A, 300);
    PutText(s, 0xC0, "Kitchen \"A\"");
    PutText(s, 0xD0, "Ground floor");
    PutText(s, 0xE0, "0123456789abcdef");  // 16 bytes without a NUL
    Put16(s, 0x160, static_cast<uint16_t>(540));
    Put16(s, 0x164, 60);
    auto& h = record.header;
    Put16(h, 0, 600);
    Put32(h, 2, 1700000000);
    h[11] = 0x80;
    // Bytes 30 and 32 drive the time of the first record: 40 - 20 = 20 bytes, or five records of
    // four bytes, came before it.
    Put16(h, 30, 20);
    Put16(h, 32, 40);
    Put16(h, 34, 7);
    record.receptionTime = 1700100000;
    record.samples = Samples(5, 2);
    // The record count follows this number, not the length of samples: 20 bytes / 4 per record = 5
    // records.
    record.bytesWritten = 20;
  }
};

// KL34A (model code 29).
struct Kl3aFixture {
  std::array<uint8_t, 128> settings{};
  std::array<uint8_t, 96> names{};
  std::array<uint8_t, 96> timeZone{};
  KL3ARecordData record;
  Kl3aFixture() {
    settings[30] = 13;
    settings[31] = 14;
    settings[43] = 0x01 | 0x10;  // lower of channel 1, upper of channel 2
    Put16(settings, 48, 100);
    Put16(settings, 58, 900);
    Put32(settings, 60, 0x003A0456);
    PutText(names, 0, "Freezer 3");
    PutText(names, 26, "Cellar");
    PutText(names, 42, "in");
    PutText(names, 58, "out");
    Put16(timeZone, 0, 540);
    Put16(timeZone, 4, 60);
    auto& h = record.header;
    Put16(h, 0, 60);
    Put32(h, 18, 1700000000);
    // Counts data bytes: four records of two channels at two bytes each make 16, matching
    // bytesWritten below.
    Put32(h, 22, 16);
    Put32(h, 26, 30);
    h[41] = 1;
    Put32(h, 108, 10);
    record.receptionTime = 1700000700;
    record.samples = Samples(4, 2);
    record.bytesWritten = 16;
  }
};

// A remote unit of model code 258 or 66 with its header and settings block.
struct RemoteFixture {
  WKL766BRecordData record;
  WKL766BSaveInput input;
  // Callers must still set input.args before they make a job. The sub-type matters for model code
  // 258, where 0 yields no settings class at all.
  RemoteFixture(uint32_t serial, uint8_t subType, int records, int channels) {
    auto& h = record.header;
    h.assign(48, 0);
    Put16(h, 0, 300);
    Put32(h, 2, 1700000000);
    Put32(h, 10, 20);
    // Announced data bytes, for example 6 records * 2 * 1 channel = 12. A test can shorten samples
    // afterwards to make the two disagree.
    Put16(h, 14, static_cast<uint16_t>(records * 2 * channels));
    h[16] = 0x80;
    Put32(h, 20, serial);
    Put32(h, 24, 123456);
    h[42] = subType == 165 ? 77 : 0;
    record.receptionTime = 1700010000;
    record.samples = Samples(records, channels);
    // Points into this same object, so a copy of the fixture would still refer to the original's
    // record.
    input.record = &record;
    input.deviceName = "Pump 1";
    input.settings.assign(64, 0);
    auto& s = input.settings;
    Put16(s, 20, 0xF060);
    Put16(s, 22, 1500);
    Put16(s, 25, 200);
    Put16(s, 27, 11000);
    Put32(s, 36, serial);
    s[29] = 0x02;
    s[42] = subType == 165 ? 77 : 13;
    s[43] = 208;
    s[62] = subType;
    // Eight lines, four for each channel: SplitScaleText gives the kWh half to the first channel
    // and the m3 half to the second.
    input.scaleText = "1\n0\nkWh\n2\n0.5\n0\nm3\n1\n";
  }
};

// Gives each test its own folder, a default target out.klz and a fixed time zone, so the saved
// files do not depend on the computer's zone.
class BleSaveJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = temp.path();
    ASSERT_FALSE(folder.empty());
    args.hasSave = true;
    args.path = Utf8ToWString(folder + "/out.klz");
    args.author = L"tester";
  }
  // lstat does not follow links, so even a dangling link left at the path counts as existing.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  ScopedTimeZone zone{Jst(), TimeZoneState::Unknown};
  qvtest::TempFolder temp{"ble-save"};
  std::string folder;
  ArgSaveKlzFile args;
};

}  // namespace

TEST_F(BleSaveJobs, EveryFamilyBuildsItsGoldenFile) {
  Kl3wbFixture wb;
  Kl3aFixture a;
  RemoteFixture pulse(0x00C30789, 165, 6, 1);  // WKL767B pulse unit
  RemoteFixture twin(0x00840321, 0, 5, 2);     // WKL769B
  pulse.input.args = &args;
  twin.input.args = &args;
  struct Case {
    const char* golden;
    std::function<std::unique_ptr<SaveRecord>()> make;
  };
  // Each entry only stores how to make its job; the job is built in the loop. The lambdas capture
  // by reference, so the fixtures above must outlive the loop.
  const Case cases[] = {
      {"kl3wb.klz", [&] { return std::make_unique<KL3wbSaveRecord>(args, wb.settings, wb.record); }},
      {"kl3a.klz",
       [&] { return std::make_unique<KL3ASaveRecord>(args, a.settings, a.names, a.timeZone, a.record); }},
      {"wkl767bp.klz", [&] { return std::make_unique<WKL766BSaveRecord>(pulse.input); }},
      {"wkl769b.klz", [&] { return std::make_unique<WKL766BSaveRecord>(twin.input); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    auto job = c.make();
    const std::string path = folder + "/" + c.golden;
    // Set after the job was made and still effective: the job refers to args and takes the path
    // from it when it runs. A job that copied its arguments would write to the previous path.
    args.path = Utf8ToWString(path);
    job->Execute();
    EXPECT_TRUE(job->Result().at("isSuccess").get<bool>());
    EXPECT_TRUE(qvtest::XmlWellFormed(path));
    qvtest::ExpectGolden(c.golden, qvtest::ReadFile(path));
  }
}

TEST_F(BleSaveJobs, ChannelsOfTheTwoLoggerFamilies) {
  Kl3wbFixture wb;
  KL3wbSaveRecord job(args, wb.settings, wb.record);
  // Calls build without Execute, so the file's data can be examined in memory and nothing is
  // written to disk.
  job.build();
  const auto& d = static_cast<quorvel::file::klz::KlzFile&>(job.getFile()).Data();
  ASSERT_EQ(d.channels.size(), 2u);
  EXPECT_EQ(d.channels[0].type, 13);
  // The name fills its 16-byte field with no terminator, so the reader has to stop at the field's
  // width.
  EXPECT_EQ(d.channels[0].tag, "0123456789abcdef");
  EXPECT_EQ(d.channels[1].tag, "");
  EXPECT_EQ(d.base.model, "KL-34wb");
  EXPECT_EQ(d.channels[0].count, 5u);
  ASSERT_TRUE(d.channels[0].upperLimit);
  EXPECT_EQ(*d.channels[0].upperLimit, 0);  // switched on with 0
  EXPECT_FALSE(d.channels[0].lowerLimit);
  EXPECT_EQ(*d.channels[1].lowerLimit, 300);
  EXPECT_EQ(d.channels[0].timeDiff, 540);
  // 1700000000 + 3000 = 1700003000. The start time is the base here; the later reception time
  // plays no part.
  EXPECT_EQ(d.channels[0].unixTime, 1700000000u + 600 * 5);  // (40 - 20) / 4 records before the first

  // Six data bytes make one record; the last two are ignored.
  wb.record.bytesWritten = 6;
  KL3wbSaveRecord six(args, wb.settings, wb.record);
  six.build();
  EXPECT_EQ(static_cast<quorvel::file::klz::KlzFile&>(six.getFile()).Data().channels[0].count, 1u);

  // Another model's names are in the legacy code page: re-encoded to UTF-8.
  qvtest::EnvGuard codePage;
  codePage.Set("QUORVEL_CODEPAGE", "932");
  Put32(wb.settings.block, 2, 0x00020123);              // model code 1
  const std::string sjis = "\x83\x65\x83\x58\x83\x67";  // "テスト" in code page 932
  // The old name has 11 bytes and the new one 6. Without clearing, the last five bytes of the old
  // name would follow the new one.
  std::fill(wb.settings.block.begin() + 0xC0, wb.settings.block.begin() + 0xD0, 0);
  PutText(wb.settings.block, 0xC0, sjis);
  KL3wbSaveRecord ansi(args, wb.settings, wb.record);
  ansi.build();
  // The code page matters only while build re-encodes the name; the override ends here so the
  // KL34A job below runs without it.
  codePage.Set("QUORVEL_CODEPAGE", nullptr);
  EXPECT_EQ(static_cast<quorvel::file::klz::KlzFile&>(ansi.getFile()).Data().base.name, "テスト");

  Kl3aFixture a;
  KL3ASaveRecord kl3a(args, a.settings, a.names, a.timeZone, a.record);
  kl3a.build();
  const auto& da = static_cast<quorvel::file::klz::KlzFile&>(kl3a.getFile()).Data();
  // The settings hold 14 for this channel, which is saved as 13, as in the other logger family.
  EXPECT_EQ(da.channels[1].type, 13);
  EXPECT_EQ(da.base.name, "Freezer 3");
  EXPECT_EQ(da.group.name, "Cellar");
  EXPECT_EQ(*da.channels[0].lowerLimit, 100);
  EXPECT_EQ(*da.channels[1].upperLimit, 900);
  EXPECT_FALSE(da.channels[0].upperLimit);
  EXPECT_EQ(da.channels[1].dataId, 10u);
}

TEST(BleRecordTimes, Rules) {
  KL3wbRecordData wb;
  Put16(wb.header, 0, 60);
  Put32(wb.header, 2, 1000000);
  Put16(wb.header, 30, 40);
  Put16(wb.header, 32, 32000);  // start known, bit 7 clear, 32000 bytes: the reception rule
  Put32(wb.header, 12, 100);
  wb.receptionTime = 2000000;
  // Counts back from reception: the last record is 100 s old, and 40 data bytes are ten records,
  // so the first lies nine intervals earlier: 2000000 - 100 - 540 = 1999360.
  EXPECT_EQ(KL3wbFirstRecordTime(wb), 2000000u - 100 - 60 * 9);
  Put16(wb.header, 32, 80);
  // Below the 32000 limit the start time counts again, even with bit 7 clear: (80 - 40) / 4 = 10
  // records before the first, giving 1000600.
  EXPECT_EQ(KL3wbFirstRecordTime(wb), 1000000u + 60 * 10);

  KL3ARecordData a;
  // All bits set means the age of the last record is unknown, so the time at byte 76 is used
  // instead; when that is zero too, the result is 0.
  Put32(a.header, 26, 0xFFFFFFFF);
  Put32(a.header, 76, 0);
  Put32(a.header, 22, 40);
  EXPECT_EQ(KL3AFirstRecordTime(a), 0u);
  Put32(a.header, 76, 5000);
  Put16(a.header, 0, 10);
  // 40 bytes are ten records, so the first is nine intervals of 10 s before 5000, at 4910.
  EXPECT_EQ(KL3AFirstRecordTime(a), 5000u - 10 * 9);
  Put32(a.header, 26, 7);
  a.receptionTime = 9000;
  // A known age takes precedence over the time at byte 76, which is still 5000: 9000 - 7 - 90 =
  // 8903.
  EXPECT_EQ(KL3AFirstRecordTime(a), 9000u - 7 - 10 * 9);

  WKL766BRecordData r;
  // This header is a vector and must be sized before the Put helpers write to it.
  r.header.assign(48, 0);
  Put16(r.header, 0, 60);
  Put32(r.header, 2, 1000);
  r.header[16] = 0x80;
  // The last of n records lies n - 1 intervals after the start. Zero must give the start time as
  // well, not an unsigned wrap-around.
  for (uint32_t n : {0u, 1u}) {
    Put32(r.header, 10, n);
    EXPECT_EQ(WKL766BLastRecordTime(r), 1000u);  // the start time itself
  }
  Put32(r.header, 10, 5);
  EXPECT_EQ(WKL766BLastRecordTime(r), 1000u + 60 * 4);
  Put32(r.header, 20, 0x00C30000);  // model code 258, a pulse unit: one interval later
  r.header[42] = 78;
  EXPECT_EQ(WKL766BLastRecordTime(r), 1000u + 60 * 5);
  r.header[16] = 0;
  r.header[18] = 100;
  Put32(r.header, 6, 30);
  r.receptionTime = 5000;
  // With bit 7 of byte 16 clear, the time is reception less the 30 s at byte 6. The pulse unit's
  // extra interval is not added.
  EXPECT_EQ(WKL766BLastRecordTime(r), 4970u);
}

TEST(RemoteUnits, SettingsClassesAndScaleTexts) {
  std::vector<uint8_t> block(64, 0);
  EXPECT_FALSE(MakeRemoteUnitSettings(0x00C30000, block));  // sub-type 0: none
  block[62] = 165;
  auto pulse = MakeRemoteUnitSettings(0x00C30000, block);
  ASSERT_TRUE(pulse);
  EXPECT_TRUE(HasSecondChannel(*pulse));
  block[42] = 77;
  pulse = MakeRemoteUnitSettings(0x00C30000, block);
  // The stored type 77 comes back as 589, which is 77 + 512, for the second channel of a pulse
  // unit.
  EXPECT_EQ(RemoteChType(*pulse, 1), 589);
  EXPECT_FALSE(HasSecondChannel(*MakeRemoteUnitSettings(0x00800000, block)));  // model code 64
  EXPECT_TRUE(HasSecondChannel(*MakeRemoteUnitSettings(0x00840000, block)));   // 66
  block[62] = 0xA4;
  block[28] = 0x4B;
  EXPECT_NE(dynamic_cast<settings::RecvData_WKL767BLx*>(MakeRemoteUnitSettings(0x00C30000, block).get()),
            nullptr);

  // Two lines serve both channels alike. Otherwise the first four go to channel 0 and up to four
  // more to channel 1: with four lines channel 1 gets nothing, and a ninth line is dropped.
  struct Case {
    const char* text;
    const char* part0;
    const char* part1;
  } cases[] = {
      {"a\nb\n", "a\nb\n", "a\nb\n"},
      {"1\n2\n3\n4\n", "1\n2\n3\n4\n", ""},
      {"1\n2\n3\n4\n5\n6\n", "1\n2\n3\n4\n", "5\n6\n"},
      {"1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\n", "5\n6\n7\n8\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SplitScaleText(c.text, 0), c.part0) << c.text;
    EXPECT_EQ(SplitScaleText(c.text, 1), c.part1) << c.text;
    // Any part other than 0 is treated as the second, shown here with 7.
    EXPECT_EQ(SplitScaleText(c.text, 7), c.part1) << c.text;
  }
}

TEST_F(BleSaveJobs, ShortSettingsBlockIsNoSettings) {
  // A settings block cut short by the link must not be read as zeros: the
  // unit's channel types and limits would be saved as made up values.
  struct Case {
    uint32_t serial;
    uint8_t subType;
    int channels;
  } cases[] = {
      {0x00800123, 0, 1},    // model code 64
      {0x00840321, 0, 2},    // 66
      {0x00C30789, 165, 1},  // 258, pulse unit
  };
  for (const auto& c : cases) {
    // The full block has 64 bytes; 63 checks that a single missing byte is enough to refuse it.
    for (size_t size : {size_t{0}, size_t{40}, size_t{63}}) {
      RemoteFixture unit(c.serial, c.subType, 4, c.channels);
      unit.input.settings.resize(size);
      EXPECT_FALSE(MakeRemoteUnitSettings(c.serial, unit.input.settings)) << c.serial << " " << size;
      unit.input.args = &args;
      WKL766BSaveRecord job(unit.input);
      job.Execute();
      EXPECT_EQ(job.Result().at("code1").get<int64_t>(), 901) << c.serial << " " << size;
      EXPECT_EQ(job.Result().at("code2").get<int64_t>(), 101) << c.serial << " " << size;
      EXPECT_FALSE(Exists(folder + "/out.klz"));
    }
    // The same unit with all 64 bytes does get settings, so the refusals above come from the
    // length and not from the model or sub-type.
    RemoteFixture whole(c.serial, c.subType, 4, c.channels);
    EXPECT_TRUE(MakeRemoteUnitSettings(c.serial, whole.input.settings)) << c.serial;
  }
}

TEST_F(BleSaveJobs, Outcomes) {
  // Nothing to save: 905, no file.
  Kl3wbFixture wb;
  // Three bytes are less than one four-byte record, so the job counts as empty.
  wb.record.bytesWritten = 3;
  KL3wbSaveRecord empty(args, wb.settings, wb.record);
  empty.Execute();
  EXPECT_EQ(empty.Result().at("code1").get<int64_t>(), 905);
  EXPECT_FALSE(Exists(folder + "/out.klz"));

  // A remote unit without a settings class: the data check fails (101).
  RemoteFixture unknown(0x00C30789, 0, 4, 1);
  unknown.input.args = &args;
  WKL766BSaveRecord job(unknown.input);
  job.Execute();
  EXPECT_EQ(job.Result().at("code1").get<int64_t>(), 901);
  EXPECT_EQ(job.Result().at("code2").get<int64_t>(), 101);
  EXPECT_FALSE(Exists(folder + "/out.klz"));

  // A header that announces more records than arrived: only those present.
  RemoteFixture shortData(0x00C30789, 161, 10, 1);
  // The header still announces ten records, but 6 bytes at two per record leave three.
  shortData.record.samples.resize(6);
  shortData.input.args = &args;
  WKL766BSaveRecord partial(shortData.input);
  partial.build();
  EXPECT_EQ(static_cast<quorvel::file::klz::KlzFile&>(partial.getFile()).Data().channels[0].count, 3u);

  // A zone that cannot be read: 102.
  ScopedTimeZone broken(Jst(), TimeZoneState::Invalid);
  RemoteFixture fine(0x00C30789, 161, 4, 1);
  fine.input.args = &args;
  WKL766BSaveRecord noZone(fine.input);
  noZone.Execute();
  // The zone error raised during the build does not leave Execute; it arrives as code2 in the
  // result.
  EXPECT_EQ(noZone.Result().at("code2").get<int64_t>(), 102);
}

}  // namespace mirel::com
