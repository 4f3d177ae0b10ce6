/*
 * Supplies the script functions with the running program's folders, names, keys, UI thread and
 * main window. The program's symbols are declared weak, so this code also links where they are
 * absent. Each function therefore tests a symbol's address before using it and otherwise reports
 * that it has nothing to give.
 */
#include "app/AppFrame.h"
#include "app/BrowserManager.h"
#include "app/UiThread.h"
#include "app/settings/functions/ServicesLinks.h"
#include "base/TextUtil.h"
#include "platform/Folders.h"

void RunOnUiThread(std::function<void()> fn) __attribute__((weak));
namespace mirel::cef {
AppFrame* CurrentFrame() __attribute__((weak));
void ExitRequest() __attribute__((weak));
extern CefManager* CurrentManager __attribute__((weak));
}  // namespace mirel::cef

namespace quorvel::functions {

namespace {
std::string UnderDocuments(const std::wstring& name) {
  std::string docs = quorvel::platform::DocumentsFolder();
  // An empty result keeps a missing documents folder from turning into a path under the root.
  if (docs.empty()) return {};
  std::string folder = WStringToUtf8(name);
  // Turns "A\\B" into "A/B", so nested names become real subfolders.
  for (char& c : folder)
    if (c == '\\') c = '/';
  return docs + "/" + folder;
}
}  // namespace

bool ProgramFacts(ProcessFacts& out) {
  // The address is tested first: reading the pointer of an absent symbol would itself crash. On
  // false, out is left untouched.
  if (!&mirel::cef::CurrentManager || !mirel::cef::CurrentManager) return false;
  const auto& settings = mirel::cef::CurrentManager->settings;
  out.documentFolder = UnderDocuments(settings.appFolder);
  out.shareFolder = UnderDocuments(settings.appShareFolder);
  out.appName = WStringToUtf8(settings.appName);
  out.appVersion = WStringToUtf8(settings.appVersion);
  out.settingsFileKey = WStringToUtf8(settings.settingsFileKey);
  out.textFileKey = WStringToUtf8(settings.textFileKey);
  return true;
}

std::function<void(std::function<void()>)> ProgramRunOnUi() {
  // The empty function lets the caller test whether a UI thread runner exists.
  if (!&RunOnUiThread) return {};
  return [](std::function<void()> fn) { RunOnUiThread(std::move(fn)); };
}

GtkWindow* ProgramMainWindow() {
  if (!&mirel::cef::CurrentFrame) return nullptr;
  mirel::cef::AppFrame* frame = mirel::cef::CurrentFrame();
  return frame ? frame->Window() : nullptr;
}

void ProgramClose(bool) {
  // Both kinds go through the frame's close request, which asks the page
  // first; the program replaces this with its own close steps (Services).
  if (&mirel::cef::ExitRequest) mirel::cef::ExitRequest();
}

}  // namespace quorvel::functions
