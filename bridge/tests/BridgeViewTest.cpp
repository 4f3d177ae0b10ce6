// The bridge end to end: real web views, the tests' extension module in the
// web process, and the tests' query and native functions.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "bridge/BridgeHost.h"
#include "bridge/JsFunction.h"
#include "bridge/ListValue.h"
#include "bridge/tests/TestFunctions.h"
#include "bridge/tests/TestHost.h"

using namespace bridgetest;

namespace {

// Gives each test fresh helper pages and closes its views afterwards. `Open` records a view in
// `views_`, and `TearDown` closes whatever is listed there, so a test that closes a view itself
// must also take it out of the list.
class BridgeView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests compare the recorded cancels and started keys exactly, so records of an earlier test
    // must be gone before the first page opens.
    Reset();
    host_ = &TestHost::Get();
    host_->AddPage(TestHost::Internal("/t/index.html"), HelperPage());
    host_->AddPage(TestHost::Internal("/t/other.html"), HelperPage());
  }
  void TearDown() override {
    for (WebKitWebView* v : views_) host_->CloseView(v);
    // The condition never holds, so the loop runs for its full limit. This lets the consequences
    // of closing be handled before the next test starts. Other tests use the same form to wait for
    // something that must not happen.
    TestHost::Spin([] { return false; }, 50);
  }
  // Without `main` the view stands for a window of its own; with it, the view is a popup of that
  // one.
  WebKitWebView* Open(const std::string& uri = TestHost::Internal("/t/index.html"),
                      WebKitWebView* main = nullptr) {
    WebKitWebView* view = host_->NewView(main);
    // Recorded before loading, so a view whose load fails is closed as well. The load is checked
    // with `EXPECT_TRUE` because `ASSERT_TRUE` cannot be used in a function that returns a value.
    views_.push_back(view);
    EXPECT_TRUE(host_->Load(view, uri)) << uri;
    return view;
  }
  std::string Run(WebKitWebView* v, const std::string& body) { return host_->Run(v, body); }
  // A JSON text as the page would print it (Run gives results as JSON).
  static std::string Quoted(const std::string& s) {
    // Only quotes and backslashes are escaped, so the expected texts must hold no raw control
    // characters. For example ok:{"a":1} becomes "ok:{\"a\":1}", with the outer quotes included.
    std::string out = "\"";
    for (char c : s) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }

  TestHost* host_ = nullptr;
  std::vector<WebKitWebView*> views_;
};

}  // namespace

