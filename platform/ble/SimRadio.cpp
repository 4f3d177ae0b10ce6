/*
 * Simulates the radio in memory, with one shared state behind the radio and every handle it gives
 * out. Watchers, devices and characteristics hold that state and an id or address, and look the
 * peripheral up anew for each operation, so removal or power-off shows at once. Advertisements
 * come from a background thread and from the thread that starts a watcher, notifications from the
 * peripheral's own thread. Both pass through one dispatch lock, which runs handlers one at a time
 * and lets a revoke wait for them. That lock is taken before the state mutex, never while holding
 * it.
 */
#include "platform/ble/SimRadio.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace quorvel::ble {

SimPeripheral::~SimPeripheral() = default;

// Shared ownership lets handles outlive the radio object. The mutex guards the maps and settings
// and is not held while a handler or a peripheral is called, since either may come back into the
// radio.
struct SimRadio::State : std::enable_shared_from_this<SimRadio::State> {
  struct WatcherEntry {
    AdvertisementHandler handler;
    bool started = false;
  };
  struct Subscription {
    uint64_t address;
    Uuid characteristic;
    GattCharacteristic::ValueHandler handler;
  };

  std::mutex mutex;
  std::condition_variable cv;
  std::map<uint64_t, std::shared_ptr<SimPeripheral>> devices;
  bool powered = true;
  std::chrono::milliseconds advInterval{100};
  std::chrono::steady_clock::time_point nextAdvert{};
  std::map<uint64_t, WatcherEntry> watchers;
  std::map<uint64_t, Subscription> subscriptions;
  // Serves watchers and subscriptions alike. It starts at 1, which leaves 0 free to mean "all
  // watchers" in AdvertiseAll.
  uint64_t nextId = 1;
  bool stopping = false;
  std::thread thread;
  // Held while the dispatch thread runs a handler, so that a revoke can wait
  // for the call in flight.
  std::recursive_mutex dispatchMutex;

  // The caller holds the mutex.
  bool AnyStarted() const {
    for (const auto& [id, w] : watchers)
      if (w.started) return true;
    return false;
  }

  // Waits for a handler call in flight (a handler itself may revoke).
  void WaitDispatchIdle() { std::lock_guard wait(dispatchMutex); }

  // Every wake-up goes back to the top and checks all conditions again, so a spurious or unrelated
  // notify does no harm. With no started watcher or the power off, the thread sleeps without a
  // deadline until notified.
  void Run() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      if (powered && AnyStarted()) {
        const auto now = std::chrono::steady_clock::now();
        if (now < nextAdvert) {
          cv.wait_until(lock, nextAdvert);
          continue;
        }
        // Counted from now and not from the missed deadline, so a late round is not made up for:
        // with 100 ms, a round due at 1000 but run at 1030 is followed by one at 1130.
        nextAdvert = now + advInterval;
        std::vector<std::shared_ptr<SimPeripheral>> heard;
        for (const auto& [address, device] : devices) heard.push_back(device);
        // AdvertiseAll locks this mutex itself, after the dispatch lock. The copied pointers keep
        // the devices alive if they are removed meanwhile.
        lock.unlock();
        AdvertiseAll(heard);
        lock.lock();
        continue;
      }
      cv.wait(lock);
    }
  }

  void AdvertiseAll(const std::vector<std::shared_ptr<SimPeripheral>>& heard, uint64_t onlyWatcher = 0) {
    // The devices are asked before the handlers' lock is taken: a device
    // notifies (and so takes that lock) while it holds its own.
    std::vector<Advertisement> adverts;
    // Taken in whole seconds and once per pass, so all advertisements of a pass carry the same
    // timestamp.
    const int64_t now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    for (const auto& device : heard) {
      std::optional<Advertisement> adv = device->Advertise();
      if (!adv) continue;
      adv->address = device->Address();
      adv->timestamp = TicksSince1601(now);
      adverts.push_back(std::move(*adv));
    }
    std::lock_guard busy(dispatchMutex);
    for (const auto& adv : adverts) {
      std::vector<AdvertisementHandler> handlers;
      {
        std::lock_guard lock(mutex);
        // Checked again for each advertisement, because the device may have been removed or the
        // power cut since it was asked, even by a handler earlier in this pass.
        if (!powered || devices.find(adv.address) == devices.end()) continue;
        for (const auto& [id, w] : watchers)
          if (w.started && (onlyWatcher == 0 || id == onlyWatcher)) handlers.push_back(w.handler);
      }
      for (const auto& handler : handlers) {
        try {
          handler(adv);
        } catch (...) {
          // A failing handler ends its own call only.
        }
      }
    }
  }

  // Runs on the thread the peripheral notifies from and returns after the handlers have run.
  // Subscriptions match by address and identifier, not by object, so they do not depend on the
  // characteristic object that made them. A value without a subscriber is dropped.
  void Deliver(uint64_t address, const Uuid& characteristic, const Bytes& value) {
    std::lock_guard busy(dispatchMutex);
    std::vector<GattCharacteristic::ValueHandler> handlers;
    {
      std::lock_guard lock(mutex);
      for (const auto& [id, s] : subscriptions)
        if (s.address == address && s.characteristic == characteristic) handlers.push_back(s.handler);
    }
    for (const auto& handler : handlers) {
      // An exception must not reach the notifying peripheral or keep the remaining handlers from
      // their value.
      try {
        handler(value);
      } catch (...) {
      }
    }
  }

  // Null both when the power is off and when the address is unknown. The returned pointer keeps
  // the peripheral alive after the lock is released, even if it is removed.
  std::shared_ptr<SimPeripheral> Reachable(uint64_t address) {
    std::lock_guard lock(mutex);
    if (!powered) return nullptr;
    auto it = devices.find(address);
    return it == devices.end() ? nullptr : it->second;
  }
};

