// Packet USB download jobs and searchers against simulated loggers through
// the real device libraries: whole downloads with progress and saved files,
// record counts, refusals, cancels, device faults and the code tables of
// every USB family.
#include "com/jobs/UsbJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/ListValue.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/tests/JobHarness.h"
#include "file/KlxFile.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "platform/TimeZone.h"
#include "sim/packetusb/PacketLogger.h"
#include "tests/support/RecordFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace mirel::com {
namespace {

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;

constexpr uint32_t kSerial39 = 0x0C1A0039;
// 0x0004A017 shifted right by 17 gives the 2. The two-channel searcher decides by this code
// whether it lists a logger.
constexpr uint32_t kSerial3 = 0x0004A017;  // model code 2

using testing::Answer;
using testing::FakeBrowser;
using testing::Json;
using testing::Query;
// GoogleTest owns the environment once it is added, and sets it up before the first test runs.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

// The spaces around the name are deliberate: the answer must return them unchanged, while the file
// name is built from the trimmed "Store room". A test can pass another model to provoke a refusal.
std::string ComInfo39(const std::string& model = "KL-39U") {
  return R"({"com":1,"serial":"0C1A0039","model":")" + model + R"(","name":" Store room ","descr":""})";
}
// The serial text has to match kSerial3, since the job finds its logger by this value.
std::string ComInfo3() {
  return R"({"com":1,"serial":"0004A017","model":"KL-3Ui","name":"Cold box 2","descr":""})";
}

// Puts one logger of each packet family on the bus and offers the searchers, the jobs and a save
// folder. The tests change the loggers' samples, table bytes or faults before starting a query,
// and read the saved file or the loggers' transcripts afterwards.
class JobsUsbDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short periods make the poller post often enough for the tests that look for a value from the
    // middle of a transfer.
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    auto& bus = quorvel::vusb::SimBus::Instance();
    // The bus outlives the fixture, so what an earlier test left is removed before the attach
    // indexes 0 and 1 are checked.
    bus.Clear();
    quorvel::platform::SetTimeScale(0);
    PacketLoggerConfig c3;
    c3.model = PacketModel::kThreeChannel;
    c3.serial = kSerial39;
    c3.name = "Store room";
    c3.channelNames = {"Temperature", "Humidity", "Pressure"};
    c3.interval = 600;
    c3.start = "20261201080000";
    // 8000 readings per channel fill the logger's memory, while the 2500 of the other logger do
    // not. The time of the newest reading is worked out differently in the two states, so tests of
    // the times depend on these counts.
    c3.samples = PacketLogger::MakeSamples(3, 8000);
    three = std::make_shared<PacketLogger>(c3);
    PacketLoggerConfig c2;
    c2.model = PacketModel::kTwoChannel;
    c2.serial = kSerial3;
    c2.machineCode = 1079;
    c2.name = "Cold box 2";
    c2.channelNames = {"Inside", "Outside"};
    c2.interval = 300;
    c2.start = "20261210120000";
    c2.samples = PacketLogger::MakeSamples(2, 2500);
    two = std::make_shared<PacketLogger>(c2);
    ASSERT_EQ(bus.Attach(three), 0);
    ASSERT_EQ(bus.Attach(two), 1);
    // The libraries know a logger once a search has enumerated it.
    Search();
    // An empty folder name would turn the save path into one at the root directory.
    ASSERT_FALSE(folder.empty());
  }
  // Both singletons are shared with the other tests of the process; a logger or a registry entry
  // left here would show up in the next one.
  void TearDown() override {
    quorvel::vusb::SimBus::Instance().Clear();
    ComRegistry::Instance().Reset();
  }
  // Runs both searchers and returns a joined copy, the three-channel loggers first. Appending to
  // the copy leaves the searchers' own result lists as they are.
  std::vector<ComInfoUsb> Search() {
    std::vector<ComInfoUsb> all = s39.Search();
    const auto& twoChannel = s3.Search();
    all.insert(all.end(), twoChannel.begin(), twoChannel.end());
    return all;
  }
  // The mode is a JSON fragment without a leading comma. The text in saveExtra lands inside the
  // "save" object and has to begin with a comma, as in ,"overwrite":true.
  std::string Request(const std::string& comInfo, const std::string& mode = R"("mode":"all")",
                      const std::string& saveExtra = "") {
    return R"({"comInfo":)" + comInfo + "," + mode + R"(,"onProgressID":"p1","save":{"path":")" + folder +
           R"(/%LoggerName%_%Serial%")" + saveExtra + "}}";
  }
  // Uses lstat, so a link counts by itself, even when its target is missing.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  KL39USearchUsb s39;
  KL3UiSearchUsb s3;
  KL39UGetRecord job39{"app.com.KL39U.getRecord"};
  KL3UiGetRecord job3{"app.com.KL3Ui.getRecord"};
  std::shared_ptr<PacketLogger> three, two;
  qvtest::TempFolder saves{"jobs-save"};
  // Has to be declared after saves, because it is initialised from that member's path.
  const std::string folder = saves.path();
};

TEST_F(JobsUsbDownload, SearchersListTheLoggersOfTheirFamily) {
  const auto found = Search();
  ASSERT_EQ(found.size(), 2u);
  // The keys come out in alphabetical order. The name is the one the logger reports, without the
  // spaces that ComInfo39 puts around it.
  EXPECT_EQ(found[0].ToJson(),
            R"({"com":1,"descr":"","model":"KL-39U","name":"Store room","serial":"0C1A0039"})");
  EXPECT_EQ(WStringToUtf8(found[1].name), "Cold box 2");
  // The logger was attached at bus index 1, so the port is not the bus index.
  EXPECT_EQ(found[1].port, 0);
  EXPECT_EQ(s3.m_enumerated.size(), 2u);  // the three-channel logger enumerates on both libraries
  EXPECT_EQ(s39.m_enumerated.size(), 2u);
}

TEST_F(JobsUsbDownload, UnlistedUnitsAndFailedSettingsReadsStayEnumeratedWithoutRescans) {
  auto& bus = quorvel::vusb::SimBus::Instance();
  // Takes the fixture's loggers off the bus so that the counts below cover just the two attached
  // here.
  bus.Clear();
  PacketLoggerConfig odd;
  odd.model = PacketModel::kThreeChannel;
  odd.serial = 0x0C1A0040;
  odd.machineCode = 1080;
  ASSERT_EQ(bus.Attach(std::make_shared<PacketLogger>(odd)), 0);
  // Copies the first configuration; only the serial and the machine code change.
  PacketLoggerConfig mute = odd;
  mute.serial = 0x0C1A0041;
  mute.machineCode = 1096;
  auto muted = std::make_shared<PacketLogger>(mute);
  ASSERT_EQ(bus.Attach(muted), 1);
  // The fixture's searcher has already seen two devices. With two on the bus again it would take
  // the count as unchanged and ask neither of them, so the test needs a searcher without a
  // history.
  KL39USearchUsb fresh;
  muted->InjectFault({quorvel::sim::FaultKind::kStatus, 1, 'U'});  // the settings read fails
  fresh.Search();
  ASSERT_EQ(fresh.m_enumerated.size(), 2u);
  // A unit that is not listed still gets a model text, worked out from its serial and machine
  // code.
  EXPECT_EQ(WStringToUtf8(fresh.m_enumerated[0].model),
            WStringToUtf8(quorvel::com::ToStrModelKL3U(0x0C1A0040, 1080)));
  EXPECT_TRUE(fresh.m_result.empty());
  const auto before = muted->Transcript().size();
  fresh.Search();  // same count: no device is asked again
  // A settings read that failed is therefore not tried again while the device count stays the
  // same.
  EXPECT_EQ(muted->Transcript().size(), before);
}

