// Scenario entries of the base stations and KL366W loggers: the devices
// they make, their ports, bridge ids and faults, and the entries refused.
#include <gtest/gtest.h>

#include <map>

#include "sim/QvWKL766Comm/BaseStationSerial.h"
#include "sim/Scenario.h"

namespace quorvel::sim {
namespace {

// A serial backend that only records what is attached.
class RecordingPorts : public quorvel::serial::SimSerialPorts {
 public:
  // Returns the port used, or 0 if the wanted one is taken. Port 0 asks for the lowest free port,
  // counted from 1.
  int32_t Attach(std::shared_ptr<quorvel::serial::SimSerialDevice> device, uint16_t vendorId,
                 uint16_t productId, int32_t port) override {
    // The inner loop has no body, because its condition does the search. It always ends on a free
    // port, so the check after it matters only for ports asked for by number.
    if (port == 0)
      for (port = 1; ports.count(port); ++port) {
      }
    if (ports.count(port)) return 0;
    ports[port] = {std::move(device), vendorId, productId, false};
    return port;
  }
  void Detach(int32_t port) override { ports.erase(port); }
  // Indexing a map creates missing entries, so the port should be attached first. Otherwise an
  // empty entry appears and a later Attach to that port returns 0.
  void SetHeldElsewhere(int32_t port, bool held) override { ports[port].held = held; }
  void Clear() override { ports.clear(); }
  bool Active() const override { return !ports.empty(); }
  std::shared_ptr<quorvel::serial::SimSerialDevice> Device(int32_t port) const override {
    auto it = ports.find(port);
    return it == ports.end() ? nullptr : it->second.device;
  }
  void UseBridgeIds(const std::string& kind, quorvel::serial::BridgeIds ids) override { bridges[kind] = ids; }