// The page's `call` helper turns a success into "ok:" and a failure into "fail:", each followed by
// the JSON of the value. The queries share one view, so a failed query must also leave the bridge
// usable for the next.
TEST_F(BridgeView, QueryAnswersInTheirShapes) {
  WebKitWebView* v = Open();
  // The page's bridge adds the query name as "api" to an error object without one.
  struct Case {
    const char* call;
    const char* expected;
  } cases[] = {
      {"call(app.test.echo, {a: 1})", R"(ok:{"a":1})"},
      {"call(app.test.echo, false)", "ok:false"},
      {"call(app.test.echo, undefined)", "ok:null"},
      {"call(app.test.fail, {kind: 'execute'})",
       R"(fail:{"api":"app.test.fail","class":"error","code1":-4,"message":"m","type":"COM_USB"})"},
      {"call(app.test.fail, {kind: 'argument'})",
       R"(fail:{"errTag":"OTHER","msg":"'x' is not found.","api":"TestFail"})"},
      {"call(app.test.fail, {kind: 'serious'})",
       R"(fail:{"code1":999,"file":"TestFunctions.cpp","line":77,"api":"TestFail"})"},
      {"call(app.test.fail, {kind: 'other'})", "fail:null"},
      // A failure text that is not JSON still reaches the failure callback.
      {"call(app.test.fail, {kind: 'plain'})",
       R"(fail:{"errTag":"OTHER","msg":"plain text","api":"TestFail"})"},
      {"call(app.test.fail, 7)",
       R"(fail:{"errTag":"OTHER","msg":"'arg' must have type object.","api":"TestFail"})"},
      {"call(function(a, s, f){ app.jsQuery('NoSuch', a, s, f); }, null)",
       R"(fail:{"errTag":"OTHER","msg":"unhandled request: jsquery:NoSuch ","api":"NoSuch"})"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Run(v, std::string("return ") + c.call + ";"), Quoted(c.expected)) << c.call;

  // A job that cancels itself (the page did not ask) still answers, with the cancel notice.
  std::string self = Run(v, "return call(app.test.fail, {kind: 'selfcancel'});");
  // The id is whatever number the program has reached, so the text is matched by pattern. The
  // backslashes belong to it, since `Run` returns the string JSON-encoded.
  EXPECT_TRUE(std::regex_match(
      self,
      std::regex(R"re("fail:\{\\"api\\":\\"app.test.fail\\",\\"class\\":\\"cancel\\",\\"id\\":\d+\}")re")))
      << self;
  // Wrong argument types in the call itself are thrown at the caller at once. They do not go to
  // the failure callback, which may be the very argument that is wrong.
  EXPECT_EQ(Run(v, "try { app.jsQuery(5); } catch (e) { return e.message; }"),
            Quoted("'name' must have type string."));
  EXPECT_EQ(Run(v, "try { app.test.echo({}, 5); } catch (e) { return e.message; }"),
            Quoted("'onSuccess' must have type function."));
}

TEST_F(BridgeView, ProgressArrivesInOrderBeforeTheAnswer) {
  WebKitWebView* v = Open();
  std::string out = Run(v,
                        "return new Promise(function(r){ var seen = [];"
                        "  app.test.progress({}, function(a){ seen.push('answer:' + a); r(seen); },"
                        "    function(e){ seen.push('fail'); r(seen); }, function(p){ seen.push(p); }); });");
  picojson::value parsed;
  // `picojson::parse` returns its error text, so an empty result means success.
  ASSERT_TRUE(picojson::parse(parsed, out).empty()) << out;
  const auto& seen = parsed.get<picojson::array>();
  // Five is the least possible: the values 1, 2 and 3, at least one later value that ends at 100,
  // and the answer.
  ASSERT_GE(seen.size(), 5u) << out;
  EXPECT_EQ(seen[0].serialize() + seen[1].serialize() + seen[2].serialize(), "123") << out;
  double last = 3;
  // The bound `i + 1` leaves out the last element, which is the answer. Starting from 3, the
  // values must strictly rise, so a repeated or overtaken one fails.
  for (size_t i = 3; i + 1 < seen.size(); ++i) {
    // picojson may hold a whole number as `int64_t`, so both kinds are accepted; `get<double>`
    // converts either.
    ASSERT_TRUE(seen[i].is<double>() || seen[i].is<int64_t>()) << out;
    EXPECT_GT(seen[i].get<double>(), last) << out;
    last = seen[i].get<double>();
  }
  EXPECT_EQ(last, 100) << out;
  EXPECT_EQ(seen.back().serialize(), "\"answer:done\"") << out;
  // The listener of the answered query is gone: a late value reaches nobody.

  // Values posted just before an answer that comes at once still arrive first.
  for (int i = 0; i < 20; ++i)
    ASSERT_EQ(Run(v,
                  "return new Promise(function(r){ var seen = [];"
                  "  app.test.progress({quick: true}, function(a){ seen.push(a); r(seen.join()); },"
                  "    function(e){ r('fail'); }, function(p){ seen.push(p); }); });"),
              Quoted("1,2,3,quick"));
}

TEST_F(BridgeView, CancelThroughTheStubAndOnCanceledApi) {
  WebKitWebView* v = Open();
  Run(v,
      "window.notices = [];"
      "app.onCanceledApi = function(n){ notices.push(n); };"
      "window.cancelA = app.test.wait({key: 'a'}, function(){ notices.push('answered'); },"
      "  function(e){ notices.push(e); });"
      "return typeof cancelA;");
  // The cancel must hit a query that is already running in the program; sent earlier, it could
  // arrive before there is a job to record it.
  ASSERT_TRUE(TestHost::Spin([] { return Started("a"); }));
  std::string out = Run(v,
                        "cancelA(); return waitFor(function(){ return notices.length >= 2; })"
                        ".then(function(){ return JSON.stringify(notices); });");
  // First the stub's own notice with the page's request id, then onCanceledApi with the program's query id.
  EXPECT_TRUE(std::regex_match(
      out, std::regex(R"re("\[\{\\"class\\":\\"cancel\\",\\"id\\":\d+,\\"api\\":\\"app.test.wait\\"\},)re"
                      R"re(\{\\"api\\":\\"app.test.wait\\",\\"class\\":\\"cancel\\",\\"id\\":\d+\}\]")re")))
      << out;
  // One cancel from the page must reach the job once. The flag is true for a cancel through the
  // stub's function, against false for the explicit request further down.
  auto cancels = Cancels();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], std::make_pair(std::string("a"), true));
  // The counting query is itself in progress while it answers, yet the result is 0: it does not
  // count itself.
  EXPECT_EQ(Run(v, "return call(app.getQueryCount);"), Quoted("ok:0"));
  // An explicit cancel request names the program's query id: the request is
  // answered null, the query's Cancel hears false, and the call still ends
  // with the cancel notice.
  std::string out2 =
      Run(v,
          "var seen = [];"
          "app.test.wait({key: 'e', reportId: true}, function(){ seen.push('answered'); },"
          "  function(e){ seen.push(e.class + ':' + e.api); },"
          "  function(id){ app.jsQuery('cancel', id, function(r){ seen.push('cancel:' + r); }); });"
          "return waitFor(function(){ return seen.length >= 2; }).then(function(){ return "
          "seen.sort().join(); });");
  // The two entries can arrive in either order, so they are sorted. Both begin with "cancel:" but
  // mean different things: the one with the function name is the failure notice of the waiting
  // call, and the one with null is the answer to the cancel request.
  EXPECT_EQ(out2, Quoted("cancel:app.test.wait,cancel:null"));
  cancels = Cancels();
  ASSERT_EQ(cancels.size(), 2u);
  EXPECT_EQ(cancels[1], std::make_pair(std::string("e"), false));
  // A not cancellable function gives no cancel function.
  EXPECT_EQ(Run(v, "return typeof app.test.echo({});"), Quoted("undefined"));
}

TEST_F(BridgeView, QueryCountStaysRight) {
  WebKitWebView* v = Open();
  Run(v, "app.test.wait({key: 'q1'}); app.test.wait({key: 'q2'}); return 0;");
  // Both queries have to be running before counting, since `Run` returns as soon as the page has
  // sent them.
  ASSERT_TRUE(TestHost::Spin([] { return Started("q1") && Started("q2"); }));
  EXPECT_EQ(Run(v, "return call(app.getQueryCount);"), Quoted("ok:2"));
  Release("q1");
  // The count falls when the program has dealt with the answer, not at `Release` itself, so it is
  // awaited. q2 is still held and keeps the count at 1.
  EXPECT_TRUE(TestHost::Spin([&] { return host_->Bridge().RunningQueryCount(v) == 1; }));
  EXPECT_EQ(Run(v, "return call(app.getQueryCount);"), Quoted("ok:1"));
  // An in-page navigation keeps the page: its answers still arrive.
  Run(v, "window.h = null; app.test.wait({key: 'h'}, function(a){ h = a; }); location.hash = 'x'; return 0;");
  // Both conditions matter: the query must have started, and the address must already have
  // changed, or the answer could be delivered before the navigation and prove nothing.
  ASSERT_TRUE(
      TestHost::Spin([&] { return Started("h") && g_str_has_suffix(webkit_web_view_get_uri(v), "#x"); }));
  Release("h");
  EXPECT_EQ(Run(v, "return waitFor(function(){ return h !== null; }).then(function(){ return h; });"),
            Quoted("released"));
  // A query whose page went elsewhere: its late answer is dropped and it stops counting.
  Run(v, "app.test.wait({key: 'q3', ignoreCancel: true}); return 0;");
  ASSERT_TRUE(TestHost::Spin([] { return Started("q3"); }));
  // From here on q2 and q3 belong to a page that is gone. q3 ignores the cancel and so keeps
  // running until it is released, which makes its answer arrive under the new page.
  ASSERT_TRUE(host_->Load(v, TestHost::Internal("/t/other.html")));
  Release("q3");
  Release("q2");
  // The view is the same one as before, so a query of the old page that stayed in the count would
  // show up in the new page's number.
  EXPECT_TRUE(TestHost::Spin([&] { return host_->Bridge().RunningQueryCount(v) == 0; }));
  EXPECT_EQ(Run(v, "return call(app.getQueryCount);"), Quoted("ok:0"));
}

TEST_F(BridgeView, ClosingAPageCancelsOnlyItsOwnQueries) {
  WebKitWebView* main = Open();
  WebKitWebView* popup = Open(TestHost::Internal("/t/index.html"), main);
  Run(main, "window.mainAnswer = null; app.test.wait({key: 'm'}, function(a){ mainAnswer = a; }); return 0;");
  Run(popup, "app.test.wait({key: 'p'}); return 0;");
  // Both queries run before the popup closes, so a cancel that reached too far would find "m"
  // there to cancel.
  ASSERT_TRUE(TestHost::Spin([] { return Started("m") && Started("p"); }));
  host_->CloseView(popup);
  // Already closed above; left in the list, the view would be closed a second time in `TearDown`.
  views_.erase(std::find(views_.begin(), views_.end(), popup));
  ASSERT_TRUE(TestHost::Spin([] { return !Cancels().empty(); }));
  // The first cancel has been seen. The extra wait gives a wrong cancel of "m" time to appear
  // before the size is checked.
  TestHost::Spin([] { return false; }, 100);
  auto cancels = Cancels();
  ASSERT_EQ(cancels.size(), 1u);
  EXPECT_EQ(cancels[0], std::make_pair(std::string("p"), true));
  // The main page's query is still alive: it can be released, and its callback gets the answer.
  Release("m");
  EXPECT_EQ(Run(main,
                "return waitFor(function(){ return mainAnswer !== null; }).then(function(){ return "
                "mainAnswer; });"),
            Quoted("released"));
}

TEST_F(BridgeView, NativeFunctionValuesAndErrors) {
  WebKitWebView* v = Open();
  // One value of each kind a native function can return. The bytes arrive as an array of numbers,
  // and `big` shows that a number beyond 32 bits is kept inside an object too.
  EXPECT_EQ(Run(v, "return JSON.stringify(app.test.types());"),
            Quoted(R"([null,true,7,2.5,"s",[0,255],{"x":1,"big":3000000000},[2]])"));
  // Values go from the page to native code and back. Members return in the order the page wrote
  // them, and the undefined `u` is dropped, while an undefined or unconvertible value elsewhere
  // would leave a null.
  EXPECT_EQ(Run(v,
                "return JSON.stringify(app.test.roundtrip([1, 'a', true, 2.5, null, {x: 1, n: 3000000000,"
                " f: function(){}, d: new Date(0), u: undefined}, [2], 3000000000]));"),
            Quoted(R"([1,"a",true,2.5,null,{"x":1,"n":3000000000,"f":null,"d":null},[2],3000000000])"));
  // The message of the thrown error is itself a JSON text, so a page can parse it. The checks
  // after it show the same form for the built-in functions, with the public name under `api`.
  EXPECT_EQ(Run(v, "try { app.test.throwing(); } catch (e) { return e.message; }"),
            Quoted(R"({"api":"app.test.throwing","errTag":"OTHER","msg":"'x' is not found."})"));
  EXPECT_EQ(Run(v, "try { app.addEventListener(); } catch (e) { return e.message; }"),
            Quoted(R"({"api":"app.addEventListener","errTag":"OTHER","msg":"'name' is not found."})"));
  EXPECT_EQ(
      Run(v, "try { app.addEventListener('x', 5); } catch (e) { return e.message; }"),
      Quoted(
          R"({"api":"app.addEventListener","errTag":"OTHER","msg":"'listener' must have type function."})"));
  EXPECT_EQ(Run(v, "try { app.sendProcessMessage(); } catch (e) { return e.message; }"),
            Quoted(R"({"api":"app.sendProcessMessage","errTag":"OTHER","msg":"'msg_name' is not found."})"));
  // An exception of no script-error type still becomes the page's exception; the page lives on.
  EXPECT_EQ(Run(v, "try { app.test.throwing('std'); } catch (e) { return e.message; }"),
            Quoted("not a script error"));
  EXPECT_EQ(Run(v, "return app.test.data();"), Quoted(R"(doc-folder|share-folder|{"a":1})"));
  // The bridge's own message names cannot be sent by a page.
  EXPECT_EQ(Run(v,
                "return [app.sendProcessMessage('qvbridge.query', 1), "
                "app.sendProcessMessage('cefmsg.eval.b2r', 'x'),"
                " app.sendProcessMessage('page.note', 1)].join();"),
            Quoted("false,false,true"));
}

TEST_F(BridgeView, EventsProgressIdsAndEvalReachTheRightPages) {
  WebKitWebView* a = Open();
  WebKitWebView* b = Open();
  WebKitWebView* popup = Open(TestHost::Internal("/t/index.html"), a);
  const std::string listen =
      "app.addEventListener('x', function(){ events.push([].slice.call(arguments)); }); return 0;";
  // All three views listen before the event is sent, so a view that gets nothing was left out by
  // the forwarding and not by a late listener.
  for (WebKitWebView* v : {a, b, popup}) Run(v, listen);
  // `true` stands without quotes because `Run` returns JSON and this is a boolean, not a string.
  EXPECT_EQ(Run(a, "return app.execEventListener('x', undefined, 2);"), "true");
  // The sender's own page gets the event as well, and the outer array has a single element, so it
  // came once. The undefined argument keeps its place as null, which leaves 2 second.
  for (WebKitWebView* v : {a, b})
    EXPECT_EQ(Run(v,
                  "return waitFor(function(){ return events.length > 0; }).then(function(){ return "
                  "JSON.stringify(events); });"),
              Quoted("[[null,2]]"));
  TestHost::Spin([] { return false; }, 100);
  EXPECT_EQ(Run(popup, "return events.length;"), "0");  // popups get no forwarded events

  std::string ids =
      Run(a, "return [app.private.createProgressID(), app.private.createProgressID()].join(' ');");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(ids, m, std::regex(R"re("progress-(\d+)-(\d+) progress-(\d+)-(\d+)")re")))
      << ids;
  // Both identifiers come from one web process. The counter is checked by its step of one and not
  // by its value, because other pages may have used the same process before.
  EXPECT_EQ(m[1], m[3]);
  EXPECT_NE(m[1].str(), std::to_string(getpid()));  // the web process's id
  EXPECT_EQ(std::stoull(m[4]), std::stoull(m[2]) + 1);

  // The script runs in the view it is given and nowhere else: `b` is a main view too and must not
  // get `hit`.
  ASSERT_TRUE(host_->Bridge().EvalInRenderer(a, "window.hit = 'a';"));
  EXPECT_EQ(Run(a, "return waitFor(function(){ return window.hit; }).then(function(){ return hit; });"),
            Quoted("a"));
  EXPECT_EQ(Run(b, "return typeof window.hit;"), Quoted("undefined"));
}

