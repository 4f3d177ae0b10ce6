// Shared set-up of the Wi-Fi/LAN library tests: a private runtime folder (for
// the enumeration flag and the trace sink), a zero-latency vendor bus with
// two Wi-Fi/LAN loggers and a packet-family logger between them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/QvKL3wfCom/Internal.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/QvKL3wfCom/WifiScenario.h"
#include "sim/packetusb/PacketLogger.h"
#include "tests/support/TestSupport.h"

namespace wifitest {

using quorvel::sim::WifiLoggerConfig;
using quorvel::sim::WifiVendorLogger;

constexpr uint32_t kSerialWf = (9u << 17) | 0x0101;   // model code 9
constexpr uint32_t kSerialWb = (27u << 17) | 0x0202;  // model code 27: UTF-8 names
constexpr uint32_t kSerialPacket = 0x0C1A0039;        // a packet-family logger
constexpr uint32_t kSerial3A = (29u << 17) | 0x0303;  // a bridge model

using qvtest::RuntimeFolderEnvironment;

inline WifiLoggerConfig Config(uint32_t serial, int32_t records, const std::string& name) {
  WifiLoggerConfig c;
  c.serial = serial;
  c.name = name;
  c.group = "Group A";
  c.ch1Name = "Temp";
  c.ch2Name = "Humid";
  c.interval = 60;
  c.ch1 = quorvel::sim::WifiRamp(0, records);
  c.ch2 = quorvel::sim::WifiRamp(1, records);
  return c;
}

// Index 0: model 9 with 8000 records; index 1: a packet-family logger;
// index 2: model 27 with a UTF-8 name and 100 records. All three enumerated.
class VendorFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& bus = quorvel::vusb::SimBus::Instance();
    bus.Clear();
    quorvel::platform::SetTimeScale(0);
    quorvel::kl3wf::Devices().Clear();
    wf = std::make_shared<WifiVendorLogger>(Config(kSerialWf, 8000, "Store 1"));
    quorvel::sim::PacketLoggerConfig pc;
    pc.serial = kSerialPacket;
    pc.name = "Packet room";
    packet = std::make_shared<quorvel::sim::PacketLogger>(pc);
    wb = std::make_shared<WifiVendorLogger>(Config(kSerialWb, 100, "Kühlraum"));
    ASSERT_EQ(bus.Attach(wf), 0);
    ASSERT_EQ(bus.Attach(packet), 1);
    ASSERT_EQ(bus.Attach(wb), 2);
    if (enumerate_) {
      for (int32_t i = 0; i < 3; ++i) {
        uint32_t serial = 0;
        int16_t code = 0;
        char name[128] = {}, group[128] = {};
        ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(i, &serial, &code, name, group, 2), 0) << i;
      }
      wf->ClearRequests();
      wf->ClearTranscript();
      wb->ClearRequests();
    }
  }
  void TearDown() override {
    quorvel::vusb::SimBus::Instance().Clear();
    quorvel::kl3wf::Devices().Clear();
  }

  bool enumerate_ = true;
  std::shared_ptr<WifiVendorLogger> wf, wb;
  std::shared_ptr<quorvel::sim::PacketLogger> packet;
};

}  // namespace wifitest
