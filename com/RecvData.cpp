#include "com/RecvData.h"

#include "base/ModelCode.h"
#include "base/ModelTable.h"
#include "base/ScriptErrors.h"

namespace quorvel::com {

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
