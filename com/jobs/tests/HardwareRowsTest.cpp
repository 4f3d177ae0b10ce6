// What the logger search lists besides the loggers it reached: bridges that
// are present but held by another program or refused to this user, and the
// problems of the hardware settings files.
#include "com/jobs/HardwareRows.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "platform/Folders.h"
#include "platform/Pty.h"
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
    const std::string state = o.at("state").get<std::string>();
    if (state == "settings" || state == "setup") {
      out += state + ": " + o.at("message").get<std::string>() + "\n";
      continue;
    }
    out += state + " " + o.at("model").get<std::string>() + " port " +
           std::to_string(o.at("comInfo").get<picojson::object>().at("port").get<int64_t>());
    if (state == "unnamed")
      out += " (" + o.at("vendor").get<std::string>() + ":" + o.at("product").get<std::string>() + ")";
    out += "\n";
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
  std::ofstream(program / "usb-ids.ini") << "[QvWKL766Comm]\nvendor=0f76\n[WKL766]\n";
  std::ofstream(program / "QvW7_CmnUSB.ini") << "[MachineKind]\nUSBInstanceCount=1\n";
  const std::string rows = Rows({});
  EXPECT_NE(rows.find("settings: usb-ids.ini, section [WKL766]: product= is missing"), std::string::npos)
      << rows;
  EXPECT_NE(rows.find("settings: QvW7_CmnUSB.ini, section [MachineKind]: pidName, GUID_Data1"),
            std::string::npos)
      << rows;
  EXPECT_EQ(rows.find("section [QvWKL766Comm]"), std::string::npos)
      << rows;                                                 // a vendor alone is what it needs
  EXPECT_EQ(rows.find("setup: "), std::string::npos) << rows;  // an id is set

  // The answer of the search: the rows after the loggers; its USB ports count as listed.
  const std::string answer = WithHardwareRows(R"([{"comInfo":{"com":1,"port":3},"serial":"00C00001"}])");
  EXPECT_EQ(answer.rfind(R"([{"comInfo":{"com":1,"port":3},"serial":"00C00001"},{"message":)", 0), 0u)
      << answer;
}

}  // namespace mirel::com

namespace mirel::com {

TEST_F(HardwareRowsTest, WithoutUsbIdsTheSearchSaysSoAndWhereTheFileGoes) {
  const std::string note =
      "setup: No USB ids are set, so no logger on a USB-serial bridge, base station, optical "
      "cable or collector is looked for. Write the maker's ids into usb-ids.ini in the "
      "program's folder: " +
      program / "usb-ids.ini" + " (the README's \"Real hardware\" section tells how).\n";
  EXPECT_EQ(Rows({}), note);  // no file
  for (const char* text : {"", "; nothing yet\n", "[Bluetooth]\ncompany=0x0ED7\n"}) {
    SCOPED_TRACE(text);
    std::ofstream(program / "usb-ids.ini") << text;
    EXPECT_EQ(Rows({}), note);
  }
  // Nothing to read at the path: named, and the search ends all the same.
  ASSERT_EQ(std::remove((program / "usb-ids.ini").c_str()), 0);
  ASSERT_EQ(mkfifo((program / "usb-ids.ini").c_str(), 0600), 0);
  EXPECT_EQ(Rows({}),
            "settings: usb-ids.ini (" + program / "usb-ids.ini" +
                ") is a FIFO (named pipe), not a regular file: it is not read, so none of its USB ids "
                "and Bluetooth settings is used.\n" +
                note);
}

TEST_F(HardwareRowsTest, SerialDevicesWhoseIdsNoSectionNamesAreListedWithTheirIds) {
  // Two bridges on ptys (the system's enumeration stood in for): one of the
  // display loggers' ids, one of ids no section names.
  quorvel::platform::PtyPair named, unnamed;
  const std::vector<quorvel::serial::FoundPort> system = {{named.SlavePath(), 0x10c4, 0xea60, "A1", "1-1"},
                                                          {unnamed.SlavePath(), 0x0403, 0x6001, "B2", "1-2"}};
  quorvel::serial::SetPortEnumerator([system] { return system; });
  struct Restore {
    ~Restore() { quorvel::serial::SetPortEnumerator({}); }
  } restore;
  int32_t namedPort = 0, unnamedPort = 0;
  for (const auto& e : quorvel::serial::NumberPorts(system)) {
    if (e.node == named.SlavePath()) namedPort = e.port;
    if (e.node == unnamed.SlavePath()) unnamedPort = e.port;
  }

  std::ofstream(program / "usb-ids.ini") << "[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n";
  EXPECT_EQ(Rows({}), "unnamed USB serial device port " + std::to_string(unnamedPort) + " (0403:6001)\n");
  // Listed by the search itself: no row of its own.
  EXPECT_EQ(Rows({unnamedPort}), "");
  // Without ids, both are unnamed.
  std::ofstream(program / "usb-ids.ini") << "";
  const std::string rows = Rows({});
  EXPECT_NE(rows.find("unnamed USB serial device port " + std::to_string(namedPort) + " (10c4:ea60)\n"),
            std::string::npos)
      << rows;
  EXPECT_NE(rows.find("setup: No USB ids are set"), std::string::npos) << rows;
}

}  // namespace mirel::com