TEST_F(BridgeView, ForwardedEventsKeepNoHoldOnTheirValues) {
  WebKitWebView* v = Open();
  Open();  // the event goes to every window's main view
  // The values of a page's event, in storage that reports when it is freed.
  bool freed = false;
  GVariant* built =
      g_variant_ref_sink(mirel::cef::MakeList({g_variant_new_string("x"), g_variant_new_int32(2)}));
  GBytes* data = g_variant_get_data_as_bytes(built);
  // The watched bytes share the memory of `data` and do not own it; the free function only raises
  // the flag. `data` must therefore be released after `watched` is gone, which is why its unref
  // comes near the end.
  GBytes* watched = g_bytes_new_with_free_func(
      g_bytes_get_data(data, nullptr), g_bytes_get_size(data),
      +[](gpointer p) { *static_cast<bool*>(p) = true; }, &freed);
  // TRUE makes GLib skip its check of the serialized form; the bytes come from a variant built
  // above with the same type. The message takes over the floating variant and with it a hold on
  // `watched`.
  WebKitUserMessage* message = WEBKIT_USER_MESSAGE(g_object_ref_sink(webkit_user_message_new(
      mirel::cef::kMsgEventR2B, g_variant_new_from_bytes(G_VARIANT_TYPE("av"), watched, TRUE))));
  // After this the message's variant is the remaining holder, so the flag can turn true only when
  // everyone in the forwarding has let go.
  g_bytes_unref(watched);
  gboolean handled = FALSE;
  // The signal is emitted by hand, so the program handles the message as if the page had sent it,
  // while the test keeps control of the storage.
  g_signal_emit_by_name(v, "user-message-received", message, &handled);
  EXPECT_TRUE(handled);
  g_object_unref(message);
  // Sending to the other windows ends later, in the main loop. A copy of the values that still
  // refers to this storage and is never released would run into the limit.
  EXPECT_TRUE(TestHost::Spin([&] { return freed; }, 3000));
  g_bytes_unref(data);
  g_variant_unref(built);
}

