// The klx binary record layout: a 256-byte file header (channel mask), then
// per channel a 256-byte channel header and its 16-bit samples, zero-filled
// to a multiple of 16 bytes. Multi-byte binary fields are little-endian; the
// channel number, interval and sample count are ASCII digits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/RecordFile.h"

namespace quorvel::file {

struct KlxHeader : FixedBytes<256> {
  KlxHeader();
  // Number of set bits in the 64-bit channel mask.
  int GetChannelCount() const;
  // Sets bit index (0..63) of the mask; another index: FileLibException 1300.
  void SetChannel(int index);
};

// Offsets of the channel-header fields that the builders fill directly.
namespace klx {
inline constexpr size_t kChNumber = 0;  // 2 ASCII digits
inline constexpr size_t kName = 2;      // 32 bytes, legacy code page, NUL-filled
inline constexpr size_t kNameSize = 32;
inline constexpr size_t kFirstTime = 57;   // u32 seconds since 1970 UTC
inline constexpr size_t kInterval = 61;    // 5 ASCII digits
inline constexpr size_t kChType = 66;      // low byte of the channel-type code
inline constexpr size_t kLoggerType = 67;  // u32
inline constexpr size_t kFlag1 = 71;
inline constexpr size_t kSettingA = 72;
inline constexpr size_t kSettingB = 73;
inline constexpr size_t kFlag2 = 74;
inline constexpr size_t kFlag3 = 75;
inline constexpr size_t kCount = 87;  // 5 ASCII digits
inline constexpr size_t kScaleFlag = 92;
inline constexpr size_t kScaleWord = 93;       // u32
inline constexpr size_t kScaleFactor = 97;     // u16
inline constexpr size_t kScaleOffset = 99;     // s16
inline constexpr size_t kScaleConstant = 101;  // 03 00 03 00
inline constexpr size_t kSerialTag = 105;      // 0xF1 when the serial follows
inline constexpr size_t kSerial = 106;         // u64
inline constexpr size_t kLimitUnit = 114;      // 0, 'C', 'F', 'H', 'I', 'U'
inline constexpr size_t kLimit1 = 115;         // s16
inline constexpr size_t kLimit2 = 117;         // s16
inline constexpr size_t kTimeZoneMark = 119;   // 'v' when the biases follow
inline constexpr size_t kBias = 120;           // s16
inline constexpr size_t kStandardBias = 122;   // s16
inline constexpr size_t kDaylightBias = 124;   // s16
inline constexpr size_t kFlag4 = 127;
inline constexpr size_t kCurrentMark = 130;   // 'v' when the current value follows
inline constexpr size_t kCurrentValue = 131;  // u16
}  // namespace klx

struct KlxChHeader : FixedBytes<256> {
  KlxChHeader();

  void SetChannelNumber(int index);  // 0..98, written as index + 1
  int GetChannelNumber() const;      // the number text as a decimal, minus 1
  void SetInterval(int seconds);     // 1..99999
  void SetDataCount(int count);      // 0..99999
  int GetDataCount() const;
  void SetSerial(uint32_t serial);
  // The name's bytes (legacy code page); longer than 32 bytes: 1300.
  void SetName(const std::string& name);
  // Time-zone mark and the three biases.
  void SetTimeZone(const TimeZoneInfo& tz);
  // Throws FileLibException 1300 at the first field outside its allowed values.
  void Validate() const;

  // The sample count as the reader accepts it: the field up to its first
  // NUL, blanks trimmed, at most five ASCII digits (an empty field is 0).
  // False for anything else, so a damaged count is never used.
  bool ParseDataCount(int& count) const;
};

struct KlxCh {
  KlxChHeader header;
  ChannelBytes data;  // two bytes a sample, little-endian

  void Read(std::istream& in);
};

class KlxFile : public IRecordFile {
 public:
  KlxHeader header;
  std::vector<KlxCh> channels;

  void write(std::ostream& out) override;
  void read(std::istream& in) override;
  void validate() override;
  bool hasData() const override;
};

}  // namespace quorvel::file
