// The serial devices of a scenario: the families behind serial ports and
// their attachment to the simulated ports of the USB-serial driver layer.
#include <bitset>

#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "sim/Scenario.h"

namespace quorvel::sim {

bool MakeSerialDevices(const Scenario& scenario, std::vector<SerialDevice>* out, std::string* error) {
  std::vector<SerialDevice> devices;
  // What the ports could not take: a number asked for twice, more devices
  // than numbers.
  std::bitset<QV766_PORT_COUNT + 1> asked;
  for (const auto& spec : scenario.devices) {
    const auto family = FindFamily(spec.family);
    if (!family || !family->serial) continue;
    SerialDevice device;
    if (!NameEntry(spec, family->serial(spec, &device, error), error)) return false;
    if (device.port != 0 && asked.test(static_cast<size_t>(device.port))) {
      *error =
          EntryName(spec) + ": serial port " + std::to_string(device.port) + " is taken by an earlier entry";
      return false;
    }
    if (devices.size() == QV766_PORT_COUNT) {
      *error = EntryName(spec) + ": there are " + std::to_string(QV766_PORT_COUNT) + " serial ports at most";
      return false;
    }
    if (device.port != 0) asked.set(static_cast<size_t>(device.port));
    devices.push_back(std::move(device));
  }
  *out = std::move(devices);
  return true;
}

bool AttachSerialDevices(const Scenario& scenario, quorvel::serial::SimSerialPorts& ports,
                         std::string* error) {
  std::vector<SerialDevice> devices;
  if (!MakeSerialDevices(scenario, &devices, error)) return false;
  // Fixed numbers first, so that a device in file order never takes one.
  std::vector<int32_t> attached;
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& d : devices) {
      if ((pass == 0) != (d.port != 0)) continue;
      const int32_t port = ports.Attach(d.device, d.ids.vendorId, d.ids.productId, d.port);
      if (port == 0) {
        for (int32_t p : attached) ports.Detach(p);
        *error = d.port != 0 ? "serial port " + std::to_string(d.port) + " is taken twice"
                             : "more than 256 serial devices";
        return false;
      }
      attached.push_back(port);
      if (d.busy) ports.SetHeldElsewhere(port, true);
      ports.UseBridgeIds(d.kind, d.ids);
      for (const auto& [kind, ids] : d.settings) ports.UseBridgeIds(kind, ids);
    }
  }
  return true;
}

}  // namespace quorvel::sim
