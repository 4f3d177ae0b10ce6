#pragma once
// Download records of the USB logger families and the family helpers that
// turn their device blocks into record-file fields. The download jobs fill
// the records; the save jobs (file/save) read them.

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/LittleEndian.h"
#include "base/ReadingBuffer.h"
#include "file/RecordFile.h"
#include "lib/display/DisplayRecTbl.h"
#include "lib/packetusb/KL3URecTblBlock.h"

namespace mirel::com {

// Little-endian reads of a device block.
inline uint16_t BlockU16(const uint8_t* block, std::size_t offset) {
  return quorvel::Le16(block + offset);
}
inline int16_t BlockS16(const uint8_t* block, std::size_t offset) {
  return static_cast<int16_t>(BlockU16(block, offset));
}
inline uint32_t BlockU32(const uint8_t* block, std::size_t offset) {
  return quorvel::Le32(block + offset);
}

// (block, offset, length) -> the block's bytes from offset up to the first
// NUL within length bytes, or all length bytes when there is none.
std::string ReadFixedText(const uint8_t* block, std::size_t offset, std::size_t length);

// The fields of a 14-digit YYYYMMDDhhmmss text in `tm` (their ranges are not
// checked); false when the text is not 14 digits.
bool ParseDigitTime(const std::string& text, std::tm& tm);

// Download record of a two-channel packet USB logger.
struct KL3UiRecData {
  uint32_t serial = 0;
  std::string loggerName;  // legacy code page
  std::string channelName1;
  std::string channelName2;
  int64_t firstTime = 0;  // seconds since 1970 UTC
  int64_t lastTime = 0;   // 0 until the download has been worked in
  KL3URecTblBlock header{};
  // The readings as the library filled them.
  quorvel::ReadingBuffer<int16_t> ch1;
  quorvel::ReadingBuffer<int16_t> ch2;
};
using KL3UiRecordData = KL3UiRecData;

// Download record of a three-channel packet USB logger.
struct KL39URecData {
  uint32_t serial = 0;
  std::string loggerName;
  std::string channelName1;
  std::string channelName2;
  std::string channelName3;
  int64_t firstTime = 0;
  int64_t lastTime = 0;
  KL3URecTblBlock header1{};
  KL3URecTblBlock header2{};  // calibration pairs per channel at 0/2, 4/6, 8/10
  quorvel::ReadingBuffer<int16_t> ch1;
  quorvel::ReadingBuffer<int16_t> ch2;
  quorvel::ReadingBuffer<int16_t> ch3;
};
using KL39URecordData = KL39URecData;

// Download record of a four-channel display logger.
struct KL32UiRecordData {
  DisplayRecTbl table;
  quorvel::ReadingBuffer<uint16_t> ch1, ch2, ch3, ch4;
  int64_t lastTime = 0;
};

// Download record of a three-channel display logger.
struct KL30UiRecordData {
  DisplayRecTbl table;
  quorvel::ReadingBuffer<uint16_t> ch1, ch2, ch3;
  int64_t lastTime = 0;
};

// Download record of a one-channel collector-family logger.
struct KL76U8RecordData {
  static constexpr std::size_t kHeaderSize = 64;
  uint32_t serial = 0;
  std::string loggerName;
  int64_t firstTime = 0;
  bool hasHeader = false;  // false when the download got no logger header
  std::array<uint8_t, kHeaderSize> header{};
  std::string scaleText;      // application memo, pv5 kinds only
  std::vector<uint8_t> data;  // the readings' bytes as downloaded, two a reading, little-endian
};

// The scale block of a klx channel.
struct KlxScale {
  uint8_t flag = 0;
  uint32_t value = 0;
  uint16_t factor = 0;
  int16_t offset = 0;
  uint32_t constant = 0x00030003;
};

// A factor/offset pair as a klx scale: factor 0 means "no scale" (1000, 0,
// flag 0); otherwise flag 2 unless the pair is exactly (1000, 0).
KlxScale MakeKlxScalePair(uint32_t value, uint16_t factor, int16_t offset);

namespace KL3UiStuff {
// Channel-type code of channel (0 or other) for the serial's model code.
int32_t GetChType(uint32_t serial, int32_t channel);
// Logger name, then a blank and the channel's trimmed name when it has one.
std::string MakeChannelName(const KL3UiRecData& record, int32_t channel);
// Start of recording from the block's 14-digit text (local time, no
// daylight saving); 0 when the text is unusable. The zone is taken from the
// reading the whole save shares.
int64_t ParseStartTime(const KL3URecTblBlock& block, quorvel::file::TimeZoneReading& zone);
// Time of the newest reading.
int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now);
int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now, quorvel::file::TimeZoneReading& zone);
}  // namespace KL3UiStuff

