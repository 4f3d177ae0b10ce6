#include "app/AppTool.h"

#include "app/AppConstants.h"
#include "app/BridgeGlue.h"
#include "app/resource/ResourceScheme.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Simulation.h"
#include "platform/TaskScheduler.h"

#include <glib/gstdio.h>
#include <picojson.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>

namespace mirel::cef {

namespace {

AppTool* g_app = nullptr;

std::string SettingsJson(const AppSettings& s) {
  picojson::object o;
  o["APP_ID"] = picojson::value(WideToUtf8(s.appId));
  o["APP_NAME"] = picojson::value(WideToUtf8(s.appName));
  o["APP_VERSION"] = picojson::value(WideToUtf8(s.appVersion));
  o["APP_FOLDER"] = picojson::value(WideToUtf8(s.appFolder));
  o["APP_SHARE_FOLDER"] = picojson::value(WideToUtf8(s.appShareFolder));
  if (!s.settingsFileKey.empty()) o["SETTINGS_FILE_KEY"] = picojson::value(WideToUtf8(s.settingsFileKey));
  if (!s.textFileKey.empty()) o["TEXT_FILE_KEY"] = picojson::value(WideToUtf8(s.textFileKey));
  return picojson::value(o).serialize();
}

// Makes a folder visible in the web processes' sandbox. Only an existing
// path can be added: a folder the pages write to is made first.
void SandboxPath(WebKitWebContext* context, const std::string& folder, bool readOnly) {
  if (folder.empty()) return;
  if (readOnly ? !quorvel::platform::IsFolder(folder) : !quorvel::platform::MakeFolders(folder, 0700)) return;
  webkit_web_context_add_path_to_sandbox(context, folder.c_str(), readOnly);
}

}  // namespace

void ShowMessageBox(const std::string& text, bool warning) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (!gdk_display_get_default()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_OK, "%s", text.c_str());
  // Over the program's window once it exists.
  if (AppFrame* frame = CurrentFrame(); frame && frame->Window())
    gtk_window_set_transient_for(GTK_WINDOW(dialog), frame->Window());
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name() ? g_get_application_name() : "");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

AppTool* CurrentApp() {
  return g_app;
}

