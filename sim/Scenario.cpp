/*
 * Turns the JSON text of a scenario into checked device entries and builds simulated devices from
 * them, one service at a time. Parsing settles the keys that families share and keeps the raw
 * entry for a family's own keys; the makers then look up each entry's family in a registry guarded
 * by a mutex and call its function for their service. Families have to be registered before
 * parsing, because the check on named fault commands asks the registry. Scenarios and device lists
 * are collected in locals and handed over only on success, so a failed call leaves the caller's
 * output as it was.
 */
#include "sim/Scenario.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Files.h"
#include "sim/ScenarioFields.h"
#include "sim/VendorDevice.h"
#include "sim/ble/BleLogger.h"

namespace quorvel::sim {

namespace {

using fields::Text;

// Reads a serial given as a JSON integer or as a string of hexadecimal digits without a prefix,
// and refuses zero in both forms. The form decides the base: the number 10 gives 10, but the
// string "10" gives 16. Zero has to stay out because EntryName takes a serial of 0 to mean that
// none was read.
bool ParseSerial(const picojson::value& v, uint32_t* out) {
  if (v.is<int64_t>()) {
    const int64_t n = v.get<int64_t>();
    if (n <= 0 || n > 0xFFFFFFFFLL) return false;
    *out = static_cast<uint32_t>(n);
    return true;
  }
  if (!v.is<std::string>()) return false;
  const std::string& s = v.get<std::string>();
  // Eight digits fill the 32 bits exactly, so the shift below cannot push a digit out at the top.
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
// The table settles only which keys a kind may carry, not whether it suits the device at hand; for
// the vendor USB bus ApplyFaults decides that. A new kind for that bus therefore needs a row here
// and a branch there, or it parses and is then refused.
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
    {"holdAtPacket", false, 1, 65535},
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
  // A row of 1, 0 gives false here, and a "value" key is then an error. A row such as 0, 0 would
  // still demand a value, namely 0.
  const bool takesValue = rule->min <= rule->max;
  auto value = o.find("value");
  if (takesValue) {
    // The value has to be a JSON integer: for "status" 255 passes, while 256, 1.0 and a missing
    // value are refused.
    if (value == o.end() || !value->second.is<int64_t>() || value->second.get<int64_t>() < rule->min ||
        value->second.get<int64_t>() > rule->max) {
      *error = "fault \"" + fault.kind + "\" needs a \"value\" of " + std::to_string(rule->min) + " to " +
               std::to_string(rule->max);
      return false;
    }
    // The cast loses nothing, as no maximum in the table is above 0x7FFFFFFF.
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
    // A number outside 0 to 255 matches none of the branches and ends in the error below. A digit
    // in quotes is a character: 0 means code 0, but "0" means code 48.
    if (c.is<int64_t>() && c.get<int64_t>() >= 0 && c.get<int64_t>() <= 255) {
      fault.command = static_cast<int32_t>(c.get<int64_t>());
    } else if (c.is<std::string>() && c.get<std::string>().size() == 1) {
      // Going through uint8_t keeps a byte above 0x7F positive where char is signed. Byte 0xFF
      // would otherwise become -1, which stands for any command.
      fault.command = static_cast<uint8_t>(c.get<std::string>()[0]);
    } else if (c.is<std::string>() && c.get<std::string>().size() > 1) {
      // Any longer string is accepted at this point, since the family is not known here.
      // ParseScenario refuses it afterwards for families without named commands.
      fault.commandName = c.get<std::string>();  // a T-frame command's name
    } else {
      *error = "a fault's \"command\" is a number of 0 to 255, one character or a command name";
      return false;
    }
  }
  if (auto ms = o.find("ms"); ms != o.end()) {
    // The key is refused on other kinds rather than ignored. When it is left out, ms keeps its 0,
    // so an explicit 0 is not accepted as a way to ask for the same.
    if (fault.kind != "holdAtPacket" || !ms->second.is<int64_t>() || ms->second.get<int64_t>() < 1 ||
        ms->second.get<int64_t>() > 60000) {
      *error = "a fault's \"ms\" is 1 to 60000 milliseconds, for holdAtPacket";
      return false;
    }
    fault.ms = static_cast<int32_t>(ms->second.get<int64_t>());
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
  // Faults are passed on in file order, which matters for the reply faults because they act one
  // after another. The first four kinds set a state of the device itself and skip the reply path
  // with continue.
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
    if (f.kind == "holdAtPacket") {
      device->HoldPacket(f.value, f.ms);
      continue;
    }
    // "silent" has no branch of its own: it keeps this starting value, and the last test only
    // stops it from being refused as unknown.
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

// The registered families, by name. Entries are never removed, so a family
// handed out stays valid.
struct Families {
  // Guards byName, including lookups. It is held only for the map access and not while a family's
  // maker runs, so a maker may itself call FindFamily.
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const Family>, std::less<>> byName;
};

// The registry is built on first use, because families register from initialisers in other source
// files whose order relative to this one is not fixed. It is never deleted, so it can still be
// used while the program's statics are being destroyed.
Families& Registry() {
  static auto* families = new Families();
  return *families;
}

}  // namespace

// Also names entries that are only partly read, leaving out what is not known yet. A full name
// looks like devices[2] (family "packet-usb", serial 0000001A); with neither family nor serial it
// is just devices[2].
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

// Meant to wrap the call that may fail: that call is an argument, so it has finished and set the
// error before the prefix is added. Wrapping an error that already carries the name would put it
// there twice.
bool NameEntry(const DeviceSpec& spec, bool ok, std::string* error) {
  if (!ok) *error = EntryName(spec) + ": " + *error;
  return ok;
}

bool ParseScenario(const std::string& text, Scenario* out, std::string* error) {
  picojson::value root;
  std::string parseError;
  try {
    // picojson returns its syntax errors as text, and an empty text means success. The catch turns
    // an exception into the same form, so one test below covers both.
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
    // picojson counts integers as doubles too, so 1 is accepted as well as 1.5. A negative scale
    // is refused, which keeps -1 free to mean that none was given.
    if (!it->second.is<double>() || it->second.get<double>() < 0) {
      *error = "timeScale must be a number of 0 or more";
      return false;
    }
    scenario.timeScale = it->second.get<double>();
  }
  if (auto t = top.find("transcript"); t != top.end()) {
    if (!t->second.is<std::string>() || t->second.get<std::string>().empty()) {
      *error = "transcript must be the path of a file";
      return false;
    }
    scenario.transcript = t->second.get<std::string>();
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
    // The order of the tests matters: the iterator is used only once it is known not to be the
    // end. A serial that fails to parse leaves spec.serial at 0, so the error names the entry by
    // its place and family alone.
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
      // An entry of an unregistered family still parses here, only without named commands. The
      // makers skip such an entry, and CheckScenario is what refuses it.
      const auto family = FindFamily(spec.family);
      const bool namedCommands = family && family->namedCommands;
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
  const quorvel::platform::SettingsFileRead read = quorvel::platform::ReadSettingsFile(path, text);
  // When the reader reports no problem text, the message falls back to a plain "cannot read" with
  // the path.
  if (!read.Read()) {
    *error = read.problem.empty() ? "cannot read " + path : path + " " + read.problem;
    return false;
  }
  return ParseScenario(text, out, error);
}

// The whole file has to parse: a mistake in a device entry gives -1 even if timeScale itself is
// well formed, and the error text is dropped.
double ScenarioTimeScale(const std::string& path) {
  Scenario scenario;
  std::string error;
  return LoadScenario(path, &scenario, &error) ? scenario.timeScale : -1;
}

bool RegisterFamily(Family family) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  // The name is copied first because it is still needed as the key when the family is moved into
  // its shared object. Registering a name again swaps the pointer only, so a caller holding the
  // old family keeps a valid one.
  auto name = family.name;
  r.byName[name] = std::make_shared<const Family>(std::move(family));
  return true;
}

std::shared_ptr<const Family> FindFamily(const std::string& name) {
  auto& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = r.byName.find(name);
  return it == r.byName.end() ? nullptr : it->second;
}

bool MakeVendorUsbDevices(const Scenario& scenario,
                          std::vector<std::shared_ptr<quorvel::vusb::SimDevice>>* out, std::string* error) {
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> devices;
  for (const auto& spec : scenario.devices) {
    const auto family = FindFamily(spec.family);
    if (!family || !family->vendorUsb) continue;
    // The limit is tested before the next device is made and after the skip above, so entries of
    // other services do not count towards it.
    if (devices.size() == static_cast<size_t>(quorvel::vusb::SimBus::kMaxDevices)) {
      *error = EntryName(spec) + ": the vendor USB bus holds " +
               std::to_string(quorvel::vusb::SimBus::kMaxDevices) + " devices at most";
      return false;
    }
    auto device = family->vendorUsb(spec, error);
    if (!NameEntry(spec, device != nullptr, error)) return false;
    if (!scenario.transcript.empty()) {
      // A device that is no VendorDevice simply gets no transcript, whereas injected faults on
      // such a device are an error further down.
      if (auto* vendor = dynamic_cast<VendorDevice*>(device.get())) {
        char label[16];
        // The label is the serial as eight digits, for example 0000001A, which tells the devices
        // apart in the one file they share.
        std::snprintf(label, sizeof label, "%08X", spec.serial);
        vendor->SetTranscriptFile(scenario.transcript, label);
      }
    }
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
  // The scenario is built only if the file loads, so the error comes from the step that failed
  // first.
  return LoadScenario(path, &scenario, error) && MakeVendorUsbDevices(scenario, out, error);
}

bool MakeTcpDevices(const Scenario& scenario, std::vector<TcpDevice>* out, std::string* error) {
  std::vector<TcpDevice> devices;
  for (const auto& spec : scenario.devices) {
    const auto family = FindFamily(spec.family);
    if (!family || !family->tcp) continue;
    TcpDevice device;
    if (!NameEntry(spec, family->tcp(spec, &device, error), error)) return false;
    devices.push_back(std::move(device));
  }
  *out = std::move(devices);
  return true;
}

// Faults are not applied here, unlike on the vendor USB bus: the family's maker receives them
// within the spec. A null device from the maker means failure and ends the whole call.
bool MakeBleDevices(const Scenario& scenario, std::vector<std::shared_ptr<quorvel::ble::SimPeripheral>>* out,
                    std::string* error) {
  std::vector<std::shared_ptr<quorvel::ble::SimPeripheral>> devices;
  for (const auto& spec : scenario.devices) {
    const auto family = FindFamily(spec.family);
    if (!family || !family->ble) continue;
    auto device = family->ble(spec, error);
    if (!NameEntry(spec, device != nullptr, error)) return false;
    if (!scenario.transcript.empty()) {
      if (auto* logger = dynamic_cast<BleLogger*>(device.get())) {
        char label[16];
        std::snprintf(label, sizeof label, "%08X", spec.serial);
        logger->SetTranscriptFile(scenario.transcript, label);
      }
    }
    devices.push_back(std::move(device));
  }
  *out = std::move(devices);
  return true;
}

namespace {

// The scenario's devices on the USB pipes, in file order, and the ids the
// service looks for: those of the first collector and the first cable.
bool MakeUsbPipeDevices(const Scenario& scenario,
                        std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>>* out,
                        quorvel::usbpipe::FamilyIds* outIds, std::string* error) {
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> devices;
  quorvel::usbpipe::FamilyIds ids;
  for (const auto& spec : scenario.devices) {
    const auto family = FindFamily(spec.family);
    if (!family || !family->usbPipe) continue;
    UsbPipeDevice made;
    if (!NameEntry(spec, family->usbPipe(spec, &made, error), error)) return false;
    // An id of 0 serves as "not set yet", so later devices of the same kind are still listed but
    // do not change the ids. The ids have to be read before the device is moved into the list
    // below.
    if (made.cable && ids.cable == 0) {
      ids.cable = made.device->ProductId();
      ids.cableVendor = made.device->VendorId();
    } else if (!made.cable && ids.vendor == 0) {
      ids.vendor = made.device->VendorId();
      ids.collector = made.device->ProductId();
    }
    devices.push_back(std::move(made.device));
  }
  *out = std::move(devices);
  *outIds = ids;
  return true;
}

}  // namespace

// The backend must be a SimPipeBackend, since the cast is not checked at run time. The devices are
// made before Clear, so a scenario that fails leaves the backend with what it held.
bool FillUsbPipe(const Scenario& scenario, platform::SimBackend& backend, std::string* error) {
  auto& pipes = static_cast<quorvel::usbpipe::SimPipeBackend&>(backend);
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> devices;
  quorvel::usbpipe::FamilyIds ids;
  if (!MakeUsbPipeDevices(scenario, &devices, &ids, error)) return false;
  pipes.Clear();
  pipes.SetIds(ids);
  for (auto& device : devices) pipes.Attach(std::move(device));
  return true;
}

// Runs the same makers that later fill the services and drops the devices on return. The family
// test comes first because the makers pass over unknown families without an error.
bool CheckScenario(const Scenario& scenario, std::string* error) {
  // No service would ever take an entry of a family no simulator serves.
  for (const auto& spec : scenario.devices) {
    if (!FindFamily(spec.family)) {
      *error = EntryName(spec) + ": no simulator serves this family";
      return false;
    }
  }
  std::vector<std::shared_ptr<quorvel::vusb::SimDevice>> vendor;
  std::vector<SerialDevice> serial;
  std::vector<TcpDevice> tcp;
  std::vector<std::shared_ptr<quorvel::ble::SimPeripheral>> ble;
  std::vector<std::shared_ptr<quorvel::usbpipe::SimPipeDevice>> pipes;
  quorvel::usbpipe::FamilyIds ids;
  // The chain stops at the first failure, so with several bad entries the error follows the order
  // of services, not of the file: a bad vendor USB entry is reported before a bad network entry
  // listed above it.
  return MakeVendorUsbDevices(scenario, &vendor, error) && MakeSerialDevices(scenario, &serial, error) &&
         MakeTcpDevices(scenario, &tcp, error) && MakeBleDevices(scenario, &ble, error) &&
         MakeUsbPipeDevices(scenario, &pipes, &ids, error);
}

}  // namespace quorvel::sim
