#include "lib/QvFl/PrmRemoteAdapter.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace {

const char kBadChannel[] = "引数エラー:ch";
const char kNotImplemented[] = "未実装";

// One time byte in minutes; 0 stands for 30 seconds. Values beyond the byte
// are clamped instead of wrapping into a short time.
uint8_t MinutesByte(int seconds) {
  return static_cast<uint8_t>(std::clamp(seconds / 60, 0, 0xFF));
}
int DecodeMinutesByte(uint8_t b) {
  return b == 0 ? 30 : b * 60;
}

// WKL-767 coding: bit 7 set = seconds in bits 0..6, else minutes in bits 0..6.
int DecodeMarkedByte(uint8_t b) {
  return (b & 0x80) ? (b & 0x7F) : (b & 0x7F) * 60;
}
uint8_t MarkedMinutes(int seconds) {
  return static_cast<uint8_t>(std::clamp(seconds / 60, 0, 0x7F));
}

}  // namespace

uint16_t PrmRemoteAdapterWKL764::U16(int off) const {
  return static_cast<uint16_t>(prm_[off] | prm_[off + 1] << 8);
}
void PrmRemoteAdapterWKL764::SetU16(int off, uint16_t v) {
  prm_[off] = static_cast<uint8_t>(v);
  prm_[off + 1] = static_cast<uint8_t>(v >> 8);
}
uint32_t PrmRemoteAdapterWKL764::U32(int off) const {
  return uint32_t(prm_[off]) | uint32_t(prm_[off + 1]) << 8 | uint32_t(prm_[off + 2]) << 16 |
         uint32_t(prm_[off + 3]) << 24;
}
void PrmRemoteAdapterWKL764::SetU32(int off, uint32_t v) {
  for (int i = 0; i < 4; ++i) prm_[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void PrmRemoteAdapterWKL764::BadChannel() {
  throw std::runtime_error(kBadChannel);
}

void PrmRemoteAdapterWKL764::SetInterval(uint16_t s) {
  SetU16(0, s);
}
uint16_t PrmRemoteAdapterWKL764::GetInterval() const {
  return U16(0);
}
void PrmRemoteAdapterWKL764::SetU64At2(uint32_t low, uint32_t high) {
  SetU32(2, low);
  SetU32(6, high);
}
uint64_t PrmRemoteAdapterWKL764::GetU64At2() const {
  return uint64_t(U32(6)) << 32 | U32(2);
}
void PrmRemoteAdapterWKL764::SetU8At10(uint8_t v) {
  prm_[10] = v;
}
uint8_t PrmRemoteAdapterWKL764::GetU8At10() const {
  return prm_[10];
}
void PrmRemoteAdapterWKL764::SetU8At11(uint8_t v) {
  prm_[11] = v;
}
uint8_t PrmRemoteAdapterWKL764::GetU8At11() const {
  return prm_[11];
}
void PrmRemoteAdapterWKL764::SetU32At12(uint32_t v) {
  SetU32(12, v);
}
uint32_t PrmRemoteAdapterWKL764::GetU32At12() const {
  return U32(12);
}
uint32_t PrmRemoteAdapterWKL764::GetU32At12B() const {
  return U32(12);
}
void PrmRemoteAdapterWKL764::SetU8At16(uint8_t v) {
  prm_[16] = v;
}
uint8_t PrmRemoteAdapterWKL764::GetU8At16() const {
  return prm_[16];
}
void PrmRemoteAdapterWKL764::SetU8At17(uint8_t v) {
  prm_[17] = v;
}
uint8_t PrmRemoteAdapterWKL764::GetU8At17() const {
  return prm_[17];
}

void PrmRemoteAdapterWKL764::SetTimeAt18(int seconds) {
  prm_[18] = MinutesByte(seconds);
}
int PrmRemoteAdapterWKL764::GetTimeAt18() const {
  return DecodeMinutesByte(prm_[18]);
}

void PrmRemoteAdapterWKL764::SetJudgeTime(int ch, int seconds) {
  if (ch != 0 && ch != 1) BadChannel();
  prm_[ch == 0 ? 19 : 24] = MinutesByte(seconds);
}
int PrmRemoteAdapterWKL764::GetJudgeTime(int ch) const {
  if (ch != 0 && ch != 1) BadChannel();
  return DecodeMinutesByte(prm_[ch == 0 ? 19 : 24]);
}

void PrmRemoteAdapterWKL764::SetLowerLimit(int ch, uint16_t raw) {
  if (ch != 0) BadChannel();
  SetU16(20, raw);
}
uint16_t PrmRemoteAdapterWKL764::GetLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  return U16(20);
}
void PrmRemoteAdapterWKL764::SetUpperLimit(int ch, uint16_t raw) {
  if (ch != 0) BadChannel();
  SetU16(22, raw);
}
uint16_t PrmRemoteAdapterWKL764::GetUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  return U16(22);
}

void PrmRemoteAdapterWKL764::SetEnableLowerLimit(int, int) {
  throw std::runtime_error(kNotImplemented);
}
int PrmRemoteAdapterWKL764::GetEnableLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  const uint16_t lower = GetLowerLimit(0);
  return (lower == 0xF060 || lower == GetUpperLimit(0)) ? 0 : 1;
}
void PrmRemoteAdapterWKL764::SetEnableUpperLimit(int, int) {
  throw std::runtime_error(kNotImplemented);
}
int PrmRemoteAdapterWKL764::GetEnableUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  const uint16_t upper = GetUpperLimit(0);
  return (upper == 11000 || upper == GetLowerLimit(0)) ? 0 : 1;
}

