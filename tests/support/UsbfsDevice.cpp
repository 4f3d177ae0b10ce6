/*
 * Plays the kernel's usbfs for libusb: Add describes a device to the umockdev testbed and ties a
 * handler to its node, and the node's ioctls then arrive in Device::Handle. Control and bulk OUT
 * URBs are finished at the submit and wait in one queue; bulk IN URBs wait in another until a reap
 * finds data for them or a discard cancels them. Each successful reap hands back one URB. Handle
 * holds the device's mutex throughout, and the test's accessors take the same one, so they may be
 * called while transfers run.
 */
#include "tests/support/UsbfsDevice.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace usbfstest {
namespace {

using quorvel::usbpipe::Status;

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;

// Two digits a byte, the form in which the testbed's record carries binary descriptors: 0x12, 0x01
// gives 1201.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char two[3];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02x", b);
    text += two;
  }
  return text;
}

// Device, configuration, interface 0 with its two bulk endpoints, and the
// further interfaces without endpoints.
std::vector<uint8_t> Descriptors(const UsbfsDeviceSpec& s) {
  // USB descriptors are little-endian: 0x1234 is stored as 0x34, 0x12.
  auto low = [](uint16_t v) { return static_cast<uint8_t>(v); };
  auto high = [](uint16_t v) { return static_cast<uint8_t>(v >> 8); };
  const uint8_t interfaces = static_cast<uint8_t>(s.interfaces);
  // The configuration's total length: its own 9 bytes, 9 for each interface and 7 for each of the
  // two endpoints, so 32 with one interface and 41 with two. It must agree with the bytes appended
  // below, since a parser takes the end of the configuration from it.
  const uint16_t total = static_cast<uint16_t>(9 + 9 * interfaces + 14);
  std::vector<uint8_t> d = {
      18,   1,    0x00, 0x02, 0, 0, 0, 64, low(s.vendor), high(s.vendor), low(s.product), high(s.product),
      0x00, 0x01, 0,    0,    0, 1};                                               // device
  d.insert(d.end(), {9, 2, low(total), high(total), interfaces, 1, 0, 0x80, 50});  // configuration 1
  d.insert(d.end(), {9, 4, 0, 0, 2, s.interfaceClass, 0, 0, 0});  // interface 0, two endpoints
  d.insert(d.end(), {7, 5, kInEndpoint, 2, 64, 0, 0});            // bulk IN
  d.insert(d.end(), {7, 5, kOutEndpoint, 2, 64, 0, 0});           // bulk OUT
  for (uint8_t i = 1; i < interfaces; ++i) d.insert(d.end(), {9, 4, i, 0, 0, s.interfaceClass, 0, 0, 0});
  return d;
}

// The ioctl argument's memory in the test program, followed from the
// pointer at `offset` of `data` (each a new reference).
UMockdevIoctlData* Follow(UMockdevIoctlData* data, size_t offset, size_t length) {
  return umockdev_ioctl_data_resolve(data, offset, length, nullptr);
}

usbdevfs_urb* UrbOf(UMockdevIoctlData* data) {
  return reinterpret_cast<usbdevfs_urb*>(data->data);
}

}  // namespace

// A queue owns one reference to each URB in it, and reading owns one more to each buffer; moving a
// URB to another queue moves its reference along. Submit, Control, Reap and Discard do not lock
// and count on Handle holding the mutex.
struct Usbfs::Device {
  UsbfsDeviceSpec spec;
  UMockdevIoctlBase* handler = nullptr;
  // Mutable because Written and Controls lock it through a const device.
  mutable std::mutex mutex;
  bool gone = false;
  // Submitted IN URBs, each with its buffer (resolved once, at the submit).
  std::deque<std::pair<UMockdevIoctlData*, UMockdevIoctlData*>> reading;
  std::deque<UMockdevIoctlData*> ended;      // OUT URBs done, waiting to be reaped
  std::deque<UMockdevIoctlData*> discarded;  // IN URBs cancelled, waiting to be reaped
  // One entry for each bulk OUT URB, recorded in full even when the device behind takes less of
  // it.
  std::vector<std::vector<uint8_t>> written;
  std::vector<std::array<uint8_t, 8>> controls;

