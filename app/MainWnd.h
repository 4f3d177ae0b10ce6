#pragma once

#include "app/BrowserManager.h"
#include "app/WindowRules.h"

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

class ProxySettingsFile;

namespace mirel::cef {

// The browser window of the frame: the main web view, its popups and their
// handlers (popups, keys, developer tools, context menu, proxy and proxy
// authentication). Lives on the main thread.
class MainWnd : public BrowserTarget {
 public:
  MainWnd(WebKitWebContext* context, const AppSettings& settings, ProxySettingsFile* proxy);
  ~MainWnd() override;

  // Creates the main view inside `parent` and loads `url`; a view for an
  // automation session is marked as controlled by it.
  bool Create(GtkContainer* parent, const std::string& url, bool forAutomation = false);
  WebKitWebView* View() const { return view_; }

  // BrowserTarget
  void AskPage(bool exit, std::function<void()> received, std::function<void(bool)> answer) override;
  void EvalScript(const std::string& script) override;

  // Key handling of a view of this browser (the main view's by default),
  // for keys the page did not keep; true when the key was consumed.
  bool OnKeyPress(GdkEventKey* event, WebKitWebView* target = nullptr);
  void ShowDevTools(WebKitWebView* target = nullptr);
  // Closes the popups and the main view (the frame is going away).
  void CloseBrowsers();

  // Sets the browser's proxy from the stored proxy settings.
  void ApplyProxySettings();

  // Opens an http or https address outside the program (the desktop's
  // handler by default); no other address is ever handed to it.
  std::function<void(const std::string& url)> openExternally;
  // Called when a popup window opens inside the program.
  std::function<void(const std::string& url)> onPopup;
  // Called when the main view finished loading a page.
  std::function<void(const std::string& url)> onPageLoaded;

 private:
  static GtkWidget* OnCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean OnDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self);
  // The origins the views may show: the internal one and the start address's.
  std::vector<std::string> InsideOrigins() const;
  // Where a navigation of a view goes; the start address itself is inside.
  Navigation Decide(const std::string& target, bool newWindow) const;
  // Hands an address to the system browser when the rules allow it.
  void OpenOutside(const std::string& url) const;
  static gboolean OnViewKeyPress(GtkWidget* view, GdkEventKey* event, gpointer self);
  static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                gpointer);
  static gboolean OnAuthenticate(WebKitWebView* view, WebKitAuthenticationRequest* request, gpointer self);
  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static void OnViewDestroyed(GtkWidget* widget, gpointer self);
  void Connect(WebKitWebView* view);
  void ShowProxyWarning(const std::string& text);

  WebKitWebContext* context_;
  const AppSettings& settings_;
  ProxySettingsFile* proxy_;
  WebKitWebView* view_ = nullptr;
  uint64_t id_ = 0;
  std::string startAddress_;  // the address Create loaded
  std::vector<GtkWidget*> popupWindows_;
};

}  // namespace mirel::cef
