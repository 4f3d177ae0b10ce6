#include "com/RecvData.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "com/ModelTable.h"

namespace quorvel::com {
namespace settings {
namespace {

constexpr int16_t kLowerOff = -4000;  // 0xF060
constexpr int16_t kUpperOff = 11000;

}  // namespace

RecvData_RemoteUnit::RecvData_RemoteUnit(Bytes block) : m_block(std::move(block)) {}
RecvData_RemoteUnit::~RecvData_RemoteUnit() = default;

uint8_t RecvData_RemoteUnit::byteAt(size_t offset) const {
  return offset < m_block.size() ? m_block[offset] : 0;
}

uint16_t RecvData_RemoteUnit::wordAt(size_t offset) const {
  return static_cast<uint16_t>(byteAt(offset) | (byteAt(offset + 1) << 8));
}

uint32_t RecvData_RemoteUnit::dwordAt(size_t offset) const {
  return static_cast<uint32_t>(wordAt(offset)) | (static_cast<uint32_t>(wordAt(offset + 2)) << 16);
}

uint32_t RecvData_RemoteUnit::getSerial() const {
  return dwordAt(36);
}

uint32_t RecvData_RemoteUnit::getModelCode() const {
  if (m_block.size() < 64) return 0;
  return ToModelCodeWithSubType(getSerial(), getSubType());
}

uint8_t RecvData_RemoteUnit::getChannelNibble() const {
  return byteAt(40) & 0x0F;
}

Bytes RecvData_RemoteUnit::getBytes44() const {
  Bytes out;
  for (size_t i = 44; i < 52 && i < m_block.size(); ++i) out.push_back(m_block[i]);
  return out;
}

std::string RecvData_RemoteUnit::getName() const {
  std::string name;
  for (size_t i = 52; i < 60 && i < m_block.size(); ++i) name.push_back(static_cast<char>(m_block[i]));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

uint8_t RecvData_RemoteUnit::getByte60() const {
  return byteAt(60);
}

uint8_t RecvData_RemoteUnit::getByte61Low5() const {
  return byteAt(61) & 0x1F;
}

uint8_t RecvData_RemoteUnit::getSubType() const {
  return isLx() ? 166 : byteAt(62);
}

bool RecvData_RemoteUnit::isLx() const {
  const uint8_t mark = byteAt(28);
  return byteAt(62) == 0xA4 && (mark & 0x08) != 0 && ((mark >> 4) ^ (mark & 0x0F)) == 0x0F;
}

uint8_t RecvData_RemoteUnit::getByte17() const {
  return byteAt(17);
}

uint8_t RecvData_RemoteUnit::getByte63Bit0() const {
  return byteAt(63) & 1;
}

uint8_t RecvData_RemoteUnit::getByte63Bits1to3() const {
  return (byteAt(63) >> 1) & 7;
}

// ---------------------------------------------------------------- WKL764B

void RecvData_WKL764B::checkChannel(int ch, const char* getter) const {
  CheckArg(ch == 0, ArgException::IllegalValueFunctor(std::string(getter) + ".ch", 0));
}

uint32_t RecvData_WKL764B::timeValue(uint8_t b) const {
  return b == 0 ? 30 : static_cast<uint32_t>(b) * 60;
}

uint8_t RecvData_WKL764B::chType(int ch) const {
  checkChannel(ch, "chType");
  return byteAt(42);
}

uint16_t RecvData_WKL764B::getWord0() const {
  return wordAt(0);
}

uint32_t RecvData_WKL764B::getDword2() const {
  return dwordAt(2);
}

uint8_t RecvData_WKL764B::getMode10() const {
  switch (byteAt(10)) {
    case 0:
      return 1;
    case 1:
      return 2;
    case 2:
      return 3;
    default:
      return 0;
  }
}

uint8_t RecvData_WKL764B::getMode11() const {
  return (byteAt(11) & 0x80) ? 2 : 1;
}

uint32_t RecvData_WKL764B::getDword12() const {
  return dwordAt(12);
}

uint8_t RecvData_WKL764B::getMode16() const {
  return (byteAt(16) & 0x01) ? 2 : 1;
}

uint32_t RecvData_WKL764B::getTime18() const {
  return timeValue(byteAt(18));
}

uint32_t RecvData_WKL764B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeValue(byteAt(19));
}

int16_t RecvData_WKL764B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  return static_cast<int16_t>(wordAt(20));
}

int16_t RecvData_WKL764B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return static_cast<int16_t>(wordAt(22));
}

