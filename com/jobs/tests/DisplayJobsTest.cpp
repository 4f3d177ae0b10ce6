// Display-logger download jobs and searchers against simulated loggers on
// simulated serial ports, through the real device libraries: searches,
// downloads with progress and saved files of every family, the last-sample
// time rules, cancels, failures and the klz saves.
#include "com/jobs/DisplayJobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/tests/JobHarness.h"
#include "file/KlxFile.h"
#include "file/Pv5File.h"
#include "lib/display/QvWKL730Com.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/TimeZone.h"
#include "sim/display/DisplayLogger.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::sim::DisplayFault;
using quorvel::sim::DisplayLogger;
using quorvel::sim::DisplayLoggerConfig;
using quorvel::sim::DisplayModel;
using qvtest::Hex8;
using testing::Json;
using testing::Query;

// googletest takes ownership of the environment, so nothing here deletes it. Initialising a
// namespace-scope constant registers it before main runs the tests.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

// The model code sits above bit 17 and the logger's own number in the low 17 bits: 96 << 17 is
// 0xC00000, so this serial is 0xC00123. The searchers and the request text both take the model
// from these bits, so a changed code moves the logger to another family.
constexpr uint32_t kWKL732 = (96u << 17) | 0x123;
constexpr uint32_t kWKL730 = (98u << 17) | 0x456;
constexpr uint32_t kKL32Ui = (5u << 17) | 0x789;
constexpr uint32_t kKL30Ui = (7u << 17) | 0xABC;
constexpr int64_t kStart = 1767225600;  // 2026-01-01 00:00 UTC

// Four loggers, one per family, are attached and searched before each test. Ports, bridge ids and
// the registry are process-wide, so they are reset here, while searchers, jobs and the save folder
// are new for each test.
class JobsDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    quorvel::platform::SetTimeScale(0);
    // Ports left over from an earlier test would shift the numbering. The attach order below gives
    // ports 1 to 4, and tests rely on WKL732 being port 1 and KL32Ui port 3.
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    wkl732 = Attach(DisplayModel::WKL732, kWKL732, "Lab 1", 8000);
    wkl730 = Attach(DisplayModel::WKL730, kWKL730, "Lab 2", 8000);
    kl32ui = Attach(DisplayModel::KL32Ui, kKL32Ui, "Greenhouse east wing", 8000);
    kl30ui = Attach(DisplayModel::KL30Ui, kKL30Ui, "Meeting room", 8000);
    ASSERT_FALSE(folder.empty());
    // The jobs start from loggers that a search has already found. Tests that exchange a logger
    // search again before they query.
    Search();
  }
  void TearDown() override {
    Ports().Clear();
    ComRegistry::Instance().Reset();
  }
  static quorvel::serial::SimSerialPorts& Ports() { return quorvel::serial::SimSerialPorts::Instance(); }

  // Overwrites model, serial, name, interval, start and channel names in the given config. Only
  // its other settings survive, among them records if there are any. To attach a logger without
  // readings, pass 0 records and leave config.records empty.
  std::shared_ptr<DisplayLogger> Attach(DisplayModel model, uint32_t serial, const std::string& name,
                                        int32_t records, DisplayLoggerConfig config = {}) {
    config.model = model;
    config.serial = serial;
    config.name = name;
    config.interval = 60;
    config.start = kStart;
    config.channelNames = {"Ch one", "Ch two", "Ch three", "Ch four"};
    const int32_t channels = model == DisplayModel::WKL732 || model == DisplayModel::KL32Ui ? 4 : 3;
    // The four-channel families keep all the names; for the others this drops "Ch four", so names
    // and record channels agree in number.
    config.channelNames.resize(static_cast<size_t>(channels));
    if (config.records.empty()) config.records = DisplayLogger::MakeRecords(channels, records);
    auto logger = std::make_shared<DisplayLogger>(config);
    // The product id is derived from the model, so each family gets a bridge of its own. Attaching
    // a second logger of a model registers the same ids again, which puts two ports behind one
    // searcher.
    const quorvel::serial::BridgeIds ids{0x2F1D, static_cast<uint16_t>(0x0700 + static_cast<int>(model))};
    quorvel::serial::SetBridgeIds(DisplayLogger::LibraryName(model), ids);
    EXPECT_GT(Ports().Attach(logger, ids.vendorId, ids.productId), 0);
    return logger;
  }

  // Results come in the fixed order WKL732, WKL730, KL32Ui, KL30Ui, and tests index into them. The
  // searchers are fixture members, so a repeated call may answer from the list they kept.
  std::vector<ComInfoUsb> Search() {
    std::vector<ComInfoUsb> all;
    for (SearchUsbBase* s : std::initializer_list<SearchUsbBase*>{&s732, &s730, &s32, &s30}) {
      const auto& found = s->Search();
      all.insert(all.end(), found.begin(), found.end());
    }
    return all;
  }

  // The model text is computed from the serial, so a request cannot name a model that contradicts
  // its serial. The tests also use this text as the expected echo in the answer.
  static std::string ComInfo(uint32_t serial, const std::string& name = "") {
    return R"({"com":1,"serial":")" + Hex8(serial) + R"(","model":")" +
           WStringToUtf8(quorvel::com::ToStrModel(serial, 0)) + R"(","name":")" + name + R"(","descr":""})";
  }
  // The mode is pasted in as raw JSON members without a leading comma, so it can also carry a
  // range. The job replaces %Serial% with the eight-digit hex serial and adds the family's file
  // extension.
  std::string Request(uint32_t serial, const std::string& mode = R"("mode":"all")") const {
    return R"({"comInfo":)" + ComInfo(serial) + "," + mode + R"(,"onProgressID":"p1","save":{"path":")" +
           folder + R"(/%Serial%"}})";
  }
  static bool Exists(const std::string& path) {
    // lstat looks at the entry itself, so even a dangling link counts as existing. Any error, not
    // just a missing file, reads as absent.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  SearchUsbWKL732 s732;
  SearchUsbWKL730 s730;
  KL32UiSearchUsb s32;
  KL30UiSearchUsb s30;
  WKL732GetRecord job732{"app.com.WKL732.getRecord"};
  WKL730GetRecord job730{"app.com.WKL730.getRecord"};
  KL32UiGetRecord job32{"app.com.KL32Ui.getRecord"};
  KL30UiGetRecord job30{"app.com.KL30Ui.getRecord"};
  std::shared_ptr<DisplayLogger> wkl732, wkl730, kl32ui, kl30ui;
  qvtest::TempFolder saves{"jobs-display-save"};
  // Must stay declared after saves: members are initialised in declaration order, and this one is
  // read from saves.
  const std::string& folder = saves.path();
};

