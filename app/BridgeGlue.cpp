#include "app/BridgeGlue.h"

#include "app/BrowserManager.h"
#include "bridge/BridgeHost.h"
#include "bridge/JsManager.h"
#include "platform/Files.h"
#include "platform/TaskScheduler.h"

#include <memory>

namespace quorvel::shell {

namespace {
std::shared_ptr<mirel::cef::JsManager> g_scripts;
std::unique_ptr<mirel::cef::BridgeHost> g_host;

bool HasExtensionModule(const std::string& folder) {
  GDir* dir = g_dir_open(folder.c_str(), 0, nullptr);
  if (!dir) return false;
  bool found = false;
  while (const gchar* name = g_dir_read_name(dir))
    if (g_str_has_suffix(name, ".so")) found = true;
  g_dir_close(dir);
  return found;
}
}  // namespace

void StartBridge(WebKitWebContext* context, const BridgeSetup& setup) {
  if (!setup.registerFunctions) return;
  const std::string extensions = setup.programFolder + "/webext";
  if (!HasExtensionModule(extensions)) {
    // Without its web-process half the bridge could not answer the pages:
    // they run without `app` and agree to every close at once.
    g_printerr("script bridge: no extension module in %s; pages run without the bridge\n",
               extensions.c_str());
    return;
  }
  g_scripts = std::make_shared<mirel::cef::JsManager>();
  mirel::cef::JsRegistrar registrar(*g_scripts);
  setup.registerFunctions(registrar);
  if (mirel::cef::CurrentManager) mirel::cef::CurrentManager->scriptManager = g_scripts;

  g_host = std::make_unique<mirel::cef::BridgeHost>(g_scripts);
  mirel::cef::ExtensionSetup extension;
  // Where a link in the program folder leads: the sandbox of the web
  // processes shows the module's folder under its own name.
  const std::string resolved = quorvel::platform::ResolvedPath(extensions);
  extension.extensionsDirectory = resolved.empty() ? extensions : resolved;
  extension.programFolder = setup.programFolder;
  extension.documentFolder = setup.documentFolder;
  extension.shareFolder = setup.shareFolder;
  extension.appSettingsJson = setup.appSettingsJson;
  g_host->ConfigureContext(context, extension);
  // What the pages' native functions ask of the program (starting programs,
  // the desktop) runs on a worker: the graph launcher is waited for.
  if (setup.programActions) {
    g_host->SetActionHandler([run = setup.programActions](const std::string& action,
                                                          const std::string& argument,
                                                          std::function<void(const std::string&)> answer) {
      quorvel::platform::TaskScheduler::Default().Post(
          [run, action, argument, answer = std::move(answer)] { answer(run(action, argument)); });
    });
  }
}

void StopBridge() {
  g_host.reset();
}

void AttachView(WebKitWebView* view, WebKitWebView* windowMainView) {
  if (g_host) g_host->AttachView(view, windowMainView);
}

void DetachView(WebKitWebView* view) {
  if (g_host) g_host->DetachView(view);
}

void AskPage(WebKitWebView* view, bool exit, std::function<void()> received,
             std::function<void(bool)> answer) {
  if (!g_host) {
    answer(true);
    return;
  }
  g_host->CallPageHook(view, exit ? mirel::cef::PageHook::Exit : mirel::cef::PageHook::ConfirmExit,
                       std::move(answer), std::move(received));
}

void EvalInPage(WebKitWebView* view, const std::string& script) {
  if (g_host)
    g_host->EvalInRenderer(view, script);
  else
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

}  // namespace quorvel::shell
