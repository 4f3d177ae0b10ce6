/*
 * Routes each call of the pipe service to the simulated or the libusb backend. The choice is made
 * anew on every call, from a forced setting first, then from a scenario path or attached devices.
 * A Device already opened keeps the backend that made it, whatever is chosen later.
 */
#include "platform/UsbPipe/UsbPipe.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/Simulation.h"
#include "platform/UsbPipe/Backends.h"

namespace quorvel::usbpipe {
namespace {

// -1 not chosen (a scenario or attached devices decide), 0 real, 1 simulated.
std::atomic<int> g_choice{-1};

}  // namespace

Device::~Device() = default;

void ChooseBackend(BackendChoice choice) {
  g_choice.store(choice == BackendChoice::kAuto ? -1 : choice == BackendChoice::kReal ? 0 : 1);
}

bool SimulatedBackendInUse() {
  const int choice = g_choice.load();
  if (choice >= 0) return choice == 1;
  return !platform::SimScenarioPath().empty() || detail::SimActive();
}

FamilyIds Ids() {
  return SimulatedBackendInUse() ? detail::SimFamilyIds() : detail::IniFamilyIds();
}

std::vector<DeviceEntry> Enumerate() {
  if (SimulatedBackendInUse()) return detail::SimEnumerate();
  // Without the maker's vendor id no device is ours.
  return detail::LibusbEnumerate(detail::IniFamilyIds());
}

std::unique_ptr<Device> Open(const std::string& path) {
  if (SimulatedBackendInUse()) return detail::SimOpen(path);
  return detail::LibusbOpen(path, detail::IniFamilyIds());
}

namespace detail {

std::string MakePath(uint16_t vendor, uint16_t product, const std::string& place) {
  char head[64];
  std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", vendor, product);
  return head + place + "#if00";
}

}  // namespace detail
}  // namespace quorvel::usbpipe
