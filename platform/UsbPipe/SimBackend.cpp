// The simulated backend: devices attached in-process (by tests, or from the
// scenario of QUORVEL_SIM) serve the pipe transfers.
#include <atomic>
#include <mutex>
#include <vector>

#include "platform/UsbPipe/Backends.h"
#include "platform/UsbPipe/SimPipe.h"

namespace quorvel::usbpipe {
namespace {

// Holds the attached devices and the family ids under one mutex, while active_ is atomic, so the
// check of which backend is in use takes no lock. Attach and Clear change the flag inside the
// lock, together with the list it describes.
class Backend final : public SimPipeBackend {
 public:
  void Attach(std::shared_ptr<SimPipeDevice> device) override {
    if (!device) return;
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.push_back(std::move(device));
    active_ = true;
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    devices_.clear();
    active_ = false;
  }
  void SetIds(const FamilyIds& ids) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ids_ = ids;
  }
  FamilyIds Ids() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return ids_;
  }
  bool Active() const { return active_.load(); }
  // Returns a copy, so callers walk the list and call into devices without holding the mutex. The
  // shared pointers keep each device alive even if Clear runs meanwhile.
  std::vector<std::shared_ptr<SimPipeDevice>> Devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimPipeDevice>> devices_;
  FamilyIds ids_;
  std::atomic<bool> active_{false};
};

// The downcast holds because Instance() creates nothing but a Backend.
Backend& TheBackend() {
  return static_cast<Backend&>(SimPipeBackend::Instance());
}

std::string SimPath(const SimPipeDevice& device, size_t index) {
  return detail::MakePath(device.VendorId(), device.ProductId(), "sim" + std::to_string(index));
}

// SimOpen makes this only after the device's Open succeeded, so the Close in the destructor pairs
// with that one Open.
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

SimPipeBackend& SimPipeBackend::Instance() {
  // Built once, on first use, and never deleted, so it stays usable during static destruction. The
  // scenario is filled in through *b, since calling Instance() again inside this initialiser would
  // re-enter it.
  static SimPipeBackend* backend = [] {
    auto* b = new Backend();
    // A broken scenario leaves the backend empty; the platform says why.
    quorvel::platform::FillSimBackend(*b);
    return b;
  }();
  return *backend;
}

namespace detail {

bool SimActive() {
  return TheBackend().Active();
}

std::vector<DeviceEntry> SimEnumerate() {
  std::vector<DeviceEntry> entries;
  const auto devices = TheBackend().Devices();
  for (size_t i = 0; i < devices.size(); ++i)
    entries.push_back({SimPath(*devices[i], i), devices[i]->VendorId(), devices[i]->ProductId()});
  return entries;
}

// Rebuilds each device's path and compares the whole text. Null means either that no path matches
// or that the device refused the open.
std::unique_ptr<Device> SimOpen(const std::string& path) {
  const auto devices = TheBackend().Devices();
  for (size_t i = 0; i < devices.size(); ++i) {
    if (SimPath(*devices[i], i) != path) continue;
    if (!devices[i]->Open()) return nullptr;
    return std::make_unique<SimOpened>(devices[i]);
  }
  return nullptr;
}

FamilyIds SimFamilyIds() {
  return TheBackend().Ids();
}

}  // namespace detail
}  // namespace quorvel::usbpipe
