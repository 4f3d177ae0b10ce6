// Little helpers shared by the readers: little-endian fields and limit rules.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/QvFl/QvFlRecordSet.h"

namespace qvfl {

inline uint16_t LoadU16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}
inline uint32_t LoadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t U16(const std::vector<uint8_t>& b, size_t off) {
  return LoadU16(b.data() + off);
}
inline uint32_t U32(const std::vector<uint8_t>& b, size_t off) {
  return LoadU32(b.data() + off);
}

inline void AppendU64(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void AppendU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// Rules that decide whether a raw limit is in force (16-bit comparisons).
enum class LimitRule { E, T, ET, C, U };

inline void ApplyLimits(QvFlChRecord& r, LimitRule rule, uint16_t lower, uint16_t upper) {
  r.lowerLimit = lower;
  r.upperLimit = upper;
  bool lo = lower != upper, up = upper != lower;
  switch (rule) {
    case LimitRule::E:
      lo = lo && lower != 0xEEEE;
      up = up && upper != 0xEEEE;
      break;
    case LimitRule::T:
      lo = lo && lower != 0xF060;
      up = up && upper != 11000;
      break;
    case LimitRule::ET:
      lo = lo && lower != 0xEEEE && lower != 0xF060;
      up = up && upper != 0xEEEE && upper != 11000;
      break;
    case LimitRule::C:
      lo = lo && lower != 0xF000;
      up = up && upper != 0xF000;
      break;
    case LimitRule::U:
      lo = false;
      up = upper != 0;
      break;
  }
  r.lowerLimitEnabled = lo ? 1 : 0;
  r.upperLimitEnabled = up ? 1 : 0;
}

// Limits switched by the bits of one flag byte: bit 0 lower, bit 1 upper.
inline void ApplyLimitBits(QvFlChRecord& r, uint8_t bits, uint16_t lower, uint16_t upper) {
  r.lowerLimit = lower;
  r.upperLimit = upper;
  r.lowerLimitEnabled = bits & 0x01;
  r.upperLimitEnabled = (bits >> 1) & 0x01;
}

// A block announced by the caller as (pointer, size) is usable when its size
// is not negative and a non-empty block has a pointer.
template <typename P>
inline bool BlockUnusable(const P* ptr, int size) {
  return size < 0 || (size > 0 && ptr == nullptr);
}

// The n bytes at p, copied once into a vector made at their size.
inline std::vector<uint8_t> CopyBytes(const void* p, size_t n) {
  const auto* first = static_cast<const uint8_t*>(p);
  return n ? std::vector<uint8_t>(first, first + n) : std::vector<uint8_t>();
}

}  // namespace qvfl
