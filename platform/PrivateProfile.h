// Values of ini files as the classic private-profile calls read them:
// "[section]" headers and "key=value" lines, section and key matched without
// regard to case, the value trimmed of blanks and of one pair of surrounding
// quotes. Lines starting with ';' or '#' are comments. The file is read as
// Files.h's ReadSettingsFile reads it: what is no regular file, or is larger
// than 1 MiB, counts as a missing file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

// One line of an ini file as these calls read it.
struct ProfileLine {
  enum class Kind {
    Blank,    // empty, or a comment
    Section,  // starts with '['
    Key,      // holds '='
    Other,
  } kind = Kind::Blank;
  std::string text;     // the line without the blanks around it
  std::string name;     // Section: up to the first ']', trimmed; Key: before the '=', trimmed
  std::string value;    // Key: after the '=', trimmed, one pair of surrounding quotes removed
  bool closed = false;  // Section: a ']' ends the name (keys after a header without one are in no section)
};
QV_PLATFORM_API ProfileLine ParseProfileLine(const std::string& line);

// The value, or nullopt when the file, the section or the key is missing.
QV_PLATFORM_API std::optional<std::string> ReadProfileString(const std::string& path,
                                                             const std::string& section,
                                                             const std::string& key);

// One key of ReadProfileStrings.
struct ProfileKey {
  std::string section;
  std::string key;
};

// The values of several keys in one pass over the file, in the order of
// `keys`, each as ReadProfileString gives it.
QV_PLATFORM_API std::vector<std::optional<std::string>> ReadProfileStrings(
    const std::string& path, const std::vector<ProfileKey>& keys);

// The value's leading decimal number (an optional sign, then digits); the
// default when the key is missing, 0 when the value does not start with a
// number.
QV_PLATFORM_API int64_t ReadProfileInt(const std::string& path, const std::string& section,
                                       const std::string& key, int64_t defaultValue = 0);

}  // namespace quorvel::platform
