// The clock the collector libraries wait on: a monotonic millisecond count and
// sleeps, so that protocol waits can run on virtual time in tests.
#pragma once

#include <cstdint>

namespace quorvel::collector {

int64_t NowMs();
void SleepMs(int32_t milliseconds);

}  // namespace quorvel::collector
