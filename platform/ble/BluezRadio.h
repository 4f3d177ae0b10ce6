#pragma once
// The Bluetooth LE service on BlueZ, over D-Bus (GIO's GDBus) on the system
// bus (DBUS_SYSTEM_BUS_ADDRESS when set).
//
// Advertisements come from the object manager (a new Device1) and from
// property changes of Device1 (RSSI, ManufacturerData, Name); BlueZ keeps no
// timestamp, so the time of receipt is used, and it merges manufacturer data
// across advertisements, so the entries come in the order BlueZ lists them.
// Discovery runs with an LE filter and duplicate reporting while any watcher
// of this radio is started. The adapter is the one the [Bluetooth] section of
// usb-ids.ini names (adapter=hci1 or its address), else the first powered
// one. BlueZ forgets a device some time after discovery stops; a device asked
// for by address that it no longer knows is looked for with a discovery
// filtered on that address, within the connect deadline. Connecting and
// resolving services each have a deadline; a device that misses either
// answers Unreachable. Notifications are taken from the Value changes of each
// characteristic in the order the daemon sent them. D-Bus errors become Error
// with the codes of Radio.h.

#include "platform/ble/Radio.h"

#include <memory>
#include <optional>
#include <string>

namespace quorvel::ble {

class QV_PLATFORM_API BluezRadio : public Radio {
 public:
  struct Options {
    int connectTimeoutMs = 10000;   // Device1.Connect
    int servicesTimeoutMs = 10000;  // until ServicesResolved
    int callTimeoutMs = 5000;       // every other call
    // The adapter to use (hciN or its address; empty: the first powered);
    // unset: what usb-ids.ini says, read each time an adapter is chosen.
    std::optional<std::string> adapter;
  };

  // Opens a private connection to the system bus; without one, there is no
  // Bluetooth service to ask (kErrNoService).
  explicit BluezRadio(Options options);
  BluezRadio();
  ~BluezRadio() override;
  BluezRadio(const BluezRadio&) = delete;
  BluezRadio& operator=(const BluezRadio&) = delete;

  // The radio of this process on the system bus.
  static BluezRadio& Instance();

  std::unique_ptr<Watcher> CreateWatcher(AdvertisementHandler handler) override;
  std::shared_ptr<Device> FromAddress(uint64_t address) override;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quorvel::ble
