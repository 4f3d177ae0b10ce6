// Bridge pieces that need no web view: request texts, argument reading, the
// extension code, the query task's answers, progress, routing tables and
// value conversions (in a bare script context).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/BrowserMsgRouter.h"
#include "bridge/JsArgs.h"
#include "bridge/JsManager.h"
#include "bridge/JsRegistry.h"
#include "bridge/ListValue.h"
#include "bridge/Origin.h"
#include "bridge/QuickHandOver.h"
#include "bridge/ValueConvert.h"
#include "platform/TaskScheduler.h"

using namespace mirel::cef;

namespace {

// Text that does not parse marks the test as failed but does not stop it; the value is returned
// either way.
picojson::value Json(const std::string& text) {
  picojson::value v;
  std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << text;
  return v;
}

// Records what a query sends to its page.
class FakeBrowser : public Browser {
 public:
  int64_t GetIdentifier() const override { return id; }
  // Sinking the reference lets a floating `args` be passed straight in and freed here. The entry
  // is kept as JSON text, so tests can compare messages as plain strings after the variant is
  // gone.
  void SendProcessMessage(const std::string& name, GVariant* args) override {
    g_variant_ref_sink(args);
    std::lock_guard<std::mutex> lock(mutex);
    messages.emplace_back(name, EntryToJson(args).serialize());
    g_variant_unref(args);
  }
  size_t RunningQueryCount() const override { return 0; }
  // Returns a copy made under the lock, so a test can look at the messages while a poller on
  // another thread still adds to them.
  std::vector<std::pair<std::string, std::string>> Messages() {
    std::lock_guard<std::mutex> lock(mutex);
    return messages;
  }
  // A second page in the same test needs another number, because the router test tells its two
  // pages apart by it.
  int64_t id = 7;
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> messages;
};

// Shared between a test and its sink, so it can still be read after the callback and the sink are
// gone. Both kinds of ending raise `count`, which lets a test prove that exactly one happened. The
// fields have no lock: read them once the query's task has finished.
struct Answer {
  int count = 0;
  bool success = false;
  bool ended = false;
  int32_t code = 0;
  std::string text;
};

class FakeSink : public AnswerSink {
 public:
  explicit FakeSink(std::shared_ptr<Answer> a) : a_(std::move(a)) {}
  void Deliver(bool success, int32_t code, const std::string& text) override {
    ++a_->count;
    a_->success = success;
    a_->code = code;
    a_->text = text;
  }
  // Leaves success, code and text at their defaults, so these say nothing once `ended` is set.
  void EndWithoutAnswer() override {
    ++a_->count;
    a_->ended = true;
  }

 private:
  std::shared_ptr<Answer> a_;
};

// Runs the given body as the query. A body that throws shows how the exception becomes an answer;
// one that returns is answered with success and the text 1. The progress tests never run it and
// only need it as the owner of a Progress.
class ThrowingQuery : public JsQueryFunction {
 public:
  explicit ThrowingQuery(std::function<void()> body)
      : JsQueryFunction("Q", "app.q", true), body_(std::move(body)) {}

 protected:
  void DoQuery(const BrowserRef&, const picojson::value&, const JsQueryCallbackRef& cb) override {
    body_();
    cb->Success("1");
  }

