// The functions end to end: a real web view whose page calls them through the
// bridge, the functions' natives running in the web process, the queries in
// this process (standing in for the program), dialogs answered by the test.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <thread>

#include "app/AppConstants.h"
#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/ProgramActions.h"
#include "app/settings/functions/Registration.h"
#include "app/settings/functions/Services.h"
#include "app/settings/functions/tests/FunctionsTestSupport.h"
#include "bridge/BridgeHost.h"
#include "bridge/JsManager.h"
#include "platform/Folders.h"

using functionstest::NewFolder;
using functionstest::ReadFile;
using functionstest::WriteFile;

namespace {

// The page's two helpers turn every outcome into text the tests can compare. call() wraps a query
// in a promise that resolves on failure too, giving "ok:" or "fail:" and the JSON. native() gives
// "ok:" or "throw:" and the message. A function without a result reads "ok:undefined".
const char kPage[] =
    "<!doctype html><html><head><meta charset='utf-8'></head><body><script>"
    "function call(fn, arg){ return new Promise(function(r){"
    "  fn(arg, function(v){ r('ok:' + JSON.stringify(v)); }, function(e){ r('fail:' + JSON.stringify(e)); });"
    "}); }"
    "function native(f){ try { return 'ok:' + JSON.stringify(f()); } catch (e) { return 'throw:' + "
    "(e && e.message !== undefined ? e.message : String(e)); } }"
    "</script></body></html>";

// The program's half: settings objects, the window, the bridge and the view.
class Host {
 public:
  // Built by the first test's SetUp and shared by all of them, so files, settings and the window
  // title carry over from one test to the next.
  static Host& Get() {
    static Host* host = new Host();  // lives until the process ends
    return *host;
  }

  std::string program, doc, share;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<CommonSettingsFile> common;
  std::unique_ptr<DevicePasswordsFile> passwords;
  std::unique_ptr<ProxySettingsFile> proxy;
  // Called with each dialog once it is shown. While it is empty, a dialog stays open unanswered.
  std::function<void(GtkDialog*)> answerDialog;
  std::vector<bool> closes;

  // Opens the settings files as the program does at its start.
  void StartProgram() {
    // The services hold plain pointers to these three objects. On a restart the old ones are freed
    // here, before SetServices hands over the new ones, so no query may be running during this
    // call.
    common = std::make_unique<CommonSettingsFile>();
    passwords = std::make_unique<DevicePasswordsFile>();
    proxy = std::make_unique<ProxySettingsFile>();
    common->Open(share + "/AppData1.dat", nullptr);
    passwords->Open(share + "/AppData2.dat", nullptr);
    proxy->Open(share + "/AppData3.dat", nullptr);
    quorvel::functions::Services s;
    s.programFolder = program;
    s.documentFolder = doc;
    s.shareFolder = share;
    s.appName = "Desk";
    s.appVersion = "2.0";
    s.common = common.get();
    s.passwords = passwords.get();
    s.proxy = proxy.get();
    s.mainWindow = [this] { return GTK_WINDOW(window); };
    s.closeMain = [this](bool force) { closes.push_back(force); };
    s.dialogShown = [this](GtkDialog* d) {
      if (answerDialog) answerDialog(d);
    };
    quorvel::functions::SetServices(s);
  }

