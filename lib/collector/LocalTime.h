// Local time of a UTC second count as the recording starts write it.
#pragma once

#include <cstdint>

namespace quorvel::collector {

// The first 14 characters of "%04d%02d%02d%02d%02d%02d " for the local time
// of `utcSeconds` (year, month, day, hour, minute, second), no terminator.
void FormatLocalTime14(int64_t utcSeconds, char out[14]);

// The local time's offset east of UTC in seconds now; false when the time
// zone cannot be read.
bool LocalOffsetEastSeconds(int32_t* seconds);

}  // namespace quorvel::collector