  // Releases the URBs that were never reaped; a reaped one has already left its queue.
  ~Device() {
    for (auto& [urb, buffer] : reading) {
      g_object_unref(buffer);
      g_object_unref(urb);
    }
    for (auto* list : {&ended, &discarded})
      for (UMockdevIoctlData* urb : *list) g_object_unref(urb);
    if (handler) g_object_unref(handler);
  }

  // One ioctl of libusb on the device's node; false leaves it to umockdev.
  gboolean Handle(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard<std::mutex> lock(mutex);
    switch (request) {
      case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* caps = Follow(arg, 0, sizeof(uint32_t));
        const uint32_t value = USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        std::memcpy(caps->data, &value, sizeof value);
        g_object_unref(caps);
        umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      }
      case USBDEVFS_DISCONNECT_CLAIM:  // no kernel driver to detach: the claim alone
      case USBDEVFS_CLAIMINTERFACE:
      case USBDEVFS_RELEASEINTERFACE:
      case USBDEVFS_CLEAR_HALT:
      case USBDEVFS_RESET:
      case USBDEVFS_RESETEP:
        // Releasing an interface succeeds even after Unplug, while the other requests of this
        // group then fail with ENODEV.
        if (gone && request != USBDEVFS_RELEASEINTERFACE)
          umockdev_ioctl_client_complete(client, -1, ENODEV);
        else
          umockdev_ioctl_client_complete(client, 0, 0);
        return TRUE;
      case USBDEVFS_GETDRIVER:
        // ENODATA is the kernel's answer for an interface that no driver is bound to.
        umockdev_ioctl_client_complete(client, -1, ENODATA);
        return TRUE;
      case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return TRUE;
      // Both forms answer at once: the blocking one does not wait either, but gets an error when
      // nothing is ready.
      case USBDEVFS_REAPURB:
      case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg);
        return TRUE;
      case USBDEVFS_DISCARDURB:
        Discard(client, arg);
        return TRUE;
      default:
        return FALSE;
    }
  }

  // Success here means only that the URB was accepted; how the transfer went is in its status and
  // actual_length, which libusb sees at the reap. The reference from Follow passes to a queue, or
  // is dropped when the URB is refused.
  void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    if (gone) {
      umockdev_ioctl_client_complete(client, -1, ENODEV);
      return;
    }
    UMockdevIoctlData* urbData = Follow(arg, 0, sizeof(usbdevfs_urb));
    usbdevfs_urb* urb = UrbOf(urbData);
    // The setup packet fills the first 8 bytes of the buffer, so a shorter control URB falls
    // through to EINVAL.
    if (urb->type == USBDEVFS_URB_TYPE_CONTROL && urb->endpoint == 0 && urb->buffer_length >= 8) {
      Control(urbData);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    if (urb->type != USBDEVFS_URB_TYPE_BULK ||
        (urb->endpoint != kInEndpoint && urb->endpoint != kOutEndpoint)) {
      g_object_unref(urbData);
      umockdev_ioctl_client_complete(client, -1, EINVAL);
      return;
    }
    if (urb->endpoint == kInEndpoint) {
      // Nothing is read yet: the URB stays in flight until Reap gets data for it or Discard
      // cancels it.
      reading.emplace_back(
          urbData, Follow(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length)));
    } else {
      UMockdevIoctlData* buffer =
          Follow(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
      written.emplace_back(buffer->data, buffer->data + urb->buffer_length);
      // With no device behind, these starting values stand and the whole buffer counts as sent.
      // Any status but kOk from the device reaches libusb as a stall.
      int32_t done = urb->buffer_length;
      Status status = Status::kOk;
      if (spec.behind) status = spec.behind->Write(buffer->data, urb->buffer_length, 1000, &done);
      g_object_unref(buffer);
      urb->actual_length = done;
      urb->status = status == Status::kOk ? 0 : -EPIPE;
      ended.push_back(urbData);
    }
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  // A control transfer ends at once: its buffer is the setup packet and the
  // data stage, and the data stage's length is what it moved.
  void Control(UMockdevIoctlData* urbData) {
    usbdevfs_urb* urb = UrbOf(urbData);
    UMockdevIoctlData* buffer =
        Follow(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length));
    std::array<uint8_t, 8> setup{};
    std::copy_n(buffer->data, 8, setup.begin());
    controls.push_back(setup);
    const std::optional<std::vector<uint8_t>> answer =
        spec.control ? spec.control(setup) : std::optional<std::vector<uint8_t>>();
    // A buffer of 72 bytes leaves 64 for the data stage: an IN answer of 18 bytes then moves 18,
    // and one of 100 is cut to 64.
    const size_t room = static_cast<size_t>(urb->buffer_length) - 8;
    urb->status = answer ? 0 : -EPIPE;
    urb->actual_length = 0;
    // The top bit of the first setup byte marks a transfer from device to host; only then is the
    // answer copied, behind the setup packet.
    if (answer && (setup[0] & 0x80)) {
      const size_t n = std::min(room, answer->size());
      std::copy_n(answer->begin(), n, buffer->data + 8);
      urb->actual_length = static_cast<int>(n);
    } else if (answer) {
      urb->actual_length = static_cast<int>(room);
    }
    g_object_unref(buffer);
    ended.push_back(urbData);
  }

  // Cancelled URBs come first, then finished ones, and only when both queues are empty is the
  // device asked for new data. An unplugged device is not read from any more, but what was already
  // queued can still be reaped.
  void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    UMockdevIoctlData* urbData = nullptr;
    if (!discarded.empty()) {
      urbData = discarded.front();
      discarded.pop_front();
      UrbOf(urbData)->status = -ENOENT;
      UrbOf(urbData)->actual_length = 0;
    } else if (!ended.empty()) {
      urbData = ended.front();
      ended.pop_front();
    } else if (!reading.empty() && spec.behind && !gone) {
      // Only the oldest IN URB is tried, so data fills the URBs in the order they were submitted.
      auto [urb, buffer] = reading.front();
      int32_t done = 0;
      // Whatever the device has now; nothing yet leaves the URB in flight.
      if (spec.behind->Read(buffer->data, UrbOf(urb)->buffer_length, 0, &done) == Status::kOk && done > 0) {
        reading.pop_front();
        g_object_unref(buffer);  // the URB keeps it, to write it back
        urbData = urb;
        UrbOf(urb)->actual_length = done;
        UrbOf(urb)->status = 0;
      }
    }
    if (!urbData) {
      // After an unplug, ENODEV is held back while IN URBs are still in flight: until Discard has
      // taken the last of them out of reading, the answer stays EAGAIN.
      umockdev_ioctl_client_complete(client, -1, gone && reading.empty() ? ENODEV : EAGAIN);
      return;
    }
    // The URB's address goes into libusb's pointer, and its changed fields
    // and buffer back into libusb's memory.
    UMockdevIoctlData* pointer = Follow(arg, 0, sizeof(void*));
    umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
    g_object_unref(pointer);
    // The URB has left its queue, so the reference held since the submit ends here.
    g_object_unref(urbData);
    umockdev_ioctl_client_complete(client, 0, 0);
  }

  void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
    gulong address = 0;
    // The argument of this request is itself the URB's address in the test program, so it is
    // compared with the address each queued URB was taken from.
    std::memcpy(&address, arg->data, sizeof address);
    for (auto it = reading.begin(); it != reading.end(); ++it) {
      if (it->first->client_addr != address) continue;
      g_object_unref(it->second);
      discarded.push_back(it->first);
      reading.erase(it);
      umockdev_ioctl_client_complete(client, 0, 0);
      return;
    }
    // OUT and control URBs are finished at the submit and so are not found here; they get EINVAL
    // and still come out through a reap.
    umockdev_ioctl_client_complete(client, -1, EINVAL);
  }
};

