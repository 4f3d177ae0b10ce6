// Save jobs: golden files of every family from small fixture records, the
// outcomes of Execute (no data, name too long, file that cannot be created,
// full disk, success) and the dotted-path setter.
#include "file/save/SaveRecord.h"

#include "base/TextUtil.h"
#include "platform/TimeZone.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <sstream>

namespace mirel::com {
namespace {

using quorvel::platform::ScopedTimeZone;
using quorvel::platform::TimeZoneInformation;
using quorvel::platform::TimeZoneState;

// Japan: 9 hours east of UTC, no daylight time.
TimeZoneInformation Jst() {
  TimeZoneInformation info;
  // The bias counts the minutes to add to local time to reach UTC, so a zone 9 hours east has -(9
  // * 60) = -540. The same -540 is expected later in the channel header of a built file.
  info.bias = -540;
  info.standardName = L"JST";
  return info;
}

// Stores the low byte first and checks no bounds, so the caller must leave room for two bytes at
// `at`. For example, -12 cast to uint16_t is 0xFFF4 and is stored as F4 FF.
void Put16(uint8_t* b, std::size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Writing the low half first keeps the whole value little-endian: 0x11223344 at offset 14 puts 44
// 33 22 11 into bytes 14 to 17.
void Put32(uint8_t* b, std::size_t at, uint32_t v) {
  Put16(b, at, static_cast<uint16_t>(v));
  Put16(b, at + 2, static_cast<uint16_t>(v >> 16));
}
// Copies the bytes alone, with no terminator and no length check. The channel names in the table
// fixtures start 16 bytes apart, so a longer one would run on past its field; "CH-D-sixteen-byt"
// fills its 16 bytes exactly.
void PutText(uint8_t* b, std::size_t at, const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<uint8_t>(s[i]);
}

// Gives n samples, each `step` away from the one before, and none when n is 0. Ramp<int16_t>(9,
// 500, -7) runs from 500 down to 444, so a swapped or lost sample changes the golden bytes.
template <typename T>
quorvel::ReadingBuffer<T> Ramp(int n, int base, int step) {
  quorvel::ReadingBuffer<T> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<T>(base + i * step));
  return v;
}

KL3UiRecData Kl3uiRecord() {
  KL3UiRecData r;
  r.serial = 0x0004A017;  // model code 2
  r.loggerName = "Cold box";
  // Blanks and a tab surround this name and the next one consists of nothing else, so the trimming
  // done by the job shows up in the built headers.
  r.channelName1 = " Inside\t";
  r.channelName2 = " \t ";
  r.firstTime = 1765000000;
  uint8_t* b = r.header.data();
  Put16(b, 0, 300);
  Put32(b, 14, 0x11223344);
  // Offsets 34 and 36 hold the scale pair of the first channel, 38 and 40 that of the second. The
  // pair (1000, 0) must give scale flag 0, and (995, -12) must give flag 2.
  Put16(b, 34, 1000);
  Put16(b, 36, 0);
  Put16(b, 38, 995);
  Put16(b, 40, static_cast<uint16_t>(-12));
  b[42] = 2;
  b[43] = 0x80;
  Put16(b, 62, 1079);
  r.ch1 = Ramp<int16_t>(9, 1200, 3);
  r.ch2 = Ramp<int16_t>(9, 500, -7);
  return r;
}

KL39URecData Kl39uRecord() {
  KL39URecData r;
  r.serial = 0x0C1A0039;
  r.loggerName = "Store room";
  r.channelName1 = "Temperature";
  r.channelName2 = "Humidity";
  r.channelName3 = "Pressure";
  r.firstTime = 1764576000;
  uint8_t* b = r.header1.data();
  Put16(b, 0, 600);
  Put32(b, 14, 0x5A5A0102);
  b[32] = 13;
  b[33] = 208;
  b[42] = 1;
  b[43] = 0;
  Put16(b, 62, 1096);
  uint8_t* c = r.header2.data();
  // The pairs start at offsets 0, 4 and 8. The second halves at 2 and 6 are not written, so they
  // keep what a new record holds there.
  Put16(c, 0, 0);     // no scale: 1000/0/flag 0
  Put16(c, 4, 1000);  // exactly (1000, 0): flag 0
  Put16(c, 8, 1002);  // scaled: flag 2
  Put16(c, 10, static_cast<uint16_t>(-3));
  r.ch1 = Ramp<int16_t>(5, 1100, 1);
  r.ch2 = Ramp<int16_t>(5, 6000, 10);
  r.ch3 = Ramp<int16_t>(5, 10130, -1);
  return r;
}

KL32UiRecordData Kl32uiRecord() {
  KL32UiRecordData r;
  uint8_t* t = r.table.data();
  Put16(t, 0, 60);
  t[10] = 2;
  t[11] = 0;
  Put32(t, 45, 0x000A1234);
  // Bytes 50 to 53 are the types of the four channels. The third is 208 and the fourth 209, a
  // difference that the test of derived fields looks for in their flags.
  t[50] = 13;
  t[51] = 13;
  t[52] = 208;
  t[53] = 209;
  Put16(t, 62, 1111);
  PutText(t, 64, "CH-A");
  PutText(t, 80, "CH-B");
  PutText(t, 96, "CH-C");
  PutText(t, 112, "CH-D-sixteen-byt");
  Put32(t, 168, 77);
  Put16(t, 172, 500);
  Put16(t, 174, static_cast<uint16_t>(-100));
  r.ch1 = Ramp<uint16_t>(4, 1000, 1);
  r.ch2 = Ramp<uint16_t>(4, 2000, 1);
  r.ch3 = Ramp<uint16_t>(4, 3000, 1);
  r.ch4 = Ramp<uint16_t>(4, 4000, 1);
  // This record carries an end time instead of a start time. It lies 180 after 1765000000, which
  // is three steps of the 60 stored at offset 0, the distance from the first of four samples to
  // the last.
  r.lastTime = 1765000180;
  return r;
}

KL30UiRecordData Kl30uiRecord() {
  KL30UiRecordData r;
  uint8_t* t = r.table.data();
  Put16(t, 0, 120);
  t[10] = 1;
  t[11] = 0x80;
  Put16(t, 18, 100);
  Put16(t, 20, 2000);
  Put16(t, 23, 150);
  Put16(t, 25, 350);
  Put16(t, 28, 20);
  Put16(t, 30, 80);
  Put16(t, 62, 1124);
  PutText(t, 64, "CO2");
  PutText(t, 80, "Temp");
  PutText(t, 96, "RH");
  // Nine bytes whose eighth is a lead byte: the name keeps seven.
  PutText(t, 146, "Office\x41\x82\xA0");
  r.ch1 = Ramp<uint16_t>(3, 400, 5);
  r.ch2 = Ramp<uint16_t>(3, 1200, 1);
  r.ch3 = Ramp<uint16_t>(3, 5000, -2);
  // Three samples span two steps of the 120 at offset 0, hence 240 after 1765000000.
  r.lastTime = 1765000240;
  return r;
}

// One record shape serves two file formats: with logger type 178 the tests expect a .klx golden
// file, with 180 a .pvx one.
KL76U8RecordData Kl76u8Record(uint8_t loggerType, uint8_t chType, const std::string& scale) {
  KL76U8RecordData r;
  r.serial = 0x00A0B0C0;
  r.loggerName = "Line 3";
  r.firstTime = 1765000000;
  r.hasHeader = true;
  uint8_t* h = r.header.data();
  Put16(h, 0, 10);
  h[36] = chType;
  h[37] = loggerType;
  h[48] = 1;
  h[49] = 128;
  Put16(h, 58, 1);
  Put16(h, 60, 1000 + 150);  // 15.0 degrees
  Put16(h, 62, 1000 + 300);  // 30.0 degrees
  r.scaleText = scale;
  // This record holds raw bytes, not 16-bit samples, so each value is split with the low byte
  // first. 1100 is 0x044C and becomes 4C 04; six samples make twelve bytes.
  for (uint16_t v : Ramp<uint16_t>(6, 1100, 2)) {
    r.data.push_back(static_cast<uint8_t>(v));
    r.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return r;
}

std::string Bytes(quorvel::file::IRecordFile& file) {
  return qvtest::RecordBytes(file);
}

// Gives each test its own temporary folder, a fixed time zone so that golden bytes do not depend
// on the machine, and a sleeper that records pauses instead of waiting.
class SaveJobsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With an empty folder name the tests would build paths such as "/out.thp" at the root of the
    // file system, so the test stops here.
    ASSERT_FALSE(folder.empty());
    arg.hasSave = true;
    SaveRecord::SetSleeperForTesting([this](std::chrono::milliseconds ms) { pauses.push_back(ms.count()); });
  }
  void TearDown() override {
    // Both hooks are static and outlive the test. The sleeper set above holds a pointer to this
    // fixture, and a left-over capacity would limit the writes of later tests, so both are put
    // back here.
    SaveRecord::SetSleeperForTesting(nullptr);
    SaveRecord::SetCapacityForTesting(quorvel::file::FileSink::kUnlimited);
  }
  static bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a link that points nowhere counts as an entry.
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::string Entries() const {
    std::string all;
    // Looks for these two names only and joins those it finds; an empty result means that neither
    // output file exists.
    for (const char* name : {"out.klx", "out.thp"}) all += Exists(folder + "/" + name) ? name : "";
    return all;
  }

