// Keys of the browser window in a real view (run under an X server): F5
// reloads and Ctrl+Shift+I opens the developer tools, both only with the
// developer-tools marker file beside the program.
#include "app/MainWnd.h"
#include "tests/support/TestSupport.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <unistd.h>
#include <cstdlib>
#include <fstream>

using namespace mirel::cef;

namespace {

class AppShellKeys : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    if (GetParam()) qvtest::WriteFile(folder / kDevToolsMarker, "");
    settings.SetProgram(folder.path(), "QuorvelDesk");
    WebKitWebsiteDataManager* dm = webkit_website_data_manager_new_ephemeral();
    context = webkit_web_context_new_with_website_data_manager(dm);
    g_object_unref(dm);
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    browser = std::make_unique<MainWnd>(context, settings, nullptr);
    browser->onPageLoaded = [this](const std::string&) { ++loads; };
    browser->Create(GTK_CONTAINER(window), "data:text/html,<p>keys</p>");
    gtk_widget_show_all(window);
    Spin([this] { return loads == 1; });
  }
  void TearDown() override {
    browser.reset();
    if (window) gtk_widget_destroy(window);
    if (context) g_object_unref(context);
  }
  bool Press(guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.keyval = keyval;
    event->key.state = state;
    bool consumed = browser->OnKeyPress(&event->key);
    gdk_event_free(event);
    return consumed;
  }
  // A key press as the display delivers it: to the toplevel window, which
  // hands it to the focused view and so to the page.
  void Deliver(guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window)));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.state = state;
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(gdk_display_get_default()), keyval,
                                          &keys, &n) &&
        n > 0)
      event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
    g_free(keys);
    gdk_event_set_device(event,
                         gdk_seat_get_keyboard(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
  // Runs script in the page and gives its result as text.
  std::string Eval(const std::string& script) {
    struct Result {
      bool done = false;
      std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        browser->View(), script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer d) {
          auto* r = static_cast<Result*>(d);
          if (JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), res, nullptr)) {
            gchar* t = jsc_value_to_string(v);
            r->text = t ? t : "";
            g_free(t);
            g_object_unref(v);
          }
          r->done = true;
        },
        &result);
    Spin([&] { return result.done; });
    return result.text;
  }
  static void Spin(const std::function<bool()>& done, int ms = 60000) {
    gint64 until = g_get_monotonic_time() + ms * 1000;
    while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  }

  qvtest::TempFolder folder{"keys"};
  AppSettings settings;
  WebKitWebContext* context = nullptr;
  GtkWidget* window = nullptr;
  std::unique_ptr<MainWnd> browser;
  int loads = 0;
};

}  // namespace

TEST_P(AppShellKeys, ReloadAndDeveloperToolsFollowTheMarker) {
  const bool marker = GetParam();
  ASSERT_EQ(loads, 1);
  EXPECT_TRUE(Press(GDK_KEY_F5, GdkModifierType(0)));         // consumed either way
  Spin([this] { return loads == 2; }, marker ? 60000 : 500);  // a busy machine may take long
  EXPECT_EQ(loads, marker ? 2 : 1);

  bool opened = false;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(browser->View());
  g_signal_connect(inspector, "open-window", G_CALLBACK(+[](WebKitWebInspector*, gpointer d) -> gboolean {
                     *static_cast<bool*>(d) = true;
                     return TRUE;  // no real window needed
                   }),
                   &opened);
  EXPECT_TRUE(Press(GDK_KEY_I, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK)));
  Spin([&] { return opened; }, marker ? 60000 : 500);
  EXPECT_EQ(opened, marker);
  EXPECT_FALSE(Press(GDK_KEY_i, GDK_CONTROL_MASK));  // Ctrl+I alone is the page's
}

// The page hears a key first; the browser window acts on it only when the
// page did not keep it for itself (preventDefault).
TEST_P(AppShellKeys, ThePageSeesTheKeyFirstAndMayKeepIt) {
  const bool marker = GetParam();
  ASSERT_EQ(loads, 1);
  Eval(
      "window.seen = 0; window.keep = true;"
      "document.addEventListener('keydown', function(e){"
      "  if (e.key === 'F5') { window.seen++; if (window.keep) e.preventDefault(); } });");
  Deliver(GDK_KEY_F5, GdkModifierType(0));
  Spin([this] { return Eval("String(window.seen)") == "1"; });
  EXPECT_EQ(Eval("String(window.seen)"), "1");  // the page got the key
  Spin([this] { return loads == 2; }, 500);
  EXPECT_EQ(loads, 1);  // kept by the page: no reload

  Eval("window.keep = false;");
  Deliver(GDK_KEY_F5, GdkModifierType(0));
  Spin([this] { return loads == 2; }, marker ? 60000 : 500);  // a busy machine may take long
  EXPECT_EQ(loads, marker ? 2 : 1);  // not kept: reloaded with the marker, swallowed without
}

INSTANTIATE_TEST_SUITE_P(AppShell, AppShellKeys, ::testing::Values(false, true));
