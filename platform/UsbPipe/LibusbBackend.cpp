// The real backend: libusb bulk transfers on interface 0 of the maker's
// vendor interface. The kernel driver of interface 0, if any, is detached
// while the device is open.
#include <libusb.h>

#include <algorithm>
#include <mutex>

#include "platform/UsbIds.h"
#include "platform/UsbPipe/Backends.h"

namespace quorvel::usbpipe::detail {
namespace {

// One context serves the whole process and is made by the first caller, whatever the thread. If
// that fails, later calls get null too, since call_once does not try again.
libusb_context* Context() {
  static libusb_context* context = nullptr;
  static std::once_flag once;
  std::call_once(once, [] {
    if (libusb_init(&context) != 0) context = nullptr;
  });
  return context;
}

// Where the device sits: bus number and port path, e.g. "1-2.3".
std::string Place(libusb_device* device) {
  uint8_t ports[8];
  const int count = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string place = std::to_string(libusb_get_bus_number(device)) + "-";
  for (int i = 0; i < count; ++i) {
    if (i) place += ".";
    place += std::to_string(ports[i]);
  }
  // Without port numbers (none known, or an error) the device address takes their place, for
  // example "1-5". Unlike a port path, an address can change when the device is plugged in again,
  // and a path remembered earlier then no longer matches.
  if (count <= 0) place += std::to_string(libusb_get_device_address(device));
  return place;
}

// Whether interface 0 of the active (or first) configuration is a vendor interface.
bool HasVendorInterface0(libusb_device* device) {
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(device, &config) != 0 &&
      libusb_get_config_descriptor(device, 0, &config) != 0)
    return false;
  bool vendor = false;
  // The number in the descriptor decides, not the position in the array, as the two need not
  // agree.
  for (int i = 0; i < config->bNumInterfaces && !vendor; ++i) {
    const libusb_interface& itf = config->interface[i];
    for (int a = 0; a < itf.num_altsetting; ++a) {
      const libusb_interface_descriptor& d = itf.altsetting[a];
      if (d.bInterfaceNumber == 0 && d.bAlternateSetting == 0 &&
          d.bInterfaceClass == LIBUSB_CLASS_VENDOR_SPEC)
        vendor = true;
    }
  }
  libusb_free_config_descriptor(config);
  return vendor;
}

struct Found {
  DeviceEntry entry;
  libusb_device* device = nullptr;
};

// Present devices in path order; the caller unreferences their devices.
std::vector<Found> Scan(const FamilyIds& ids) {
  std::vector<Found> found;
  // Without a vendor of its own the cable is looked for under the collector's. Only vendors filter
  // here; the product ids in ids play no part.
  const uint16_t cableVendor = ids.cableVendor ? ids.cableVendor : ids.vendor;
  if (ids.vendor == 0 && cableVendor == 0) return found;
  libusb_context* context = Context();
  if (!context) return found;
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor descriptor;
    if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
    // An unset vendor is 0, so a device reporting vendor 0 must be skipped or it would match that
    // setting.
    if (descriptor.idVendor == 0 || (descriptor.idVendor != ids.vendor && descriptor.idVendor != cableVendor))
      continue;
    if (!HasVendorInterface0(list[i])) continue;
    Found f;
    f.entry.vendorId = descriptor.idVendor;
    f.entry.productId = descriptor.idProduct;
    f.entry.path = MakePath(descriptor.idVendor, descriptor.idProduct, Place(list[i]));
    // Freeing the list below drops its reference to every device, so a device that is kept needs
    // one of its own.
    f.device = libusb_ref_device(list[i]);
    found.push_back(f);
  }
  if (count >= 0) libusb_free_device_list(list, 1);
  std::sort(found.begin(), found.end(),
            [](const Found& a, const Found& b) { return a.entry.path < b.entry.path; });
  return found;
}

// Owns the handle and closes it when destroyed. Claim has to succeed before any transfer; the
// endpoints are read earlier, in the constructor, as descriptors need no claim.
class LibusbDevice final : public Device {
 public:
  static constexpr int kDrainPackets = 64;
  static constexpr unsigned kDrainTimeoutMs = 2;

  explicit LibusbDevice(libusb_device_handle* handle) : handle_(handle) { FindEndpoints(); }
  ~LibusbDevice() override {
    if (claimed_) libusb_release_interface(handle_, 0);
    libusb_close(handle_);
  }
  bool Claim() {
    // Must come before the claim, which then detaches the kernel driver; releasing the interface
    // attaches it again. The result is ignored because the claim itself shows whether the
    // interface could be taken.
    libusb_set_auto_detach_kernel_driver(handle_, 1);
    claimed_ = libusb_claim_interface(handle_, 0) == 0;
    return claimed_;
  }

  bool OpenPipe(int32_t pipe) override {
    if (pipe == kReadPipe) return in_ != 0;
    if (pipe == kWritePipe) return out_ != 0;
    return false;
  }

