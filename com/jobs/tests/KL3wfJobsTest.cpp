// The Wi-Fi/LAN download jobs and searcher through the real library against
// simulated loggers on the vendor bus: search next to a packet-family
// logger, downloads saved as klz with rising progress, record counts, the
// argument and library errors, page cancels; and the job's own rules (the
// last-sample time, the result names, the progress formula).
#include "com/jobs/KL3wfJobs.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/tests/JobHarness.h"
#include "com/jobs/tests/KL3wfJobsHelpers.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/QvKL3wfCom/WifiScenario.h"
#include "sim/packetusb/PacketLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

namespace mirel::com {
namespace {

using qvtest::Hex8;
using testing::ComInfo;
using testing::Json;
using testing::Query;
using testing::WifiConfig;

// Bits from 17 up of a serial hold the model code, 9 here and 27 below. That makes kSerialWf
// 0x00120101 and kSerialWb 0x00360202, both smaller than kSerialPacket, and the checks on list
// order depend on this.
constexpr uint32_t kSerialWf = (9u << 17) | 0x0101;
constexpr uint32_t kSerialWb = (27u << 17) | 0x0202;
constexpr uint32_t kSerialPacket = 0x0C1A0039;

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

// GoogleTest builds a new fixture for each test, so the searcher, the loggers and the save folder
// start fresh, while the bus and the registry are process-wide and have to be reset by hand.
class KL3wfJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    quorvel::platform::SetTimeScale(0);
    auto& bus = quorvel::vusb::SimBus::Instance();
    // The bus is a singleton. Loggers left on it by an earlier test would shift the indexes that
    // the Attach checks below expect.
    bus.Clear();
    wf = std::make_shared<quorvel::sim::WifiVendorLogger>(WifiConfig(kSerialWf, 8000, "Store 1", 600));
    quorvel::sim::PacketLoggerConfig pc;
    pc.serial = kSerialPacket;
    packet = std::make_shared<quorvel::sim::PacketLogger>(pc);
    wb = std::make_shared<quorvel::sim::WifiVendorLogger>(WifiConfig(kSerialWb, 50, "Lab", 600));
    // The attach order matters: the packet logger sits between the two Wi-Fi loggers, so it is
    // entry 1 of the enumerated list.
    ASSERT_EQ(bus.Attach(wf), 0);
    ASSERT_EQ(bus.Attach(packet), 1);
    ASSERT_EQ(bus.Attach(wb), 2);
    // The library knows a logger once a search has enumerated it.
    searcher.Search();
    // The search has sent requests of its own. Without dropping them the exact command strings
    // checked by the tests, such as "WmA", would begin with the search's traffic.
    wf->ClearRequests();
    wb->ClearRequests();
    // With an empty folder name the save template would start with "/" and point at the root
    // directory.
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    quorvel::vusb::SimBus::Instance().Clear();
    ComRegistry::Instance().Reset();
  }
  // Both mode and more are raw JSON fragments: mode goes in without a leading comma, more has to
  // bring its own. The job replaces the two placeholders and adds the extension, so "Store 1" with
  // kSerialWf is saved as "Store 1_00120101.klz".
  std::string Request(const std::string& comInfo, const std::string& mode = R"("mode":"all")",
                      const std::string& more = "") {
    return R"({"comInfo":)" + comInfo + "," + mode + more + R"(,"onProgressID":"p1","save":{"path":")" +
           folder + R"(/%LoggerName%_%Serial%"}})";
  }
  // lstat does not follow links, so a dangling link left under the name counts as existing too.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }

  KL3wfSearchUsb searcher;
  KL3wfGetRecord job{"app.com.KL3wf.getRecord"};
  std::shared_ptr<quorvel::sim::WifiVendorLogger> wf, wb;
  std::shared_ptr<quorvel::sim::PacketLogger> packet;
  qvtest::TempFolder saves{"jobs-kl3wf-save"};
  // Members are initialised in declaration order, so this must stay below saves, whose path it
  // copies.
  const std::string folder = saves.path();
};

