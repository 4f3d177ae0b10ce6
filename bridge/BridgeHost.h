#pragma once

// Browser-process entry points of the script bridge.
//
// The shell calls these from the GTK main thread only:
//   1. build one BridgeHost with the process's script manager (after the
//      program's registration has filled it, see bridge/README.md);
//   2. ConfigureContext() on the web context before its first load;
//   3. AttachView() for every web view as soon as it exists (main view of a
//      window, then each popup with the main view of its window);
//   4. DetachView() when a view closes ("close" signal / destroy): the view's
//      running queries are cancelled, pending page callbacks answered, and the
//      page's listeners die with its web page in the web process;
//   5. EvalInRenderer()/BroadcastScript() to run script in pages, and
//      CallPageHook() for the close handshake.
//
// Everything that crosses the two processes travels as WebKitUserMessage.
// Only pages whose main frame is on the internal origin are served.

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirel::cef {

class JsManager;
class BridgeHostImpl;

// What the web-process extension module needs; handed over as the web
// context's initialization user data (the extension cannot ask the program).
struct ExtensionSetup {
  // Folder that holds only extension modules (build/bin/webext beside the program).
  std::string extensionsDirectory;
  // Folder of the program's executable (GetModuleFolder of the program, not of
  // the web process).
  std::string programFolder;
  // The program's folder inside Documents (AppDoc) and the settings share folder.
  std::string documentFolder;
  std::string shareFolder;
  // The application settings as one JSON object text (what app.initAppSettings
  // hands to the page); "{}" when empty.
  std::string appSettingsJson;
  // Internal origin, "scheme://host"; empty means quorvel::app::kInternalOrigin.
  std::string internalOrigin;
};

// The two page hooks of the close handshake.
enum class PageHook { ConfirmExit, Exit };

class BridgeHost {
 public:
  // The manager must stay alive as long as the host. One host per process.
  explicit BridgeHost(std::shared_ptr<JsManager> manager);
  ~BridgeHost();
  BridgeHost(const BridgeHost&) = delete;
  BridgeHost& operator=(const BridgeHost&) = delete;

  // Sets the extensions directory and the initialization user data (the
  // extension code built from the script manager, folders, settings, origin).
  void ConfigureContext(WebKitWebContext* context, const ExtensionSetup& setup);

  // Starts serving a view. windowMainView is null for the main view of a
  // window and the window's main view for a popup (popups share the window's
  // query table but only their own queries are cancelled when they close).
  // Attaching a view twice does nothing. Main views receive forwarded page
  // events (app.execEventListener); popups do not.
  void AttachView(WebKitWebView* view, WebKitWebView* windowMainView = nullptr);

  // Stops serving a view: cancels its running queries, answers its pending
  // page hooks with true (a closed page does not block an exit), forgets it.
  // Unknown views are ignored. Also run automatically when the view is finalised.
  void DetachView(WebKitWebView* view);

  // Evaluates script in the view's main frame (message "cefmsg.eval.b2r").
  // False when the view is not attached. Script errors are discarded.
  bool EvalInRenderer(WebKitWebView* view, const std::string& script);

  // Calls app.onConfirmExit or app.onExit of the page (when the page made it a
  // function) and reports the page's answer once, on the main thread. A page
  // without the hook, a non-boolean answer, a hook that throws, a page that
  // navigates, reloads, crashes or closes before answering, and a view that is
  // not attached all answer true, so that a page can never make its window
  // unclosable. A page that is on another origin answers true too.
  // `received`, when given, runs on the main thread as soon as the page's
  // bridge has begun to run the hook (the page is alive and got the
  // question); it may never run for a dead page.
  void CallPageHook(WebKitWebView* view, PageHook hook, std::function<void(bool)> answer,
                    std::function<void()> received = nullptr);

  // Number of running queries of the view's window (what app.getQueryCount
  // reads, its own request included).
  size_t RunningQueryCount(WebKitWebView* view) const;

  // What the program does for the pages' native functions that ask it
  // (RendererEnv::AskProgram): called on the main thread with the action and
  // its argument (a JSON text); `answer` takes the answer (one line; any
  // thread, once; a dropped one answers nothing, and the page's call ends).
  // Only requests of pages and frames on the internal origin arrive here.
  using ActionHandler = std::function<void(const std::string& action, const std::string& argument,
                                           std::function<void(const std::string& answer)> answer)>;
  void SetActionHandler(ActionHandler handler);

 private:
  std::unique_ptr<BridgeHostImpl> impl_;
};

}  // namespace mirel::cef
