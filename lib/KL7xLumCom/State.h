// What the library keeps between calls: the stored serial settings of the
// serial-cable family, the data length the last header export reported and
// the error record. Everything is used from one thread at a time.
#pragma once

#include <cstdint>

#include "lib/KL7xLumCom/ErrorRecord.h"

namespace quorvel::kl7x {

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

// Little-endian helpers.
inline uint16_t Le16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(Le16(p)) | (static_cast<uint32_t>(Le16(p + 2)) << 16);
}
inline void PutLe16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  PutLe16(p, v);
  PutLe16(p + 2, v >> 16);
}

}  // namespace quorvel::kl7x
