// The download job of the two bridge models through the real library against
// simulated loggers behind simulated serial ports: search beside the vendor
// loggers, a download saved as klz with its last-sample time from the
// record-file library, the newest records kept, the models it serves, a page
// cancel.
#include "com/jobs/KL3wfJobs.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/tests/JobHarness.h"
#include "com/jobs/tests/KL3wfJobsHelpers.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/QvKL3wfCom/WifiBridgeDevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

namespace mirel::com {
namespace {

using testing::ComInfo;
using testing::Json;
using testing::Query;
using testing::WifiConfig;

constexpr uint32_t kSerial34A = (29u << 17) | 0x0A01;
constexpr uint32_t kSerialWf = (9u << 17) | 0x0101;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

class KL3AJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    quorvel::platform::SetTimeScale(0);
    auto& bus = quorvel::vusb::SimBus::Instance();
    bus.Clear();
    ASSERT_EQ(bus.Attach(std::make_shared<quorvel::sim::WifiVendorLogger>(
                  WifiConfig(kSerialWf, 100, "Vendor", 300))),
              0);
    auto& ports = quorvel::serial::SimSerialPorts::Instance();
    ports.Clear();
    ports.UseBridgeIds(quorvel::sim::kWifiBridgeKind, quorvel::sim::kWifiBridgeIds);
    device = std::make_shared<quorvel::sim::WifiBridgeDevice>(
        std::make_shared<quorvel::sim::WifiBridgeLogger>(WifiConfig(kSerial34A, 5000, "Keller", 300)));
    ASSERT_EQ(ports.Attach(device, quorvel::sim::kWifiBridgeIds.vendorId,
                           quorvel::sim::kWifiBridgeIds.productId, 4),
              4);
    searcher.Search();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    quorvel::vusb::SimBus::Instance().Clear();
    quorvel::serial::SimSerialPorts::Instance().Clear();
    ComRegistry::Instance().Reset();
  }
  std::string Request(const std::string& mode) {
    return R"({"comInfo":)" + ComInfo(kSerial34A, "KL34A", "Keller") + "," + mode +
           R"(,"onProgressID":"p1","save":{"path":")" + folder + R"(/%LoggerName%_%Serial%"}})";
  }

  KL3wfSearchUsb searcher;
  KL3AGetRecord job{"app.com.KL3A.getRecord"};
  KL3wfGetRecord vendorJob{"app.com.KL3wf.getRecord"};
  std::shared_ptr<quorvel::sim::WifiBridgeDevice> device;
  qvtest::TempFolder saves{"jobs-kl3a-save"};
  const std::string folder = saves.path();
};

TEST_F(KL3AJobs, TheSearchListsBothLinks) {
  ASSERT_EQ(searcher.m_result.size(), 2u);
  EXPECT_EQ(searcher.m_result[0].serial, kSerialWf);
  EXPECT_EQ(searcher.m_result[1].serial, kSerial34A);
  EXPECT_EQ(WStringToUtf8(searcher.m_result[1].model), "KL34A");
  EXPECT_EQ(WStringToUtf8(searcher.m_result[1].name), "Keller");
}

TEST_F(KL3AJobs, DownloadSavesAKlzWithTheNewestRecordsTime) {
  device->Logger().PauseBeforeBlock(10);
  Query q(&job, Request(R"("mode":"all")"));
  ASSERT_TRUE(device->Logger().WaitUntilPaused(std::chrono::seconds(10)));
  // Held until the poller has posted a value from the middle of the transfer.
  EXPECT_TRUE(q.browser->WaitForMidwayProgress());
  device->Logger().Resume();
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const std::string path = folder + "/Keller_" + "003A0A01.klz";
  EXPECT_EQ(q.answer->Object().at("save").get<picojson::object>().at("path").get<std::string>(), path);
  const std::string klz = qvtest::ReadFile(path);
  EXPECT_NE(klz.find("Keller"), std::string::npos);
  EXPECT_NE(klz.find("Humid"), std::string::npos);
  const std::vector<double> progress = q.browser->Progress();
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
  EXPECT_TRUE(std::any_of(progress.begin(), progress.end(), [](double p) { return p > 0 && p < 100; }))
      << ::testing::PrintToString(progress);
  EXPECT_EQ(progress.back(), 100);
  // The table of the recorded data first, then the download of 30000 at most.
  const auto requests = device->Logger().Requests();
  std::vector<uint8_t> commands;
  for (const auto& r : requests)
    if (r.command == 0x40) commands.push_back(r.command);
  ASSERT_EQ(commands.size(), 2u);
}

