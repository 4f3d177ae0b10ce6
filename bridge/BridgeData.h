// What script functions may need to know about the program, in either
// process: the program hands it to the web process with the extension's
// start data, and keeps the same values itself.
#pragma once

#include <string>

namespace mirel::cef {

struct BridgeData {
  std::string programFolder;    // folder of the program's executable
  std::string documentFolder;   // the program's folder inside Documents (AppDoc)
  std::string shareFolder;      // folder of the user settings files
  std::string appSettingsJson;  // application settings as one JSON object text
  std::string internalOrigin;   // "scheme://host" of the program's own pages
};

// In the web process: set from the start data before any function is
// registered. In the program: set by BridgeHost::ConfigureContext; a shell
// that registers functions earlier sets it first.
void SetBridgeData(const BridgeData& data);
BridgeData GetBridgeData();

}  // namespace mirel::cef
