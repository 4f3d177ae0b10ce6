// The bytes of a klx record file packed by hand from a download's values,
// as the limits of the download roads build the file they save: the file
// header's channel mask, then per channel its 256-byte header (every field
// stored in place) and its readings copied in, zero-filled to 16 bytes.
// Header only; benchmarks are programs of their own, not tests.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "bench/Pairs.h"
#include "file/KlxFile.h"
#include "platform/TimeZone.h"

namespace qvbench {

// One channel: its header fields and its 16-bit readings.
struct BareKlxChannel {
  int number = 0;  // stored as number + 1
  std::string_view name;
  uint32_t firstTime = 0;
  int interval = 0;
  uint8_t chType = 0;
  uint32_t loggerType = 0;
  uint8_t settingA = 0, settingB = 0, flag3 = 0xFF;
  uint8_t scaleFlag = 0;
  uint32_t scaleWord = 0;
  uint16_t scaleFactor = 0;
  int16_t scaleOffset = 0;
  uint32_t scaleConstant = 0;
  bool hasSerial = false;
  uint32_t serial = 0;
  uint8_t limitUnit = 0;
  int16_t limit1 = 0, limit2 = 0;
  int32_t bias = 0, standardBias = 0, daylightBias = 0;
  const void* readings = nullptr;
  size_t count = 0;
};

// The zone's biases for a channel, read as the road reads them.
inline void ReadZone(BareKlxChannel& c) {
  quorvel::platform::TimeZoneInformation zone;
  if (quorvel::platform::GetTimeZoneInformation(zone) == quorvel::platform::TimeZoneState::Invalid)
    Fail("the time zone cannot be read");
  c.bias = zone.bias;
  c.standardBias = zone.standardBias;
  c.daylightBias = zone.daylightBias;
}

namespace bareklx {

inline void Le16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Le32(uint8_t* p, uint32_t v) {
  Le16(p, static_cast<uint16_t>(v));
  Le16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void Digits(uint8_t* p, int width, unsigned v) {
  for (int i = width - 1; i >= 0; --i, v /= 10) p[i] = static_cast<uint8_t>('0' + v % 10);
}

}  // namespace bareklx

// The whole file into `out` (reused between calls); the file header's mask
// has a bit for each channel in turn.
inline void PackKlx(const std::vector<BareKlxChannel>& channels, std::string& out) {
  namespace klx = quorvel::file::klx;
  using namespace bareklx;
  size_t size = 256;
  for (const BareKlxChannel& c : channels) size += 256 + (2 * c.count + 15) / 16 * 16;
  out.assign(size, '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  const uint64_t mask = channels.size() >= 64 ? ~uint64_t{0} : (uint64_t{1} << channels.size()) - 1;
  Le32(p, static_cast<uint32_t>(mask));
  Le32(p + 4, static_cast<uint32_t>(mask >> 32));
  p[254] = 0x0D;
  p[255] = 0x0A;
  p += 256;
  for (const BareKlxChannel& c : channels) {
    Digits(p + klx::kChNumber, 2, static_cast<unsigned>(c.number + 1));
    std::memcpy(p + klx::kName, c.name.data(), std::min(c.name.size(), klx::kNameSize));
    Le32(p + klx::kFirstTime, c.firstTime);
    Digits(p + klx::kInterval, 5, static_cast<unsigned>(c.interval));
    p[klx::kChType] = c.chType;
    Le32(p + klx::kLoggerType, c.loggerType);
    p[klx::kFlag1] = 0xFF;
    p[klx::kSettingA] = c.settingA;
    p[klx::kSettingB] = c.settingB;
    p[klx::kFlag2] = 0xFF;
    p[klx::kFlag3] = c.flag3;
    Digits(p + klx::kCount, 5, static_cast<unsigned>(c.count));
    p[klx::kScaleFlag] = c.scaleFlag;
    Le32(p + klx::kScaleWord, c.scaleWord);
    Le16(p + klx::kScaleFactor, c.scaleFactor);
    Le16(p + klx::kScaleOffset, static_cast<uint16_t>(c.scaleOffset));
    Le32(p + klx::kScaleConstant, c.scaleConstant);
    if (c.hasSerial) {
      p[klx::kSerialTag] = 0xF1;
      Le32(p + klx::kSerial, c.serial);
    }
    p[klx::kLimitUnit] = c.limitUnit;
    Le16(p + klx::kLimit1, static_cast<uint16_t>(c.limit1));
    Le16(p + klx::kLimit2, static_cast<uint16_t>(c.limit2));
    p[klx::kTimeZoneMark] = 'v';
    Le16(p + klx::kBias, static_cast<uint16_t>(c.bias));
    Le16(p + klx::kStandardBias, static_cast<uint16_t>(c.standardBias));
    Le16(p + klx::kDaylightBias, static_cast<uint16_t>(c.daylightBias));
    p[254] = 0x0D;
    p[255] = 0x0A;
    p += 256;
    std::memcpy(p, c.readings, 2 * c.count);
    p += (2 * c.count + 15) / 16 * 16;
  }
}

}  // namespace qvbench
