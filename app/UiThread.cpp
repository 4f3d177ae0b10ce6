#include "app/UiThread.h"

#include <glib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>

namespace mirel::cef {

namespace {

std::atomic<bool> g_hasUiThread{false};
std::thread::id g_uiThread;
std::mutex g_waitMutex;
std::condition_variable g_waitCv;
bool g_shutdown = false;
std::mutex g_queueMutex;
TaskManager* g_queue = nullptr;

struct SentCall {
  std::function<void()> fn;
  bool started = false;    // the main thread has begun running it
  bool abandoned = false;  // the caller gave up waiting: it must never run
  bool done = false;
  std::exception_ptr error;
};

// Work handed to the main loop. It travels through this mutex-guarded inbox
// rather than as source data, so every hand-over is ordered by one lock.
std::mutex g_inboxMutex;
std::deque<std::function<void()>> g_inbox;

// Runs the work that was waiting when the turn began. Work handed over
// meanwhile (a task that queues another) waits for a later turn, so the
// loop's other sources (timers, input, drawing) are served in between.
gboolean DrainInbox(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard<std::mutex> lock(g_inboxMutex);
    batch.swap(g_inbox);
  }
  for (auto& work : batch) work();
  return G_SOURCE_REMOVE;
}

// Always deferred to the loop, never run inside the caller.
void PostToMainLoop(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(g_inboxMutex);
  const bool schedule = g_inbox.empty();
  g_inbox.push_back(std::move(work));
  // The source is made under the inbox lock, which DrainInbox takes before
  // GLib frees the source on the main thread: GLib's own locks order that
  // too, but only a lock of ours shows it to ThreadSanitizer. (GLib never
  // holds its context lock while it runs DrainInbox, so this cannot
  // deadlock.)
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, DrainInbox, nullptr, nullptr);
}

void RunSentCall(const std::shared_ptr<SentCall>& call) {
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    if (call->abandoned) return;
    call->started = true;
  }
  std::exception_ptr error;
  try {
    call->fn();
  } catch (...) {
    error = std::current_exception();
  }
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    call->error = std::move(error);
    call->done = true;
  }
  g_waitCv.notify_all();
}

void RunQueuedId(TaskManager* queue, uint16_t id) {
  TaskManager* current;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    current = g_queue;
  }
  // A queue that was detached (frame ready to close or gone) runs nothing.
  if (current == queue) queue->Run(id);
}

}  // namespace

TaskManager::TaskManager(Poster poster) : poster_(std::move(poster)) {}

bool TaskManager::Post(std::function<void()> task) {
  uint16_t id;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    id = nextId_++;
    tasks_.emplace_back(id, std::move(task));
  }
  return poster_ ? poster_(id) : false;
}

void TaskManager::Run(uint16_t id) {
  std::function<void()> fn;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = tasks_.begin();
    while (it != tasks_.end() && it->first != id) ++it;
    if (it == tasks_.end()) return;
    fn = it->second;
  }
  // Runs outside the lock so that the task may post further tasks.
  try {
    fn();
  } catch (const std::exception& e) {
    if (reporter_) reporter_(std::string("UI task failed: ") + e.what());
  } catch (...) {
    if (reporter_) reporter_("UI task failed with an unknown exception");
  }
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
    if (it->first == id) {
      tasks_.erase(it);
      break;
    }
  }
}

size_t TaskManager::Count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return tasks_.size();
}

void TaskManager::SetErrorReporter(ErrorReporter reporter) {
  reporter_ = std::move(reporter);
}

void TaskManager::SetNextIdForTest(uint16_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  nextId_ = id;
}

void InitUiThread() {
  g_uiThread = std::this_thread::get_id();
  // The main context (and the descriptor that wakes it) exists before any
  // other thread posts to it: made here, on the main thread, it is not made
  // by whichever thread comes first.
  g_main_context_wakeup(g_main_context_default());
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_shutdown = false;
  }
  g_hasUiThread = true;
}

bool IsUiThread() {
  return g_hasUiThread && std::this_thread::get_id() == g_uiThread;
}

void ShutdownUiThread() {
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    g_shutdown = true;
  }
  g_waitCv.notify_all();
  SetUiTaskQueue(nullptr);
}

void SetUiTaskQueue(TaskManager* queue) {
  std::lock_guard<std::mutex> lock(g_queueMutex);
  g_queue = queue;
}

bool PostTaskIdToMainLoop(TaskManager* queue, uint16_t id) {
  PostToMainLoop([queue, id] { RunQueuedId(queue, id); });
  return true;
}

}  // namespace mirel::cef

void RunOnUiThread(std::function<void()> fn) {
  using namespace mirel::cef;
  if (IsUiThread()) {
    if (!fn) throw std::bad_function_call();
    fn();
    return;
  }
  auto call = std::make_shared<SentCall>();
  call->fn = fn ? std::move(fn) : [] { throw std::bad_function_call(); };
  {
    std::lock_guard<std::mutex> lock(g_waitMutex);
    if (g_shutdown || !g_hasUiThread) throw std::runtime_error("the UI thread does not take work");
  }
  // A source on the main context, so the main thread runs it even while
  // that context is momentarily not owned by anyone.
  PostToMainLoop([call] { RunSentCall(call); });
  std::unique_lock<std::mutex> lock(g_waitMutex);
  // A call the main thread has started is waited for to its end, since it
  // may use what the caller holds; one not started is given up at shutdown
  // and marked so that a later turn of the loop skips it.
  g_waitCv.wait(lock, [&] { return call->done || (g_shutdown && !call->started); });
  if (!call->done) {
    call->abandoned = true;
    throw std::runtime_error("the UI thread ended before running the call");
  }
  // The caller takes the only reference to the exception, so it also ends
  // its life here rather than on the main thread when the call is dropped.
  std::exception_ptr error = std::exchange(call->error, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

bool PostToUiThread(std::function<void()> fn) {
  using namespace mirel::cef;
  TaskManager* queue;
  {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    queue = g_queue;
  }
  if (!queue) return false;
  return queue->Post(std::move(fn));
}
