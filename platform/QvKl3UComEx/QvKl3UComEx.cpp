// Vendor USB driver interface over its simulated backend, the bus of
// simulated devices.
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

#include <mutex>
#include <vector>

#include "platform/QvKl3UComEx/SimBus.h"

namespace quorvel::vusb {

namespace {

// devices_ and open_ are parallel vectors under one mutex: Attach grows both and Clear empties
// both, so an index valid in one is valid in the other. Devices are not removed singly, so an
// index keeps its device until Clear.
class Bus final : public SimBus {
 public:
  int32_t Attach(std::shared_ptr<SimDevice> device) override {
    std::lock_guard lock(mutex_);
    // With 100 devices attached, indexes 0 to 99 are taken and the next call gets -1. A null
    // device gets -1 too, so SetOpen can dereference an entry without a check.
    if (!device || devices_.size() >= static_cast<size_t>(kMaxDevices)) return -1;
    devices_.push_back(std::move(device));
    open_.push_back(false);
    return static_cast<int32_t>(devices_.size() - 1);
  }

  void Clear() override {
    std::lock_guard lock(mutex_);
    // Drops the bus's references without calling Close; a device lives on while someone else still
    // holds a shared_ptr to it.
    devices_.clear();
    open_.clear();
  }

  int32_t Count() const override {
    std::lock_guard lock(mutex_);
    return static_cast<int32_t>(devices_.size());
  }

  std::shared_ptr<SimDevice> Device(int32_t index) const override {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return nullptr;
    return devices_[index];
  }

  bool IsOpen(int32_t index) const override {
    std::lock_guard lock(mutex_);
    return index >= 0 && static_cast<size_t>(index) < open_.size() && open_[index];
  }

  // Opening an open device fails, while closing a closed one returns 0. The device's own Open and
  // Close run under the bus mutex, so two threads cannot both get past the open_ check.
  int32_t SetOpen(int32_t index, bool open) override {
    std::lock_guard lock(mutex_);
    if (index < 0 || static_cast<size_t>(index) >= devices_.size()) return QVKL3UCOMEX_ERR_NO_DEVICE;
    auto& device = *devices_[index];
    if (open) {
      if (open_[index] || !device.Open()) return QVKL3UCOMEX_ERR_OPEN;
    } else {
      if (!open_[index]) return 0;
      device.Close();
    }
    open_[index] = open;
    return 0;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<SimDevice>> devices_;
  std::vector<bool> open_;
};

}  // namespace

SimBus& SimBus::Instance() {
  // Created on first use and not deleted, so it stays usable during process exit. The fill gets
  // the new bus by reference, since entering Instance() again while the static is being
  // initialised is undefined.
  static SimBus* bus = [] {
    auto* b = new Bus();
    // A broken scenario leaves the bus empty; the platform says why.
    quorvel::platform::FillSimBackend(*b);
    return b;
  }();
  return *bus;
}

namespace {

// The device at `index` when this process has it open.
std::shared_ptr<SimDevice> OpenDevice(int32_t index, int32_t* rc) {
  auto& bus = SimBus::Instance();
  auto device = bus.Device(index);
  if (!device) {
    *rc = QVKL3UCOMEX_ERR_NO_DEVICE;
    return nullptr;
  }
  if (!bus.IsOpen(index)) {
    *rc = QVKL3UCOMEX_ERR_NOT_OPEN;
    return nullptr;
  }
  *rc = 0;
  return device;
}

}  // namespace

}  // namespace quorvel::vusb

using quorvel::vusb::SimBus;

extern "C" {

int32_t QvKl3UComEx_GetConnectNum(void) {
  return SimBus::Instance().Count();
}

int32_t QvKl3UComEx_OpenDevice(int32_t index) {
  return SimBus::Instance().SetOpen(index, true);
}

int32_t QvKl3UComEx_CloseDevice(int32_t index) {
  return SimBus::Instance().SetOpen(index, false);
}

int32_t QvKl3UComEx_SndData(int32_t index, const uint8_t* packet, int32_t length) {
  if (!packet || length <= 0 || length > 64) return QVKL3UCOMEX_ERR_ARGUMENT;
  int32_t rc = 0;
  auto device = quorvel::vusb::OpenDevice(index, &rc);
  if (!device) return rc;
  return device->Send(packet, length);
}

int32_t QvKl3UComEx_RcvData(int32_t index, uint8_t* buffer, int32_t timeoutSec, int32_t* size,
                            int32_t packetNo) {
  if (!buffer || !size || timeoutSec < 0) return QVKL3UCOMEX_ERR_ARGUMENT;
  *size = 0;
  int32_t rc = 0;
  auto device = quorvel::vusb::OpenDevice(index, &rc);
  if (!device) return rc;
  // The bus mutex is not held here, so while this waits another thread can still reach the device
  // through QvKl3UComEx_VendReq and abort the receive.
  return device->Receive(buffer, size, timeoutSec, packetNo);
}

int32_t QvKl3UComEx_VendReq(int32_t index, int32_t request) {
  auto device = SimBus::Instance().Device(index);
  if (!device) return QVKL3UCOMEX_ERR_NO_DEVICE;
  return device->VendorRequest(request);
}

}  // extern "C"
