#pragma once
// The simulated radio: the Bluetooth LE service's backend for simulated
// loggers. A peripheral (the device side, written in sim/) advertises, takes
// connections and GATT writes, and notifies values through the sink the radio
// gives it. The radio delivers advertisements and notifications on one
// dispatch thread, in the order they were sent, as the BlueZ backend does.

#include "platform/ble/Radio.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::ble {

class SimPeripheral {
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

class SimRadio : public Radio {
 public:
  SimRadio();
  ~SimRadio() override;
  SimRadio(const SimRadio&) = delete;
  SimRadio& operator=(const SimRadio&) = delete;

  // The simulated radio of this process.
  static SimRadio& Instance();

  std::unique_ptr<Watcher> CreateWatcher(AdvertisementHandler handler) override;
  std::shared_ptr<Device> FromAddress(uint64_t address) override;

  // Puts a device in range (replacing one of the same address).
  void Add(std::shared_ptr<SimPeripheral> peripheral);
  // Takes a device out of range: it is no longer heard or found, and its
  // open links fail as closed.
  void Remove(uint64_t address);
  void Clear();
  std::shared_ptr<SimPeripheral> Find(uint64_t address) const;

  // false: the adapter is off (watchers fail to start, no device is found).
  void SetPowered(bool powered);
  // How often every device advertises while a watcher is started (100 ms).
  void SetAdvertisingInterval(std::chrono::milliseconds interval);

  // Returns once everything queued for the dispatch thread so far has been
  // delivered (tests).
  void Sync();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quorvel::ble
