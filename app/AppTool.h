#pragma once

#include "app/AppFrame.h"
#include "app/BrowserManager.h"
#include "app/SingleInstance.h"
#include "app/settings/SettingsFiles.h"
#include "bridge/JsRegistry.h"

#include <memory>
#include <string>

namespace mirel::cef {

// The application: reads the application and user settings, starts the
// browser, keeps the program to one instance, shows the frame, and at the end
// waits for the browsers to close.
class AppTool {
 public:
  AppTool();
  ~AppTool();

  // Reads the program's own options: "--automation" lets a WebDriver
  // session drive the program (WebKitWebDriver starts it so).
  void ReadCommandLine(int argc, char** argv);
  // Reads the application settings; false when they failed (shown to the user).
  bool LoadAppSettings();
  // Start-up after GTK is ready; false ends the program.
  bool InitInstance();
  // Runs after the main loop; the process's exit code.
  int ExitInstance();
  // Opens the three user settings files; false at the first failure.
  bool DoLoadUserSettings();

  // True when this start handed over to the instance already running.
  bool HandedOver() const { return handedOver_; }

  std::string GetWindowTitle() const;
  std::string GetAppDocFolder();
  std::string GetShareFolder();

  CefManager manager;
  CommonSettingsFile commonSettings;
  DevicePasswordsFile devicePasswords;
  ProxySettingsFile proxySettings;

  // The program's script functions (the bridge starts only with them), and
  // what it does when their native functions ask it (BridgeSetup).
  mirel::cef::RegisterFunctions scriptFunctions = nullptr;
  std::string (*programActions)(const std::string& action, const std::string& argument) = nullptr;

  // Messages to the user; tests replace the dialog.
  std::function<void(const std::string& text, bool warning)> showMessage;

 private:
  void SetUpWebContext();
  static void OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* OnAutomationCreateView(WebKitAutomationSession*, gpointer self);

  // The frame, null when there is none.
 public:
  AppFrame* Frame() const { return frame_.get(); }

 private:
  std::unique_ptr<quorvel::shell::SingleInstance> instance_;
  std::unique_ptr<AppFrame> frame_;
  WebKitWebContext* context_ = nullptr;
  std::string appDocFolder_;
  std::string shareFolder_;
  bool automation_ = false;
  bool handedOver_ = false;
};

// The running application (its settings files and frame), null before the
// start and after the end; for the script functions that read or save them.
AppTool* CurrentApp();

// Shows a modal message box (GTK), or prints when no display is available.
void ShowMessageBox(const std::string& text, bool warning);

// Makes the program's own browser cache folder GLib's user cache folder for
// the whole run. The engine's sandbox gives every web process that folder
// read-write (and, without XDG_RUNTIME_DIR, keeps its per-run folders there),
// so they see the program's cache and nothing else of the user's. GLib keeps
// the first answer; the environment stays as it was, so programs started
// later see the user's own cache folder. Call it first thing, before any
// other thread exists.
void PinBrowserCacheFolder();

// Removes the folders the engine made for this run's web processes
// (<GLib's user runtime folder>/.flatpak/webkit-<this process>-<n>), which it
// leaves behind; nothing of other processes.
void RemoveBrowserRunFolders();

}  // namespace mirel::cef
