// Byte sums and 16-bit CRCs used by device frames and file formats.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// Sum of the bytes in [first, last) as unsigned values, not reduced; 0 for an
// empty range.
int32_t ByteSum(const uint8_t* first, const uint8_t* last);
inline int32_t ByteSum(const char* first, const char* last) {
  return ByteSum(reinterpret_cast<const uint8_t*>(first), reinterpret_cast<const uint8_t*>(last));
}
inline int32_t ByteSum(std::span<const uint8_t> bytes) {
  return ByteSum(bytes.data(), bytes.data() + bytes.size());
}

// The low 16 bits of ByteSum: the 16-bit byte sum of device frames.
inline uint16_t ByteSum16(std::span<const uint8_t> bytes) {
  return static_cast<uint16_t>(ByteSum(bytes));
}

namespace quorvel {

// CRC-16/XMODEM: polynomial 0x1021, initial value 0, no reflection, no final XOR.
// Pass the previous result as `crc` to continue over further bytes.
uint16_t Crc16Xmodem(std::span<const uint8_t> bytes, uint16_t crc = 0x0000);

// CRC-16/MODBUS: polynomial 0x8005 reflected (0xA001), initial value 0xFFFF,
// no final XOR. Sent low byte first on the wire.
uint16_t Crc16Modbus(std::span<const uint8_t> bytes, uint16_t crc = 0xFFFF);

}  // namespace quorvel