// The two-channel searcher accepts serials of model codes 1, 2 and 4 whose
// settings and name reads succeed; the rest stay enumerated only, and a
// repeated search with the same device count asks no device again.
TEST_F(JobsUsbDownload, TwoChannelSearcherAcceptsItsModelCodesAndNamedLoggersOnly) {
  auto& bus = quorvel::vusb::SimBus::Instance();
  bus.Clear();
  struct Case {
    uint32_t serial;
    const char* name;
    bool nameFails;
    bool listed;
  };
  // The attach order differs from the serial order on purpose: the code 4 logger comes first but
  // has the larger serial, 0x00080011 against 0x00020014 for "Model one", so the listing below
  // shows that the result is sorted.
  const Case cases[] = {
      {(4u << 17) | 0x11, "Model four", false, true},
      {(3u << 17) | 0x12, "Model three", false, false},
      {(1u << 17) | 0x13, "Mute", true, false},
      {(1u << 17) | 0x14, "Model one", false, true},
  };
  // Keeps the loggers reachable after the attach, because the transcripts are compared at the end.
  std::vector<std::shared_ptr<PacketLogger>> loggers;
  for (const auto& c : cases) {
    PacketLoggerConfig config;
    config.model = PacketModel::kTwoChannel;
    config.serial = c.serial;
    config.machineCode = 1079;
    config.name = c.name;
    config.channelNames = {"A", "B"};
    loggers.push_back(std::make_shared<PacketLogger>(config));
    ASSERT_GE(bus.Attach(loggers.back()), 0);
    if (c.nameFails) {
      // The enumeration reads the name block too: let that read pass
      // and fail the name read of the identification.
      loggers.back()->InjectFault({quorvel::sim::FaultKind::kStatus, 0x06, 'W'});
      // The two faults are used up in order: the status 0x06 above goes to the first name read,
      // this one to the second.
      loggers.back()->InjectFault({quorvel::sim::FaultKind::kStatus, 1, 'W'});
    }
  }
  KL3UiSearchUsb fresh;
  fresh.Search();
  ASSERT_EQ(fresh.m_enumerated.size(), 4u);
  std::vector<std::string> listed;
  for (const auto& d : fresh.m_result) {
    EXPECT_EQ(d.port, 0);
    // The expected model text is derived from the serial alone, with 0 in place of a machine code.
    EXPECT_EQ(d.model, quorvel::com::ToStrModel(d.serial, 0));
    listed.push_back(WStringToUtf8(d.name));
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"Model one", "Model four"}));  // sorted by serial
  // Names are filled in for the listed loggers but not in the enumerated entries, not even for
  // those that were accepted.
  for (const auto& d : fresh.m_enumerated) EXPECT_TRUE(d.name.empty());

  // Transcript sizes are recorded per logger, so a failure below names the one that was asked
  // again.
  std::vector<size_t> before;
  for (const auto& l : loggers) before.push_back(l->Transcript().size());
  fresh.Search();
  for (size_t i = 0; i < loggers.size(); ++i) EXPECT_EQ(loggers[i]->Transcript().size(), before[i]) << i;
  EXPECT_EQ(fresh.m_result.size(), 2u);
}

struct FamilyCase {
  const char* name;
  bool threeChannel;
  const char* file;
  int channels;
};

TEST_F(JobsUsbDownload, DownloadSavesTheFamilyFileWithTheSimulatorsSamplesAndRisingProgress) {
  // The two families write files with different names and extensions, so they can share the folder
  // without an "overwrite" in the request.
  for (const FamilyCase& c : {FamilyCase{"KL39U", true, "Store room_0C1A0039.thp", 3},
                              FamilyCase{"KL3Ui", false, "Cold box 2_0004A017.klx", 2}}) {
    SCOPED_TRACE(c.name);
    // Set before the query starts, since the transfer could otherwise run past packet 100 unseen.
    auto logger = c.threeChannel ? three : two;
    // Pauses let the poller see the transfer midway.
    logger->PauseBeforePacket(100);
    // The two job types are unrelated pointers to the conditional operator. Casting one to the
    // common base gives the expression a type that the other converts to.
    Query q(c.threeChannel ? static_cast<cef::JsQueryFunction*>(&job39) : &job3,
            Request(c.threeChannel ? ComInfo39() : ComInfo3()));
    ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(10)));
    // Held until the poller has posted a value from the middle of the transfer.
    EXPECT_TRUE(q.browser->WaitForMidwayProgress());
    // Must follow the wait for the midway value: once released, the transfer may end before the
    // poller looks again.
    logger->Resume();
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    const auto answer = q.answer->Object();
    const auto& save = answer.at("save").get<picojson::object>();
    const std::string path = folder + "/" + c.file;
    // The path in the answer has the placeholders replaced and the extension added. The
    // three-channel family saves as .thp and the two-channel family as .klx, but both are read
    // back by the same file class.
    EXPECT_EQ(save.at("path").get<std::string>(), path);
    EXPECT_TRUE(save.at("isSuccess").get<bool>());
    // The connection information comes back as the page sent it, including the spaces around the
    // name; trimming affects only the path and the names in the file.
    EXPECT_EQ(answer.at("comInfo").serialize(), Json(c.threeChannel ? ComInfo39() : ComInfo3()).serialize());

    const auto back = qvtest::ReadRecordFile<quorvel::file::KlxFile>(path);
    ASSERT_EQ(back.channels.size(), static_cast<size_t>(c.channels));
    const auto samples = PacketLogger::MakeSamples(c.channels, c.threeChannel ? 8000 : 2500);
    for (int ch = 0; ch < c.channels; ++ch) {
      const auto& data = back.channels[ch].data;
      // A reading is stored in two bytes, so 8000 readings make 16000 bytes of channel data.
      ASSERT_EQ(data.size(), samples[ch].size() * 2);
      for (size_t i = 0; i < samples[ch].size(); ++i) {
        // An assertion rather than an expectation, so that one shifted reading does not print
        // thousands of failures.
        ASSERT_EQ(qvtest::Sample16(data, i), samples[ch][i]) << ch << "/" << i;
      }
    }
    // The second channel shows how the families name their channels: three-channel files store the
    // channel name alone, two-channel files put the logger name and a space in front.
    const std::string name = back.channels[1].header.Text(quorvel::file::klx::kName, 32);
    EXPECT_EQ(name, c.threeChannel ? "Humidity" : "Cold box 2 Outside");

    const std::vector<double> progress = q.browser->Progress();
    ASSERT_GE(progress.size(), 2u);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // A rising list could consist of 0 and 100 only; this asks for at least one value strictly
    // between them.
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 100; }))
        << ::testing::PrintToString(progress);
    EXPECT_EQ(progress.back(), 100);
  }
}