TEST_F(JobsDisplay, SearchersListEachFamilyWithItsNameAndPort) {
  // With the registry emptied and new searchers, the lists below cannot come from the search in
  // SetUp.
  ComRegistry::Instance().Reset();
  SearchUsbWKL732 fresh732;
  KL32UiSearchUsb fresh32;
  ASSERT_EQ(fresh732.Search().size(), 1u);
  const ComInfoUsb& radio = fresh732.m_result[0];
  EXPECT_EQ(radio.serial, kWKL732);
  EXPECT_EQ(radio.port, 1);
  EXPECT_EQ(WStringToUtf8(radio.model), "WKL-732");
  EXPECT_EQ(WStringToUtf8(radio.name), "Lab 1");  // table bytes 154-161
  ASSERT_EQ(fresh32.Search().size(), 1u);
  // The name has 20 characters: the first block holds the 16 of "Greenhouse east " and the second
  // the remaining "wing". A shorter name would not show that the two blocks are joined, nor in
  // which order.
  EXPECT_EQ(WStringToUtf8(fresh32.m_result[0].name), "Greenhouse east wing");  // 146-161, then 128-143
  EXPECT_EQ(fresh32.m_result[0].port, 3);
  EXPECT_EQ(fresh32.m_enumerated.size(), 1u);
  const auto all = Search();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(WStringToUtf8(all[1].model), "WKL-730");
  EXPECT_EQ(WStringToUtf8(all[3].name), "Meeting room");
}

