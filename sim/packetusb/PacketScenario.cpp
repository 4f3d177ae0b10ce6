// Scenario entries of the family "packet-usb": simulated packet loggers on
// the vendor USB bus.
#include "sim/Scenario.h"
#include "sim/ScenarioFields.h"
#include "sim/packetusb/PacketLogger.h"

#include <cstdint>

namespace quorvel::sim {
namespace {

using fields::Number;
using fields::Text;

// Builds the logger from one entry, or returns null with the reason in *error. Optional fields of
// an unexpected JSON type are mostly passed over, while numbers out of range and bad record lists
// refuse the entry.
std::shared_ptr<quorvel::vusb::SimDevice> MakePacketLogger(const DeviceSpec& spec, std::string* error) {
  PacketLoggerConfig config;
  if (spec.model == "KL39U") {
    config.model = PacketModel::kThreeChannel;
    // This is only the model's default. A "machineCode" field in the entry replaces it.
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
  // The 64-bit locals carry the defaults in and the checked values out, so the narrowing casts
  // below cannot lose anything.
  int64_t machineCode = config.machineCode, interval = 60;
  if (!Number(f, "machineCode", INT16_MIN, INT16_MAX, &machineCode, "packet-usb", error) ||
      !Number(f, "interval", 1, 65535, &interval, "packet-usb", error))
    return nullptr;
  config.machineCode = static_cast<int16_t>(machineCode);
  config.name = Text(f, "name");
  config.interval = static_cast<uint16_t>(interval);
  // Taken as plain text. PacketLogger copies at most 14 bytes of it into the settings table.
  config.start = Text(f, "start");
  if (auto it = f.find("recording"); it != f.end() && it->second.is<bool>())
    config.recording = it->second.get<bool>();
  if (auto it = f.find("channels"); it != f.end() && it->second.is<picojson::array>())
    for (const auto& c : it->second.get<picojson::array>())
      if (c.is<std::string>()) config.channelNames.push_back(c.get<std::string>());
  if (auto it = f.find("records"); it != f.end()) {
    if (it->second.is<int64_t>()) {
      const int64_t n = it->second.get<int64_t>();
      // Checked while still 64 bits wide, before the cast to int32_t.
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
      // The lists need not be equally long. PacketLogger fits them to the first, so [[1, 2], [3]]
      // on a two-channel model ends up as 1, 2 and 3, 0.
      for (const auto& list : lists) {
        if (!list.is<picojson::array>() || list.get<picojson::array>().size() > PacketLogger::kMaxRecords) {
          *error = "packet-usb: each record list holds at most 8000 numbers";
          return nullptr;
        }
        std::vector<uint16_t> values;
        for (const auto& v : list.get<picojson::array>()) {
          // One reading that is negative, above 65535 or not an integer refuses the whole entry,
          // so the cast below is exact.
          if (!v.is<int64_t>() || v.get<int64_t>() < 0 || v.get<int64_t>() > 0xFFFF) {
            *error = "packet-usb: each record is a raw reading of 0 to 65535";
            return nullptr;
          }
          values.push_back(static_cast<uint16_t>(v.get<int64_t>()));
        }
        config.samples.push_back(std::move(values));
      }
    }
  }
  // Without records each channel gets an empty list, and a download then consists of headers
  // alone.
  if (config.samples.empty()) config.samples.assign(channels, {});
  return std::make_shared<PacketLogger>(config);
}

// Registers the maker under vendorUsb, not serial, so these loggers are made for the vendor USB
// bus.
const bool gRegistered = RegisterFamily({.name = "packet-usb", .vendorUsb = MakePacketLogger});

}  // namespace
}  // namespace quorvel::sim
