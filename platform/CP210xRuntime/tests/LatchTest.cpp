// The bridge chip's latch read behind an open system port: the tty's device
// number leads through sysfs to its USB device, and libusb sends the chip's
// vendor request there. The ttys are ptys that the port enumeration finds;
// their USB devices sit behind umockdev's stand-in for the kernel's USB
// interface (tests/support/UsbfsDevice.h).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/CP210xRuntime/CP210xRuntime.h"
#include "platform/Pty.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "tests/support/UsbfsDevice.h"

namespace {

using quorvel::platform::PtyPair;
using quorvel::serial::FoundPort;
using usbfstest::Usbfs;
using SetupPacket = std::array<uint8_t, 8>;

std::string DeviceNumber(const std::string& node) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0) return {};
  return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
}

TEST(ChipLatch, IsReadFromTheUsbDeviceBehindTheOpenTty) {
  if (!Usbfs::Preloaded()) GTEST_SKIP() << "needs umockdev's preload library (LD_PRELOAD)";
  struct Chip {
    const char* name;
    int usbPort;
    int interfaces;
    int ttyInterface;
    std::optional<std::vector<uint8_t>> answer;  // none: the chip stalls the request
    int32_t result;
    uint16_t latch;
    SetupPacket setup;  // the request the chip must get
  };
  const Chip chips[] = {
      {"one port",
       2,
       1,
       0,
       std::vector<uint8_t>{0x08, 0x00},
       CP210XRT_SUCCESS,
       0x0008,
       {0xC0, 0xFF, 0xC2, 0x00, 0x00, 0x00, 0x02, 0x00}},
      // A chip of several ports answers for the interface of the port's tty.
      {"second of two ports",
       3,
       2,
       1,
       std::vector<uint8_t>{0x34, 0x12},
       CP210XRT_SUCCESS,
       0x1234,
       {0xC1, 0xFF, 0xC2, 0x00, 0x01, 0x00, 0x02, 0x00}},
      {"refused",
       4,
       1,
       0,
       std::nullopt,
       CP210XRT_DEVICE_IO_FAILED,
       0xBEEF,
       {0xC0, 0xFF, 0xC2, 0x00, 0x00, 0x00, 0x02, 0x00}},
  };
  Usbfs usb;
  std::vector<std::unique_ptr<PtyPair>> ttys;
  std::vector<FoundPort> system;
  for (const Chip& chip : chips) {
    ttys.push_back(std::make_unique<PtyPair>());
    const std::string node = ttys.back()->SlavePath();
    const std::optional<std::vector<uint8_t>> answer = chip.answer;
    usb.Add({.port = chip.usbPort,
             .vendor = 0x10c4,
             .product = 0xea60,
             .interfaceClass = 0xFF,
             .behind = nullptr,
             .interfaces = chip.interfaces,
             .control = [answer](const SetupPacket&) { return answer; },
             .tty = DeviceNumber(node),
             .ttyInterface = chip.ttyInterface});
    system.push_back({node, 0x10c4, 0xea60, "", "1-" + std::to_string(chip.usbPort)});
  }
  quorvel::serial::SetPortEnumerator([system] { return system; });
  struct Restore {
    ~Restore() { quorvel::serial::SetPortEnumerator({}); }
  } restore;
  const std::vector<quorvel::serial::PortEntry> entries = quorvel::serial::NumberPorts(system);

  for (size_t i = 0; i < std::size(chips); ++i) {
    const Chip& chip = chips[i];
    SCOPED_TRACE(chip.name);
    int32_t port = 0;
    for (const auto& e : entries)
      if (e.node == system[i].node) port = e.port;
    int32_t handle = 0;
    ASSERT_EQ(Qv766UsbSerialEx_OpenComm(port, 64, 64, 19200, &handle), 0);
    uint16_t latch = 0xBEEF;
    EXPECT_EQ(CP210xRT_ReadLatch(handle, &latch), chip.result);
    EXPECT_EQ(latch, chip.latch);
    Qv766UsbSerialEx_CloseComm(handle);
    const std::vector<SetupPacket> got = usb.Controls(chip.usbPort);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], chip.setup);
  }
}

}  // namespace
