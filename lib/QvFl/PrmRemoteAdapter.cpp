/*
 * Reads and writes the fields of a caller-owned settings block in place, so each setter changes
 * the caller's bytes at once and nothing is buffered. Multi-byte fields pass through the protected
 * little-endian helpers. The base class codes times in whole minutes and derives the state of a
 * limit from the raw limit values; the derived class replaces just these two parts, with marked
 * time bytes and real switch bits. Channel numbers start at 0, and most accessors throw on one
 * they don't serve.
 */
#include "lib/QvFl/PrmRemoteAdapter.h"

#include "base/LittleEndian.h"
#include "file/RemoteUnitBlock.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

using B = quorvel::file::RemoteUnitBlock;

// Texts of the std::runtime_error thrown below: "argument error: ch" and "not implemented".
const char kBadChannel[] = "引数エラー:ch";
const char kNotImplemented[] = "未実装";

// One time byte in minutes; 0 stands for 30 seconds. Values beyond the byte
// are clamped instead of wrapping into a short time.
uint8_t MinutesByte(int seconds) {
  // Part minutes are dropped: 150 seconds give 2, and 20000 seconds (333 minutes) give 255.
  // Negative times end at 0.
  return static_cast<uint8_t>(std::clamp(seconds / 60, 0, 0xFF));
}

// WKL-767 coding: bit 7 set = seconds in bits 0..6, else minutes in bits 0..6.
uint8_t MarkedMinutes(int seconds) {
  // The limit of 127 keeps bit 7 clear; a larger count would be read back as seconds. 10000
  // seconds (166 minutes) give 127.
  return static_cast<uint8_t>(std::clamp(seconds / 60, 0, 0x7F));
}

}  // namespace

// The offset is not checked, so callers pass only offsets whose whole field lies in the block.
uint16_t PrmRemoteAdapterWKL764::U16(int off) const {
  return quorvel::Le16(prm_ + off);
}
void PrmRemoteAdapterWKL764::SetU16(int off, uint16_t v) {
  quorvel::PutLe16(prm_ + off, v);
}
uint32_t PrmRemoteAdapterWKL764::U32(int off) const {
  return quorvel::Le32(prm_ + off);
}
void PrmRemoteAdapterWKL764::SetU32(int off, uint32_t v) {
  quorvel::PutLe32(prm_ + off, v);
}
void PrmRemoteAdapterWKL764::BadChannel() {
  throw std::runtime_error(kBadChannel);
}

uint16_t PrmRemoteAdapterWKL764::GetInterval() const {
  return U16(B::kInterval);
}
// The low word goes first, so the eight bytes form one little-endian number: low 1 and high 2 read
// back as 0x0000000200000001.
void PrmRemoteAdapterWKL764::SetU64At2(uint32_t low, uint32_t high) {
  SetU32(B::kFirstTime, low);
  SetU32(B::kFirstTime + 4, high);
}
uint64_t PrmRemoteAdapterWKL764::GetU64At2() const {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return uint64_t(U32(B::kFirstTime + 4)) << 32 | U32(B::kFirstTime);
}
uint32_t PrmRemoteAdapterWKL764::GetU32At12() const {
  return U32(B::kSecondsToNow);
}

void PrmRemoteAdapterWKL764::SetTimeAt18(int seconds) {
  prm_[B::kTime18] = MinutesByte(seconds);
}
int PrmRemoteAdapterWKL764::GetTimeAt18() const {
  return quorvel::file::MinutesTime(prm_[B::kTime18]);
}

// Both channels have a judge time of their own here, unlike the limits below, which serve channel
// 0 only.
void PrmRemoteAdapterWKL764::SetJudgeTime(int ch, int seconds) {
  if (ch != 0 && ch != 1) BadChannel();
  prm_[B::kJudgeTime[ch]] = MinutesByte(seconds);
}
int PrmRemoteAdapterWKL764::GetJudgeTime(int ch) const {
  if (ch != 0 && ch != 1) BadChannel();
  return quorvel::file::MinutesTime(prm_[B::kJudgeTime[ch]]);
}