TEST_F(KL3wfJobs, SearchListsTheFamilyAndEnumeratesThePacketLoggerOnly) {
  ASSERT_EQ(searcher.m_enumerated.size(), 3u);
  ASSERT_EQ(searcher.m_result.size(), 2u);
  EXPECT_EQ(searcher.m_result[0].serial, kSerialWf);  // sorted by serial
  EXPECT_EQ(searcher.m_result[1].serial, kSerialWb);
  EXPECT_EQ(WStringToUtf8(searcher.m_result[1].name), "Lab");
  // The enumerated list keeps the bus order. Sorted by serial, the packet logger would stand last
  // because its serial is the largest of the three.
  EXPECT_EQ(searcher.m_enumerated[1].serial, kSerialPacket);
  // The same device count: nobody is asked again.
  const size_t before = packet->Transcript().size();
  searcher.Search();
  EXPECT_EQ(packet->Transcript().size(), before);
  EXPECT_EQ(searcher.m_result.size(), 2u);
}

TEST_F(KL3wfJobs, DownloadSavesAKlzWithNamesLimitsAndEverySampleAndProgressRises) {
  // The pause is set before the query starts the job; set later, the transfer could already have
  // passed packet 250.
  wf->PauseBeforePacket(250);
  Query q(&job, Request(ComInfo(kSerialWf, "KL-34wf", "Store 1")));
  ASSERT_TRUE(wf->WaitUntilPaused(std::chrono::seconds(10)));
  // Held until the poller has posted a value from the middle of the transfer.
  EXPECT_TRUE(q.browser->WaitForMidwayProgress());
  // Resuming only after the midway value was seen keeps the transfer from finishing between two
  // polls, which would leave nothing between 0 and 100.
  wf->Resume();
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const auto answer = q.answer->Object();
  const auto& save = answer.at("save").get<picojson::object>();
  const std::string path = folder + "/Store 1_" + Hex8(kSerialWf) + ".klz";
  EXPECT_EQ(save.at("path").get<std::string>(), path);
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  // Both sides go through the same serialiser, whose objects are sorted by key, so the order of
  // the keys in the request does not matter.
  EXPECT_EQ(answer.at("comInfo").serialize(), Json(ComInfo(kSerialWf, "KL-34wf", "Store 1")).serialize());
  const std::string klz = qvtest::ReadFile(path);
  EXPECT_NE(klz.find("Store 1"), std::string::npos);
  // "Temp" and "Plant" are not part of the request, so finding them in the file shows that they
  // were read from the logger.
  EXPECT_NE(klz.find("Temp"), std::string::npos);
  EXPECT_NE(klz.find("Plant"), std::string::npos);
  // Names and limits were read ('W' and 'm' 0x380) before the download.
  std::string commands;
  for (const auto& r : wf->Requests()) commands += static_cast<char>(r.command);
  // Comparing the whole string checks the order and also that no request was repeated.
  EXPECT_EQ(commands, "WmA");
  const std::vector<double> progress = q.browser->Progress();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 100; }))
      << ::testing::PrintToString(progress);
  EXPECT_EQ(progress.back(), 100);
}

// The first half checks the traffic of a query without "save". Its answer carries no samples, so
// the second half calls the reading function directly with the same mode and range to look at the
// values.
TEST_F(KL3wfJobs, CountKeepsTheNewestAndNoSaveReadsNoNames) {
  Query q(&job,
          R"({"comInfo":)" + ComInfo(kSerialWf, "KL-34wf", "Store 1") + R"(,"mode":"count","range":10})");
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  EXPECT_EQ(q.answer->Object().count("save"), 0u);
  std::string commands;
  for (const auto& r : wf->Requests()) commands += static_cast<char>(r.command);
  EXPECT_EQ(commands, "A");

  QvFlKL3wfUSB data;
  ArgGetRecord arg;
  arg.Parse(Json(R"({"mode":"count","range":10})").get<picojson::object>());
  KL3wfReadRecords(kSerialWf, arg, data, 0);
  ASSERT_EQ(data.ch1Data.size(), 10u);
  EXPECT_EQ(data.ch2Data.back(), quorvel::sim::WifiRamp(1, 8000).back());
  // Ten records kept out of 8000 are the indexes 7990 to 7999, so the first one kept is 7990.
  EXPECT_EQ(data.ch1Data.front(), quorvel::sim::WifiRamp(0, 8000)[7990]);
}