TEST_F(JobsDisplay, RepeatedSearchAsksNoLoggerWhileTheCountStays) {
  const auto before = wkl732->Transcript().size();
  Search();
  // One result for one port satisfies the searcher, so not a single frame reaches the logger.
  EXPECT_EQ(wkl732->Transcript().size(), before);
  // A second WKL732 bridge whose table read fails: listed not, and every
  // search then rescans (one result for two ports).
  auto broken = Attach(DisplayModel::WKL732, kWKL732 + 1, "Broken", 0);
  // The faults act in order: the identification's three blocks pass, the table reads fail.
  for (int i = 0; i < 3; ++i) broken->InjectFault({DisplayFault::Kind::Status, 0x06, 0x55});
  // The faults are used up one by one, so twenty are queued to let repeated reads of the table
  // meet one as well.
  for (int i = 0; i < 20; ++i) broken->InjectFault({DisplayFault::Kind::BadSum, 0, 0x55});
  s732.Search();
  EXPECT_EQ(s732.m_result.size(), 1u);
  const auto first = wkl732->Transcript().size();
  s732.Search();
  EXPECT_GT(wkl732->Transcript().size(), first);  // 1 result != 2 ports: rescanned
}

TEST_F(JobsDisplay, AnotherLoggerBehindTheSamePortIsSearchedAnew) {
  // The same number of bridges, but another one behind port 1: the kept
  // list does not stand for it.
  Ports().Detach(1);
  // Reuses the ids that SetUp registered, so the port looks the same from outside and only the
  // logger behind it differs.
  const quorvel::serial::BridgeIds ids = *quorvel::serial::FindBridgeIds("QvWKL732Com");
  DisplayLoggerConfig config;
  config.model = DisplayModel::WKL732;
  config.serial = kWKL732 + 7;
  config.name = "Lab 9";
  config.records = DisplayLogger::MakeRecords(4, 10);
  // The last argument asks for port 1 explicitly, which the Attach helper cannot do. The returned
  // number must match, or the test would be checking a changed port instead of a changed logger.
  ASSERT_EQ(Ports().Attach(std::make_shared<DisplayLogger>(config), ids.vendorId, ids.productId, 1), 1);
  ASSERT_EQ(s732.Search().size(), 1u);
  EXPECT_EQ(s732.m_result[0].serial, kWKL732 + 7);
  EXPECT_EQ(WStringToUtf8(s732.m_result[0].name), "Lab 9");
}

TEST_F(JobsDisplay, UsbFamiliesKeepLoggersOfAnotherModelCodeEnumeratedOnly) {
  Ports().Clear();
  // The bridge is the right one, so only the model code in the serial can keep this logger out of
  // the results.
  Attach(DisplayModel::KL30Ui, (8u << 17) | 1, "Not mine", 0);  // model code 8 on a KL30Ui bridge
  KL30UiSearchUsb fresh;
  fresh.Search();
  EXPECT_EQ(fresh.m_enumerated.size(), 1u);
  EXPECT_TRUE(fresh.m_result.empty());
  // The logger was identified, but its entry in the enumerated list carries no name.
  EXPECT_TRUE(fresh.m_enumerated[0].name.empty());
}

struct FamilyCase {
  const char* family;
  uint32_t serial;
  const char* extension;
};