  Status Transfer(int32_t pipe, uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) override {
    *done = 0;
    // 0 can stand for "no such pipe" because endpoint 0 is the control endpoint and never a bulk
    // one.
    const uint8_t endpoint = pipe == kReadPipe ? in_ : pipe == kWritePipe ? out_ : 0;
    if (!endpoint || length < 0) return Status::kError;
    int transferred = 0;
    // libusb cancels the transfer when its time-out runs out; 0 would mean none.
    const int rc = libusb_bulk_transfer(handle_, endpoint, buffer, length, &transferred,
                                        static_cast<unsigned>(std::max(timeoutMs, 1)));
    *done = transferred;
    // The byte count is already set, so a time-out can come with part of the data.
    switch (rc) {
      case 0:
        return Status::kOk;
      case LIBUSB_ERROR_TIMEOUT:
        return Status::kTimeout;
      case LIBUSB_ERROR_NO_DEVICE:
        return Status::kNoDevice;
      default:
        return Status::kError;
    }
  }

  bool AbortPipe(int32_t pipe) override {
    // Transfers are synchronous, so nothing of ours is pending on either pipe.
    // Clearing the read pipe drains what the device already has waiting (a
    // late reply to an earlier command), so the next reply read is its own.
    if (pipe == kWritePipe) return out_ != 0;
    if (pipe != kReadPipe || !in_) return false;
    uint8_t scratch[64];
    // Ends at the first failed read, usually the 2 ms time-out of an empty pipe. The limit of 64
    // reads of 64 bytes (4096 bytes) keeps a device that sends without pause from holding the
    // caller.
    for (int i = 0; i < kDrainPackets; ++i) {
      int transferred = 0;
      if (libusb_bulk_transfer(handle_, in_, scratch, sizeof scratch, &transferred, kDrainTimeoutMs) != 0)
        break;
    }
    return true;
  }

  bool Reset() override { return libusb_reset_device(handle_) == 0; }

 private:
  void FindEndpoints() {
    libusb_config_descriptor* config = nullptr;
    // On failure both endpoints stay 0, so OpenPipe refuses either pipe.
    if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) return;
    for (int i = 0; i < config->bNumInterfaces; ++i) {
      const libusb_interface& itf = config->interface[i];
      for (int a = 0; a < itf.num_altsetting; ++a) {
        const libusb_interface_descriptor& d = itf.altsetting[a];
        if (d.bInterfaceNumber != 0 || d.bAlternateSetting != 0) continue;
        for (int e = 0; e < d.bNumEndpoints; ++e) {
          const libusb_endpoint_descriptor& ep = d.endpoint[e];
          if ((ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK) != LIBUSB_TRANSFER_TYPE_BULK) continue;
          if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN) {
            // The first bulk endpoint of each direction wins. The top address bit gives the
            // direction: 0x81 is in, 0x02 is out.
            if (!in_) in_ = ep.bEndpointAddress;
          } else if (!out_) {
            out_ = ep.bEndpointAddress;
          }
        }
      }
    }
    libusb_free_config_descriptor(config);
  }

  libusb_device_handle* handle_;
  bool claimed_ = false;
  uint8_t in_ = 0;
  uint8_t out_ = 0;
};

}  // namespace

// Reads the settings file afresh on every call. An absent or unusable section gives 0, which Scan
// takes as not set; the problem sentences are not passed on.
FamilyIds IniFamilyIds() {
  const platform::UsbIdsFile file = platform::ReadUsbIds(platform::UsbIdsPath());
  auto ids = [&file](const char* section) {
    const auto it = file.sections.find(section);
    return it == file.sections.end() ? platform::UsbIdEntry{} : it->second;
  };
  FamilyIds out;
  out.vendor = ids("WKL73U_01_DLL").vendor.value_or(0);
  out.collector = ids("WKL73U_01_DLL").product.value_or(0);
  out.cableVendor = ids("KL7xLumCom_01_DLL").vendor.value_or(0);
  out.cable = ids("KL7xLumCom_01_DLL").product.value_or(0);
  return out;
}

std::vector<DeviceEntry> LibusbEnumerate(const FamilyIds& ids) {
  std::vector<DeviceEntry> entries;
  for (Found& f : Scan(ids)) {
    entries.push_back(f.entry);
    libusb_unref_device(f.device);
  }
  return entries;
}

std::unique_ptr<Device> LibusbOpen(const std::string& path, const FamilyIds& ids) {
  std::unique_ptr<Device> opened;
  // The loop runs to the end even after a match, because each device from Scan still holds a
  // reference to give back. The open handle keeps its own.
  for (Found& f : Scan(ids)) {
    if (!opened && f.entry.path == path) {
      libusb_device_handle* handle = nullptr;
      if (libusb_open(f.device, &handle) == 0) {
        auto device = std::make_unique<LibusbDevice>(handle);
        // If the claim fails, the unique_ptr destroys the device, which closes the handle.
        if (device->Claim()) opened = std::move(device);
      }
    }
    libusb_unref_device(f.device);
  }
  return opened;
}

}  // namespace quorvel::usbpipe::detail
