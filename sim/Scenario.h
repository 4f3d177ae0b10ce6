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
#include "platform/QvTcpCom766/SimNetwork.h"
#include "platform/Simulation.h"
#include "platform/UsbPipe/SimPipe.h"
#include "platform/ble/SimRadio.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// One injected fault of a device entry ("faults"). Reply faults act once each,
// in the listed order, on the next reply (to `command` only, when given);
// device faults hold from the start.
struct FaultSpec {
  std::string kind;         // status, wrongDataNumber, wrongCommand, short, split, silent,
                            // openFails, sendFails, silentFromPacket, holdAtPacket
  int32_t value = 0;        // status: the status byte; short: reply length; silentFromPacket,
                            // holdAtPacket: the packet
  int32_t command = -1;     // reply faults: only the reply to this command code; -1 any
  int32_t block = -1;       // serial data blocks: only the reply to block `block` (0-based); -1 any
  std::string commandName;  // T-frame devices: only the reply to this command ("EISUC"); empty any
  int32_t ms = 0;           // holdAtPacket: real milliseconds the hold lasts; 0 until the host gives up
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
  double timeScale = -1;   // -1: not given
  std::string transcript;  // a file the vendor-USB devices append what they receive to; empty: none
  std::vector<DeviceSpec> devices;
};

// Reads a scenario; a refused entry is named in the error (EntryName).
QV_SIM_API bool ParseScenario(const std::string& text, Scenario* out, std::string* error);
QV_SIM_API bool LoadScenario(const std::string& path, Scenario* out, std::string* error);

// The time scale a scenario file gives, -1 when it gives none or cannot be read.
QV_SIM_API double ScenarioTimeScale(const std::string& path);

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

// One simulated device on the network: what answers at host:port.
struct TcpDevice {
  std::string host;
  uint16_t port = 0;
  std::shared_ptr<quorvel::tcp::SimTcpHost> endpoint;
};

// One simulated device on the USB pipes, and whether it is an optical cable
// (else a collector): the first of each kind gives the ids the service looks for.
struct UsbPipeDevice {
  std::shared_ptr<quorvel::usbpipe::SimPipeDevice> device;
  bool cable = false;
};

// A family of simulated devices: the scenario's "family" name of its entries
// and the maker of its devices on the service they sit on (one maker set).
// Each family registers itself once, from its own folder, with RegisterFamily
// at load time; the services' fillers (Simulators.cpp) make a scenario's
// devices through the makers. The makers of a service leave out the entries
// of other services' families (and of families no one registered, which
// CheckScenario refuses).
struct Family {
  std::string name{};
  // Its reply faults may name a command by its text ("EISUC"), as the
  // T-frame devices' commands are named.
  bool namedCommands = false;
  std::function<std::shared_ptr<quorvel::vusb::SimDevice>(const DeviceSpec&, std::string* error)> vendorUsb =
      nullptr;
  std::function<bool(const DeviceSpec&, SerialDevice* out, std::string* error)> serial = nullptr;
  std::function<bool(const DeviceSpec&, TcpDevice* out, std::string* error)> tcp = nullptr;
  std::function<std::shared_ptr<quorvel::ble::SimPeripheral>(const DeviceSpec&, std::string* error)> ble =
      nullptr;
  std::function<bool(const DeviceSpec&, UsbPipeDevice* out, std::string* error)> usbPipe = nullptr;
};
// Adds (or replaces) a family; returns true so that a family file can
// register from a namespace-scope initialiser.
QV_SIM_API bool RegisterFamily(Family family);
// The family registered under `name`, or null.
QV_SIM_API std::shared_ptr<const Family> FindFamily(const std::string& name);

// The vendor-USB devices of a scenario, in the order the file lists them (the
// order gives the device indexes, the same in every process). Entries of
// families on other buses are skipped.
QV_SIM_API bool MakeVendorUsbDevices(const Scenario& scenario,
                                     std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out,
                                     std::string* error);
QV_SIM_API bool MakeVendorUsbDevices(const std::string& path,
                                     std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out,
                                     std::string* error);

// The serial devices of a scenario, in the order the file lists them.
QV_SIM_API bool MakeSerialDevices(const Scenario& scenario, std::vector<SerialDevice>* out,
                                  std::string* error);
// Puts the scenario's serial devices behind the simulated ports (fixed
// "port" numbers first, then the others in file order) and sets the bridge
// ids their libraries look for. False (and nothing attached) on error.
QV_SIM_API bool AttachSerialDevices(const Scenario& scenario, quorvel::serial::SimSerialPorts& ports,
                                    std::string* error);

// The devices of a scenario on the network, in file order.
QV_SIM_API bool MakeTcpDevices(const Scenario& scenario, std::vector<TcpDevice>* out, std::string* error);
// The Bluetooth LE devices of a scenario, in file order.
QV_SIM_API bool MakeBleDevices(const Scenario& scenario,
                               std::vector<std::shared_ptr<quorvel::ble::SimPeripheral>>* out,
                               std::string* error);
// Attaches the scenario's devices on the USB pipes to the pipes' simulated
// backend, in file order, in place of what it held, and sets the ids the
// service looks for: those of the first collector and the first cable.
QV_SIM_API bool FillUsbPipe(const Scenario& scenario, platform::SimBackend& backend, std::string* error);
// Makes every device of the scenario for its family without attaching any,
// so that an entry no simulator can make or no service can take (a family
// no simulator serves, a serial port asked for twice, more devices than a
// bus holds) is refused when the scenario is opened, not when its device
// service first asks for it. The error names the entry.
QV_SIM_API bool CheckScenario(const Scenario& scenario, std::string* error);

}  // namespace quorvel::sim