TEST_F(BridgeView, OtherOriginsGetNoAppAndAreRefused) {
  host_->AddPage(std::string(kForeignOrigin) + "/frame.html",
                 "<script>parent.postMessage('foreign:' + typeof app, '*');</script>");
  host_->AddPage(TestHost::Internal("/t/frame.html"),
                 "<script>parent.postMessage('own:' + typeof app, '*');</script>");
  host_->AddPage(
      TestHost::Internal("/t/frames.html"),
      HelperPage("<script>window.seen = []; addEventListener('message', function(e){ seen.push(e.data); });"
                 "</script><iframe src='app://other.test/frame.html'></iframe>"
                 "<iframe src='/t/frame.html'></iframe>"
                 // Our own address in a sandbox: its origin is opaque, so it is not ours.
                 "<iframe sandbox='allow-scripts' src='/t/frame.html'></iframe>"));
  host_->AddPage(std::string(kForeignOrigin) + "/page.html", HelperPage());
  WebKitWebView* v = Open(TestHost::Internal("/t/frames.html"));
  // The frames load in no fixed order, so the reports are sorted. The result "own:undefined" is
  // from the sandboxed frame: the same address as its neighbour, but no `app`.
  EXPECT_EQ(Run(v,
                "return waitFor(function(){ return seen.length == 3; }).then(function(){ return "
                "seen.sort().join(); });"),
            Quoted("foreign:undefined,own:object,own:undefined"));

  WebKitWebView* foreign = Open(std::string(kForeignOrigin) + "/page.html");
  EXPECT_EQ(Run(foreign, "return typeof app;"), Quoted("undefined"));
  // A forged query from that page is refused before anything runs.
  int before = EchoCount();
  // The message carries a request id, the request text and a page address. That address claims one
  // of our own pages, so the refusal has to go by what the view really shows.
  WebKitUserMessage* forged = webkit_user_message_new(
      mirel::cef::kMsgQuery,
      g_variant_new("(xss)", gint64(1), "jsquery:TestEcho {}", "app://quorvel.local/t/index.html"));
  g_object_ref_sink(forged);
  // Starts as TRUE, so the FALSE expected below must have been written by the signal.
  gboolean handled = TRUE;
  g_signal_emit_by_name(foreign, "user-message-received", forged, &handled);
  g_object_unref(forged);
  EXPECT_FALSE(handled);
  // A query that slipped through might run only later, so the echo count is compared after a wait.
  TestHost::Spin([] { return false; }, 100);
  EXPECT_EQ(EchoCount(), before);
}

