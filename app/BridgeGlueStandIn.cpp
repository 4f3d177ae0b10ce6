// Stand-in for the script bridge, used only while the bridge library is not
// part of the build: pages get no `app` object, every page agrees to close.
// Replaced by BridgeGlue.cpp as soon as the bridge target exists.

#include "app/BridgeGlue.h"

namespace quorvel::shell {

void StartBridge(WebKitWebContext*, const BridgeSetup&) {}
void StopBridge() {}
void AttachView(WebKitWebView*, WebKitWebView*) {}
void DetachView(WebKitWebView*) {}

void AskPage(WebKitWebView*, bool, std::function<void()>, std::function<void(bool)> answer) {
  if (answer) answer(true);
}

void EvalInPage(WebKitWebView* view, const std::string& script) {
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace quorvel::shell