 private:
  std::function<void()> body_;
};

// An ASSERT in a helper leaves only the helper, so after a timeout the calling test goes on to its
// own checks.
void WaitIdle() {
  ASSERT_TRUE(quorvel::platform::TaskScheduler::Default().WaitIdle(std::chrono::seconds(10)));
}

// Polls pred for up to ten seconds, so a poller that never reports fails the test instead of stalling it.
bool WaitUntil(const std::function<bool()>& pred) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the deadline, so one that already holds returns true without
  // sleeping.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace

TEST(BridgeCore, ParseQueryRequest) {
  // `name` is compared wherever it is given, even for a refused request: a bad argument such as
  // {bad still leaves the name filled in. `json` is compared only for accepted requests. The rows
  // also fix that a missing argument reads as null and that text after a complete value is
  // ignored, so 12a gives 12.
  struct Case {
    const char* text;
    bool ok;
    const char* name;
    const char* json;
  } cases[] = {
      {"jsquery:Echo {\"a\":1}", true, "jsquery:Echo", "{\"a\":1}"},
      {"jsquery:Echo ", true, "jsquery:Echo", "null"},
      {"jsquery:Echo", true, "jsquery:Echo", "null"},
      {"x:Echo    false", true, "x:Echo", "false"},
      {"jsquery:cancel 12a", true, "jsquery:cancel", "12"},
      {"jsquery:Echo {bad", false, "jsquery:Echo", nullptr},
      {"jsquery:Echo 1e999", false, "jsquery:Echo", nullptr},
      {"noColon 1", false, nullptr, nullptr},
      {"", false, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    std::string name;
    picojson::value value;
    EXPECT_EQ(ParseQueryRequest(c.text, name, value), c.ok) << c.text;
    if (c.name) {
      EXPECT_EQ(name, c.name) << c.text;
    }
    if (c.ok) {
      EXPECT_EQ(value.serialize(), c.json) << c.text;
    }
  }
}

// The getters return 0 for a value that was read, -1 for a missing member and -2 for one of the
// wrong type or out of range. The members sit on both sides of each limit, for example 2147483647
// and 2147483648 for the signed 32-bit getter.
TEST(BridgeCore, JsonGetters) {
  picojson::object o = Json(R"({"max":2147483647,"over":2147483648,"min":-2147483648,"half":1.5,"text":"5",
    "u":4294967295,"neg":-1,"big":"18446744073709551615","bad":"12a","empty":"","serial":"1F","hex":"0x12",
    "num":12,"nine":"123456789","lead":"000000001","nest":{"path":"p"},"negHalf":-0.5,"whole":7.0})")
                           .get<picojson::object>();
  int32_t i = 0;
  uint32_t u = 0;
  uint64_t u64 = 0;
  EXPECT_EQ(GetJsonInt32(o, "max", i), 0);
  EXPECT_EQ(i, 2147483647);
  EXPECT_EQ(GetJsonInt32(o, "over", i), -2);
  EXPECT_EQ(GetJsonInt32(o, "min", i), 0);
  EXPECT_EQ(GetJsonInt32(o, "half", i), -2);
  EXPECT_EQ(GetJsonInt32(o, "text", i), -2);
  EXPECT_EQ(GetJsonInt32(o, "missing", i), -1);
  EXPECT_EQ(GetJsonUint32(o, "neg", u), -2);
  EXPECT_EQ(GetJsonUint32(o, "u", u), 0);
  EXPECT_EQ(u, 4294967295u);
  // The 64-bit getter also takes decimal text, since a JSON number held as a double cannot carry
  // the largest values exactly.
  EXPECT_EQ(GetJsonUint64(o, "big", u64), 0);
  EXPECT_EQ(u64, UINT64_MAX);
  EXPECT_EQ(GetJsonUint64(o, "bad", u64), -2);
  EXPECT_EQ(GetJsonUint64(o, "empty", u64), -2);
  EXPECT_EQ(GetJsonUint64(o, "negHalf", u64), -2);
  EXPECT_EQ(GetJsonUint64(o, "neg", u64), -2);
  EXPECT_EQ(u64, UINT64_MAX);  // refusals leave the output as it was
  EXPECT_EQ(GetJsonUint64(o, "whole", u64), 0);
  EXPECT_EQ(u64, 7u);
  // This is 2^64, one more than the largest value. Unlike other refusals, well-formed digits that
  // overflow throw instead of returning -2.
  picojson::object tooBig = Json(R"({"v":"18446744073709551616"})").get<picojson::object>();
  EXPECT_THROW(GetJsonUint64(tooBig, "v", u64), std::out_of_range);
  // Serials are hexadecimal text without a prefix: 1F is 1 * 16 + 15 = 31, while 0x12, empty text
  // and a plain JSON number are refused.
  EXPECT_EQ(GetJsonSerial(o, "serial", u), 0);
  EXPECT_EQ(u, 31u);
  EXPECT_EQ(GetJsonSerial(o, "hex", u), -2);
  EXPECT_EQ(GetJsonSerial(o, "empty", u), -2);
  EXPECT_EQ(GetJsonSerial(o, "num", u), -2);
  // A serial of more than eight digits names no logger (it used to saturate to FFFFFFFF).
  EXPECT_EQ(GetJsonSerial(o, "nine", u), -2);
  // Nine digits again, but leading zeros do not count towards the limit, so this one is read as 1.
  EXPECT_EQ(GetJsonSerial(o, "lead", u), 0);
  EXPECT_EQ(u, 1u);
  std::string s;
  // The dot in the name steps into the nested object, so this reads `path` inside `nest`.
  EXPECT_TRUE(ReadJsonString(o, "nest.path", s, true, ""));
  EXPECT_EQ(s, "p");

  // Text may carry a minus sign but not a plus, and a sign alone is no number. A JSON number must
  // be whole: 7.0 is read as 7 and 1.5 is refused.
  int64_t n = 0;
  EXPECT_TRUE(ParseInt64Value(Json("\"-42\""), n));
  EXPECT_EQ(n, -42);
  EXPECT_FALSE(ParseInt64Value(Json("\"-\""), n));
  EXPECT_FALSE(ParseInt64Value(Json("\"+5\""), n));
  EXPECT_TRUE(ParseInt64Value(Json("7.0"), n));
  EXPECT_EQ(n, 7);
  EXPECT_FALSE(ParseInt64Value(Json("1.5"), n));
}

// The origin's parts and the last answers are kept from one check to the
// next: a check of another address or against another origin must not use
// them (the cases repeat and interleave texts asked about before).
TEST(BridgeCore, SameOriginAgainstChangingOrigins) {
  // The order of the rows matters. An equal row straight after another is answered from the kept
  // answers, while a changed origin forces the kept parts to be parsed again. The row with an
  // unparsable origin comes just before a valid one, so a remembered failure must not carry over.
  struct Case {
    const char* uri;
    const char* origin;
    bool same;
  } cases[] = {
      {"app://quorvel.local/a/index.html", "app://quorvel.local", true},
      {"APP://Quorvel.Local/a", "app://quorvel.local", true},
      {"app://quorvel.local.evil/a", "app://quorvel.local", false},
      {"app://quorvel.local:8/a", "app://quorvel.local", false},
      {"http://quorvel.local/a", "app://quorvel.local", false},
      {"app://quorvel.local:8/a", "app://quorvel.local:8", true},
      {"app://quorvel.local/a", "app://quorvel.local:8", false},
      {"app://other.test/a", "app://other.test", true},
      {"app://quorvel.local/a", "app://other.test", false},
      {"app://quorvel.local/a", "not an origin", false},
      {"app://quorvel.local/a", "app://quorvel.local", true},
      {"app://quorvel.local/a", "app://quorvel.local", true},
      {"not a uri", "app://quorvel.local", false},
      {"not a uri", "app://quorvel.local", false},
      {"app://quorvel.local/a", "app://quorvel.local", true},
  };
  // The first pass ends with four kept answers, so the second starts with filled caches; its first
  // row is not among them and has to be worked out again.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto& c : cases) EXPECT_EQ(IsSameOrigin(c.uri, c.origin), c.same) << c.uri << " " << c.origin;
}

TEST(BridgeCore, ArgumentErrorsNameTheMember) {
  picojson::object empty;
  // Gives the text of an argument error, or a marker when nothing is thrown. Exceptions of another
  // type pass through and fail the test.
  auto message = [](auto&& f) -> std::string {
    try {
      f();
    } catch (const JsArgumentException& e) {
      return WStringToUtf8(e.message);
    }
    return "no error";
  };
  // The first argument is a getter's return code: -1 reads as not found and -2 as a wrong type.
  // With `true` the member is required and the error is thrown; with `false` a missing member only
  // returns false.
  EXPECT_EQ(message([&] { CheckJsonGet(-1, "b", true, "a."); }), "'a.b' is not found.");
  EXPECT_EQ(message([&] { CheckJsonGet(-2, "b", true, ""); }), "'b' type is invalid.");
  EXPECT_FALSE(CheckJsonGet(-1, "b", false, "a."));
  // A code that no getter returns counts as a programming error, not as a mistake in the page's
  // argument.
  EXPECT_THROW(CheckJsonGet(5, "b", false, ""), quorvel::detail::SeriousError);
  JsArgUINT32 u("serial");
  // This type names the member without the given prefix, while the bool below includes it. Both
  // texts are fixed here as they reach the page.
  EXPECT_EQ(message([&] { u.Parse(empty, true, "item."); }), "'serial' is not found.");
  JsArgBool b("flag");
  EXPECT_EQ(message([&] { b.Parse(empty, true, "item."); }), "'item.flag' is not found.");
  // The number 1 is not taken as a bool. As the member is optional, the mismatch leaves `found`
  // false and throws nothing.
  b.Parse(Json(R"({"flag":1})").get<picojson::object>(), false, "");
  EXPECT_FALSE(b.found);
  EXPECT_EQ(message([] { ArgAsArray(picojson::value(picojson::object())); }), "'arg' must have type array.");
}

TEST(BridgeCore, StubsAndCancelNoticeText) {
  // The stub is compared character by character, double spaces included, so any change to the
  // generated script has to be made here too.
  ThrowingQuery cancellable([] {});
  EXPECT_EQ(
      cancellable.GetJsCode(),
      "app.q = function(arg, onSuccess, onFailure, onProgress){  var id = app.jsQuery('Q', arg, onSuccess, "
      "onFailure, onProgress);  return function(){  __qvCancel(id);  if (typeof(onFailure) == \"function\")  "
      "{"
      "    onFailure({      class : \"cancel\",      id : id,      api : \"app.q\"    })  }};};");
  JsNativeFunction native("JsX", "app.x");
  EXPECT_EQ(native.GetJsCode(), "app.x = function(){ return __qvNative('JsX', arguments);};");
  // Whole numbers up to 2^52 = 4503599627370496 are written as JSON numbers; one more and the
  // value becomes text.
  EXPECT_EQ(Int64ToJsonValue(4503599627370496).serialize(), "4503599627370496");
  EXPECT_EQ(Int64ToJsonValue(4503599627370497).serialize(), "\"4503599627370497\"");
}

// A native function's exception reaches the page as the exception's JSON with
// the function's JS name as "api".
TEST(BridgeCore, NativeFunctionExceptionText) {
  const JsNativeFunction save("JsSaveText", "app.saveText"), get("JsGetRecord", "app.getRecord");
  EXPECT_EQ(MakeNativeErrorText(save, JsArgumentException(MustBeStringText(L"path")).ToJson()),
            R"({"api":"app.saveText","errTag":"OTHER","msg":"'path' must have type string."})");
  JsExecuteException execute(2, 5, 0, L"");
  // The function's own JS name must replace a name already set in the exception.
  execute.api = "stale";
  EXPECT_EQ(MakeNativeErrorText(get, execute.ToJson()),
            R"({"api":"app.getRecord","class":"error","code1":5,"type":"API_EXECUTE"})");
}

// Every way a query body ends gives exactly one answer of the right shape.
TEST(BridgeCore, QueryTaskAnswers) {
  struct Case {
    const char* label;
    std::function<void()> body;
    // The mark put on the callback before the query starts. After a page's cancel the call ends
    // without an answer; after an explicit request it fails with the cancel notice.
    enum { kNone, kByPage, kByRequest } cancelledBefore;
    bool success;
    bool ended;
    // An execute exception passes on its own code, an argument error gives 0, and exceptions of
    // other kinds give 999.
    int32_t code;
    std::string text;
  } cases[] = {
      {"success", [] {}, Case::kNone, true, false, 0, "1"},
      {"argument", [] { throw JsArgumentException(L"'x' is not found."); }, Case::kNone, false, false, 0,
       R"({"errTag":"OTHER","msg":"'x' is not found."})"},
      {"execute", [] { throw JsExecuteException(6, -4, 0, L"m"); }, Case::kNone, false, false, -4,
       R"({"api":"app.q","class":"error","code1":-4,"message":"m","type":"COM_USB"})"},
      {"serious", [] { throw quorvel::detail::SeriousError("dir/File.cpp", 12); }, Case::kNone, false, false,
       999, R"({"code1":999,"file":"File.cpp","line":12})"},
      {"other", [] { throw std::out_of_range("x"); }, Case::kNone, false, false, 999, "null"},
      {"page cancel", [] { throw JsCancelException(); }, Case::kByPage, false, true, 0, ""},
      // A job that gives up on its own still answers, with the cancel notice.
      {"job cancel", [] { throw JsCancelException(); }, Case::kNone, false, false, 0,
       R"({"api":"app.q","class":"cancel","id":41})"},
      // An explicit cancel request that comes before the body starts is kept:
      // the body does not run, and the call ends with the cancel notice.
      {"request cancel", [] { ADD_FAILURE() << "the body ran after its cancel"; }, Case::kByRequest, false,
       false, 0, R"({"api":"app.q","class":"cancel","id":41})"},
  };
  for (Case& c : cases) {
    auto answer = std::make_shared<Answer>();
    auto browser = std::make_shared<FakeBrowser>();
    auto fn = std::make_shared<ThrowingQuery>(c.body);
    {
      // The query id 41 comes back as `id` in the cancel notices.
      auto cb = std::make_shared<JsQueryCallback>(std::make_shared<FakeSink>(answer), 41);
      if (c.cancelledBefore == Case::kByPage) cb->MarkCancelRequested();
      if (c.cancelledBefore == Case::kByRequest) cb->MarkCancelled();
      ASSERT_TRUE(fn->Query(browser, picojson::value(), cb));
    }
    // The body runs as a scheduler task, so the answer may be read only after this wait.
    WaitIdle();
    EXPECT_EQ(answer->count, 1) << c.label;
    EXPECT_EQ(answer->ended, c.ended) << c.label;
    if (!c.ended) {
      EXPECT_EQ(answer->success, c.success) << c.label;
      EXPECT_EQ(answer->code, c.code) << c.label;
      EXPECT_EQ(answer->text, c.text) << c.label;
    }
    // The label decides what is expected: a row with the word cancel in it must send the page one
    // notice, the others none. Keep this in mind when naming a new row.
    bool cancel = std::string(c.label).find("cancel") != std::string::npos;
    auto messages = browser->Messages();
    EXPECT_EQ(messages.size(), cancel ? 1u : 0u) << c.label;
    if (cancel && !messages.empty()) {
      EXPECT_EQ(messages[0].first, "cefmsg.eval.b2r");
      // The script is a string inside the serialized list, so its quotes appear escaped. Only the
      // call itself is looked for, not the text around it.
      EXPECT_NE(
          messages[0].second.find(
              "app.onCanceledApi({\\\"api\\\":\\\"app.q\\\",\\\"class\\\":\\\"cancel\\\",\\\"id\\\":41})"),
          std::string::npos)
          << messages[0].second;
    }
  }
}

// The first answer wins: the failure after the success changes nothing and is not counted.
TEST(BridgeCore, CallbackAnswersOnceAndWhenDropped) {
  auto answer = std::make_shared<Answer>();
  {
    JsQueryCallback cb(std::make_shared<FakeSink>(answer), 1);
    cb.Success("1");
    cb.Failure(3, "x");
  }
  EXPECT_EQ(answer->count, 1);
  EXPECT_TRUE(answer->success);
  // A callback destroyed without an answer reports a failure with code 999 itself, so the page is
  // not left waiting.
  auto dropped = std::make_shared<Answer>();
  { JsQueryCallback cb(std::make_shared<FakeSink>(dropped), 2); }
  EXPECT_EQ(dropped->count, 1);
  EXPECT_EQ(dropped->code, 999);
}

TEST(BridgeCore, QuickHandOverRunsEachWorkOnceOnTheWaitingThreadOrPostsIt) {
  using namespace std::chrono_literals;
  // `ranHere` counts runs on the test's thread, which plays the main thread, and `posted` counts
  // work that went through the post function.
  struct Seen {
    std::atomic<int> ranHere{0}, posted{0};
  };
  const auto main = std::this_thread::get_id();
  auto make = [&](Seen& seen) {
    // This post function runs the work at once on the calling thread in place of a real main
    // queue.
    return std::make_unique<QuickHandOver>([&seen](QuickHandOver::Work w) {
      ++seen.posted;
      w();
    });
  };
  auto work = [&](Seen& seen) {
    return [&seen, main] { seen.ranHere += std::this_thread::get_id() == main; };
  };

  Seen before, during, after;
  auto a = make(before);
  // Nobody waits yet, but the state still starts as waiting, so the work is stored and the Wait
  // below runs it without using up its 50 ms.
  a->Give(work(before));  // answered while the query started
  a->Wait(50ms);
  auto b = make(during);
  std::thread giver([&] {
    // The pause makes it likely that Wait is already polling when the work comes. If it is not,
    // the work is still run by Wait, so the counts hold either way.
    std::this_thread::sleep_for(2ms);
    b->Give(work(during));
  });
  b->Wait(60s);  // returns as soon as the work is there (the minute guards a hang)
  giver.join();
  auto c = make(after);
  // With no time to wait, the state goes straight to passed, and the Give that follows has to
  // post.
  c->Wait(0us);
  c->Give(work(after));  // too late: the main queue takes it
  // Adding 0 turns the atomic into a plain int that the test macro can take by value.
  EXPECT_EQ(before.ranHere + 0, 1);
  EXPECT_EQ(before.posted + 0, 0);
  EXPECT_EQ(during.ranHere + 0, 1);
  EXPECT_EQ(during.posted + 0, 0);
  // `ranHere` would not tell the cases apart here, since the post function also runs the work on
  // this thread; `posted` does.
  EXPECT_EQ(after.posted + 0, 1);

  // Handed work does not overtake work queued before it: it queues behind it.
  std::vector<QuickHandOver::Work> queue;
  std::string order;
  // The second function reports whether the queue still holds work, which is what makes Wait post
  // instead of running the handed work.
  QuickHandOver ordered([&](QuickHandOver::Work w) { queue.push_back(std::move(w)); },
                        [&] { return !queue.empty(); });
  queue.push_back([&] { order += "progress,"; });
  ordered.Give([&] { order += "answer"; });
  // Wait finds the handed work and a queue that is not empty, so it only moves the work behind the
  // progress entry; `order` is still empty afterwards.
  ordered.Wait(50ms);
  EXPECT_EQ(order, "");
  for (auto& w : queue) w();
  EXPECT_EQ(order, "progress,answer");

  // Giving and giving up at nearly the same moment: each work runs exactly once.
  for (int i = 0; i < 300; ++i) {
    Seen race;
    std::atomic<int> runs{0};
    QuickHandOver h([&](QuickHandOver::Work w) {
      ++race.posted;
      w();
    });
    std::thread giver2([&] { h.Give([&] { ++runs; }); });
    // Limits of 0, 1 and 2 microseconds in turn let the giver come before, during or after the end
    // of the wait.
    h.Wait(std::chrono::microseconds(i % 3));
    // Work that came too late runs on the giver's thread, so the count is final only after the
    // join.
    giver2.join();
    EXPECT_EQ(runs.load(), 1);
  }
}

namespace {

// A query that stays busy until it is told to stop. Its Cancel only notes who asked and does not
// end the body, which leaves once IsCancelled() turns true.
class RecordingQuery : public JsQueryFunction {
 public:
  RecordingQuery() : JsQueryFunction("Wait", "app.wait", true) {}
  void Cancel(bool byPage) override { cancels.push_back(byPage); }
  std::vector<bool> cancels;
  std::atomic<bool> release{false};

