#pragma once

// The shell's calls into the script bridge, kept in one place.

#include <webkit2/webkit2.h>

#include "bridge/JsRegistry.h"

#include <functional>
#include <string>

namespace quorvel::shell {

struct BridgeSetup {
  std::string programFolder;    // folder of the executable
  std::string documentFolder;   // AppDoc
  std::string shareFolder;      // folder of the user settings files
  std::string appSettingsJson;  // application settings handed to the pages
  // The program's script functions; null starts no bridge (pages get no `app`).
  mirel::cef::RegisterFunctions registerFunctions = nullptr;
  // Does what the pages' native functions ask of the program (action,
  // argument → answer; run on a worker); null answers nothing.
  std::string (*programActions)(const std::string& action, const std::string& argument) = nullptr;
};

// Builds the bridge (registering the program's script functions) and
// configures the web context for the extension module. Call once, before
// the first load.
void StartBridge(WebKitWebContext* context, const BridgeSetup& setup);
// Ends the bridge after the last view closed.
void StopBridge();
// Starts / stops serving a view (windowMainView null for a main view).
void AttachView(WebKitWebView* view, WebKitWebView* windowMainView);
void DetachView(WebKitWebView* view);
// Asks app.onConfirmExit (exit false) or app.onExit (exit true) of the page;
// `received` runs when the page got the question.
void AskPage(WebKitWebView* view, bool exit, std::function<void()> received,
             std::function<void(bool)> answer);
// Runs script in the page's main frame.
void EvalInPage(WebKitWebView* view, const std::string& script);

}  // namespace quorvel::shell
