#pragma once
// Bluetooth LE as the device core uses it: an advertisement watcher, devices
// by address, GATT services and characteristics, writes with and without
// response, and value notifications.
//
// Two backends offer it: BlueZ over D-Bus (the system bus), and a simulated
// radio that carries simulated loggers (SimRadio.h). DefaultRadio() picks the
// simulated one when QUORVEL_SIM is set.
//
// Threads: handlers (advertisements, notifications) run on the backend's
// dispatch thread, one at a time and in the order the peer sent them;
// everything else blocks the calling thread until it is done or its deadline
// passes, and may be called from any thread. A failing call throws Error.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Export.h"

namespace quorvel::ble {

using Bytes = std::vector<uint8_t>;

// A 128-bit GATT identifier.
struct QV_PLATFORM_API Uuid {
  std::array<uint8_t, 16> bytes{};

  // "6E400001-B5A3-F393-E0A9-E50E24DCCA42" in either letter case.
  static std::optional<Uuid> Parse(std::string_view text);
  // Lower-case canonical text.
  std::string ToString() const;
  bool operator==(const Uuid& other) const = default;
};

// Result codes of platform errors (the values of the equivalent system codes).
inline constexpr uint32_t kErrClosed = 0x80000013;          // the device or its link is gone
inline constexpr uint32_t kErrFailed = 0x80004005;          // any other failure
inline constexpr uint32_t kErrAccessDenied = 0x80070005;    // the bus refused the call
inline constexpr uint32_t kErrNotFound = 0x80070490;        // no such service or characteristic
inline constexpr uint32_t kErrNoAdapter = 0x8007048F;       // no adapter (or not the one the settings name)
inline constexpr uint32_t kErrAdapterOff = 0x8007139F;      // the adapter is there but switched off
inline constexpr uint32_t kErrNoService = 0x80070426;       // no Bluetooth service (BlueZ) to ask
inline constexpr uint32_t kErrInProgress = 0x800700AA;      // another operation on the device is under way
inline constexpr uint32_t kErrAuthentication = 0x800704DC;  // pairing or authentication of the link failed
inline constexpr uint32_t kErrTimeout = 0x800705B4;         // no answer within the deadline
inline constexpr uint32_t kErrRefused = 0x80650003;         // the peer refused a write or a notify request

class QV_PLATFORM_API Error : public std::runtime_error {
 public:
  Error(uint32_t resultCode, const std::string& message);
  uint32_t code;
};

enum class WatcherStatus : int32_t { Created = 0, Started = 1, Stopping = 2, Stopped = 3, Aborted = 4 };

struct ManufacturerData {
  uint16_t companyId = 0;
  Bytes data;
};

struct Advertisement {
  uint64_t address = 0;   // 48-bit address, "AA:BB:CC:DD:EE:FF" read as 0xAABBCCDDEEFF
  int16_t rssi = 0;       // dBm
  int64_t timestamp = 0;  // 100-ns ticks since 1601-01-01 UTC, when it was received
  std::string localName;  // UTF-8; empty when the advertisement carries none
  std::vector<ManufacturerData> manufacturerData;
};

// Listens for advertisements while started; the handler given at creation
// gets each one.
class QV_PLATFORM_API Watcher {
 public:
  virtual ~Watcher();
  virtual WatcherStatus Status() = 0;
  // Throws Error (kErrNoService, kErrNoAdapter, kErrAdapterOff when no
  // powered adapter can listen).
  virtual void Start() = 0;
  // Returns once no handler call runs or can still follow.
  virtual void Stop() = 0;
};

enum class WriteOption : int32_t { WithResponse = 0, WithoutResponse = 1 };

class QV_PLATFORM_API GattCharacteristic {
 public:
  virtual ~GattCharacteristic();
  virtual Uuid GetUuid() const = 0;
  // Asks the peer for notifications; throws Error when it refuses.
  virtual void EnableNotify() = 0;
  // Writes the value; with response, returns once the peer accepted it and
  // throws Error when it refused. kErrClosed when the link is gone.
  virtual void Write(const Bytes& value, WriteOption option) = 0;
  using ValueHandler = std::function<void(const Bytes& value)>;
  // The handler gets every notified value from now on; the token revokes it.
  virtual uint64_t Subscribe(ValueHandler handler) = 0;
  // After it returns the handler is not running and is never called again.
  virtual void Unsubscribe(uint64_t token) = 0;
};

class QV_PLATFORM_API GattService {
 public:
  virtual ~GattService();
  // The service's characteristics with the identifier (possibly none).
  virtual std::vector<std::shared_ptr<GattCharacteristic>> GetCharacteristics(const Uuid& uuid) = 0;
  virtual void Close() = 0;
};

enum class GattStatus : int32_t { Success = 0, Unreachable = 1 };

struct ServicesResult {
  GattStatus status = GattStatus::Unreachable;
  std::vector<std::shared_ptr<GattService>> services;
  // Unreachable: what the platform said, when it said more than that the
  // device did not answer (kErrTimeout, kErrInProgress); else 0.
  uint32_t cause = 0;
};

class QV_PLATFORM_API Device {
 public:
  virtual ~Device();
  // Connects when needed (within the radio's connect deadline) and lists the
  // services with the identifier; a device that cannot be reached in time
  // answers Unreachable rather than throwing. Failures that another try
  // cannot mend (no service, no adapter, adapter off, authentication) throw.
  virtual ServicesResult GetGattServices(const Uuid& uuid) = 0;
  // 1 connected, 0 not.
  virtual int32_t ConnectionStatus() = 0;
  // Ends the link and every subscription on it.
  virtual void Close() = 0;
};

class QV_PLATFORM_API Radio {
 public:
  virtual ~Radio();
  using AdvertisementHandler = std::function<void(const Advertisement& advertisement)>;
  virtual std::unique_ptr<Watcher> CreateWatcher(AdvertisementHandler handler) = 0;
  // The device of that address, or null when the platform knows none (a
  // device it has forgotten is looked for again first, within the connect
  // deadline). Throws Error when there is nothing to ask: no service, no
  // adapter, the adapter off.
  virtual std::shared_ptr<Device> FromAddress(uint64_t address) = 0;
};

// The radio of this process: the simulated one when QUORVEL_SIM is set, else
// BlueZ on the system bus.
QV_PLATFORM_API Radio& DefaultRadio();

// "AA:BB:CC:DD:EE:FF" and back; nullopt for anything else.
QV_PLATFORM_API std::optional<uint64_t> ParseAddress(std::string_view text);
QV_PLATFORM_API std::string FormatAddress(uint64_t address);

// 100-ns ticks since 1601-01-01 UTC of a time in seconds since 1970.
QV_PLATFORM_API int64_t TicksSince1601(int64_t unixSeconds);

}  // namespace quorvel::ble
