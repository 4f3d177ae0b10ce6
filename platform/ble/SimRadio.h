#pragma once
// The simulated radio: the Bluetooth LE service's simulated backend. A
// peripheral (the device side, written in sim/) advertises, takes connections
// and GATT writes, and notifies values through the sink the radio gives it.
//
// Notifications reach their handlers at once, on the thread the peripheral
// notifies from (for a reply: the writing thread), in the order they were
// sent, so an answer is in place before its caller waits for it, at any time
// scale. A started watcher hears every device at once and then once per
// advertising interval, on the radio's own thread.

#include "platform/Simulation.h"
#include "platform/ble/Radio.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::ble {

class QV_PLATFORM_API SimPeripheral {
 public:
  virtual ~SimPeripheral();
  virtual uint64_t Address() const = 0;
  // What the device advertises now (the radio sets the address and the
  // time); nullopt while it is silent.
  virtual std::optional<Advertisement> Advertise() = 0;
  // false: the device cannot be reached.
  virtual bool Connect() = 0;
  virtual void Disconnect() = 0;
  virtual bool IsConnected() const = 0;
  // Service identifiers with the identifiers of their characteristics.
  virtual std::vector<std::pair<Uuid, std::vector<Uuid>>> GattTable() const = 0;
  // A host write; throws Error to fail it. Called on the writing thread.
  virtual void Write(const Uuid& characteristic, const Bytes& value, WriteOption option) = 0;
  // The host asks for notifications; throws Error to refuse.
  virtual void EnableNotify(const Uuid& characteristic) = 0;

  // Where the device sends its notifications; set by the radio when the
  // device is added, cleared when it is removed. Thread-safe.
  using NotifySink = std::function<void(const Uuid& characteristic, const Bytes& value)>;
  virtual void SetNotifySink(NotifySink sink) = 0;
};

// Every operation that attaches devices is virtual, so the simulators reach
// the program's radio.
class QV_PLATFORM_API SimRadio : public Radio, public quorvel::platform::SimBackend {
 public:
  static constexpr const char* kService = "ble";

  SimRadio();
  ~SimRadio() override;
  SimRadio(const SimRadio&) = delete;
  SimRadio& operator=(const SimRadio&) = delete;

  // The simulated radio of this process, filled from the QUORVEL_SIM
  // scenario when it is created.
  static SimRadio& Instance();

  const char* Service() const override { return kService; }

  std::unique_ptr<Watcher> CreateWatcher(AdvertisementHandler handler) override;
  std::shared_ptr<Device> FromAddress(uint64_t address) override;

  // Puts a device in range (replacing one of the same address).
  virtual void Add(std::shared_ptr<SimPeripheral> peripheral);
  // Takes a device out of range: it is no longer heard or found, and its
  // open links fail as closed.
  virtual void Remove(uint64_t address);
  virtual void Clear();

  // false: the adapter is off (watchers fail to start, device look-ups throw).
  virtual void SetPowered(bool powered);
  // How often every device advertises while a watcher is started (100 ms).
  virtual void SetAdvertisingInterval(std::chrono::milliseconds interval);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ble
