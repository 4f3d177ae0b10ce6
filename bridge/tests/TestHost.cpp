/*
 * Runs a real web view inside the test process and turns asynchronous page work into plain
 * blocking calls. Pages put into a map are served from memory by the scheme handler, which the
 * constructor connects to the same context the bridge is set up on. Loading a page and running
 * script both start an asynchronous WebKit operation, then turn the main loop until its callback
 * sets a flag or time runs out. A test adds its page before loading it and needs a finished load
 * before running script that uses the page's helpers.
 */
#include "bridge/tests/TestHost.h"

#include <gtk/gtk.h>

#include <chrono>

#include "app/AppConstants.h"
#include "bridge/tests/TestFunctions.h"
#include "platform/Folders.h"

namespace bridgetest {

TestHost& TestHost::Get() {
  static TestHost* host = new TestHost();  // lives until the process ends
  return *host;
}

std::string TestHost::Internal(const std::string& path) {
  return std::string(quorvel::app::kInternalOrigin) + path;
}

TestHost::TestHost() {
  gtk_init(nullptr, nullptr);
  manager_ = std::make_shared<mirel::cef::JsManager>();
  mirel::cef::JsRegistrar registrar(*manager_);
  RegisterTestFunctions(registrar);
  // Ephemeral, so cookies, cache and storage stay in memory and no run sees what an earlier one
  // left.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  bridge_ = std::make_unique<mirel::cef::BridgeHost>(manager_);
  mirel::cef::ExtensionSetup setup;
  setup.extensionsDirectory = quorvel::platform::ModuleFolder() + "/bridge-webext";
  setup.programFolder = quorvel::platform::ModuleFolder();
  setup.documentFolder = "doc-folder";
  setup.shareFolder = "share-folder";
  setup.appSettingsJson = "{\"a\":1}";
  bridge_->ConfigureContext(context_, setup);
  // Serve gets this object as a raw pointer with no destroy callback, which holds because the host
  // is never deleted.
  webkit_web_context_register_uri_scheme(context_, quorvel::app::kScheme, Serve, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, quorvel::app::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, quorvel::app::kScheme);
}

// The uri must carry no query or fragment, since Serve strips both before its lookup. Adding the
// same uri again replaces the page.
void TestHost::AddPage(const std::string& uri, const std::string& html) {
  pages_[uri] = html;
}

void TestHost::Serve(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<TestHost*>(data);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  uri = uri.substr(0, uri.find_first_of("?#"));
  auto it = self->pages_.find(uri);
  if (it == self->pages_.end()) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // g_bytes_new copies the text, so replacing the page later cannot disturb a response still being
  // read.
  GBytes* bytes = g_bytes_new(it->second.data(), it->second.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  webkit_uri_scheme_request_finish(request, stream, gint64(it->second.size()), "text/html");
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

WebKitWebView* TestHost::NewView(WebKitWebView* mainView) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 320, 240);
  // A related view shares the main view's context and web process, so context_ is passed only for
  // a view without one.
  WebKitWebView* view = mainView ? WEBKIT_WEB_VIEW(webkit_web_view_new_with_related_view(mainView))
                                 : WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context_));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bridge_->AttachView(view, mainView);
  windows_[view] = window;
  return view;
}

void TestHost::CloseView(WebKitWebView* view) {
  auto it = windows_.find(view);
  if (it == windows_.end()) return;
  // Destroying the window takes the view inside it along, so the caller must not use the pointer
  // afterwards.
  gtk_widget_destroy(it->second);
  windows_.erase(it);
}

bool TestHost::Spin(const std::function<bool()>& pred, int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A ticking source wakes the blocking iteration so the deadline and pred are looked at.
  guint tick = g_timeout_add(
      5, +[](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool ok = true;
  // pred is tested before the deadline, so a condition that already holds succeeds even with a
  // time-out of 0.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ok = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return ok;
}

bool TestHost::Load(WebKitWebView* view, const std::string& uri) {
  bool finished = false;
  // Connected before the load starts so its end cannot be missed. WebKit also reports FINISHED
  // after a failed load, so true means the load ended, not that it succeeded.
  gulong id = g_signal_connect(view, "load-changed",
                               G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer flag) {
                                 if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
                               }),
                               &finished);
  webkit_web_view_load_uri(view, uri.c_str());
  bool ok = Spin([&] { return finished; });
  // The handler points at a local variable, so it must go before returning, after a time-out too.
  g_signal_handler_disconnect(view, id);
  return ok;
}

std::string TestHost::Run(WebKitWebView* view, const std::string& body, int timeoutMs) {
  struct State {
    bool done = false;
    std::string result;
  };
  // Shared with the callback: a script that answers after the time-out must not write into a finished call.
  auto state = std::make_shared<State>();
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* res, gpointer data) {
        // Takes over the heap-held reference, so the state is freed even when the answer comes
        // after Run has returned.
        std::unique_ptr<std::shared_ptr<State>> held(static_cast<std::shared_ptr<State>*>(data));
        State* s = held->get();
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
        if (!value) {
          s->result = std::string("ERROR: ") + (error ? error->message : "?");
          if (error) g_error_free(error);
        } else {
          char* json = jsc_value_to_json(value, 0);
          // Strings keep their JSON quotes: returning 'a' gives "a" with quotes, returning 1 + 1
          // gives 2. A value with no JSON form, such as undefined, yields null here.
          s->result = json ? json : "undefined";
          g_free(json);
          g_object_unref(value);
        }
        s->done = true;
      },
      new std::shared_ptr<State>(state));
  // The script is not cancelled and may go on running in the page.
  if (!Spin([&] { return state->done; }, timeoutMs)) return "TIMEOUT";
  return state->result;
}

// extraBody comes before the helper script, so its inline scripts cannot use the helpers while the
// page is still being parsed. waitFor never gives up by itself; the time-out of Run bounds it.
std::string HelperPage(const std::string& extraBody) {
  return "<!doctype html><html><head><meta charset='utf-8'></head><body>" + extraBody +
         "<script>"
         "window.events = [];"
         "function call(fn, arg){ return new Promise(function(r){"
         "  fn(arg, function(v){ r('ok:' + JSON.stringify(v)); }, function(e){ r('fail:' + "
         "JSON.stringify(e)); });"
         "}); }"
         "function waitFor(pred){ return new Promise(function(r){"
         "  (function poll(){ if (pred()) { r(true); } else { setTimeout(poll, 5); } })();"
         "}); }"
         "</script></body></html>";
}

}  // namespace bridgetest
