#pragma once

#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

// The program's profile: an ini file "<appName>.ini" under
// $XDG_CONFIG_HOME/<registryKey>/, written atomically with mode 0600.
class QV_PLATFORM_API Profile {
 public:
  Profile(const std::string& registryKey, const std::string& appName);
  int GetInt(const std::string& section, const std::string& key, int defaultValue) const;
  bool WriteInt(const std::string& section, const std::string& key, int value);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace quorvel::platform
