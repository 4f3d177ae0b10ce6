// Scenario files of the simulated devices (QUORVEL_SIM): which devices are
// present, of which family, with their serials, names, settings and records.
// The format is the same for every family; README.md describes it.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// One injected fault of a device entry ("faults"). Reply faults act once each,
// in the listed order, on the next reply (to `command` only, when given);
// device faults hold from the start.
struct FaultSpec {
  std::string kind;         // status, wrongDataNumber, wrongCommand, short, split, silent,
                            // openFails, sendFails, silentFromPacket
  int32_t value = 0;        // status: the status byte; short: reply length; silentFromPacket: first packet
  int32_t command = -1;     // reply faults: only the reply to this command code; -1 any
  int32_t block = -1;       // serial data blocks: only the reply to block `block` (0-based); -1 any
  std::string commandName;  // T-frame devices: only the reply to this command ("EISUC"); empty any
};

struct DeviceSpec {
  std::string family;  // e.g. "packet-usb"
  std::string model;
  uint32_t serial = 0;
  std::vector<FaultSpec> faults;
  picojson::object fields;  // the whole entry, for the family's own keys
  size_t index = 0;         // its place in the file's "devices"
};

// How an error names the entry it is about: its place in "devices", its
// family and serial.
QV_SIM_API std::string EntryName(const DeviceSpec& spec);
// Prefixes `error` with the entry's name when `ok` is false; returns `ok`.
QV_SIM_API bool NameEntry(const DeviceSpec& spec, bool ok, std::string* error);

struct Scenario {
  double timeScale = -1;  // -1: not given
  std::vector<DeviceSpec> devices;
};

// Reads a scenario; a refused entry is named in the error (EntryName).
QV_SIM_API bool ParseScenario(const std::string& text, Scenario* out, std::string* error);
QV_SIM_API bool LoadScenario(const std::string& path, Scenario* out, std::string* error);

// The time scale a scenario file gives, -1 when it gives none or cannot be read.
QV_SIM_API double ScenarioTimeScale(const std::string& path);

// Families whose devices sit on the vendor-USB bus register a factory here.
using VendorUsbFactory =
    std::function<std::shared_ptr<quorvel::vusb::SimDevice>(const DeviceSpec& spec, std::string* error)>;
QV_SIM_API void RegisterVendorUsbFamily(const std::string& family, VendorUsbFactory factory);

// The vendor-USB devices of a scenario, in the order the file lists them (the
// order gives the device indexes, the same in every process). Entries of
// families on other buses are skipped.
QV_SIM_API bool MakeVendorUsbDevices(const Scenario& scenario,
                                     std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out,
                                     std::string* error);
QV_SIM_API bool MakeVendorUsbDevices(const std::string& path,
                                     std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out,
                                     std::string* error);

// One simulated device behind a serial port, with the bridge ids its
// device library looks for (the library's section name is `kind`).
struct SerialDevice {
  std::shared_ptr<quorvel::serial::SimSerialDevice> device;
  std::string kind;
  quorvel::serial::BridgeIds ids;
  int32_t port = 0;   // 0: the lowest free number
  bool busy = false;  // held by a holder outside the process
  // Further bridge-id settings the device's libraries read (section, ids).
  std::vector<std::pair<std::string, quorvel::serial::BridgeIds>> settings;
};

// Families whose devices sit behind serial ports register a factory here.
using SerialFactory = std::function<bool(const DeviceSpec& spec, SerialDevice* out, std::string* error)>;
QV_SIM_API void RegisterSerialFamily(const std::string& family, SerialFactory factory);

// The serial devices of a scenario, in the order the file lists them.
QV_SIM_API bool MakeSerialDevices(const Scenario& scenario, std::vector<SerialDevice>* out,
                                  std::string* error);
// Puts the scenario's serial devices behind the simulated ports (fixed
// "port" numbers first, then the others in file order) and sets the bridge
// ids their libraries look for. False (and nothing attached) on error.
QV_SIM_API bool AttachSerialDevices(const Scenario& scenario, quorvel::serial::SimSerialPorts& ports,
                                    std::string* error);

// Makes every device of the scenario for its family without attaching any,
// so that an entry no simulator can make is refused when the scenario is
// opened, not when its device service first asks for it. The error names
// the entry.
QV_SIM_API bool CheckScenario(const Scenario& scenario, std::string* error);

}  // namespace quorvel::sim