  // The handler writes into a local variable, so it is disconnected before returning, on a
  // time-out as well.
  bool Load() {
    bool finished = false;
    gulong id = g_signal_connect(view, "load-changed",
                                 G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                   if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                                 }),
                                 &finished);
    webkit_web_view_load_uri(view, (std::string(quorvel::app::kInternalOrigin) + "/t/index.html").c_str());
    // The signal arrives through the main loop, which turns only while Spin runs it.
    bool ok = Spin([&] { return finished; });
    g_signal_handler_disconnect(view, id);
    return ok;
  }

  // Runs the body of an async function in the page; its result as JSON.
  std::string Run(const std::string& body, int timeoutMs = 15000) {
    struct State {
      bool done = false;
      std::string result;
    };
    // Shared with the callback: a script that answers after the time-out must not write into a finished call.
    auto state = std::make_shared<State>();
    // The text is the body of an async function, so the tests can use return and await in it
    // directly. The completion callback runs on this thread, inside Spin, so State needs no lock.
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* res, gpointer data) {
          // Takes ownership of the shared pointer allocated for the callback, so it is freed on
          // either way out.
          std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
          State* s = held->get();
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
          // No value means the script threw or could not run. The message is returned with "ERROR:
          // " before it, so a test's comparison fails and shows the reason.
          if (!value) {
            s->result = std::string("ERROR: ") + (error ? error->message : "?");
            if (error) g_error_free(error);
          } else {
            char* text = jsc_value_to_string(value);
            s->result = text ? text : "";
            g_free(text);
            g_object_unref(value);
          }
          s->done = true;
        },
        new std::shared_ptr<State>(state));
    if (!Spin([&] { return state->done; }, timeoutMs)) return "TIMEOUT";
    return state->result;
  }

  // Turns the main loop until the condition holds or the time is up. The condition is tested
  // before the clock, so one already met succeeds even with no time left.
  static bool Spin(const std::function<bool()>& pred, int timeoutMs = 15000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Does not block: with no event pending, a blocking call could sleep past the deadline. The
      // short pause after it keeps the loop from taking a whole processor.
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(200);
    }
    return true;
  }

 private:
  Host() {
    gtk_init(nullptr, nullptr);
    program = NewFolder("program");
    // Only the parents of App and Share exist now; the folders themselves appear when something is
    // first saved into them.
    doc = NewFolder("docs") + "/App";
    share = NewFolder("docs") + "/Share";
    // A stand-in launcher that writes its arguments, one a line, and takes a moment.
    WriteFile(program + "/PlotLauncher",
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname "
              "\"$0\")/argv.txt\"\nsleep 0.2\n");
    chmod((program + "/PlotLauncher").c_str(), 0755);
    // Needs the three folders filled in above, as it opens the settings files there and copies the
    // paths into the services.
    StartProgram();

    manager_ = std::make_shared<mirel::cef::JsManager>();
    mirel::cef::JsRegistrar registrar(*manager_);
    quorvel::functions::RegisterAppJsFunctions(registrar);
    // Keeps cookies, caches and the like in memory, so no web data lasts from one run to the next.
    // The context holds its own reference, so this one can be dropped right after.
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    bridge_ = std::make_unique<mirel::cef::BridgeHost>(manager_);
    mirel::cef::ExtensionSetup setup;
    setup.extensionsDirectory = quorvel::platform::ModuleFolder() + "/functions-webext";
    setup.programFolder = program;
    setup.documentFolder = doc;
    setup.shareFolder = share;
    // Kept equal to the name and version set in StartProgram; the settings test expects this pair
    // in the page's env.
    setup.appSettingsJson = R"({"APP_NAME":"Desk","APP_VERSION":"2.0"})";
    bridge_->ConfigureContext(context_, setup);
    // As the program does: what the natives ask of it runs on a worker.
    bridge_->SetActionHandler([](const std::string& action, const std::string& argument,
                                 std::function<void(const std::string&)> answer) {
      // The action and its answer are captured by copy because the detached thread outlives this
      // handler. A launcher run can take a while, and the main loop has to keep turning meanwhile.
      std::thread([action, argument, answer] {
        answer(quorvel::functions::RunProgramAction(action, argument));
      }).detach();
    });
    webkit_web_context_register_uri_scheme(context_, quorvel::app::kScheme, Serve, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    // A custom scheme is not treated as a secure origin by default, and the page would miss the
    // features WebKit keeps for secure ones.
    webkit_security_manager_register_uri_scheme_as_secure(security, quorvel::app::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, quorvel::app::kScheme);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);
    bridge_->AttachView(view, nullptr);
  }

  // Gives the same page for every address of the scheme. The bytes are not copied, which works
  // because kPage is static, and the length leaves out the closing zero. The request keeps its own
  // reference to the stream.
  static void Serve(WebKitURISchemeRequest* request, gpointer) {
    GBytes* bytes = g_bytes_new_static(kPage, sizeof kPage - 1);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    webkit_uri_scheme_request_finish(request, stream, gint64(sizeof kPage - 1), "text/html");
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  WebKitWebContext* context_ = nullptr;
  std::shared_ptr<mirel::cef::JsManager> manager_;
  std::unique_ptr<mirel::cef::BridgeHost> bridge_;
};

