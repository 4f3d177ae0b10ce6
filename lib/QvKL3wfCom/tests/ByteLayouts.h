// What the settings tests compare a sent frame's or block's bytes with:
// bytes expected at fixed places, built from texts and little-endian numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace wifitest {

// Bytes at a fixed place.
struct At {
  size_t offset;
  std::vector<uint8_t> bytes;
};

inline std::vector<uint8_t> Text(const std::string& t) {
  return std::vector<uint8_t>(t.begin(), t.end());
}
inline std::vector<uint8_t> Le16Of(uint16_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
}
inline std::vector<uint8_t> Le32Of(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Each of `at` is in `bytes` at its place.
inline void ExpectAt(const std::vector<uint8_t>& bytes, const std::vector<At>& at) {
  for (const auto& a : at) {
    ASSERT_LE(a.offset + a.bytes.size(), bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + a.offset, bytes.begin() + a.offset + a.bytes.size()),
              a.bytes)
        << "at " << a.offset;
  }
}

}  // namespace wifitest