TEST_F(BridgeView, AFrameThatLeftForAnotherOriginRunsNothingMore) {
  // Our page keeps the query function of its own frame; once the frame shows
  // a page of another origin, a call through the kept function is refused,
  // and a native function kept the same way throws as well.
  host_->AddPage(TestHost::Internal("/t/inner.html"), "<p>inner</p>");
  host_->AddPage(std::string(kForeignOrigin) + "/inner.html",
                 "<script>parent.postMessage('left', '*');</script>");
  host_->AddPage(TestHost::Internal("/t/keeper.html"),
                 HelperPage("<iframe src='/t/inner.html'></iframe>"
                            "<script>window.seen = []; addEventListener('message', function(e){ "
                            "seen.push(e.data); });</script>"));
  WebKitWebView* v = Open(TestHost::Internal("/t/keeper.html"));
  // The kept functions are taken while the frame is ours, and the call proves that `kept` works at
  // that point. Without it, the refusal later could have some other cause.
  EXPECT_EQ(Run(v,
                "window.kept = frames[0].app.jsQuery; window.keptData = frames[0].app.test.data;"
                "return call(function(a, s, f){ kept('TestEcho', a, s, f); }, {b: 2});"),
            Quoted(R"(ok:{"b":2})"));
  Run(v, "document.querySelector('iframe').src = 'app://other.test/inner.html'; return 0;");
  // The message is sent by the foreign page itself, so once it is here the frame has really
  // changed its document.
  EXPECT_EQ(
      Run(v, "return waitFor(function(){ return seen.length == 1; }).then(function(){ return seen[0]; });"),
      Quoted("left"));
  // Read after the permitted call above, so that one is not taken for a leak.
  const int before = EchoCount();
  EXPECT_EQ(Run(v, "try { kept('TestEcho', {}); return 'sent'; } catch (e) { return e.message; }"),
            Quoted("query refused"));
  EXPECT_EQ(Run(v, "try { keptData(); return 'ran'; } catch (e) { return e.message; }"),
            Quoted("native call refused"));
  EXPECT_EQ(EchoCount(), before);
}

