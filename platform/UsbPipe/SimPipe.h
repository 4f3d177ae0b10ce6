// The simulated backend of the USB pipes: simulated devices serve the pipe
// transfers. Their protocols live in sim/ behind the SimPipeDevice interface;
// tests attach devices directly, programs get the devices of their
// QUORVEL_SIM scenario (platform/Simulation.h).
#pragma once

#include <memory>

#include "platform/Simulation.h"
#include "platform/UsbPipe/UsbPipe.h"

namespace quorvel::usbpipe {

// One simulated device as the backend sees it. Implementations must be
// thread-safe.
class SimPipeDevice {
 public:
  virtual ~SimPipeDevice() = default;
  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // false refuses the open (a device held elsewhere).
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool OpenPipe(int32_t pipe) = 0;
  // A transfer on the write pipe (host to device) and on the read pipe, each
  // bounded by its time-out (protocol time, platform/Clock.h).
  virtual Status Write(const uint8_t* data, int32_t length, int32_t timeoutMs, int32_t* done) = 0;
  virtual Status Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) = 0;
  virtual void Abort(int32_t pipe) = 0;
  virtual bool Reset() = 0;
};

// Every operation is virtual, so the simulators attach devices without
// linking the service's library.
class SimPipeBackend : public quorvel::platform::SimBackend {
 public:
  static constexpr const char* kService = "usb-pipe";

  // The process's backend, filled from the QUORVEL_SIM scenario when it is created.
  QV_USBPIPE_API static SimPipeBackend& Instance();

  const char* Service() const override { return kService; }

  // Adds a device at the end of the enumeration order; the service then runs
  // on this backend.
  virtual void Attach(std::shared_ptr<SimPipeDevice> device) = 0;
  // Removes every device; without a scenario the service returns to its real
  // backend.
  virtual void Clear() = 0;
  // The ids the service reports while it runs on this backend.
  virtual void SetIds(const FamilyIds& ids) = 0;
  virtual FamilyIds Ids() const = 0;
};

}  // namespace quorvel::usbpipe
