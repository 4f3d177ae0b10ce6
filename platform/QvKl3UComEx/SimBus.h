// The simulated bus beneath the vendor USB driver interface. Devices of any
// family that speaks 64-byte vendor packets attach here; their protocol lives
// in sim/ behind the SimDevice interface below.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/QvKl3UComEx/QvKl3UComEx.h"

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

class QV_VUSB_API SimBus {
 public:
  static constexpr int32_t kMaxDevices = 100;

  // The process's bus. On first use it loads the scenario named by
  // QUORVEL_SIM, when set.
  static SimBus& Instance();

  // Adds a device at the next index and returns that index (-1 when full).
  int32_t Attach(std::shared_ptr<SimDevice> device);
  // Removes every device (open devices included).
  void Clear();
  // Replaces the bus's devices with the vendor-USB devices of a scenario file,
  // in the order the file lists them. False (and an unchanged bus) on error.
  bool LoadScenario(const std::string& path, std::string* error);

  int32_t Count() const;
  std::shared_ptr<SimDevice> Device(int32_t index) const;
  bool IsOpen(int32_t index) const;
  // Opens or closes the device for this process (the driver's open and close).
  int32_t SetOpen(int32_t index, bool open);

  // Pacing clock: waits of the device libraries run at this scale of real time
  // (1 by default, 0 for tests and benchmarks) and add to a virtual clock.
  void SetTimeScale(double scale);
  double TimeScale() const;
  int64_t VirtualMillis() const;

 private:
  SimBus();
  struct State;
  std::unique_ptr<State> state_;
  friend QV_VUSB_API void Wait(int32_t);
};

// The pause the device libraries make between protocol steps (request to
// reply, two packets of a request, retries): scaled by the bus's time scale.
QV_VUSB_API void Wait(int32_t milliseconds);

}  // namespace quorvel::vusb