TEST_F(BridgeView, OurPageFramedByAnotherOriginGetsNoApp) {
  // The frame reports what it has; a native call made through a function
  // the frame got some other way cannot run either (there is none to get).
  host_->AddPage(
      TestHost::Internal("/t/framed.html"),
      "<script>parent.postMessage('framed:' + typeof app + ':' + typeof __qvNative, '*');</script>");
  host_->AddPage(
      std::string(kForeignOrigin) + "/top.html",
      HelperPage("<script>window.seen = []; addEventListener('message', function(e){ seen.push(e.data); });"
                 "</script><iframe src='" +
                 TestHost::Internal("/t/framed.html") + "'></iframe>"));
  WebKitWebView* v = Open(std::string(kForeignOrigin) + "/top.html");
  // `typeof` gives "undefined" for a name that does not exist instead of throwing, so the frame
  // can report both names even with nothing installed. The frame's address is ours; the foreign
  // page around it is what makes the difference.
  EXPECT_EQ(Run(v,
                "return waitFor(function(){ return seen.length == 1; }).then(function(){ return "
                "seen.join(); });"),
            Quoted("framed:undefined:undefined"));
}

TEST_F(BridgeView, ARefusedNavigationLeavesThePageAndItsBridgeWorking) {
  WebKitWebView* v = Open();
  // A property of `window` is lost when the document is replaced, so it tells a page that stayed
  // from one that was loaded again.
  Run(v, "window.marker = 'kept'; return 0;");
  // The engine refuses a top-level navigation to a data: address; the page
  // that asked stays, and so do its queries and native functions.
  Run(v, "location.href = 'data:text/html,<p>elsewhere</p>'; return 0;");
  // A refused navigation gives the test nothing to wait for, so it lets the whole time pass.
  TestHost::Spin([] { return false; }, 300);
  EXPECT_EQ(Run(v, "return marker;"), Quoted("kept"));
  EXPECT_EQ(Run(v, "return call(app.test.echo, {a: 1});"), Quoted(R"(ok:{"a":1})"));
  EXPECT_EQ(Run(v, "return app.test.data();"), Quoted(R"(doc-folder|share-folder|{"a":1})"));
}

TEST_F(BridgeView, ANulInANameOrRequestIsRefused) {
  WebKitWebView* v = Open();
  // The name reaches the bridge whole: "TestEcho\0x" names no function.
  EXPECT_EQ(
      Run(v, "try { app.jsQuery('TestEcho\\u0000x', {}); return 'sent'; } catch (e) { return e.message; }"),
      Quoted("query refused"));
  // The hook is a local of the wrapped extension code. The bare mention from a page therefore
  // throws a ReferenceError, which leads to "private".
  EXPECT_EQ(Run(v, "try { __qvNative; return 'visible'; } catch (e) { return 'private'; }"),
            Quoted("private"));
  EXPECT_EQ(Run(v, "return call(app.test.echo, {a: 'x\\u0000y'});"), Quoted(R"(ok:{"a":"x\u0000y"})"));
}

