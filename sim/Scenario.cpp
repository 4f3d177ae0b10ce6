#include "sim/Scenario.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Files.h"
#include "sim/PacketLogger.h"
#include "sim/ScenarioFields.h"
#include "sim/VendorDevice.h"

namespace quorvel::sim {

namespace {

using fields::Int;
using fields::Text;

bool ParseSerial(const picojson::value& v, uint32_t* out) {
  if (v.is<int64_t>()) {
    const int64_t n = v.get<int64_t>();
    if (n <= 0 || n > 0xFFFFFFFFLL) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  if (!v.is<std::string>()) return false;
  const std::string& s = v.get<std::string>();
  if (s.empty() || s.size() > 8) return false;
  uint32_t n = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else
      return false;
    n = n << 4 | static_cast<uint32_t>(d);
  }
  *out = n;
  return n != 0;
}

// What each fault kind takes: whether it is a reply fault (with an optional
// command), and the range of its value (min > max: no value).
struct FaultRule {
  const char* kind;
  bool reply;
  int64_t min, max;
};
constexpr FaultRule kFaultRules[] = {
    {"status", true, 0, 255},
    {"wrongDataNumber", true, 1, 0},
    {"wrongCommand", true, 1, 0},
    {"short", true, 0, 64},
    {"split", true, 1, 0},
    {"silent", true, 1, 0},
    {"openFails", false, 1, 0},
    {"sendFails", false, 1, 0},
    {"silentFromPacket", false, 1, 65535},
    // serial devices
    {"badSum", true, 1, 0},
    {"noSoh", true, 1, 0},
    {"wrongLength", true, 1, 0},
    {"skipCounter", true, 1, 0},
    {"badSensorCrc", true, 1, 0},
    {"vanish", true, 1, 0},
    {"dataSize", true, 0, 1024},
    // Wi-Fi/LAN loggers behind their bridge
    {"crc", true, 1, 0},
    {"soh", true, 1, 0},
    {"long", true, 1, 65535},
    {"writeFails", false, 1, 0},
    // T-frame devices (base stations, KL366W loggers)
    {"replyStatus", true, 0, 99999999},
    {"badCheck", true, 1, 0},
    {"cut", true, 0, 65535},
    {"garbage", true, 0, 255},
    {"oversize", true, 1, 0x7FFFFFFF},
    {"delay", true, 0, 600000},
    {"pauseBefore", true, 1, 65535},
    // Bluetooth LE loggers
    {"refuseConnect", false, 1, 0},
    {"refuseNotify", false, 1, 0},
    {"goneAtBlock", false, 1, 65535},
    {"silentAtBlock", false, 1, 65535},
    {"wrongBlockNumber", false, 1, 65535},
    {"splitReplies", false, 1, 0},
    {"badAck", false, 1, 0},
};

bool ParseFault(const picojson::value& v, FaultSpec* out, std::string* error) {
  if (!v.is<picojson::object>()) {
    *error = "each fault is a JSON object";
    return false;
  }
  const auto& o = v.get<picojson::object>();
  FaultSpec fault;
  fault.kind = Text(o, "kind");
  const FaultRule* rule = nullptr;
  for (const auto& r : kFaultRules)
    if (fault.kind == r.kind) rule = &r;
  if (!rule) {
    *error = "unknown fault kind \"" + fault.kind + "\"";
    return false;
  }
  const bool takesValue = rule->min <= rule->max;
  auto value = o.find("value");
  if (takesValue) {
    if (value == o.end() || !value->second.is<int64_t>() || value->second.get<int64_t>() < rule->min ||
        value->second.get<int64_t>() > rule->max) {
      *error = "fault \"" + fault.kind + "\" needs a \"value\" of " + std::to_string(rule->min) + " to " +
               std::to_string(rule->max);
      return false;
    }
    fault.value = static_cast<int32_t>(value->second.get<int64_t>());
  } else if (value != o.end()) {
    *error = "fault \"" + fault.kind + "\" takes no \"value\"";
    return false;
  }
  if (auto command = o.find("command"); command != o.end()) {
    // A command code as a number, or as its one character ("A").
    const picojson::value& c = command->second;
    if (!rule->reply) {
      *error = "fault \"" + fault.kind + "\" takes no \"command\"";
      return false;
    }
    if (c.is<int64_t>() && c.get<int64_t>() >= 0 && c.get<int64_t>() <= 255) {
      fault.command = static_cast<int32_t>(c.get<int64_t>());
    } else if (c.is<std::string>() && c.get<std::string>().size() == 1) {
      fault.command = static_cast<uint8_t>(c.get<std::string>()[0]);
    } else if (c.is<std::string>() && c.get<std::string>().size() > 1) {
      fault.commandName = c.get<std::string>();  // a T-frame command's name
    } else {
      *error = "a fault's \"command\" is a number of 0 to 255, one character or a command name";
      return false;
    }
  }
  if (auto block = o.find("block"); block != o.end()) {
    if (!rule->reply || !block->second.is<int64_t>() || block->second.get<int64_t>() < 0 ||
        block->second.get<int64_t>() > 255) {
      *error = "a fault's \"block\" is a data block number of 0 to 255, for reply faults";
      return false;
    }
    fault.block = static_cast<int32_t>(block->second.get<int64_t>());
  }
  *out = std::move(fault);
  return true;
}

// Puts a device entry's faults on a device of the vendor-USB framework; a
// fault of another bus is refused.
bool ApplyFaults(const DeviceSpec& spec, VendorDevice* device, std::string* error) {
  for (const auto& f : spec.faults) {
    if (f.kind == "openFails") {
      device->SetOpenFails(true);
      continue;
    }
    if (f.kind == "sendFails") {
      device->SetSendFails(true);
      continue;
    }
    if (f.kind == "silentFromPacket") {
      device->SilentFromPacket(f.value);
      continue;
    }
    FaultKind kind = FaultKind::kSilent;
    if (f.kind == "status")
      kind = FaultKind::kStatus;
    else if (f.kind == "wrongDataNumber")
      kind = FaultKind::kWrongDmn;
    else if (f.kind == "wrongCommand")
      kind = FaultKind::kWrongCommand;
    else if (f.kind == "short")
      kind = FaultKind::kShort;
    else if (f.kind == "split")
      kind = FaultKind::kSplit;
    else if (f.kind != "silent") {
      *error =
          spec.family + ": the fault \"" + f.kind + "\" does not apply to a device of the vendor USB bus";
      return false;
    }
    device->InjectFault({kind, f.value, f.command});
  }
  return true;
}

std::shared_ptr<quorvel::vusb::SimDevice> MakePacketLogger(const DeviceSpec& spec, std::string* error) {
  PacketLoggerConfig config;
  if (spec.model == "KL39U") {
    config.model = PacketModel::kThreeChannel;
    config.machineCode = 1096;
  } else if (spec.model == "KL3Ui") {
    config.model = PacketModel::kTwoChannel;
    config.machineCode = 1079;
  } else {
    *error = "packet-usb: unknown model \"" + spec.model + "\" (KL39U or KL3Ui)";
    return nullptr;
  }
  const auto& f = spec.fields;
  const int channels = config.model == PacketModel::kThreeChannel ? 3 : 2;
  config.serial = spec.serial;
  config.machineCode = static_cast<int16_t>(Int(f, "machineCode", config.machineCode));
  config.name = Text(f, "name");
  config.interval = static_cast<uint16_t>(Int(f, "interval", 60));
  config.start = Text(f, "start");
  if (auto it = f.find("recording"); it != f.end() && it->second.is<bool>())
    config.recording = it->second.get<bool>();
  if (auto it = f.find("channels"); it != f.end() && it->second.is<picojson::array>())
    for (const auto& c : it->second.get<picojson::array>())
      if (c.is<std::string>()) config.channelNames.push_back(c.get<std::string>());
  if (auto it = f.find("records"); it != f.end()) {
    if (it->second.is<int64_t>()) {
      const int64_t n = it->second.get<int64_t>();
      if (n < 0 || n > PacketLogger::kMaxRecords) {
        *error = "packet-usb: records must be 0 to 8000";
        return nullptr;
      }
      config.samples = PacketLogger::MakeSamples(channels, static_cast<int32_t>(n));
    } else if (it->second.is<picojson::array>()) {
      const auto& lists = it->second.get<picojson::array>();
      if (lists.size() != static_cast<size_t>(channels)) {
        *error = "packet-usb: records needs one list per channel";
        return nullptr;
      }
      for (const auto& list : lists) {
        if (!list.is<picojson::array>() || list.get<picojson::array>().size() > PacketLogger::kMaxRecords) {
          *error = "packet-usb: each record list holds at most 8000 numbers";
          return nullptr;
        }
        std::vector<uint16_t> values;
        for (const auto& v : list.get<picojson::array>())
          values.push_back(v.is<int64_t>() ? static_cast<uint16_t>(v.get<int64_t>()) : 0);
        config.samples.push_back(std::move(values));
      }
    }
  }
  if (config.samples.empty()) config.samples.assign(channels, {});
  return std::make_shared<PacketLogger>(config);
}

struct Families {
  std::mutex mutex;
  std::map<std::string, VendorUsbFactory> vendorUsb{{"packet-usb", MakePacketLogger}};
};

Families& Registry() {
  static Families* families = new Families();
  return *families;
}

}  // namespace

std::string EntryName(const DeviceSpec& spec) {
  std::string name = "devices[" + std::to_string(spec.index) + "]";
  if (spec.family.empty() && spec.serial == 0) return name;
  name += " (";
  if (!spec.family.empty()) name += "family \"" + spec.family + "\"";
  if (spec.serial != 0) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%08X", spec.serial);
    name += std::string(spec.family.empty() ? "" : ", ") + "serial " + serial;
  }
  return name + ")";
}

