/*
 * Checks a worker that runs pieces handed over by other threads, one at a time, while each caller
 * waits for its own. Atomics and a gate bring the worker into a known state, such as one piece
 * running and one queued, before the order, exception and stop rules are checked. No test relies
 * on sleeping for a guessed time.
 */
#include "platform/WorkThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

using quorvel::platform::WorkThread;
using namespace std::chrono_literals;

namespace {

// A gate the work waits at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> lock(m_);
    // The gate never closes again, so a Pass that comes after Open returns at once.
    open_ = true;
    cv_.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> lock(m_);
    // The condition is tested before sleeping and after each wake-up, so an early Open or a
    // spurious wake-up does no harm.
    cv_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Waits until pred holds (polled; the test fails after 10 s).
template <typename Pred>
bool Eventually(Pred pred) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

// Both ways of waiting: asleep at once, and awake a moment for the next hand-over.
class PlatformWorkThread : public ::testing::TestWithParam<std::chrono::microseconds> {};
// Every test below runs twice, with the value handed to the worker's constructor.
INSTANTIATE_TEST_SUITE_P(Waits, PlatformWorkThread, ::testing::Values(0us, 200us));

TEST_P(PlatformWorkThread, PiecesFromManyCallersRunOneAtATimeOnOneOtherThread) {
  WorkThread worker("test-work", GetParam());
  constexpr int kCallers = 8, kEach = 25;
  std::mutex m;
  std::set<std::thread::id> ranOn;
  std::atomic<int> inside{0}, mostInside{0}, ran{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        worker.Run([&] {
          const int now = ++inside;
          int seen = mostInside.load();
          // Raises the maximum without a lock. A failed exchange reloads seen, so the loop ends
          // once the stored value is at least now.
          while (now > seen && !mostInside.compare_exchange_weak(seen, now)) {
          }
          {
            // The set needs its own lock: if pieces did overlap, the test should report it and not
            // corrupt its own data.
            std::lock_guard<std::mutex> lock(m);
            ranOn.insert(std::this_thread::get_id());
          }
          // Yielding while still counted as inside gives a second piece the chance to overlap, if
          // the worker allowed it.
          std::this_thread::yield();
          ++ran;
          --inside;
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  EXPECT_EQ(ran.load(), kCallers * kEach);  // each caller returned after its piece ran
  EXPECT_EQ(mostInside.load(), 1);
  ASSERT_EQ(ranOn.size(), 1u);
  EXPECT_NE(*ranOn.begin(), std::this_thread::get_id());
}

TEST_P(PlatformWorkThread, ALaterPieceWaitsForTheRunningOneAndExceptionsComeBack) {
  WorkThread worker("test-work", GetParam());
  Gate gate;
  std::atomic<bool> started{false};
  // No lock here: the pieces run one after the other, and the vector is read only after both
  // joins.
  std::vector<int> order;
  std::thread first([&] {
    worker.Run([&] {
      started = true;
      gate.Pass();
      order.push_back(1);
    });
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  std::thread second([&] { worker.Run([&] { order.push_back(2); }); });
  // The running piece isn't counted, so 1 means the second piece is waiting behind the first.
  ASSERT_TRUE(Eventually([&] { return worker.Queued() == 1; }));
  gate.Open();
  first.join();
  second.join();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  EXPECT_THROW(worker.Run([] { throw std::invalid_argument("from the work"); }), std::invalid_argument);
  // Work that hands more work over runs it in place instead of waiting for itself.
  bool inner = false;
  // Queued instead of run in place, the inner piece would wait for the outer one, which is itself
  // waiting for the inner.
  worker.Run([&] {
    EXPECT_TRUE(worker.OnThread());
    worker.Run([&] { inner = true; });
  });
  EXPECT_TRUE(inner);
  EXPECT_FALSE(worker.OnThread());
}

TEST_P(PlatformWorkThread, StopGivesUpQueuedPiecesWaitsForTheRunningOneAndRefusesMore) {
  WorkThread worker("test-work", GetParam());
  Gate gate;
  std::atomic<bool> started{false}, finished{false}, queuedRan{false};
  std::thread running([&] {
    worker.Run([&] {
      started = true;
      gate.Pass();
      finished = true;
    });
  });
  ASSERT_TRUE(Eventually([&] { return started.load(); }));
  std::atomic<bool> givenUp{false};
  std::thread queued([&] {
    try {
      worker.Run([&] { queuedRan = true; });
    } catch (const std::runtime_error&) {
      givenUp = true;
    }
  });
  ASSERT_TRUE(Eventually([&] { return worker.Queued() == 1; }));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    worker.Stop();
    stopped = true;
  });
  // The gate is still shut, so the queued caller gets its exception without waiting for the
  // running piece.
  ASSERT_TRUE(Eventually([&] { return givenUp.load(); }));
  EXPECT_FALSE(stopped.load());  // the running piece holds Stop
  gate.Open();
  stopper.join();
  EXPECT_TRUE(finished.load());
  running.join();
  queued.join();
  EXPECT_FALSE(queuedRan.load());
  // After Stop a new caller gets the same exception type as one whose queued piece was given up.
  EXPECT_THROW(worker.Run([] {}), std::runtime_error);
}

}  // namespace
