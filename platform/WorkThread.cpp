#include "platform/WorkThread.h"

#include <pthread.h>

#include <stdexcept>
#include <utility>

namespace quorvel::platform {

struct WorkThread::Piece {
  std::function<void()> work;
  std::exception_ptr error;
  bool done = false;                 // ran to its end
  bool givenUp = false;              // dropped by Stop before it began
  std::atomic<bool> settled{false};  // done or givenUp, for looking without the lock
};

namespace {

// Yields the processor until ready() holds or `limit` has passed; true when it holds.
template <typename Ready>
bool LookFor(std::chrono::microseconds limit, Ready ready) {
  if (limit.count() <= 0) return ready();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ready()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::yield();
  }
  return true;
}

}  // namespace

WorkThread::WorkThread(std::string name, std::chrono::microseconds keepHot)
    : name_(std::move(name)), keepHot_(keepHot) {}

WorkThread::~WorkThread() {
  Stop();
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    thread = std::move(thread_);
  }
  if (!thread.joinable()) return;
  // Destroyed by its own work: the thread cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void WorkThread::Run(std::function<void()> work) {
  if (!work) throw std::bad_function_call();
  if (OnThread()) {
    work();
    return;
  }
  auto piece = std::make_shared<Piece>();
  piece->work = std::move(work);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) throw std::runtime_error(name_ + " takes no more work");
    if (!thread_.joinable()) {
      thread_ = std::thread(&WorkThread::Loop, this);
      id_ = thread_.get_id();
    }
    queue_.push_back(piece);
    queued_.store(queue_.size(), std::memory_order_release);
  }
  // A thread that is looking for work takes it without being woken.
  workCv_.notify_one();
  LookFor(keepHot_, [&] { return piece->settled.load(std::memory_order_acquire); });
  std::unique_lock<std::mutex> lock(mutex_);
  doneCv_.wait(lock, [&] { return piece->done || piece->givenUp; });
  if (!piece->done) throw std::runtime_error(name_ + " stopped before running the work");
  // The caller takes the only reference to the exception, so it also ends
  // its life on the caller's thread.
  std::exception_ptr error = std::exchange(piece->error, nullptr);
  lock.unlock();
  if (error) std::rethrow_exception(error);
}

void WorkThread::Stop() {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  for (const auto& piece : queue_) {
    piece->givenUp = true;
    piece->settled.store(true, std::memory_order_release);
  }
  queue_.clear();
  queued_.store(0, std::memory_order_release);
  workCv_.notify_all();
  doneCv_.notify_all();
  if (std::this_thread::get_id() == id_) return;
  doneCv_.wait(lock, [&] { return !running_; });
}

bool WorkThread::OnThread() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::this_thread::get_id() == id_;
}

size_t WorkThread::Queued() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queue_.size();
}

void WorkThread::Loop() {
  pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (queue_.empty() && !stopping_ && keepHot_.count() > 0) {
      lock.unlock();
      LookFor(keepHot_, [&] { return queued_.load(std::memory_order_acquire) > 0; });
      lock.lock();
    }
    workCv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // Stop has given up what was queued
    running_ = std::move(queue_.front());
    queue_.pop_front();
    queued_.store(queue_.size(), std::memory_order_release);
    const std::shared_ptr<Piece> piece = running_;
    lock.unlock();
    try {
      piece->work();
    } catch (...) {
      piece->error = std::current_exception();
    }
    // What the work holds ends here, on this thread, before its caller goes on.
    piece->work = nullptr;
    lock.lock();
    piece->done = true;
    piece->settled.store(true, std::memory_order_release);
    running_.reset();
    doneCv_.notify_all();
  }
}

}  // namespace quorvel::platform
