// The clock the collector libraries wait on: the platform's protocol clock,
// so that their waits run at the process's time scale (virtual time in tests).
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace quorvel::collector {

inline int64_t NowMs() {
  return platform::ClockMillis();
}
inline void SleepMs(int32_t milliseconds) {
  platform::Wait(milliseconds);
}

}  // namespace quorvel::collector
