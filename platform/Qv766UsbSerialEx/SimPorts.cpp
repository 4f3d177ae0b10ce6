// The simulated backend: devices registered in-process behind port numbers.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "platform/Qv766UsbSerialEx/Internal.h"

namespace quorvel::serial {

namespace {

struct Slot {
  std::shared_ptr<SimSerialDevice> device;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool heldElsewhere = false;
  bool open = false;              // guarded by the state's mutex
  std::atomic<bool> gone{false};  // detached: the open handle fails
};

}  // namespace

struct SimSerialPorts::State {
  mutable std::mutex mutex;
  std::map<int32_t, std::shared_ptr<Slot>> slots;
  bool attached = false;
  std::atomic<double> timeScale{1.0};
  std::atomic<int64_t> virtualMillis{0};
};

SimSerialPorts::SimSerialPorts() : state_(std::make_unique<State>()) {}

SimSerialPorts& SimSerialPorts::Instance() {
  static SimSerialPorts* ports = new SimSerialPorts();  // lives as long as the process
  return *ports;
}

int32_t SimSerialPorts::Attach(std::shared_ptr<SimSerialDevice> device, uint16_t vendorId, uint16_t productId,
                               int32_t port) {
  if (!device || port < 0 || port > QV766_PORT_COUNT) return 0;
  std::lock_guard lock(state_->mutex);
  if (port == 0) {
    for (int32_t p = 1; p <= QV766_PORT_COUNT && port == 0; ++p)
      if (!state_->slots.count(p)) port = p;
    if (port == 0) return 0;
  } else if (state_->slots.count(port)) {
    return 0;
  }
  auto slot = std::make_shared<Slot>();
  slot->device = std::move(device);
  slot->vendorId = vendorId;
  slot->productId = productId;
  state_->slots[port] = std::move(slot);
  state_->attached = true;
  return port;
}

void SimSerialPorts::Detach(int32_t port) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->slots.find(port);
  if (it == state_->slots.end()) return;
  it->second->gone = true;
  state_->slots.erase(it);
}

void SimSerialPorts::SetHeldElsewhere(int32_t port, bool held) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->slots.find(port);
  if (it != state_->slots.end()) it->second->heldElsewhere = held;
}

void SimSerialPorts::Clear() {
  std::lock_guard lock(state_->mutex);
  for (auto& [port, slot] : state_->slots) slot->gone = true;
  state_->slots.clear();
  state_->attached = false;
}

bool SimSerialPorts::Active() const {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->attached) return true;
  }
  const char* scenario = std::getenv("QUORVEL_SIM");
  return scenario && *scenario;
}

std::shared_ptr<SimSerialDevice> SimSerialPorts::Device(int32_t port) const {
  std::lock_guard lock(state_->mutex);
  auto it = state_->slots.find(port);
  return it == state_->slots.end() ? nullptr : it->second->device;
}

void SimSerialPorts::SetTimeScale(double scale) {
  state_->timeScale = scale < 0 ? 0 : scale;
}
double SimSerialPorts::TimeScale() const {
  return state_->timeScale;
}
int64_t SimSerialPorts::VirtualMillis() const {
  return state_->virtualMillis;
}

void Wait(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  auto& ports = SimSerialPorts::Instance();
  ports.state().virtualMillis += milliseconds;
  const double scale = ports.TimeScale();
  if (scale > 0) std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * scale));
}

namespace detail {
namespace {

class SimPort final : public OpenPort {
 public:
  SimPort(std::shared_ptr<Slot> slot, std::mutex& mutex) : slot_(std::move(slot)), mutex_(mutex) {}
  ~SimPort() override {
    slot_->device->Close();
    std::lock_guard lock(mutex_);
    slot_->open = false;
  }

  int32_t Flush(int32_t which) override {
    if (slot_->gone) return 0;
    slot_->device->Purge(which);
    return 1;
  }
  int32_t Write(const uint8_t* bytes, int32_t count) override {
    if (slot_->gone || !slot_->device->Write(bytes, static_cast<size_t>(count))) return QV766_ERR_WRITE;
    return count;
  }
  int32_t Read(uint8_t* buffer, int32_t count) override {
    if (slot_->gone) return QV766_ERR_READ;
    const int32_t n = slot_->device->Read(buffer, static_cast<size_t>(count));
    return n < 0 ? QV766_ERR_READ : n;
  }
  int32_t ReadWait(uint8_t* buffer, int32_t expected, int32_t budgetMs, int32_t stepMs) override {
    int32_t got = 0;
    int32_t waited = 0;
    while (got < expected) {
      const int32_t n = Read(buffer + got, expected - got);
      if (n < 0) break;
      got += n;
      if (got == expected || waited >= budgetMs) break;
      const int32_t step = std::min(stepMs, budgetMs - waited);
      Wait(step);
      waited += step;
    }
    return got;
  }
  LatchSource Latch() override {
    LatchSource source;
    source.kind = LatchSource::Kind::Answered;
    if (slot_->gone) {
      source.answer = LatchAnswer::Failed;
      return source;
    }
    source.answer = slot_->device->ReadLatch(&source.value);
    return source;
  }

 private:
  std::shared_ptr<Slot> slot_;
  std::mutex& mutex_;
};

}  // namespace

int32_t CheckSimPorts(uint16_t vendorId, uint16_t productId, uint8_t* present) {
  auto& state = SimSerialPorts::Instance().state();
  std::lock_guard lock(state.mutex);
  int32_t matches = 0;
  for (const auto& [port, slot] : state.slots) {
    if (slot->vendorId != vendorId || slot->productId != productId) continue;
    present[port - 1] = 1;
    ++matches;
  }
  return matches > 0 ? 0 : 1;
}

std::unique_ptr<OpenPort> OpenSimPort(int32_t port, int32_t baud, int32_t* rc) {
  auto& state = SimSerialPorts::Instance().state();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(state.mutex);
    auto it = state.slots.find(port);
    if (it == state.slots.end()) {
      *rc = QV766_ERR_NO_PORT;
      return nullptr;
    }
    slot = it->second;
    if (slot->heldElsewhere || slot->open) {
      *rc = QV766_ERR_BUSY;
      return nullptr;
    }
    slot->open = true;
  }
  if (!slot->device->Open(baud)) {
    std::lock_guard lock(state.mutex);
    slot->open = false;
    *rc = QV766_ERR_NO_PORT;
    return nullptr;
  }
  *rc = 0;
  return std::make_unique<SimPort>(std::move(slot), state.mutex);
}

}  // namespace detail
}  // namespace quorvel::serial
