// The empty query against its practical limit: a round trip of the bridge
// from a real page (app.test.echo(null): the page's stub, the extension, the
// query message, the router, the query's task, the answer and the page's
// callback) next to a raw WebKitUserMessage round trip between a page and
// its view with no bridge code (a module of its own in a second web context,
// answered at once by the view). Each pair times `trips` sequential round
// trips of each side in its page.
// Run: tests/e2e/run-under-x.sh <build>/tests/bridge_benchmark [pairs] [trips]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "bridge/tests/TestHost.h"
#include "platform/Folders.h"

using namespace bridgetest;

namespace {

// The view's side of the raw round trip: every "raw.ping" is answered at once.
gboolean OnRawMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  if (std::string(webkit_user_message_get_name(message)) != "raw.ping") return FALSE;
  webkit_user_message_send_reply(message, webkit_user_message_new("raw.pong", nullptr));
  return TRUE;
}

WebKitWebView* RawView() {
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  const std::string folder = quorvel::platform::ModuleFolder() + "/raw-webext";
  webkit_web_context_set_web_extensions_directory(context, folder.c_str());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnRawMessage), nullptr);
  return view;
}

bool LoadHtml(WebKitWebView* view, const char* html, const char* base) {
  bool finished = false;
  gulong id = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                               }),
                               &finished);
  webkit_web_view_load_html(view, html, base);
  const bool ok = TestHost::Spin([&] { return finished; });
  g_signal_handler_disconnect(view, id);
  return ok;
}

// The body of an async function that makes `trips` round trips with
// `call(next)` and gives their time in ms.
std::string Trips(int trips, const char* call) {
  return "return new Promise(function(done){ var n = 0, t0 = performance.now();"
         "  (function next(){ if (n++ == " +
         std::to_string(trips) + ") { done(performance.now() - t0); return; } " + call + "; })(); });";
}

double RunMs(WebKitWebView* view, const std::string& body) {
  const std::string result = TestHost::Get().Run(view, body, 120000);
  char* end = nullptr;
  const double ms = std::strtod(result.c_str(), &end);
  if (end == result.c_str() || ms <= 0) qvbench::Fail("round trips failed: " + result);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : qvbench::Pairs(21);
  const int trips = argc > 2 ? std::atoi(argv[2]) : 200;
  TestHost& host = TestHost::Get();
  host.AddPage(TestHost::Internal("/bench/index.html"), HelperPage());
  WebKitWebView* bridgeView = host.NewView();
  if (!host.Load(bridgeView, TestHost::Internal("/bench/index.html"))) qvbench::Fail("bridge page");
  WebKitWebView* rawView = RawView();
  if (!LoadHtml(rawView, "<!doctype html><html><body></body></html>", "http://raw.test/"))
    qvbench::Fail("raw page");

  const std::string query = Trips(trips, "app.test.echo(null, next, function(){ done(-1); })");
  const std::string raw = Trips(trips, "rawPing(next)");
  // QV_BENCH_SIDE=project (or limit): only that side runs, for outside counters.
  const bool onlyProject = qvbench::OneSide() == "project";
  const bool onlyLimit = qvbench::OneSide() == "limit";
  std::vector<double> project, limit;
  for (int i = -2; i < pairs; ++i) {  // two pairs warm up
    const double q = onlyLimit ? 1 : RunMs(bridgeView, query);
    const double r = onlyProject ? 1 : RunMs(rawView, raw);
    if (i < 0) continue;
    project.push_back(q / trips);
    limit.push_back(r / trips);
  }
  qvbench::PrintRoad("empty query (per round trip)", qvbench::FromTimes(project, limit));
  return 0;
}