class FunctionsView : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = &Host::Get();
    // The answerer of an earlier test may hold references to that test's locals, so it must be
    // gone before a dialog can open.
    host_->answerDialog = nullptr;
    // A fresh load clears what earlier tests left in the page's script objects; the settings files
    // stay as they were.
    ASSERT_TRUE(host_->Load());
  }
  std::string Run(const std::string& body) { return host_->Run(body); }
  Host* host_ = nullptr;
};

// Answers a dialog once it has been on screen for a moment.
void RespondLater(GtkDialog* dialog, int response, int ms = 100) {
  struct Later {
    GtkDialog* dialog;
    int response;
  };
  // Keeps the dialog valid until the timer fires, even if it is closed before then; the timer
  // releases it.
  g_object_ref(dialog);
  g_timeout_add(
      ms,
      [](gpointer p) -> gboolean {
        auto* later = static_cast<Later*>(p);
        gtk_dialog_response(later->dialog, later->response);
        g_object_unref(later->dialog);
        delete later;
        // The timer fires once. Since it has just deleted its data, a second run would read freed
        // memory.
        return G_SOURCE_REMOVE;
      },
      new Later{dialog, response});
}

}  // namespace

// One story in order: save, read in the page, inspect the files, fail a save, restart, upsert.
// Later steps expect the values stored by earlier ones.
TEST_F(FunctionsView, SettingsAreSavedScrambledPrivateAndReadBackAfterARestart) {
  const std::string flags =
      "{receiveVersionUpInfo: false, sendUsageInfo: true, sendErrorInfo: false, autoSaveDevicePassword: "
      "true}";
  EXPECT_EQ(Run("return await call(app.saveSettings, " + flags + ");"), "ok:0");
  EXPECT_EQ(Run("return await call(app.saveProxySettings, {enable: true, host: 'px', port: 8080, auth: true, "
                "user: 'u', password: 'secret'});"),
            "ok:null");
  // The page reads what was just saved, without a reload.
  EXPECT_EQ(Run("app.initAppSettings(); return JSON.stringify([app.settings.common.receiveVersionUpInfo, "
                "app.settings.proxy.host, app.settings.env]);"),
            R"([false,"px",{"title":"Desk","version":"2.0"}])");

  const std::string path = host_->share + "/AppData1.dat";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Kept for two checks: that no key name is readable in it, and that the failed save below leaves
  // it byte for byte the same.
  const std::string bytes = ReadFile(path);
  EXPECT_EQ(bytes.find("receiveVersionUpInfo"), std::string::npos) << "stored scrambled";
  EXPECT_EQ(ReadFile(host_->share + "/AppData3.dat").find("secret"), std::string::npos);
  picojson::value stored;
  ASSERT_EQ(LoadEncryptedJson(path, stored), 0);
  EXPECT_EQ(stored.get("data").get("receiveVersionUpInfo").to_str(), "false");

  // A save that fails in every run is answered with its code and keeps the file.
  signal(SIGXFSZ, SIG_IGN);
  // The limit applies to this process, where the queries write the files, and not to the web
  // process. Only the soft value is changed, so it can be raised again.
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  const std::string failed =
      Run("return await call(app.saveSettings, {receiveVersionUpInfo: true, sendUsageInfo: "
          "true, sendErrorInfo: true, autoSaveDevicePassword: true});");
  // Lifted before the checks and the later steps, as the restart and the upsert need to write
  // normally.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_EQ(failed, "fail:-4");
  EXPECT_EQ(ReadFile(path), bytes);

  // Restart: the program opens the files again and a new page starts.
  host_->StartProgram();
  ASSERT_TRUE(host_->Load());
  // The flags come from the file now, so they are those of the first save; the failed one asked
  // for receiveVersionUpInfo true. No passwords have been saved in this folder yet, hence the
  // length 0.
  EXPECT_EQ(
      Run("app.initAppSettings(); return JSON.stringify([app.settings.common, "
          "app.settings.password.length]);"),
      R"([{"autoSaveDevicePassword":true,"receiveVersionUpInfo":false,"sendErrorInfo":false,"sendUsageInfo":true},0])");
  EXPECT_EQ(host_->proxy->Copy().password, "secret");

  // An upsert publishes the new list to the page.
  EXPECT_EQ(Run("await call(app.upsertDevicePasswords, [{model: 'M1', serial: 'ab', password: 'p'}]);"
                "await new Promise(function(r){ setTimeout(r, 200); });"
                "return JSON.stringify(app.settings.password);"),
            R"([{"model":"M1","password":"p","serial":"000000AB"}])");
}