bool RecvData_WKL764B::enableLowerLimit(int ch) const {
  checkChannel(ch, "enableLowerLimit");
  const int16_t lower = lowerLimit(ch);
  return lower != kLowerOff && lower != upperLimit(ch);
}

bool RecvData_WKL764B::enableUpperLimit(int ch) const {
  checkChannel(ch, "enableUpperLimit");
  const int16_t upper = upperLimit(ch);
  return upper != kUpperOff && upper != lowerLimit(ch);
}

uint16_t RecvData_WKL764B::getWord30() const {
  return wordAt(30);
}

uint16_t RecvData_WKL764B::getWord32() const {
  return wordAt(32);
}

uint16_t RecvData_WKL764B::getHalfWord32() const {
  return static_cast<uint16_t>(getWord32() / 2);
}

uint16_t RecvData_WKL764B::getWord34() const {
  return wordAt(34);
}

// ---------------------------------------------------------------- WKL769B

void RecvData_WKL769B::checkChannel(int ch, const char* getter) const {
  CheckArg(ch == 0 || ch == 1, ArgException::IllegalValueFunctor(std::string(getter) + ".ch", 0));
}

uint8_t RecvData_WKL769B::chType(int ch) const {
  checkChannel(ch, "chType");
  return byteAt(ch == 0 ? 42 : 43);
}

uint32_t RecvData_WKL769B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeValue(byteAt(ch == 0 ? 19 : 24));
}

int16_t RecvData_WKL769B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  return static_cast<int16_t>(wordAt(ch == 0 ? 20 : 25));
}

int16_t RecvData_WKL769B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return static_cast<int16_t>(wordAt(ch == 0 ? 22 : 27));
}

// ---------------------------------------------------------------- WKL767B

uint32_t RecvData_WKL767B::timeValue(uint8_t b) const {
  return (b & 0x80) ? (b & 0x7Fu) : (b & 0x7Fu) * 60;
}

bool RecvData_WKL767B::enableLowerLimit(int ch) const {
  checkChannel(ch, "enableLowerLimit");
  return (byteAt(29) & 0x01) != 0;
}

bool RecvData_WKL767B::enableUpperLimit(int ch) const {
  checkChannel(ch, "enableUpperLimit");
  return (byteAt(29) & 0x02) != 0;
}

uint8_t RecvData_WKL767B::getBit41x4() const {
  return (byteAt(41) >> 4) & 1;
}

uint8_t RecvData_WKL767B::getNibble41() const {
  return byteAt(41) & 0x0F;
}

uint8_t RecvData_WKL767B::getSensorKind() const {
  return 0;
}

uint8_t RecvData_WKL767BLx::chType(int ch) const {
  if (isLx()) return 154;
  return RecvData_WKL767B::chType(ch);
}

uint8_t RecvData_WKL767BPt::getSensorKind() const {
  switch ((byteAt(16) >> 1) & 7) {
    case 0:
      return 5;
    case 1:
      return 6;
    default:
      return 7;
  }
}

uint8_t RecvData_WKL767BTC::getSensorKind() const {
  const uint8_t kind = (byteAt(16) >> 1) & 7;
  return kind <= 4 ? kind : 7;
}

}  // namespace settings

// ---------------------------------------------------------------- adapters

AdapterBaseR::AdapterBaseR(const uint8_t* block, size_t size)
    : m_block(size == 0 ? nullptr : block), m_size(block == nullptr ? 0 : size) {}
AdapterBaseR::~AdapterBaseR() = default;

Adapter766::Adapter766(const uint8_t* block, size_t size) : AdapterBaseR(block, size) {
  if (m_block == nullptr || (m_size != 64 && m_size != 128)) detail::ThrowSeriousError("Adapter766", 62);
}

