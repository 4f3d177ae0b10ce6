/*
 * Computes a plain byte sum and two 16-bit CRCs: the XMODEM one goes byte by byte through a table
 * built at compile time, the MODBUS one bit by bit.
 */
#include "base/ByteChecks.h"

#include <array>

int32_t ByteSum(const uint8_t* first, const uint8_t* last) {
  int32_t sum = 0;
  if (!first || !last) return 0;
  for (const uint8_t* p = first; p < last; ++p) sum += *p;
  return sum;
}

namespace quorvel {
namespace {

// Entry i: the CRC-16/XMODEM register after the byte i entered a zero register.
constexpr std::array<uint16_t, 256> MakeXmodemTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t crc = i << 8;
    // Bits shifted above 15 stay in the 32-bit value until the cast below drops them. For i = 1,
    // seven shifts give 0x8000 and the eighth 0x11021, stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[i] = static_cast<uint16_t>(crc);
  }
  return table;
}
constexpr std::array<uint16_t, 256> kXmodemTable = MakeXmodemTable();

}  // namespace

uint16_t Crc16Xmodem(std::span<const uint8_t> bytes, uint16_t crc) {
  // The index stays within 0 to 255, as both operands have eight bits.
  for (uint8_t byte : bytes) crc = static_cast<uint16_t>(crc << 8) ^ kXmodemTable[(crc >> 8) ^ byte];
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
