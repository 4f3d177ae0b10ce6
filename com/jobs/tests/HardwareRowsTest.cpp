// What the logger search lists besides the loggers it reached: bridges that
// are present but held by another program or refused to this user, and the
// problems of the hardware settings files.
#include "com/jobs/HardwareRows.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/Folders.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/display/DisplayLogger.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::sim::DisplayLogger;
using quorvel::sim::DisplayLoggerConfig;
using quorvel::sim::DisplayModel;

class HardwareRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::platform::SetModuleFolderOverride(program.path());
  }
  void TearDown() override {
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::platform::SetModuleFolderOverride("");
  }
  static quorvel::serial::SimSerialPorts& Ports() { return quorvel::serial::SimSerialPorts::Instance(); }

  int32_t Attach(uint16_t product) {
    DisplayLoggerConfig config;
    config.serial = (96u << 17) | product;
    return Ports().Attach(std::make_shared<DisplayLogger>(config), 0x2F1D, product);
  }

  qvtest::TempFolder program{"hardware-rows"};
};

std::string Rows(const std::set<int32_t>& listed) {
  std::string out;
  for (const auto& row : HardwareRows(listed)) {
    const auto& o = row.get<picojson::object>();
    if (o.at("state").get<std::string>() == "settings") {
      out += "settings: " + o.at("message").get<std::string>() + "\n";
      continue;
    }
    out += o.at("state").get<std::string>() + " " + o.at("model").get<std::string>() + " port " +
           std::to_string(o.at("comInfo").get<picojson::object>().at("port").get<int64_t>()) + "\n";
  }
  return out;
}

}  // namespace

TEST_F(HardwareRowsTest, BridgesThatAreThereButCannotBeTaken) {
  quorvel::serial::SetBridgeIds("QvWKL732Com", {0x2F1D, 0x0732});
  quorvel::serial::SetBridgeIds("QvKL32UICom", {0x2F1D, 0x0732});  // the same bridge ids for two families
  quorvel::serial::SetBridgeIds("QvWKL730Com", {0x2F1D, 0x0730});
  Attach(0x0732);  // free: its search lists it, or says why not
  const int32_t held = Attach(0x0732), refused = Attach(0x0730), listed = Attach(0x0730);
  Ports().SetHeldElsewhere(held, true);
  Ports().SetNoAccess(refused, true);
  Ports().SetHeldElsewhere(listed, true);  // listed by its search all the same: no second row
  EXPECT_EQ(Rows({listed}), "busy WKL-732 / KL-32Ui port " + std::to_string(held) + "\n" +
                                "noAccess WKL-730 port " + std::to_string(refused) + "\n");

  // Base stations: a family's product under the vendor of the link's section.
  quorvel::serial::ClearBridgeIds();
  Ports().Clear();
  quorvel::serial::SetBridgeIds("QvWKL766Comm", {0x0F76, 0});
  quorvel::serial::SetBridgeIds("WKL766BW", {0, 0x0768});
  const int32_t station =
      Ports().Attach(std::make_shared<DisplayLogger>(DisplayLoggerConfig{}), 0x0F76, 0x0768);
  Ports().SetHeldElsewhere(station, true);
  EXPECT_EQ(Rows({}), "busy WKL766BW port " + std::to_string(station) + "\n");
}

TEST_F(HardwareRowsTest, SettingsFilesThatAreWrongAreNamed) {
  EXPECT_EQ(Rows({}), "");
  std::ofstream(program / "usb-ids.ini") << "[QvWKL766Comm]\nvendor=0f76\n[WKL766]\nvendor=0f76\n";
  std::ofstream(program / "QvW7_CmnUSB.ini") << "[MachineKind]\nUSBInstanceCount=1\n";
  const std::string rows = Rows({});
  EXPECT_NE(rows.find("settings: usb-ids.ini, section [WKL766]: product= is missing"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find("settings: QvW7_CmnUSB.ini, section [MachineKind]: pidName, GUID_Data1"),
            std::string::npos)
      << rows;
  EXPECT_EQ(rows.find("[QvWKL766Comm]"), std::string::npos) << rows;  // a vendor alone is what it needs

  // The answer of the search: the rows after the loggers; its USB ports count as listed.
  const std::string answer = WithHardwareRows(R"([{"comInfo":{"com":1,"port":3},"serial":"00C00001"}])");
  EXPECT_EQ(answer.rfind(R"([{"comInfo":{"com":1,"port":3},"serial":"00C00001"},{"message":)", 0), 0u)
      << answer;
}

}  // namespace mirel::com
