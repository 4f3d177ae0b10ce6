#include "base/ByteChecks.h"

int32_t ByteSum(const uint8_t* first, const uint8_t* last) {
  int32_t sum = 0;
  if (!first || !last) return 0;
  for (const uint8_t* p = first; p < last; ++p) sum += *p;
  return sum;
}

namespace quorvel {

uint16_t Crc16Xmodem(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    crc ^= static_cast<uint16_t>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}

uint16_t Crc16Modbus(std::span<const uint8_t> bytes, uint16_t crc) {
  for (uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

}  // namespace quorvel
