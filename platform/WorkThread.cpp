#include "platform/WorkThread.h"

#include <pthread.h>

#include <stdexcept>
#include <utility>

namespace quorvel::platform {

struct WorkThread::Piece {
  std::function<void()> work;
  std::exception_ptr error;
  bool done = false;     // ran to its end
  bool givenUp = false;  // dropped by Stop before it began
};

WorkThread::WorkThread(std::string name) : name_(std::move(name)) {}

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
  std::unique_lock<std::mutex> lock(mutex_);
  if (stopping_) throw std::runtime_error(name_ + " takes no more work");
  if (!thread_.joinable()) {
    thread_ = std::thread(&WorkThread::Loop, this);
    id_ = thread_.get_id();
  }
  queue_.push_back(piece);
  cv_.notify_all();
  cv_.wait(lock, [&] { return piece->done || piece->givenUp; });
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
  for (const auto& piece : queue_) piece->givenUp = true;
  queue_.clear();
  cv_.notify_all();
  if (std::this_thread::get_id() == id_) return;
  cv_.wait(lock, [&] { return !running_; });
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
    cv_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;  // Stop has given up what was queued
    running_ = std::move(queue_.front());
    queue_.pop_front();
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
    running_.reset();
    cv_.notify_all();
  }
}

}  // namespace quorvel::platform
