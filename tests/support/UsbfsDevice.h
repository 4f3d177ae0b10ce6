// USB devices behind a stand-in for the kernel's USB interface, so that our
// libusb code is tested through libusb itself: a umockdev testbed gives
// libusb the devices' sysfs entries (descriptors, bus number, address and
// devpath) and device nodes whose ioctls (claims, URB submits, reaps and
// discards) are answered here. A device's bulk transfers are served by a simulated device of the
// USB pipes' simulated backend, which libusb never sees; its control
// transfers by a function of the test. A device may also carry the tty of a
// USB-serial bridge, whose device number then leads to it through sysfs.
//
// The program must run with umockdev's preload library (LD_PRELOAD), and a
// device must be added before a libusb context that is to see it is made:
// libusb lists the devices once, when its context is made.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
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
  int interfaces = 1;  // all of interfaceClass; the endpoints belong to interface 0
  // Answers a control transfer from its setup packet: the bytes of an IN
  // transfer's data stage (an OUT transfer's answer is not used); none
  // stalls. Without a function every control transfer stalls.
  std::function<std::optional<std::vector<uint8_t>>(const std::array<uint8_t, 8>& setup)> control;
  // "<major>:<minor>" of a character device that stands for the tty of
  // interface ttyInterface (a pty in tests); empty: no tty.
  std::string tty;
  int ttyInterface = 0;
};

class Usbfs {
 public:
  Usbfs();
  ~Usbfs();
  Usbfs(const Usbfs&) = delete;
  Usbfs& operator=(const Usbfs&) = delete;

  void Add(const UsbfsDeviceSpec& spec);
  // Sets the mode bits of the device's node (/dev/bus/usb/001/<port + 1>), as
  // udev sets them for the users it gives the device to or not.
  void SetNodeMode(int port, unsigned mode);
  // From now on the device at the port answers as one that was unplugged.
  void Unplug(int port);
  // The bulk OUT transfers the device at the port received, in order.
  std::vector<std::vector<uint8_t>> Written(int port) const;
  // The setup packets of the control transfers the device at the port received.
  std::vector<std::array<uint8_t, 8>> Controls(int port) const;
  // True when the preload library is in the process (else nothing here works).
  static bool Preloaded();

  struct Device;  // one device's node and its transfers

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace usbfstest