TEST_F(KL3wfJobs, ErrorsReachThePageWithTheirCodes) {
  // Empties the "Lab" logger for the "no records" case; the time-out case and the accepted query
  // after the loop use the other logger, which keeps its samples.
  wb->SetSamples({}, {});
  struct Case {
    const char* what;
    std::string request;
    std::string expect;  // a part of the failure text
  } cases[] = {
      {"timeout 181",
       R"({"comInfo":)" + ComInfo(kSerialWf, "KL-34wf", "x") + R"(,"mode":"all","timeout":181})",
       "'timeout' value is invalid."},
      {"model outside the family",
       R"({"comInfo":)" + ComInfo(0x0002A017, "KL-3Ui", "x") + R"(,"mode":"all"})", "KL-3Ui"},
      {"no records", R"({"comInfo":)" + ComInfo(kSerialWb, "KL-38wb", "x") + R"(,"mode":"all"})",
       R"("code1":6203)"},
      {"a bridge model on the vendor job",
       R"({"comInfo":)" + ComInfo((29u << 17) | 1, "KL34A", "x") + R"(,"mode":"all"})",
       "QvKL3wfCom_GetRecData : ERROR(-40)"},
  };
  // The cases fail at different depths. The time-out of 181 is refused as an argument and the
  // foreign model by the job's family check, while the bridge model gets past that check and fails
  // in the library call, as the export name in its text shows.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Query q(&job, c.request);
    ASSERT_TRUE(q.answer->Wait());
    EXPECT_FALSE(q.answer->success) << q.answer->text;
    EXPECT_NE(q.answer->text.find(c.expect), std::string::npos) << q.answer->text;
  }
  // A time-out of 180 is accepted (the library calls still wait 2 s).
  Query ok(&job, R"({"comInfo":)" + ComInfo(kSerialWf, "KL-34wf", "x") + R"(,"mode":"all","timeout":180})");
  ASSERT_TRUE(ok.answer->Wait());
  EXPECT_TRUE(ok.answer->success) << ok.answer->text;
}

TEST_F(KL3wfJobs, PageCancelMidDownloadEndsAsACancelAndLeavesNoFile) {
  wf->PauseBeforePacket(300);
  Query q(&job, Request(ComInfo(kSerialWf, "KL-34wf", "Store 1")));
  ASSERT_TRUE(wf->WaitUntilPaused(std::chrono::seconds(10)));
  // The cancel is sent while the logger is held and the logger is released afterwards, so the
  // cancel is certain to fall inside the transfer.
  q.CancelByPage();
  wf->Resume();
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_TRUE(q.answer->ended);
  const std::string evals = q.browser->EvalsWith("onCanceledApi");
  // The cancel object travels as JSON inside a script string, so its quotes arrive with a
  // backslash in front.
  EXPECT_NE(evals.find(R"(\"class\":\"cancel\")"), std::string::npos) << evals;
  EXPECT_NE(evals.find(R"(\"api\":\"app.com.KL3wf.getRecord\")"), std::string::npos) << evals;
  EXPECT_FALSE(Exists(folder + "/Store 1_" + Hex8(kSerialWf) + ".klz"));
  EXPECT_EQ(wf->VendorRequests(), std::vector<int32_t>{0});  // the cancelled transfer resynchronised
}

TEST_F(KL3wfJobs, ACancelWhileTheNamesAreReadStopsTheQueryBeforeTheRecords) {
  // The library drops a cancel flag left from before a download starts: one
  // that came while the names were read must not let the records through.
  wf->HoldRequest('m');
  Query q(&job, Request(ComInfo(kSerialWf, "KL-34wf", "Store 1")));
  ASSERT_TRUE(wf->WaitUntilHeld(std::chrono::seconds(10)));
  q.CancelByPage();
  wf->ReleaseHold();
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_TRUE(q.answer->ended);
  EXPECT_EQ(wf->StreamDelivered(), 0);  // no record left the logger
  EXPECT_FALSE(Exists(folder + "/Store 1_" + Hex8(kSerialWf) + ".klz"));
}

TEST_F(KL3wfJobs, SaveWithoutSamplesWritesNothing) {
  ArgSaveKlzFile save;
  save.path = L"/nonexistent/x.klz";
  // The record is default constructed and has no samples. The folder in the path does not exist,
  // so no file could appear even if the check on the samples were lost.
  const picojson::object result = SaveKL3wfKlz(save, QvFlKL3wfUSB());
  EXPECT_FALSE(result.at("isSuccess").get<bool>());
  EXPECT_EQ(result.at("code1").get<int64_t>(), 905);
  EXPECT_EQ(result.at("code2").get<int64_t>(), 0);
}