struct Usbfs::Impl {
  UMockdevTestbed* testbed = nullptr;
  std::map<int, std::unique_ptr<Device>> devices;  // by port
};

namespace {

gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer device) {
  // The pointer is the one Add gave when it connected the signal.
  return static_cast<Usbfs::Device*>(device)->Handle(client);
}

}  // namespace

Usbfs::Usbfs() : impl_(std::make_unique<Impl>()) {
  impl_->testbed = umockdev_testbed_new();
}

Usbfs::~Usbfs() {
  // The devices' handlers go with the testbed, which removes its folder.
  g_object_unref(impl_->testbed);
  // The handlers hold bare pointers to these devices, so the devices may go only after the
  // testbed.
  impl_->devices.clear();
}

bool Usbfs::Preloaded() {
  const char* preload = std::getenv("LD_PRELOAD");
  // A substring match, so that a full path or a version suffix in LD_PRELOAD is accepted too.
  return preload && std::strstr(preload, "libumockdev-preload");
}

void Usbfs::Add(const UsbfsDeviceSpec& spec) {
  auto device = std::make_unique<Device>();
  device->spec = spec;
  device->handler = umockdev_ioctl_base_new();
  // The bare pointer stays good when the unique_ptr is moved into the map below, since the Device
  // itself does not move.
  g_signal_connect(device->handler, "handle-ioctl", G_CALLBACK(OnIoctl), device.get());
  char node[32];
  // Address 1 is left to the root hub: port 1 gets address 2 and the node /dev/bus/usb/001/002.
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", spec.port + 1);
  if (!umockdev_testbed_attach_ioctl(impl_->testbed, node, device->handler, nullptr))
    throw std::runtime_error(std::string("cannot attach to ") + node);
  const std::string number = std::to_string(spec.port);
  const std::string place = "/devices/usb1/1-" + number;
  // A record lists a device before its parents.
  std::string record;
  if (!spec.tty.empty()) {
    // For example, 136:5 gives major 136 and minor 5.
    const size_t colon = spec.tty.find(':');
    const std::string name = "qv-usbfs-tty" + number;
    // An attribute's own trailing newline is written as a backslash and an n; the real newline
    // after it ends the line, and the empty line ends this device's entry.
    record += "P: " + place + "/1-" + number + ":1." + std::to_string(spec.ttyInterface) + "/" + name +
              "/tty/" + name + "\nN: " + name + "\nE: SUBSYSTEM=tty\nE: DEVNAME=/dev/" + name +
              "\nE: MAJOR=" + spec.tty.substr(0, colon) + "\nE: MINOR=" + spec.tty.substr(colon + 1) +
              "\nA: dev=" + spec.tty + "\\n\n\n";
  }
  for (int i = 0; i < spec.interfaces; ++i) {
    char value[16];
    // Two hexadecimal digits, as sysfs shows the number: interface 10 reads 0a.
    std::snprintf(value, sizeof value, "%02x", static_cast<unsigned>(i & 0xFF));
    record += "P: " + place + "/1-" + number + ":1." + std::to_string(i) +
              "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_interface\nA: bInterfaceNumber=" + value + "\\n\n\n";
  }
  // The offsets cut up the node's path: past 5 characters it reads bus/usb/001/002, past 17 it
  // reads 002.
  record +=
      "P: " + place + "\nN: " + (node + 5) + "\nE: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: DRIVER=usb\n" +
      "E: BUSNUM=001\nE: DEVNUM=" + (node + 17) + "\nE: DEVNAME=" + node +
      "\nA: busnum=1\\n\nA: devnum=" + std::to_string(spec.port + 1) + "\\n\nA: devpath=" + number +
      "\\n\nA: bConfigurationValue=1\\n\nA: speed=12\\n\nH: descriptors=" + Hex(Descriptors(spec)) + "\n";
  GError* error = nullptr;
  if (!umockdev_testbed_add_from_string(impl_->testbed, record.c_str(), &error)) {
    // The message is copied first because clearing the error frees it.
    const std::string why = error ? error->message : "unknown";
    g_clear_error(&error);
    throw std::runtime_error("cannot add the device: " + why);
  }
  // Stored last, so a port is known only once both testbed steps have worked; Unplug, Written and
  // Controls throw for a port that is not in the map.
  impl_->devices[spec.port] = std::move(device);
}

void Usbfs::SetNodeMode(int port, unsigned mode) {
  char node[32];
  std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", port + 1);
  // The node lies below the testbed's root folder, so the mode of the host's own device node is
  // not touched.
  const std::string path = std::string(umockdev_testbed_get_root_dir(impl_->testbed)) + node;
  if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot change the mode of " + path);
}

void Usbfs::Unplug(int port) {
  Device& device = *impl_->devices.at(port);
  std::lock_guard<std::mutex> lock(device.mutex);
  // Only the flag changes: the sysfs entries and the node stay, and later ioctls are answered
  // according to it.
  device.gone = true;
}

std::vector<std::array<uint8_t, 8>> Usbfs::Controls(int port) const {
  const Device& device = *impl_->devices.at(port);
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.controls;
}

std::vector<std::vector<uint8_t>> Usbfs::Written(int port) const {
  const Device& device = *impl_->devices.at(port);
  // The result is copied under the lock, so the caller can go through it while more transfers
  // arrive.
  std::lock_guard<std::mutex> lock(device.mutex);
  return device.written;
}

}  // namespace usbfstest
