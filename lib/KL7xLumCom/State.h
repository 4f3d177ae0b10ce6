// What the library keeps between calls: the stored serial settings of the
// serial-cable family, the data length the last header export reported and
// the error record. Everything is used from one thread at a time.
#pragma once

#include <cstdint>

#include "base/LittleEndian.h"
#include "lib/KL7xLumCom/ErrorRecord.h"

namespace quorvel::kl7x {

// The byte-order helpers are used unqualified and through this namespace.
using quorvel::Le16;
using quorvel::Le32;
using quorvel::PutLe16;
using quorvel::PutLe32;

struct LibraryState {
  int32_t port = 1;
  int32_t baud = 19200;
  // The data byte count the last header export reported; the raw-data
  // exports compare the end of each block with it to find the last block.
  uint32_t rememberedLength = 0;
  ErrorRecord error;
};

LibraryState& State();
inline ErrorRecord& Error() {
  return State().error;
}

// Ends an export: sets the overall code on failure; the export's result.
inline int32_t Finish(bool ok) {
  if (!ok) Error().SetFailed();
  return ok ? 1 : 0;
}

}  // namespace quorvel::kl7x
