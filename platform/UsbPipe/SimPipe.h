// The simulated backend of the USB pipes: simulated devices attach here and
// serve the transfers of the pipes. Devices are written in sim/.
#pragma once

#include <memory>

#include "platform/UsbPipe/UsbPipe.h"

namespace quorvel::usbpipe {

// One simulated device as the backend sees it. Implementations must be
// thread-safe.
class QV_USBPIPE_API SimPipeDevice {
 public:
  virtual ~SimPipeDevice();
  virtual uint16_t VendorId() const = 0;
  virtual uint16_t ProductId() const = 0;
  // false refuses the open (a device held elsewhere).
  virtual bool Open() = 0;
  virtual void Close() = 0;
  virtual bool OpenPipe(int32_t pipe) = 0;
  // A transfer on the write pipe (host to device) and on the read pipe.
  virtual Status Write(const uint8_t* data, int32_t length, int32_t timeoutMs, int32_t* done) = 0;
  virtual Status Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) = 0;
  virtual void Abort(int32_t pipe) = 0;
  virtual bool Reset() = 0;
};

// Adds a device (at the end of the enumeration order).
QV_USBPIPE_API void AttachSimDevice(std::shared_ptr<SimPipeDevice> device);
// Removes every simulated device.
QV_USBPIPE_API void ClearSimDevices();
// The ids the simulated backend reports.
QV_USBPIPE_API void SetSimFamilyIds(const FamilyIds& ids);

}  // namespace quorvel::usbpipe
