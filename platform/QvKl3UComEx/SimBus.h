// The simulated backend of the vendor USB service: a bus of simulated devices
// that speak 64-byte vendor packets. Their protocols live in sim/ behind the
// SimDevice interface below; tests attach devices directly, programs get the
// devices of their QUORVEL_SIM scenario (platform/Simulation.h).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/Simulation.h"

namespace quorvel::vusb {

// One simulated device as the bus sees it. Implementations must be
// thread-safe: VendorRequest may come from another thread while Receive waits.
class SimDevice {
 public:
  virtual ~SimDevice() = default;
  // false refuses the open.
  virtual bool Open() = 0;
  virtual void Close() = 0;
  // A packet from the host; >= 0 accepted, negative failure.
  virtual int32_t Send(const uint8_t* data, int32_t length) = 0;
  // The next packet for the host (see QvKl3UComEx_RcvData); may block up to
  // the time-out, and must return QVKL3UCOMEX_ERR_ABORTED when vendor request 2
  // arrives meanwhile.
  virtual int32_t Receive(uint8_t* buffer, int32_t* size, int32_t timeoutSec, int32_t packetNo) = 0;
  virtual int32_t VendorRequest(int32_t request) = 0;
};

// Every operation is virtual, so the simulators attach devices without
// linking the service's library.
class SimBus : public quorvel::platform::SimBackend {
 public:
  static constexpr int32_t kMaxDevices = 100;
  static constexpr const char* kService = "vendor-usb";

  // The process's bus, filled from the QUORVEL_SIM scenario when it is created.
  QV_VUSB_API static SimBus& Instance();

  const char* Service() const override { return kService; }

  // Adds a device at the next index and returns that index (-1 when full).
  virtual int32_t Attach(std::shared_ptr<SimDevice> device) = 0;
  // Removes every device (open devices included).
  virtual void Clear() = 0;

  virtual int32_t Count() const = 0;
  virtual std::shared_ptr<SimDevice> Device(int32_t index) const = 0;
  virtual bool IsOpen(int32_t index) const = 0;
  // Opens or closes the device for this process (the driver's open and close).
  virtual int32_t SetOpen(int32_t index, bool open) = 0;
};

}  // namespace quorvel::vusb
