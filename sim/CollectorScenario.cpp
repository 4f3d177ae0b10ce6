/*
 * Builds simulated loggers from scenario entries and puts a serial or USB device in front of each.
 * An entry's fields become a logger configuration, the logger is made from it and given its
 * faults, and only then is it wrapped in its device. Failures return false with a sentence in
 * error. Results are put together in locals and handed out at the very end, so a bad entry leaves
 * the caller's output, and the backend's attached devices, as they were.
 */
#include "sim/CollectorScenario.h"

#include <cstdlib>
#include <functional>

#include "platform/UsbPipe/SimPipe.h"
#include "sim/OpticalCable.h"
#include "sim/ScenarioFields.h"
#include "sim/SerialCollector.h"
#include "sim/UsbCollector.h"

namespace quorvel::sim {
namespace {

using fields::Int;
using fields::Text;

constexpr uint16_t kDefaultVendor = 0x1A2B;
constexpr uint16_t kDefaultCollector = 0x0201;
constexpr uint16_t kDefaultSerialCollector = 0x0733;
constexpr uint16_t kDefaultSerialCable = 0x0734;
constexpr uint16_t kDefaultUsbCable = 0x0202;
// At two bytes each this allows 64000 bytes of data. The error texts below spell the number out,
// so they have to change along with it.
constexpr size_t kMaxReadings = 32000;

// Reads one USB id, using the fallback when the key is absent. A JSON number is taken by value,
// text as hexadecimal: 201 stays 201, while "0201" is 513.
bool Id(const picojson::object& f, const char* key, uint16_t fallback, uint16_t* out, std::string* error) {
  auto it = f.find(key);
  if (it == f.end()) {
    *out = fallback;
    return true;
  }
  // Stays -1 for any other JSON type, so the range check below turns it down with the same
  // sentence.
  int64_t value = -1;
  if (it->second.is<int64_t>()) {
    value = it->second.get<int64_t>();
  } else if (it->second.is<std::string>()) {
    const std::string& text = it->second.get<std::string>();
    char* end = nullptr;
    value = static_cast<int64_t>(std::strtol(text.c_str(), &end, 16));
    // Text must be used up to its end: "12G" stops at G and is refused. Empty text needs its own
    // test, because strtol returns 0 there with end already at the terminator.
    if (text.empty() || *end != '\0') value = -1;
  }
  if (value < 0 || value > 0xFFFF) {
    *error = std::string("\"") + key + "\" is a USB id: a number or hexadecimal text up to FFFF";
    return false;
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

// Fills in a default for each field the entry leaves out. It serves both the serial and the USB
// entries, so a change here reaches all four device kinds.
bool MakeCollectorLoggerConfig(const DeviceSpec& spec, CollectorLoggerConfig* out, std::string* error) {
  const auto& f = spec.fields;
  CollectorLoggerConfig c;
  c.serial = spec.serial;
  // By default the model comes from bits 17 to 23 of the serial number: 655361 >> 17 is 5, so the
  // code is 5.
  c.modelCode = static_cast<uint16_t>(Int(f, "modelCode", (spec.serial >> 17) & 0x7F));
  c.name = Text(f, "name");
  c.interval = static_cast<uint16_t>(Int(f, "interval", 60));
  c.start = Text(f, "start");
  c.kind = static_cast<uint8_t>(Int(f, "kind", 80));
  c.chType = static_cast<uint8_t>(Int(f, "chType", 0));
  c.aplMemo = Text(f, "memo");
  // The size counts bytes, so text with multi-byte characters reaches the limit with fewer than 64
  // of them.
  if (c.aplMemo.size() > 64) {
    *error = spec.family + ": \"memo\" holds 64 bytes at most";
    return false;
  }
  c.flag = static_cast<uint8_t>(Int(f, "flag", 0x80));
  c.seconds = static_cast<uint32_t>(Int(f, "seconds", 0));
  // A value that isn't a boolean is passed over and leaves the configuration's own default.
  if (auto it = f.find("recording"); it != f.end() && it->second.is<bool>())
    c.recording = it->second.get<bool>();
  // Readings: a count of generated ones, or the values; two bytes each, low first.
  std::vector<uint16_t> readings;
  // Without this key the logger simply has no data.
  if (auto it = f.find("records"); it != f.end()) {
    if (it->second.is<int64_t>()) {
      const int64_t n = it->second.get<int64_t>();
      if (n < 0 || static_cast<size_t>(n) > kMaxReadings) {
        *error = spec.family + ": records must be 0 to 32000";
        return false;
      }
      // A repeatable sawtooth from 1000 to 1299: 1000, 1007 and so on up to 1294 at i = 42, then
      // 1001, since 301 % 300 is 1.
      for (int64_t i = 0; i < n; ++i) readings.push_back(static_cast<uint16_t>(1000 + (i * 7) % 300));
    } else if (it->second.is<picojson::array>()) {
      // An element that isn't an integer becomes 0 and isn't skipped, so later readings keep their
      // positions.
      for (const auto& v : it->second.get<picojson::array>())
        readings.push_back(v.is<int64_t>() ? static_cast<uint16_t>(v.get<int64_t>()) : 0);
      if (readings.size() > kMaxReadings) {
        *error = spec.family + ": at most 32000 records";
        return false;
      }
    }
  }
  for (uint16_t r : readings) {
    // 1000 is 0x03E8 and is stored as E8, 03.
    c.data.push_back(static_cast<uint8_t>(r));
    c.data.push_back(static_cast<uint8_t>(r >> 8));
  }
  *out = std::move(c);
  return true;
}

namespace {

// The faults of an entry on the logger: reply faults of its framed replies.
bool ApplyLoggerFaults(const DeviceSpec& spec, CollectorLogger& logger, std::string* error) {
  for (const FaultSpec& f : spec.faults) {
    // Command, value and block are passed on for every kind; the kind given here is only a start
    // and is set by the chain below.
    LoggerFault fault{LoggerFault::kStatus, f.command, f.value};
    fault.block = f.block;
    if (f.kind == "status") {
      fault.kind = LoggerFault::kStatus;
    } else if (f.kind == "silent") {
      fault.kind = LoggerFault::kSilent;
    } else if (f.kind == "badSum") {
      fault.kind = LoggerFault::kBadSum;
    } else if (f.kind == "noSoh") {
      fault.kind = LoggerFault::kBadStart;
    } else if (f.kind == "short") {
      fault.kind = LoggerFault::kCut;
    } else if (f.kind == "delay") {
      fault.kind = LoggerFault::kDelay;
    } else {
      *error = spec.family + ": the logger shows no fault \"" + f.kind + "\"";
      // Faults injected before the unknown one remain on the logger, which doesn't matter because
      // both callers then drop it.
      return false;
    }
    logger.InjectFault(fault);
  }
  return true;
}

// A device of a serial collector-family entry: the logger, and the keys
// "port", "busy" and "bridge" (the ids of `kind`, `product` by default).
bool MakeSerialFront(
    const DeviceSpec& spec, const char* kind, uint16_t product,
    const std::function<std::shared_ptr<quorvel::serial::SimSerialDevice>(std::shared_ptr<CollectorLogger>)>&
        front,
    SerialDevice* out, std::string* error) {
  // Does the work common to both serial families; the front callback alone decides which device
  // class wraps the logger.
  const auto& f = spec.fields;
  CollectorLoggerConfig config;
  if (!MakeCollectorLoggerConfig(spec, &config, error)) return false;
  SerialDevice device;
  device.kind = kind;  // the bridge the family's port scan looks for
  device.ids = {kDefaultVendor, product};
  // Replaces both default ids at once. The parser writes straight into the local device, which is
  // thrown away on failure.
  if (auto it = f.find("bridge"); it != f.end()) {
    if (!it->second.is<std::string>() ||
        !fields::ParseUsbIds(it->second.get<std::string>(), &device.ids.vendorId, &device.ids.productId)) {
      *error = spec.family + ": \"bridge\" is \"vvvv-pppp\" in hexadecimal";
      return false;
    }
  }
  const int64_t port = Int(f, "port", 0);
  // An entry without "port" arrives here as 0 and passes.
  if (port < 0 || port > 256) {
    *error = spec.family + ": \"port\" is 1 to 256";
    return false;
  }
  device.port = static_cast<int32_t>(port);
  if (auto it = f.find("busy"); it != f.end() && it->second.is<bool>()) device.busy = it->second.get<bool>();
  auto logger = std::make_shared<CollectorLogger>(config);
  // Faults go in before the wrapping, because the next step moves the only handle to the logger
  // into the device.
  if (!ApplyLoggerFaults(spec, *logger, error)) return false;
  device.device = front(std::move(logger));
  *out = std::move(device);
  return true;
}

}  // namespace

// Differs from the optical cable below only in bridge kind, default product id and wrapping class.
bool MakeSerialCollector(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  return MakeSerialFront(
      spec, "KL73DCi", kDefaultSerialCollector,
      [](std::shared_ptr<CollectorLogger> logger) {
        return std::make_shared<SerialCollector>(std::move(logger));
      },
      out, error);
}

bool MakeSerialOpticalCable(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  return MakeSerialFront(
      spec, "KL76U8", kDefaultSerialCable,
      [](std::shared_ptr<CollectorLogger> logger) {
        return std::make_shared<SerialOpticalCable>(std::move(logger));
      },
      out, error);
}

// Makes a device for each USB entry in scenario order and passes over the other families. One set
// of ids goes out with them, taken from the first collector and the first cable.
bool MakeUsbPipeDevices(const Scenario& scenario,
                        std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>>* out,
                        quorvel::usbpipe::FamilyIds* outIds, std::string* error) {
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> devices;
  quorvel::usbpipe::FamilyIds ids;
  for (const DeviceSpec& spec : scenario.devices) {
    const bool cable = spec.family == "optical-usb";
    if (spec.family != "collector-usb" && !cable) continue;
    uint16_t vendor = 0, product = 0;
    // The ids are read while the arguments are evaluated, so error already holds its sentence when
    // NameEntry gets it. The && stops at a bad vendor, so the product can't overwrite that
    // sentence.
    if (!NameEntry(
            spec,
            Id(spec.fields, "vendorId", kDefaultVendor, &vendor, error) &&
                Id(spec.fields, "productId", cable ? kDefaultUsbCable : kDefaultCollector, &product, error),
            error))
      return false;
    CollectorLoggerConfig config;
    if (!NameEntry(spec, MakeCollectorLoggerConfig(spec, &config, error), error)) return false;
    auto logger = std::make_shared<CollectorLogger>(config);
    if (!NameEntry(spec, ApplyLoggerFaults(spec, *logger, error), error)) return false;
    if (cable) {
      devices.push_back(std::make_shared<UsbOpticalCable>(logger, vendor, product));
      // Zero means no cable has been noted yet. Later cables are still attached but leave these
      // ids alone: after products 0202 and 0300, ids.cable is 0x0202.
      if (ids.cable == 0) {
        ids.cable = product;
        ids.cableVendor = vendor;
      }
      continue;
    }
    devices.push_back(std::make_shared<UsbCollector>(logger, vendor, product));
    // For collectors it is the vendor that marks whether ids were noted.
    if (ids.vendor == 0) {
      ids.vendor = vendor;
      ids.collector = product;
    }
  }
  *out = std::move(devices);
  *outIds = ids;
  return true;
}

bool FillUsbPipe(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  // The cast isn't checked at run time, so callers must pass a SimPipeBackend; anything else is
  // undefined behaviour.
  auto& pipes = static_cast<quorvel::usbpipe::SimPipeBackend&>(backend);
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> devices;
  quorvel::usbpipe::FamilyIds ids;
  // Runs before Clear, so a scenario that fails to parse keeps the earlier devices and ids in
  // place.
  if (!MakeUsbPipeDevices(scenario, &devices, &ids, error)) return false;
  pipes.Clear();
  pipes.SetIds(ids);
  for (auto& device : devices) pipes.Attach(std::move(device));
  return true;
}

}  // namespace quorvel::sim