namespace KL39UStuff {
KlxScale MakeKlxScale(const KL3URecTblBlock& block1, const KL3URecTblBlock& block2, int32_t channel);
int64_t LastDataTime(const KL3URecTblBlock& block1, int64_t now);
int64_t LastDataTime(const KL3URecTblBlock& block1, int64_t now, quorvel::file::TimeZoneReading& zone);
}  // namespace KL39UStuff

namespace KL32UiStuff {
KlxScale MakeKlxScale(const DisplayRecTbl& table);
}  // namespace KL32UiStuff

namespace KL30UiStuff {
std::string GetLoggerName(const DisplayRecTbl& table);
std::string GetChannelName(const DisplayRecTbl& table, int32_t channel);
}  // namespace KL30UiStuff

namespace KL76U8Stuff {
inline constexpr std::size_t kInterval = 0;  // u16 seconds
inline constexpr std::size_t kName = 2;      // 9 bytes
inline constexpr std::size_t kChType = 36;
inline constexpr std::size_t kLoggerType = 37;
inline constexpr std::size_t kSettingB = 48;
inline constexpr std::size_t kSettingA = 49;
inline constexpr std::size_t kLimitSwitch = 58;  // u16
inline constexpr std::size_t kLimit2 = 60;       // u16 raw
inline constexpr std::size_t kLimit1 = 62;       // u16 raw

// A number kept to a count of significant digits, with its two texts.
struct SigValue {
  explicit SigValue(double v = 0, int32_t significant = 5);
  // Cuts the value to `digits` significant digits (the last one cut, not
  // rounded again) and writes its exponent form (+1.2345e+01) and its fixed
  // form (12.345, trailing zeros removed when trim is not 0). Independent of
  // the locale.
  void Normalize();

  double value = 0;
  int32_t digits = 5;
  std::wstring exponentText;
  std::wstring text;
  int32_t trim = 1;
};

// The scale of a pv5-type logger's channel, from its application memo.
struct ScaleSetting {
  ScaleSetting();
  ~ScaleSetting();
  ScaleSetting(ScaleSetting&&) = default;
  ScaleSetting& operator=(ScaleSetting&&) = default;
  ScaleSetting(const ScaleSetting&) = delete;
  ScaleSetting& operator=(const ScaleSetting&) = delete;

  int32_t reserved = 0;
  int32_t decimals = 9;
  SigValue factor{1};
  SigValue offset{0};
  std::wstring unit;
};

bool IsPv5Type(const uint8_t* header);
int32_t GetPv5ChKind(const uint8_t* header);
std::wstring GetFileExtension(const uint8_t* header);
// "factor\noffset\ndecimals\nunit", one per line (further lines ignored):
// numeric texts for factor and offset, digits for the decimals; an empty
// text or four empty lines give the default. Other texts:
// JsExecuteException 9999.
ScaleSetting ParseScaleSetting(const std::string& text);
}  // namespace KL76U8Stuff

// An optional sign, digits (more than one not starting with 0 when a point
// follows), optionally a point and digits, optionally e or E with an
// optional sign and digits, and nothing else: 5, -0.25, 1.5e3 and 007 pass,
// .5, 5., 05.5, 1e and 1.5z do not.
bool IsNumericText(const std::string& text);

}  // namespace mirel::com
