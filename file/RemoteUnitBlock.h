// The 64-byte settings block in which a remote unit of a base station
// describes itself. The base station hands it over in the optical window, in
// a remote unit's download and over Bluetooth LE; the device core and the
// save jobs read it through its settings records, and the record-file library
// gets it from IQvFlRemote::GetPrm (QvFlInterface.h). Its fields and the way they are coded are named here
// once; every reader of the block takes them from this header.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvel::file {

struct RemoteUnitBlock {
  static constexpr size_t kSize = 64;

  // Field offsets; multi-byte fields are little-endian.
  static constexpr size_t kInterval = 0;        // u16 recording interval in seconds
  static constexpr size_t kFirstTime = 2;       // u32 time of the first record
  static constexpr size_t kMode10 = 10;         // u8
  static constexpr size_t kMode11 = 11;         // u8, bit 7: the memory is not overwritten
  static constexpr size_t kSecondsToNow = 12;   // u32 seconds from the newest record to the reply
  static constexpr size_t kMode16 = 16;         // u8, bit 0 a mode, bits 1-3 the sensor kind
  static constexpr size_t kByte17 = 17;         // u8
  static constexpr size_t kTime18 = 18;         // u8 time byte of the whole unit
  static constexpr size_t kJudgeTime1 = 19;     // u8 time byte, channel 1
  static constexpr size_t kLowerLimit1 = 20;    // 16-bit raw limit, channel 1
  static constexpr size_t kUpperLimit1 = 22;    // 16-bit raw limit, channel 1
  static constexpr size_t kJudgeTime2 = 24;     // u8 time byte, channel 2 (two-channel units)
  static constexpr size_t kLowerLimit2 = 25;    // 16-bit raw limit, channel 2 (two-channel units)
  static constexpr size_t kPulseTotal = 25;     // u32 pulse total (WKL767 pulse units, sub-type 0xA5)
  static constexpr size_t kUpperLimit2 = 27;    // 16-bit raw limit, channel 2 (two-channel units)
  static constexpr size_t kLuxMark1 = 27;       // u8, light-sensor unit: low nibble not 0
  static constexpr size_t kLuxMark2 = 28;       // u8, light-sensor unit: see IsLuxMark
  static constexpr size_t kLimitSwitches = 29;  // u8, WKL767 family: bit 0 lower, bit 1 upper limit on
  static constexpr size_t kDataBytes = 30;      // u16 sample bytes that follow the block
  static constexpr size_t kWord32 = 32;         // u16 bytes recorded
  static constexpr size_t kDataId = 34;         // u16 data id of the recording
  static constexpr size_t kSerial = 36;         // u32 the unit's serial number (its model code)
  static constexpr size_t kByte40 = 40;         // u8, low nibble: the channel nibble
  static constexpr size_t kByte41 = 41;         // u8, WKL767 family: flag in bit 4, nibble in bits 0-3
  static constexpr size_t kChType1 = 42;        // u8 channel-type code, channel 1
  static constexpr size_t kChType2 = 43;        // u8 channel-type code, channel 2; 0 for none
  static constexpr size_t kBytes44 = 44;        // 8 bytes
  static constexpr size_t kBytes44Size = 8;
  static constexpr size_t kName = 52;  // 8-byte name in the legacy code page, zero-padded
  static constexpr size_t kNameSize = 8;
  static constexpr size_t kUnitNumber = 60;  // u8 the unit's number at its base station
  static constexpr size_t kByte61 = 61;      // u8
  static constexpr size_t kSubType = 62;     // u8 sensor variant of the WKL767 family
  static constexpr size_t kFlags63 = 63;     // u8

  // Channel 1 and 2 of the per-channel fields.
  static constexpr size_t kJudgeTime[2] = {kJudgeTime1, kJudgeTime2};
  static constexpr size_t kLowerLimit[2] = {kLowerLimit1, kLowerLimit2};
  static constexpr size_t kUpperLimit[2] = {kUpperLimit1, kUpperLimit2};
  static constexpr size_t kChType[2] = {kChType1, kChType2};

