#include "platform/Clock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include <time.h>

namespace quorvel::platform {
namespace {

std::atomic<double> g_scale{1.0};
std::atomic<int64_t> g_skipped{0};      // protocol time that scaled waits did not sleep
std::atomic<int64_t> g_slept{0};        // protocol time that waits slept; with g_skipped, all protocol waits
std::atomic<int64_t> g_frozenReal{-1};  // the real time the protocol clock holds on to; -1: none

using RealClock = std::chrono::steady_clock;

// Counts `protocol` milliseconds of waiting of which `real` were slept: the
// part not slept moves the clock on, the rest was slept. A wait at time
// scale 0 (the simulators', the tests') sleeps nothing and costs one count.
void Account(int64_t protocol, int64_t real) {
  if (protocol > real) g_skipped += protocol - real;
  if (const int64_t slept = std::min(protocol, real); slept > 0) g_slept += slept;
}

int64_t RealMillisSince(RealClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now() - start).count();
}

}  // namespace

int64_t MonotonicMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(RealClock::now().time_since_epoch()).count();
}

int64_t ClockMillis() {
  const int64_t frozen = g_frozenReal.load();
  return (frozen >= 0 ? frozen : MonotonicMillis()) + g_skipped.load();
}

int64_t CoarseClockMillis() {
  if (const int64_t frozen = g_frozenReal.load(); frozen >= 0) return frozen + g_skipped.load();
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000 + g_skipped.load();
}

void FreezeRealClock(bool freeze) {
  // Let go, the clock takes up real time again, which has gone on: it never
  // moves back.
  g_frozenReal = freeze ? MonotonicMillis() : -1;
}

void SetTimeScale(double scale) {
  g_scale = scale > 0 ? scale : 0.0;
}

double TimeScale() {
  return g_scale.load();
}

void Wait(int32_t milliseconds) {
  if (milliseconds <= 0) return;
  const double scale = g_scale.load();
  if (scale <= 0) {
    // Nothing is slept: the whole wait is skipped, with no clock to read.
    Account(milliseconds, 0);
    return;
  }
  const auto start = RealClock::now();
  std::this_thread::sleep_for(std::chrono::duration<double, std::milli>(milliseconds * scale));
  Account(milliseconds, std::min<int64_t>(RealMillisSince(start), milliseconds));
}

bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, int64_t timeoutMillis,
             const std::function<bool()>& ready) {
  if (ready()) return true;
  if (timeoutMillis <= 0) return false;
  const double scale = g_scale.load();
  if (scale <= 0) {
    Account(timeoutMillis, 0);
    return false;
  }
  const auto start = RealClock::now();
  const bool done = cv.wait_for(lock, std::chrono::duration<double, std::milli>(timeoutMillis * scale),
                                [&] { return ready(); });
  const int64_t real = RealMillisSince(start);
  // Protocol time that passed: the real time at this scale, the whole
  // time-out when it ran out.
  const int64_t protocol =
      done ? std::min<int64_t>(timeoutMillis, static_cast<int64_t>(real / scale)) : timeoutMillis;
  Account(protocol, std::min(real, protocol));
  return done;
}

int64_t VirtualMillis() {
  return g_skipped.load() + g_slept.load();
}

}  // namespace quorvel::platform
