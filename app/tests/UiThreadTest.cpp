#include "app/UiThread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace mirel::cef;

namespace {
// Runs the default main context until `done` or a time limit; the default is
// generous, since sanitizer builds on a loaded machine run many times slower.
void SpinUntil(const std::function<bool()>& done, int ms = 20000) {
  gint64 until = g_get_monotonic_time() + ms * 1000;
  while (!done() && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
}
}  // namespace

TEST(AppShellTaskManager, RunsFirstOfEqualIdsContainsThrowsAndIgnoresUnknownIds) {
  std::vector<uint16_t> posted;
  TaskManager tasks([&](uint16_t id) {
    posted.push_back(id);
    return true;
  });
  std::vector<std::string> reports;
  tasks.SetErrorReporter([&](const std::string& r) { reports.push_back(r); });
  std::vector<int> ran;

  tasks.SetNextIdForTest(65535);
  tasks.Post([&] { ran.push_back(1); });
  tasks.Post([&] { throw std::runtime_error("boom"); });
  ASSERT_EQ(posted, (std::vector<uint16_t>{65535, 0}));  // the 16-bit id wraps

  tasks.SetNextIdForTest(65535);
  tasks.Post([&] { ran.push_back(2); });  // same id as the first, still queued
  EXPECT_EQ(tasks.Count(), 3u);

  tasks.Run(12345);  // unknown id
  tasks.Run(65535);
  EXPECT_EQ(ran, (std::vector<int>{1}));
  tasks.Run(65535);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));

  tasks.Run(0);  // the throwing task is reported and removed
  EXPECT_EQ(tasks.Count(), 0u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("boom"), std::string::npos);
}

TEST(AppShellTaskManager, ATaskMayPostAnotherTask) {
  TaskManager* self = nullptr;
  TaskManager tasks([&](uint16_t id) { return PostTaskIdToMainLoop(self, id); });
  self = &tasks;
  InitUiThread();
  SetUiTaskQueue(&tasks);
  int ran = 0;
  ASSERT_TRUE(PostToUiThread([&] {
    ++ran;
    PostToUiThread([&] { ++ran; });
  }));
  SpinUntil([&] { return ran == 2; });
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(tasks.Count(), 0u);

  // A detached queue (frame ready to close) runs nothing more.
  ASSERT_TRUE(PostToUiThread([&] { ++ran; }));
  SetUiTaskQueue(nullptr);
  SpinUntil([] { return false; }, 50);
  EXPECT_EQ(ran, 2);
  EXPECT_FALSE(PostToUiThread([] {}));
}

TEST(AppShellRunOnUiThread, WaitsForTheMainThreadAndCarriesExceptionsBack) {
  InitUiThread();
  int direct = 0;
  RunOnUiThread([&] { ++direct; });  // on the main thread it runs at once
  EXPECT_EQ(direct, 1);

  std::atomic<bool> finished{false};
  std::thread::id ranOn;
  std::string caught;
  std::thread worker([&] {
    RunOnUiThread([&] { ranOn = std::this_thread::get_id(); });
    try {
      RunOnUiThread([] { throw std::runtime_error("from the task"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    finished = true;
  });
  SpinUntil([&] { return finished.load(); });
  worker.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_EQ(caught, "from the task");

  // After the shutdown a call fails instead of waiting for ever.
  ShutdownUiThread();
  std::string after;
  std::thread late([&] {
    try {
      RunOnUiThread([] {});
    } catch (const std::runtime_error& e) {
      after = e.what();
    }
  });
  late.join();
  EXPECT_FALSE(after.empty());
  InitUiThread();
}

TEST(AppShellRunOnUiThread, ACallGivenUpAtShutdownNeverRunsLater) {
  InitUiThread();
  SpinUntil([] { return !g_main_context_pending(nullptr); });  // nothing left from earlier tests
  std::atomic<bool> ran{false};
  std::string failure;
  std::thread caller([&] {
    try {
      RunOnUiThread([&] { ran = true; });
    } catch (const std::runtime_error& e) {
      failure = e.what();
    }
  });
  // The call waits in the main loop's queue; the loop ends without running it.
  gint64 until = g_get_monotonic_time() + 60000 * 1000;
  while (!g_main_context_pending(nullptr) && g_get_monotonic_time() < until) g_usleep(1000);
  ASSERT_TRUE(g_main_context_pending(nullptr));
  ShutdownUiThread();
  caller.join();
  EXPECT_FALSE(failure.empty());

  // The caller was told the call failed: a later turn of the loop must not
  // run it (its captures belong to a caller that has moved on).
  SpinUntil([] { return false; }, 50);
  EXPECT_FALSE(ran.load());
  InitUiThread();
}
