// USB devices behind a stand-in for the kernel's USB interface, so that the
// libusb backend of the USB pipes is tested through libusb itself: a umockdev
// testbed gives libusb the devices' sysfs entries (descriptors, bus and port)
// and device nodes whose ioctls (claims, URB submits, reaps and discards)
// are answered here. A device's bulk transfers are served by a simulated
// device of the pipes' simulated backend, which libusb never sees.
//
// The program must run with umockdev's preload library (LD_PRELOAD), and
// every device must be added before libusb is first used: libusb lists the
// devices once, when its context is made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/UsbPipe/SimPipe.h"

namespace usbfstest {

struct UsbfsDeviceSpec {
  int port = 1;  // on bus 1's root hub: sysfs name "1-<port>"
  uint16_t vendor = 0;
  uint16_t product = 0;
  uint8_t interfaceClass = 0xFF;  // of interface 0; 0xFF is a vendor interface
  // Serves the bulk transfers (OUT on endpoint 0x02, IN on 0x81); none: the
  // device takes what is written and has nothing to read.
  std::shared_ptr<quorvel::usbpipe::SimPipeDevice> behind;
};

class Usbfs {
 public:
  Usbfs();
  ~Usbfs();
  Usbfs(const Usbfs&) = delete;
  Usbfs& operator=(const Usbfs&) = delete;

  void Add(const UsbfsDeviceSpec& spec);
  // From now on the device at the port answers as one that was unplugged.
  void Unplug(int port);
  // The bulk OUT transfers the device at the port received, in order.
  std::vector<std::vector<uint8_t>> Written(int port) const;
  // True when the preload library is in the process (else nothing here works).
  static bool Preloaded();

  struct Device;  // one device's node and its transfers

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbfstest
