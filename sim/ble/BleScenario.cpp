// Scenario entries of the family "ble": simulated Bluetooth LE loggers.

#include "sim/ScenarioFields.h"
#include "sim/ble/BleLogger.h"

namespace quorvel::sim {
namespace {

using fields::Bool;
using fields::Int;
using fields::Text;

// Caps both forms of "records": the count given as a number and the length of each explicit list.
// Two error texts below spell out 16000 by hand, so change them along with it.
constexpr int64_t kMaxRecords = 16000;

// What is wrong with a password that no user could type for this logger,
// empty when it can be typed: the program takes decimal digits only; four
// of them for the first generation, a number up to 4294967295 for KL29, and
// digits it reads as a 32-bit hexadecimal number (eight at most) for the
// KL-34wb and KL34A families. The base-station family keeps the first
// eight digits of any number.
std::string PasswordProblem(const std::string& password, uint32_t serial) {
  // An absent password passes for each family; without this early return the four-digit rule would
  // refuse it for the first generation.
  if (password.empty()) return {};
  if (password.find_first_not_of("0123456789") != std::string::npos)
    return "ble: \"password\" takes decimal digits only, as the user types them";
  // Leading zeros do not count towards the limits below: "00012345678" has lead 3 and 8
  // significant digits. A password of zeros alone finds no lead and counts as 0 digits.
  const size_t lead = password.find_first_not_of('0');
  const size_t significant = lead == std::string::npos ? 0 : password.size() - lead;
  switch (BleLogger::FamilyOf(serial)) {
    case BleFamily::kKL2:
      // Here the full length counts, zeros included, so "0042" passes and "42" does not.
      if (password.size() != 4) return "ble: \"password\" of a first-generation logger is four digits";
      break;
    case BleFamily::kKL3wb:
    case BleFamily::kKL3A:
      if (significant > 8) return "ble: \"password\" of this logger is at most eight digits";
      break;
    case BleFamily::kWKL766B:
      // Both strings have ten digits without leading zeros when they are compared, so text order
      // equals numeric order: "4294967296" is refused at its last digit. Other models of this
      // family have no limit here.
      if (((serial >> 17) & 0x7F) == 34 &&
          (significant > 10 || (significant == 10 && password.substr(lead) > "4294967295")))
        return "ble: \"password\" of a KL29 logger is a number up to 4294967295";
      break;
  }
  return {};
}

}  // namespace

// Returns null and sets *error at the first entry it refuses, so error must point to a string; on
// success *error is left untouched.
std::shared_ptr<BleLogger> MakeBleLogger(const DeviceSpec& spec, std::string* error) {
  const auto& f = spec.fields;
  BleLoggerConfig config;
  config.serial = spec.serial;
  const std::string address = Text(f, "address");
  const auto parsed = quorvel::ble::ParseAddress(address);
  if (!parsed || *parsed == 0) {
    *error = "ble: \"address\" must be an address such as \"C0:FF:EE:00:00:01\"";
    return nullptr;
  }
  config.address = *parsed;
  config.companyId = static_cast<uint16_t>(Int(f, "companyId", 0xFFFF));
  config.name = Text(f, "name");
  config.rssi = static_cast<int16_t>(Int(f, "rssi", -60));
  config.locked = Bool(f, "locked");
  config.password = Text(f, "password");
  if (const std::string problem = PasswordProblem(config.password, config.serial); !problem.empty()) {
    *error = problem;
    return nullptr;
  }
  config.interval = static_cast<uint16_t>(Int(f, "interval", 60));
  // Without "start" the config keeps 0, which means no recording start; a negative parse result
  // counts as failure.
  if (const std::string start = Text(f, "start"); !start.empty()) {
    config.start = fields::ParseUtcStamp(start);
    if (config.start < 0) {
      *error = "ble: \"start\" is 14 digits YYYYMMDDhhmmss";
      return nullptr;
    }
  }
  config.sensor = static_cast<uint8_t>(Int(f, "sensor", 0));
  config.groupName = Text(f, "group");
  config.scaleText = Text(f, "scale");
  config.pulseTotal = static_cast<uint32_t>(Int(f, "pulseTotal", 0));
  config.recordState = static_cast<uint8_t>(Int(f, "recordState", 0));
  config.blockSize = static_cast<size_t>(Int(f, "blockSize", 240));
  // A negative number has wrapped to a huge size_t by now, so the upper bound refuses it too.
  if (config.blockSize == 0 || config.blockSize > 1024 || config.blockSize % 4 != 0) {
    *error = "ble: \"blockSize\" is a multiple of 4 from 4 to 1024";
    return nullptr;
  }
  if (auto it = f.find("channels"); it != f.end() && it->second.is<picojson::array>())
    for (const auto& c : it->second.get<picojson::array>())
      if (c.is<std::string>()) config.channelNames.push_back(c.get<std::string>());

  // A throwaway logger, built only to ask the model's channel count, which the samples need before
  // the real one can be made.
  BleLogger probe(config);
  const int channels = probe.Channels();
  // A number asks for that many generated records per channel, an array gives the values
  // themselves; another type is passed over and leaves the logger without records.
  if (auto it = f.find("records"); it != f.end()) {
    if (it->second.is<int64_t>()) {
      const int64_t n = it->second.get<int64_t>();
      if (n < 0 || n > kMaxRecords) {
        *error = "ble: records must be 0 to 16000";
        return nullptr;
      }
      config.samples = BleLogger::MakeSamples(channels, static_cast<int>(n));
    } else if (it->second.is<picojson::array>()) {
      for (const auto& list : it->second.get<picojson::array>()) {
        if (!list.is<picojson::array>() || list.get<picojson::array>().size() > kMaxRecords) {
          *error = "ble: each record list holds at most 16000 numbers";
          return nullptr;
        }
        // An entry that is not an integer becomes 0, so later records keep their positions;
        // integers keep their low 16 bits, 65537 becoming 1.
        std::vector<uint16_t> values;
        for (const auto& v : list.get<picojson::array>())
          values.push_back(v.is<int64_t>() ? static_cast<uint16_t>(v.get<int64_t>()) : 0);
        config.samples.push_back(std::move(values));
      }
      if (config.samples.size() != static_cast<size_t>(channels)) {
        *error = "ble: records needs one list per channel";
        return nullptr;
      }
    }
  }
  // Keeps one list per channel even when there are no records.
  if (config.samples.empty()) config.samples.assign(static_cast<size_t>(channels), {});

  // The config must be complete by now; only faults are added afterwards, and an unknown one
  // discards the logger.
  auto logger = std::make_shared<BleLogger>(config);
  for (const auto& fault : spec.faults) {
    BleFault::Kind kind;
    if (fault.kind == "refuseConnect")
      kind = BleFault::kRefuseConnect;
    else if (fault.kind == "refuseNotify")
      kind = BleFault::kRefuseNotify;
    else if (fault.kind == "goneAtBlock")
      kind = BleFault::kGoneAtBlock;
    else if (fault.kind == "silentAtBlock")
      kind = BleFault::kSilentAtBlock;
    else if (fault.kind == "wrongBlockNumber")
      kind = BleFault::kWrongBlockNumber;
    else if (fault.kind == "status")
      kind = BleFault::kStatus;
    else if (fault.kind == "splitReplies")
      kind = BleFault::kSplitReplies;
    else if (fault.kind == "badAck")
      kind = BleFault::kBadAck;
    else {
      *error = "ble: the fault \"" + fault.kind + "\" does not apply to Bluetooth LE loggers";
      return nullptr;
    }
    BleFault bf{kind, 0, fault.command, fault.value};
    // For these kinds the scenario's value is the 1-based block number: goneAtBlock with value 3
    // becomes block 3, value 0. A status fault keeps its value as the status to send.
    if (kind == BleFault::kGoneAtBlock || kind == BleFault::kSilentAtBlock ||
        kind == BleFault::kWrongBlockNumber) {
      bf.block = fault.value;
      bf.value = 0;
    }
    logger->InjectFault(bf);
  }
  return logger;
}

namespace {
// The variable exists so that its initialiser registers the family during static initialisation,
// with no explicit call.
const bool gRegistered = RegisterFamily({.name = "ble", .ble = MakeBleLogger});
}  // namespace

}  // namespace quorvel::sim