// The raw 16-bit value is stored unconverted. It also decides whether the limit counts as enabled,
// so writing it can change what the GetEnable methods return.
void PrmRemoteAdapterWKL764::SetLowerLimit(int ch, uint16_t raw) {
  if (ch != 0) BadChannel();
  SetU16(B::kLowerLimit1, raw);
}
uint16_t PrmRemoteAdapterWKL764::GetLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  return U16(B::kLowerLimit1);
}
void PrmRemoteAdapterWKL764::SetUpperLimit(int ch, uint16_t raw) {
  if (ch != 0) BadChannel();
  SetU16(B::kUpperLimit1, raw);
}
uint16_t PrmRemoteAdapterWKL764::GetUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  return U16(B::kUpperLimit1);
}

// This block layout is handled without a switch bit: the state follows from the limit values, so
// there is nothing to set directly.
void PrmRemoteAdapterWKL764::SetEnableLowerLimit(int, int) {
  throw std::runtime_error(kNotImplemented);
}
// Worked out on each call from the limit, its off value and the opposite limit, so a change to
// either limit can change the answer.
int PrmRemoteAdapterWKL764::GetEnableLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  return quorvel::file::LimitOn(GetLowerLimit(0), B::kLowerLimitOff, GetUpperLimit(0)) ? 1 : 0;
}
void PrmRemoteAdapterWKL764::SetEnableUpperLimit(int, int) {
  throw std::runtime_error(kNotImplemented);
}
int PrmRemoteAdapterWKL764::GetEnableUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  return quorvel::file::LimitOn(GetUpperLimit(0), B::kUpperLimitOff, GetLowerLimit(0)) ? 1 : 0;
}

// Another channel number is ignored here, and read as type 0 below, where the other channel
// accessors throw.
void PrmRemoteAdapterWKL764::SetChType(int ch, uint8_t type) {
  if (ch == 0 || ch == 1) prm_[B::kChType[ch]] = type;
}
uint8_t PrmRemoteAdapterWKL764::GetChType(int ch) const {
  return (ch == 0 || ch == 1) ? prm_[B::kChType[ch]] : 0;
}

void PrmRemoteAdapterWKL764::SetName(const char* text) {
  if (!text) return;
  // The terminator is copied when it fits: "AB" writes three bytes and leaves the rest of the
  // field as it was. A text that fills the field is cut and stored without a terminator, so
  // readers must stop at the field's end.
  const size_t n = std::min<size_t>(std::strlen(text) + 1, B::kNameSize);
  std::memcpy(prm_ + B::kName, text, n);
}
std::string PrmRemoteAdapterWKL764::GetName() const {
  return quorvel::file::RemoteUnitView(prm_, B::kSize).NameToZero();
}

void PrmRemoteAdapterWKL764::SetUnitNumber(int8_t number) {
  prm_[B::kUnitNumber] = static_cast<uint8_t>(number);
}
// The byte is read as signed, so 0xFF comes back as -1.
int PrmRemoteAdapterWKL764::GetUnitNumber() const {
  return static_cast<int8_t>(prm_[B::kUnitNumber]);
}
uint8_t PrmRemoteAdapterWKL764::GetSubType() const {
  return prm_[B::kSubType];
}
uint16_t PrmRemoteAdapterWKL764::GetDataBytes() const {
  return U16(B::kDataBytes);
}
uint16_t PrmRemoteAdapterWKL764::GetU16At32() const {
  return U16(B::kWord32);
}
uint16_t PrmRemoteAdapterWKL764::GetDataId() const {
  return U16(B::kDataId);
}
uint32_t PrmRemoteAdapterWKL764::GetSerial() const {
  return U32(B::kSerial);
}
uint8_t PrmRemoteAdapterWKL764::GetU8At63() const {
  return prm_[B::kFlags63];
}

// --- WKL-767 ---