  ScopedTimeZone zone{Jst(), TimeZoneState::Unknown};
  qvtest::TempFolder temp{"save-jobs"};
  // Initialised from `temp`, so it must stay declared after it: members are constructed in the
  // order of declaration.
  const std::string folder = temp.path();
  ArgSaveFile arg;
  std::vector<int64_t> pauses;
};

// Calls build() directly instead of Execute and leaves arg.path unset, so this test checks content
// only and creates no output file.
TEST_F(SaveJobsTest, EveryFamilyBuildsItsGoldenFile) {
  const KL3UiRecData kl3ui = Kl3uiRecord();
  const KL39URecData kl39u = Kl39uRecord();
  const KL32UiRecordData kl32ui = Kl32uiRecord();
  const KL30UiRecordData kl30ui = Kl30uiRecord();
  const KL76U8RecordData klxType = Kl76u8Record(178, 13, "");
  const KL76U8RecordData pv5Plain = Kl76u8Record(180, 146, "");
  const KL76U8RecordData pv5Scaled = Kl76u8Record(180, 146, "0.5\n0\n1\nA");
  struct Case {
    const char* golden;
    // A factory lets one table hold jobs of different classes. The lambdas capture the records by
    // reference, so the records must live until the loop ends.
    std::function<std::unique_ptr<SaveRecord>()> make;
  };
  const Case cases[] = {
      {"kl3ui.klx", [&] { return std::make_unique<KL3UiSaveRecord>(arg, kl3ui); }},
      {"kl39u.thp", [&] { return std::make_unique<KL39USaveRecord>(arg, kl39u); }},
      {"kl32ui.iur", [&] { return std::make_unique<KL32UiSaveRecord>(arg, kl32ui, 1234, 4321); }},
      {"kl30ui.thc", [&] { return std::make_unique<KL30UiSaveRecord>(arg, kl30ui); }},
      {"kl76u8.klx", [&] { return std::make_unique<KL76U8SaveRecord>(arg, klxType); }},
      {"kl76u8_plain.pvx", [&] { return std::make_unique<KL76U8SaveRecord>(arg, pv5Plain); }},
      {"kl76u8_scaled.pvx", [&] { return std::make_unique<KL76U8SaveRecord>(arg, pv5Scaled); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    auto job = c.make();
    job->build();
    job->getFile().validate();
    qvtest::ExpectGolden(c.golden, Bytes(job->getFile()));
  }
}

TEST_F(SaveJobsTest, FieldsThatTheFamiliesDeriveLandWhereTheReaderFindsThem) {
  const KL3UiRecData kl3ui = Kl3uiRecord();
  KL3UiSaveRecord two(arg, kl3ui);
  two.build();
  // This file goes through its bytes and the reader, while the two further down are inspected in
  // memory.
  const auto back = qvtest::ReadRecordBytes<quorvel::file::KlxFile>(Bytes(two.getFile()));
  ASSERT_EQ(back.channels.size(), 2u);
  namespace klx = quorvel::file::klx;
  // A name of blanks and tabs adds nothing; the logger name stands alone.
  EXPECT_EQ(back.channels[0].header.Text(klx::kName, 32), "Cold box Inside");
  EXPECT_EQ(back.channels[1].header.Text(klx::kName, 32), "Cold box");
  EXPECT_EQ(back.channels[1].header.U8(klx::kChType), 208);
  EXPECT_EQ(back.channels[1].header.U8(klx::kScaleFlag), 2);
  EXPECT_EQ(back.channels[0].header.U8(klx::kScaleFlag), 0);
  EXPECT_EQ(back.channels[0].header.S16(klx::kBias), -540);
  // Nine samples of two bytes each.
  EXPECT_EQ(back.channels[0].data.size(), 18u);

  const KL32UiRecordData kl32ui = Kl32uiRecord();
  KL32UiSaveRecord four(arg, kl32ui, 1234, 4321);
  four.build();
  // The cast has no run-time check, so the class named here must be the one this job really
  // builds.
  auto& file = static_cast<quorvel::file::KlxFile&>(four.getFile());
  EXPECT_EQ(file.channels[3].header.U8(klx::kFlag3), 1);  // channel type 209
  EXPECT_EQ(file.channels[2].header.U8(klx::kFlag3), 0xFF);
  EXPECT_EQ(file.channels[1].header.U16(klx::kCurrentValue), 4321);
  EXPECT_EQ(file.channels[2].header.U8(klx::kCurrentMark), 0);

  const KL30UiRecordData kl30ui = Kl30uiRecord();
  KL30UiSaveRecord three(arg, kl30ui);
  three.build();
  auto& pv = static_cast<quorvel::file::Pv5File&>(three.getFile());
  EXPECT_EQ(pv.channels[0].header.Text(quorvel::file::pv5::kLoggerName, 8), "OfficeA");
}

// The failing cases come first and the successful one last. In another order the checks for an
// empty folder would find the file of an earlier case, and the read-back after the loop needs the
// file that the last case leaves.
TEST_F(SaveJobsTest, ExecuteAnswersEachOutcomeAndNeverLeavesAPartialFile) {
  KL39URecData good = Kl39uRecord();
  KL39URecData noData = good;
  noData.ch1.clear();  // other channels still hold samples
  KL39URecData longName = good;
  // One byte more than the 32 that the name field is read with above.
  longName.channelName2 = std::string(33, 'n');
  struct Case {
    const char* what;
    const KL39URecData* record;
    std::string path;
    uint64_t capacity;
    bool success;
    // In this table a code2 of -1 stands for any value except 0; the others must match exactly.
    int64_t code1, code2;
    // Two pauses mean three tries, expected only where the file cannot be created. A full disk or
    // a refused record is not retried.
    std::size_t pauses;
    const char* cause;  // and the system's reason, when the system refused the file
  };
  const std::string target = folder + "/out.thp";
  // A plain file in the place of a folder makes "file/out.thp" impossible to create, whatever
  // rights the test runs with.
  std::ofstream(folder + "/file") << "x";
  const Case cases[] = {
      {"no samples", &noData, target, quorvel::file::FileSink::kUnlimited, false, 905, 0, 0, nullptr},
      {"name of 33 bytes", &longName, target, quorvel::file::FileSink::kUnlimited, false, 901, 1300, 0,
       nullptr},
      {"folder is a file", &good, folder + "/file/out.thp", quorvel::file::FileSink::kUnlimited, false, 901,
       100, 2, "other"},
      {"disk full", &good, target, 1000, false, 901, -1, 0, "noSpace"},
      {"written", &good, target, quorvel::file::FileSink::kUnlimited, true, 0, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The recorder keeps appending across cases, so it has to be emptied for the count to belong
    // to this job.
    pauses.clear();
    arg.path = Utf8ToWString(c.path);
    SaveRecord::SetCapacityForTesting(c.capacity);
    KL39USaveRecord job(arg, *c.record);
    job.Execute();
    const picojson::object& r = job.Result();
    EXPECT_EQ(r.at("path").get<std::string>(), c.path);
    EXPECT_EQ(r.at("isSuccess").get<bool>(), c.success);
    EXPECT_EQ(pauses.size(), c.pauses);
    if (c.success) {
      EXPECT_EQ(r.count("code1"), 0u);
      EXPECT_EQ(Entries(), "out.thp");
      continue;
    }
    EXPECT_EQ(r.at("code1").get<int64_t>(), c.code1);
    if (c.code2 >= 0)
      EXPECT_EQ(r.at("code2").get<int64_t>(), c.code2);
    else
      EXPECT_NE(r.at("code2").get<int64_t>(), 0);
    EXPECT_EQ(r.at("errMsg").get<std::string>(), WStringToUtf8(FileCreateErrorText()));
    // The two members come as a pair, and are absent when the job itself refuses the record.
    EXPECT_EQ(r.count("cause"), c.cause ? 1u : 0u);
    EXPECT_EQ(r.count("reason"), c.cause ? 1u : 0u);
    if (c.cause) {
      EXPECT_EQ(r.at("cause").get<std::string>(), c.cause);
      EXPECT_FALSE(r.at("reason").get<std::string>().empty());
    }
    EXPECT_EQ(Entries(), "");
  }
  // The written file reads back with every sample.
  const auto back = qvtest::ReadRecordFile<quorvel::file::KlxFile>(target);
  ASSERT_EQ(back.channels.size(), 3u);
  EXPECT_EQ(qvtest::Sample16(back.channels[2].data, 0), static_cast<uint16_t>(good.ch3[0]));
}

TEST_F(SaveJobsTest, AFolderThatBecomesWritableDuringThePausesIsWrittenOnALaterTry) {
  // The folder is missing (a plain file stands in its place) for the first
  // tries; it appears during the pause after try `ready`.
  for (const std::size_t ready : {1u, 2u}) {
    SCOPED_TRACE(ready);
    const std::string late = folder + "/late" + std::to_string(ready);
    std::ofstream(late) << "x";
    SaveRecord::SetSleeperForTesting([&](std::chrono::milliseconds ms) {
      pauses.push_back(ms.count());
      // The pause is recorded before the comparison, so the size already includes the current one.
      // With `ready` 2 the folder appears in the second pause and the third try succeeds.
      if (pauses.size() == ready) {
        ::unlink(late.c_str());
        ::mkdir(late.c_str(), 0700);
      }
    });
    pauses.clear();
    const KL3UiRecData record = Kl3uiRecord();
    arg.path = Utf8ToWString(late + "/out.klx");
    KL3UiSaveRecord job(arg, record);
    job.Execute();
    EXPECT_TRUE(job.Result().at("isSuccess").get<bool>()) << picojson::value(job.Result()).serialize();
    // Round brackets matter here: they make `ready` copies of 1000, where braces would make a list
    // holding both numbers.
    EXPECT_EQ(pauses, std::vector<int64_t>(ready, 1000));
    EXPECT_TRUE(Exists(late + "/out.klx"));
  }
}

TEST_F(SaveJobsTest, AFileThatAppearedDuringTheDownloadIsReplacedOnlyWithOverwrite) {
  // The path was free when the job checked it; another save took it since.
  const KL39URecData good = Kl39uRecord();
  const std::string target = folder + "/out.thp";
  arg.path = Utf8ToWString(target);
  for (bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite ? "overwrite" : "keep");
    // Each pass starts from the same foreign content, so the second one does not depend on what
    // the first left behind.
    std::ofstream(target, std::ios::trunc) << "other download";
    arg.overwrite = overwrite;
    KL39USaveRecord job(arg, good);
    job.Execute();
    EXPECT_EQ(job.Result().at("isSuccess").get<bool>(), overwrite);
    std::ifstream in(target, std::ios::binary);
    // The extra brackets around the first iterator keep the line from being parsed as a function
    // declaration.
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The old content must survive exactly when overwriting is off.
    EXPECT_EQ(kept == "other download", !overwrite);
    if (!overwrite) {
      EXPECT_EQ(job.Result().at("code1").get<int64_t>(), 901);
    }
  }
}

TEST(SaveJobsJsonPath, SetsNestedMembersAndRefusesWhatIsNoObject) {
  picojson::object o;
  // The missing "save" object is created on the way to the member.
  EXPECT_EQ(SetJsonValueByPath(o, "save.path", picojson::value("p")), 0);
  EXPECT_EQ(picojson::value(o).serialize(), R"({"save":{"path":"p"}})");
  picojson::object n;
  n["save"] = picojson::value(3.0);
  // "save" is a number and cannot hold a member. The call answers 254 and leaves the number as it
  // was.
  EXPECT_EQ(SetJsonValueByPath(n, "save.path", picojson::value("p")), 254);
  EXPECT_EQ(picojson::value(n).serialize(), R"({"save":3})");
  // An empty path has its own answer, 255.
  EXPECT_EQ(SetJsonValueByPath(n, "", picojson::value("p")), 255);
  EXPECT_EQ(SetJsonValueByPath(o, "save.path", picojson::value(true)), 0);  // replaces
  EXPECT_EQ(picojson::value(o).serialize(), R"({"save":{"path":true}})");
}

}  // namespace
}  // namespace mirel::com