  struct Entry {
    std::shared_ptr<quorvel::serial::SimSerialDevice> device;
    uint16_t vendorId, productId;
    bool held;
  };
  std::map<int32_t, Entry> ports;
  std::map<std::string, quorvel::serial::BridgeIds> bridges;
};

// One request frame to a device and the reply's parameters.
std::map<std::string, std::string> Ask(SerialTFrameDevice& device, const std::string& name,
                                       const std::map<std::string, ByteVector>& parameters = {}) {
  // The device is asked directly through Write and Read, without Open, so a device that refuses to
  // open can still be questioned.
  const ByteVector request = TFrameDevice::BuildFrame(name, parameters);
  device.Write(request.data(), request.size());
  uint8_t buffer[4096];
  const int32_t n = device.Read(buffer, sizeof buffer);
  std::map<std::string, std::string> reply;
  // Four leading and two closing bytes are the least a frame can have. A shorter reply gives an
  // empty map, so a lookup yields an empty string and the test fails on the comparison.
  if (n < 6) return reply;
  size_t p = 4;
  while (p < static_cast<size_t>(n) - 2 && buffer[p] != ':') ++p;
  // Each parameter is a key, '=', a two-byte length with the low byte first, then the value. At
  // the '=' of "NAME=" with length 4 and "Hall", p moves on by 3 + 4 = 7 to the next key. Going by
  // the length lets a value contain ':' or '='.
  for (++p; p + 3 <= static_cast<size_t>(n) - 2;) {
    std::string key;
    while (buffer[p] != '=') key.push_back(static_cast<char>(buffer[p++]));
    const size_t len = buffer[p + 1] | (buffer[p + 2] << 8);
    reply[key] = std::string(reinterpret_cast<const char*>(buffer) + p + 3, len);
    p += 3 + len;
  }
  return reply;
}

// Follows three entries from JSON to attached port and asks each device for its settings. Only the
// first names a port, 3, so the other two get 1 and 2 in the order they are listed.
TEST(SimBaseStationScenario, StationsAndLoggersAreAttachedWithTheirSettings) {
  const char* text = R"({"devices": [
      {"family": "base-station", "model": "WKL-766C", "serial": "009A0001", "name": "Hall", "port": 3,
       "window": {"serial": "00840001", "name": "Cold", "deviceName": "Cold room", "records": 4},
       "air": [{"serial": "00800011", "channels": 1, "records": 2}],
       "faults": [{"kind": "replyStatus", "value": 20001, "command": "EISUC"}]},
      {"family": "base-station", "model": "WKL766BC", "serial": "00560001", "busy": true, "bridge": "abcd-1234",
       "latch": 0},
      {"family": "kl366w", "model": "KL-364NW", "serial": "00700001", "name": "Office",
       "channels": ["T", "H"], "records": [[1, 2], [3, 4]], "faults": [{"kind": "openFails"}]}]})";
  Scenario scenario;
  std::string error;
  ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
  // The fault's command is kept as a name, since these devices are addressed by command names of
  // several letters.
  EXPECT_EQ(scenario.devices[0].faults[0].commandName, "EISUC");
  RecordingPorts ports;
  ASSERT_TRUE(AttachSerialDevices(scenario, ports, &error)) << error;
  // The count must be right before going on, because ports.ports[...] would silently add an empty
  // entry for a missing port.
  ASSERT_EQ(ports.ports.size(), 3u);

  auto hall = std::dynamic_pointer_cast<SerialTFrameDevice>(ports.ports[3].device);
  ASSERT_TRUE(hall);
  EXPECT_EQ(Ask(*hall, "RUINF")["NAME"], "Hall");
  EXPECT_EQ(Ask(*hall, "EISET", {{"ACT", {'1'}}})["STATUS"], "0005:0000");
  // The fault's value 20001 comes back as 0002:0001: the ten-thousands before the colon, the rest
  // after it. The EISET request above is untouched, as the fault names EISUC only.
  EXPECT_EQ(Ask(*hall, "EISUC", {{"MODE", {'2'}}, {"RANGE", {'0'}}})["STATUS"], "0002:0001");  // the fault
  EXPECT_EQ(static_cast<BaseStation&>(hall->Device()).AirUnits().size(), 1u);
  // The port must carry the same ids that were announced for its kind, or a scan by bridge id
  // would not find the station.
  EXPECT_EQ(ports.ports[3].productId, ports.bridges.at("WKL766").productId);
  EXPECT_EQ(ports.bridges.at("QvWKL766Comm").vendorId, ports.ports[3].vendorId);

  // A WKL766BC station sits behind its own family's bridge.
  auto bc = std::dynamic_pointer_cast<SerialTFrameDevice>(ports.ports[1].device);
  ASSERT_TRUE(bc);
  EXPECT_TRUE(ports.ports[1].held);
  // "abcd-1234" is hexadecimal, vendor first, so the product id is 0x1234.
  EXPECT_EQ(ports.bridges.at("WKL766BC").productId, 0x1234);
  // Starts at a value other than the expected 0, so the test shows that ReadLatch really wrote it.
  uint16_t latch = 0xFFFF;
  EXPECT_EQ(bc->ReadLatch(&latch), quorvel::serial::LatchAnswer::Ok);
  EXPECT_EQ(latch, 0);

  auto office = std::dynamic_pointer_cast<SerialTFrameDevice>(ports.ports[2].device);
  ASSERT_TRUE(office);
  // The openFails fault affects Open only. The requests after it still get answers.
  EXPECT_FALSE(office->Open(38400));
  EXPECT_EQ(Ask(*office, "RUINF")["CH2"], "H");
  // Two channels with two records of two bytes each make 8.
  EXPECT_EQ(Ask(*office, "EISUC", {{"MODE", {'0'}}, {"RANGE", {'0'}}})["SIZE"], "8");
}

// Every text here parses, and the refusal comes only when the devices are made. That keeps the two
// stages apart: ParseScenario is asserted to succeed, AttachSerialDevices to fail.
TEST(SimBaseStationScenario, BrokenEntriesAreRefused) {
  for (
      const char* text : {
          R"({"devices": [{"family": "kl366w", "serial": "009A0001"}]})",
          R"({"devices": [{"family": "base-station", "serial": "009A0001", "window": {"serial": "zz"}}]})",
          R"({"devices": [{"family": "base-station", "serial": "009A0001", "window": {"serial": "1", "channels": 3}}]})",
          R"({"devices": [{"family": "base-station", "serial": "009A0001", "air": {}}]})",
          R"({"devices": [{"family": "base-station", "serial": "009A0001", "bridge": "12-34"}]})",
          R"({"devices": [{"family": "base-station", "serial": "009A0001", "faults": [{"kind": "badSum"}]}]})",
          R"({"devices": [{"family": "kl366w", "serial": "00700001", "records": [[1, 2], [3]]}]})",
      }) {
    // Adds the JSON text to a failure message, since all cases share the same lines.
    SCOPED_TRACE(text);
    Scenario scenario;
    std::string error;
    ASSERT_TRUE(ParseScenario(text, &scenario, &error)) << error;
    // Fresh ports for each case, so the emptiness check below speaks for this entry alone.
    RecordingPorts ports;
    EXPECT_FALSE(AttachSerialDevices(scenario, ports, &error));
    EXPECT_FALSE(error.empty());
    // A refused scenario must leave nothing attached.
    EXPECT_TRUE(ports.ports.empty());
  }
}

}  // namespace
}  // namespace quorvel::sim
