// A task pool that grows so that every live task has a thread of its own:
// when every thread is busy, posting starts another one. A task goes to the
// thread that became idle last (its stack and caches are the warmest), so
// the ones idle longest retire after a while. An idle thread sleeps until a
// task claims it, unless tasks are coming back to back (below).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

class QV_PLATFORM_API TaskScheduler {
 public:
  // idleRetire: how long a thread sleeps without a task before it ends.
  // keepHot: while tasks come back to back, each posted within this long
  // after the last one ended (a page's queries one after another: the next
  // comes one round trip through the web process after the answer, about
  // 200 to 300 us), a thread whose task ended stays awake this long looking
  // for the next one, yielding its processor meanwhile, so that the next
  // finds it running instead of waking it. A task posted later than that
  // after the last one ended (queries spaced apart) lets its thread sleep
  // at once: spaced tasks cost no processor time between them.
  explicit TaskScheduler(std::chrono::milliseconds idleRetire = std::chrono::seconds(10),
                         std::chrono::microseconds keepHot = std::chrono::microseconds(500));
  // Shuts down: runs the tasks already posted, then joins every thread.
  ~TaskScheduler();
  TaskScheduler(const TaskScheduler&) = delete;
  TaskScheduler& operator=(const TaskScheduler&) = delete;

  // Runs the task once on a worker thread without waiting for it. An
  // exception that leaves the task is swallowed. False (task dropped) after
  // Shutdown has begun.
  bool Post(std::function<void()> task);

  // Waits until no task is queued or running; false when the time-out passed first.
  bool WaitIdle(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

  // Stops taking tasks, lets the posted ones finish and joins every thread.
  // Must not be called from a task of this scheduler.
  void Shutdown();

  std::size_t ThreadCount() const;  // live worker threads
  std::size_t BusyCount() const;    // tasks running now

  // The program's shared scheduler (never destroyed).
  static TaskScheduler& Default();

 private:
  void WorkerLoop();
  void ReapFinishedLocked(std::vector<std::thread>& out);

  const std::chrono::milliseconds idleRetire_;
  const std::chrono::microseconds keepHot_;
  // A thread waiting for work; claimed when a posted task is meant for it.
  // Written under the mutex; read without it while the thread looks awake.
  struct Waiter {
    std::condition_variable cv;
    std::atomic<bool> claimed{false};
  };

  mutable std::mutex mutex_;
  std::condition_variable idleCv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::thread::id, std::thread> threads_;
  std::vector<std::thread::id> finished_;
  // The waiting threads no task has claimed yet, the one idle last at the back.
  std::vector<std::shared_ptr<Waiter>> waiting_;
  std::size_t busy_ = 0;  // tasks running
  bool stopping_ = false;
  std::atomic<bool> stoppingNow_{false};  // stopping_, for a thread looking awake
  // When the last task ended, and whether the last task posted came within
  // keepHot of the one before it ending.
  std::chrono::steady_clock::time_point lastEnd_{};
  bool backToBack_ = false;
};

}  // namespace quorvel::platform
