/*
 * Gives pages a set of small script functions with predictable behaviour, and gives tests the
 * means to steer and observe them. The query classes answer through the callback they are handed
 * or by throwing, while the native classes put their result on the call itself. Waits and echoes
 * leave traces in file-scope state, which the free functions at the end read and change. A test
 * usually starts a wait under a key, polls Started, then calls Release with that key, and calls
 * Reset before reusing keys.
 */
#include "bridge/tests/TestFunctions.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/ScriptErrors.h"
#include "bridge/BridgeData.h"
#include "bridge/JsArgs.h"
#include "bridge/JsManager.h"
#include "bridge/JsRegistry.h"
#include "bridge/ListValue.h"
#include "bridge/ValueConvert.h"

using namespace mirel::cef;

namespace bridgetest {

namespace {

// Guards the two sets and the cancel list below; gEchoes is atomic and stays outside it. The mutex
// is not recursive, so code holding it must not call Released or the public accessors.
std::mutex gMutex;
// Keys stay here until Reset, so a release made before its wait begins still counts, and a reused
// key ends the next wait at once.
std::set<std::string> gReleased;
std::set<std::string> gStarted;
std::vector<std::pair<std::string, bool>> gCancels;
std::atomic<int> gEchoes{0};

bool Released(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gReleased.count(key) > 0;
}

class TestEcho : public JsQueryFunction {
 public:
  TestEcho() : JsQueryFunction("TestEcho", "app.test.echo", false) {}

 protected:
  void DoQuery(const BrowserRef&, const picojson::value& arg, const JsQueryCallbackRef& cb) override {
    // Counted before the answer goes out, so whoever has received the answer already finds the
    // call in EchoCount.
    ++gEchoes;
    cb->Success(arg.serialize());
  }
};

class TestFail : public JsQueryFunction {
 public:
  TestFail() : JsQueryFunction("TestFail", "app.test.fail", false) {}