 protected:
  void DoQuery(const BrowserRef&, const picojson::value&, const JsQueryCallbackRef& cb) override {
    while (!release && !IsCancelled()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Checked again after the loop, so a cancel wins over a release that comes at the same time.
    if (IsCancelled()) throw JsCancelException();
    cb->Success("true");
  }
};

}  // namespace

TEST(BridgeCore, RouterCancelsOnlyTheClosingPage) {
  JsManager manager;
  auto a = std::make_shared<RecordingQuery>();
  manager.AddQuery(a);
  BrowserMsgRouter router(manager);
  auto pageA = std::make_shared<FakeBrowser>();
  auto pageB = std::make_shared<FakeBrowser>();
  // Must differ from the 7 that pageA keeps, or closing this page would count as closing the
  // other.
  pageB->id = 8;
  auto answers = std::make_shared<Answer>();
  auto sinkFor = [&](int64_t) { return std::make_shared<FakeSink>(answers); };
  ASSERT_TRUE(router.OnQuery(pageA, 1, "jsquery:Wait {}", sinkFor));
  // An unknown query name is refused and adds nothing to the running queries, so the count below
  // stays at 1.
  EXPECT_FALSE(router.OnQuery(pageA, 2, "jsquery:Nope {}", sinkFor));
  EXPECT_EQ(router.Table()->RunningCount(), 1u);
  // Closing a page without queries must leave the other page's query running.
  router.OnBeforeClose(pageB);
  EXPECT_TRUE(a->cancels.empty());
  router.OnBeforeClose(pageA);
  ASSERT_EQ(a->cancels.size(), 1u);
  // True means the cancel came from the closing page. The call then ends without an answer, as
  // checked below, because no page is left to take one.
  EXPECT_TRUE(a->cancels[0]);
  WaitIdle();
  EXPECT_TRUE(answers->ended);
}

TEST(BridgeCore, ExecCallbackShapesAndReentry) {
  auto table = std::make_shared<CallbackTable>();
  BrowserMsgCallback handler(table);
  int calls = 0;
  // The callback is taken out of the table when its answer comes. It counts its calls, so the
  // final check shows that neither the malformed messages nor the repeated answer reached it.
  int32_t id = table->Add([&](GVariant* args) {
    ++calls;
    EXPECT_EQ(EntryToJson(args).serialize(), "[true]");
    table->Add([](GVariant*) {});  // adding from inside a callback must not deadlock
  });
  // Returns an owned reference, which each use below releases after handling the message.
  auto message = [](const std::string& json) {
    GVariant* v = g_variant_ref_sink(JsonToEntry(Json(json)));
    return v;
  };
  // In turn: no entry, an entry that is not an object, an id that is not whole, missing arguments,
  // and arguments that are not a list.
  for (const char* bad :
       {"[]", "[1]", "[{\"id\":1.5,\"args\":[true]}]", "[{\"id\":1}]", "[{\"id\":1,\"args\":2}]"}) {
    GVariant* v = message(bad);
    EXPECT_THROW(handler.OnMessage(nullptr, v), mirel::Exception) << bad;
    g_variant_unref(v);
  }
  GVariant* good = message("[{\"id\":" + std::to_string(id) + ",\"args\":[true]}]");
  EXPECT_TRUE(handler.OnMessage(nullptr, good));
  EXPECT_TRUE(handler.OnMessage(nullptr, good));  // a second answer finds nothing
  g_variant_unref(good);
  EXPECT_EQ(calls, 1);
}

TEST(BridgeCore, ProgressSendsChangesThenFinalValue) {
  // The periods are a static setting shared by the progress tests, so each sets its own before it
  // starts a Progress.
  JsQueryFunction::Progress::SetPeriodsForTesting(5, 2);
  auto browser = std::make_shared<FakeBrowser>();
  ThrowingQuery fn([] {});
  // A Progress needs a callback, but no answer is looked at here, so it gets no sink.
  auto cb = std::make_shared<JsQueryCallback>(nullptr, 1);
  JsQueryFunction::Progress progress(&fn, browser, Json(R"({"onProgressID":"p-1"})"), cb);
  // The leading -1 is not sent, and a repeated value is sent once: the seven values become the
  // three messages 0, 5 and 100.
  std::vector<double> script = {-1, 0, 0, 5, 5, 5, 100};
  std::atomic<size_t> step{0};
  {
    auto handle = progress.Start([&] {
      size_t i = step.load();
      // The index stops at the last value, so further polls and the final read see 100 again,
      // which must not be sent twice.
      if (i + 1 < script.size()) step = i + 1;
      return script[i];
    });
    // The index reaches the end when the last 5 is handed out, so 100 may not have been read yet.
    // Ending the block stops the polling and takes the final value, which makes sure it is sent.
    ASSERT_TRUE(WaitUntil([&] { return step.load() + 1 >= script.size(); }));
  }
  std::vector<std::string> sent;
  for (auto& [name, args] : browser->Messages()) {
    EXPECT_EQ(name, "cefmsg.eventlistener.b2r");
    sent.push_back(args);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"[\"p-1\",0]", "[\"p-1\",5]", "[\"p-1\",100]"}));
  // The query's argument has to be an object that names the progress id; a bare number is an
  // argument error.
  EXPECT_THROW(JsQueryFunction::Progress(&fn, browser, Json("5"), cb), JsArgumentException);
}

