// A small program host for the bridge's window tests: one web context with
// the tests' extension module, an "app" scheme serving pages from memory (on
// the internal host and on a foreign one), and helpers that load pages and
// run script in them while the main loop turns.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bridge/BridgeHost.h"
#include "bridge/JsManager.h"

namespace bridgetest {

inline constexpr char kForeignOrigin[] = "app://other.test";

class TestHost {
 public:
  // Starts GTK, the context and the bridge once per process.
  static TestHost& Get();

  // Serves html at uri ("app://host/path").
  void AddPage(const std::string& uri, const std::string& html);
  // The internal origin followed by path.
  static std::string Internal(const std::string& path);

  // A new view in a window of its own, attached to the bridge (a popup when
  // mainView is given).
  WebKitWebView* NewView(WebKitWebView* mainView = nullptr);
  void CloseView(WebKitWebView* view);

  bool Load(WebKitWebView* view, const std::string& uri);
  // Runs the body of an async function in the page and gives its result as
  // JSON ("ERROR: ..." when it threw).
  std::string Run(WebKitWebView* view, const std::string& body, int timeoutMs = 10000);
  // Turns the main loop until pred() holds; false on time-out.
  static bool Spin(const std::function<bool()>& pred, int timeoutMs = 10000);

  mirel::cef::BridgeHost& Bridge() { return *bridge_; }

 private:
  TestHost();
  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<mirel::cef::JsManager> manager_;
  std::unique_ptr<mirel::cef::BridgeHost> bridge_;
  std::map<std::string, std::string> pages_;
  std::map<WebKitWebView*, GtkWidget*> windows_;
  static void Serve(WebKitURISchemeRequest* request, gpointer self);
};

// Page with the tests' helpers: call(fn, arg) resolves to "ok:<json>" or "fail:<json>".
std::string HelperPage(const std::string& extraBody = {});

}  // namespace bridgetest
