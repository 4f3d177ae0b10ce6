/*
 * Drives TaskScheduler through growth, reuse, retirement, failing tasks and shutdown. Tasks are
 * held at known points by a Rendezvous or a locked mutex, so most checks rest on events rather
 * than on timing. Since tasks capture locals of the test by reference, WaitIdle or Shutdown has to
 * see them finished before those locals are read or go away.
 */
#include "platform/TaskScheduler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace quorvel::platform;
using namespace std::chrono_literals;

namespace {

// Counts arrivals; Wait returns once `expected` have arrived.
class Rendezvous {
 public:
  explicit Rendezvous(int expected) : expected_(expected) {}
  void Arrive() {
    std::lock_guard<std::mutex> lock(m_);
    ++arrived_;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock<std::mutex> lock(m_);
    // The count is tested before sleeping, so arrivals ahead of Wait are not lost. A timeout gives
    // false.
    return cv_.wait_for(lock, timeout, [&] { return arrived_ >= expected_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  int expected_;
  int arrived_ = 0;
};

TEST(PlatformTaskScheduler, EveryLiveTaskGetsAThread) {
  // Each task waits until all of them run at once: that only finishes when
  // the pool grows to one thread per task.
  constexpr int kTasks = 24;
  TaskScheduler scheduler;
  Rendezvous all(kTasks);
  std::atomic<int> passed{0};
  for (int i = 0; i < kTasks; ++i)
    ASSERT_TRUE(scheduler.Post([&] {
      all.Arrive();
      // With fewer than 24 threads the tasks running would wait for ones still queued, time out
      // and leave passed short.
      if (all.Wait()) ++passed;
    }));
  EXPECT_TRUE(scheduler.WaitIdle(10s));
  EXPECT_EQ(passed.load(), kTasks);
  EXPECT_GE(scheduler.ThreadCount(), static_cast<size_t>(kTasks));
  EXPECT_EQ(scheduler.BusyCount(), 0u);
}

TEST(PlatformTaskScheduler, IdleThreadsAreReusedAndRetire) {
  TaskScheduler scheduler(50ms);
  std::atomic<int> runs{0};
  for (int i = 0; i < 20; ++i) {
    scheduler.Post([&] { ++runs; });
    ASSERT_TRUE(scheduler.WaitIdle(5s));
  }
  EXPECT_EQ(runs.load(), 20);
  EXPECT_LE(scheduler.ThreadCount(), 2u);  // one at a time needs no crowd
  // Allows up to about 60 seconds for threads to pass their 50 ms idle limit.
  for (int i = 0; i < 6000 && scheduler.ThreadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(scheduler.ThreadCount(), 0u);
  // A retired pool starts again.
  Rendezvous done(1);
  scheduler.Post([&] { done.Arrive(); });
  EXPECT_TRUE(done.Wait());
}

TEST(PlatformTaskScheduler, TheThreadIdleLastTakesTheNextTask) {
  TaskScheduler scheduler;
  // Two threads, made idle one after the other.
  std::mutex m;
  std::condition_variable cv;
  int released = 0;
  std::thread::id ids[2];
  Rendezvous both(2);
  for (int i = 0; i < 2; ++i)
    ASSERT_TRUE(scheduler.Post([&, i] {
      ids[i] = std::this_thread::get_id();
      both.Arrive();
      std::unique_lock<std::mutex> lock(m);
      // Task 0 leaves when released is 1 and task 1 when it is 2, which fixes the order in which
      // their threads fall idle.
      cv.wait(lock, [&] { return released > i; });
    }));
  ASSERT_TRUE(both.Wait());
  for (int i = 0; i < 2; ++i) {
    {
      std::lock_guard<std::mutex> lock(m);
      released = i + 1;
    }
    cv.notify_all();
    // Waits for the busy count to drop to 1, then to 0, before going on. Releasing the second task
    // sooner could swap the order.
    for (int wait = 0; wait < 1000 && scheduler.BusyCount() != static_cast<size_t>(1 - i); ++wait)
      std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(scheduler.WaitIdle(5s));
  for (int round = 0; round < 3; ++round) {
    std::thread::id ran;
    ASSERT_TRUE(scheduler.Post([&] { ran = std::this_thread::get_id(); }));
    ASSERT_TRUE(scheduler.WaitIdle(5s));
    // Thread 1 went idle last, so it gets the task, and it is again the last one idle for the next
    // round.
    EXPECT_EQ(ran, ids[1]) << round;
  }
}

TEST(PlatformTaskScheduler, ThrowingTaskDoesNotStopTheWorker) {
  TaskScheduler scheduler;
  std::atomic<int> runs{0};
  scheduler.Post([] { throw std::runtime_error("task failed"); });
  // A thrown int is no std::exception, so the worker has to catch every type. Failed tasks must
  // also count as finished, or WaitIdle would time out.
  scheduler.Post([] { throw 42; });
  scheduler.Post([&] { ++runs; });
  EXPECT_TRUE(scheduler.WaitIdle(5s));
  EXPECT_EQ(runs.load(), 1);
}

TEST(PlatformTaskScheduler, ShutdownFinishesPostedTasksAndRefusesNewOnes) {
  std::atomic<int> runs{0};
  auto scheduler = std::make_unique<TaskScheduler>();
  Rendezvous started(1);
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  scheduler->Post([&] {
    started.Arrive();
    std::lock_guard<std::mutex> wait(gate);
    ++runs;
  });
  for (int i = 0; i < 5; ++i) scheduler->Post([&] { ++runs; });
  ASSERT_TRUE(started.Wait());
  std::thread closer([&] { scheduler->Shutdown(); });
  // Shutdown waits for the blocked task; new work is refused meanwhile.
  for (int i = 0; i < 60000; ++i) {
    // Posts accepted before Shutdown takes hold add 100 each when they run. The first refusal ends
    // the loop.
    if (!scheduler->Post([&] { runs += 100; })) break;
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(scheduler->Post([&] { runs += 100; }));
  // Must come before the join, since Shutdown waits for the task blocked on this mutex.
  hold.unlock();
  closer.join();
  // The blocked task and the five others make 6. Three late posts, for example, would give 306,
  // and the remainder is still 6.
  EXPECT_EQ(runs.load() % 100, 6);
  EXPECT_EQ(scheduler->ThreadCount(), 0u);
  scheduler.reset();  // a second shutdown is harmless
}

TEST(PlatformTaskScheduler, WaitIdleTimesOut) {
  TaskScheduler scheduler;
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  scheduler.Post([&] { std::lock_guard<std::mutex> wait(gate); });
  // The only task is stuck on the gate, so the wait has to give up.
  EXPECT_FALSE(scheduler.WaitIdle(20ms));
  hold.unlock();
  EXPECT_TRUE(scheduler.WaitIdle(5s));
}

}  // namespace
