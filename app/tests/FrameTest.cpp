// The frame's close steps with a real GTK window (run under an X server).
#include "app/AppFrame.h"
#include "app/BrowserManager.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace mirel::cef;

namespace {

class AppShellFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    InitUiThread();
    CurrentManager = &manager;
    frame = std::make_unique<AppFrame>();
    frame->Create("frame test", 200, 100);
    frame->SetRetryDelayMs(30);
    g_signal_connect(frame->Window(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                       *static_cast<gint64*>(d) = g_get_monotonic_time();
                     }),
                     &destroyedAt);
    gtk_widget_show(GTK_WIDGET(frame->Window()));
  }
  void TearDown() override {
    frame.reset();
    CurrentManager = nullptr;
  }
  // Runs `step` inside the main loop and the loop until the window is gone (or 3 s).
  void RunLoop(std::function<void()> step) {
    started = g_get_monotonic_time();
    auto* holder = new std::function<void()>(std::move(step));
    g_idle_add(
        [](gpointer p) -> gboolean {
          auto* fn = static_cast<std::function<void()>*>(p);
          (*fn)();
          delete fn;
          return G_SOURCE_REMOVE;
        },
        holder);
    guint guard = g_timeout_add(
        3000,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    g_source_remove(guard);
  }
  int ElapsedMs() const { return static_cast<int>((destroyedAt - started) / 1000); }

  CefManager manager;
  std::unique_ptr<AppFrame> frame;
  gint64 destroyedAt = 0, started = 0;
};

}  // namespace

TEST_F(AppShellFrame, CloseWithoutPagesEndsAtOnce) {
  RunLoop([this] { frame->RequestClose(); });
  ASSERT_NE(destroyedAt, 0);
  EXPECT_LT(ElapsedMs(), 25);  // no retry was needed
}

TEST_F(AppShellFrame, LastStepWaitsForAQueuedTaskThenCloses) {
  bool ran = false;
  RunLoop([&] {
    ASSERT_TRUE(PostToUiThread([&] { ran = true; }));
    frame->LastCloseStep(0);  // the task is still queued: retry later
    EXPECT_FALSE(frame->IsReadyToClose());
  });
  ASSERT_NE(destroyedAt, 0);
  EXPECT_TRUE(ran);
  EXPECT_GE(ElapsedMs(), 25);
}

TEST_F(AppShellFrame, AQueueThatNeverEmptiesClosesAfterThreeRetries) {
  // A task that queues itself again keeps the queue from ever emptying.
  struct Busy {
    int runs = 0;
    void Post() {
      PostToUiThread([this] {
        ++runs;
        Post();
      });
    }
  } busy;
  RunLoop([&] {
    busy.Post();
    frame->LastCloseStep(0);
  });
  ASSERT_NE(destroyedAt, 0);
  EXPECT_GE(ElapsedMs(), 3 * 30 - 5);    // the first step and three retries 30 ms apart
  EXPECT_LT(ElapsedMs(), 4 * 30 + 200);  // but no fourth retry
  EXPECT_GT(busy.runs, 0);
}

TEST_F(AppShellFrame, TasksLeftAtTheLastTryAndTasksPostedLaterNeverRun) {
  int ran = 0;
  RunLoop([&] {
    PostToUiThread([&] { ++ran; });
    frame->LastCloseStep(3);  // the last try closes whatever is queued
    EXPECT_TRUE(frame->IsReadyToClose());
    EXPECT_FALSE(PostToUiThread([&] { ++ran; }));
  });
  // Let any pending main-loop work run.
  for (int i = 0; i < 50; ++i) g_main_context_iteration(nullptr, FALSE);
  ASSERT_NE(destroyedAt, 0);
  EXPECT_EQ(ran, 0);
}
