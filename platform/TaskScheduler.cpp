#include "platform/TaskScheduler.h"

#include <algorithm>

namespace quorvel::platform {

TaskScheduler::TaskScheduler(std::chrono::milliseconds idleRetire, std::chrono::microseconds keepHot)
    : idleRetire_(idleRetire), keepHot_(keepHot) {}

TaskScheduler::~TaskScheduler() {
  Shutdown();
}

TaskScheduler& TaskScheduler::Default() {
  // Never destroyed: tasks may still run while static objects are torn down.
  static TaskScheduler* scheduler = new TaskScheduler();
  return *scheduler;
}

bool TaskScheduler::Post(std::function<void()> task) {
  if (!task) return false;
  std::vector<std::thread> done;
  std::shared_ptr<Waiter> wake;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    ReapFinishedLocked(done);
    backToBack_ = keepHot_.count() > 0 && std::chrono::steady_clock::now() - lastEnd_ < keepHot_;
    queue_.push_back(std::move(task));
    // Every queued task claims a waiting thread of its own, the one idle
    // last; one more starts when the waiting threads are all spoken for.
    if (!waiting_.empty()) {
      wake = std::move(waiting_.back());
      waiting_.pop_back();
      wake->claimed = true;
    } else {
      std::thread worker(&TaskScheduler::WorkerLoop, this);
      auto id = worker.get_id();
      threads_.emplace(id, std::move(worker));
    }
  }
  // Woken after the lock is given up, so the worker does not wake only to
  // wait for the lock once more (the shared pointer keeps the waiter alive
  // until then). A thread whose task a busy worker took meanwhile finds the
  // queue empty and waits again.
  if (wake) wake->cv.notify_one();
  for (auto& t : done) t.join();
  return true;
}

void TaskScheduler::WorkerLoop() {
  const auto me = std::make_shared<Waiter>();
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (queue_.empty()) {
      if (stopping_) break;
      me->claimed = false;
      waiting_.push_back(me);
      if (backToBack_) {
        // Awake a moment first: a task posted now claims this thread without
        // waking it (the notify finds nobody asleep).
        lock.unlock();
        const auto until = std::chrono::steady_clock::now() + keepHot_;
        while (!me->claimed.load(std::memory_order_acquire) &&
               !stoppingNow_.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until)
          std::this_thread::yield();
        lock.lock();
      }
      const bool woke = me->cv.wait_for(lock, idleRetire_, [&] { return me->claimed || stopping_; });
      if (!me->claimed) waiting_.erase(std::find(waiting_.begin(), waiting_.end(), me));
      if (!woke) break;  // idle long enough: retire
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    ++busy_;
    lock.unlock();
    try {
      task();
    } catch (...) {
      // A task's failure is its own business; the worker carries on.
    }
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
    --busy_;
    lastEnd_ = std::chrono::steady_clock::now();
    if (busy_ == 0 && queue_.empty()) idleCv_.notify_all();
  }
  // After Shutdown the thread is no longer listed; Shutdown joins it itself.
  if (threads_.count(std::this_thread::get_id())) finished_.push_back(std::this_thread::get_id());
  idleCv_.notify_all();
}

void TaskScheduler::ReapFinishedLocked(std::vector<std::thread>& out) {
  for (auto id : finished_) {
    auto it = threads_.find(id);
    if (it != threads_.end()) {
      out.push_back(std::move(it->second));
      threads_.erase(it);
    }
  }
  finished_.clear();
}

bool TaskScheduler::WaitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto idle = [this] { return busy_ == 0 && queue_.empty(); };
  if (timeout == std::chrono::milliseconds::max()) {
    idleCv_.wait(lock, idle);
    return true;
  }
  return idleCv_.wait_for(lock, timeout, idle);
}

void TaskScheduler::Shutdown() {
  std::map<std::thread::id, std::thread> all;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    stoppingNow_ = true;
    for (const auto& waiter : waiting_) waiter->cv.notify_all();
    all.swap(threads_);
    finished_.clear();
  }
  for (auto& [id, t] : all)
    if (t.joinable()) t.join();
}

std::size_t TaskScheduler::ThreadCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_.size() - finished_.size();
}

std::size_t TaskScheduler::BusyCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return busy_;
}

}  // namespace quorvel::platform