namespace {

[[noreturn]] void ThrowClosed() {
  throw Error(kErrClosed, "the device is not connected");
}

}  // namespace

class SimWatcher final : public Watcher {
 public:
  SimWatcher(std::shared_ptr<SimRadio::State> state, uint64_t id) : state_(std::move(state)), id_(id) {}
  // Stop comes first, so a handler call in flight ends before the entry goes.
  ~SimWatcher() override {
    Stop();
    std::lock_guard lock(state_->mutex);
    state_->watchers.erase(id_);
  }

  WatcherStatus Status() override {
    std::lock_guard lock(state_->mutex);
    return status_;
  }

  // The first pass runs the handler on the calling thread, before Start returns. A stopped watcher
  // can be started again.
  void Start() override {
    std::vector<std::shared_ptr<SimPeripheral>> inRange;
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->powered) throw Error(kErrAdapterOff, "the Bluetooth adapter is off");
      if (status_ == WatcherStatus::Started) return;
      // Must be set before AdvertiseAll, which skips watchers that are not started.
      state_->watchers[id_].started = true;
      status_ = WatcherStatus::Started;
      // Puts the thread's next round a full interval away, as the pass below already covers this
      // moment. The deadline is shared, so it moves for other started watchers too.
      state_->nextAdvert = std::chrono::steady_clock::now() + state_->advInterval;
      for (const auto& [address, device] : state_->devices) inRange.push_back(device);
    }
    // Every device in range is heard at once, so a scan hears them however
    // fast its protocol time runs; the radio's thread repeats them.
    state_->AdvertiseAll(inRange, id_);
    // The thread may be asleep without a deadline if no watcher was started before.
    state_->cv.notify_all();
  }

  void Stop() override {
    {
      std::lock_guard lock(state_->mutex);
      if (status_ != WatcherStatus::Started) return;
      state_->watchers[id_].started = false;
      status_ = WatcherStatus::Stopping;
    }
    // The mutex is released by now, because a running handler or its dispatcher may need it to
    // finish.
    state_->WaitDispatchIdle();
    std::lock_guard lock(state_->mutex);
    status_ = WatcherStatus::Stopped;
  }

 private:
  std::shared_ptr<SimRadio::State> state_;
  uint64_t id_;
  WatcherStatus status_ = WatcherStatus::Created;
};

