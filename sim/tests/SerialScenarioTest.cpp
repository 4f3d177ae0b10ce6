// Scenario entries of the serial families: the devices they make and how
// they are attached to a serial backend (any implementation of its
// interface: the simulators do not link the serial service).
#include <gtest/gtest.h>

#include <map>

#include "sim/Scenario.h"
#include "sim/display/DisplayLogger.h"

namespace quorvel::sim {
namespace {

// A serial backend that only records what is attached.
class RecordingPorts : public quorvel::serial::SimSerialPorts {
 public:
  // What one attached port was given, kept so that the tests can compare it with the scenario.
  struct Entry {
    std::shared_ptr<quorvel::serial::SimSerialDevice> device;
    uint16_t vendorId, productId;
    bool held = false;
  };
  // Returns the port number used, or 0 when the wanted port is taken. Port 0 as a request means
  // the lowest free number from 1: with 1 and 3 in use, it gives 2.
  int32_t Attach(std::shared_ptr<quorvel::serial::SimSerialDevice> device, uint16_t vendorId,
                 uint16_t productId, int32_t port) override {
    if (port == 0)
      for (port = 1; ports.count(port); ++port) {
      }
    if (ports.count(port)) return 0;
    // The held mark is not listed, so it starts as false for each newly attached device.
    ports[port] = {std::move(device), vendorId, productId};
    return port;
  }
  void Detach(int32_t port) override { ports.erase(port); }
  // Expects a port that is already attached, since indexing the map would otherwise create an
  // entry without a device, and that would count as attached.
  void SetHeldElsewhere(int32_t port, bool held) override { ports[port].held = held; }
  void Clear() override { ports.clear(); }
  bool Active() const override { return !ports.empty(); }
  // A free port gives a null pointer and, unlike indexing, adds nothing to the map.
  std::shared_ptr<quorvel::serial::SimSerialDevice> Device(int32_t port) const override {
    auto it = ports.find(port);
    return it == ports.end() ? nullptr : it->second.device;
  }
  // Kept by kind and not by port; a second call for the same kind replaces the first.
  void UseBridgeIds(const std::string& kind, quorvel::serial::BridgeIds ids) override { bridges[kind] = ids; }

  // Public, so the tests look at the result directly and not through the interface.
  std::map<int32_t, Entry> ports;
  std::map<std::string, quorvel::serial::BridgeIds> bridges;
};

// Follows three display loggers from their entries to their ports. The packet logger between them
// belongs to another service and must not use up a port number.
TEST(SimSerialScenario, DisplayLoggersAreAttachedWithTheirBridgesInFileOrder) {
  const char* text = R"({"devices": [
      {"family": "serial-display", "model": "WKL732", "serial": "00C00123", "name": "Lab 1", "records": 10},
      {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A017"},
      {"family": "serial-display", "model": "KL30Ui", "serial": "000E0ABC", "port": 1, "busy": true,
       "bridge": "abcd-1234", "latch": "fails"},
      {"family": "serial-display", "model": "KL32Ui", "serial": "000A0789", "records": [[1, 2], [3, 4], [5, 6], [7, 8]],
       "faults": [{"kind": "badSum", "command": "A", "block": 2}]}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  // Index 3 counts all entries of the scenario, including the packet logger that is not attached
  // here.
  EXPECT_EQ(scenario.devices[3].faults[0].block, 2);
  RecordingPorts ports;
  ASSERT_TRUE(AttachSerialDevices(scenario, ports, &error)) << error;
  // Must hold before the ports are indexed below, because a missing one would be created empty.
  ASSERT_EQ(ports.ports.size(), 3u);
  // The fixed port first; the others take the free numbers in file order.
  auto co2 = std::dynamic_pointer_cast<DisplayLogger>(ports.ports[1].device);
  auto radio = std::dynamic_pointer_cast<DisplayLogger>(ports.ports[2].device);
  auto light = std::dynamic_pointer_cast<DisplayLogger>(ports.ports[3].device);
  ASSERT_TRUE(co2 && radio && light);
  EXPECT_EQ(co2->Serial(), 0x000E0ABCu);
  EXPECT_TRUE(ports.ports[1].held);
  // The bridge text is read as two hexadecimal numbers, vendor before product, so "abcd-1234"
  // gives 0xABCD.
  EXPECT_EQ(ports.ports[1].vendorId, 0xABCD);
  uint16_t latch = 0;
  EXPECT_EQ(co2->ReadLatch(&latch), quorvel::serial::LatchAnswer::Failed);
  EXPECT_EQ(radio->Channels(), 4);
  // The entry's name is stored in the logger's table from byte 154; only its five characters are
  // compared.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(radio->Table().data()) + 154, 5), "Lab 1");
  // The identifiers announced for a kind must agree with those its device was attached with.
  EXPECT_EQ(ports.bridges.at("QvWKL732Com").productId, ports.ports[2].productId);
  EXPECT_EQ(ports.bridges.at("QvKL30UiCom").vendorId, 0xABCD);
  // Each inner list of the records is one channel: four channels with two values of two bytes each
  // make 2 * 4 * 2 = 16.
  EXPECT_EQ(light->Table()[58], 16);  // two records of eight bytes
}

// These texts are well formed, so the parser takes them and the refusal has to come from
// attaching. In the last one the first entry is good by itself, yet it must not stay attached when
// the second asks for the same port.
TEST(SimSerialScenario, BrokenEntriesAreRefusedAndNothingIsAttached) {
  for (
      const char* text : {
          R"({"devices": [{"family": "serial-display", "model": "XY1", "serial": "1"}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "port": 300}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "bridge": "1-2"}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "latch": "maybe"}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "records": 9000}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "start": "2026"}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1",
                            "faults": [{"kind": "sendFails"}]}]})",
          R"({"devices": [{"family": "serial-display", "model": "WKL732", "serial": "1", "port": 4},
                           {"family": "serial-display", "model": "KL30Ui", "serial": "2", "port": 4}]})",
      }) {
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << text;
    // A fresh backend for each text, so an attached device can only come from this one.
    RecordingPorts ports;
    EXPECT_FALSE(AttachSerialDevices(scenario, ports, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    EXPECT_TRUE(ports.ports.empty()) << text;
  }
  Scenario scenario;
  std::string error;
  // A block number makes no sense for a failing open, and this is refused by the parser already;
  // the badSum fault of the test above may have one.
  EXPECT_FALSE(ParseScenario(
      R"({"devices": [{"family": "packet-usb", "serial": "1", "faults": [{"kind": "openFails", "block": 1}]}]})",
      &scenario, &error));
}

}  // namespace
}  // namespace quorvel::sim