// A zone that counts how often it is read.
class CountingZone : public quorvel::platform::TimeZoneProvider {
 public:
  quorvel::platform::TimeZoneState GetInformation(
      int64_t, quorvel::platform::TimeZoneInformation& info) const override {
    ++reads;
    info = {};
    // The bias is the number of minutes to add to local time to get UTC, so -540 stands for nine
    // hours ahead of it.
    info.bias = -540;
    info.standardName = L"JST";
    return quorvel::platform::TimeZoneState::Unknown;
  }
  // Mutable because the override is const, and atomic because the job may read the zone on a
  // thread other than the test's.
  mutable std::atomic<int> reads{0};
};

// One saving download reads the computer's time zone once, for the save
// path's time, the start of the recording and the file's zone fields alike.
TEST_F(JobsUsbDownload, ASavingDownloadReadsTheTimeZoneOnce) {
  auto zone = std::make_shared<CountingZone>();
  quorvel::platform::ScopedTimeZone scoped(zone);
  for (bool threeChannel : {true, false}) {
    // Set back to zero per family, so the count belongs to one download and not to both.
    zone->reads = 0;
    Query q(threeChannel ? static_cast<cef::JsQueryFunction*>(&job39) : &job3,
            Request(threeChannel ? ComInfo39() : ComInfo3(), R"("mode":"all")", R"(,"overwrite":true)"));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    EXPECT_EQ(zone->reads.load(), 1) << threeChannel;
    const auto back = qvtest::ReadRecordFile<quorvel::file::KlxFile>(
        folder + (threeChannel ? "/Store room_0C1A0039.thp" : "/Cold box 2_0004A017.klx"));
    // Shows that the one reading counted above came from this zone and reached the file.
    EXPECT_EQ(back.channels[0].header.S16(quorvel::file::klx::kBias), -540);
  }
}

TEST_F(JobsUsbDownload, CountModeKeepsTheNewestReadingsAndAnExistingFileIsRefused) {
  // Leaves the file that the second query below runs into, so the order of the three queries
  // matters.
  Query first(&job39, Request(ComInfo39(), R"("mode":"count","range":10)"));
  ASSERT_TRUE(first.answer->Wait());
  ASSERT_TRUE(first.answer->success) << first.answer->text;
  const std::string path = folder + "/Store room_0C1A0039.thp";
  const auto back = qvtest::ReadRecordFile<quorvel::file::KlxFile>(path);
  // Ten readings of two bytes. They are the indexes 7990 to 7999 of the 8000 simulated ones,
  // checked below at both ends on the third channel.
  ASSERT_EQ(back.channels[0].data.size(), 20u);
  const auto samples = PacketLogger::MakeSamples(3, 8000);
  EXPECT_EQ(qvtest::Sample16(back.channels[2].data, 9), samples[2][7999]);
  EXPECT_EQ(qvtest::Sample16(back.channels[2].data, 0), samples[2][7990]);

  Query second(&job39, Request(ComInfo39()));
  ASSERT_TRUE(second.answer->Wait());
  EXPECT_FALSE(second.answer->success);
  const auto error = second.answer->Object();
  // The message is itself JSON packed into a string, so it is parsed a second time to get at the
  // path and the text.
  const auto message = Json(error.at("message").get<std::string>()).get<picojson::object>();
  EXPECT_EQ(message.at("path").get<std::string>(), path);
  EXPECT_EQ(message.at("msg").get<std::string>(), WStringToUtf8(FileExistsErrorText()));

  // The same request as the refused one plus the overwrite flag, which shows that the existing
  // file was the reason for the refusal.
  Query third(&job39, Request(ComInfo39(), R"("mode":"all")", R"(,"overwrite":true)"));
  ASSERT_TRUE(third.answer->Wait());
  EXPECT_TRUE(third.answer->success) << third.answer->text;
}

// Writes the bytes one after another from the given offset. Values of more than one byte are
// passed low byte first, in the order the logger's table holds them.
void SetTable(PacketLogger& logger, std::size_t at, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) logger.SetTableByte(at++, b);
}

