// The bridge personality of the simulated Wi-Fi/LAN logger behind a serial
// port of the USB-serial layer, and its scenario family "wifi-lan-bridge".
#include "sim/QvKL3wfCom/WifiBridgeDevice.h"

#include "sim/QvKL3wfCom/WifiScenario.h"
#include "sim/Scenario.h"

namespace quorvel::sim {

WifiBridgeDevice::WifiBridgeDevice(std::shared_ptr<WifiBridgeLogger> logger) : logger_(std::move(logger)) {}

bool WifiBridgeDevice::Open(int32_t baud) {
  // The speed and the count are stored before the result is decided, so Opens() and LastBaud()
  // also cover attempts that SetOpenFails() makes fail.
  std::lock_guard lock(mutex_);
  lastBaud_ = baud;
  ++opens_;
  return !openFails_;
}

void WifiBridgeDevice::Close() {
  std::lock_guard lock(mutex_);
  ++closes_;
}

bool WifiBridgeDevice::Write(const uint8_t* bytes, size_t count) {
  {
    // The lock covers the flag check alone. The logger's Write can block on a paused download
    // step, and holding mutex_ through that would also block Open, Close and the setters.
    std::lock_guard lock(mutex_);
    if (writeFails_) return false;
  }
  logger_->Write(bytes, count);
  return true;
}

int32_t WifiBridgeDevice::Read(uint8_t* buffer, size_t max) {
  return static_cast<int32_t>(logger_->Read(buffer, max));
}

void WifiBridgeDevice::Purge(int32_t which) {
  // The logger drops its unread answers for 0 and its received but unparsed bytes for any other
  // value.
  logger_->Purge(which);
}

quorvel::serial::LatchAnswer WifiBridgeDevice::ReadLatch(uint16_t*) {
  return quorvel::serial::LatchAnswer::NotSupported;
}

void WifiBridgeDevice::SetOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  openFails_ = fails;
}

void WifiBridgeDevice::SetWriteFails(bool fails) {
  std::lock_guard lock(mutex_);
  writeFails_ = fails;
}

int32_t WifiBridgeDevice::Opens() const {
  std::lock_guard lock(mutex_);
  return opens_;
}

int32_t WifiBridgeDevice::Closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

int32_t WifiBridgeDevice::LastBaud() const {
  std::lock_guard lock(mutex_);
  return lastBaud_;
}

namespace {

// The reply faults of a scenario entry on the bridge: "status" (value),
// "crc", "soh", "command", "long" (value extra bytes), "silent"; and the
// device faults "openFails" and "writeFails".
bool ApplyBridgeFaults(const DeviceSpec& spec, WifiBridgeDevice& device, std::string* error) {
  using F = WifiBridgeLogger::Fault;
  // The order of the entries matters for the reply faults: the logger queues them and looks at the
  // front one alone when it answers, so an entry for a command that is never sent holds back those
  // behind it.
  for (const auto& f : spec.faults) {
    if (f.kind == "openFails") {
      device.SetOpenFails(true);
    } else if (f.kind == "writeFails" || f.kind == "sendFails") {
      device.SetWriteFails(true);
    } else if (f.kind == "status") {
      device.Logger().InjectFault(F::Status, f.command, f.value);
    } else if (f.kind == "crc") {
      device.Logger().InjectFault(F::Crc, f.command);
    } else if (f.kind == "soh") {
      device.Logger().InjectFault(F::Soh, f.command);
    } else if (f.kind == "wrongCommand") {
      device.Logger().InjectFault(F::Command, f.command);
    } else if (f.kind == "long") {
      device.Logger().InjectFault(F::Long, f.command, f.value);
    } else if (f.kind == "short") {
      device.Logger().InjectFault(F::Cut, f.command, f.value);
    } else if (f.kind == "silent") {
      device.Logger().InjectFault(F::Silent, f.command);
    } else {
      *error = "wifi-lan-bridge: fault \"" + f.kind + "\" does not apply to a serial device";
      return false;
    }
  }
  return true;
}

// Builds the device in stages and stops at the first error, with the reason in *error. Fields of
// *out are filled along the way, so they count only after a true return.
bool MakeBridgeLogger(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  WifiLoggerConfig config;
  if (!ParseWifiConfig(spec, true, &config, error)) return false;
  auto device = std::make_shared<WifiBridgeDevice>(std::make_shared<WifiBridgeLogger>(config));
  if (!ApplyBridgeFaults(spec, *device, error)) return false;
  out->device = device;
  out->kind = kWifiBridgeKind;
  out->ids = kWifiBridgeIds;
  if (auto it = spec.fields.find("port"); it != spec.fields.end()) {
    // The type is tested before the value is read. 1 and 256 are accepted, 0 and 257 are refused,
    // and without the field out->port keeps the value it came with.
    if (!it->second.is<int64_t>() || it->second.get<int64_t>() < 1 || it->second.get<int64_t>() > 256) {
      *error = "wifi-lan-bridge: port is 1 to 256";
      return false;
    }
    out->port = static_cast<int32_t>(it->second.get<int64_t>());
  }
  if (auto it = spec.fields.find("busy"); it != spec.fields.end() && it->second.is<bool>())
    out->busy = it->second.get<bool>();
  return true;
}

// The initialiser makes the registration run while the program's static objects are set up, so no
// other code has to call it.
const bool gRegistered = RegisterFamily({.name = "wifi-lan-bridge", .serial = MakeBridgeLogger});

}  // namespace

}  // namespace quorvel::sim
