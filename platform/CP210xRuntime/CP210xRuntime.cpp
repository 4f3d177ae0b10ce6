/*
 * Turns the handle of an open port into the latch value of the chip behind it. The serial layer
 * first sorts the handle: bad, already answered, or backed by a real descriptor, and only the last
 * kind goes on to the USB. There the descriptor's device number leads through sysfs to a bus,
 * address and interface, which then pick the device from libusb's list. No state is kept between
 * calls, and *latch is written only on success.
 */
#include "platform/CP210xRuntime/CP210xRuntime.h"

#include <libusb.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace {

namespace fs = std::filesystem;

// The chip's vendor request that reads its GPIO latch.
constexpr uint8_t kVendorRequest = 0xFF;
constexpr uint16_t kReadLatch = 0x00C2;
constexpr unsigned kTimeoutMs = 1000;

struct UsbPlace {
  int bus = -1;
  int address = -1;
  int interface = 0;
};

// Takes the first word of the file, so sysfs's trailing newline does no harm, and wants all of it
// to be a number. A missing file gives false, which lets FindUsbPlace probe folder after folder.
bool ReadNumber(const fs::path& file, int base, int* out) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text)) return false;
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, base);
  if (*end != '\0' || value < 0 || value > INT_MAX) return false;
  *out = static_cast<int>(value);
  return true;
}

// Where the tty behind `fd` sits on the USB: its device's bus and address
// and the interface the tty belongs to, from the device's sysfs folders.
bool FindUsbPlace(int fd, UsbPlace* place) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  std::error_code ec;
  // The entry is a symlink into the device tree; unresolved, its parents would be /sys/dev/char
  // and not the USB folders.
  fs::path dir = fs::canonical(
      "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)), ec);
  if (ec) return false;
  bool haveInterface = false;
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    int value = 0;
    // The interface number is hexadecimal ("0a" is 10), and the folder nearest the tty wins.
    if (!haveInterface && ReadNumber(dir / "bInterfaceNumber", 16, &value)) {
      place->interface = value;
      haveInterface = true;
    }
    // Stops at the first folder with both numbers, since the hubs further up have them too.
    if (ReadNumber(dir / "busnum", 10, &place->bus) && ReadNumber(dir / "devnum", 10, &place->address))
      return true;
  }
  return false;
}

int32_t ReadUsbLatch(const UsbPlace& place, uint16_t* latch) {
  libusb_context* context = nullptr;
  if (libusb_init(&context) != 0) return CP210XRT_NOT_SUPPORTED;
  int32_t result = CP210XRT_NOT_SUPPORTED;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device* device = list[i];
    if (libusb_get_bus_number(device) != place.bus || libusb_get_device_address(device) != place.address)
      continue;
    libusb_device_handle* usb = nullptr;
    // No access to the device node: the latch cannot be read here.
    if (libusb_open(device, &usb) != 0) break;
    // A chip with one interface answers the request as a device; one with
    // several ports answers it for the interface of each port.
    bool several = false;
    libusb_config_descriptor* config = nullptr;
    if (libusb_get_active_config_descriptor(device, &config) == 0) {
      several = config->bNumInterfaces > 1;
      libusb_free_config_descriptor(config);
    }
    // Gives 0xC0 for the device and 0xC1 for an interface, whose number then goes into the
    // request's index.
    const uint8_t type = static_cast<uint8_t>(LIBUSB_ENDPOINT_IN) |
                         static_cast<uint8_t>(LIBUSB_REQUEST_TYPE_VENDOR) |
                         static_cast<uint8_t>(several ? LIBUSB_RECIPIENT_INTERFACE : LIBUSB_RECIPIENT_DEVICE);
    unsigned char bytes[2] = {};
    const int n = libusb_control_transfer(usb, type, kVendorRequest, kReadLatch,
                                          several ? static_cast<uint16_t>(place.interface) : 0, bytes,
                                          sizeof bytes, kTimeoutMs);
    // The low byte comes first: 0x34 0x12 gives 0x1234. A one-byte reply leaves the high byte
    // zero.
    if (n >= 1) {
      *latch = static_cast<uint16_t>(bytes[0] | (n >= 2 ? bytes[1] << 8 : 0));
      result = CP210XRT_SUCCESS;
    } else {
      result = CP210XRT_DEVICE_IO_FAILED;
    }
    libusb_close(usb);
    break;
  }
  if (count > 0) libusb_free_device_list(list, 1);
  libusb_exit(context);
  return result;
}

}  // namespace

extern "C" int32_t CP210xRT_ReadLatch(int32_t handle, uint16_t* latch) {
  using quorvel::serial::LatchAnswer;
  using quorvel::serial::LatchSource;
  // Checked before the handle, so a null pointer with a bad handle reports the parameter.
  if (!latch) return CP210XRT_INVALID_PARAMETER;
  const LatchSource source = quorvel::serial::FindLatchSource(handle);
  switch (source.kind) {
    case LatchSource::Kind::BadHandle:
      return CP210XRT_INVALID_HANDLE;
    case LatchSource::Kind::Answered:
      if (source.answer == LatchAnswer::Ok) {
        *latch = source.value;
        return CP210XRT_SUCCESS;
      }
      return source.answer == LatchAnswer::NotSupported ? CP210XRT_NOT_SUPPORTED : CP210XRT_DEVICE_IO_FAILED;
    case LatchSource::Kind::Device:
      break;
  }
  UsbPlace place;
  if (!FindUsbPlace(source.fd, &place)) return CP210XRT_NOT_SUPPORTED;
  return ReadUsbLatch(place, latch);
}