  // Sub-types of the WKL767 family.
  static constexpr uint8_t kSubTypeLux = 0xA4;    // the light-sensor unit when IsLuxMark holds too
  static constexpr uint8_t kSubTypePulse = 0xA5;  // pulse unit with a cumulative second channel
  // The sub-type the device core gives a light-sensor unit.
  static constexpr uint8_t kSubTypeLuxUnit = 166;

  // Raw limits that switch a limit of a one- or two-channel unit off.
  static constexpr uint16_t kLowerLimitOff = 0xF060;  // -4000
  static constexpr uint16_t kUpperLimitOff = 11000;

  std::array<uint8_t, kSize> bytes{};
};
static_assert(sizeof(RemoteUnitBlock) == RemoteUnitBlock::kSize,
              "a remote unit's settings block is 64 bytes");

// Time bytes of the one- and two-channel units: minutes, 0 for 30 seconds.
constexpr int MinutesTime(uint8_t b) {
  return b == 0 ? 30 : b * 60;
}

// Time bytes of the WKL767 family: bit 7 set, seconds in bits 0-6; else
// minutes in bits 0-6.
constexpr int MarkedTime(uint8_t b) {
  return (b & 0x80) ? (b & 0x7F) : (b & 0x7F) * 60;
}

// A limit of a one- or two-channel unit is on unless it holds its off value
// or equals the other limit of its channel.
constexpr bool LimitOn(uint16_t limit, uint16_t offValue, uint16_t otherLimit) {
  return limit != offValue && limit != otherLimit;
}

// The light-sensor mark: the sub-type is 0xA4, and byte 28 has bit 3 set and
// nibbles whose XOR is 15.
constexpr bool IsLuxMark(uint8_t subType, uint8_t mark2) {
  return subType == RemoteUnitBlock::kSubTypeLux && (mark2 & 0x08) != 0 &&
         ((mark2 >> 4) ^ (mark2 & 0x0F)) == 15;
}

// Reads the fields of a block of any length: what lies past its end reads as
// zero bytes.
class RemoteUnitView {
 public:
  RemoteUnitView(const uint8_t* block, size_t size) : block_(block), size_(block ? size : 0) {}

  uint8_t U8(size_t offset) const { return offset < size_ ? block_[offset] : 0; }
  uint16_t U16(size_t offset) const { return static_cast<uint16_t>(U8(offset) | U8(offset + 1) << 8); }
  uint32_t U32(size_t offset) const { return U16(offset) | static_cast<uint32_t>(U16(offset + 2)) << 16; }

  uint32_t Serial() const { return U32(RemoteUnitBlock::kSerial); }
  bool IsLux() const { return IsLuxMark(U8(RemoteUnitBlock::kSubType), U8(RemoteUnitBlock::kLuxMark2)); }
  // The name field up to its first zero byte.
  std::string NameToZero() const { return Field(RemoteUnitBlock::kName, RemoteUnitBlock::kNameSize, true); }
  // The name field with its trailing zero bytes removed (a zero inside stays).
  std::string NameTrimmed() const {
    std::string name = Field(RemoteUnitBlock::kName, RemoteUnitBlock::kNameSize, false);
    while (!name.empty() && name.back() == '\0') name.pop_back();
    return name;
  }
  // Up to `count` bytes from `offset`, fewer when the block ends sooner;
  // with `toZero` only those before the first zero byte.
  std::string Field(size_t offset, size_t count, bool toZero) const {
    std::string out;
    for (size_t i = offset; i < offset + count && i < size_; ++i) {
      if (toZero && block_[i] == 0) break;
      out.push_back(static_cast<char>(block_[i]));
    }
    return out;
  }

 private:
  const uint8_t* block_;
  size_t size_;
};

}  // namespace quorvel::file