TEST_F(BridgeView, NativeFunctionsAskTheProgramAndWaitForItsAnswer) {
  WebKitWebView* v = Open();
  std::vector<std::string> seen;
  // The handler refers to the local `seen`, so it has to be removed before the test ends; the call
  // with a null handler below does that.
  host_->Bridge().SetActionHandler([&](const std::string& action, const std::string& argument,
                                       std::function<void(const std::string&)> answer) {
    seen.push_back(action + " " + argument);
    if (action == "later")  // answered from another thread, after a while
      std::thread([answer] {
        // The thread holds its own copy of `answer`, so the handler can return long before the
        // answer is given. The text ends at the first line break: the page gets "done later" and
        // not the second line.
        g_usleep(200000);
        answer("done later\nthe rest of the line is not the answer");
      }).detach();
    else if (action != "silent")  // a dropped answer ends the call with none
      answer("done " + action);
  });
  EXPECT_EQ(Run(v, "return app.test.ask('now', '{\"a\":1}');"), Quoted("done now"));
  // The page measures the call itself. The answer comes after 200 ms, and the limit of 150 leaves
  // some slack, so true means the script really stood still until then.
  EXPECT_EQ(
      Run(v, "var t = Date.now(); var a = app.test.ask('later'); return a + ' ' + (Date.now() - t >= 150);"),
      Quoted("done later true"));
  EXPECT_EQ(Run(v, "return app.test.ask('silent');"), Quoted(""));
  host_->Bridge().SetActionHandler(nullptr);
  EXPECT_EQ(Run(v, "return app.test.ask('unheard');"), Quoted(""));
  // A missing argument arrives as an empty string, which leaves the space at the end of "later "
  // and "silent ". The call made without a handler is not in the list.
  EXPECT_EQ(seen, (std::vector<std::string>{"now {\"a\":1}", "later ", "silent "}));
}

TEST_F(BridgeView, PageHooksNeverBlockClosing) {
  // Each script sets a hook, or none, and `expected` is what the program hears. Only the boolean
  // false keeps the page open: no hook, the text 'no' and an exception all count as consent.
  struct Case {
    const char* script;
    mirel::cef::PageHook hook;
    bool expected;
  } cases[] = {
      {"", mirel::cef::PageHook::ConfirmExit, true},
      {"app.onConfirmExit = function(cb){ cb(false); };", mirel::cef::PageHook::ConfirmExit, false},
      {"app.onConfirmExit = function(cb){ cb('no'); };", mirel::cef::PageHook::ConfirmExit, true},
      {"app.onConfirmExit = function(cb){ throw new Error('x'); };", mirel::cef::PageHook::ConfirmExit, true},
      {"app.onExit = function(cb){ cb(false); };", mirel::cef::PageHook::Exit, false},
      {"app.onConfirmExit = function(cb){ setTimeout(function(){ cb(false); cb(true); }, 10); };",
       mirel::cef::PageHook::ConfirmExit, false},
  };
  WebKitWebView* v = Open();
  for (const Case& c : cases) {
    // Loading again gives the page a new `app`, so a hook set by the case before is gone.
    ASSERT_TRUE(host_->Load(v, TestHost::Internal("/t/index.html")));
    Run(v, std::string(c.script) + "return 0;");
    int answers = 0;
    // Starts as the opposite of what is expected, so an answer that never writes the value cannot
    // pass.
    bool value = !c.expected;
    host_->Bridge().CallPageHook(v, c.hook, [&](bool b) {
      ++answers;
      value = b;
    });
    ASSERT_TRUE(TestHost::Spin([&] { return answers > 0; })) << c.script;
    // The last case calls `cb(false)` and then `cb(true)`. This wait gives a second answer time to
    // arrive; the first one has to stand alone.
    TestHost::Spin([] { return false; }, 50);
    EXPECT_EQ(answers, 1) << c.script;
    EXPECT_EQ(value, c.expected) << c.script;
  }
  // A page that never answers and then reloads does not hold the exit.
  // That it got the question is told at once, before its hook runs.
  Run(v, "app.onConfirmExit = function(cb){}; return 0;");
  int answers = 0, received = 0;
  bool value = false;
  host_->Bridge().CallPageHook(
      v, mirel::cef::PageHook::ConfirmExit,
      [&](bool b) {
        ++answers;
        value = b;
      },
      [&] { ++received; });
  ASSERT_TRUE(TestHost::Spin([&] { return received == 1; }));
  TestHost::Spin([] { return false; }, 100);
  // The receipt came, but the hook keeps silent, and no default answer is made up while the page
  // is still there.
  EXPECT_EQ(answers, 0);
  // The reload takes away the page that owed the answer. The open question is then settled with
  // true, so the exit goes on.
  webkit_web_view_reload(v);
  ASSERT_TRUE(TestHost::Spin([&] { return answers > 0; }));
  EXPECT_TRUE(value);
}

