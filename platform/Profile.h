#pragma once

#include <string>
#include <string_view>

#include "platform/Export.h"

namespace quorvel::platform {

// The program's profile: an ini file "<appName>.ini" under
// $XDG_CONFIG_HOME/<registryKey>/, written atomically with mode 0600.
class QV_PLATFORM_API Profile {
 public:
  Profile(const std::string& registryKey, const std::string& appName);
  int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
  bool WriteInt(const std::string& section, const std::string& key, int value);

  // The two steps on the ini text itself (what the file holds): the integer
  // under section and key, or defaultValue when the text has none or cannot
  // be read; and the text with that integer set (comments kept; a text that
  // cannot be read starts afresh).
  static int IntFromText(std::string_view text, const std::string& section, const std::string& key,
                         int defaultValue);
  static std::string TextWithInt(std::string_view text, const std::string& section, const std::string& key,
                                 int value);

 private:
  std::string path_;
};

}  // namespace quorvel::platform
