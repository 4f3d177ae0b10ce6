// One 64-byte block of a packet logger's settings table, as the libraries
// return it (QvKl39UCom_GetRecTbl2, QvKl3UCom_GetRecTbl2) and as the download
// header blocks carry it. Multi-byte fields are little-endian.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
struct KL3URecTblBlock {
  uint8_t bytes[64];

  static constexpr int32_t kSize = 64;
  // Field offsets of block 0 (and of the two-channel table, the header block).
  static constexpr int32_t kInterval = 0;    // uint16, seconds
  static constexpr int32_t kCalibTime = 14;  // uint32
  static constexpr int32_t kStart = 18;      // 14 ASCII digits YYYYMMDDhhmmss
  static constexpr int32_t kStartLength = 14;
  static constexpr int32_t kTypeCh1 = 32;  // three-channel block 1: channel types
  static constexpr int32_t kTypeCh2 = 33;
  static constexpr int32_t kScale1 = 34;  // two-channel: factor/offset pair per channel
  static constexpr int32_t kScale2 = 38;
  static constexpr int32_t kSettingB = 42;
  static constexpr int32_t kSettingA = 43;  // 0x80: the memory wraps
  static constexpr int32_t kElapsed = 44;   // uint32, seconds since the newest reading, read only
  static constexpr int32_t kCount58 = 58;  // uint16; three-channel header 1: byte count the download converts
  static constexpr int32_t kRecordedBytes = 60;  // uint16: bytes of recorded data
  static constexpr int32_t kLoggerType = 62;     // uint16, read only

  uint8_t* data() { return bytes; }
  const uint8_t* data() const { return bytes; }
  uint16_t U16(int32_t offset) const { return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8); }
  uint32_t U32(int32_t offset) const { return U16(offset) | static_cast<uint32_t>(U16(offset + 2)) << 16; }
  uint16_t Interval() const { return U16(kInterval); }
};
static_assert(sizeof(KL3URecTblBlock) == 64, "a settings block is 64 bytes");
#else
typedef struct KL3URecTblBlock {
  uint8_t bytes[64];
} KL3URecTblBlock;
#endif