// The values in each saved channel header come from the download: the
// connection's logger name (not the one the logger reports), the settings
// block the download returned, and the times worked out from its start text.
TEST_F(JobsUsbDownload, SavedChannelHeadersCarryTheDownloadsSettingsAndTimes) {
  // A fixed zone, so the expected times below do not depend on the machine that runs the test.
  quorvel::platform::TimeZoneInformation jst;
  jst.bias = -540;
  quorvel::platform::ScopedTimeZone zone(jst, quorvel::platform::TimeZoneState::Unknown);
  // Low byte first, so the saved header must show 0xA1B2C3D4. Four different bytes reveal a
  // swapped order.
  SetTable(*two, 14, {0xD4, 0xC3, 0xB2, 0xA1});        // scale word
  // 0x03DE is 990 and 0xFFFB as a signed 16-bit value is -5. Byte 42 is saved as settingB and byte
  // 43 as settingA.
  SetTable(*two, 38, {0xDE, 0x03, 0xFB, 0xFF, 2, 0});  // channel 2 pair (990, -5); bytes 42, 43
  SetTable(*two, 62, {0x37, 0x04});                    // logger type 1079
  SetTable(*three, 14, {0x04, 0x03, 0x02, 0x01});
  SetTable(*three, 32, {13, 208});  // channel types 1 and 2
  // The 0x80 at byte 43 does two things in this test: it appears as settingA in the header, and it
  // keeps the start text valid although the memory is full.
  SetTable(*three, 42, {1, 0x80});
  SetTable(*three, 62, {0x48, 0x04});                                         // 1096
  // Three pairs of factor and offset: (0, 25), (1000, 5) and (1000, 0). The first has a zero
  // factor and is expected in the file as 1000 and 0, so its offset of 25 is dropped too.
  SetTable(*three, 0x40, {0, 0, 25, 0, 0xE8, 0x03, 5, 0, 0xE8, 0x03, 0, 0});  // block 2 pairs
  const std::string comInfo3 =
      R"({"com":1,"serial":"0004A017","model":"KL-3Ui","name":"\tFreezer A ","descr":""})";

  // The expected header of one channel. The scale flag is 2 where the pair differs from 1000 and
  // 0, as for (990, -5) and (1000, 5), and otherwise 0.
  struct Header {
    std::string name;
    uint32_t first;
    int interval;
    uint8_t chType, settingA, settingB, scaleFlag;
    uint32_t scaleWord, loggerType;
    uint16_t factor;
    int16_t offset;
    // Set for the two-channel family, whose headers carry the tag 0xF1 and the serial.
    // Three-channel headers are expected to hold 0 in both places.
    bool serialTag;
  };
  struct Case {
    const char* what;
    bool threeChannel;
    std::string mode;
    const char* file;
    std::vector<Header> channels;
    std::size_t samples;
  };
  // Start texts read as Japan standard time: 2026-12-10 03:00 and
  // 2026-11-30 23:00 UTC. The two-channel memory is not full, so its newest
  // reading is start + 2499 intervals; the full three-channel memory with
  // byte 43 = 0x80 gives start + 7999 intervals.
  const uint32_t first3 = 1796871600, last3 = first3 + 2499 * 300;
  // 7999 intervals of 600 seconds are 4799400, which makes last39 1800879000.
  const uint32_t first39 = 1796079600, last39 = first39 + 7999 * 600;
  // "Freezer A" is the trimmed name from the request above. The logger itself reports "Cold box
  // 2", so a header built from the logger's own name would fail here.
  const std::vector<Header> kl3ui = {
      {"Freezer A Inside", first3, 300, 13, 0, 2, 0, 0xA1B2C3D4, 1079, 1000, 0, true},
      {"Freezer A Outside", first3, 300, 208, 0, 2, 2, 0xA1B2C3D4, 1079, 990, -5, true}};
  const std::vector<Header> kl39u = {
      {"Temperature", first39, 600, 13, 0x80, 1, 0, 0x01020304, 1096, 1000, 0, false},
      {"Humidity", first39, 600, 208, 0x80, 1, 2, 0x01020304, 1096, 1000, 5, false},
      {"Pressure", first39, 600, 65, 0x80, 1, 0, 0x01020304, 1096, 1000, 0, false}};
  // Limiting the number of readings changes just the first time in the header. Ten readings span
  // nine intervals, so the callers pass the last time minus 9 * 300 or 9 * 600 seconds; for the
  // two-channel logger that is 1797621300 - 2700 = 1797618600.
  auto last10 = [](std::vector<Header> h, uint32_t first) {
    for (Header& c : h) c.first = first;
    return h;
  };
  const Case cases[] = {
      {"two channels, all", false, R"("mode":"all")", "Freezer A_0004A017.klx", kl3ui, 2500},
      {"two channels, count 10", false, R"("mode":"count","range":10)", "Freezer A_0004A017.klx",
       last10(kl3ui, last3 - 9 * 300), 10},
      {"three channels, all", true, R"("mode":"all")", "Store room_0C1A0039.thp", kl39u, 8000},
      {"three channels, count 10", true, R"("mode":"count","range":10)", "Store room_0C1A0039.thp",
       last10(kl39u, last39 - 9 * 600), 10},
  };
  namespace klx = quorvel::file::klx;
  // Two cases write to the same file name per family, which is why the requests carry the
  // overwrite flag.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Query q(c.threeChannel ? static_cast<cef::JsQueryFunction*>(&job39) : &job3,
            Request(c.threeChannel ? ComInfo39() : comInfo3, c.mode, R"(,"overwrite":true)"));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    const auto back = qvtest::ReadRecordFile<quorvel::file::KlxFile>(folder + "/" + c.file);
    ASSERT_EQ(back.channels.size(), c.channels.size());
    for (std::size_t k = 0; k < c.channels.size(); ++k) {
      SCOPED_TRACE(k);
      const Header& want = c.channels[k];
      const auto& h = back.channels[k].header;
      EXPECT_EQ(h.Text(klx::kName, 32), want.name);
      EXPECT_EQ(h.U32(klx::kFirstTime), want.first);
      char interval[8];
      // The file keeps the interval as five digits with leading zeros: 300 seconds are "00300".
      std::snprintf(interval, sizeof interval, "%05d", want.interval);
      EXPECT_EQ(h.Text(klx::kInterval, 5), interval);
      EXPECT_EQ(h.U8(klx::kChType), want.chType);
      EXPECT_EQ(h.U32(klx::kLoggerType), want.loggerType);
      EXPECT_EQ(h.U8(klx::kSettingA), want.settingA);
      EXPECT_EQ(h.U8(klx::kSettingB), want.settingB);
      EXPECT_EQ(h.U8(klx::kScaleFlag), want.scaleFlag);
      EXPECT_EQ(h.U32(klx::kScaleWord), want.scaleWord);
      EXPECT_EQ(h.U16(klx::kScaleFactor), want.factor);
      EXPECT_EQ(h.S16(klx::kScaleOffset), want.offset);
      EXPECT_EQ(h.U8(klx::kSerialTag), want.serialTag ? 0xF1 : 0);
      EXPECT_EQ(h.U32(klx::kSerial), want.serialTag ? kSerial3 : 0u);
      EXPECT_EQ(h.S16(klx::kBias), -540);
      // Counts bytes: 2500 readings give 5000 and the count of ten gives 20.
      EXPECT_EQ(back.channels[k].data.size(), 2 * c.samples);
    }
  }
}

// A full two-channel memory whose byte 43 is not 0x80: the newest reading is
// now minus the elapsed seconds at offset 44, whatever the start text.
TEST_F(JobsUsbDownload, AFullMemoryDatesItsNewestReadingByTheElapsedSeconds) {
  // The fixture's 2500 readings would leave room in the memory, and the start text would then
  // decide the time.
  two->SetSamples(PacketLogger::MakeSamples(2, 8000));
  // Five bytes from offset 43: the flag 0, then the elapsed seconds low byte first, 0x00002710 =
  // 10000.
  SetTable(*two, 43, {0, 0x10, 0x27, 0, 0});  // elapsed 10000 s
  KL3UiRecData record;
  ArgGetRecord count;
  count.mode = ArgGetRecord::Count;
  count.range = 5;
  quorvel::file::TimeZoneReading zone;
  // Calls the reading function directly with a fixed current time, so no clock is involved in the
  // result.
  KL3UiReadRecords(kSerial3, count, record, 1800000000, zone);
  EXPECT_EQ(record.lastTime, 1800000000 - 10000);
  // Five readings span four intervals. The newest lies at 1799990000, so the oldest one kept is at
  // 1799990000 - 1200 = 1799988800.
  EXPECT_EQ(record.firstTime, record.lastTime - 4 * 300);
  const auto samples = PacketLogger::MakeSamples(2, 8000);
  ASSERT_EQ(record.ch2.size(), 5u);
  // The record holds signed values and the simulator unsigned ones, so the cast compares the same
  // 16 bits. Index 7995 is the first of the last five.
  EXPECT_EQ(static_cast<uint16_t>(record.ch2.front()), samples[1][7995]);
}

