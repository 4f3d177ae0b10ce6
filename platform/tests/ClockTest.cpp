#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <thread>

namespace quorvel::platform {
namespace {

// Runs `wait` on a thread of its own; true when it ended within a minute,
// which a wait of a day does only when it does not sleep its length.
bool EndsWithoutSleeping(std::function<void()> wait) {
  auto ended = std::make_shared<std::promise<void>>();
  std::future<void> done = ended->get_future();
  std::thread([wait = std::move(wait), ended] {
    wait();
    ended->set_value();
  }).detach();
  return done.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
}

constexpr int32_t kDay = 24 * 3600 * 1000;

TEST(Clock, AtScaleZeroWaitsDoNotSleepButTheProtocolClockMovesOn) {
  ScopedTimeScale scale(0);
  const int64_t virtualBefore = VirtualMillis();
  const int64_t clockBefore = ClockMillis();
  ASSERT_TRUE(EndsWithoutSleeping([] {
    Wait(kDay);
    Wait(0);
    Wait(-3);
  }));
  EXPECT_EQ(VirtualMillis() - virtualBefore, kDay);
  EXPECT_GE(ClockMillis() - clockBefore, kDay);
}

TEST(Clock, ALoopBoundedByTheFrozenClockMakesItsWaitsWhateverTheLoad) {
  // Real time that passes between two readings (a busy machine) would end
  // the loop a wait early; frozen, the clock moves by the waits alone.
  ScopedVirtualClock clock;
  int attempts = 0;
  for (const int64_t end = ClockMillis() + 3000; ClockMillis() < end; Wait(100)) ++attempts;
  EXPECT_EQ(attempts, 30);
  const int64_t coarse = CoarseClockMillis();
  Wait(1500);
  EXPECT_EQ(CoarseClockMillis() - coarse, 1500);
}

TEST(Clock, ScaledWaitsSleepTheirShareOfRealTime) {
  ScopedTimeScale scale(0.1);
  const int64_t realBefore = MonotonicMillis();
  const int64_t clockBefore = ClockMillis();
  const int64_t virtualBefore = VirtualMillis();
  Wait(400);
  EXPECT_GE(MonotonicMillis() - realBefore, 40);
  EXPECT_GE(ClockMillis() - clockBefore, 400);
  EXPECT_EQ(VirtualMillis() - virtualBefore, 400);
  // At this scale a day's wait sleeps 8.64 ms: it ends within the minute.
  SetTimeScale(1e-7);
  ASSERT_TRUE(EndsWithoutSleeping([] { Wait(kDay); }));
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
    EXPECT_FALSE(WaitFor(cv, lock, kDay, [&] { return ready; }));  // a day's wait ends at once
    EXPECT_EQ(VirtualMillis() - before, kDay);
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
