/*
 * Holds the one set of services the script functions of this process share. SetServices stores
 * what the process has, and the first GetServices after it fills the gaps through Resolve and
 * keeps the result. Settings objects that were not given are replaced by own ones, which
 * RefreshOwnSettings must open or reload before the accessors are used. Work for the main thread
 * goes through runOnUi, with InvokeAndWait as the last resort.
 */
#include "app/settings/functions/Services.h"

#include <gio/gio.h>

#include <condition_variable>
#include <exception>
#include <mutex>

#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/ServicesLinks.h"
#include "app/settings/functions/TextFiles.h"
#include "base/TextUtil.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Process.h"

namespace quorvel::functions {

namespace {

// Guards gGiven and gResolved.
std::mutex gMutex;
Services gGiven;
// Null until the next GetServices call builds it from gGiven.
std::unique_ptr<Services> gResolved;

// Runs fn on the default main context and waits (only when no frame queue exists).
void InvokeAndWait(std::function<void()> fn) {
  // The thread that already owns the default context runs fn at once, and an exception goes
  // straight to the caller.
  if (g_main_context_is_owner(g_main_context_default())) {
    fn();
    return;
  }
  struct Job {
    std::function<void()> fn;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto job = std::make_shared<Job>();
  job->fn = std::move(fn);
  // The source gets its own reference to the job, freed by the destroy callback below. The job so
  // outlives the callback's last use of its mutex, even when the waiting thread has already
  // returned.
  auto* ref = new std::shared_ptr<Job>(job);
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        auto& j = **static_cast<std::shared_ptr<Job>*>(p);
        // An exception must not pass through GLib's C frames, so it is kept and thrown again in
        // the waiting thread.
        try {
          j.fn();
        } catch (...) {
          j.error = std::current_exception();
        }
        std::lock_guard<std::mutex> lock(j.m);
        j.done = true;
        j.cv.notify_all();
        return G_SOURCE_REMOVE;
      },
      ref, [](gpointer p) { delete static_cast<std::shared_ptr<Job>*>(p); });
  std::unique_lock<std::mutex> lock(job->m);
  // Testing done under the lock means a job that finished before this wait is not missed.
  job->cv.wait(lock, [&] { return job->done; });
  if (job->error) std::rethrow_exception(job->error);
}

bool LaunchDefault(const std::string& uri) {
  return quorvel::platform::OpenWithDefaultApplication(uri);
}

// Fills only empty fields, so a given value wins over the process facts, and those win over the
// built-in defaults. With no textFileKey given and none in the facts, kTextFileKey is used.
// Document folder, share folder, name and version have no further default and may stay empty.
Services Resolve(Services s) {
  ProcessFacts facts;
  if (!WebProcessFacts(facts)) ProgramFacts(facts);
  if (s.programFolder.empty()) s.programFolder = facts.programFolder;
  if (s.programFolder.empty()) s.programFolder = quorvel::platform::ModuleFolder();
  if (s.documentFolder.empty()) s.documentFolder = facts.documentFolder;
  if (s.shareFolder.empty()) s.shareFolder = facts.shareFolder;
  if (s.appName.empty()) s.appName = facts.appName;
  if (s.appVersion.empty()) s.appVersion = facts.appVersion;
  if (s.settingsFileKey.empty()) s.settingsFileKey = facts.settingsFileKey;
  if (s.settingsFileKey.empty()) s.settingsFileKey = kSettingsFileKey;
  if (s.textFileKey.empty()) s.textFileKey = facts.textFileKey;
  if (s.textFileKey.empty()) s.textFileKey = kTextFileKey;
  if (!s.runOnUi) s.runOnUi = ProgramRunOnUi();
  if (!s.runOnUi) s.runOnUi = InvokeAndWait;
  if (!s.mainWindow) s.mainWindow = ProgramMainWindow;
  if (!s.closeMain) s.closeMain = ProgramClose;
  if (!s.openUri) s.openUri = LaunchDefault;
  return s;
}

// The functions' own settings objects (used when the program gave none).
template <typename File>
struct OwnFile {
  File file;
  // While this is false, a later Refresh tries to open the file again.
  bool opened = false;
  std::mutex m;
  void Refresh(const std::string& path, bool forSave, const std::string& key) {
    std::lock_guard<std::mutex> lock(m);
    if (path.empty()) return;
    if (!opened) {
      // Reading never creates settings files; a save opens the file's path.
      if (!forSave && !quorvel::platform::PathExists(path)) return;
      // The key is set only on this path; once the file is open, a different key argument has no
      // effect.
      file.SetKey(key);
      opened = file.Open(path, nullptr);
      return;
    }
    // A save replaces the data (the upsert reloads under its file's lock), so
    // only readers reload here.
    if (forSave) return;
    try {
      file.LoadIfChanged();
    } catch (...) {
      // An unreadable file keeps what was read last.
    }
  }
};

// Built at first use and kept until the process ends, so references to its file stay valid.
OwnFile<CommonSettingsFile>& OwnCommon() {
  static OwnFile<CommonSettingsFile> f;
  return f;
}
OwnFile<DevicePasswordsFile>& OwnPasswords() {
  static OwnFile<DevicePasswordsFile> f;
  return f;
}
OwnFile<ProxySettingsFile>& OwnProxy() {
  static OwnFile<ProxySettingsFile> f;
  return f;
}

}  // namespace

void SetServices(Services services) {
  std::lock_guard<std::mutex> lock(gMutex);
  gGiven = std::move(services);
  // Ends the life of the object that earlier GetServices calls returned references to.
  gResolved.reset();
}

const Services& GetServices() {
  std::lock_guard<std::mutex> lock(gMutex);
  // Resolve runs under gMutex, which is not recursive, so nothing it calls may come back to
  // GetServices or SetServices.
  if (!gResolved) gResolved = std::make_unique<Services>(Resolve(gGiven));
  return *gResolved;
}

void RefreshOwnSettings(bool forSave) {
  const Services& s = GetServices();
  auto path = [&](const char* name) {
    // An empty share folder gives an empty path, which Refresh ignores, rather than
    // "/AppData1.dat" in the root.
    return s.shareFolder.empty() ? std::string() : s.shareFolder + "/" + name;
  };
  if (!s.common) OwnCommon().Refresh(path("AppData1.dat"), forSave, s.settingsFileKey);
  if (!s.passwords) OwnPasswords().Refresh(path("AppData2.dat"), forSave, s.settingsFileKey);
  if (!s.proxy) OwnProxy().Refresh(path("AppData3.dat"), forSave, s.settingsFileKey);
}

// Reads nothing from disk itself; callers run RefreshOwnSettings first to get current data.
CommonSettingsFile& CommonSettings() {
  const Services& s = GetServices();
  return s.common ? *s.common : OwnCommon().file;
}
DevicePasswordsFile& DevicePasswords() {
  const Services& s = GetServices();
  return s.passwords ? *s.passwords : OwnPasswords().file;
}
ProxySettingsFile& ProxySettings() {
  const Services& s = GetServices();
  return s.proxy ? *s.proxy : OwnProxy().file;
}

}  // namespace quorvel::functions