// Without "save" the names are never asked for and the answer holds only the
// connection information.
TEST_F(JobsUsbDownload, WithoutASaveNoNamesAreReadAndTheAnswerIsTheConnection) {
  const std::string comInfo3 =
      R"({"com":1,"serial":"0004A017","model":"KL-3Ui","name":"\tFreezer A ","descr":""})";
  // The fixture's search has read names itself; these exchanges have to go before the transcript
  // can show what the job does.
  two->ClearTranscript();
  Query plain(&job3, R"({"comInfo":)" + comInfo3 + R"(,"mode":"all"})");
  ASSERT_TRUE(plain.answer->Wait());
  ASSERT_TRUE(plain.answer->success) << plain.answer->text;
  // The whole text is compared, so an additional key such as "save" would fail the test. The name
  // keeps its tab and its trailing space.
  EXPECT_EQ(plain.answer->text, R"({"comInfo":)" + Json(comInfo3).serialize() + "}");
  for (const auto& e : two->Transcript()) {
    // Looks for the command 'W' as the first byte of a packet sent to the logger. The check for
    // empty bytes comes first because the index would otherwise read past the end.
    EXPECT_FALSE(e.kind == quorvel::sim::Event::kSent && e.value == 0 && !e.bytes.empty() &&
                 e.bytes[0] == 'W');
  }
}

TEST_F(JobsUsbDownload, PageCancelMidDownloadEndsWithTheCancelShapesAndLeavesNoFile) {
  // Packet 500 lies well inside the transfer of 8000 readings, so there is something left to abort
  // when the cancel arrives.
  three->PauseBeforePacket(500);
  Query q(&job39, Request(ComInfo39()));
  ASSERT_TRUE(three->WaitUntilPaused(std::chrono::seconds(10)));
  // The cancel goes out while the logger is still held. After Resume the job could finish first
  // and the query would end as a success.
  q.CancelByPage();
  three->Resume();
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_TRUE(q.answer->ended);  // the page's stub has answered the cancel itself
  const std::string evals = q.browser->EvalsWith("onCanceledApi");
  EXPECT_NE(evals.find(R"(\"class\":\"cancel\")"), std::string::npos) << evals;
  EXPECT_NE(evals.find(R"(\"api\":\"app.com.KL39U.getRecord\")"), std::string::npos) << evals;
  EXPECT_FALSE(Exists(folder + "/Store room_0C1A0039.thp"));
  // One copy is taken so that both iterators below belong to the same container.
  const auto transcript = three->Transcript();
  EXPECT_TRUE(std::any_of(transcript.begin(), transcript.end(), [](const quorvel::sim::Event& e) {
    return e.kind == quorvel::sim::Event::kVendorRequest && e.value == 2;
  }));  // the abort went to this query's logger
}

// A job whose library calls block until the test lets them fail, as an
// exchange fails when the abort of a cancel ends its pending receive.
class AbortedKL39U : public KL39UGetRecord {
 public:
  // The gate is a shared future, so the job can hold its own copy while the test keeps the promise
  // that opens it.
  AbortedKL39U(const std::string& name, std::shared_future<void> gate)
      : KL39UGetRecord(name), m_gate(std::move(gate)) {}
  // Replaces the real download: it reports that it was entered, blocks, and then fails through the
  // family's own check. A promise can be set once, so an object of this class serves a single
  // download.
  void Download(uint32_t, const ArgGetRecord&, bool, int64_t, const std::string&,
                quorvel::file::TimeZoneReading&) override {
    inside.set_value();
    m_gate.wait();
    CheckKL39UResult(QVKL3UCOMEX_ERR_ABORTED, L"QvKl39UCom_GetMacName", 8200);
  }
  std::promise<void> inside;

 private:
  std::shared_future<void> m_gate;
};

