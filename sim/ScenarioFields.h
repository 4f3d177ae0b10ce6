// Reading the members of a scenario entry: the helpers every family's
// factory uses on DeviceSpec::fields.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace quorvel::sim::fields {

// The member, or null when the entry has none.
inline const picojson::value* Find(const picojson::object& o, const char* key) {
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

// A text member; empty when missing or not a text.
inline std::string Text(const picojson::object& o, const char* key) {
  const picojson::value* v = Find(o, key);
  return v && v->is<std::string>() ? v->get<std::string>() : std::string();
}

// A whole-number member; `fallback` when missing or not a whole number.
inline int64_t Int(const picojson::object& o, const char* key, int64_t fallback) {
  const picojson::value* v = Find(o, key);
  return v && v->is<int64_t>() ? v->get<int64_t>() : fallback;
}

// A whole-number member of min to max into `out`; `out` stays as it is when
// the entry has none. Anything else is an error that names the family.
inline bool Number(const picojson::object& o, const char* key, int64_t min, int64_t max, int64_t* out,
                   const std::string& family, std::string* error) {
  const picojson::value* v = Find(o, key);
  if (!v) return true;
  if (!v->is<int64_t>() || v->get<int64_t>() < min || v->get<int64_t>() > max) {
    *error = family + ": \"" + key + "\" must be a number of " + std::to_string(min) + " to " +
             std::to_string(max);
    return false;
  }
  *out = v->get<int64_t>();
  return true;
}

// A true/false member; false when missing or not true/false.
inline bool Bool(const picojson::object& o, const char* key) {
  const picojson::value* v = Find(o, key);
  return v && v->is<bool>() && v->get<bool>();
}

// "YYYYMMDDhhmmss" (UTC) to seconds since 1970; -1 for anything else.
inline int64_t ParseUtcStamp(const std::string& text) {
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  std::tm tm{};
  tm.tm_year = std::stoi(text.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(text.substr(4, 2)) - 1;
  tm.tm_mday = std::stoi(text.substr(6, 2));
  tm.tm_hour = std::stoi(text.substr(8, 2));
  tm.tm_min = std::stoi(text.substr(10, 2));
  tm.tm_sec = std::stoi(text.substr(12, 2));
  return static_cast<int64_t>(timegm(&tm));
}

// "vvvv-pppp": a USB vendor and product id, four hexadecimal digits each.
inline bool ParseUsbIds(const std::string& text, uint16_t* vendor, uint16_t* product) {
  if (text.size() != 9 || text[4] != '-') return false;
  uint32_t values[2] = {};
  for (int part = 0; part < 2; ++part) {
    for (int i = 0; i < 4; ++i) {
      const char c = text[part * 5 + i];
      const int d = (c >= '0' && c <= '9')   ? c - '0'
                    : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                    : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                             : -1;
      if (d < 0) return false;
      values[part] = values[part] << 4 | static_cast<uint32_t>(d);
    }
  }
  *vendor = static_cast<uint16_t>(values[0]);
  *product = static_cast<uint16_t>(values[1]);
  return true;
}

}  // namespace quorvel::sim::fields