uint16_t Adapter766::wordAt(size_t offset) const {
  return static_cast<uint16_t>(m_block[offset] | (m_block[offset + 1] << 8));
}

uint32_t Adapter766::dwordAt(size_t offset) const {
  return static_cast<uint32_t>(wordAt(offset)) | (static_cast<uint32_t>(wordAt(offset + 2)) << 16);
}

uint32_t Adapter766::getSerial() const {
  return dwordAt(36);
}

uint32_t Adapter766::getModelCode() const {
  return ToModelCode(getSerial());
}

uint8_t Adapter766::getChannelNibble() const {
  return byteAt(40) & 0x0F;
}

Bytes Adapter766::getBytes44() const {
  return Bytes(m_block + 44, m_block + 52);
}

std::string Adapter766::getName() const {
  size_t n = 0;
  while (n < 8 && m_block[52 + n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(m_block + 52), n);
}

uint8_t Adapter766::getByte60() const {
  return byteAt(60);
}

uint8_t Adapter766::getByte61Low5() const {
  return byteAt(61) & 0x1F;
}

uint8_t Adapter766::getSubType() const {
  return byteAt(62);
}

uint8_t Adapter766::getByte17() const {
  return byteAt(17);
}

uint8_t Adapter766::getByte63Bit0() const {
  return byteAt(63) & 1;
}

uint8_t Adapter766::getByte63Bits1to3() const {
  return (byteAt(63) >> 1) & 7;
}

uint8_t Adapter766::getByte42() const {
  return byteAt(42);
}

AdapterWKL764Recv::AdapterWKL764Recv(const uint8_t* block, size_t size) : Adapter766(block, size) {
  if (m_size != 64) detail::ThrowSeriousError("AdapterWKL764Recv", 65);
}

uint16_t AdapterWKL764Recv::getWord0() const {
  return wordAt(0);
}

uint64_t AdapterWKL764Recv::getDword2() const {
  return static_cast<uint64_t>(dwordAt(2)) | (static_cast<uint64_t>(dwordAt(6)) << 32);
}

uint8_t AdapterWKL764Recv::getMode10() const {
  return byteAt(10);
}

uint8_t AdapterWKL764Recv::getMode11() const {
  return byteAt(11);
}

uint32_t AdapterWKL764Recv::getDword12() const {
  return dwordAt(12);
}

uint8_t AdapterWKL764Recv::getMode16() const {
  return byteAt(16);
}

uint32_t AdapterWKL764Recv::getTime18() const {
  const uint8_t b = byteAt(18);
  return b == 0 ? 30 : static_cast<uint32_t>(b) * 60;
}

uint32_t AdapterWKL764Recv::judgeTime(int ch) const {
  if (ch != 0) return 0;
  const uint8_t b = byteAt(19);
  return b == 0 ? 30 : static_cast<uint32_t>(b) * 60;
}

int16_t AdapterWKL764Recv::lowerLimit(int ch) const {
  return ch == 0 ? static_cast<int16_t>(wordAt(20)) : 0;
}

int16_t AdapterWKL764Recv::upperLimit(int ch) const {
  return ch == 0 ? static_cast<int16_t>(wordAt(22)) : 0;
}

bool AdapterWKL764Recv::enableLowerLimit(int ch) const {
  if (ch != 0) return false;
  return lowerLimit(0) != -4000 && lowerLimit(0) != upperLimit(0);
}

bool AdapterWKL764Recv::enableUpperLimit(int ch) const {
  if (ch != 0) return false;
  return upperLimit(0) != 11000 && upperLimit(0) != lowerLimit(0);
}

uint8_t AdapterWKL764Recv::chType(int ch) const {
  return ch == 0 ? byteAt(42) : 0;
}

uint16_t AdapterWKL764Recv::getWord30() const {
  return wordAt(30);
}

uint16_t AdapterWKL764Recv::getWord32() const {
  return wordAt(32);
}

uint16_t AdapterWKL764Recv::getHalfWord32() const {
  return static_cast<uint16_t>(getWord32() / 2);
}

uint16_t AdapterWKL764Recv::getWord34() const {
  return wordAt(34);
}

}  // namespace quorvel::com