void PrmRemoteAdapterWKL767::SetTimeAt18(int seconds) {
  // 90 seconds are stored exactly as 0xDA. From 128 seconds on only whole minutes remain, so 128
  // gives 2; negative times give 0.
  if (seconds >= 0 && seconds <= 127)
    prm_[B::kTime18] = static_cast<uint8_t>(seconds | 0x80);
  else
    prm_[B::kTime18] = MarkedMinutes(seconds);
}
int PrmRemoteAdapterWKL767::GetTimeAt18() const {
  return quorvel::file::MarkedTime(prm_[B::kTime18]);
}

void PrmRemoteAdapterWKL767::SetJudgeTime(int ch, int seconds) {
  if (ch != 0) BadChannel();
  // Here 126 is the last value kept in seconds (0xFE); 127 is stored as 2 minutes.
  if (seconds >= 0 && seconds < 127)
    prm_[B::kJudgeTime1] = static_cast<uint8_t>(seconds | 0x80);
  else
    prm_[B::kJudgeTime1] = MarkedMinutes(seconds);
}
int PrmRemoteAdapterWKL767::GetJudgeTime(int ch) const {
  if (ch != 0) BadChannel();
  // The zero byte is singled out before decoding. Setting 0 seconds writes 0x80, which is a
  // different byte.
  return prm_[B::kJudgeTime1] == 0 ? 30 : quorvel::file::MarkedTime(prm_[B::kJudgeTime1]);
}

// Changes bit 0 alone, because the same byte holds the upper switch: 0x02 becomes 0x03 when the
// lower limit is switched on.
void PrmRemoteAdapterWKL767::SetEnableLowerLimit(int ch, int flag) {
  if (ch != 0) BadChannel();
  prm_[B::kLimitSwitches] =
      static_cast<uint8_t>(flag ? (prm_[B::kLimitSwitches] | 0x01) : (prm_[B::kLimitSwitches] & ~0x01));
}
int PrmRemoteAdapterWKL767::GetEnableLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  return prm_[B::kLimitSwitches] & 0x01;
}
void PrmRemoteAdapterWKL767::SetEnableUpperLimit(int ch, int flag) {
  if (ch != 0) BadChannel();
  prm_[B::kLimitSwitches] =
      static_cast<uint8_t>(flag ? (prm_[B::kLimitSwitches] | 0x02) : (prm_[B::kLimitSwitches] & ~0x02));
}
int PrmRemoteAdapterWKL767::GetEnableUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  // Shifted down so that the result is 0 or 1, like that of the lower switch.
  return (prm_[B::kLimitSwitches] >> 1) & 0x01;
}

// Bit 4 shares its byte with the nibble in bits 0 to 3, so each setter keeps the other's bits.
void PrmRemoteAdapterWKL767::SetFlagAt41(uint8_t flag) {
  prm_[B::kByte41] = static_cast<uint8_t>(flag ? (prm_[B::kByte41] | 0x10) : (prm_[B::kByte41] & ~0x10));
}
uint8_t PrmRemoteAdapterWKL767::GetFlagAt41() const {
  return (prm_[B::kByte41] >> 4) & 0x01;
}
void PrmRemoteAdapterWKL767::SetNibbleAt41(uint8_t nibble) {
  // With 0x1A stored, nibble 5 gives 0x15; bits above the low four of the argument are dropped.
  prm_[B::kByte41] = static_cast<uint8_t>((prm_[B::kByte41] & 0xF0) | (nibble & 0x0F));
}
uint8_t PrmRemoteAdapterWKL767::GetNibbleAt41() const {
  return prm_[B::kByte41] & 0x0F;
}
// Stores the value followed by its bitwise complement, 0x12 as 0x12 0xED. They occupy the two
// bytes that GetDataBytes reads as one word, which would then be 0xED12.
void PrmRemoteAdapterWKL767::SetCheckedU8At30(uint8_t v) {
  prm_[B::kDataBytes] = v;
  prm_[B::kDataBytes + 1] = static_cast<uint8_t>(~v);
}