// Writes and reads one file with each set of options, then tries paths and names that lead out of
// the folders.
TEST_F(FunctionsView, TextFilesRoundTripAndStayBeneathTheirFolders) {
  for (const char* options : {"{}", "{encode: 'utf8'}", "{encode: 'utf16'}",
                              "{encode: 'mbstr', encrypt: true}", "{encode: 'utf16', encrypt: true}"}) {
    // Each round writes the same file, so overwrite is needed from the second on. The same options
    // go to both calls, since a text reads back only with the encoding and scrambling it was saved
    // with. The Japanese letter exists in code page 932, so mbstr can hold it.
    EXPECT_EQ(Run(std::string("return native(function(){ app.saveText('doc', 'notes/a.txt', 'x\\u3042y', "
                              "Object.assign({overwrite: true}, ") +
                  options +
                  ")); "
                  "return app.loadText('doc', 'notes/a.txt', " +
                  options + "); });"),
              "ok:\"xあy\"")
        << options;
  }
  const std::string outside = NewFolder("outside");
  // The link can be placed in the document folder because the saves above have created it.
  ASSERT_EQ(symlink(outside.c_str(), (host_->doc + "/out").c_str()), 0);
  struct Case {
    const char* call;
    const char* answer;
  } cases[] = {
      {"app.loadText('doc', '../Share/AppData1.dat', {})", "'path' value is invalid."},
      {"app.loadText('share', '/etc/passwd', {})", "'path' value is invalid."},
      {"app.saveText('doc', '..\\\\..\\\\.profile', 'x', {})", "'path' value is invalid."},
      {"app.saveText('doc', 'out/evil.txt', 'x', {})", "ファイルを作成できませんでした。"},
      {"app.saveText('doc', 'notes/a.txt', 'x', {})", "指定したファイルは既に存在します。"},
      {"app.execute('../program/PlotLauncher')", "'name' value is invalid."},
      {"app.execute('/bin/sh')", "'name' value is invalid."},
  };
  for (const auto& c : cases) {
    // Backslashes in the table are escaped twice, for C++ and for the script: four there are one
    // in the path. The row for notes/a.txt counts on the file left by the first loop and gives no
    // overwrite.
    const std::string answer = Run(std::string("return native(function(){ return ") + c.call + "; });");
    EXPECT_NE(answer.find(c.answer), std::string::npos) << c.call << " → " << answer;
    // The message must come from an exception, not from a returned value that happens to contain
    // it.
    EXPECT_EQ(answer.rfind("throw:", 0), 0u) << c.call;
  }
  struct stat st {};
  // The file must be absent behind the link too, not just reported as failed.
  EXPECT_NE(stat((outside + "/evil.txt").c_str(), &st), 0);
}

