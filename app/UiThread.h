#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <utility>

namespace mirel::cef {

// The frame's queue of work for the main thread. Each posted task gets a
// 16-bit id; the poster schedules "run task <id>" on the main loop.
class TaskManager {
 public:
  using Poster = std::function<bool(uint16_t id)>;
  using ErrorReporter = std::function<void(const std::string&)>;

  explicit TaskManager(Poster poster);

  // Any thread. Queues the task and asks the main loop to run it.
  bool Post(std::function<void()> task);
  // Main thread. Runs the first queued task with this id, then removes it.
  // A throwing task is reported and removed all the same.
  void Run(uint16_t id);
  // Number of tasks still queued.
  size_t Count() const;
  void SetErrorReporter(ErrorReporter reporter);
  // Test hook: the id the next Post gives out.
  void SetNextIdForTest(uint16_t id);

 private:
  Poster poster_;
  ErrorReporter reporter_;
  mutable std::mutex mutex_;
  uint16_t nextId_ = 1;
  std::list<std::pair<uint16_t, std::function<void()>>> tasks_;
};

// Marks the calling thread as the main (UI) thread; called once at start.
void InitUiThread();
// True on the main thread.
bool IsUiThread();
// Called as the main loop ends: later and waiting RunOnUiThread calls fail
// with std::runtime_error instead of waiting for ever (a call given up that
// way never runs afterwards; one the main thread has begun is waited for).
void ShutdownUiThread();
// The queue PostToUiThread uses (the frame's); null detaches it.
void SetUiTaskQueue(TaskManager* queue);
// Posts "run task id" to the main loop (the default GLib context).
bool PostTaskIdToMainLoop(TaskManager* queue, uint16_t id);

}  // namespace mirel::cef

// Runs `fn` on the main thread and waits for it; on the main thread it runs at
// once. An exception thrown by `fn` is rethrown to the caller.
void RunOnUiThread(std::function<void()> fn);
// Queues `fn` in the frame's task queue and returns at once; false when no
// frame takes tasks.
bool PostToUiThread(std::function<void()> fn);