TEST_F(BridgeView, ListenersDieWithTheirPage) {
  WebKitWebView* v = Open();
  int hits = 0;
  // The handler counts the marker message and returns FALSE, which lets the signal go on to the
  // bridge's own handler. Returning TRUE would keep messages from the bridge.
  gulong id = g_signal_connect(v, "user-message-received",
                               G_CALLBACK(+[](WebKitWebView*, WebKitUserMessage* m, gpointer d) {
                                 if (std::string(webkit_user_message_get_name(m)) == "test.hit")
                                   ++*static_cast<int*>(d);
                                 return FALSE;
                               }),
                               &hits);
  Run(v, "app.addEventListener('x', function(){ app.sendProcessMessage('test.hit'); }); return 0;");
  Run(v, "app.execEventListener('x'); return 0;");
  ASSERT_TRUE(TestHost::Spin([&] { return hits == 1; }));
  // The address is the same as before, yet it is a new document. If listeners were kept by view or
  // address, the old one would fire again.
  ASSERT_TRUE(host_->Load(v, TestHost::Internal("/t/index.html")));
  Run(v, "app.execEventListener('x'); return 0;");
  TestHost::Spin([] { return false; }, 200);
  EXPECT_EQ(hits, 1);
  // The handler points at the local `hits`, and the view lives until `TearDown`, so the connection
  // must end here.
  g_signal_handler_disconnect(v, id);
}

TEST_F(BridgeView, ReplacingAListenerWarnsOnceAndTheNewOneWins) {
  WebKitWebView* v = Open();
  // The warning reaches the page's console with the name as it is, quotes included.
  std::string out = Run(v,
                        "var warns = [], hits = [];"
                        "console.warn = function(m){ warns.push(String(m)); };"
                        "app.addEventListener('a\"b', function(){ hits.push(1); });"
                        "app.addEventListener('a\"b', function(){ hits.push(2); });"
                        "app.execEventListener('a\"b');"
                        "return waitFor(function(){ return hits.length > 0; }).then(function(){"
                        "  return new Promise(function(r){ setTimeout(function(){ r(warns.join('|') + '/' + "
                        "hits.join()); }, 50); });"
                        "});");
  // The slash parts warnings from hits. Two warnings would show a "|" between them, and a first
  // listener that still ran would show as 1. The short delay in the script leaves time for such a
  // late hit.
  EXPECT_EQ(out, Quoted("Overwrite 'a\"b' eventlistener./2"));
}

TEST_F(BridgeView, MessagesOfTheWrongShapeDoNothing) {
  WebKitWebView* v = Open();
  // The listener is registered under the empty name, so an event whose name was read as empty
  // leaves a visible mark.
  Run(v, "window.marks = []; app.addEventListener('', function(){ marks.push('empty-name'); }); return 0;");
  // Sends from the program straight to the page's web process. No callback is given, so a message
  // that is ignored leaves nothing waiting.
  auto send = [&](const char* name, GVariant* args) {
    webkit_web_view_send_message_to_page(v, webkit_user_message_new(name, args), nullptr, nullptr, nullptr);
  };
  using mirel::cef::MakeList;
  // The first entry is a script that would run by itself; the extra second entry must keep the
  // whole message from being executed.
  send(mirel::cef::kMsgEval,
       MakeList({g_variant_new_string("marks.push('two');"), g_variant_new_string("x")}));
  send(mirel::cef::kMsgEval, MakeList({g_variant_new_int32(5)}));
  // The shape is right but the script throws. The messages after it must still be handled.
  send(mirel::cef::kMsgEval, MakeList({g_variant_new_string("throw new Error('x');")}));
  // An event without any entry has no name at all and reaches nobody. Were it taken as the empty
  // name, the mark would appear twice in the result.
  send(mirel::cef::kMsgEventB2R, MakeList({}));
  // A name that is not a string is the empty name.
  send(mirel::cef::kMsgEventB2R, MakeList({g_variant_new_int32(5), g_variant_new_int32(42)}));
  // The messages are handled in the order they were sent, so once this mark is there, the ones
  // before it have had their turn and the list is final.
  send(mirel::cef::kMsgEval, MakeList({g_variant_new_string("marks.push('after');")}));
  EXPECT_EQ(Run(v,
                "return waitFor(function(){ return marks.indexOf('after') >= 0; })"
                ".then(function(){ return marks.join(); });"),
            Quoted("empty-name,after"));
}