TEST_F(FunctionsView, LauncherRunsWithItsArgumentVectorAndIsWaitedFor) {
  // Spaces and quotes in the name would split or change it if a shell read the command line.
  const std::string record = host_->doc + "/rec 1 \"q\".klz";
  // Lets the test run alone, when no save has made the document folder yet.
  g_mkdir_with_parents(host_->doc.c_str(), 0700);
  WriteFile(record, "x");
  // A list left by an earlier run could otherwise pass for this one's.
  std::remove((host_->program + "/argv.txt").c_str());
  // The JSON form of the path doubles as a script literal with its quotes escaped. The launcher
  // sleeps 200 ms, and the call is expected to take at least 500, so it must not return as soon as
  // the program has started.
  const std::string answer = Run("var t = Date.now(); var r = native(function(){ return app.plotLauncher(" +
                                 picojson::value(record).serialize() +
                                 ", false, 'jpn'); }); return r + ' ' + (Date.now() - t >= 500);");
  EXPECT_EQ(answer, "ok:undefined true");
  // The path stands whole on one line, so it arrived as a single argument with its quotes intact.
  EXPECT_EQ(ReadFile(host_->program + "/argv.txt"), "lang=jpn\nappend=false\narg=" + record + "\n");
}

// Each step sets an answerer and then runs a query. The dialog opens while Run turns the main
// loop, the answerer notes what it shows, and a timer presses the button.
TEST_F(FunctionsView, MessageBoxAndFolderDialogOpenAndAnswer) {
  std::string seenTitle, seenText;
  host_->answerDialog = [&](GtkDialog* dialog) {
    // A window without a title gives null, which is noted as an empty text.
    seenTitle = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    if (GTK_IS_MESSAGE_DIALOG(dialog)) {
      gchar* text = nullptr;
      g_object_get(dialog, "text", &text, nullptr);
      seenText = text ? text : "";
      // g_object_get returned a copy, which belongs to the caller.
      g_free(text);
    }
    // The dialog has to belong to the main window, so that it stays above it.
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(host_->window));
    RespondLater(dialog, GTK_IS_MESSAGE_DIALOG(dialog) ? GTK_RESPONSE_NO : GTK_RESPONSE_ACCEPT);
  };
  EXPECT_EQ(
      Run("return await call(app.showMessage, {title: 'T', msg: 'Sure?', btn: 'yesno', icon: 'question'});"),
      "ok:\"no\"");
  EXPECT_EQ(seenTitle, "T");
  EXPECT_EQ(seenText, "Sure?");
  host_->answerDialog = [&](GtkDialog* dialog) {
    seenTitle = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    RespondLater(dialog, GTK_RESPONSE_OK);
  };
  // An empty object is enough: the title is then empty and the answer to the plain box is "ok".
  EXPECT_EQ(Run("return await call(app.showMessage, {});"), "ok:\"ok\"");
  EXPECT_EQ(seenTitle, "");
  // Refused while the argument is read, so no dialog opens and the answerer is not called.
  EXPECT_EQ(Run("return await call(app.showMessage, {btn: 'retry'});"),
            R"(fail:{"errTag":"OTHER","msg":"'btn' value is invalid.","api":"MirelJs.JsMessageBox"})");

  const std::string folder = NewFolder("pick");
  host_->answerDialog = [&](GtkDialog* dialog) {
    seenTitle = gtk_window_get_title(GTK_WINDOW(dialog)) ? gtk_window_get_title(GTK_WINDOW(dialog)) : "";
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), GTK_WINDOW(host_->window));
    // Nothing is picked before accepting, so the folder that comes back is the one given as
    // initDir.
    RespondLater(dialog, GTK_RESPONSE_ACCEPT);
  };
  EXPECT_EQ(Run("return await call(app.browseForFolder, {title: 'Pick', initDir: " +
                picojson::value(folder).serialize() + "});"),
            "ok:\"" + folder + "\"");
  EXPECT_EQ(seenTitle, "Pick");

  host_->answerDialog = [](GtkDialog* dialog) { RespondLater(dialog, GTK_RESPONSE_CANCEL); };
  // Cancelling is a success with null, not a failure.
  EXPECT_EQ(Run("return await call(app.browseForFolder, {});"), "ok:null");

  // Called without callbacks, so there is no answer to wait for. The 300 ms in the page keep Run
  // turning the main loop until the title has been set.
  Run("app.setWindowText('New title'); await new Promise(function(r){ setTimeout(r, 300); }); return '';");
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(host_->window)), "New title");
}
