// The simulated backend: devices attached in-process (by tests, or from the
// scenario of QUORVEL_SIM) serve the pipe transfers.
#include <mutex>
#include <vector>

#include "platform/UsbPipe/Backends.h"
#include "platform/UsbPipe/SimPipe.h"

namespace quorvel::usbpipe {

SimPipeDevice::~SimPipeDevice() = default;

namespace detail {
namespace {

struct SimBus {
  std::mutex mutex;
  std::vector<std::shared_ptr<SimPipeDevice>> devices;
  FamilyIds ids;
};

SimBus& Bus() {
  static SimBus* bus = new SimBus();
  return *bus;
}

std::string SimPath(const SimPipeDevice& device, size_t index) {
  return MakePath(device.VendorId(), device.ProductId(), "sim" + std::to_string(index));
}

class SimOpened final : public Device {
 public:
  explicit SimOpened(std::shared_ptr<SimPipeDevice> device) : device_(std::move(device)) {}
  ~SimOpened() override { device_->Close(); }
  bool OpenPipe(int32_t pipe) override {
    if (pipe != kReadPipe && pipe != kWritePipe) return false;
    return device_->OpenPipe(pipe);
  }
  Status Transfer(int32_t pipe, uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) override {
    *done = 0;
    if (length < 0) return Status::kError;
    if (timeoutMs < 1) timeoutMs = 1;
    if (pipe == kWritePipe) return device_->Write(buffer, length, timeoutMs, done);
    if (pipe == kReadPipe) return device_->Read(buffer, length, timeoutMs, done);
    return Status::kError;
  }
  bool AbortPipe(int32_t pipe) override {
    if (pipe != kReadPipe && pipe != kWritePipe) return false;
    device_->Abort(pipe);
    return true;
  }
  bool Reset() override { return device_->Reset(); }

 private:
  std::shared_ptr<SimPipeDevice> device_;
};

}  // namespace

std::vector<DeviceEntry> SimEnumerate() {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  std::vector<DeviceEntry> entries;
  for (size_t i = 0; i < Bus().devices.size(); ++i) {
    const auto& device = Bus().devices[i];
    entries.push_back({SimPath(*device, i), device->VendorId(), device->ProductId()});
  }
  return entries;
}

std::unique_ptr<Device> SimOpen(const std::string& path) {
  std::shared_ptr<SimPipeDevice> device;
  {
    std::lock_guard<std::mutex> lock(Bus().mutex);
    for (size_t i = 0; i < Bus().devices.size(); ++i) {
      if (SimPath(*Bus().devices[i], i) == path) device = Bus().devices[i];
    }
  }
  if (!device || !device->Open()) return nullptr;
  return std::make_unique<SimOpened>(std::move(device));
}

FamilyIds SimFamilyIds() {
  std::lock_guard<std::mutex> lock(Bus().mutex);
  return Bus().ids;
}

}  // namespace detail

void AttachSimDevice(std::shared_ptr<SimPipeDevice> device) {
  if (!device) return;
  std::lock_guard<std::mutex> lock(detail::Bus().mutex);
  detail::Bus().devices.push_back(std::move(device));
}

void ClearSimDevices() {
  std::lock_guard<std::mutex> lock(detail::Bus().mutex);
  detail::Bus().devices.clear();
}

void SetSimFamilyIds(const FamilyIds& ids) {
  std::lock_guard<std::mutex> lock(detail::Bus().mutex);
  detail::Bus().ids = ids;
}

}  // namespace quorvel::usbpipe
