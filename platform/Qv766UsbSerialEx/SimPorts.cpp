// The simulated backend: devices registered in-process behind port numbers.
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Internal.h"

namespace quorvel::serial {
namespace {

// Keeps simulated devices in numbered slots and lets the serial layer probe, check and open them
// as if they were ports. Ports owns the slot map under one mutex; the functions in detail look a
// slot up there, and OpenSimPort hands it to a SimPort, which shares ownership. Detaching
// therefore removes the number at once, while an open handle keeps its slot alive and sees the
// gone flag. Exclusive use rests on the open flag, set by OpenSimPort and cleared when the SimPort
// is destroyed.
struct Slot {
  std::shared_ptr<SimSerialDevice> device;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  bool heldElsewhere = false;
  bool noAccess = false;
  uint64_t attachment = 0;        // counts attachments: another device behind the port is another slot
  bool open = false;              // guarded by the ports' mutex
  // Atomic because SimPort reads it without the ports' mutex, while Detach and Clear set it under
  // that mutex.
  std::atomic<bool> gone{false};  // detached: the open handle fails
};

class Ports final : public SimSerialPorts {
 public:
  int32_t Attach(std::shared_ptr<SimSerialDevice> device, uint16_t vendorId, uint16_t productId,
                 int32_t port) override {
    if (!device || port < 0 || port > QV766_PORT_COUNT) return 0;
    std::lock_guard lock(mutex);
    if (port == 0) {
      // Takes the lowest free number: with 1 and 3 taken, port becomes 2 and the loop ends. If it
      // is still 0 afterwards, all 256 are in use.
      for (int32_t p = 1; p <= QV766_PORT_COUNT && port == 0; ++p)
        if (!slots.count(p)) port = p;
      if (port == 0) return 0;
    } else if (slots.count(port)) {
      return 0;
    }
    auto slot = std::make_shared<Slot>();
    slot->device = std::move(device);
    slot->vendorId = vendorId;
    slot->productId = productId;
    slot->attachment = ++attachments;
    slots[port] = std::move(slot);
    attached = true;
    return port;
  }

  // The number is free for another Attach at once. The attached flag stays set, so the backend
  // remains active even with no slot left; only Clear resets it.
  void Detach(int32_t port) override {
    std::lock_guard lock(mutex);
    auto it = slots.find(port);
    if (it == slots.end()) return;
    it->second->gone = true;
    slots.erase(it);
  }

  void SetHeldElsewhere(int32_t port, bool held) override {
    std::lock_guard lock(mutex);
    auto it = slots.find(port);
    if (it != slots.end()) it->second->heldElsewhere = held;
  }

  void SetNoAccess(int32_t port, bool noAccess) override {
    std::lock_guard lock(mutex);
    auto it = slots.find(port);
    if (it != slots.end()) it->second->noAccess = noAccess;
  }

  void Clear() override {
    std::lock_guard lock(mutex);
    // Open handles share the slots and outlive the map, so each slot is marked before the map lets
    // go of it.
    for (auto& [port, slot] : slots) slot->gone = true;
    slots.clear();
    attached = false;
  }

  bool Active() const override {
    {
      std::lock_guard lock(mutex);
      if (attached) return true;
    }
    return !platform::SimScenarioPath().empty();
  }

  std::shared_ptr<SimSerialDevice> Device(int32_t port) const override {
    std::lock_guard lock(mutex);
    auto it = slots.find(port);
    return it == slots.end() ? nullptr : it->second->device;
  }

  void UseBridgeIds(const std::string& kind, BridgeIds ids) override { SetBridgeIds(kind, ids); }

