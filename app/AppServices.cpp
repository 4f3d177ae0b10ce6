// Hands the program's settings objects, frame and main loop to the
// application script functions. Built into the programs only.
#include "app/AppTool.h"
#include "app/settings/functions/Services.h"

namespace mirel::cef {

void ConnectAppServices(AppTool& app) {
  quorvel::functions::Services s;
  s.programFolder = app.manager.settings.ModuleFolder();
  s.documentFolder = app.GetAppDocFolder();
  s.shareFolder = app.GetShareFolder();
  s.appName = WideToUtf8(app.manager.settings.appName);
  s.appVersion = WideToUtf8(app.manager.settings.appVersion);
  s.common = &app.commonSettings;
  s.passwords = &app.devicePasswords;
  s.proxy = &app.proxySettings;
  s.proxyChanged = [] {
    // The browser takes the new proxy on the main thread.
    PostToUiThread([] {
      if (AppTool* a = CurrentApp(); a && a->Frame() && a->Frame()->browser)
        a->Frame()->browser->ApplyProxySettings();
    });
  };
  s.runOnUi = [](std::function<void()> fn) { RunOnUiThread(std::move(fn)); };
  s.mainWindow = []() -> GtkWindow* {
    AppFrame* frame = CurrentFrame();
    return frame ? frame->Window() : nullptr;
  };
  s.closeMain = [](bool force) {
    AppFrame* frame = CurrentFrame();
    if (!frame) return;
    if (force)
      frame->LastCloseStep(0);  // no questions to the pages
    else
      frame->RequestClose();
  };
  quorvel::functions::SetServices(std::move(s));
}

}  // namespace mirel::cef
