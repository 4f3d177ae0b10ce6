// Times 1,000 sequential round trips through the bridge from a real page:
// an empty query, an empty native call, and a bare message pair (page to
// program and back), which is the floor any bridge call stands on.
// Run: tests/e2e/run-under-x.sh <build>/tests/bridge_benchmark
#include <cstdio>
#include <string>

#include "bridge/JsFunction.h"
#include "bridge/ListValue.h"
#include "bridge/tests/TestHost.h"

using namespace bridgetest;

namespace {

// The program's side of the bare round trip: every "bench.ping" is answered
// at once with an event to the page's listener "pong".
gboolean OnPing(WebKitWebView* view, WebKitUserMessage* message, gpointer) {
  if (std::string(webkit_user_message_get_name(message)) != "bench.ping") return FALSE;
  GVariant* args = mirel::cef::MakeList({g_variant_new_string("pong")});
  webkit_web_view_send_message_to_page(view, webkit_user_message_new(mirel::cef::kMsgEventB2R, args), nullptr,
                                       nullptr, nullptr);
  return TRUE;
}

}  // namespace

int main() {
  TestHost& host = TestHost::Get();
  host.AddPage(TestHost::Internal("/bench/index.html"), HelperPage());
  WebKitWebView* view = host.NewView();
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnPing), nullptr);
  if (!host.Load(view, TestHost::Internal("/bench/index.html"))) return 1;

  const char* query =
      "return new Promise(function(done){ var n = 0, t0 = performance.now();"
      "  (function next(){ if (n++ == 1000) { done(performance.now() - t0); return; }"
      "    app.test.echo(null, next, function(){ done(-1); }); })(); });";
  const char* native =
      "var t0 = performance.now(); for (var i = 0; i < 1000; ++i) { app.test.empty(); } return "
      "performance.now() - t0;";
  const char* raw =
      "return new Promise(function(done){ var n = 0, t0 = performance.now();"
      "  app.addEventListener('pong', function(){ next(); });"
      "  function next(){ if (n++ == 1000) { done(performance.now() - t0); return; } "
      "app.sendProcessMessage('bench.ping'); }"
      "  next(); });";
  // One warm-up pass of each, then the measured one.
  for (int pass = 0; pass < 2; ++pass) {
    std::string q = host.Run(view, query, 60000);
    std::string n = host.Run(view, native, 60000);
    std::string r = host.Run(view, raw, 60000);
    if (pass == 1) {
      double qd = std::stod(q), nd = std::stod(n), rd = std::stod(r);
      std::printf("1000 empty queries:          %8.1f ms (%6.1f us each)\n", qd, qd);
      std::printf("1000 empty native calls:     %8.1f ms (%6.1f us each)\n", nd, nd);
      std::printf("1000 bare message round trips: %6.1f ms (%6.1f us each)\n", rd, rd);
      std::printf("query / bare round trip:     %8.2f\n", qd / rd);
    }
  }
  return 0;
}
