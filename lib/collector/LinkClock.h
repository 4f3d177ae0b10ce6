// The clock the collector libraries wait on: a monotonic millisecond count and
// sleeps, so that protocol waits can run on virtual time in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace quorvel::collector {

int64_t NowMs();
void SleepMs(int32_t milliseconds);

// Tests replace the clock (both functions, or neither to restore it).
void SetClock(std::function<int64_t()> now, std::function<void(int32_t)> sleep);

}  // namespace quorvel::collector
