/*
 * Serves time and waits from replaceable functions, falling back to the steady clock and a real
 * thread sleep while none is set.
 */
#include "lib/collector/LinkClock.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace quorvel::collector {
namespace {

std::mutex g_mutex;
std::function<int64_t()> g_now;
std::function<void(int32_t)> g_sleep;

}  // namespace

void SetClock(std::function<int64_t()> now, std::function<void(int32_t)> sleep) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_now = std::move(now);
  g_sleep = std::move(sleep);
}

int64_t NowMs() {
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Runs with the mutex held, so the installed function must not call back into this clock.
    if (g_now) return g_now();
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void SleepMs(int32_t milliseconds) {
  std::function<void(int32_t)> sleep;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Copied so that the wait runs unlocked; otherwise a long sleep would block NowMs and SetClock
    // in other threads.
    sleep = g_sleep;
  }
  if (sleep) {
    sleep(milliseconds);
    return;
  }
  if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quorvel::collector