TEST(BridgeCore, ProgressAfterCancelSendsOnlyTheCancelValue) {
  JsQueryFunction::Progress::SetPeriodsForTesting(5, 2);
  auto browser = std::make_shared<FakeBrowser>();
  ThrowingQuery fn([] {});
  auto cb = std::make_shared<JsQueryCallback>(nullptr, 1);
  auto progress =
      std::make_shared<JsQueryFunction::Progress>(&fn, browser, Json(R"({"onProgressID":"p"})"), cb);
  std::atomic<double> value{1};
  auto handle = progress->Start([&] { return value.load(); });
  // The value 1 must be out before the cancel, or the first of the two expected messages would be
  // missing.
  ASSERT_TRUE(WaitUntil([&] { return !browser->Messages().empty(); }));
  fn.SetRunState(JsQueryFunction::kCancelled);
  progress->State() = JsQueryFunction::kProgressIdle;  // what the router's cancel does
  // Changed only after the cancel state is set; earlier, a poll could still send 2 as a message of
  // its own.
  value = 2;
  handle.reset();  // returns only after the poller has finished
  auto messages = browser->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].second, "[\"p\",1]");
  // The second item is JSON text itself, the word in quotes, so its quotes are escaped once more
  // in the serialized list.
  EXPECT_EQ(messages[1].second, "[\"p\",\"\\\"cancel\\\"\"]");
}

