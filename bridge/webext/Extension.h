// The web-process side of the script bridge: defines `app` in every frame of
// the program's own origin, runs native functions, keeps the pages' event
// listeners and their pending queries, and handles the messages the program
// sends to its pages.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

namespace mirel::cef {

class JsManager;
class JsRegistrar;

// What the program handed over at start (the same values are available to
// functions through GetBridgeData, bridge/BridgeData.h).
struct ExtensionData {
  std::string programFolder;
  std::string documentFolder;
  std::string shareFolder;
  std::string appSettingsJson;
  std::string internalOrigin;
  std::string extensionCode;
};

using RegisterFunctions = void (*)(JsRegistrar& registrar);

// Called by the module's entry point: reads the data, registers the functions
// (the same registration the program runs), connects the pages and frames.
void InitializeExtension(WebKitWebExtension* extension, const GVariant* userData,
                         RegisterFunctions registerFunctions);

const ExtensionData& GetExtensionData();
JsManager& GetExtensionManager();

}  // namespace mirel::cef