void PrmRemoteAdapterWKL764::SetChType(int ch, uint8_t type) {
  if (ch == 0 || ch == 1) prm_[42 + ch] = type;
}
uint8_t PrmRemoteAdapterWKL764::GetChType(int ch) const {
  return (ch == 0 || ch == 1) ? prm_[42 + ch] : 0;
}

void PrmRemoteAdapterWKL764::SetBytes44(const std::array<uint8_t, 8>& bytes) {
  std::memcpy(prm_ + 44, bytes.data(), bytes.size());
}
std::array<uint8_t, 8> PrmRemoteAdapterWKL764::GetBytes44() const {
  std::array<uint8_t, 8> out{};
  std::memcpy(out.data(), prm_ + 44, out.size());
  return out;
}

void PrmRemoteAdapterWKL764::SetName(const char* text) {
  if (!text) return;
  const size_t n = std::min<size_t>(std::strlen(text) + 1, 8);
  std::memcpy(prm_ + 52, text, n);
}
std::string PrmRemoteAdapterWKL764::GetName() const {
  const char* p = reinterpret_cast<const char*>(prm_ + 52);
  size_t n = 0;
  while (n < 8 && p[n] != '\0') ++n;
  return std::string(p, n);
}

void PrmRemoteAdapterWKL764::SetUnitNumber(int8_t number) {
  prm_[60] = static_cast<uint8_t>(number);
}
int PrmRemoteAdapterWKL764::GetUnitNumber() const {
  return static_cast<int8_t>(prm_[60]);
}
void PrmRemoteAdapterWKL764::SetU8At61(int8_t v) {
  prm_[61] = static_cast<uint8_t>(v);
}
int PrmRemoteAdapterWKL764::GetU8At61() const {
  return static_cast<int8_t>(prm_[61]);
}
void PrmRemoteAdapterWKL764::SetSubType(uint8_t subType) {
  prm_[62] = subType;
}
uint8_t PrmRemoteAdapterWKL764::GetSubType() const {
  return prm_[62];
}
uint16_t PrmRemoteAdapterWKL764::GetDataBytes() const {
  return U16(30);
}
uint16_t PrmRemoteAdapterWKL764::GetU16At32() const {
  return U16(32);
}
uint16_t PrmRemoteAdapterWKL764::GetDataId() const {
  return U16(34);
}
uint32_t PrmRemoteAdapterWKL764::GetSerial() const {
  return U32(36);
}
uint8_t PrmRemoteAdapterWKL764::GetU8At40() const {
  return prm_[40];
}
uint8_t PrmRemoteAdapterWKL764::GetU8At63() const {
  return prm_[63];
}

// --- WKL-767 ---

void PrmRemoteAdapterWKL767::SetTimeAt18(int seconds) {
  if (seconds >= 0 && seconds <= 127)
    prm_[18] = static_cast<uint8_t>(seconds | 0x80);
  else
    prm_[18] = MarkedMinutes(seconds);
}
int PrmRemoteAdapterWKL767::GetTimeAt18() const {
  return DecodeMarkedByte(prm_[18]);
}

void PrmRemoteAdapterWKL767::SetJudgeTime(int ch, int seconds) {
  if (ch != 0) BadChannel();
  if (seconds >= 0 && seconds < 127)
    prm_[19] = static_cast<uint8_t>(seconds | 0x80);
  else
    prm_[19] = MarkedMinutes(seconds);
}
int PrmRemoteAdapterWKL767::GetJudgeTime(int ch) const {
  if (ch != 0) BadChannel();
  return prm_[19] == 0 ? 30 : DecodeMarkedByte(prm_[19]);
}

void PrmRemoteAdapterWKL767::SetEnableLowerLimit(int ch, int flag) {
  if (ch != 0) BadChannel();
  prm_[29] = static_cast<uint8_t>(flag ? (prm_[29] | 0x01) : (prm_[29] & ~0x01));
}
int PrmRemoteAdapterWKL767::GetEnableLowerLimit(int ch) const {
  if (ch != 0) BadChannel();
  return prm_[29] & 0x01;
}
void PrmRemoteAdapterWKL767::SetEnableUpperLimit(int ch, int flag) {
  if (ch != 0) BadChannel();
  prm_[29] = static_cast<uint8_t>(flag ? (prm_[29] | 0x02) : (prm_[29] & ~0x02));
}
int PrmRemoteAdapterWKL767::GetEnableUpperLimit(int ch) const {
  if (ch != 0) BadChannel();
  return (prm_[29] >> 1) & 0x01;
}

void PrmRemoteAdapterWKL767::SetFlagAt41(uint8_t flag) {
  prm_[41] = static_cast<uint8_t>(flag ? (prm_[41] | 0x10) : (prm_[41] & ~0x10));
}
uint8_t PrmRemoteAdapterWKL767::GetFlagAt41() const {
  return (prm_[41] >> 4) & 0x01;
}
void PrmRemoteAdapterWKL767::SetNibbleAt41(uint8_t nibble) {
  prm_[41] = static_cast<uint8_t>((prm_[41] & 0xF0) | (nibble & 0x0F));
}
uint8_t PrmRemoteAdapterWKL767::GetNibbleAt41() const {
  return prm_[41] & 0x0F;
}
void PrmRemoteAdapterWKL767::SetCheckedU8At30(uint8_t v) {
  prm_[30] = v;
  prm_[31] = static_cast<uint8_t>(~v);
}
uint8_t PrmRemoteAdapterWKL767::GetU8At30() const {
  return prm_[30];
}
void PrmRemoteAdapterWKL767::SetFlagAt63(int flag) {
  prm_[63] = flag ? 1 : 0;
}