class SimCharacteristic final : public GattCharacteristic {
 public:
  SimCharacteristic(std::shared_ptr<SimRadio::State> state, uint64_t address, Uuid uuid)
      : state_(std::move(state)), address_(address), uuid_(uuid) {}

  Uuid GetUuid() const override { return uuid_; }

  void EnableNotify() override { Connected()->EnableNotify(uuid_); }

  void Write(const Bytes& value, WriteOption option) override { Connected()->Write(uuid_, value, option); }

  // Only registers the handler, without needing a connection. Asking the peer to notify is the
  // separate EnableNotify.
  uint64_t Subscribe(ValueHandler handler) override {
    std::lock_guard lock(state_->mutex);
    const uint64_t token = state_->nextId++;
    state_->subscriptions[token] = {address_, uuid_, std::move(handler)};
    return token;
  }

  // Erasing first keeps later deliveries from picking the handler up, and the wait then covers one
  // already running. An unknown token is ignored.
  void Unsubscribe(uint64_t token) override {
    {
      std::lock_guard lock(state_->mutex);
      state_->subscriptions.erase(token);
    }
    state_->WaitDispatchIdle();
  }

 private:
  // Looked up on every call, so an operation after a removal, power-off or disconnect throws
  // kErrClosed.
  std::shared_ptr<SimPeripheral> Connected() {
    auto device = state_->Reachable(address_);
    if (!device || !device->IsConnected()) ThrowClosed();
    return device;
  }

  std::shared_ptr<SimRadio::State> state_;
  uint64_t address_;
  Uuid uuid_;
};

namespace {

class SimService final : public GattService {
 public:
  SimService(std::shared_ptr<SimRadio::State> state, uint64_t address, std::vector<Uuid> characteristics)
      : state_(std::move(state)), address_(address), characteristics_(std::move(characteristics)) {}

  // An identifier the service lacks gives an empty list, while a lost link throws.
  std::vector<std::shared_ptr<GattCharacteristic>> GetCharacteristics(const Uuid& uuid) override {
    auto device = state_->Reachable(address_);
    if (!device || !device->IsConnected()) ThrowClosed();
    std::vector<std::shared_ptr<GattCharacteristic>> found;
    for (const Uuid& c : characteristics_)
      if (c == uuid) found.push_back(std::make_shared<SimCharacteristic>(state_, address_, c));
    return found;
  }

  void Close() override {}

 private:
  std::shared_ptr<SimRadio::State> state_;
  uint64_t address_;
  std::vector<Uuid> characteristics_;
};

}  // namespace

class SimDevice final : public Device {
 public:
  SimDevice(std::shared_ptr<SimRadio::State> state, uint64_t address)
      : state_(std::move(state)), address_(address) {}

  // The result starts as Unreachable and is returned so when the lookup or Connect fails. Once
  // connected, an unknown service still answers Success, with an empty list.
  ServicesResult GetGattServices(const Uuid& uuid) override {
    ServicesResult result;
    auto device = state_->Reachable(address_);
    if (!device) return result;
    if (!device->IsConnected() && !device->Connect()) return result;
    result.status = GattStatus::Success;
    for (const auto& [service, characteristics] : device->GattTable())
      if (service == uuid)
        result.services.push_back(std::make_shared<SimService>(state_, address_, characteristics));
    return result;
  }

  int32_t ConnectionStatus() override {
    auto device = state_->Reachable(address_);
    return device && device->IsConnected() ? 1 : 0;
  }

  // Subscriptions go first, so nothing the peripheral sends while disconnecting reaches them. This
  // covers every subscription on the address, whichever handle made it.
  void Close() override {
    {
      std::lock_guard lock(state_->mutex);
      for (auto it = state_->subscriptions.begin(); it != state_->subscriptions.end();)
        it = it->second.address == address_ ? state_->subscriptions.erase(it) : std::next(it);
    }
    state_->WaitDispatchIdle();
    if (auto device = state_->Reachable(address_)) device->Disconnect();
  }

 private:
  std::shared_ptr<SimRadio::State> state_;
  uint64_t address_;
};

