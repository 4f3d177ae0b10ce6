// Set-up of the bridge tests: the vendor bus of the vendor tests and two
// bridge loggers (model codes 29 and 30) behind simulated serial ports, plus
// a bridge port that another program holds.
#pragma once

#include <memory>

#include "lib/QvKL3wfCom/tests/Fixture.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvKL3wfCom/WifiBridgeDevice.h"

namespace wifitest {

using quorvel::sim::WifiBridgeDevice;
using quorvel::sim::WifiBridgeLogger;

constexpr uint32_t kSerial34A = (29u << 17) | 0x0A01;
constexpr uint32_t kSerial38A = (30u << 17) | 0x0A02;
constexpr int32_t kPort34A = 3, kPort38A = 7, kPortBusy = 5;

inline std::shared_ptr<WifiBridgeDevice> BridgeDevice(uint32_t serial, int32_t records,
                                                      const std::string& name) {
  return std::make_shared<WifiBridgeDevice>(
      std::make_shared<WifiBridgeLogger>(Config(serial, records, name)));
}

// Vendor index 0 (model 9) and 1 (packet family) as in VendorFixture, index
// 2 model 27; then the bridge loggers: enumeration indexes 3 and 4 find the
// two bridge loggers on ports 3 and 7; port 5 is busy in another program.
class BridgeFixture : public VendorFixture {
 protected:
  BridgeFixture() { enumerate_ = false; }
  void SetUp() override {
    VendorFixture::SetUp();
    auto& ports = quorvel::serial::SimSerialPorts::Instance();
    ports.Clear();
    ports.UseBridgeIds(quorvel::sim::kWifiBridgeKind, quorvel::sim::kWifiBridgeIds);
    a34 = BridgeDevice(kSerial34A, 1500, "Keller Ost");
    a38 = BridgeDevice(kSerial38A, 257, "Halle");
    busy = BridgeDevice((29u << 17) | 0x0A03, 10, "Busy");
    const auto ids = quorvel::sim::kWifiBridgeIds;
    ASSERT_EQ(ports.Attach(a34, ids.vendorId, ids.productId, kPort34A), kPort34A);
    ASSERT_EQ(ports.Attach(a38, ids.vendorId, ids.productId, kPort38A), kPort38A);
    ASSERT_EQ(ports.Attach(busy, ids.vendorId, ids.productId, kPortBusy), kPortBusy);
    ports.SetHeldElsewhere(kPortBusy, true);
    if (enumerateAll_) {
      for (int32_t i = 0; i < 5; ++i) {
        uint32_t serial = 0;
        int16_t code = 0;
        char name[128] = {}, group[128] = {};
        ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(i, &serial, &code, name, group, 2), 0) << i;
      }
      a34->Logger().ClearRequests();
      a38->Logger().ClearRequests();
    }
  }
  void TearDown() override {
    quorvel::serial::SimSerialPorts::Instance().Clear();
    VendorFixture::TearDown();
  }

  bool enumerateAll_ = true;
  std::shared_ptr<WifiBridgeDevice> a34, a38, busy;
};

}  // namespace wifitest
