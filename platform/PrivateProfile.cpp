#include "platform/PrivateProfile.h"

#include <cctype>
#include <fstream>
#include <utility>

namespace quorvel::platform {
namespace {

std::string Trim(const std::string& text) {
  size_t begin = 0, end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::vector<std::optional<std::string>> ReadProfileStrings(const std::string& path,
                                                           const std::vector<ProfileKey>& keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  std::ifstream in(path, std::ios::binary);
  if (!in) return values;
  size_t missing = keys.size();
  std::optional<std::string> section;  // the current section's name; none before the first
  std::string line;
  while (missing > 0 && std::getline(in, line)) {
    const std::string text = Trim(line);
    if (text.empty() || text[0] == ';') continue;
    if (text.front() == '[') {
      const size_t close = text.find(']');
      section = close != std::string::npos ? std::optional(Trim(text.substr(1, close - 1))) : std::nullopt;
      continue;
    }
    if (!section) continue;
    const size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    const std::string name = Trim(text.substr(0, equals));
    for (size_t i = 0; i < keys.size(); ++i) {
      if (values[i] || !EqualNoCase(keys[i].section, *section) || !EqualNoCase(keys[i].key, name)) continue;
      std::string value = Trim(text.substr(equals + 1));
      if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
          value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      values[i] = std::move(value);
      --missing;
    }
  }
  return values;
}

std::optional<std::string> ReadProfileString(const std::string& path, const std::string& section,
                                             const std::string& key) {
  return ReadProfileStrings(path, {{section, key}})[0];
}

int64_t ReadProfileInt(const std::string& path, const std::string& section, const std::string& key,
                       int64_t defaultValue) {
  const auto value = ReadProfileString(path, section, key);
  if (!value) return defaultValue;
  size_t i = 0;
  bool negative = false;
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  int64_t number = 0;
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
    number = number * 10 + ((*value)[i] - '0');
    if (number > 0xFFFFFFFFll) break;
  }
  return negative ? -number : number;
}

}  // namespace quorvel::platform
