// What the application script functions need of the process they run in.
//
// The functions run in two processes: query functions in the program (which
// owns the settings objects, the frame window and the main loop), native
// functions in the web process (which was handed the folders and the
// application settings at start). Each process fills what it has; anything
// left empty is found on its own where that is possible (see GetServices).
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CommonSettingsFile;
class DevicePasswordsFile;
class ProxySettingsFile;

namespace quorvel::functions {

struct Services {
  // Folders (UTF-8, "/" separators, no trailing "/"). The program folder
  // defaults to the module folder; the document and share folders to what
  // the web process was handed at start, else to the program's own.
  std::string programFolder;
  std::string documentFolder;
  std::string shareFolder;
  // APP_NAME and APP_VERSION of the application settings.
  std::string appName;
  std::string appVersion;
  // Key texts of the scrambled settings files and text files (application
  // settings SETTINGS_FILE_KEY and TEXT_FILE_KEY, else the built-in ones).
  std::string settingsFileKey;
  std::string textFileKey;

  // The program's settings objects; when null, the functions keep their own,
  // read from the share folder.
  CommonSettingsFile* common = nullptr;
  DevicePasswordsFile* passwords = nullptr;
  ProxySettingsFile* proxy = nullptr;
  // Told (on a worker thread) after the proxy settings were stored.
  std::function<void()> proxyChanged;

  // Runs work on the main (frame) thread and waits for it.
  std::function<void(std::function<void()>)> runOnUi;
  // Main thread: the main window, or null when there is none.
  std::function<GtkWindow*()> mainWindow;
  // Main thread: closes the main window; force skips asking the page.
  std::function<void(bool force)> closeMain;

  // Opens a folder or web address in the user's default program; false when
  // nothing could be started.
  std::function<bool(const std::string& uri)> openUri;

  // Test hook, off (null) by default: called on the main thread right after a
  // dialog (message box or folder chooser) was shown; the hook may answer it
  // with gtk_dialog_response.
  std::function<void(GtkDialog* dialog)> dialogShown;

  // Pause after the graph launcher ended before app.plotLauncher returns.
  int launcherGraceMs = 300;
};

// Replaces the services of this process (fields left empty fall back to the
// defaults). Call before the first page loads.
void SetServices(Services services);

// The services with every default filled in.
const Services& GetServices();

// Settings objects for the functions: the program's when it gave them, else
// the functions' own ones. The own ones are (re)read from the share folder
// at every call that reads them, so a page always gets what is on disk.
CommonSettingsFile& CommonSettings();
DevicePasswordsFile& DevicePasswords();
ProxySettingsFile& ProxySettings();
// Rereads the functions' own settings objects when their files changed
// (nothing for the program's objects, which the program keeps current).
// forSave opens a missing file's path (writing its defaults) so that a save
// has somewhere to go.
void RefreshOwnSettings(bool forSave = false);

}  // namespace quorvel::functions