bool NameEntry(const DeviceSpec& spec, bool ok, std::string* error) {
  if (!ok) *error = EntryName(spec) + ": " + *error;
  return ok;
}

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  picojson::value root;
  std::string parseError;
  try {
    parseError = picojson::parse(root, text);
  } catch (const std::exception&) {
    parseError = "number out of range";  // the JSON library throws for 1e999
  }
  if (!parseError.empty()) {
    *error = parseError;
    return false;
  }
  if (!root.is<picojson::object>()) {
    *error = "a scenario is a JSON object";
    return false;
  }
  Scenario scenario;
  const auto& top = root.get<picojson::object>();
  if (auto it = top.find("timeScale"); it != top.end()) {
    if (!it->second.is<double>() || it->second.get<double>() < 0) {
      *error = "timeScale must be a number of 0 or more";
      return false;
    }
    scenario.timeScale = it->second.get<double>();
  }
  auto it = top.find("devices");
  if (it == top.end() || !it->second.is<picojson::array>()) {
    *error = "a scenario needs a \"devices\" array";
    return false;
  }
  const auto& entries = it->second.get<picojson::array>();
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& entry = entries[i];
    DeviceSpec spec;
    spec.index = i;
    if (!entry.is<picojson::object>()) {
      *error = "devices[" + std::to_string(i) + "]: each device is a JSON object";
      return false;
    }
    spec.fields = entry.get<picojson::object>();
    spec.family = Text(spec.fields, "family");
    spec.model = Text(spec.fields, "model");
    auto serial = spec.fields.find("serial");
    if (spec.family.empty() || serial == spec.fields.end() || !ParseSerial(serial->second, &spec.serial)) {
      *error = EntryName(spec) +
               ": each device needs a \"family\" and a non-zero \"serial\" (8 hexadecimal digits)";
      return false;
    }
    if (auto faults = spec.fields.find("faults"); faults != spec.fields.end()) {
      if (!faults->second.is<picojson::array>()) {
        *error = EntryName(spec) + ": a device's \"faults\" is an array";
        return false;
      }
      // Only the T-frame families name their commands by text.
      const bool namedCommands =
          spec.family == "base-station" || spec.family == "kl366w" || spec.family == "lan-base-station";
      for (const auto& f : faults->second.get<picojson::array>()) {
        FaultSpec fault;
        if (!NameEntry(spec, ParseFault(f, &fault, error), error)) return false;
        if (!fault.commandName.empty() && !namedCommands) {
          *error = EntryName(spec) + ": a fault's \"command\" is a number of 0 to 255 or one character";
          return false;
        }
        spec.faults.push_back(std::move(fault));
      }
    }
    scenario.devices.push_back(std::move(spec));
  }
  *out = std::move(scenario);
  return true;
}

