/*
 * Prepares the surroundings the tests run in and gives them two ways to call a function. A static
 * initializer points the process at a private home, then the first Env() makes folders beneath it
 * and installs services that record closes and opened addresses instead of acting on them. A
 * native function gets a new script context for each call, while a query gets a sink that counts
 * its answer and fulfils a promise the caller waits on. Record() is shared between threads, so its
 * mutex is held wherever its fields are touched.
 */
#include "app/settings/functions/tests/FunctionsTestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Services.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "tests/support/TestSupport.h"

namespace functionstest {

namespace {

// Runs before any test: a private home, so the Documents folder and every
// settings file are the test's own; the Japanese legacy code page.
struct Home {
  // Must stay above path: members are initialized in declaration order, and path is read from
  // folder.
  qvtest::TempFolder folder{"functions"};
  const std::string path = folder.path();
  Home() {
    setenv("HOME", path.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (path + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (path + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (path + "/.cache").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    setenv("QUORVEL_CODEPAGE", "932", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
  }
  // The whole private home goes when the test program ends (with `folder`).
};
// A function-local static, so NewFolder finds the home ready even when another file's static
// initializer calls it first.
Home& TheHome() {
  static Home home;
  return home;
}
// Reading the path forces the home and its environment variables into being during static
// initialization, before main starts the tests or a test starts a thread.
[[maybe_unused]] const bool kHomeReady = !TheHome().path.empty();

class PromiseSink : public mirel::cef::AnswerSink {
 public:
  std::promise<Answer> promise;
  // The count goes up before the promise is fulfilled, so whoever has received the answer also
  // sees it counted.
  void Deliver(bool success, int32_t code, const std::string& text) override {
    {
      std::lock_guard<std::mutex> lock(Record().m);
      ++Record().answers;
    }
    promise.set_value(Answer{success, code, text});
  }
  // Not counted in Record().answers; the code -999 tells this end from RunQuery's time-out, which
  // gives -1000.
  void EndWithoutAnswer() override { promise.set_value(Answer{false, -999, "ended"}); }
};

std::string Call(mirel::cef::JsNativeFunction& function, const std::string& arrayScript) {
  JSCContext* context = jsc_context_new();
  JSCValue* args = jsc_context_evaluate(context, arrayScript.c_str(), -1);
  std::string out;
  {
    // Lives in its own block so that the call and its result are gone before the last lines drop
    // the arguments and the context.
    mirel::cef::NativeCall call;
    call.name = function.GetNativeName();
    call.context = context;
    call.arguments.push_back(args);
    try {
      function.Execute(call);
      if (!call.retval) {
        out = "undefined";
      } else {
        char* text = jsc_value_to_json(call.retval, 0);
        // A value without a JSON form, such as a function, gives a null text and reads the same as
        // no result.
        out = text ? text : "undefined";
        g_free(text);
      }
    } catch (const mirel::Exception& e) {
      out = "throw:" + WStringToUtf8(e.message);
    }
  }
  g_object_unref(args);
  g_object_unref(context);
  return out;
}

}  // namespace

Recorded& Record() {
  static Recorded r;
  return r;
}

// One set of folders and services for the whole test program.
const Folders& Env() {
  static Folders f = [] {
    Folders folders{NewFolder("program"), NewFolder("home") + "/Documents/App", ""};
    folders.share = folders.doc + "/../Share";
    quorvel::functions::Services s;
    s.programFolder = folders.program;
    s.documentFolder = folders.doc;
    // Only the parent is made here. The share and document folders themselves are left for the
    // code under test to create.
    s.shareFolder = NewFolder("share") + "/Share";
    folders.share = s.shareFolder;
    s.appName = "Desk";
    s.appVersion = "1.2.3";
    // Runs the work at once on the calling thread, since no main loop turns in the direct-call
    // tests.
    s.runOnUi = [](std::function<void()> fn) { fn(); };
    s.mainWindow = []() -> GtkWindow* { return nullptr; };
    s.closeMain = [](bool force) {
      std::lock_guard<std::mutex> lock(Record().m);
      Record().closes.push_back(force);
      // A snapshot of the answer count, so a test can tell whether the answer went out before the
      // close was asked for.
      Record().answersAtClose.push_back(Record().answers);
    };
    s.openUri = [](const std::string& uri) {
      std::lock_guard<std::mutex> lock(Record().m);
      Record().uris.push_back(uri);
      return true;
    };
    s.launcherGraceMs = 300;
    quorvel::functions::SetServices(s);
    // A stand-in launcher that writes its arguments, one a line, takes a
    // moment, and ends with the status in the file "exit-status" beside it
    // (0 without it).
    const std::string launcher = folders.program + "/PlotLauncher";
    // Called without arguments, the script still creates argv.txt, but empty.
    WriteFile(launcher,
              "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > "
              "\"$d/argv.txt\"\nsleep 0.2\nexit \"$(cat \"$d/exit-status\" 2>/dev/null || echo 0)\"\n");
    chmod(launcher.c_str(), 0755);
    return folders;
  }();
  return f;
}

// The counter keeps folders apart even when the name repeats: two calls with "docs" might give
// t4-docs and t5-docs. It is a plain int, so calls belong on one thread.
std::string NewFolder(const std::string& name) {
  static int counter = 0;
  std::string folder = TheHome().path + "/t" + std::to_string(++counter) + "-" + name;
  g_mkdir_with_parents(folder.c_str(), 0700);
  return folder;
}

std::string CallNative(mirel::cef::JsNativeFunction& function, const std::string& arrayScript) {
  return Call(function, arrayScript);
}

// The argument text must be valid JSON, because the parser's error result is not looked at here.
Answer RunQuery(const mirel::cef::JsQueryFunctionRef& function, const std::string& argJson,
                const mirel::cef::BrowserRef& browser) {
  picojson::value arg;
  picojson::parse(arg, argJson);
  auto sink = std::make_shared<PromiseSink>();
  // The future is taken before the query starts, as the answer may come from another thread before
  // Query returns. The callback shares the sink, so an answer after the time-out still finds a
  // live promise.
  auto answer = sink->promise.get_future();
  auto callback = std::make_shared<mirel::cef::JsQueryCallback>(sink, 1);
  function->Query(browser, arg, callback);
  // A query that never answers fails its test instead of stalling the run.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "no answer within 30 s to " << argJson;
    return Answer{false, -1000, "no answer"};
  }
  return answer.get();
}

}  // namespace functionstest