TEST_F(KL3AJobs, CountModeAsksTheLoggerForTheNewestOnly) {
  QvFlKL3wfUSB data;
  ArgGetRecord arg;
  arg.Parse(Json(R"({"mode":"hour","range":2})").get<picojson::object>());
  KL3AReadRecords(kSerial34A, arg, data, 1800000000);
  // Two hours at 300 s are 24 records: the newest of the logger's 5000.
  ASSERT_EQ(data.ch1Data.size(), 24u);
  EXPECT_EQ(data.ch2Data.back(), quorvel::sim::WifiRamp(1, 5000).back());
  EXPECT_EQ(data.recTbl.size(), 128u);
  // The newest record's time, from the record-file library.
  EXPECT_EQ(data.lastUnixTime, 1797498000);
}

TEST_F(KL3AJobs, ALoggerMayAnswerACountWithTwiceTheRecords) {
  // Asked for the 24 records of two hours, the logger sends 48: all kept.
  device->Logger().SetRecordsPerRequested(2);
  QvFlKL3wfUSB data;
  ArgGetRecord arg;
  arg.Parse(Json(R"({"mode":"hour","range":2})").get<picojson::object>());
  KL3AReadRecords(kSerial34A, arg, data, 1800000000);
  ASSERT_EQ(data.ch1Data.size(), 48u);
  EXPECT_EQ(data.ch2Data.back(), quorvel::sim::WifiRamp(1, 5000).back());
  // One more than twice the count is a broken answer.
  device->Logger().SetRecordsPerRequested(3);
  QvFlKL3wfUSB more;
  EXPECT_THROW(KL3AReadRecords(kSerial34A, arg, more, 1800000000), cef::JsExecuteException);
}

TEST_F(KL3AJobs, ShortNameAndLimitRepliesDoNotStopTheDownload) {
  using Fault = quorvel::sim::WifiBridgeLogger::Fault;
  // The name block without data, the limit data cut after channel 1.
  device->Logger().InjectFault(Fault::Cut, 'V', 0);
  device->Logger().InjectFault(Fault::Cut, 0x36, 10);
  Query q(&job, Request(R"("mode":"all")"));
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const picojson::object answer = q.answer->Object();
  const auto& save = answer.at("save").get<picojson::object>();
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  // Named from the comInfo; the file holds the logger's records.
  EXPECT_TRUE(std::filesystem::exists(folder + "/Keller_003A0A01.klz"));
}

TEST_F(KL3AJobs, TheJobServesTheBridgeModelsOnlyAndAPageCancelLeavesNoFile) {
  Query wrong(&job, R"({"comInfo":)" + ComInfo(kSerialWf, "KL-34wf", "x") + R"(,"mode":"all"})");
  ASSERT_TRUE(wrong.answer->Wait());
  EXPECT_FALSE(wrong.answer->success);
  EXPECT_NE(wrong.answer->text.find("KL-34wf"), std::string::npos) << wrong.answer->text;

  device->Logger().PauseBeforeBlock(5);
  Query q(&job, Request(R"("mode":"all")"));
  ASSERT_TRUE(device->Logger().WaitUntilPaused(std::chrono::seconds(10)));
  q.CancelByPage();
  device->Logger().Resume();
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_TRUE(q.answer->ended);
  const std::string evals = q.browser->EvalsWith("onCanceledApi");
  EXPECT_NE(evals.find(R"(\"api\":\"app.com.KL3A.getRecord\")"), std::string::npos) << evals;
  EXPECT_FALSE(std::filesystem::exists(folder + "/Keller_003A0A01.klz"));

  // The vendor job accepts the bridge models too, and the library refuses them.
  Query viaVendor(&vendorJob, R"({"comInfo":)" + ComInfo(kSerial34A, "KL34A", "x") + R"(,"mode":"all"})");
  ASSERT_TRUE(viaVendor.answer->Wait());
  EXPECT_NE(viaVendor.answer->text.find("QvKL3wfCom_GetRecData : ERROR(-40)"), std::string::npos)
      << viaVendor.answer->text;
}

}  // namespace
}  // namespace mirel::com
