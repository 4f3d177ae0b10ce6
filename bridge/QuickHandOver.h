// One piece of main-thread work (a query's reply) handed from the thread that
// makes it to the main thread while the main thread waits a moment for it.
// A query that answers at once thus gets its reply sent in the same main-loop
// pass that started it; work made when the main thread no longer waits (or
// never did) is posted to the main queue instead. Exactly one of the two
// happens for each piece of work.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace mirel::cef {

class QuickHandOver {
 public:
  using Work = std::function<void()>;
  using Post = std::function<void(Work)>;

  // `posted` tells whether work posted earlier still waits in the main queue:
  // handed work must not overtake it, so it is then posted behind it.
  explicit QuickHandOver(Post post, std::function<bool()> posted = {})
      : post_(std::move(post)), posted_(std::move(posted)) {}

  // Any thread, once: the work runs on the main thread.
  void Give(Work work) {
    if (state_.load(std::memory_order_acquire) == kWaiting) {
      handed_ = std::move(work);
      int state = kWaiting;
      if (state_.compare_exchange_strong(state, kHanded, std::memory_order_acq_rel)) return;
      work = std::move(handed_);  // the main thread stopped waiting meanwhile
    }
    post_(std::move(work));
  }

  // Main thread, once: waits up to `limit` for work given meanwhile and runs
  // it here. Work given after this returns is posted. The wait yields rather
  // than spins: the thread that makes the work is often woken on this very
  // processor and runs only once this thread gives it up.
  void Wait(std::chrono::microseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (state_.load(std::memory_order_acquire) == kWaiting && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
    int state = kWaiting;
    if (state_.compare_exchange_strong(state, kPassed, std::memory_order_acq_rel)) return;
    if (state == kHanded) {
      Work work = std::move(handed_);
      if (posted_ && posted_())
        post_(std::move(work));
      else
        work();
    }
  }

 private:
  enum { kWaiting, kHanded, kPassed };
  std::atomic<int> state_{kWaiting};
  Work handed_;
  Post post_;
  std::function<bool()> posted_;
};

}  // namespace mirel::cef