// A query that ends within one poll period hands nothing to another thread:
// its first and its final value are taken on its own thread, and two
// progresses poll side by side, each at its own values.
TEST(BridgeCore, ProgressTakesTheFirstAndFinalValueOnTheCallersThread) {
  // With a minute between polls no poll falls within the first part, so the value function is
  // called exactly twice: by Start and when the handle goes.
  JsQueryFunction::Progress::SetPeriodsForTesting(60000, 2);
  auto browser = std::make_shared<FakeBrowser>();
  ThrowingQuery fn([] {});
  auto cb = std::make_shared<JsQueryCallback>(nullptr, 1);
  JsQueryFunction::Progress progress(&fn, browser, Json(R"({"onProgressID":"p"})"), cb);
  std::mutex mutex;
  std::vector<std::thread::id> callers;
  std::atomic<double> value{0};
  {
    auto handle = progress.Start([&] {
      std::lock_guard<std::mutex> lock(mutex);
      callers.push_back(std::this_thread::get_id());
      return value.load();
    });
    EXPECT_EQ(browser->Messages().size(), 1u);  // posted before Start returned
    // Differs from the first value, so the final read has something new to send.
    value = 100;
  }
  EXPECT_EQ(callers, (std::vector<std::thread::id>{std::this_thread::get_id(), std::this_thread::get_id()}));
  auto messages = browser->Messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].second, "[\"p\",0]");
  EXPECT_EQ(messages[1].second, "[\"p\",100]");

  JsQueryFunction::Progress::SetPeriodsForTesting(2, 2);
  auto other = std::make_shared<FakeBrowser>();
  JsQueryFunction::Progress second(&fn, other, Json(R"({"onProgressID":"q"})"), cb);
  std::atomic<double> a{1}, b{10};
  {
    // The same Progress is started a second time. Its messages follow the two from the first run,
    // so they are found at index 2 and 3.
    auto first = progress.Start([&] { return a.load(); });
    auto next = second.Start([&] { return b.load(); });
    // Both starts have already sent their first values, so these changes have to be picked up by
    // the two pollers.
    a = 2;
    b = 20;
    // The first browser needs 2 + 2 messages and the other 2. The final reads then find the values
    // already sent, so the exact counts after the block still hold.
    ASSERT_TRUE(WaitUntil([&] { return browser->Messages().size() >= 4 && other->Messages().size() >= 2; }));
  }
  messages = browser->Messages();
  EXPECT_EQ(messages[2].second, "[\"p\",1]");
  EXPECT_EQ(messages[3].second, "[\"p\",2]");
  EXPECT_EQ(messages.size(), 4u);
  EXPECT_EQ(other->Messages().size(), 2u);
}

