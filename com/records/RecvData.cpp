#include "com/records/RecvData.h"

#include "base/ModelTable.h"

#include <string>

namespace quorvel::com::settings {

RecvData_RemoteUnit::RecvData_RemoteUnit(Bytes block) : m_block(std::move(block)) {}

RecvData_RemoteUnit::~RecvData_RemoteUnit() = default;

uint16_t RecvData_RemoteUnit::word(size_t offset) const {
  return static_cast<uint16_t>(byteAt(offset) | (byteAt(offset + 1) << 8));
}

uint32_t RecvData_RemoteUnit::dword(size_t offset) const {
  return static_cast<uint32_t>(word(offset)) | (static_cast<uint32_t>(word(offset + 2)) << 16);
}

uint32_t RecvData_RemoteUnit::getSerial() const {
  return dword(36);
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
  const uint8_t b = byteAt(28);
  return byteAt(62) == 0xA4 && (b & 0x08) != 0 && ((b >> 4) ^ (b & 0x0F)) == 15;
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

// ---------------------------------------------------------------------------

void RecvData_WKL764B::checkChannel(int ch, const char* name) const {
  if (ch < 0 || ch >= channelCount()) throw IllegalChannel(std::string(name) + ".ch");
}

int RecvData_WKL764B::timeRule(uint8_t b) const {
  return b == 0 ? 30 : b * 60;
}

uint8_t RecvData_WKL764B::chType(int ch) const {
  checkChannel(ch, "chType");
  return byteAt(42);
}

uint16_t RecvData_WKL764B::getWord0() const {
  return word(0);
}

uint32_t RecvData_WKL764B::getDword2() const {
  return dword(2);
}

int RecvData_WKL764B::getMode10() const {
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

int RecvData_WKL764B::getMode11() const {
  return (byteAt(11) & 0x80) ? 2 : 1;
}

uint32_t RecvData_WKL764B::getDword12() const {
  return dword(12);
}

int RecvData_WKL764B::getMode16() const {
  return (byteAt(16) & 0x01) ? 2 : 1;
}

int RecvData_WKL764B::getTime18() const {
  return timeRule(byteAt(18));
}

int RecvData_WKL764B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeRule(byteAt(19));
}

uint16_t RecvData_WKL764B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  return word(20);
}

uint16_t RecvData_WKL764B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return word(22);
}

bool RecvData_WKL764B::enableLowerLimit(int ch) const {
  checkChannel(ch, "enableLowerLimit");
  const uint16_t lower = lowerLimit(ch);
  return lower != 0xF060 && lower != upperLimit(ch);
}

bool RecvData_WKL764B::enableUpperLimit(int ch) const {
  checkChannel(ch, "enableUpperLimit");
  const uint16_t upper = upperLimit(ch);
  return upper != 11000 && upper != lowerLimit(ch);
}

uint16_t RecvData_WKL764B::getWord30() const {
  return word(30);
}

uint16_t RecvData_WKL764B::getWord32() const {
  return word(32);
}

uint16_t RecvData_WKL764B::getHalfWord32() const {
  return word(32) / 2;
}

uint16_t RecvData_WKL764B::getWord34() const {
  return word(34);
}

// ---------------------------------------------------------------------------

uint8_t RecvData_WKL769B::chType(int ch) const {
  checkChannel(ch, "chType");
  return byteAt(ch == 0 ? 42 : 43);
}

int RecvData_WKL769B::judgeTime(int ch) const {
  checkChannel(ch, "judgeTime");
  return timeRule(byteAt(ch == 0 ? 19 : 24));
}

uint16_t RecvData_WKL769B::lowerLimit(int ch) const {
  checkChannel(ch, "lowerLimit");
  return word(ch == 0 ? 20 : 25);
}

uint16_t RecvData_WKL769B::upperLimit(int ch) const {
  checkChannel(ch, "upperLimit");
  return word(ch == 0 ? 22 : 27);
}

// ---------------------------------------------------------------------------

int RecvData_WKL767B::timeRule(uint8_t b) const {
  return (b & 0x80) ? (b & 0x7F) : (b & 0x7F) * 60;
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

uint8_t RecvData_WKL767BLx::chType(int ch) const {
  if (isLx()) return 154;
  return RecvData_WKL767B::chType(ch);
}

int RecvData_WKL767BPt::getSensorKind() const {
  switch ((byteAt(16) >> 1) & 7) {
    case 0:
      return 5;
    case 1:
      return 6;
    default:
      return 7;
  }
}

int RecvData_WKL767BTC::getSensorKind() const {
  const int kind = (byteAt(16) >> 1) & 7;
  return kind <= 4 ? kind : 7;
}

}  // namespace quorvel::com::settings
