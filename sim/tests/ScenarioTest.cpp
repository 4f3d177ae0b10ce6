#include <gtest/gtest.h>

#include "sim/PacketLogger.h"
#include "sim/Scenario.h"

namespace quorvel::sim {
namespace {

TEST(SimScenario, DemoScenarioListsBothPacketLoggersInFileOrder) {
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  std::string error;
  ASSERT_TRUE(MakeVendorUsbDevices("scenarios/demo.json", &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 2u);
  auto first = std::dynamic_pointer_cast<PacketLogger>(devices[0]);
  auto second = std::dynamic_pointer_cast<PacketLogger>(devices[1]);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Channels(), 3);
  EXPECT_EQ(first->Serial(), 0x0C1A0039u);
  EXPECT_EQ(second->Channels(), 2);
  EXPECT_EQ((second->Serial() >> 17) & 0x7F, 1u);  // a model code of the two-channel family
  EXPECT_EQ(ScenarioTimeScale("scenarios/demo.json"), 1.0);
}

TEST(SimScenario, OtherFamiliesAreLeftToTheirOwnBusAndRecordsMayBeListed) {
  const char* text = R"({"devices": [
      {"family": "serial-display", "serial": "00100001"},
      {"family": "packet-usb", "model": "KL3Ui", "serial": 131073, "records": [[1, 2, 3], [4, 5, 6]]}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  ASSERT_TRUE(MakeVendorUsbDevices(scenario, &devices, &error)) << error;
  ASSERT_EQ(devices.size(), 1u);
  auto logger = std::dynamic_pointer_cast<PacketLogger>(devices[0]);
  ASSERT_TRUE(logger);
  EXPECT_EQ(logger->Serial(), 131073u);
}

TEST(SimScenario, BrokenScenariosAreRefusedWithAReason) {
  const struct {
    const char* text;
    bool parses;
  } cases[] = {
      {"[]", false},
      {"{\"devices\": 3}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\"}]}", false},                    // no serial
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"XYZ\"}]}", false},  // not hexadecimal
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": \"123456789\"}]}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"serial\": 0}]}", false},
      {"{\"timeScale\": -1, \"devices\": []}", false},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL99\", \"serial\": \"1\"}]}", true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL39U\", \"serial\": \"1\", \"records\": 8001}]}",
       true},
      {"{\"devices\": [{\"family\": \"packet-usb\", \"model\": \"KL39U\", \"serial\": \"1\", \"records\": [[1]]}]}",
       true},
  };
  for (const auto& c : cases) {
    Scenario scenario;
    std::string error;
    const bool parsed = ParseScenario(c.text, &scenario, &error);
    EXPECT_EQ(parsed, c.parses) << c.text;
    if (!parsed) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
    EXPECT_FALSE(MakeVendorUsbDevices(scenario, &devices, &error)) << c.text;
    EXPECT_FALSE(error.empty()) << c.text;
  }
}

}  // namespace
}  // namespace quorvel::sim
