// The clock: real monotonic time, the pauses the device libraries make
// between protocol steps, and the virtual-time hook of tests and simulators.
//
// Protocol waits run at the process's time scale: 1 is real time (the
// default), 0 makes every wait return at once while the protocol clock still
// advances by the whole wait, values between run waits faster than real time.
// A scenario of the simulators may set the scale; tests set it directly.
// Libraries measure protocol time (a retry for up to five seconds, a deadline)
// with ClockMillis(), so a loop bounded by protocol time ends after the same
// number of waits at any scale.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/Export.h"

namespace quorvel::platform {

// Real monotonic time in milliseconds from an arbitrary start; the time scale
// does not touch it.
QV_PLATFORM_API int64_t MonotonicMillis();

// Time of the protocol clock in milliseconds: real monotonic time plus the
// time that scaled waits skipped.
QV_PLATFORM_API int64_t ClockMillis();

// The same clock read coarsely: the real part is the system's coarse
// monotonic time, which is a clock tick (a few ms) behind at most and far
// cheaper to read. For deadlines in whole seconds that a loop looks at
// before every step; compare it only with itself.
QV_PLATFORM_API int64_t CoarseClockMillis();

// The time scale of protocol waits (negative counts as 0); one setting for the
// whole process.
QV_PLATFORM_API void SetTimeScale(double scale);
QV_PLATFORM_API double TimeScale();

// A pause between protocol steps (request to reply, two packets of a request,
// retries): sleeps milliseconds * scale of real time; the protocol clock moves
// on by the whole pause. Zero or negative returns at once.
QV_PLATFORM_API void Wait(int32_t milliseconds);

// Waits on `cv` (with `lock` held) until `ready` holds or the protocol
// time-out passes; true when `ready` holds. The time-out runs at the time
// scale: at scale 0 a wait whose condition does not hold ends at once and
// counts as the whole time-out, so a simulated backend must have its answer
// queued before the caller waits for it.
QV_PLATFORM_API bool WaitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                             int64_t timeoutMillis, const std::function<bool()>& ready);

// The sum of all protocol waits of this process (pauses, and waits that ran
// out), whatever the scale: what a test compares with the waits a protocol
// prescribes.
QV_PLATFORM_API int64_t VirtualMillis();

// Leaves real time out of the protocol clock: from the call on, the clock
// moves only by the waits of this process (which then all run at time scale
// 0), so a loop bounded by the clock makes the same waits however busy the
// machine is. For tests whose every wait is a protocol wait on simulated
// devices: a loop that waits for something real by the clock alone would
// never end. false lets real time in again.
QV_PLATFORM_API void FreezeRealClock(bool freeze);

// Sets the time scale for the life of the object and restores the old one.
class ScopedTimeScale {
 public:
  explicit ScopedTimeScale(double scale) : previous_(TimeScale()) { SetTimeScale(scale); }
  ~ScopedTimeScale() { SetTimeScale(previous_); }
  ScopedTimeScale(const ScopedTimeScale&) = delete;
  ScopedTimeScale& operator=(const ScopedTimeScale&) = delete;

 private:
  double previous_;
};

// Virtual time without real time in it (FreezeRealClock) for the life of
// the object; the time scale is 0 meanwhile.
class ScopedVirtualClock {
 public:
  ScopedVirtualClock() { FreezeRealClock(true); }
  ~ScopedVirtualClock() { FreezeRealClock(false); }
  ScopedVirtualClock(const ScopedVirtualClock&) = delete;
  ScopedVirtualClock& operator=(const ScopedVirtualClock&) = delete;

 private:
  ScopedTimeScale scale_{0};
};

}  // namespace quorvel::platform
