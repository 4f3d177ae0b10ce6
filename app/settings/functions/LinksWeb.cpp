/*
 * Gathers what the web process was handed at start. WebProcessFacts copies three folders as they
 * are and reads four strings from the settings JSON through Member. A text that does not parse, a
 * missing key or a value that is no string gives an empty string, which Resolve in Services.cpp
 * takes as not given.
 */
#include "app/settings/functions/ServicesLinks.h"
#include "base/TextUtil.h"
#include "bridge/webext/Extension.h"

#include <picojson.h>

namespace mirel::cef {
const ExtensionData& GetExtensionData() __attribute__((weak));
}

namespace quorvel::functions {

namespace {
std::string Member(const std::string& json, const char* key) {
  picojson::value v;
  if (json.empty() || !ParseJson(v, json).empty() || !v.is<picojson::object>()) return {};
  const auto& o = v.get<picojson::object>();
  auto it = o.find(key);
  return it != o.end() && it->second.is<std::string>() ? it->second.get<std::string>() : std::string();
}
}  // namespace

bool WebProcessFacts(ProcessFacts& out) {
  // The weak function's address is null where nothing defines it, so it is tested before the call.
  if (!&mirel::cef::GetExtensionData) return false;
  const mirel::cef::ExtensionData& data = mirel::cef::GetExtensionData();
  out.programFolder = data.programFolder;
  out.documentFolder = data.documentFolder;
  out.shareFolder = data.shareFolder;
  out.appName = Member(data.appSettingsJson, "APP_NAME");
  out.appVersion = Member(data.appSettingsJson, "APP_VERSION");
  out.settingsFileKey = Member(data.appSettingsJson, "SETTINGS_FILE_KEY");
  out.textFileKey = Member(data.appSettingsJson, "TEXT_FILE_KEY");
  return true;
}

}  // namespace quorvel::functions
