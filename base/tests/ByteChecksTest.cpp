/*
 * Pins byte sums and two CRC-16 variants to fixed values, empty input included, and shows that a
 * CRC can be carried from one part of the data to the next.
 */
#include "base/ByteChecks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::span<const uint8_t> AsBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(UtilByteChecks, ByteSumIsNotReduced) {
  std::vector<uint8_t> ff(300, 0xFF);
  EXPECT_EQ(ByteSum(ff.data(), ff.data() + ff.size()), 76500);
  EXPECT_EQ(ByteSum(ff.data(), ff.data()), 0);
  EXPECT_EQ(ByteSum(std::span<const uint8_t>()), 0);
  const char text[] = "\x80\x01";
  EXPECT_EQ(ByteSum(text, text + 2), 129);  // bytes count as 0..255 even through char
  // The 16-bit sum keeps only the remainder: 76500 - 65536 = 10964.
  EXPECT_EQ(ByteSum16(ff), static_cast<uint16_t>(76500));
}

TEST(UtilByteChecks, Crc16CheckValues) {
  const std::string check = "123456789";
  EXPECT_EQ(quorvel::Crc16Xmodem(AsBytes(check)), 0x31C3);
  EXPECT_EQ(quorvel::Crc16Modbus(AsBytes(check)), 0x4B37);
  EXPECT_EQ(quorvel::Crc16Xmodem({}), 0x0000);
  EXPECT_EQ(quorvel::Crc16Modbus({}), 0xFFFF);
  // Continuing over a second part gives the CRC of the whole.
  auto bytes = AsBytes(check);
  // The CRC of "1234" is the start value for "56789", so the parts must be taken in their order.
  EXPECT_EQ(quorvel::Crc16Xmodem(bytes.subspan(4), quorvel::Crc16Xmodem(bytes.first(4))), 0x31C3);
  EXPECT_EQ(quorvel::Crc16Modbus(bytes.subspan(4), quorvel::Crc16Modbus(bytes.first(4))), 0x4B37);
}

}  // namespace
