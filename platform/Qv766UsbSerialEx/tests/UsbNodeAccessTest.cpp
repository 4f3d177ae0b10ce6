// Whether this user may reach the USB device behind a bridge's tty, as the
// search asks before it lists a port: the display loggers are identified by
// the bridge chip's latch, which is read through the USB device node, so a
// tty that opens is not enough. The ttys are ptys that the port enumeration
// finds; their USB devices sit behind umockdev's stand-in for the kernel's
// USB interface (tests/support/UsbfsDevice.h).
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <future>
#include <string>
#include <vector>

#include "platform/Pty.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "tests/support/UsbfsDevice.h"

namespace {

using quorvel::serial::PortAccess;

std::string DeviceNumber(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return {};
  return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

// Gives up root's right to pass file modes, for the calling thread only (a
// thread's capabilities are its own; the system's access check takes a root
// thread's permitted ones, so those go too). False when that fails.
bool DropFileAccessOverride() {
  if (::geteuid() != 0) return true;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH})
    for (uint32_t* set : {&data[0].effective, &data[0].permitted, &data[0].inheritable}) *set &= ~(1u << cap);
  return ::syscall(SYS_capset, &header, data) == 0;
}

// The probe as a user without that right, on a thread of its own.
PortAccess ProbeAsUser(int32_t port) {
  auto probe = [port] {
    return DropFileAccessOverride() ? quorvel::serial::ProbePort(port) : PortAccess::Absent;
  };
  return std::async(std::launch::async, probe).get();
}

TEST(UsbNodeAccess, ABridgeWhoseUsbNodeThisUserMayNotWriteIsNoUsbAccess) {
  if (!usbfstest::Usbfs::Preloaded()) GTEST_SKIP() << "needs umockdev's preload library (LD_PRELOAD)";
  struct Case {
    const char* name;
    int usbPort;
    unsigned mode;
    PortAccess access;
  };
  const Case cases[] = {
      {"node every user may write", 2, 0666, PortAccess::Free},
      {"node no user may write", 3, 0444, PortAccess::NoUsbAccess},
  };
  usbfstest::Usbfs usb;
  std::vector<std::unique_ptr<quorvel::platform::PtyPair>> ttys;
  std::vector<quorvel::serial::FoundPort> system;
  for (const Case& c : cases) {
    ttys.push_back(std::make_unique<quorvel::platform::PtyPair>());
    const std::string node = ttys.back()->SlavePath();
    usb.Add({.port = c.usbPort,
             .vendor = 0x10c4,
             .product = 0xea60,
             .interfaceClass = 0xFF,
             .behind = nullptr,
             .interfaces = 1,
             .control = nullptr,
             .tty = DeviceNumber(node),
             .ttyInterface = 0});
    usb.SetNodeMode(c.usbPort, c.mode);
    system.push_back({node, 0x10c4, 0xea60, "", "1-" + std::to_string(c.usbPort)});
  }
  quorvel::serial::SetPortEnumerator([system] { return system; });
  struct Restore {
    ~Restore() { quorvel::serial::SetPortEnumerator({}); }
  } restore;
  const std::vector<quorvel::serial::PortEntry> entries = quorvel::serial::NumberPorts(system);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    int32_t port = 0;
    for (const auto& e : entries)
      if (e.node == system[i].node) port = e.port;
    ASSERT_NE(port, 0);
    EXPECT_EQ(ProbeAsUser(port), cases[i].access);
  }
}

}  // namespace
