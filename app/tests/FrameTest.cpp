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
    g_signal_connect(frame->Window(), "destroy",
                     G_CALLBACK(+[](GtkWidget*, gpointer d) { *static_cast<bool*>(d) = true; }), &destroyed);
    gtk_widget_show(GTK_WIDGET(frame->Window()));
  }
  void TearDown() override {
    frame.reset();
    CurrentManager = nullptr;
  }
  // Runs `step` inside the main loop and the loop until the window is gone
  // (a minute guards against a hang).
  void RunLoop(std::function<void()> step) {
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
        60000,
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
    gtk_main();
    g_source_remove(guard);
  }

  CefManager manager;
  std::unique_ptr<AppFrame> frame;
  bool destroyed = false;
};

}  // namespace

TEST_F(AppShellFrame, CloseWithoutPagesEndsAtOnce) {
  RunLoop([this] { frame->RequestClose(); });
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(frame->CloseRetries(), 0);  // closed by the first step
}

TEST_F(AppShellFrame, LastStepWaitsForAQueuedTaskThenCloses) {
  bool ran = false;
  RunLoop([&] {
    ASSERT_TRUE(PostToUiThread([&] { ran = true; }));
    frame->LastCloseStep(0);  // the task is still queued: retry later
    EXPECT_FALSE(frame->IsReadyToClose());
  });
  ASSERT_TRUE(destroyed);
  EXPECT_TRUE(ran);
  // The first step found the task queued and tried again later (a busy
  // machine may run the retry before the task and need another).
  EXPECT_GE(frame->CloseRetries(), 1);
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
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(frame->CloseRetries(), 3);  // the first step and three retries, but no fourth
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
  ASSERT_TRUE(destroyed);
  EXPECT_EQ(ran, 0);
}