TEST(KL3wfJobRules, LastSampleTimeFollowsTheHeader) {
  // Builds the 64-byte header the function reads: the start in seven bytes from 19, the flag at
  // 43, the elapsed seconds in four bytes from 44 and the size of the data at 60 and 61, all low
  // byte first.
  auto header = [](uint64_t start, uint8_t flag, uint16_t bytes, uint32_t elapsed) {
    std::vector<uint8_t> h(64, 0);
    h[0] = 60;  // interval
    for (int i = 0; i < 7; ++i) h[19 + i] = static_cast<uint8_t>(start >> (8 * i));
    h[43] = flag;
    for (int i = 0; i < 4; ++i) h[44 + i] = static_cast<uint8_t>(elapsed >> (8 * i));
    h[60] = static_cast<uint8_t>(bytes);
    h[61] = static_cast<uint8_t>(bytes >> 8);
    return h;
  };
  const int64_t now = 2000000000;
  // A record takes 4 bytes, two channels of 16 bits. So 400 bytes are 100 records and the last
  // lies 99 intervals after the start: 1000000 + 99 * 60 = 1005940. 32000 bytes are 8000 records,
  // the full memory; without the flag the start is then not used, and the time is now - 7 =
  // 1999999993.
  struct Case {
    const char* what;
    std::vector<uint8_t> h;
    int64_t expected;
  } cases[] = {
      {"flag set: start and the records", header(1000000, 0x80, 400, 7), 1000000 + 99 * 60},
      {"one record: the start", header(1000000, 0x80, 4, 7), 1000000},
      {"full memory without the flag: the elapsed seconds", header(1000000, 0, 32000, 7), now - 7},
      {"not full: the start holds", header(1000000, 0, 400, 7), 1000000 + 99 * 60},
      {"no start: the elapsed seconds", header(0, 0x80, 400, 30), now - 30},
  };
  for (const auto& c : cases) EXPECT_EQ(KL3wfLastSampleTime(c.h.data(), now), c.expected) << c.what;
}

TEST(KL3wfJobRules, ResultsAreNamedAndProgressIsComputedAsTheJobsShowThem) {
  EXPECT_STREQ(KL3wfResultName(-14), "MNGTABLE_ERR");
  EXPECT_STREQ(KL3wfResultName(-24), "IDLE_STATUS");
  EXPECT_STREQ(KL3wfResultName(-40), "ERROR");
  EXPECT_STREQ(KL3wfResultName(-33), "ERROR");
  try {
    // The third argument comes back as code1 and the library's result as code2; the text joins the
    // export name, the result name and the number.
    CheckKL3wfResult(-7, L"QvKL3wfCom_GetName", 6201);
    FAIL();
  } catch (const cef::JsExecuteException& e) {
    const std::string json = WStringToUtf8(e.ToJson());
    EXPECT_NE(json.find("QvKL3wfCom_GetName : DEVICE_IN_USE(-7)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("code1":6201)"), std::string::npos) << json;
    EXPECT_NE(json.find(R"("code2":-7)"), std::string::npos) << json;
  }
  // Two results do not become an execute error: -16 ends as a cancel and -21, no data, as an
  // ExecutorException. Zero passes without a throw.
  EXPECT_THROW(CheckKL3wfResult(-16, L"x", 1), cef::JsCancelException);
  EXPECT_THROW(CheckKL3wfResult(-21, L"x", 1), ExecutorException);
  EXPECT_NO_THROW(CheckKL3wfResult(0, L"x", 1));
  // Idle counts as finished only when data is present, hence 0 and then 100. While running, 1 of 3
  // packets is 33.33 percent, rounded up to one decimal as 33.4; another failure gives 0 even with
  // data present.
  EXPECT_EQ(KL3wfProgress(QVKL3WF_IDLE_STATUS, 0, 0, false), 0);
  EXPECT_EQ(KL3wfProgress(QVKL3WF_IDLE_STATUS, 0, 0, true), 100);
  EXPECT_EQ(KL3wfProgress(0, 0, 0, true), 0);
  EXPECT_EQ(KL3wfProgress(0, 3, 1, false), 33.4);
  EXPECT_EQ(KL3wfProgress(-15, 3, 1, true), 0);
  // A time-out given as a string is not converted but replaced by the default of 2, while a
  // negative number is refused.
  EXPECT_EQ(ReadTimeoutArg(Json(R"({"timeout":"9"})").get<picojson::object>()), 2u);
  EXPECT_THROW(ReadTimeoutArg(Json(R"({"timeout":-1})").get<picojson::object>()), cef::JsArgumentException);
}

}  // namespace
}  // namespace mirel::com
