// Proxy authentication in a real browser view against a proxy on loopback
// (run under an X server).
#include "app/MainWnd.h"
#include "app/settings/SettingsFiles.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <mutex>
#include <string>
#include <vector>

using namespace mirel::cef;

namespace {

// Answers 407 until a request carries credentials; records what it was given.
class LoopbackProxy {
 public:
  LoopbackProxy() {
    service_ = g_threaded_socket_service_new(4);
    // The system picks a free port. Connections are accepted through the main loop, so nothing is
    // answered until a test turns it, as Load() does.
    port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
    g_signal_connect(service_, "run", G_CALLBACK(&LoopbackProxy::OnRun), this);
    g_socket_service_start(service_);
  }
  ~LoopbackProxy() {
    g_socket_service_stop(service_);
    g_socket_listener_close(G_SOCKET_LISTENER(service_));
    g_object_unref(service_);
  }
  std::vector<std::string> Credentials() {
    std::lock_guard<std::mutex> lock(mutex_);
    return credentials_;
  }
  int Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  uint16_t port = 0;

 private:
  // Runs on one of the service's worker threads, hence the lock around the members the test thread
  // reads. One call serves one request.
  static gboolean OnRun(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
    auto* self = static_cast<LoopbackProxy*>(data);
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    std::string request;
    char buf[1024];
    // A request may arrive in pieces, so reading goes on to the blank line that ends the headers.
    // A peer that closes before that is not counted.
    while (request.find("\r\n\r\n") == std::string::npos) {
      gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
      if (n <= 0) return TRUE;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string credentials;
    auto pos = request.find("Proxy-Authorization: ");
    // The header name with its colon and space is 21 characters: "Proxy-Authorization: Basic abc"
    // yields "Basic abc".
    if (pos != std::string::npos)
      credentials = request.substr(pos + 21, request.find("\r\n", pos) - pos - 21);
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      ++self->requests_;
      if (!credentials.empty()) self->credentials_.push_back(credentials);
    }
    std::string body = "<html><body>through the proxy</body></html>";
    // Any non-empty credentials get the 200; their value is left for the tests to compare. With
    // "Connection: close" the browser's retry comes as a new connection and so a new OnRun().
    std::string reply =
        credentials.empty()
            ? "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
              "Content-Length: 0\r\nConnection: close\r\n\r\n"
            : "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body;
    g_output_stream_write_all(g_io_stream_get_output_stream(G_IO_STREAM(connection)), reply.data(),
                              reply.size(), nullptr, nullptr, nullptr);
    return TRUE;
  }

  GSocketService* service_;
  std::mutex mutex_;
  std::vector<std::string> credentials_;
  int requests_ = 0;
};

class AppShellProxyAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip here leaves context and window null, and TearDown() still runs, hence its checks.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new_ephemeral();
    context = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
  }
  void TearDown() override {
    // The view sits in the window and uses the context, so the browser goes before both.
    browser.reset();
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
  }
  // Loads the address through the proxy; true when the page loaded.
  bool Load(const ProxySettingsFile::Data& data) {
    proxy.Replace(data);
    browser = std::make_unique<MainWnd>(context, settings, &proxy);
    browser->onPageLoaded = [this](const std::string&) { done = true; };
    browser->Create(GTK_CONTAINER(window), "http://example.test/");
    // Returning TRUE tells WebKit the failure is handled, so it puts no error page in place of the
    // page.
    g_signal_connect(
        browser->View(), "load-failed",
        G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer d) -> gboolean {
          *static_cast<bool*>(d) = true;
          return TRUE;
        }),
        &failed);
    gtk_widget_show_all(window);
    // A short timer keeps every iteration bounded, so a load that never
    // ends stops at the deadline instead of blocking the loop for ever.
    gint64 until = g_get_monotonic_time() + 15 * G_USEC_PER_SEC;
    guint tick = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done && !failed && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    // When the deadline ends the loop, both flags are still false and the load counts as failed.
    return done && !failed;
  }
  std::string WarningText() {
    std::string text;
    // The list is a fresh one that does not own the windows, so dialogs can be destroyed during
    // the walk and only the list is freed. Of several dialogs the last text is returned; with none
    // it is empty.
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      if (!GTK_IS_MESSAGE_DIALOG(l->data)) continue;
      gchar* t = nullptr;
      g_object_get(l->data, "text", &t, nullptr);
      text = t ? t : "";
      g_free(t);
      gtk_widget_destroy(GTK_WIDGET(l->data));
    }
    g_list_free(tops);
    return text;
  }

  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  AppSettings settings;
  ProxySettingsFile proxy;
  std::unique_ptr<MainWnd> browser;
  LoopbackProxy server;
  bool done = false, failed = false;
};

}  // namespace

TEST_F(AppShellProxyAuth, TheConfiguredProxyGetsTheStoredCredentials) {
  ASSERT_TRUE(Load({true, "127.0.0.1", server.port, true, "alice", "pw"}));
  // Fatal on failure, because the next line indexes the list. Requests answered with 407 are not
  // in it, so a first try without credentials does not change the count.
  ASSERT_EQ(server.Credentials().size(), 1u);
  EXPECT_EQ(server.Credentials()[0], "Basic YWxpY2U6cHc=");  // alice:pw
}

TEST_F(AppShellProxyAuth, WithoutStoredCredentialsTheUserIsWarnedAndNothingIsSent) {
  // Name and password are given here too; only the fourth value differs from the test above.
  EXPECT_FALSE(Load({true, "127.0.0.1", server.port, false, "alice", "pw"}));
  // Without this check an empty credentials list could just mean that the proxy was never reached.
  EXPECT_GE(server.Requests(), 1);
  EXPECT_TRUE(server.Credentials().empty());
  std::string warning = WarningText();
  // rfind from position 0 matches only at the start, so more text may follow; without a dialog the
  // empty string fails here.
  EXPECT_EQ(warning.rfind("127.0.0.1:" + std::to_string(server.port) + "プロキシには認証が必要です。", 0), 0u)
      << warning;
}