 protected:
  // Each kind leaves by a different route: script errors, a standard exception, or a cancel
  // exception that no cancel preceded. A kind matching none of them reaches Failure with code 5.
  void DoQuery(const BrowserRef&, const picojson::value& arg, const JsQueryCallbackRef& cb) override {
    std::string kind;
    ReadJsonString(ArgAsObject(arg), "kind", kind, true, "");
    if (kind == "execute") throw JsExecuteException(6, -4, 0, L"m");
    if (kind == "argument") throw JsArgumentException(L"'x' is not found.");
    if (kind == "serious") throw quorvel::detail::SeriousError("dir/TestFunctions.cpp", 77);
    if (kind == "other") throw std::out_of_range("x");
    if (kind == "selfcancel") throw JsCancelException();
    cb->Failure(5, "plain text");
  }
};

// Runs until the test releases its key or the page cancels it (unless told to ignore cancels).
class TestWait : public JsQueryFunction {
 public:
  TestWait() : JsQueryFunction("TestWait", "app.test.wait", true) {}
  // Hands out a fresh object with an empty key_. The key is per-query state: two waits sharing one
  // object would overwrite each other's.
  JsQueryFunction* Clone() override { return new TestWait(); }
  // Only records the cancel; the loop in DoQuery notices it separately through IsCancelled. The
  // recorded key is empty if this runs before DoQuery has stored it.
  void Cancel(bool byPage) override {
    std::lock_guard<std::mutex> lock(gMutex);
    gCancels.emplace_back(key_, byPage);
  }

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg, const JsQueryCallbackRef& cb) override {
    const picojson::object& o = ArgAsObject(arg);
    std::string key;
    bool ignoreCancel = false;
    ReadJsonString(o, "key", key, true, "");
    ReadJsonBool(o, "ignoreCancel", ignoreCancel, false, "");
    bool reportId = false;
    ReadJsonBool(o, "reportId", reportId, false, "");
    if (reportId) {
      // The page learns the program's id of this query through its progress listener.
      Progress progress(this, browser, arg, cb);
      progress.PostText(std::to_string(cb->GetQueryId()));
    }
    {
      // Both writes share one lock, so once Started(key) is true, a cancel of this query is
      // recorded under the right key.
      std::lock_guard<std::mutex> lock(gMutex);
      key_ = key;
      gStarted.insert(key);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Released locks only for each lookup, leaving Release free to get in between polls. The
    // deadline ends the loop after about 20 seconds even if nothing else does.
    while (!Released(key) && (ignoreCancel || !IsCancelled()) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // A cancel wins over a release if both have happened by now; with ignoreCancel the query still
    // answers.
    if (!ignoreCancel && IsCancelled()) throw JsCancelException();
    cb->Success("\"released\"");
  }

 private:
  std::string key_;
};

// Posts 1, 2, 3 itself, then lets a poller report 10 ... 100, then answers;
// with {quick: true} it answers right after the 3.
class TestProgress : public JsQueryFunction {
 public:
  TestProgress() : JsQueryFunction("TestProgress", "app.test.progress", true) {}

 protected:
  void DoQuery(const BrowserRef& browser, const picojson::value& arg, const JsQueryCallbackRef& cb) override {
    Progress progress(this, browser, arg, cb);
    progress.Post(1);
    progress.Post(2);
    progress.Post(3);
    bool quick = false;
    ReadJsonBool(ArgAsObject(arg), "quick", quick, false, "");
    if (quick) {
      // Answers with no pause after the third post, while progress is still in scope.
      cb->Success("\"quick\"");
      return;
    }
    // Atomic because it is written here while the poller may be reading it. It is declared outside
    // the inner block so that it outlives the handle, whose lambda refers to it; the handle is
    // gone before Success is called.
    std::atomic<double> value{10};
    {
      auto handle = progress.Start([&] { return value.load(); });
      for (int v = 20; v <= 100; v += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        value = v;
      }
    }
    cb->Success("\"done\"");
  }
};

class TestTypes : public JsNativeFunction {
 public:
  TestTypes() : JsNativeFunction("TestTypes", "app.test.types") {}
  bool Execute(NativeCall& call) override {
    const uint8_t bytes[] = {0x00, 0xFF};
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&dict, "{sv}", "x", g_variant_new_int32(1));
    // 3000000000 is above the int32 maximum of 2147483647, so it travels as a double, unlike x.
    g_variant_builder_add(&dict, "{sv}", "big", g_variant_new_double(3000000000.0));
    // Eight entries, one per kind of value, ending with a dictionary and a nested list. Sinking
    // the reference makes this function the owner until the unref after conversion.
    GVariant* list = g_variant_ref_sink(
        MakeList({NullEntry(), g_variant_new_boolean(TRUE), g_variant_new_int32(7), g_variant_new_double(2.5),
                  g_variant_new_string("s"), g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes, 2, 1),
                  g_variant_builder_end(&dict), MakeList({g_variant_new_int32(2)})}));
    call.SetReturn(ListToJsArray(call.context, list));
    g_variant_unref(list);
    return true;
  }
};

// The value goes through a message entry and back.
class TestRoundTrip : public JsNativeFunction {
 public:
  TestRoundTrip() : JsNativeFunction("TestRoundTrip", "app.test.roundtrip") {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    // Must come before args[0] is read; further arguments are ignored.
    if (args.empty()) ThrowNotFound(L"value");
    GVariant* entry = g_variant_ref_sink(JsToListItem(args[0]));
    call.SetReturn(EntryToJs(call.context, entry));
    g_variant_unref(entry);
    return true;
  }
};

// Throws an argument error, or with the argument 'std' an exception of no
// script-error type.
class TestThrow : public JsNativeFunction {
 public:
  TestThrow() : JsNativeFunction("TestThrow", "app.test.throwing") {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::string kind;
    GetUtf8StringArg(args, kind, L"kind", false);
    // Both paths throw, so this function never sets a return value.
    if (kind == "std") throw std::runtime_error("not a script error");
    throw JsArgumentException(L"'x' is not found.");
  }
};

// What the program handed to the web process.
class TestData : public JsNativeFunction {
 public:
  TestData() : JsNativeFunction("TestData", "app.test.data") {}
  bool Execute(NativeCall& call) override {
    BridgeData data = GetBridgeData();
    // Joined in a fixed order: "/a", "/b" and "{}" give "/a|/b|{}".
    std::string text = data.documentFolder + "|" + data.shareFolder + "|" + data.appSettingsJson;
    call.SetReturn(jsc_value_new_string(call.context, text.c_str()));
    return true;
  }
};

// app.test.ask(action, argument): the program's answer to an action, or
// "no program" when this process has none to ask.
class TestAsk : public JsNativeFunction {
 public:
  TestAsk() : JsNativeFunction("TestAsk", "app.test.ask") {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::string action, argument;
    GetUtf8StringArg(args, action, L"action", true);
    // Without a second argument the program is asked with an empty string.
    if (args.size() > 1) argument = JsWholeString(args[1]);
    std::string answer;
    // The null test comes first so that a missing env is never called through. When AskProgram
    // returns false, whatever it put in answer is replaced.
    if (!call.env || !call.env->AskProgram(action, argument, answer)) answer = "no program";
    call.SetReturn(jsc_value_new_string(call.context, answer.c_str()));
    return true;
  }
};

// Reports success without setting a return value, which shows what the page receives in that case.
class TestEmpty : public JsNativeFunction {
 public:
  TestEmpty() : JsNativeFunction("TestEmpty", "app.test.empty") {}
  bool Execute(NativeCall&) override { return true; }
};

}  // namespace

void RegisterTestFunctions(JsRegistrar& registrar) {
  RegisterJsGetQueryCount(registrar, "app.getQueryCount");
  // The test functions are all named under app.test, so the object is set up ahead of them; the ||
  // keeps an existing one instead of replacing it.
  registrar.AppendCode("app.test=app.test||{};");
  registrar.AddQuery(std::make_shared<TestEcho>());
  registrar.AddQuery(std::make_shared<TestFail>());
  registrar.AddQuery(std::make_shared<TestWait>());
  registrar.AddQuery(std::make_shared<TestProgress>());
  registrar.AddNative(std::make_shared<TestTypes>());
  registrar.AddNative(std::make_shared<TestRoundTrip>());
  registrar.AddNative(std::make_shared<TestThrow>());
  registrar.AddNative(std::make_shared<TestEmpty>());
  registrar.AddNative(std::make_shared<TestData>());
  registrar.AddNative(std::make_shared<TestAsk>());
}

void Release(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  gReleased.insert(key);
}

// Stays true after the wait has ended, until Reset.
bool Started(const std::string& key) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gStarted.count(key) > 0;
}

// Returns a copy made under the lock, so the caller can walk it while further cancels arrive.
std::vector<std::pair<std::string, bool>> Cancels() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gCancels;
}

// Leaves gEchoes alone, so tests compare EchoCount before and after, say 3 then 4 for one echo. It
// does not end running waits: one that has not yet seen its release keeps waiting.
void Reset() {
  std::lock_guard<std::mutex> lock(gMutex);
  gReleased.clear();
  gStarted.clear();
  gCancels.clear();
}

int EchoCount() {
  return gEchoes;
}

}  // namespace bridgetest
