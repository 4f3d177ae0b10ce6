// The pv5 binary record layout: a 128-byte file header beginning with the
// signature "PXP78 ", then per channel a 256-byte channel header and its
// 16-bit samples, zero-filled to a multiple of 16 bytes. Little-endian.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/RecordFile.h"

namespace quorvel::file {

struct Pv5Header : FixedBytes<128> {
  Pv5Header();
  // Sets mask bit index 0..7; a larger index: FileLibException 2100.
  void SetChannel(int index);
  int GetChannelCount() const;
};

namespace pv5 {
inline constexpr size_t kChNumber = 0;    // s16, 1 for the first channel
inline constexpr size_t kLoggerType = 2;  // u32
inline constexpr size_t kName = 12;       // 32 bytes, legacy code page
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kFlag1 = 47;
inline constexpr size_t kSettingA = 52;
inline constexpr size_t kIntervalUnit = 53;  // 0 seconds, 1 milliseconds
inline constexpr size_t kInterval = 54;      // u32
inline constexpr size_t kTypeFlag = 59;
inline constexpr size_t kStartText = 60;  // 17 ASCII characters
inline constexpr size_t kStartTextSize = 17;
inline constexpr size_t kReservedValue = 77;  // u32
inline constexpr size_t kSignedValue = 81;    // s16
inline constexpr size_t kFirstTime = 83;      // u32 seconds since 1970 UTC
inline constexpr size_t kSettingB = 109;
inline constexpr size_t kCount = 110;  // u32
inline constexpr size_t kUnit = 114;   // 8 bytes
inline constexpr size_t kUnitSize = 8;
inline constexpr size_t kScaleMantissa = 154;   // s16
inline constexpr size_t kScaleExponent = 156;   // u8
inline constexpr size_t kOffsetMantissa = 157;  // s16
inline constexpr size_t kOffsetExponent = 159;  // u8
inline constexpr size_t kLoggerName = 198;      // 8 bytes
inline constexpr size_t kLoggerNameSize = 8;
inline constexpr size_t kLimit1 = 208;  // u16
inline constexpr size_t kLimit2 = 210;  // u16
inline constexpr size_t kKind = 229;
inline constexpr size_t kChType = 230;
inline constexpr size_t kFlag2 = 231;
}  // namespace pv5

struct Pv5ChHeader : FixedBytes<256> {
  Pv5ChHeader();

  // Each setter throws FileLibException 2300 for a value it cannot store.
  void SetInterval(int64_t milliseconds);
  // First-sample time and its local-time text "YYYYMMDDhhmmss000"; the
  // computer's zone read now, or the one the save has read.
  void SetStartTime(uint32_t firstSampleTime);
  void SetStartTime(uint32_t firstSampleTime, const TimeZoneInfo& zone);
  void SetUnit(int kind);
  void SetScale(double factor);
  void SetOffset(double offset);
  void Validate() const;
};

struct Pv5Ch {
  Pv5ChHeader header;
  ChannelBytes data;

  void Read(std::istream& in);
};

class Pv5File : public IRecordFile {
 public:
  Pv5Header header;
  std::vector<Pv5Ch> channels;

  void write(std::ostream& out) override;
  void read(std::istream& in) override;
  void validate() override;
  bool hasData() const override;
};

}  // namespace quorvel::file