TEST_F(JobsUsbDownload, ALibraryCallThatTheCancelBrokeOffEndsAsACancelNotAnError) {
  std::promise<void> gate;
  // The raw pointer is needed to reach the inside promise; ownership passes to the shared pointer
  // below. The future is taken before the query starts, so the test does not touch the promise
  // while the job is using it.
  auto* aborted = new AbortedKL39U("app.com.KL39U.getRecord", gate.get_future().share());
  std::future<void> inside = aborted->inside.get_future();
  auto browser = std::make_shared<FakeBrowser>();
  auto answer = std::make_shared<Answer>();
  auto callback = std::make_shared<cef::JsQueryCallback>(answer, 11);
  std::shared_ptr<cef::JsQueryFunction> job(aborted);
  job->Query(browser, Json(Request(ComInfo39())), callback);
  // From here on the job is known to be blocked in its library call. The wait is bounded, so a job
  // that never gets there fails the test instead of hanging it.
  ASSERT_EQ(inside.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The cancel is marked, the run state set and the job's Cancel called before the gate opens.
  // Opened earlier, the failed call would find no cancel and be reported as an ordinary error.
  callback->MarkCancelRequested();
  job->SetRunState(cef::JsQueryFunction::kCancelled);
  job->Cancel(true);
  gate.set_value();
  ASSERT_TRUE(answer->Wait());
  EXPECT_TRUE(answer->ended) << answer->text;
  const std::string evals = browser->EvalsWith("onCanceledApi");
  EXPECT_NE(evals.find(R"(\"class\":\"cancel\")"), std::string::npos) << evals;
  EXPECT_FALSE(Exists(folder + "/Store room_0C1A0039.thp"));
}

// A job whose family check waits until the test lets it go on.
class HeldKL39U : public KL39UGetRecord {
 public:
  HeldKL39U(const std::string& name, std::shared_future<void> gate)
      : KL39UGetRecord(name), m_gate(std::move(gate)) {}
  // Signals and then blocks inside the family check, at a point before any library call.
  // Afterwards it returns the real verdict, so the query goes on as usual.
  bool Accepts(const ComInfo& comInfo) const override {
    held.set_value();
    m_gate.wait();
    return KL39UGetRecord::Accepts(comInfo);
  }
  // Mutable because Accepts is const. It can be set once, so the family check may run once per
  // object.
  mutable std::promise<void> held;

 private:
  std::shared_future<void> m_gate;
};

TEST_F(JobsUsbDownload, CancelOfAQueryOutsideItsLibraryCallsLeavesAnotherTransferOfTheLoggerAlone) {
  // The first query stays paused during the whole cancel of the second. An abort sent to the
  // logger by mistake would then hit a live transfer.
  three->PauseBeforePacket(300);
  Query running(&job39, Request(ComInfo39()));
  ASSERT_TRUE(three->WaitUntilPaused(std::chrono::seconds(10)));

  std::promise<void> gate;
  // The same logger but a job object of its own, so the two queries share nothing except the
  // device.
  auto* held = new HeldKL39U("app.com.KL39U.getRecord", gate.get_future().share());
  std::future<void> isHeld = held->held.get_future();
  auto heldBrowser = std::make_shared<FakeBrowser>();
  auto heldAnswer = std::make_shared<Answer>();
  auto heldCallback = std::make_shared<cef::JsQueryCallback>(heldAnswer, 9);
  std::shared_ptr<cef::JsQueryFunction> heldJob(held);
  heldJob->Query(heldBrowser, Json(R"({"comInfo":)" + ComInfo39() + R"(,"mode":"all"})"), heldCallback);
  // Bounded: a job that failed before its family check would never get here.
  ASSERT_EQ(isHeld.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The held query already knows its serial, so what keeps it from sending an abort is not a
  // missing address but that it is outside its library calls.
  EXPECT_EQ(held->Serial(), kSerial39);
  heldCallback->MarkCancelRequested();
  heldJob->SetRunState(cef::JsQueryFunction::kCancelled);
  heldJob->Cancel(true);
  gate.set_value();
  ASSERT_TRUE(heldAnswer->Wait());
  EXPECT_TRUE(heldAnswer->ended);

  // A query that has not learnt its serial holds the cancel and sends nothing.
  std::shared_ptr<cef::JsQueryFunction> idle(job39.Clone());
  idle->SetRunState(cef::JsQueryFunction::kCancelled);
  idle->Cancel(true);

  three->Resume();
  ASSERT_TRUE(running.answer->Wait());
  EXPECT_TRUE(running.answer->success) << running.answer->text;
  // Together with the success above this shows that neither cancel reached the logger: no vendor
  // request appears at all.
  for (const auto& e : three->Transcript()) EXPECT_NE(e.kind, quorvel::sim::Event::kVendorRequest);
}

TEST_F(JobsUsbDownload, FaultsAndRefusalsGiveTheFamilysCodes) {
  struct Case {
    const char* what;
    bool threeChannel;
    // Run just before the case's query, not when the table is built. The effects add up on the
    // shared loggers, so the last case first gives the three-channel logger new samples after an
    // earlier one has emptied it.
    std::function<void()> arrange;
    std::string comInfo;
    std::string type;
    // A code2 of 0 means that the answer must not contain the key. The three-channel family leaves
    // it out for an empty memory, while the two-channel family reports -21 under the same type.
    int64_t code1, code2;
  };
  const Case cases[] = {
      {"status byte", true,
       [&] {
         three->InjectFault({quorvel::sim::FaultKind::kStatus, 3, -1});
       },
       ComInfo39(), "COM_USB", 8201, -12},
      {"no readings, three channels", true,
       [&] {
         three->SetSamples({{}, {}, {}});
       },
       ComInfo39(), "COM_EMPTY_RECDATA", 8201, 0},
      {"no readings, two channels", false,
       [&] {
         two->SetSamples({{}, {}});
       },
       ComInfo3(), "COM_EMPTY_RECDATA", 5201, -21},
      {"silent logger", true,
       [&] {
         three->SetSamples(PacketLogger::MakeSamples(3, 50));
         three->SilentFromPacket(1);
       },
       ComInfo39(), "COM_USB", 8201, -4},
  };
  // The code1 values tell the families apart: 8201 for a failed three-channel download and 5201
  // for a two-channel one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    Query q(c.threeChannel ? static_cast<cef::JsQueryFunction*>(&job39) : &job3,
            R"({"comInfo":)" + c.comInfo + R"(,"mode":"all"})");
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_FALSE(q.answer->success);
    const auto error = q.answer->Object();
    EXPECT_EQ(error.at("type").get<std::string>(), c.type) << q.answer->text;
    EXPECT_EQ(error.at("code1").get<int64_t>(), c.code1) << q.answer->text;
    if (c.code2 != 0)
      EXPECT_EQ(error.at("code2").get<int64_t>(), c.code2) << q.answer->text;
    else
      EXPECT_EQ(error.count("code2"), 0u) << q.answer->text;
  }
  // Loggers of another family are refused before anything is opened.
  for (const auto& [prototype, comInfo] :
       {std::pair<cef::JsQueryFunction*, std::string>{&job39, ComInfo39("KL-39U ")}, {&job3, ComInfo39()}}) {
    // Emptied before each refusal, so that an empty transcript afterwards shows that the logger
    // was not contacted. The model "KL-39U " with a trailing space is refused too, so the
    // comparison does not trim.
    three->ClearTranscript();
    Query q(prototype, R"({"comInfo":)" + comInfo + R"(,"mode":"all"})");
    ASSERT_TRUE(q.answer->Wait());
    EXPECT_FALSE(q.answer->success);
    EXPECT_NE(q.answer->text.find("comInfo("), std::string::npos) << q.answer->text;
    EXPECT_TRUE(three->Transcript().empty());
  }
}

