#pragma once
// Listens for the advertisements of the maker's Bluetooth LE loggers, keeps
// one device object per address and reports every accepted advertisement.
//
// The owner sets the filter and the found-device callback, starts the
// platform watcher, waits, and calls Stop. Both callbacks run on the radio's
// dispatch thread; the device map is locked, so the owner may read it at any
// time.

#include "com/BleDevice.h"
#include "platform/ble/Radio.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace quorvel::com {

// The maker's Bluetooth company identifier: what SetMakerCompanyId set,
// else company= of the [Bluetooth] section of usb-ids.ini beside the
// programs, else 0xFFFF. A watcher takes it when it is made.
inline constexpr uint16_t kDefaultCompanyId = 0xFFFF;
uint16_t MakerCompanyId();
// Whether the identifier was set (for the process, or in usb-ids.ini), rather
// than left at 0xFFFF.
bool MakerCompanyIdSet();
// Sets the identifier for this process; nullopt leaves it to the settings.
void SetMakerCompanyId(std::optional<uint16_t> companyId);

class BleWatcher1 {
 public:
  // Creates the platform watcher on the radio; a platform error leaves the
  // constructor as an exception.
  explicit BleWatcher1(ble::Radio& radio = ble::DefaultRadio());
  virtual ~BleWatcher1();
  BleWatcher1(const BleWatcher1&) = delete;
  BleWatcher1& operator=(const BleWatcher1&) = delete;

  // One advertisement (the platform watcher's handler).
  virtual void OnReceived(const ble::Advertisement& advertisement);

  // Reads the status and starts the platform watcher unless it is started.
  void Start();
  // Stops the platform watcher and waits (50 ms steps) while it is stopping.
  void Stop();
  ble::WatcherStatus Status();

  // A device object for a serial: model codes 22 to 24 the first generation,
  // 26 to 30, 34, 43, 44, 64 to 66, 257 to 259 the second; any other code is
  // an impossible state (SeriousError "BleWatcher1", 276).
  static std::shared_ptr<BleDeviceQuorvel> MakeDevice(uint64_t address, uint32_t serial,
                                                      const std::wstring& model);

  // Model designation of an advertisement's logger: model code 258 reads the
  // variant byte of a 20-byte manufacturer data block.
  static std::wstring ModelNameOf(uint32_t serial, const std::vector<uint8_t>& manufacturerData);

  // Set before Start.
  std::function<bool(uint32_t serial)> serialFilter;
  std::function<void(const std::shared_ptr<BleDeviceQuorvel>& device)> onFound;

  // A copy of the device map.
  std::map<uint64_t, std::shared_ptr<BleDeviceQuorvel>> Devices() const;

 private:
  const uint16_t m_companyId;
  std::unique_ptr<ble::Watcher> m_watcher;
  mutable std::mutex m_mutex;
  std::map<uint64_t, std::shared_ptr<BleDeviceQuorvel>> m_devices;
};

}  // namespace quorvel::com
