#pragma once
// The model code a logger or base-station serial number carries: bits 17 to
// 23, where bit 16 moves four of those codes to extended codes (257 and above).

#include <cstdint>

namespace quorvel::com {

inline uint32_t ToModelCode(uint32_t serial) {
  const uint32_t code = (serial >> 17) & 0x7F;
  if (serial & 0x10000u) {
    switch (code) {
      case 63:
        return 276;
      case 81:
        return 257;
      case 97:
        return 258;
      case 99:
        return 259;
      default:
        break;
    }
  }
  return code;
}

}  // namespace quorvel::com