// The shape of each kind of failure per family: what exception, with which
// tag, codes and text. Which name and code each result gets is the table
// test below.
TEST(JobsUsbCodes, LibraryResultsBecomeTheFamilysExceptions) {
  struct Case {
    // The checks have the same parameters, the result, the export name and the call's code, so the
    // table can hold functions of several families.
    std::function<void(int32_t, const std::wstring&, int32_t)> check;
    const wchar_t* exportName;
    int32_t result;
    const char* kind;  // cancel, empty, execute, family
    // For the kind "family" this field holds the exception's own error code instead of a tag.
    int32_t errTag, code1, code2;
    std::string text;
  };
  const Case cases[] = {
      {CheckKL39UResult, L"QvKl39UCom_GetRecData", -7, "execute", 6, 8201, -7,
       "QvKl39UCom_GetRecData : DEVICE_IN_USE(-7)"},
      {CheckKL39UResult, L"QvKl39UCom_GetRecData", -21, "empty", 0, 8201, 0, ""},
      {CheckKL39UResult, L"QvKl39UCom_GetMacName", -23, "cancel", 0, 0, 0, ""},
      // Two channels: no data is an ordinary failure with a tag of its own.
      {CheckKL3UiResult, L"QvKl3UCom_GetRecData", -21, "execute", 3, 5201, -21,
       "QvKl3UCom_GetRecData : NO_RECDATA(-21)"},
      {CheckKL3UiResult, L"QvKl3UCom_GetMacName", -99, "execute", 6, 5200, -99,
       "QvKl3UCom_GetMacName : ERROR(-99)"},
      {CheckKL32UiResult, L"QvKl32UiCom_GetRecData", -8, "execute", 6, 9201, -8,
       "QvKl32UiCom_GetRecData : RCV_NAK_ERR(-8)"},
      {CheckKL30UiResult, L"QvKl30UiCom_GetRecData", -22, "execute", 6, 12001, -22,
       "QvKl30UiCom_GetRecData : K30_COMM_ERR(-22)"},
      {CheckKL30UiResult, L"QvKl30UiCom_GetRecData", -31, "empty", 0, 12001, 0, ""},
      // The radio families throw their own exception with the family's code.
      {CheckWKL732Result, L"QvWKL732Com_GetRecData", -8, "family", 2006, 0, 0,
       "QvWKL732Com_GetRecData : RCV_NAK_ERR(-8)"},
      {CheckWKL730Result, L"QvWKL730Com_GetRecTbl", -20, "family", 2213, 0, 0,
       "QvWKL730Com_GetRecTbl : DEVICE_POWER_OFF(-20)"},
      {CheckWKL730Result, L"QvWKL730Com_GetRecData", -31, "empty", 0, 21001, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(WStringToUtf8(c.exportName) + " " + std::to_string(c.result));
    // The call's code is handed through as code1 of an empty or execute failure. Cases that expect
    // none pass 1, a value that must not turn up in the exception.
    const int32_t callId = c.code1 != 0 ? c.code1 : 1;
    EXPECT_NO_THROW(c.check(0, c.exportName, callId));
    try {
      c.check(c.result, c.exportName, callId);
      ADD_FAILURE() << "no exception";
    } catch (const ExecutorException& e) {
      EXPECT_STREQ(c.kind, "empty");
      EXPECT_EQ(e.type, "COM_EMPTY_RECDATA");
      EXPECT_EQ(e.code1, c.code1);
    } catch (const cef::JsCancelException&) {
      EXPECT_STREQ(c.kind, "cancel");
    } catch (const cef::JsExecuteException& e) {
      EXPECT_STREQ(c.kind, "execute");
      EXPECT_EQ(e.errTag, c.errTag);
      EXPECT_EQ(e.code1, c.code1);
      EXPECT_EQ(e.code2, c.code2);
      EXPECT_EQ(WStringToUtf8(e.message), c.text);
    } catch (const mirel::Exception& e) {
      EXPECT_STREQ(c.kind, "family");
      EXPECT_EQ(e.code, c.errTag);
      // The radio families do not pass the call's code on; it was 1 and the exception shows 0.
      EXPECT_EQ(e.code1, 0);
      EXPECT_EQ(WStringToUtf8(e.message), c.text);
    }
  }
}

// Every row of the name and code tables: what each family's check makes of a
// failure result ("NAME" of the text, and the radio families' error code).
TEST(JobsUsbCodes, EveryRowOfTheNameAndCodeTables) {
  struct Outcome {
    std::string name;
    int32_t code = 0;  // radio families' error code
  };
  // Turns what a check does into a comparable value. Cancels and empty memories get a text in
  // parentheses that cannot be mistaken for a result name.
  auto outcome = [](const std::function<void(int32_t, const std::wstring&, int32_t)>& check, int32_t result) {
    Outcome o;
    try {
      check(result, L"X", 1);
      // No row expects this text, so a check that lets a failure pass is caught by the comparison.
      o.name = "(returned)";
    } catch (const cef::JsCancelException&) {
      o.name = "(cancel)";
    } catch (const ExecutorException& e) {
      o.name = "(empty " + e.type + ")";
    } catch (const mirel::Exception& e) {
      const std::string text = WStringToUtf8(e.message);
      // The message has the form "X : DEVICE_OPEN_ERR(-2)". The separator is found at 1, the name
      // starts three characters later at 4 and ends before the parenthesis.
      const std::size_t from = text.find(" : ") + 3;
      o.name = text.substr(from, text.find('(') - from);
      o.code = e.code;
    }
    return o;
  };
  struct DisplayRow {
    int32_t result;
    const char *wkl732, *wkl730, *kl32, *kl30;
    int32_t code732, code730;
  };
  // Most numbers mean the same in the four families, but -14, -22 and -23 do not: -22 is
  // INVALID_MACHCODE, K30_COMM_ERR or plain ERROR depending on the family. The last three rows are
  // results without a name; the positive 7 shows that any nonzero result is a failure.
  const DisplayRow rows[] = {
      {-2, "DEVICE_OPEN_ERR", "DEVICE_OPEN_ERR", "DEVICE_OPEN_ERR", "DEVICE_OPEN_ERR", 2000, 2200},
      {-3, "DEVICE_IN_USE", "DEVICE_IN_USE", "DEVICE_IN_USE", "DEVICE_IN_USE", 2001, 2201},
      {-4, "DEVICE_COMOUT_ERR", "DEVICE_COMOUT_ERR", "DEVICE_COMOUT_ERR", "DEVICE_COMOUT_ERR", 2002, 2202},
      {-5, "RCV_SIZE_ERR", "RCV_SIZE_ERR", "RCV_SIZE_ERR", "RCV_SIZE_ERR", 2003, 2203},
      {-6, "RCV_SOH_ERR", "RCV_SOH_ERR", "RCV_SOH_ERR", "RCV_SOH_ERR", 2004, 2204},
      {-7, "RCV_CMD_ERR", "RCV_CMD_ERR", "RCV_CMD_ERR", "RCV_CMD_ERR", 2005, 2205},
      {-8, "RCV_NAK_ERR", "RCV_NAK_ERR", "RCV_NAK_ERR", "RCV_NAK_ERR", 2006, 2206},
      {-9, "RCV_RECORDING", "RCV_RECORDING", "RCV_RECORDING", "RCV_RECORDING", 2007, 2207},
      {-10, "RCV_STATUS_ERR", "RCV_STATUS_ERR", "RCV_STATUS_ERR", "RCV_STATUS_ERR", 2008, 2208},
      {-11, "RCV_DATALEN_ERR", "RCV_DATALEN_ERR", "RCV_DATALEN_ERR", "RCV_DATALEN_ERR", 2009, 2209},
      {-12, "RCV_CHECKSUM_ERR", "RCV_CHECKSUM_ERR", "RCV_CHECKSUM_ERR", "RCV_CHECKSUM_ERR", 2010, 2210},
      {-13, "RCV_BLOCKNO_ERR", "RCV_BLOCKNO_ERR", "RCV_BLOCKNO_ERR", "RCV_BLOCKNO_ERR", 2011, 2211},
      {-14, "RCV_SENSOR_ERR", "ERROR", "RCV_SENSOR_ERR", "ERROR", 2012, 2221},
      {-15, "(cancel)", "(cancel)", "(cancel)", "(cancel)", 0, 0},
      {-20, "DEVICE_POWER_OFF", "DEVICE_POWER_OFF", "DEVICE_POWER_OFF", "DEVICE_POWER_OFF", 2014, 2213},
      {-21, "READLATCH_ERR", "READLATCH_ERR", "READLATCH_ERR", "READLATCH_ERR", 2015, 2214},
      {-22, "INVALID_MACHCODE", "K30_COMM_ERR", "ERROR", "K30_COMM_ERR", 2016, 2215},
      {-23, "ERROR", "INVALID_MACHCODE", "ERROR", "ERROR", 2021, 2216},
      {-30, "ARGUMENT_ERR", "ARGUMENT_ERR", "ARGUMENT_ERR", "ARGUMENT_ERR", 2017, 2217},
      {-31, "(empty COM_EMPTY_RECDATA)", "(empty COM_EMPTY_RECDATA)", "(empty COM_EMPTY_RECDATA)",
       "(empty COM_EMPTY_RECDATA)", 0, 0},
      {-32, "BUFARIA_ERR", "BUFARIA_ERR", "BUFARIA_ERR", "BUFARIA_ERR", 2019, 2219},
      {-33, "IDLE_STATUS", "IDLE_STATUS", "IDLE_STATUS", "IDLE_STATUS", 2020, 2220},
      {-1, "ERROR", "ERROR", "ERROR", "ERROR", 2021, 2221},
      {-24, "ERROR", "ERROR", "ERROR", "ERROR", 2021, 2221},
      {7, "ERROR", "ERROR", "ERROR", "ERROR", 2021, 2221},
  };
  for (const DisplayRow& r : rows) {
    SCOPED_TRACE(r.result);
    // The radio families are checked for name and code, the two others below for the name alone,
    // because their exceptions have no such family code.
    const Outcome o732 = outcome(CheckWKL732Result, r.result), o730 = outcome(CheckWKL730Result, r.result);
    EXPECT_EQ(o732.name, r.wkl732);
    EXPECT_EQ(o730.name, r.wkl730);
    EXPECT_EQ(o732.code, r.code732);
    EXPECT_EQ(o730.code, r.code730);
    EXPECT_EQ(outcome(CheckKL32UiResult, r.result).name, r.kl32);
    EXPECT_EQ(outcome(CheckKL30UiResult, r.result).name, r.kl30);
    // The name other messages give a failed call (the KL32Ui's current
    // readings kept beside a saved file) comes from the same table.
    if (r.result != -15 && r.result != -31) {
      // Cancel and empty are left out by the condition above, since their texts in the table are
      // made up by the test and are no result names.
      EXPECT_STREQ(DisplayResultName(r.result, FamilyId::WKL732), r.wkl732);
      EXPECT_STREQ(DisplayResultName(r.result, FamilyId::WKL730), r.wkl730);
      EXPECT_STREQ(DisplayResultName(r.result, FamilyId::KL32Ui), r.kl32);
      EXPECT_STREQ(DisplayResultName(r.result, FamilyId::KL30Ui), r.kl30);
    }
  }
  struct PacketRow {
    int32_t result;
    const char *kl3ui, *kl39u;
  };
  // The two packet families differ in two rows: -10 has a name only in the three-channel family,
  // and -21 is a named error for two channels but an empty memory for three.
  const PacketRow packetRows[] = {
      {-1, "DEVICE_MISMATCH", "DEVICE_MISMATCH"},
      {-2, "DEVICE_OPEN_ERR", "DEVICE_OPEN_ERR"},
      {-3, "DEVICE_COMOUT_ERR", "DEVICE_COMOUT_ERR"},
      {-4, "DEVICE_TIMEOUT_ERR", "DEVICE_TIMEOUT_ERR"},
      {-5, "ACK_SIZE_ERR", "ACK_SIZE_ERR"},
      {-6, "ACK_CMD_ERR", "ACK_CMD_ERR"},
      {-7, "DEVICE_IN_USE", "DEVICE_IN_USE"},
      {-10, "ERROR", "ACK_NOW_ONREC"},
      {-11, "ACK_COMMAND_REF", "ACK_COMMAND_REF"},
      {-12, "ACK_STATUS_ERR", "ACK_STATUS_ERR"},
      {-13, "INVALID_DATA_ERR", "INVALID_DATA_ERR"},
      {-20, "ARGUMENT_ERR", "ARGUMENT_ERR"},
      {-21, "NO_RECDATA", "(empty COM_EMPTY_RECDATA)"},
      {-22, "BUFARIA_ERR", "BUFARIA_ERR"},
      {-23, "(cancel)", "(cancel)"},
      {-8, "ERROR", "ERROR"},
      {-9, "ERROR", "ERROR"},
      {-24, "ERROR", "ERROR"},
  };
  for (const PacketRow& r : packetRows) {
    SCOPED_TRACE(r.result);
    EXPECT_EQ(outcome(CheckKL3UiResult, r.result).name, r.kl3ui);
    EXPECT_EQ(outcome(CheckKL39UResult, r.result).name, r.kl39u);
  }
}

TEST(JobsUsbCodes, ProgressFormulas) {
  // The flag display chooses between the two formulas; present tells whether data has already been
  // received.
  struct Case {
    bool display;
    int32_t result;
    uint16_t total, received;
    bool present;
    double want;
  };
  // With a result of 0 and no total yet, the display formula gives 100 and the packet formula 0.
  // Partial values are rounded up to one decimal, so 1 of 3 is 33.4, while 999 of 1000 is exactly
  // 99.9. An idle result, -33 here, gives 100 with data present and 0 without, whatever the packet
  // counts say.
  const Case cases[] = {
      {true, 0, 0, 0, false, 100},        {false, 0, 0, 0, false, 0},   {true, 0, 3, 1, false, 33.4},
      {false, 0, 3, 1, false, 33.4},      {true, -33, 0, 0, true, 100}, {true, -33, 5, 2, false, 0},
      {true, -5, 5, 2, true, 0},          {false, -1, 0, 0, true, 100}, {false, -1, 0, 0, false, 0},
      {false, 0, 1000, 999, false, 99.9},
  };
  for (const Case& c : cases) {
    const double got = c.display ? DisplayFamilyProgress(c.result, c.total, c.received, c.present)
                                 : PacketFamilyProgress(c.result, c.total, c.received, c.present);
    // Compares with a tolerance of a few units in the last place, since values such as 33.4 have
    // no exact binary form.
    EXPECT_DOUBLE_EQ(got, c.want) << c.display << " " << c.result << " " << c.total << " " << c.received;
  }
}

TEST(JobsUsbCodes, KeepLastChecksAndTrims) {
  KL39URecData r;
  r.lastTime = 100;
  // Equal lengths and a nonzero last time make this record valid. Each failure below spoils one
  // thing on a copy, so the code that comes back belongs to that rule.
  r.ch1 = r.ch2 = r.ch3 = {1, 2, 3, 4};
  // The rules have codes of their own: 8206 for a count of zero, 8207 for a missing last time,
  // 8208 when the second channel's length differs and 8209 when the third one's does.
  const std::pair<std::function<void(KL39URecData&)>, int32_t> failures[] = {
      {[](KL39URecData& x) { KL39UKeepLastRecords(x, 0); }, 8206},
      {[](KL39URecData& x) {
         x.lastTime = 0;
         KL39UKeepLastRecords(x, 2);
       },
       8207},
      {[](KL39URecData& x) {
         x.ch2.pop_back();
         KL39UKeepLastRecords(x, 2);
       },
       8208},
      {[](KL39URecData& x) {
         x.ch3.pop_back();
         KL39UKeepLastRecords(x, 2);
       },
       8209},
  };
  for (const auto& [act, code] : failures) {
    KL39URecData copy = r;
    try {
      act(copy);
      ADD_FAILURE() << code;
    } catch (const cef::JsExecuteException& e) {
      EXPECT_EQ(e.code1, code);
      EXPECT_EQ(e.errTag, 2);
    }
  }
  KL39URecData kept = r;
  // Keeps the end of each channel, so 2 of {1, 2, 3, 4} leaves {3, 4}.
  KL39UKeepLastRecords(kept, 2);
  EXPECT_EQ(kept.ch3, (quorvel::ReadingBuffer<int16_t>{3, 4}));
  // Asking for more than there is changes nothing and is no error: the two readings left by the
  // call above stay.
  KL39UKeepLastRecords(kept, 9);
  EXPECT_EQ(kept.ch1.size(), 2u);
  KL3UiRecData two;
  two.lastTime = 5;
  two.ch1 = {1, 2};
  two.ch2 = {1};
  // The two-channel version also refuses channels of different length, here two readings against
  // one.
  EXPECT_THROW(KL3UiKeepLastRecords(two, 1), cef::JsExecuteException);
}

}  // namespace
}  // namespace mirel::com
