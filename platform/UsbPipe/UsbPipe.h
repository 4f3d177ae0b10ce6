// USB pipes of the collector family: the devices whose interface 0 is the
// maker's vendor interface, opened by a device path, with a bulk read pipe
// and a bulk write pipe and transfers bounded by a time-out.
//
// Two backends: the real one on libusb and a simulated one (SimPipe.h). The
// simulated backend is in use when QUORVEL_SIM names a scenario or devices
// were attached to it, unless a test chose.
#pragma once

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/Export.h"

#if defined(QV_USBPIPE_BUILD)
#define QV_USBPIPE_API __attribute__((visibility("default")))
#else
#define QV_USBPIPE_API
#endif

namespace quorvel::usbpipe {

// The two pipes of interface 0.
constexpr int32_t kReadPipe = 2;   // bulk IN
constexpr int32_t kWritePipe = 3;  // bulk OUT

enum class Status : int32_t {
  kOk = 0,        // the transfer ended; `done` bytes moved
  kTimeout = 1,   // the time-out ran out: the transfer was cancelled, `done` bytes had moved
  kError = 2,     // the pipe failed
  kNoDevice = 3,  // the device is gone
};

// One present device. The path is made up as
// "\\?\usb#vid_XXXX&pid_XXXX#<place>#if00" (lower-case hexadecimal), so that
// a product-id text such as "pid_0c2d" can be looked for in it.
struct DeviceEntry {
  std::string path;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The USB ids of the collector family: the maker's vendor id and the product
// ids of the collector and of the USB optical cable. The real backend reads
// them from "usb-ids.ini" beside the libraries, one section per device
// library: [WKL73U_01_DLL] for the collector and [KL7xLumCom_01_DLL] for the
// cable, each with "vendor" and "product" in hexadecimal; the simulated
// backend takes them from its scenario or test. 0 when unknown.
struct FamilyIds {
  uint16_t vendor = 0;  // the collector's vendor id
  uint16_t collector = 0;
  uint16_t cable = 0;
  uint16_t cableVendor = 0;  // when 0, the cable has the collector's vendor id
};

// An opened device.
class QV_USBPIPE_API Device {
 public:
  virtual ~Device();
  // Opens a pipe (kReadPipe or kWritePipe); false when the device lacks it.
  virtual bool OpenPipe(int32_t pipe) = 0;
  // One transfer of up to `length` bytes on an open pipe, cancelled when the
  // time-out (ms, at least 1) runs out; `done` gets the bytes moved.
  virtual Status Transfer(int32_t pipe, uint8_t* buffer, int32_t length, int32_t timeoutMs,
                          int32_t* done) = 0;
  // Clears a pipe: the read pipe drops what has arrived and waits to be read.
  virtual bool AbortPipe(int32_t pipe) = 0;
  // Resets the device (the port cycle); the device must be opened again after it.
  virtual bool Reset() = 0;
};

// Present devices of the family's vendor interface (the vendor ids of
// Ids()), in a stable order (bus and port path).
QV_USBPIPE_API std::vector<DeviceEntry> Enumerate();
// Opens the device at `path` (claiming interface 0); null when it is missing
// or held by another program.
QV_USBPIPE_API std::unique_ptr<Device> Open(const std::string& path);
QV_USBPIPE_API FamilyIds Ids();

// Backend selection: the simulated backend when QUORVEL_SIM names a scenario
// or devices are attached to it, else the real one, unless a test chose.
enum class BackendChoice { kAuto, kReal, kSimulated };
QV_USBPIPE_API void ChooseBackend(BackendChoice choice);
QV_USBPIPE_API bool SimulatedBackendInUse();

}  // namespace quorvel::usbpipe