TEST_F(JobsDisplay, EveryFamilyDownloadsWithRisingProgressAndSavesItsFile) {
  const FamilyCase cases[] = {{"WKL732", kWKL732, "klz"},
                              {"WKL730", kWKL730, "klz"},
                              {"KL32Ui", kKL32Ui, "iur"},
                              {"KL30Ui", kKL30Ui, "thc"}};
  // cases, jobs and loggers are matched by index alone, so a new family has to go into the same
  // position in all three.
  cef::JsQueryFunction* jobs[] = {&job732, &job730, &job32, &job30};
  std::shared_ptr<DisplayLogger> loggers[] = {wkl732, wkl730, kl32ui, kl30ui};
  for (int i = 0; i < 4; ++i) {
    const FamilyCase& c = cases[i];
    SCOPED_TRACE(c.family);
    // The hold has to be set before the query starts, since the download runs while this thread
    // goes on.
    loggers[i]->PauseBeforeBlock(20);
    Query q(jobs[i], Request(c.serial));
    ASSERT_TRUE(loggers[i]->WaitUntilPaused(std::chrono::seconds(10)));
    // The download holds before block 20 until the poller has posted a value
    // from the middle of the transfer.
    EXPECT_TRUE(q.browser->WaitForMidwayProgress());
    loggers[i]->Resume();
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    const auto answer = q.answer->Object();
    const auto& save = answer.at("save").get<picojson::object>();
    const std::string path = folder + "/" + Hex8(c.serial) + "." + c.extension;
    EXPECT_EQ(save.at("path").get<std::string>(), path);
    EXPECT_TRUE(save.at("isSuccess").get<bool>());
    // This key appears only when reading the current values failed after the download, so its
    // absence means that step caused no error.
    EXPECT_FALSE(save.count("currentReadings"));
    // Both sides pass through the JSON library, so spacing and member order in the text do not
    // matter.
    EXPECT_EQ(answer.at("comInfo").serialize(), Json(ComInfo(c.serial)).serialize());
    ASSERT_TRUE(Exists(path));
    const std::vector<double> progress = q.browser->Progress();
    // is_sorted accepts equal neighbours, so the poller may post the same value twice, but a step
    // back fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 100; }))
        << ::testing::PrintToString(progress);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 100);
  }
  // The klz files through the record-file library carry the serial; the
  // binary files read back with the logger's readings.
  EXPECT_NE(qvtest::ReadFile(folder + "/" + Hex8(kWKL732) + ".klz").find("recorded_data"), std::string::npos);
  quorvel::file::KlxFile klx;
  std::ifstream inKlx(folder + "/" + Hex8(kKL32Ui) + ".iur", std::ios::binary);
  klx.read(inKlx);
  ASSERT_EQ(klx.channels.size(), 4u);
  const auto records4 = DisplayLogger::MakeRecords(4, 8000);
  // Each reading takes two bytes, so 8000 readings make 16000.
  EXPECT_EQ(klx.channels[3].data.size(), 16000u);
  // Readings are stored low byte first. The last one, index 7999, lies in bytes 15998 and 15999,
  // so this also shows that the end of the download reached the file.
  EXPECT_EQ(klx.channels[3].data[2 * 7999] | klx.channels[3].data[2 * 7999 + 1] << 8, records4[3][7999]);
  // The mark is 'v' when the current readings were fetched; after a failed fetch it is 0, as a
  // later test checks.
  EXPECT_EQ(klx.channels[0].header.U8(quorvel::file::klx::kCurrentMark), 'v');
  quorvel::file::Pv5File pv5;
  std::ifstream inPv5(folder + "/" + Hex8(kKL30Ui) + ".thc", std::ios::binary);
  pv5.read(inPv5);
  ASSERT_EQ(pv5.channels.size(), 3u);
  const auto records3 = DisplayLogger::MakeRecords(3, 8000);
  EXPECT_EQ(pv5.channels[2].data[2 * 4000] | pv5.channels[2].data[2 * 4000 + 1] << 8, records3[2][4000]);
}

