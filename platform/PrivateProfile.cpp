/*
 * Reads values from ini files without keeping anything between calls. The file is read whole,
 * split into lines and classified by ParseProfileLine; ReadProfileStrings follows the current
 * section and fills in the wanted keys. The single-value and number readers are built on it, so
 * each of their calls reads the file again, and several keys are cheaper to fetch together.
 */
#include "platform/PrivateProfile.h"

#include <cctype>
#include <sstream>
#include <utility>

#include "platform/Files.h"

namespace quorvel::platform {
namespace {

// Carriage returns count as blanks, so files with CRLF line ends read the same. The casts matter,
// as isspace is undefined for negative char values.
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

ProfileLine ParseProfileLine(const std::string& line) {
  ProfileLine out;
  out.text = Trim(line);
  const std::string& text = out.text;
  if (text.empty() || text[0] == ';' || text[0] == '#') return out;
  // Tested before '=', so "[a=b]" is a section and not a key.
  if (text[0] == '[') {
    const size_t close = text.find(']');
    out.kind = ProfileLine::Kind::Section;
    out.closed = close != std::string::npos;
    // Text after the first ']' is ignored. Without one, the rest of the line becomes the name,
    // with `closed` left false.
    out.name = Trim(text.substr(1, out.closed ? close - 1 : std::string::npos));
    return out;
  }
  // The first '=' divides the line, so "a=b=c" gives the key "a" with the value "b=c".
  const size_t equals = text.find('=');
  if (equals == std::string::npos) {
    out.kind = ProfileLine::Kind::Other;
    return out;
  }
  out.kind = ProfileLine::Kind::Key;
  out.name = Trim(text.substr(0, equals));
  out.value = Trim(text.substr(equals + 1));
  // The size test keeps a lone quote from counting as both ends of a pair. Blanks inside the
  // quotes survive, as trimming came first.
  if (out.value.size() >= 2 && (out.value.front() == '"' || out.value.front() == '\'') &&
      out.value.back() == out.value.front())
    out.value = out.value.substr(1, out.value.size() - 2);
  return out;
}

std::vector<std::optional<std::string>> ReadProfileStrings(const std::string& path,
                                                           const std::vector<ProfileKey>& keys) {
  std::vector<std::optional<std::string>> values(keys.size());
  // Whatever is at the path, the read never blocks; a file that is no
  // regular file, or too large, is one that cannot be read.
  std::string text;
  if (!ReadSettingsFile(path, text).Read()) return values;
  std::istringstream in(text);
  // Counts the keys still without a value, so that reading stops as soon as the last is found.
  size_t missing = keys.size();
  std::optional<std::string> section;  // the current section's name; none before the first
  std::string line;
  while (missing > 0 && std::getline(in, line)) {
    ProfileLine parsed = ParseProfileLine(line);
    if (parsed.kind == ProfileLine::Kind::Section) {
      // A header without ']' clears the section, so the keys below it are skipped and do not fall
      // to the section before.
      section = parsed.closed ? std::optional(std::move(parsed.name)) : std::nullopt;
      continue;
    }
    if (!section || parsed.kind != ProfileLine::Kind::Key) continue;
    for (size_t i = 0; i < keys.size(); ++i) {
      // The first match in the file wins, as a filled value is passed over. The loop goes on after
      // a match, so a key asked for twice is filled in both places.
      if (values[i] || !EqualNoCase(keys[i].section, *section) || !EqualNoCase(keys[i].key, parsed.name))
        continue;
      values[i] = parsed.value;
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
  // "-12px" gives -12, while "px" has no digits and gives 0.
  if (i < value->size() && ((*value)[i] == '-' || (*value)[i] == '+')) negative = (*value)[i++] == '-';
  int64_t number = 0;
  for (; i < value->size() && std::isdigit(static_cast<unsigned char>((*value)[i])); ++i) {
    number = number * 10 + ((*value)[i] - '0');
    // Stops before int64_t could overflow: the number is at most 4294967295 before a step, so at
    // most 42949672959 after it. Longer numbers are therefore cut, not rejected.
    if (number > 0xFFFFFFFFll) break;
  }
  return negative ? -number : number;
}

}  // namespace quorvel::platform
