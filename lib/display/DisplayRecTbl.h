// The 192-byte record table of the display loggers: three 64-byte info
// blocks as the logger sends them. The libraries read the serial number,
// the byte count at 58 and the model code; the download jobs and the save
// jobs read the other named fields. All values are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

struct DisplayRecTbl {
  static constexpr std::size_t kSize = 192;
  static constexpr std::size_t kBlockSize = 64;

  static constexpr std::size_t kInterval = 0;        // u16 seconds
  static constexpr std::size_t kStartTime = 2;       // 64-bit unix seconds, 0: none
  static constexpr std::size_t kSettingB = 10;       // u8
  static constexpr std::size_t kSettingA = 11;       // u8, 0x80: recording stopped on a full memory
  static constexpr std::size_t kElapsed = 12;        // u32 seconds from the newest reading to now
  static constexpr std::size_t kSerial = 45;         // u32 (not aligned)
  static constexpr std::size_t kChType = 50;         // u8 per channel
  static constexpr std::size_t kCumulative1 = 54;    // u16
  static constexpr std::size_t kByteCount = 58;      // u16, what the library's download counts
  static constexpr std::size_t kRecordedBytes = 60;  // u16, what the jobs count
  static constexpr std::size_t kModelCode = 62;      // u16
  static constexpr std::size_t kChannelName = 64;    // 16 bytes per channel
  static constexpr std::size_t kName1 = 128;         // 8 bytes (radio models); name bytes 16-31 (USB models)
  static constexpr std::size_t kName2 = 136;         // 8 bytes (radio models)
  static constexpr std::size_t kNameFirst = 146;     // name bytes 0-15 (USB models)
  static constexpr std::size_t kRadioName = 154;     // 8 bytes (radio models)
  static constexpr std::size_t kCumulative2 = 166;   // u16
  static constexpr std::size_t kScaleWord = 168;     // u32
  static constexpr std::size_t kScaleFactor = 172;   // u16
  static constexpr std::size_t kScaleOffset = 174;   // 16-bit

  std::array<uint8_t, kSize> bytes{};

  const uint8_t* data() const { return bytes.data(); }
  uint8_t* data() { return bytes.data(); }
};
static_assert(sizeof(DisplayRecTbl) == DisplayRecTbl::kSize);