bool LoadScenario(const std::string& path, Scenario* out, std::string* error) {
  std::string text;
  if (quorvel::platform::ReadWholeFile(path, text) != 0) {
    *error = "cannot read " + path;
    return false;
  }
  return ParseScenario(text, out, error);
}

double ScenarioTimeScale(const std::string& path) {
  Scenario scenario;
  std::string error;
  return LoadScenario(path, &scenario, &error) ? scenario.timeScale : -1;
}

void RegisterVendorUsbFamily(const std::string& family, VendorUsbFactory factory) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  r.vendorUsb[family] = std::move(factory);
}

bool MakeVendorUsbDevices(const Scenario& scenario,
                          std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out, std::string* error) {
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  auto& r = Registry();
  for (const auto& spec : scenario.devices) {
    VendorUsbFactory factory;
    {
      std::lock_guard lock(r.mutex);
      auto it = r.vendorUsb.find(spec.family);
      if (it == r.vendorUsb.end()) continue;
      factory = it->second;
    }
    auto device = factory(spec, error);
    if (!NameEntry(spec, device != nullptr, error)) return false;
    if (!spec.faults.empty()) {
      auto* vendor = dynamic_cast<VendorDevice*>(device.get());
      if (!vendor) {
        *error = EntryName(spec) + ": " + spec.family + ": its devices take no injected faults";
        return false;
      }
      if (!NameEntry(spec, ApplyFaults(spec, vendor, error), error)) return false;
    }
    devices.push_back(std::move(device));
  }
  *out = std::move(devices);
  return true;
}

bool MakeVendorUsbDevices(const std::string& path,
                          std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out, std::string* error) {
  Scenario scenario;
  return LoadScenario(path, &scenario, error) && MakeVendorUsbDevices(scenario, out, error);
}

}  // namespace quorvel::sim
