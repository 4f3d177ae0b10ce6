// Pages served to a real browser view through the registered scheme. Needs a
// display (run under tests/e2e/run-under-x.sh).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/resource/ResourceScheme.h"
#include "app/resource/tests/ZipBuilder.h"
#include "tests/support/TestSupport.h"

namespace quorvel::resource {
namespace {

namespace fs = std::filesystem;

// Lets a test wait for an asynchronous callback: the callback gets a pointer to this object, may
// store text in `result`, and quits the loop. The object must outlive every callback that holds
// its address.
struct Loop {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::string result;
  bool failed = false;
  ~Loop() { g_main_loop_unref(loop); }
  // Runs until quit, or fails after a few seconds.
  void Run() {
    // Turns a page that never answers into a failed test after 20 seconds instead of a hang.
    const guint guard = g_timeout_add_seconds(
        20,
        [](gpointer d) {
          auto* self = static_cast<Loop*>(d);
          self->failed = true;
          g_main_loop_quit(self->loop);
          return G_SOURCE_REMOVE;
        },
        this);
    g_main_loop_run(loop);
    // A timer that fired has already removed itself by returning G_SOURCE_REMOVE. One that did not
    // fire must be removed here, since it still points at this object.
    if (!failed) g_source_remove(guard);
  }
};

class ResourceSchemeView : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike gtk_init, this call returns FALSE without a display instead of ending the process.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
    ASSERT_FALSE(top_.empty());
    fs::create_directories(top_ + "/bin");
    std::ofstream(top_ + "/bin/app.appres", std::ios::binary) << zip::testing::BuildZip({
        {"index.html", "<!doctype html><title>start</title><p id=p>served from the archive</p>", true},
        {"js/data.json", "{\"a\":1}"},
    });
    std::ofstream(top_ + "/secret.txt") << "SECRET";
    std::ofstream(top_ + "/bin/secret.txt") << "SECRET";
  }
  qvtest::TempFolder temp_{"scheme-view"};
  // Initialised from `temp_`, so it must stay declared after it.
  const std::string top_ = temp_.path();
};

TEST_F(ResourceSchemeView, ServesPagesAnswers404AndRefusesTraversal) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  // Registration comes before the view exists, so its first load already finds the scheme.
  RegisterResourceScheme(context, top_ + "/bin", "app://quorvel.local/app/index.html");
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  // The signal stays connected after Run returns, so `loaded` has to live until the window is
  // destroyed at the end of the test.
  Loop loaded;
  // The "+" turns the lambda into a plain function pointer, which G_CALLBACK can cast.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                     if (e == WEBKIT_LOAD_FINISHED) g_main_loop_quit(static_cast<Loop*>(d)->loop);
                   }),
                   &loaded);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "app://quorvel.local/app/index.html");
  loaded.Run();
  ASSERT_FALSE(loaded.failed);

  // Each fetch reports status, the Content-Type header and the body.
  const char* script = R"JS(
    const out = [document.title + '|' + document.getElementById('p').textContent];
    for (const u of ['js/data.json', 'missing.js', '..%2f..%2fsecret.txt', '%2e%2e/secret.txt',
                     '/app/x.html?%3Cb%3E']) {
      const r = await fetch(u);
      out.push([r.status, r.headers.get('content-type'), await r.text()].join('|'));
    }
    return out.join('\n');
  )JS";
  Loop fetched;
  // The script runs as the body of an async function, which is why it may use "await" and "return"
  // at its top level; the callback comes once its promise settles.
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(view), script, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer d) {
        auto* loop = static_cast<Loop*>(d);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(src), res, &error);
        if (v) {
          char* s = jsc_value_to_string(v);
          loop->result = s;
          g_free(s);
          g_object_unref(v);
        } else {
          loop->result = std::string("error: ") + (error ? error->message : "?");
          g_clear_error(&error);
        }
        g_main_loop_quit(loop->loop);
      },
      &fetched);
  fetched.Run();
  ASSERT_FALSE(fetched.failed);

  // One line per result, in the order of the script. Relative addresses resolve against "/app/",
  // so "missing.js" is reported as "/app/missing.js". "%2f" is no separator to the engine and
  // reaches the resolver unchanged, while "%2e%2e/" has already climbed from "/app/" to "/" before
  // the request is made.
  const std::string nf = "404|text/html|<html><body>resource not found.<br>";
  EXPECT_EQ(fetched.result,
            "start|served from the archive\n"
            "200|application/json|{\"a\":1}\n" +
                nf + "app://quorvel.local/app/missing.js</body></html>\n" + nf +
                "app://quorvel.local/app/..%2f..%2fsecret.txt</body></html>\n" + nf +
                "app://quorvel.local/secret.txt</body></html>\n" +  // the engine folds "%2e%2e" itself
                nf + "app://quorvel.local/app/x.html?%3Cb%3E</body></html>");

  gtk_widget_destroy(window);
  g_object_unref(context);
}

}  // namespace
}  // namespace quorvel::resource
