#include "app/AppTool.h"

#include "app/AppConstants.h"
#include "app/BridgeGlue.h"
#include "app/Profile.h"
#include "app/resource/ResourceScheme.h"
#include "platform/Folders.h"
#include "platform/Simulation.h"
#include "platform/TaskScheduler.h"

#include <glib/gstdio.h>
#include <picojson.h>

#include <chrono>
#include <cstdio>
#include <iostream>

namespace mirel::cef {

namespace {

AppTool* g_app = nullptr;

bool HooksOn() {
  const char* v = g_getenv("QUORVEL_TEST_HOOKS");
  return v && std::string(v) == "1";
}

void Hook(const std::string& line) {
  std::fprintf(stdout, "%s\n", line.c_str());
  std::fflush(stdout);
}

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

// Reads test commands from standard input ("close", "eval <script>").
gboolean OnTestCommand(GIOChannel* channel, GIOCondition condition, gpointer) {
  gchar* line = nullptr;
  gsize length = 0;
  if ((condition & G_IO_IN) &&
      g_io_channel_read_line(channel, &line, &length, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
    std::string cmd(line);
    g_free(line);
    while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
    if (cmd == "close") {
      if (AppFrame* f = CurrentFrame()) f->RequestClose();
    } else if (cmd.rfind("eval ", 0) == 0) {
      if (CurrentManager) CurrentManager->BroadcastScript(cmd.substr(5));
    }
    return TRUE;
  }
  return FALSE;  // end of input: stop watching
}

}  // namespace

void ShowMessageBox(const std::string& text, bool warning) {
  std::fprintf(stderr, "%s\n", text.c_str());
  if (HooksOn() || !gdk_display_get_default()) return;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_OTHER,
                             GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name() ? g_get_application_name() : "");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

AppTool* CurrentApp() {
  return g_app;
}

AppTool::AppTool() : showMessage(ShowMessageBox), testHooks_(HooksOn()) {
  g_app = this;
  if (testHooks_) {
    // Tests point the program at their own page folder.
    if (const char* folder = g_getenv("QUORVEL_TEST_PROGRAM_FOLDER"))
      manager.settings.SetProgram(folder, manager.settings.ProgramName());
  }
}

AppTool::~AppTool() {
  if (g_app == this) g_app = nullptr;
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
    g_mkdir_with_parents(docs.c_str(), 0700);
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

void AppTool::SetUpWebContext() {
  const std::string doc = GetAppDocFolder();
  WebKitWebsiteDataManager* dm;
  if (doc.empty()) {
    dm = webkit_website_data_manager_new_ephemeral();
  } else {
    dm = webkit_website_data_manager_new("base-cache-directory", (doc + "/cache").c_str(),
                                         "base-data-directory", (doc + "/data").c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(dm);
  if (!doc.empty()) {
    g_mkdir_with_parents((doc + "/Cookie").c_str(), 0700);
    webkit_cookie_manager_set_persistent_storage(webkit_website_data_manager_get_cookie_manager(dm),
                                                 (doc + "/Cookie/cookies.sqlite").c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  g_object_unref(dm);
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
  quorvel::shell::StartBridge(context_, setup);
}

bool AppTool::InitInstance() {
  if (manager.settings.startUrl.empty()) return false;
  // With a QUORVEL_SIM scenario the simulated devices load now, so a broken
  // scenario is reported at start; without one no simulator code is loaded.
  quorvel::platform::LoadSimulators();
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
      if (testHooks_) Hook("handed-over");
      return false;
    }
  }

  SetUpWebContext();

  quorvel::shell::Profile profile(WideToUtf8(manager.settings.appRegistryKey),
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
  if (testHooks_) {
    frame_->browser->onPageLoaded = [](const std::string& url) { Hook("page-loaded " + url); };
    frame_->browser->onPopup = [](const std::string& url) { Hook("popup-opened " + url); };
    frame_->browser->openExternally = [](const std::string& url) { Hook("open-externally " + url); };
    manager.onHandshakeEnd = [](bool closed) { Hook(closed ? "close-agreed" : "close-refused"); };
    GIOChannel* in = g_io_channel_unix_new(0);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnTestCommand, nullptr);
    g_io_channel_unref(in);
  }
  frame_->browser->Create(GTK_CONTAINER(frame_->Window()), WideToUtf8(manager.settings.startUrl));
  if (testHooks_) {
    // Scripted window.open (no user gesture) for the popup tests.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(frame_->browser->View()), TRUE);
  }
  if (instance_) {
    instance_->Listen([this] {
      if (testHooks_) Hook("present-request");
      if (frame_) frame_->Present();
    });
  }
  frame_->WatchPower();
  gtk_widget_show(GTK_WIDGET(frame_->Window()));
  if (firstRun) profile.WriteInt("Settings", "InitializedWindowSize", 1);
  return true;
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
  if (context_) g_object_unref(context_);
  context_ = nullptr;
  return 0;
}

}  // namespace mirel::cef