SimRadio::SimRadio() : state_(std::make_shared<State>()) {
  // A raw pointer, as a shared one would let the thread keep its own state alive. The destructor
  // joins the thread before the state is released.
  state_->thread = std::thread([s = state_.get()] { s->Run(); });
}

SimRadio::~SimRadio() {
  Clear();
  {
    std::lock_guard lock(state_->mutex);
    // Set under the mutex so that the thread cannot miss it between testing the flag and going to
    // sleep.
    state_->stopping = true;
  }
  state_->cv.notify_all();
  state_->thread.join();
}

SimRadio& SimRadio::Instance() {
  // Never destroyed: handlers may still be revoked from static destructors.
  static SimRadio* radio = [] {
    auto* r = new SimRadio();
    // Runs inside the static's initialiser, so other threads calling Instance wait until the
    // scenario's devices are in place.
    quorvel::platform::FillSimBackend(*r);
    return r;
  }();
  return *radio;
}

std::unique_ptr<Watcher> SimRadio::CreateWatcher(AdvertisementHandler handler) {
  std::lock_guard lock(state_->mutex);
  const uint64_t id = state_->nextId++;
  // Registered but not started, so the handler stays silent until Start.
  state_->watchers[id] = {std::move(handler), false};
  return std::make_unique<SimWatcher>(state_, id);
}

std::shared_ptr<Device> SimRadio::FromAddress(uint64_t address) {
  {
    std::lock_guard lock(state_->mutex);
    // Checked apart from Reachable, whose null would not tell a switched-off adapter from an
    // unknown address.
    if (!state_->powered) throw Error(kErrAdapterOff, "the Bluetooth adapter is off");
  }
  if (!state_->Reachable(address)) return nullptr;
  return std::make_shared<SimDevice>(state_, address);
}

void SimRadio::Add(std::shared_ptr<SimPeripheral> peripheral) {
  if (!peripheral) return;
  const uint64_t address = peripheral->Address();
  // The peripheral keeps the sink and the state keeps the peripheral, so a strong pointer here
  // would form a cycle that is never freed.
  std::weak_ptr<State> weak = state_;
  peripheral->SetNotifySink([weak, address](const Uuid& characteristic, const Bytes& value) {
    if (auto state = weak.lock()) state->Deliver(address, characteristic, value);
  });
  std::shared_ptr<SimPeripheral> old;
  {
    std::lock_guard lock(state_->mutex);
    auto& slot = state_->devices[address];
    old = std::move(slot);
    slot = std::move(peripheral);
  }
  if (old) old->SetNotifySink(nullptr);
  state_->cv.notify_all();
}

// Once the entry is erased, lookups fail. The sink is then cleared before Disconnect, so parting
// notifications go nowhere. Both calls run outside the mutex, since a peripheral may hold its own
// lock while Deliver takes this one.
void SimRadio::Remove(uint64_t address) {
  std::shared_ptr<SimPeripheral> old;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->devices.find(address);
    if (it == state_->devices.end()) return;
    old = std::move(it->second);
    state_->devices.erase(it);
  }
  old->SetNotifySink(nullptr);
  old->Disconnect();
}

void SimRadio::Clear() {
  std::map<uint64_t, std::shared_ptr<SimPeripheral>> old;
  {
    std::lock_guard lock(state_->mutex);
    // Emptying the map in one step makes all devices unreachable before the first is disconnected.
    old.swap(state_->devices);
  }
  for (auto& [address, device] : old) {
    device->SetNotifySink(nullptr);
    device->Disconnect();
  }
}

// Leaves watchers marked as started, so they hear devices again when the power returns.
void SimRadio::SetPowered(bool powered) {
  {
    std::lock_guard lock(state_->mutex);
    state_->powered = powered;
  }
  state_->cv.notify_all();
}

void SimRadio::SetAdvertisingInterval(std::chrono::milliseconds interval) {
  {
    std::lock_guard lock(state_->mutex);
    // A round already scheduled keeps its time: after a change from 100 to 10 ms, the pending
    // round still comes at its old deadline and the 10 ms count from there.
    state_->advInterval = interval;
  }
  state_->cv.notify_all();
}

}  // namespace quorvel::ble