  mutable std::mutex mutex;
  std::map<int32_t, std::shared_ptr<Slot>> slots;
  bool attached = false;
  uint64_t attachments = 0;
};

Ports& ThePorts() {
  // Never destroyed, because every SimPort keeps a reference to the mutex inside. The filling runs
  // during the static's initialisation: other threads wait for it, and code called from there must
  // use the object it is given, since calling ThePorts again would re-enter the unfinished
  // initialisation.
  static Ports* ports = [] {
    auto* p = new Ports();  // lives as long as the process
    // A broken scenario leaves the ports empty; the platform says why.
    platform::FillSimBackend(*p);
    return p;
  }();
  return *ports;
}

}  // namespace

SimSerialPorts& SimSerialPorts::Instance() {
  return ThePorts();
}

namespace detail {
namespace {

class SimPort final : public OpenPort {
 public:
  SimPort(std::shared_ptr<Slot> slot, std::mutex& mutex, int32_t baud)
      : slot_(std::move(slot)), mutex_(mutex) {
    line_.baud = baud;
  }
  ~SimPort() override {
    // The device is closed before the open flag is cleared. In the other order a new open could
    // reach the device first and then be closed by this handle.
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
  // The budget passes in protocol time: steps of the platform clock.
  int32_t ReadWait(uint8_t* buffer, int32_t expected, int32_t budgetMs, int32_t stepMs) override {
    int32_t got = 0;
    int32_t waited = 0;
    // Reads once more after the last pause. With a budget of 25 and steps of 10 it pauses 10, 10
    // and 5 and reads four times. stepMs must be at least 1, or waited would not advance. A
    // failure ends the loop with the bytes already taken, and the next Read reports it.
    while (got < expected) {
      const int32_t n = Read(buffer + got, expected - got);
      if (n < 0) break;
      got += n;
      if (got == expected || waited >= budgetMs) break;
      const int32_t step = std::min(stepMs, budgetMs - waited);
      platform::Wait(step);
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
  // A simulated line keeps its settings; its device sees bytes only.
  bool GetLine(LineSettings* line) override {
    if (slot_->gone) return false;
    std::lock_guard lock(lineMutex_);
    *line = line_;
    return true;
  }
  bool SetLine(const LineSettings& line) override {
    if (slot_->gone) return false;
    std::lock_guard lock(lineMutex_);
    line_ = line;
    return true;
  }
  // Write hands its bytes straight to the device, so nothing is ever queued here.
  int32_t TransmitQueued() override { return slot_->gone ? -1 : 0; }

 private:
  std::shared_ptr<Slot> slot_;
  std::mutex& mutex_;
  std::mutex lineMutex_;
  LineSettings line_;
};

}  // namespace

bool SimActive() {
  return ThePorts().Active();
}

PortAccess ProbeSimPort(int32_t port) {
  auto& ports = ThePorts();
  std::lock_guard lock(ports.mutex);
  auto it = ports.slots.find(port);
  if (it == ports.slots.end()) return PortAccess::Absent;
  // Tested in the same order as in OpenSimPort, so a port that is both refused and held counts as
  // refused in both.
  if (it->second->noAccess) return PortAccess::NoAccess;
  if (it->second->heldElsewhere || it->second->open) return PortAccess::Busy;
  return PortAccess::Free;
}

std::string SimPortIdentity(int32_t port) {
  auto& ports = ThePorts();
  std::lock_guard lock(ports.mutex);
  auto it = ports.slots.find(port);
  if (it == ports.slots.end()) return {};
  // The longest text has 34 characters, with a 20-digit attachment count, so 48 bytes are enough.
  char text[48];
  std::snprintf(text, sizeof text, "sim %04x:%04x %llu", it->second->vendorId, it->second->productId,
                static_cast<unsigned long long>(it->second->attachment));
  return text;
}

int32_t CheckSimPorts(uint16_t vendorId, uint16_t productId, uint8_t* present) {
  auto& ports = ThePorts();
  std::lock_guard lock(ports.mutex);
  int32_t matches = 0;
  for (const auto& [port, slot] : ports.slots) {
    if (slot->vendorId != vendorId || slot->productId != productId) continue;
    // Only ones are written; the table must arrive zeroed. Port 1 is byte 0.
    present[port - 1] = 1;
    ++matches;
  }
  return matches > 0 ? 0 : 1;
}

std::unique_ptr<OpenPort> OpenSimPort(int32_t port, int32_t baud, int32_t* rc) {
  auto& ports = ThePorts();
  std::shared_ptr<Slot> slot;
  {
    std::lock_guard lock(ports.mutex);
    auto it = ports.slots.find(port);
    if (it == ports.slots.end()) {
      *rc = QV766_ERR_NO_PORT;
      return nullptr;
    }
    slot = it->second;
    if (slot->noAccess) {
      *rc = QV766_ERR_NO_PORT;
      return nullptr;
    }
    if (slot->heldElsewhere || slot->open) {
      *rc = QV766_ERR_BUSY;
      return nullptr;
    }
    // Marked under the same lock as the checks above, so two threads cannot both take the port.
    // The device's own Open runs after the lock is released, so a slow device does not hold up the
    // other ports.
    slot->open = true;
  }
  if (!slot->device->Open(baud)) {
    // No SimPort exists yet to clear the flag, so a refused open has to give the port back here.
    std::lock_guard lock(ports.mutex);
    slot->open = false;
    *rc = QV766_ERR_NO_PORT;
    return nullptr;
  }
  // As the system port does on open: what the device sent while the port
  // was closed, and what was left to send, is gone.
  slot->device->Purge(0);
  slot->device->Purge(1);
  *rc = 0;
  return std::make_unique<SimPort>(std::move(slot), ports.mutex, baud);
}

}  // namespace detail
}  // namespace quorvel::serial
