#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quorvel::platform {
namespace {

TEST(Clock, AtScaleZeroWaitsDoNotSleepButTheProtocolClockMovesOn) {
  ScopedTimeScale scale(0);
  const int64_t virtualBefore = VirtualMillis();
  const int64_t clockBefore = ClockMillis();
  const int64_t realBefore = MonotonicMillis();
  Wait(5000);
  Wait(0);
  Wait(-3);
  EXPECT_EQ(VirtualMillis() - virtualBefore, 5000);
  EXPECT_GE(ClockMillis() - clockBefore, 5000);
  EXPECT_LT(MonotonicMillis() - realBefore, 1000);

  // A retry loop bounded by protocol time ends after as many waits as in real time.
  int attempts = 0;
  for (const int64_t end = ClockMillis() + 3000; ClockMillis() < end; Wait(100)) ++attempts;
  EXPECT_GE(attempts, 29);
  EXPECT_LE(attempts, 30);
  EXPECT_LT(MonotonicMillis() - realBefore, 1000);
}

TEST(Clock, ScaledWaitsSleepTheirShareOfRealTime) {
  ScopedTimeScale scale(0.1);
  const int64_t realBefore = MonotonicMillis();
  const int64_t clockBefore = ClockMillis();
  Wait(400);
  const int64_t real = MonotonicMillis() - realBefore;
  EXPECT_GE(real, 40);
  EXPECT_LT(real, 400);
  EXPECT_GE(ClockMillis() - clockBefore, 400);
  SetTimeScale(-2);
  EXPECT_EQ(TimeScale(), 0.0);
}

TEST(Clock, TimedWaitsRunOutAtOnceAtScaleZeroAndWakeForTheirCondition) {
  std::mutex mutex;
  std::condition_variable cv;
  bool ready = false;
  {
    ScopedTimeScale scale(0);
    std::unique_lock lock(mutex);
    const int64_t before = VirtualMillis();
    const int64_t realBefore = MonotonicMillis();
    EXPECT_FALSE(WaitFor(cv, lock, 30000, [&] { return ready; }));
    EXPECT_EQ(VirtualMillis() - before, 30000);
    EXPECT_LT(MonotonicMillis() - realBefore, 1000);
    ready = true;
    EXPECT_TRUE(WaitFor(cv, lock, 30000, [&] { return ready; }));
    ready = false;
  }
  ScopedTimeScale scale(1);
  auto waiter = std::async(std::launch::async, [&] {
    std::unique_lock lock(mutex);
    return WaitFor(cv, lock, 30000, [&] { return ready; });
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    std::lock_guard lock(mutex);
    ready = true;
  }
  cv.notify_all();
  ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
  std::unique_lock lock(mutex);
  ready = false;
  const int64_t realBefore = MonotonicMillis();
  EXPECT_FALSE(WaitFor(cv, lock, 50, [&] { return ready; }));
  EXPECT_GE(MonotonicMillis() - realBefore, 50);
}

}  // namespace
}  // namespace quorvel::platform
