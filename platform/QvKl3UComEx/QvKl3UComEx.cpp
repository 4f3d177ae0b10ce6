// Vendor USB driver interface over the simulated bus.
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/Scenario.h"

namespace quorvel::vusb {

struct SimBus::State {
  mutable std::mutex mutex;
  std::vector<std::shared_ptr<SimDevice>> devices;
  std::vector<bool> open;
  std::atomic<double> timeScale{1.0};
  std::atomic<int64_t> virtualMillis{0};
};

SimBus::SimBus() : state_(std::make_unique<State>()) {}

SimBus& SimBus::Instance() {
  static SimBus* bus = [] {
    auto* b = new SimBus();
    if (const char* path = std::getenv("QUORVEL_SIM"); path && *path) {
      std::string error;
      // A broken scenario leaves an empty bus; say why once.
      if (!b->LoadScenario(path, &error)) std::fprintf(stderr, "QUORVEL_SIM %s: %s\n", path, error.c_str());
      if (auto scale = sim::ScenarioTimeScale(path); scale >= 0) b->SetTimeScale(scale);
    }
    return b;
  }();
  return *bus;
}

int32_t SimBus::Attach(std::shared_ptr<SimDevice> device) {
  std::lock_guard lock(state_->mutex);
  if (!device || state_->devices.size() >= static_cast<size_t>(kMaxDevices)) return -1;
  state_->devices.push_back(std::move(device));
  state_->open.push_back(false);
  return static_cast<int32_t>(state_->devices.size() - 1);
}

void SimBus::Clear() {
  std::lock_guard lock(state_->mutex);
  state_->devices.clear();
  state_->open.clear();
}

bool SimBus::LoadScenario(const std::string& path, std::string* error) {
  std::vector<std::shared_ptr<SimDevice>> devices;
  if (!sim::MakeVendorUsbDevices(path, &devices, error)) return false;
  if (devices.size() > static_cast<size_t>(kMaxDevices)) {
    if (error) *error = "more than 100 vendor-USB devices";
    return false;
  }
  std::lock_guard lock(state_->mutex);
  state_->devices = std::move(devices);
  state_->open.assign(state_->devices.size(), false);
  return true;
}

int32_t SimBus::Count() const {
  std::lock_guard lock(state_->mutex);
  return static_cast<int32_t>(state_->devices.size());
}

std::shared_ptr<SimDevice> SimBus::Device(int32_t index) const {
  std::lock_guard lock(state_->mutex);
  if (index < 0 || static_cast<size_t>(index) >= state_->devices.size()) return nullptr;
  return state_->devices[index];
}

bool SimBus::IsOpen(int32_t index) const {
  std::lock_guard lock(state_->mutex);
  return index >= 0 && static_cast<size_t>(index) < state_->open.size() && state_->open[index];
}

int32_t SimBus::SetOpen(int32_t index, bool open) {
  std::lock_guard lock(state_->mutex);
  if (index < 0 || static_cast<size_t>(index) >= state_->devices.size()) return QVKL3UCOMEX_ERR_NO_DEVICE;
  auto& device = *state_->devices[index];
  if (open) {
    if (state_->open[index] || !device.Open()) return QVKL3UCOMEX_ERR_OPEN;
  } else {
    if (!state_->open[index]) return 0;
    device.Close();
  }
  state_->open[index] = open;
  return 0;
}

void SimBus::SetTimeScale(double scale) {
  state_->timeScale = scale < 0 ? 0 : scale;
}
double SimBus::TimeScale() const {
  return state_->timeScale;
}
int64_t SimBus::VirtualMillis() const {
  return state_->virtualMillis;
}

void Wait(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  auto& state = *SimBus::Instance().state_;
  state.virtualMillis += milliseconds;
  const double scale = state.timeScale;
  if (scale > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * scale));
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
  return device->Receive(buffer, size, timeoutSec, packetNo);
}

int32_t QvKl3UComEx_VendReq(int32_t index, int32_t request) {
  auto device = SimBus::Instance().Device(index);
  if (!device) return QVKL3UCOMEX_ERR_NO_DEVICE;
  return device->VendorRequest(request);
}

}  // extern "C"
