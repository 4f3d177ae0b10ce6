// Scenario entries of the family "serial-display".

#include <optional>

#include "sim/Scenario.h"
#include "sim/ScenarioFields.h"
#include "sim/display/DisplayLogger.h"

namespace quorvel::sim {
namespace {

using fields::Find;
using fields::Number;
using fields::Text;

// "YYYYMMDDhhmmss" (UTC) or unix seconds.
bool StartTime(const picojson::value& v, int64_t* out) {
  // A JSON integer is taken as unix seconds and must not be negative. A number with a fraction is
  // no int64_t, so it drops through to the string test and is refused.
  if (v.is<int64_t>()) {
    *out = v.get<int64_t>();
    return *out >= 0;
  }
  if (!v.is<std::string>()) return false;
  *out = fields::ParseUtcStamp(v.get<std::string>());
  return *out >= 0;
}

// The display logger's reply faults; none for a kind it does not show.
std::optional<DisplayFault::Kind> FaultKindOf(const std::string& kind) {
  using K = DisplayFault::Kind;
  // The comparison is exact, case included. "openFails" has no entry because MakeDisplayLogger
  // handles it before it asks here.
  if (kind == "status") return K::Status;
  if (kind == "badSum") return K::BadSum;
  if (kind == "noSoh") return K::NoSoh;
  if (kind == "wrongCommand") return K::WrongCommand;
  if (kind == "wrongLength") return K::WrongLength;
  if (kind == "short") return K::Short;
  if (kind == "dataSize") return K::DataSize;
  if (kind == "skipCounter") return K::SkipCounter;
  if (kind == "badSensorCrc") return K::BadSensorCrc;
  if (kind == "vanish") return K::Vanish;
  if (kind == "silent") return K::Silent;
  return std::nullopt;
}

}  // namespace

// Turns one scenario entry into a ready device in three stages: the logger's config, the serial
// device around it, then the latch and faults, which go through setters on the finished logger.
// *out is assigned only at the very end, so a refused entry leaves the caller's device untouched
// and the caller reads *error instead.
bool MakeDisplayLogger(const DeviceSpec& spec, SerialDevice* out, std::string* error) {
  DisplayLoggerConfig config;
  // The simulated bridges' own ids (the project ships none for real ones).
  static const struct {
    const char* name;
    DisplayModel model;
    uint16_t product;
  } kModels[] = {{"WKL732", DisplayModel::WKL732, 0x0732},
                 {"KL32Ui", DisplayModel::KL32Ui, 0x0320},
                 {"KL30Ui", DisplayModel::KL30Ui, 0x0300},
                 {"WKL730", DisplayModel::WKL730, 0x0730}};
  bool known = false;
  uint16_t product = 0;
  for (const auto& m : kModels) {
    // The loop has no break, but the four names differ, so at most one row can match. The match is
    // exact: "wkl732" is unknown.
    if (spec.model == m.name) {
      config.model = m.model;
      product = m.product;
      known = true;
    }
  }
  if (!known) {
    *error = "serial-display: unknown model \"" + spec.model + "\" (WKL732, KL32Ui, KL30Ui or WKL730)";
    return false;
  }
  const auto& f = spec.fields;
  // This count sizes the generated records and is also the number of lists an explicit "records"
  // array must have.
  const int32_t channels =
      config.model == DisplayModel::WKL732 || config.model == DisplayModel::KL32Ui ? 4 : 3;
  config.serial = spec.serial;
  config.name = Text(f, "name");
  // A non-string element is skipped without moving the other one: [5, "B"] leaves field1 alone and
  // still puts "B" in field2.
  if (const picojson::value* v = Find(f, "fields"); v && v->is<picojson::array>()) {
    const auto& a = v->get<picojson::array>();
    if (a.size() > 0 && a[0].is<std::string>()) config.field1 = a[0].get<std::string>();
    if (a.size() > 1 && a[1].is<std::string>()) config.field2 = a[1].get<std::string>();
  }
  // Here a skipped element does close the gap: ["T", 5, "H"] gives two names, with "H" second.
  if (const picojson::value* v = Find(f, "channels"); v && v->is<picojson::array>())
    for (const auto& c : v->get<picojson::array>())
      if (c.is<std::string>()) config.channelNames.push_back(c.get<std::string>());
  // One variable serves all the numeric fields, so it must be set to the field's own default
  // before each Number call, or the previous field's value would stand in for it. The -1 lies
  // outside the accepted 0 to 0xFFFF, so it cannot be mistaken for a code from the scenario.
  int64_t n = -1;
  if (!Number(f, "modelCode", 0, 0xFFFF, &n, spec.family, error)) return false;
  config.modelCode = static_cast<int32_t>(n);
  n = 60;
  if (!Number(f, "interval", 1, 0xFFFF, &n, spec.family, error)) return false;
  config.interval = static_cast<uint16_t>(n);
  n = 0;
  // The upper bound needs the 64-bit n. It is the largest value the uint32_t cast below can keep.
  if (!Number(f, "elapsed", 0, 0xFFFFFFFFLL, &n, spec.family, error)) return false;
  config.elapsed = static_cast<uint32_t>(n);
  n = 0;
  if (!Number(f, "settingA", 0, 255, &n, spec.family, error)) return false;
  config.settingA = static_cast<uint8_t>(n);
  n = 0;
  if (!Number(f, "settingB", 0, 255, &n, spec.family, error)) return false;
  config.settingB = static_cast<uint8_t>(n);
  n = 0;
  if (!Number(f, "firstCounter", 0, 255, &n, spec.family, error)) return false;
  config.firstCounter = static_cast<uint8_t>(n);
  // A missing "start" keeps the config's default. One that is present but unreadable refuses the
  // whole entry.
  if (const picojson::value* v = Find(f, "start"); v && !StartTime(*v, &config.start)) {
    *error = "serial-display: \"start\" is 14 digits YYYYMMDDhhmmss (UTC) or unix seconds";
    return false;
  }
  // "records" is either a count, for generated values, or one list of raw values per channel.
  if (const picojson::value* v = Find(f, "records")) {
    if (v->is<int64_t>()) {
      // The range is tested on the 64-bit value, before the cast to int32_t, so a huge count
      // cannot wrap round into the accepted range.
      if (v->get<int64_t>() < 0 || v->get<int64_t>() > DisplayLogger::kMaxRecords) {
        *error = "serial-display: records must be 0 to 8000";
        return false;
      }
      config.records = DisplayLogger::MakeRecords(channels, static_cast<int32_t>(v->get<int64_t>()));
    } else if (v->is<picojson::array>()) {
      const auto& lists = v->get<picojson::array>();
      if (lists.size() != static_cast<size_t>(channels)) {
        *error = "serial-display: records needs one list per channel";
        return false;
      }
      for (const auto& list : lists) {
        if (!list.is<picojson::array>() || list.get<picojson::array>().size() > DisplayLogger::kMaxRecords) {
          *error = "serial-display: each record list holds at most 8000 numbers";
          return false;
        }
        // An element that is not an integer becomes 0 instead of being dropped, so the values
        // after it keep their record positions.
        std::vector<uint16_t> values;
        for (const auto& x : list.get<picojson::array>())
          values.push_back(x.is<int64_t>() ? static_cast<uint16_t>(x.get<int64_t>()) : 0);
        config.records.push_back(std::move(values));
      }
    }
  }
  SerialDevice device;
  device.kind = DisplayLogger::LibraryName(config.model);
  // These ids are the default for the model. A "bridge" entry overwrites both the vendor and the
  // product id below.
  device.ids = {0x2F1D, product};
  if (const std::string bridge = Text(f, "bridge"); !bridge.empty()) {
    if (!fields::ParseUsbIds(bridge, &device.ids.vendorId, &device.ids.productId)) {
      *error = "serial-display: \"bridge\" is \"vvvv-pppp\" in hexadecimal";
      return false;
    }
  }
  // 0 is below the accepted range of 1 to QV766_PORT_COUNT, so it can only mean that the entry
  // names no port.
  n = 0;
  if (!Number(f, "port", 1, QV766_PORT_COUNT, &n, spec.family, error)) return false;
  device.port = static_cast<int32_t>(n);
  if (const picojson::value* v = Find(f, "busy"); v && v->is<bool>()) device.busy = v->get<bool>();

  auto logger = std::make_shared<DisplayLogger>(config);
  // Without a "latch" entry the logger keeps its own answer. An integer outside 0 to 65535 matches
  // none of the branches and ends in the error, as does any other string.
  if (const picojson::value* v = Find(f, "latch")) {
    if (v->is<int64_t>() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= 0xFFFF)
      logger->SetLatch(static_cast<uint16_t>(v->get<int64_t>()));
    else if (v->is<std::string>() && v->get<std::string>() == "fails")
      logger->SetLatchAnswer(quorvel::serial::LatchAnswer::Failed);
    else if (v->is<std::string>() && v->get<std::string>() == "unsupported")
      logger->SetLatchAnswer(quorvel::serial::LatchAnswer::NotSupported);
    else {
      *error = "serial-display: \"latch\" is a number of 0 to 65535, \"fails\" or \"unsupported\"";
      return false;
    }
  }
  for (const auto& fault : spec.faults) {
    // Failing to open is a switch on the logger, not a reply fault, so it must be taken out before
    // FaultKindOf, which would refuse it.
    if (fault.kind == "openFails") {
      logger->SetOpenFails(true);
      continue;
    }
    const auto kind = FaultKindOf(fault.kind);
    if (!kind) {
      *error = "serial-display: the fault \"" + fault.kind + "\" does not apply to a display logger";
      return false;
    }
    logger->InjectFault({*kind, fault.value, fault.command, fault.block});
  }
  // The pointer is moved away here, so further calls on logger belong above this line.
  device.device = std::move(logger);
  *out = std::move(device);
  return true;
}

namespace {
// The initialiser runs the registration when this file's globals are set up, so no other code has
// to call it. The constant only gives the call a place to run.
const bool gRegistered = RegisterFamily({.name = "serial-display", .serial = MakeDisplayLogger});
}  // namespace

}  // namespace quorvel::sim