// A query that posts its own values holds the state running while it sends;
// the stop procedure then waits until the query has set it idle again.
TEST(BridgeCore, ProgressStopWaitsForTheQueryThatPostsItsOwnValues) {
  JsQueryFunction::Progress::SetPeriodsForTesting(5, 2);
  auto browser = std::make_shared<FakeBrowser>();
  ThrowingQuery fn([] {});
  auto cb = std::make_shared<JsQueryCallback>(nullptr, 1);
  JsQueryFunction::Progress progress(&fn, browser, Json(R"({"onProgressID":"p"})"), cb);
  progress.Stop();  // never started: returns at once

  // The query claims the progress itself without calling Start, so no poller exists and only the
  // query can set it idle again.
  progress.State() = JsQueryFunction::kProgressRunning;
  // The order of the two steps tells: the stop returns only after the
  // query has set the state idle.
  std::mutex orderMutex;
  std::vector<std::string> order;
  // Both threads add to the list, hence the lock.
  auto note = [&](const char* step) {
    std::lock_guard lock(orderMutex);
    order.push_back(step);
  };
  std::thread stopper([&] {
    progress.Stop();
    note("stop returned");
  });
  // Seeing the stop request proves that the other thread is inside Stop before the query goes on,
  // so the wait is really tested.
  ASSERT_TRUE(WaitUntil([&] { return progress.State().load() == JsQueryFunction::kProgressStop; }));
  // A query may still send its last text after the stop was requested.
  progress.PostText("{\"serial\":\"00000001\"}");
  // Noted before the state changes; the other way round, the stopper could return and write its
  // entry first.
  note("idle");
  progress.State() = JsQueryFunction::kProgressIdle;
  stopper.join();
  EXPECT_EQ(order, (std::vector<std::string>{"idle", "stop returned"}));
  auto messages = browser->Messages();
  // Neither of the two stops sends a message of its own, so the query's text is the only one.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].second, R"(["p","{\"serial\":\"00000001\"}"])");
}
