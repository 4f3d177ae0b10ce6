/*
 * Pins the byte layout behind two adapters that read and write one 64-byte block in place. The
 * tests start from a zeroed block and go both ways, calling setters and looking at raw bytes, or
 * setting raw bytes and calling getters. Later steps of a test build on what earlier ones stored.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "lib/QvFl/PrmRemoteAdapter.h"

namespace {

// bytes must stay the first member, since the adapters are initialised with its address, and it
// must not be resized afterwards.
struct Block {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(64, 0);
  PrmRemoteAdapterWKL764 wkl764{bytes.data(), 64};
  PrmRemoteAdapterWKL767 wkl767{bytes.data(), 64};
};

}  // namespace

TEST(QvFlAdapterTest, TimeBytes) {
  Block b;
  // Here byte 18 counts whole minutes and zero reads as 30 seconds: 5 gives 300, and 90 seconds
  // are stored as 1.
  EXPECT_EQ(b.wkl764.GetTimeAt18(), 30);
  EXPECT_EQ(b.wkl767.GetTimeAt18(), 0);
  EXPECT_EQ(b.wkl767.GetJudgeTime(0), 30);
  b.bytes[18] = 5;
  EXPECT_EQ(b.wkl764.GetTimeAt18(), 300);
  b.wkl764.SetTimeAt18(90);
  EXPECT_EQ(b.bytes[18], 1);
  // In this layout the top bit marks seconds: 0x80 | 127 is 0xFF.
  b.wkl767.SetTimeAt18(127);
  EXPECT_EQ(b.bytes[18], 0xFF);
  EXPECT_EQ(b.wkl767.GetTimeAt18(), 127);
  // The judge time rounds 127 seconds down to 2 minutes, yet keeps 45 in seconds.
  b.wkl767.SetJudgeTime(0, 127);
  EXPECT_EQ(b.bytes[19], 2);
  EXPECT_EQ(b.wkl767.GetJudgeTime(0), 120);
  b.wkl767.SetJudgeTime(0, 45);
  EXPECT_EQ(b.bytes[19], 0x80 | 45);
  b.wkl764.SetJudgeTime(1, 600);
  EXPECT_EQ(b.bytes[24], 10);
  // Values beyond the byte are clamped, not wrapped into a short time.
  b.wkl767.SetTimeAt18(7680);
  // 7680 seconds are 128 minutes, one more than the seven bits hold.
  EXPECT_EQ(b.bytes[18], 0x7F);
  b.wkl764.SetTimeAt18(60 * 300);
  EXPECT_EQ(b.bytes[18], 0xFF);
}

TEST(QvFlAdapterTest, LimitsAndTheirSwitches) {
  Block b;
  // These two values read as switched off, and so does an upper limit equal to the lower one.
  b.wkl764.SetLowerLimit(0, 0xF060);
  b.wkl764.SetUpperLimit(0, 11000);
  EXPECT_EQ(b.wkl764.GetEnableLowerLimit(0), 0);
  EXPECT_EQ(b.wkl764.GetEnableUpperLimit(0), 0);
  b.wkl764.SetLowerLimit(0, 1200);
  b.wkl764.SetUpperLimit(0, 1200);
  EXPECT_EQ(b.wkl764.GetEnableUpperLimit(0), 0);
  b.wkl764.SetUpperLimit(0, 1300);
  EXPECT_EQ(b.wkl764.GetEnableLowerLimit(0), 1);
  EXPECT_EQ(b.wkl764.GetEnableUpperLimit(0), 1);
  EXPECT_THROW(b.wkl764.SetEnableLowerLimit(0, 1), std::runtime_error);
  // This layout has real switch bits in byte 29, so the setter works here.
  b.wkl767.SetEnableUpperLimit(0, 1);
  EXPECT_EQ(b.bytes[29], 0x02);
  EXPECT_EQ(b.wkl767.GetEnableUpperLimit(0), 1);
  EXPECT_EQ(b.wkl767.GetEnableLowerLimit(0), 0);
  b.wkl767.SetEnableUpperLimit(0, 0);
  EXPECT_EQ(b.bytes[29], 0);
}

TEST(QvFlAdapterTest, ChannelIndexOutsideTheUnit) {
  Block b;
  try {
    b.wkl764.GetUpperLimit(1);
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "引数エラー:ch");
  }
  EXPECT_THROW(b.wkl764.GetJudgeTime(2), std::runtime_error);
  EXPECT_NO_THROW(b.wkl764.GetJudgeTime(1));
  EXPECT_THROW(b.wkl767.GetJudgeTime(1), std::runtime_error);
  EXPECT_THROW(b.wkl767.SetEnableLowerLimit(1, 1), std::runtime_error);
  b.bytes[42] = 13;
  EXPECT_EQ(b.wkl764.GetChType(0), 13);
  EXPECT_EQ(b.wkl764.GetChType(2), 0);
  const std::vector<uint8_t> before = b.bytes;
  // An unknown channel type index is ignored on writing, not refused with an exception.
  b.wkl764.SetChType(2, 99);
  EXPECT_EQ(b.bytes, before);
}

TEST(QvFlAdapterTest, NameAndOtherFields) {
  Block b;
  for (int i = 0; i < 8; ++i) b.bytes[52 + i] = uint8_t('A' + i);
  EXPECT_EQ(b.wkl764.GetName(), "ABCDEFGH");
  b.wkl764.SetName("xyz");
  EXPECT_EQ(b.wkl764.GetName(), "xyz");
  EXPECT_EQ(b.bytes[55], 0);
  EXPECT_EQ(b.bytes[56], 'E');  // bytes after the terminator kept
  b.wkl764.SetName("123456789");
  EXPECT_EQ(b.wkl764.GetName(), "12345678");

  b.wkl767.SetCheckedU8At30(0x5A);
  // Byte 31 receives the complement of the value: ~0x5A is 0xA5.
  EXPECT_EQ(b.bytes[31], 0xA5);
  b.bytes[41] = 0xE3;
  b.wkl767.SetNibbleAt41(0x0C);
  EXPECT_EQ(b.bytes[41], 0xEC);
  b.wkl767.SetFlagAt41(0);
  EXPECT_EQ(b.bytes[41], 0xEC);
  EXPECT_EQ(b.wkl767.GetFlagAt41(), 0);
  b.wkl764.SetUnitNumber(-2);
  EXPECT_EQ(b.wkl764.GetUnitNumber(), -2);
  // The first argument is the low half.
  b.wkl764.SetU64At2(0x11223344, 0x55667788);
  EXPECT_EQ(b.wkl764.GetU64At2(), 0x5566778811223344ull);
  b.bytes[36] = 0x78;
  b.bytes[37] = 0x56;
  EXPECT_EQ(b.wkl764.GetSerial(), 0x5678u);
}
