// The display searcher and download job over the real USB-serial backend:
// simulated display loggers served on pty pairs, enumerated as USB bridges
// with identities of their own at device nodes that are links to the ptys.
// When the nodes change hands the bridges keep their port numbers, and a
// download meant for one logger never saves another logger's readings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>

#include "com/jobs/ComRegistry.h"
#include "com/jobs/DisplayJobs.h"
#include "com/jobs/tests/JobHarness.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/display/DisplayLogger.h"
#include "sim/SerialServer.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::serial::FoundPort;
using quorvel::sim::DisplayLogger;
using quorvel::sim::DisplayLoggerConfig;
using quorvel::sim::DisplayModel;
using quorvel::sim::SerialServer;
using qvtest::Hex8;
using testing::Query;

const auto* const kGlib = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

constexpr uint16_t kVendor = 0x2F1D, kProduct = 0x0950;

class DisplayPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    quorvel::serial::SimSerialPorts::Instance().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::serial::SetBridgeIds("QvWKL732Com", {kVendor, kProduct});
    quorvel::serial::SetPortEnumerator([this] {
      std::lock_guard lock(mutex);
      return system;
    });
  }
  void TearDown() override {
    quorvel::serial::SetPortEnumerator({});
    quorvel::serial::ClearBridgeIds();
    ComRegistry::Instance().Reset();
  }

  static std::shared_ptr<DisplayLogger> Logger(uint32_t low, const std::string& name, int32_t records) {
    DisplayLoggerConfig config;
    config.model = DisplayModel::WKL732;
    config.serial = (96u << 17) | low;
    config.name = name;
    config.interval = 60;
    config.start = 1767225600;
    config.channelNames = {"T", "H", "L", "U"};
    config.records = DisplayLogger::MakeRecords(4, records);
    return std::make_shared<DisplayLogger>(config);
  }

  // The nodes ttyUSB0 and ttyUSB1 (links to the servers' ptys) and the
  // bridges the system shows there, by their USB serial numbers.
  void Plug(const SerialServer& at0, const std::string& bridge0, const SerialServer& at1,
            const std::string& bridge1) {
    std::lock_guard lock(mutex);
    ::unlink(usb0.c_str());
    ::unlink(usb1.c_str());
    ASSERT_EQ(::symlink(at0.Node().c_str(), usb0.c_str()), 0);
    ASSERT_EQ(::symlink(at1.Node().c_str(), usb1.c_str()), 0);
    // The latch answers bit 3 set: the loggers are on.
    system = {{usb0, kVendor, kProduct, bridge0, "1-1", 0x08},
              {usb1, kVendor, kProduct, bridge1, "1-2", 0x08}};
  }

  std::string Request(uint32_t serial, int32_t port) const {
    return R"({"comInfo":{"com":1,"serial":")" + Hex8(serial) +
           R"(","model":"WKL-732","name":"","descr":"","port":)" + std::to_string(port) +
           R"(},"mode":"all","onProgressID":"p","save":{"path":")" + saves.path() + R"(/%Serial%"}})";
  }

  std::map<uint32_t, int32_t> Search() {
    std::map<uint32_t, int32_t> ports;
    for (const auto& device : searcher.Search()) ports[device.serial] = device.port;
    return ports;
  }

  quorvel::platform::ScopedTimeScale noWaiting{0};
  qvtest::TempFolder dev{"display-nodes"};
  qvtest::TempFolder saves{"display-ports-save"};
  const std::string usb0 = dev / "ttyUSB0", usb1 = dev / "ttyUSB1";
  std::mutex mutex;
  std::vector<FoundPort> system;
  SearchUsbWKL732 searcher;
  WKL732GetRecord job{"app.com.WKL732.getRecord"};
};

}  // namespace

TEST_F(DisplayPorts, BridgesThatSwapNodesKeepTheirNumbersAndADownloadSavesOnlyItsLogger) {
  auto north = Logger(0xA01, "North", 300), south = Logger(0xB02, "South", 500);
  SerialServer servesNorth(north), servesSouth(south);
  ASSERT_TRUE(servesNorth.IsServing() && servesSouth.IsServing());
  Plug(servesNorth, "BRIDGE-N", servesSouth, "BRIDGE-S");
  const auto first = Search();
  ASSERT_EQ(first.size(), 2u);
  const int32_t portN = first.at(north->Serial()), portS = first.at(south->Serial());
  EXPECT_NE(portN, portS);
  const std::string fileN = saves / (Hex8(north->Serial()) + ".klz");

  // The bridges come back on each other's nodes. A download before the next
  // search finds the other bridge at the old node and does not open it.
  Plug(servesSouth, "BRIDGE-S", servesNorth, "BRIDGE-N");
  {
    Query q(&job, Request(north->Serial(), portN));
    ASSERT_TRUE(q.answer->Wait());
    EXPECT_FALSE(q.answer->success);
    EXPECT_NE(q.answer->text.find("QvWKL732Com_GetRecTbl : DEVICE_OPEN_ERR(-2)"), std::string::npos)
        << q.answer->text;
    EXPECT_TRUE(qvtest::ReadFile(fileN).empty());
  }
  // The next search: the same numbers; the download saves North's readings.
  EXPECT_EQ(Search(), first);
  {
    Query q(&job, Request(north->Serial(), portN));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    const std::string klz = qvtest::ReadFile(fileN);
    EXPECT_NE(klz.find(Hex8(north->Serial())), std::string::npos);
    EXPECT_EQ(klz.find(Hex8(south->Serial())), std::string::npos);
    EXPECT_NE(klz.find("<count>300</count>"), std::string::npos) << klz.substr(0, 2000);
  }

  // Another logger now answers behind North's bridge (its port number
  // unchanged): the download names it and saves nothing.
  auto west = Logger(0xC03, "West", 100);
  SerialServer servesWest(west);
  Plug(servesSouth, "BRIDGE-S", servesWest, "BRIDGE-N");
  std::remove(fileN.c_str());
  Query q(&job, Request(north->Serial(), portN));
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_FALSE(q.answer->success);
  const std::string& answer = q.answer->text;
  EXPECT_NE(answer.find(R"(\"findSerial\":\")" + Hex8(west->Serial())), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"(\"port\":)" + std::to_string(portN)), std::string::npos) << answer;
  EXPECT_NE(answer.find(R"(\"targetSerial\":\")" + Hex8(north->Serial())), std::string::npos) << answer;
  EXPECT_TRUE(qvtest::ReadFile(fileN).empty());
}

}  // namespace mirel::com
