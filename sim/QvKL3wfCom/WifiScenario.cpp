// Scenario entries of the simulated Wi-Fi/LAN loggers (family "wifi-lan" on
// the vendor USB bus, "wifi-lan-bridge" behind a USB-serial bridge).
#include <memory>
#include <string>

#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/QvKL3wfCom/WifiScenario.h"
#include "sim/Scenario.h"
#include "sim/ScenarioFields.h"

namespace quorvel::sim {
namespace {

using fields::Int;
using fields::Text;

// "YYYYMMDDhhmmss" (UTC) with every field in its range, to unix time; -1
// for anything else.
int64_t ParseTime(const std::string& text) {
  const int64_t stamp = fields::ParseUtcStamp(text);
  if (stamp < 0) return -1;
  // Reads the two digits at an offset: in "20261217093000", n(4) is 12, n(6) is 17 and n(8) is 9.
  // The year needs no check of its own here.
  auto n = [&](size_t at) { return std::stoi(text.substr(at, 2)); };
  const int month = n(4), day = n(6), hour = n(8), minute = n(10), second = n(12);
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return -1;
  return stamp;
}

}  // namespace

// Channel 0 runs from 1000 to 1996 in steps of 3, channel 1 from 2000 to 2996 in steps of 4, each
// wrapping at 997: record 333 of channel 0 is 1000 + 999 % 997 = 1002. The count must not be
// negative, since it becomes the vector's size.
std::vector<uint16_t> WifiRamp(int32_t channel, int32_t records) {
  std::vector<uint16_t> values(static_cast<size_t>(records));
  for (int32_t r = 0; r < records; ++r)
    values[static_cast<size_t>(r)] = static_cast<uint16_t>(1000 * (channel + 1) + (r * (channel + 3)) % 997);
  return values;
}

bool ParseWifiConfig(const DeviceSpec& spec, bool bridge, WifiLoggerConfig* out, std::string* error) {
  const auto& f = spec.fields;
  const std::string family = bridge ? "wifi-lan-bridge" : "wifi-lan";
  // The model code sits in bits 17 to 23 of the serial, so 0x3A0000 gives 29.
  const uint32_t model = (spec.serial >> 17) & 0x7F;
  const bool modelOk =
      bridge ? (model == 29 || model == 30) : ((model >= 9 && model <= 14) || (model >= 26 && model <= 28));
  if (!modelOk) {
    *error = family + ": the serial's model code must be " + (bridge ? "29 or 30" : "9 to 14 or 26 to 28");
    return false;
  }
  // Everything is gathered in a local copy and moved to the caller at the very end, so a rejected
  // entry leaves *out as it was.
  WifiLoggerConfig c;
  c.serial = spec.serial;
  c.name = Text(f, "name");
  c.group = Text(f, "group");
  // A missing or wrongly typed name is not an error; that channel's name stays empty.
  if (auto it = f.find("channels"); it != f.end() && it->second.is<picojson::array>()) {
    const auto& names = it->second.get<picojson::array>();
    if (names.size() > 0 && names[0].is<std::string>()) c.ch1Name = names[0].get<std::string>();
    if (names.size() > 1 && names[1].is<std::string>()) c.ch2Name = names[1].get<std::string>();
  }
  if (auto it = f.find("types"); it != f.end() && it->second.is<picojson::array>()) {
    const auto& types = it->second.get<picojson::array>();
    // Entries that are absent or not integers keep the defaults, 13 and 208.
    for (size_t i = 0; i < 2 && i < types.size(); ++i)
      if (types[i].is<int64_t>()) c.types[i] = static_cast<uint8_t>(types[i].get<int64_t>());
  }
  c.interval = static_cast<uint16_t>(Int(f, "interval", 60));
  // Without this field newestTime stays 0, which stands for the present time.
  if (const std::string newest = Text(f, "newest"); !newest.empty()) {
    c.newestTime = ParseTime(newest);
    if (c.newestTime < 0) {
      *error = family + ": newest is YYYYMMDDhhmmss";
      return false;
    }
  }
  if (auto it = f.find("recording"); it != f.end() && it->second.is<bool>())
    c.recording = it->second.get<bool>();
  const int64_t most = bridge ? WifiBridgeLogger::kMaxRecords : 8000;
  if (auto it = f.find("records"); it != f.end()) {
    // A plain count fills both channels with ramps of that length, so they match without the
    // length check the lists need.
    if (it->second.is<int64_t>()) {
      const int64_t n = it->second.get<int64_t>();
      if (n < 0 || n > most) {
        *error = family + ": records must be 0 to " + std::to_string(most);
        return false;
      }
      c.ch1 = WifiRamp(0, static_cast<int32_t>(n));
      c.ch2 = WifiRamp(1, static_cast<int32_t>(n));
    } else if (it->second.is<picojson::array>() && it->second.get<picojson::array>().size() == 2) {
      std::vector<uint16_t>* channels[2] = {&c.ch1, &c.ch2};
      for (int ch = 0; ch < 2; ++ch) {
        const auto& list = it->second.get<picojson::array>()[static_cast<size_t>(ch)];
        if (!list.is<picojson::array>() || static_cast<int64_t>(list.get<picojson::array>().size()) > most) {
          *error = family + ": each record list holds at most " + std::to_string(most) + " numbers";
          return false;
        }
        // A value that is not an integer is stored as 0 rather than skipped, so later samples keep
        // their record position.
        for (const auto& v : list.get<picojson::array>())
          channels[ch]->push_back(v.is<int64_t>() ? static_cast<uint16_t>(v.get<int64_t>()) : 0);
      }
      // One record takes a sample from each channel, so lists of different length are refused.
      if (c.ch1.size() != c.ch2.size()) {
        *error = family + ": both record lists are equally long";
        return false;
      }
    } else {
      *error = family + ": records is a count or two lists";
      return false;
    }
  }
  *out = std::move(c);
  return true;
}

namespace {

std::shared_ptr<quorvel::vusb::SimDevice> MakeVendorLogger(const DeviceSpec& spec, std::string* error) {
  WifiLoggerConfig config;
  if (!ParseWifiConfig(spec, false, &config, error)) return nullptr;
  return std::make_shared<WifiVendorLogger>(config);
}

// The initializer registers the family during static initialisation, so no explicit call is
// needed. The maker returns null, with the reason in *error, when the entry does not parse.
const bool gRegistered = RegisterFamily({.name = "wifi-lan", .vendorUsb = MakeVendorLogger});

}  // namespace

}  // namespace quorvel::sim