TEST_F(JobsDisplay, CountAsksForAtMostEightThousandReadings) {
  // The request carries a byte count, low byte first, at 8 bytes per reading. A range of 20000 is
  // cut to 8000, and 8000 x 8 = 64000 = 0xFA00 is sent as 00 FA. Ten readings give 80, and "all"
  // is sent as 0.
  struct Case {
    const char* mode;
    std::vector<uint8_t> request;
  } cases[] = {{R"("mode":"count","range":20000)", {0x00, 0xFA}},  // 8000 x 8
               {R"("mode":"count","range":10)", {80, 0}},
               {R"("mode":"all")", {0, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Without this, a case that sent no request could pass on the one left by the case before.
    wkl732->ClearTranscript();
    Query q(&job732, R"({"comInfo":)" + ComInfo(kWKL732) + "," + c.mode + "}");
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    // The request has no "save", so the answer holds the logger's identity and nothing else.
    EXPECT_EQ(q.answer->text, R"({"comInfo":)" + Json(ComInfo(kWKL732)).serialize() + "}");
    std::vector<uint8_t> request;
    // The last matching frame wins. If none matches, request stays empty and differs from every
    // expected pair.
    for (const auto& f : wkl732->Transcript())
      if (f.command == 0x40 && f.subCode == 0) request = f.data;
    EXPECT_EQ(request, c.request);
  }
}

TEST(JobsDisplayTimes, LastSampleTimeRules) {
  // The current time is given as 5000 and the elapsed time as 30, so 4970 means the time was
  // counted back from now. The other results count from the start: 800 bytes are 100 readings, and
  // the last lies 99 intervals of 60 seconds after the first. kStart is far above 5000, so the two
  // kinds cannot be confused.
  struct Case {
    const char* what;
    uint16_t bytes;  // at 60
    uint8_t byte11, byte10;
    int64_t start;
    bool byte10Rule;
    int64_t expected;
  } cases[] = {
      {"full, still recording", 64000, 0, 0, kStart, false, 5000 - 30},
      {"full, stopped at the full memory", 64000, 0x80, 0, kStart, false, kStart + 7999 * 60},
      {"not full", 800, 0, 0, kStart, false, kStart + 99 * 60},
      {"one reading", 8, 0, 0, kStart, false, kStart},
      {"no start time", 800, 0, 0, 0, false, 5000 - 30},
      {"byte 10 of 2 (KL32Ui)", 800, 0, 2, kStart, true, 5000 - 30},
      {"byte 10 of 2 elsewhere", 800, 0, 2, kStart, false, kStart + 99 * 60},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> table(192, 0);
    table[0] = 60;
    // The start time fills bytes 2 to 9, lowest byte first. The cast to unsigned keeps the shifts
    // free of sign extension.
    for (int i = 0; i < 8; ++i)
      table[2 + i] = static_cast<uint8_t>(static_cast<uint64_t>(c.start) >> (8 * i));
    table[10] = c.byte10;
    table[11] = c.byte11;
    table[12] = 30;  // elapsed seconds
    // The byte count is split low byte first: 64000 = 0xFA00 gives 00 in byte 60 and FA in byte
    // 61.
    table[60] = static_cast<uint8_t>(c.bytes);
    table[61] = static_cast<uint8_t>(c.bytes >> 8);
    // The 8 is the size of one reading over four channels, and 64000 is the count at which the
    // memory is full. Byte 10 matters only when the last argument is true.
    EXPECT_EQ(DisplayLastDataTime(table, 5000, 8, 64000, c.byte10Rule), c.expected) << c.what;
  }
}

TEST_F(JobsDisplay, RadioJobsRecordTheCumulativeValuesAndRefuseSerialZero) {
  QvFlRemoteWKL732USB record;
  ArgGetRecord arg;
  // Serial 0 must be refused with an exception, although loggers of this family are attached and
  // could answer.
  EXPECT_THROW(WKL732ReadRecords(0, arg, record, 0), quorvel::detail::SeriousError);
  QvFlRemoteWKL730USB three;
  EXPECT_THROW(WKL730ReadRecords(0, arg, three, 0), quorvel::detail::SeriousError);
  // An ArgGetRecord left at its defaults downloads everything, hence the 8000 readings below.
  WKL732ReadRecords(kWKL732, arg, record, 1000);
  ASSERT_EQ(record.data5.size(), 1u);
  ASSERT_EQ(record.data6.size(), 1u);
  EXPECT_EQ(record.data1.size(), 8000u);
  EXPECT_EQ(record.recTbl.size(), 192u);
  // KL32Ui fills the same record type as WKL732 but has no cumulative values, so code that reads
  // data5 or data6 must allow for them being empty.
  QvFlRemoteWKL732USB usb;
  KL32UiReadRecords(kKL32Ui, arg, usb, 1000);
  EXPECT_TRUE(usb.data5.empty());
  EXPECT_TRUE(usb.data6.empty());
}

TEST_F(JobsDisplay, CancelDuringTheDownloadAnswersTheCancelAndLeavesNoFile) {
  // Holding the transfer at a known block makes the cancel arrive while a download is certainly
  // running, and so makes the block count below exact.
  kl30ui->PauseBeforeBlock(5);
  Query q(&job30, Request(kKL30Ui));
  ASSERT_TRUE(kl30ui->WaitUntilPaused(std::chrono::seconds(10)));
  q.CancelByPage();
  kl30ui->Resume();
  q.answer->Wait();
  EXPECT_NE(q.browser->EvalsWith("cancel").find("cancel"), std::string::npos);
  EXPECT_FALSE(Exists(folder + "/" + Hex8(kKL30Ui) + ".thc"));
  int32_t blocks = 0;
  for (const auto& f : kl30ui->Transcript()) blocks += f.command == 0x41;
  // Blocks count from 0, so requests for 0 to 5 make six.
  EXPECT_EQ(blocks, 6);  // block 5 was the last one asked for
}

// The WKL730 job with its library's cancel export counted: a call made
// while the download is held at a block is one the library takes.
std::atomic<int> g_wkl730Cancels{0};
// Runs on the job's side while the test thread reads the counter, hence the atomic. It counts
// calls whatever the library answers, because a cancel sent before a download runs is not taken.
int32_t CountedWKL730Cancel(uint32_t serial) {
  ++g_wkl730Cancels;
  return QvWKL730Com_CancelDownload(serial);
}
// Downloads and saves through the same functions as the real WKL730 job; only the cancel hook
// differs.
class CountedWKL730Job : public DisplayGetRecordBase {
 public:
  CountedWKL730Job()
      : DisplayGetRecordBase("MirelCom.WKL730GetRecord", "app.com.WKL730.getRecord",
                             {FamilyId::WKL730, QvWKL730Com_GetRcvStatus, CountedWKL730Cancel}) {}
  cef::JsQueryFunction* Clone() override { return new CountedWKL730Job(); }

 protected:
  void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) override {
    // The record stays in the job between the two steps: Download fills it and Save writes it.
    WKL730ReadRecords(serial, arg, m_record, now, m_port);
  }
  picojson::object Save(const ArgSaveKlzFile& arg) override { return SaveWKL730Klz(arg, m_record); }

 private:
  QvFlRemoteWKL730USB m_record;
};

TEST_F(JobsDisplay, CancelWhileTheTableIsReadStopsTheDownloadBeforeItsBlocks) {
  wkl730->ClearTranscript();
  // Two holds are set in advance, one at the table read and one at block 5, because the download
  // moves on as soon as the first is released.
  wkl730->PauseBeforeInfo(1);
  wkl730->PauseBeforeBlock(5);
  CountedWKL730Job job;
  Query q(&job, Request(kWKL730));
  ASSERT_TRUE(wkl730->WaitUntilPaused(std::chrono::seconds(10)));
  q.CancelByPage();  // no download runs yet: the library does not take it now
  wkl730->Resume();
  // The download begins; the job's poller passes the cancel on meanwhile,
  // at the latest while block 5 is held back: block 5 goes once the poller
  // has passed it on during the hold.
  for (int i = 0; i < 3000; ++i) {
    // There are two ways out of this loop: the logger reaches the hold at block 5, or the cancel
    // worked earlier and the answer is done without that hold ever being reached.
    if (wkl730->WaitUntilPaused(std::chrono::milliseconds(20))) {
      // Counted from inside the hold, so a cancel made before the download began cannot release
      // the block. The wait ends after 3000 x 20 ms, about a minute, so a missing cancel cannot
      // hang the test.
      const int before = g_wkl730Cancels.load();
      for (int k = 0; k < 3000 && g_wkl730Cancels.load() == before; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wkl730->Resume();
      break;
    }
    // The answer is completed on another thread, so its flag is read under its mutex.
    std::lock_guard lock(q.answer->mutex);
    if (q.answer->done) break;
  }
  q.answer->Wait();
  EXPECT_NE(q.browser->EvalsWith("cancel").find("cancel"), std::string::npos);
  EXPECT_FALSE(Exists(folder + "/" + Hex8(kWKL730) + ".klz"));
  int32_t blocks = 0;
  for (const auto& f : wkl730->Transcript()) blocks += f.command == 0x41;
  // An upper bound rather than an exact count, since the cancel may take effect at any block
  // before the hold.
  EXPECT_LE(blocks, 6);  // stopped by block 6 at the latest, not after the whole download
}

// The cancel export of a made-up display family: notes each serial.
std::mutex g_cancelMutex;
std::vector<uint32_t> g_cancelled;
// May be called from the job's thread as well as the test's, so the list is guarded by the mutex.
int32_t NoteCancel(uint32_t serial) {
  std::lock_guard lock(g_cancelMutex);
  g_cancelled.push_back(serial);
  return 0;
}
// Both counters are written before returning, so the caller never reads uninitialised values even
// though the call reports an error.
int32_t NoTransfer(uint32_t, int16_t* total, int16_t* received) {
  *total = *received = 0;
  return -33;
}
// Returns a copy made under the lock, so a test can compare it while a job may still add to the
// list.
std::vector<uint32_t> Cancelled() {
  std::lock_guard lock(g_cancelMutex);
  return g_cancelled;
}

// A job of that family that waits, before it reads its request, until the
// test lets it go on.
class HeldDisplayJob : public DisplayGetRecordBase {
 public:
  explicit HeldDisplayJob(std::shared_future<void> gate)
      : DisplayGetRecordBase("MirelCom.HeldGetRecord", "app.com.Held.getRecord",
                             {FamilyId::KL30Ui, NoTransfer, NoteCancel}),
        m_gate(std::move(gate)) {}
  // Can be fulfilled only once, as a second set_value throws, so each job object serves a single
  // query.
  std::promise<void> started;

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override {
    // Signalled before the wait, so the test knows the query is running and its request still
    // unread.
    started.set_value();
    m_gate.wait();
    DisplayGetRecordBase::DoQuery(browser, argument, callback);
  }
  // Transfers nothing, so a recorded cancel can only come from the cancel handling of the base
  // class.
  void Download(uint32_t, const ArgGetRecord&, int64_t) override {}
  picojson::object Save(const ArgSaveKlzFile&) override { return {}; }

 private:
  std::shared_future<void> m_gate;
};

TEST_F(JobsDisplay, ACancelBeforeTheJobReadsItsSerialReachesTheLibraryOnceTheSerialIsKnown) {
  {
    std::lock_guard lock(g_cancelMutex);
    g_cancelled.clear();
  }
  std::promise<void> gate;
  auto job = std::make_shared<HeldDisplayJob>(gate.get_future().share());
  std::future<void> started = job->started.get_future();
  auto browser = std::make_shared<testing::FakeBrowser>();
  auto answer = std::make_shared<testing::Answer>();
  auto callback = std::make_shared<cef::JsQueryCallback>(answer, 12);
  job->Query(browser, Json(Request(kKL30Ui)), callback);
  // Without this wait the cancel could come before the query has started, which is a different
  // case from the one tested.
  ASSERT_EQ(started.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // The page cancels while the job has not read its request: the call on
  // the main thread returns without waiting and sends nothing yet.
  callback->MarkCancelRequested();
  // The cancel is played through by hand, in order: the request mark, the run state, then the call
  // to the job.
  job->SetRunState(cef::JsQueryFunction::kCancelled);
  job->Cancel(true);
  EXPECT_TRUE(Cancelled().empty());
  // The job reads its serial, sends the held cancel and stops as cancelled.
  gate.set_value();
  ASSERT_TRUE(answer->Wait());
  EXPECT_TRUE(answer->ended);
  // Comparing the whole list shows that the held cancel went out exactly once and with the right
  // serial.
  EXPECT_EQ(Cancelled(), std::vector<uint32_t>{kKL30Ui});
}

TEST_F(JobsDisplay, LibraryFailuresBecomeTheFamilysAnswer) {
  // Blocks out of sequence: the radio family's own code, the USB family's execute error.
  wkl732->InjectFault({DisplayFault::Kind::SkipCounter, 0, 0x41, 3});
  Query radio(&job732, Request(kWKL732));
  ASSERT_TRUE(radio.answer->Wait());
  EXPECT_FALSE(radio.answer->success);
  // (the family's code travels in the exception, the answer shows its text)
  EXPECT_EQ(radio.answer->text,
            R"x({"errTag":"OTHER","msg":"QvWKL732Com_GetRecData : RCV_BLOCKNO_ERR(-13)"})x");
  kl32ui->InjectFault({DisplayFault::Kind::SkipCounter, 0, 0x41, 3});
  Query usb(&job32, Request(kKL32Ui));
  ASSERT_TRUE(usb.answer->Wait());
  EXPECT_FALSE(usb.answer->success);
  const auto error = usb.answer->Object();
  // For the USB family, code1 names the step that failed and code2 passes on the library's own
  // code, the same -13 that the radio answer shows in its text.
  EXPECT_EQ(error.at("code1").get<int64_t>(), 9201);
  EXPECT_EQ(error.at("code2").get<int64_t>(), -13);
  EXPECT_FALSE(Exists(folder + "/" + Hex8(kKL32Ui) + ".iur"));
  // A logger of another family is refused before anything is opened.
  wkl730->ClearTranscript();
  // The serial decides here: its bits say WKL-732, which the WKL730 job rejects by naming that
  // model.
  Query wrong(&job730, Request(kWKL732));
  ASSERT_TRUE(wrong.answer->Wait());
  EXPECT_FALSE(wrong.answer->success);
  EXPECT_NE(wrong.answer->text.find("WKL-732"), std::string::npos);
  EXPECT_TRUE(wkl730->Transcript().empty());
}

TEST_F(JobsDisplay, EmptyLoggerAnswersNoData) {
  Ports().Clear();
  auto empty = Attach(DisplayModel::KL30Ui, kKL30Ui, "Empty", 0);
  // SetUp has already searched a full logger with this same serial, so the registry is emptied and
  // the empty one searched anew before the job runs.
  ComRegistry::Instance().Reset();
  KL30UiSearchUsb fresh;
  fresh.Search();
  Query q(&job30, Request(kKL30Ui));
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_FALSE(q.answer->success);
  EXPECT_NE(q.answer->text.find("COM_EMPTY_RECDATA"), std::string::npos) << q.answer->text;
  EXPECT_NE(q.answer->text.find("12001"), std::string::npos) << q.answer->text;
}

TEST_F(JobsDisplay, FailedCurrentReadingsKeepTheKL32UiDownload) {
  // The download's exchanges pass; the current readings fail.
  kl32ui->InjectFault({DisplayFault::Kind::Status, 0x15, 0x33});
  Query q(&job32, Request(kKL32Ui));
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const auto save = q.answer->Object().at("save").get<picojson::object>();
  // The query, the save and the failure are reported separately: the file is written in full, and
  // the failed step is only noted under "currentReadings".
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  const auto& failure = save.at("currentReadings").get<picojson::object>();
  EXPECT_EQ(failure.at("code1").get<int64_t>(), 9202);
  EXPECT_EQ(failure.at("code2").get<int64_t>(), -8);
  EXPECT_EQ(failure.at("msg").get<std::string>(), "QvKl32UiCom_GetCurrent : RCV_NAK_ERR(-8)");
  quorvel::file::KlxFile klx;
  std::ifstream in(save.at("path").get<std::string>(), std::ios::binary);
  klx.read(in);
  ASSERT_EQ(klx.channels.size(), 4u);
  // The mark stays 0, so a reader of the file can tell that it holds no current readings.
  EXPECT_EQ(klx.channels[0].header.U8(quorvel::file::klx::kCurrentMark), 0);
  EXPECT_EQ(klx.channels[0].data.size(), 16000u);
}

TEST_F(JobsDisplay, FailedCurrentReadingsWithoutAFileFailTheKL32UiQuery) {
  // Nothing is kept without "save": the current readings' failure is the answer.
  kl32ui->InjectFault({DisplayFault::Kind::Status, 0x15, 0x33});
  // The same fault as in the test above; only the missing "save" turns it from a note into the
  // answer.
  Query q(&job32, R"({"comInfo":)" + ComInfo(kKL32Ui) + R"(,"mode":"all"})");
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_FALSE(q.answer->success) << q.answer->text;
  const auto error = q.answer->Object();
  EXPECT_EQ(error.at("type").get<std::string>(), "COM_USB");
  EXPECT_EQ(error.at("code1").get<int64_t>(), 9202);
  EXPECT_EQ(error.at("code2").get<int64_t>(), -8);
  EXPECT_EQ(error.at("message").get<std::string>(), "QvKl32UiCom_GetCurrent : RCV_NAK_ERR(-8)");
}

TEST_F(JobsDisplay, KlzSaveTriesThreeTimesHalfASecondApart) {
  QvFlRemoteWKL732USB record;
  ArgGetRecord arg;
  WKL732ReadRecords(kWKL732, arg, record, 1000);
  ArgSaveKlzFile save;
  // The folder does not exist, so creating the file fails at every attempt.
  save.path = Utf8ToWString(folder + "/no-such-folder/file.klz");
  const int64_t before = quorvel::platform::VirtualMillis();
  const picojson::object result = SaveWKL732Klz(save, record);
  // Three attempts have two pauses between them, 2 x 500 ms = 1000. The virtual clock counts them,
  // so the figure is exact.
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 1000);
  EXPECT_FALSE(result.at("isSuccess").get<bool>());
  EXPECT_EQ(result.at("code1").get<int64_t>(), 901);
  // Only checked to be non-zero, so the test does not depend on one particular error number.
  EXPECT_NE(result.at("code2").get<int64_t>(), 0);
  EXPECT_EQ(result.at("errMsg").get<std::string>(), WStringToUtf8(FileCreateErrorText()));
  // No readings: 905, nothing written.
  QvFlRemoteWKL732USB empty;
  save.path = Utf8ToWString(folder + "/empty.klz");
  // The check for readings comes before the file is created, so the folder stays without an empty
  // file.
  const picojson::object none = SaveWKL732Klz(save, empty);
  EXPECT_EQ(none.at("code1").get<int64_t>(), 905);
  EXPECT_FALSE(Exists(folder + "/empty.klz"));
}

}  // namespace
}  // namespace mirel::com
