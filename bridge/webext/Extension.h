// The web-process side of the script bridge: defines `app` in every frame of
// the program's own origin, runs native functions, keeps the pages' event
// listeners and their pending queries, and handles the messages the program
// sends to its pages.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

#include "bridge/JsRegistry.h"

namespace mirel::cef {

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

// Called by the module's entry point: reads the data, registers the native
// functions that run in this process, connects the pages and frames. The
// code that builds `app` (every namespace line and stub, of the device jobs
// too) comes from the program in the data ("extensionCode"); the module's
// registration needs only the functions whose code runs here.
void InitializeExtension(WebKitWebExtension* extension, const GVariant* userData,
                         RegisterFunctions registerFunctions);

const ExtensionData& GetExtensionData();

}  // namespace mirel::cef