void PinBrowserCacheFolder() {
  const std::string base = quorvel::platform::UserCacheFolder();
  const std::string program = AppSettings().ProgramName();
  if (base.empty() || program.empty()) return;
  const char* old = g_getenv("XDG_CACHE_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  g_setenv("XDG_CACHE_HOME", (base + "/" + program).c_str(), TRUE);
  g_get_user_cache_dir();
  // Without XDG_RUNTIME_DIR GLib's runtime folder is the cache folder: fixed now as well.
  g_get_user_runtime_dir();
  if (saved)
    g_setenv("XDG_CACHE_HOME", saved->c_str(), TRUE);
  else
    g_unsetenv("XDG_CACHE_HOME");
}

void RemoveBrowserRunFolders() {
  const std::string folder = std::string(g_get_user_runtime_dir()) + "/.flatpak";
  const std::string ours = "webkit-" + std::to_string(quorvel::platform::CurrentProcessId()) + "-";
  for (const auto& entry : quorvel::platform::ListFolder(folder)) {
    if (entry.type != quorvel::platform::FileType::kFolder || entry.name.compare(0, ours.size(), ours) != 0 ||
        entry.name.size() == ours.size() ||
        entry.name.find_first_not_of("0123456789", ours.size()) != std::string::npos)
      continue;
    quorvel::platform::RemoveFolderTree(folder + "/" + entry.name);
  }
  // The folder itself only when nothing else is left in it.
  quorvel::platform::RemoveEmptyFolder(folder);
}

AppTool::AppTool() : showMessage(ShowMessageBox) {
  g_app = this;
}

AppTool::~AppTool() {
  if (g_app == this) g_app = nullptr;
}

void AppTool::ReadCommandLine(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (argv[i] && std::string(argv[i]) == "--automation") automation_ = true;
}

bool AppTool::LoadAppSettings() {
  std::string error;
  if (manager.settings.Load(error)) {
    g_set_prgname(WideToUtf8(manager.settings.appId).c_str());
    return true;
  }
  showMessage(error, false);
  return false;
}

std::string AppTool::GetWindowTitle() const {
  return WideToUtf8(manager.settings.appName) + " Ver." + WideToUtf8(manager.settings.appVersion);
}

std::string AppTool::GetAppDocFolder() {
  if (appDocFolder_.empty()) {
    std::string docs = quorvel::platform::DocumentsFolder();
    if (docs.empty()) return {};
    quorvel::platform::MakeFolders(docs, 0700);
    std::string folder = WideToUtf8(manager.settings.appFolder);
    for (char& c : folder)
      if (c == '\\') c = '/';
    appDocFolder_ = docs + "/" + folder;
  }
  return appDocFolder_;
}

std::string AppTool::GetShareFolder() {
  if (shareFolder_.empty()) {
    std::string docs = quorvel::platform::DocumentsFolder();
    if (docs.empty()) return {};
    shareFolder_ = docs + "/" + WideToUtf8(manager.settings.appShareFolder);
  }
  return shareFolder_;
}

bool AppTool::DoLoadUserSettings() {
  const std::string folder = GetShareFolder();
  auto report = [this](const std::string& path) {
    showMessage(std::string("ファイルの読み込みが失敗しました。") + "\n" + path, true);
  };
  if (!manager.settings.settingsFileKey.empty()) {
    const std::string key = WideToUtf8(manager.settings.settingsFileKey);
    commonSettings.SetKey(key);
    devicePasswords.SetKey(key);
    proxySettings.SetKey(key);
  }
  return commonSettings.Open(folder + "/AppData1.dat", report) &&
         devicePasswords.Open(folder + "/AppData2.dat", report) &&
         proxySettings.Open(folder + "/AppData3.dat", report);
}

namespace {

// One of the browser's own folders: <base>/<program>, private to the user.
// Empty when the base is unknown or the folder cannot be made ours.
std::string BrowserFolder(const std::string& base, const std::string& program) {
  if (base.empty() || program.empty()) return {};
  if (!quorvel::platform::MakeFolders(base, 0700)) return {};
  const std::string folder = base + "/" + program;
  return quorvel::platform::EnsurePrivateFolder(folder) ? folder : std::string();
}

}  // namespace

void AppTool::SetUpWebContext() {
  const std::string doc = GetAppDocFolder();
  // The browser keeps its cache under the user's cache folder and its
  // cookies and local storage under the user's data folder, each in a folder
  // named after the program; the documents folder holds only what the user
  // saves and the settings files. Without either folder nothing is kept.
  const std::string program = manager.settings.ProgramName();
  const std::string cache = BrowserFolder(quorvel::platform::UserCacheFolder(), program);
  const std::string data = BrowserFolder(quorvel::platform::UserDataFolder(), program);
  WebKitWebsiteDataManager* dm;
  if (cache.empty() || data.empty()) {
    dm = webkit_website_data_manager_new_ephemeral();
  } else {
    dm = webkit_website_data_manager_new("base-cache-directory", cache.c_str(), "base-data-directory",
                                         data.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  if (!data.empty()) {
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                                 (data + "/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(dm);
  if (automation_) {
    // Only with --automation (a WebDriver starts the program so): the
    // session gets the main view when it asks for one.
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(&AppTool::OnAutomationStarted), this);
  }
  const gchar* languages[] = {"ja-JP", nullptr};
  webkit_web_context_set_preferred_languages(context_, languages);

  // A developer start address on the page scheme also moves the archive
  // root the scheme serves; one on a server (http) leaves the archives on
  // the internal host, where the engine still serves them.
  quorvel::resource::RegisterResourceScheme(context_, manager.settings.ModuleFolder(),
                                            manager.ResourceBaseUrl());

  quorvel::shell::BridgeSetup setup;
  setup.programFolder = quorvel::platform::ModuleFolder();
  setup.documentFolder = doc;
  setup.shareFolder = GetShareFolder();
  setup.appSettingsJson = SettingsJson(manager.settings);
  setup.registerFunctions = scriptFunctions;
  setup.programActions = programActions;
  quorvel::shell::StartBridge(context_, setup);

  // The web processes run in the engine's sandbox. They see the program
  // folder read-only (the extension module and the libraries it loads), and
  // the documents and share folders, where the pages' native functions read
  // and write the user's text files and settings.
  webkit_web_context_set_sandbox_enabled(context_, TRUE);
  SandboxPath(context_, setup.programFolder, true);
  // The extension module and the libraries beside it, where a link in the
  // program folder leads.
  const std::string module = quorvel::platform::ResolvedPath(setup.programFolder + "/webext");
  if (!module.empty()) SandboxPath(context_, module.substr(0, module.rfind('/')), true);
  SandboxPath(context_, doc, false);
  SandboxPath(context_, setup.shareFolder, false);
}

namespace {

// The start error of an unusable runtime folder: the folder and what is wrong.
std::string RuntimeFolderMessage(const quorvel::platform::RuntimeFolderState& state) {
  const std::string folder =
      state.folder.empty() ? std::string("for locks and sockets") : "\"" + state.folder + "\"";
  return "The runtime folder " + folder + " cannot be used: it " + state.problem +
         ".\nThe program keeps its single-instance lock, its sockets and the serial port map there. "
         "Make it a folder of your own with mode 0700, or set QUORVEL_RUNTIME_DIR to one.";
}

// The browser engine's sandbox makes sockets of its own in GLib's runtime
// folder (the cache folder without XDG_RUNTIME_DIR), the longest at
// "<folder>/webkitgtk/a11y-proxy-XXXXXX"; with a longer path no web process
// starts. The start error when that is so, else empty.
std::string EngineFolderProblem() {
  constexpr size_t kLongestSocket = sizeof "/webkitgtk/a11y-proxy-XXXXXX" - 1;
  constexpr size_t kLongestPath = 107;  // the path a Unix socket's address holds
  const std::string folder = g_get_user_runtime_dir();
  if (folder.size() + kLongestSocket <= kLongestPath) return {};
  return "The browser engine's folder \"" + folder + "\" is too long for the sockets it makes there (" +
         std::to_string(folder.size()) + " characters, at most " + std::to_string(kLongestPath - kLongestSocket) +
         ").\nSet XDG_RUNTIME_DIR to a folder of your own with mode 0700, or XDG_CACHE_HOME to a folder with a "
         "shorter path.";
}

}  // namespace

bool AppTool::InitInstance() {
  if (manager.settings.startUrl.empty()) return false;
  // Without a private runtime folder there would be no single-instance check
  // and no serial port map: the start ends here with the reason.
  if (const auto runtime = quorvel::platform::CheckRuntimeFolder(); !runtime.problem.empty()) {
    showMessage(RuntimeFolderMessage(runtime), true);
    return false;
  }
  if (const std::string problem = EngineFolderProblem(); !problem.empty()) {
    showMessage(problem, true);
    return false;
  }
  // With a QUORVEL_SIM scenario the simulated devices load now, so a broken
  // scenario is reported at start (in the window once it is shown); without
  // one no simulator code is loaded.
  const bool simulators = quorvel::platform::LoadSimulators();
  g_set_application_name(WideToUtf8(manager.settings.appName).c_str());
  if (!DoLoadUserSettings()) return false;
  CurrentManager = &manager;
  InitUiThread();
  manager.SetupSettings();

  const std::string title = GetWindowTitle();
  if (!manager.settings.multipleStarts) {
    instance_ = std::make_unique<quorvel::shell::SingleInstance>(title);
    auto result = instance_->Check();
    if (result == quorvel::shell::SingleInstance::Result::HandedOver) {
      handedOver_ = true;
      return false;
    }
  }

  SetUpWebContext();

  quorvel::platform::Profile profile(WideToUtf8(manager.settings.appRegistryKey),
                                     WideToUtf8(manager.settings.appName));
  int width = manager.settings.windowWidth, height = manager.settings.windowHeight;
  const bool firstRun = profile.GetInt("Settings", "InitializedWindowSize", 0) == 0;
  if (!firstRun) {
    width = profile.GetInt("Settings", "WindowWidth", width);
    height = profile.GetInt("Settings", "WindowHeight", height);
  }

  frame_ = std::make_unique<AppFrame>();
  frame_->Create(title, width, height);
  frame_->onFinalSize = [profile](int w, int h) mutable {
    profile.WriteInt("Settings", "WindowWidth", w);
    profile.WriteInt("Settings", "WindowHeight", h);
  };
  frame_->browser = std::make_unique<MainWnd>(context_, manager.settings, &proxySettings);
  // Under automation the main view is made when the session asks for it.
  if (!automation_)
    frame_->browser->Create(GTK_CONTAINER(frame_->Window()), WideToUtf8(manager.settings.startUrl));
  if (instance_) {
    instance_->Listen([this] {
      if (frame_) frame_->Present();
    });
  }
  frame_->WatchPower();
  gtk_widget_show(GTK_WIDGET(frame_->Window()));
  if (firstRun) profile.WriteInt("Settings", "InitializedWindowSize", 1);
  if (!simulators) {
    showMessage("The simulated devices of QUORVEL_SIM could not be loaded; no device is present.\n" +
                    quorvel::platform::SimulatorsProblem(),
                true);
  }
  return true;
}

void AppTool::OnAutomationStarted(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* self = static_cast<AppTool*>(data);
  // A WebDriver client asks for the program by this name ("browserName").
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, self->manager.settings.ProgramName().c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&AppTool::OnAutomationCreateView), self);
}

WebKitWebView* AppTool::OnAutomationCreateView(WebKitAutomationSession*, gpointer data) {
  auto* self = static_cast<AppTool*>(data);
  // One main view, in the frame's window, showing the start page; a session
  // gets no second one.
  if (!self->frame_ || !self->frame_->browser || self->frame_->browser->View()) return nullptr;
  self->frame_->browser->Create(GTK_CONTAINER(self->frame_->Window()),
                                WideToUtf8(self->manager.settings.startUrl), true);
  return self->frame_->browser->View();
}

int AppTool::ExitInstance() {
  if (!manager.settings.startUrl.empty() && CurrentManager) {
    // Browsers close through main-loop events, so the loop keeps turning while we wait.
    for (int i = 0; i < 10 && !CurrentManager->GetBrowsers().empty(); ++i) {
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      while (std::chrono::steady_clock::now() < until && !CurrentManager->GetBrowsers().empty())
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
    }
  }
  // Closing the pages cancelled their queries. Their tasks get a bounded
  // time to end, with the main loop still serving what they ask of it, so
  // none runs on into the destruction of the program's statics.
  {
    auto& tasks = quorvel::platform::TaskScheduler::Default();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!tasks.WaitIdle(std::chrono::milliseconds(0)) && std::chrono::steady_clock::now() < until)
      if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  frame_.reset();
  quorvel::shell::StopBridge();
  ShutdownUiThread();
  if (context_) {
    g_object_unref(context_);
    RemoveBrowserRunFolders();
  }
  context_ = nullptr;
  return 0;
}

}  // namespace mirel::cef
