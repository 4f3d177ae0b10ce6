// The remote unit's settings block through the records (com/records) and the
// record-file library's accessors.
#include "com/records/RecvData.h"
#include "lib/QvFl/PrmRemoteAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <tuple>

using namespace quorvel::com::settings;

namespace {

// A block is 64 zero bytes with the given offsets set. The offsets are not checked, so they must
// stay below 64.
Bytes Block(std::initializer_list<std::pair<size_t, uint8_t>> bytes) {
  Bytes b(64, 0);
  for (const auto& [offset, value] : bytes) b[offset] = value;
  return b;
}

// Words are stored low byte first; a negative value is given as its two's complement, so -4000 is
// 0xF060.
void PutWord(Bytes& b, size_t offset, uint16_t v) {
  b[offset] = static_cast<uint8_t>(v);
  b[offset + 1] = static_cast<uint8_t>(v >> 8);
}

TEST(RecvData, LightSensorMarkAndSubType) {
  // The light sensor is recognised by two marks together: byte 62 is 0xA4, and byte 28 has bit 3
  // set with its two nibbles XORing to 15. The sub-type then reads 166 instead of the stored 0xA4
  // (164).
  const struct {
    uint8_t byte28;
    uint8_t byte62;
    bool lx;
    uint8_t subType;
  } cases[] = {
      {0x4B, 0xA4, true, 166},    // bit 3 set, 4 ^ 11 = 15
      {0x87, 0xA4, false, 0xA4},  // 8 ^ 7 = 15 but bit 3 clear
      {0x4B, 0xA3, false, 0xA3},
      {0x0F, 0xA4, true, 166},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte28));
    RecvData_WKL767BLx unit(Block({{28, c.byte28}, {62, c.byte62}, {42, 13}}));
    EXPECT_EQ(unit.isLx(), c.lx);
    EXPECT_EQ(unit.getSubType(), c.subType);
    // A light sensor reports type 154 whatever byte 42 holds; otherwise byte 42 is the answer.
    EXPECT_EQ(unit.chType(0), c.lx ? 154 : 13);
  }
}

TEST(RecvData, NamesSerialAndModel) {
  Bytes b = Block({{52, 'A'}, {53, 'B'}, {36, 0x01}, {38, 0x80}});  // serial 0x00800001: model 64
  EXPECT_EQ(RecvData_RemoteUnit(b).getName(), "AB");
  EXPECT_EQ(RecvData_RemoteUnit(b).getSerial(), 0x00800001u);
  EXPECT_EQ(RecvData_RemoteUnit(b).getModelCode(), 64u);
  b[55] = 'C';  // "AB\0C": the zero inside stays
  // The explicit length 4 is needed, since a plain literal would end at the zero. Only the zeros
  // after the last letter are trimmed from the name.
  EXPECT_EQ(RecvData_RemoteUnit(b).getName(), std::string("AB\0C", 4));
  // A short block answers 0 instead of reading past its end.
  const Bytes shortBlock(b.begin(), b.begin() + 40);
  RecvData_WKL764B cut(shortBlock);
  EXPECT_EQ(cut.getModelCode(), 0u);
  // The serial's four bytes, 36 to 39, are the last ones in a 40-byte block, so it is still read
  // in full. The name at 52 and the channel type at 42 lie past the end.
  EXPECT_EQ(cut.getSerial(), 0x00800001u);
  EXPECT_EQ(cut.getName(), "");
  EXPECT_EQ(cut.chType(0), 0);
  EXPECT_EQ(cut.getBytes44().size(), 0u);
}

TEST(RecvData, LimitsAndTheirEnables) {
  Bytes b(64, 0);
  PutWord(b, 20, 0xF060);  // -4000: lower limit off
  PutWord(b, 22, 300);
  RecvData_WKL764B one(b);
  // The cast gives the stored 16 bits their sign; the tests apply it wherever a negative limit is
  // expected.
  EXPECT_EQ(static_cast<int16_t>(one.lowerLimit(0)), -4000);
  EXPECT_FALSE(one.enableLowerLimit(0));
  EXPECT_TRUE(one.enableUpperLimit(0));
  PutWord(b, 20, 300);  // equal limits: both off
  EXPECT_FALSE(RecvData_WKL764B(b).enableLowerLimit(0));
  EXPECT_FALSE(RecvData_WKL764B(b).enableUpperLimit(0));
  // 11000 in the upper limit switches off that limit alone, as -4000 does for the lower one.
  PutWord(b, 22, 11000);  // upper limit off
  PutWord(b, 20, 100);
  EXPECT_FALSE(RecvData_WKL764B(b).enableUpperLimit(0));
  EXPECT_TRUE(RecvData_WKL764B(b).enableLowerLimit(0));

  // Channel 1 keeps its judge time and limits five bytes after channel 0's: 24, 25 and 27 against
  // 19, 20 and 22. The judge time is in minutes, so 2 gives 120 seconds. Its type is at 43, right
  // after channel 0's.
  PutWord(b, 25, 0xF060);
  PutWord(b, 27, 500);
  b[24] = 2;
  b[43] = 208;
  RecvData_WKL769B two(b);
  EXPECT_EQ(static_cast<int16_t>(two.lowerLimit(1)), -4000);
  EXPECT_EQ(two.upperLimit(1), 500);
  EXPECT_FALSE(two.enableLowerLimit(1));
  EXPECT_TRUE(two.enableUpperLimit(1));
  EXPECT_EQ(two.judgeTime(1), 120);
  EXPECT_EQ(two.chType(1), 208);

  // Channel 0 now has limits 100 and 11000, for which the WKL764B says lower on and upper off. The
  // WKL767B answers the reverse, because it goes by byte 29 and not by the limit values.
  b[29] = 0x02;
  RecvData_WKL767B w767(b);
  EXPECT_FALSE(w767.enableLowerLimit(0));
  EXPECT_TRUE(w767.enableUpperLimit(0));
}

TEST(RecvData, ChannelArgumentErrors) {
  const Bytes b(64, 0);
  RecvData_WKL764B one(b);
  RecvData_WKL769B two(b);
  // A one-channel record accepts only channel 0 and a two-channel record 0 and 1. The exception
  // names the method with ".ch", so a caller can see which argument was refused.
  const struct {
    std::function<void()> call;
    const char* name;
  } cases[] = {
      {[&] { one.judgeTime(1); }, "judgeTime.ch"},
      {[&] { one.chType(1); }, "chType.ch"},
      {[&] { one.lowerLimit(-1); }, "lowerLimit.ch"},
      {[&] { one.upperLimit(1); }, "upperLimit.ch"},
      {[&] { one.enableLowerLimit(1); }, "enableLowerLimit.ch"},
      {[&] { one.enableUpperLimit(1); }, "enableUpperLimit.ch"},
      {[&] { two.chType(2); }, "chType.ch"},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << c.name;
    } catch (const IllegalChannel& e) {
      EXPECT_EQ(e.name, c.name);
      EXPECT_NE(std::string(e.what()).find("IllegalValue"), std::string::npos);
    }
  }
  // Channel 1, refused by the one-channel record above, is valid here.
  EXPECT_NO_THROW(two.judgeTime(1));
}

TEST(RecvData, TimesModesAndSensorKinds) {
  Bytes b = Block({{10, 1}, {11, 0x80}, {16, 0x03}, {18, 0}, {19, 5}});
  RecvData_WKL764B w764(b);
  EXPECT_EQ(w764.getMode10(), 2);
  EXPECT_EQ(w764.getMode11(), 2);
  EXPECT_EQ(w764.getMode16(), 2);
  // A zero in byte 18 is answered as 30, not as 0.
  EXPECT_EQ(w764.getTime18(), 30);
  // 5 minutes in byte 19 come back as 300 seconds.
  EXPECT_EQ(w764.judgeTime(0), 300);
  b[18] = 0x85;  // seconds mark: 5 s
  b[19] = 0x05;  // minutes: 300 s
  EXPECT_EQ(RecvData_WKL767B(b).getTime18(), 5);
  EXPECT_EQ(RecvData_WKL767B(b).judgeTime(0), 300);
  b[10] = 7;
  // A stored mode of 7 answers 0.
  EXPECT_EQ(RecvData_WKL764B(b).getMode10(), 0);

  // The kind comes from byte 16 above bit 0, hence the shift by one. The two records translate the
  // same bits differently: 5, stored as 0x0A, is kind 7 for both, but 4 is 7 for Pt and 4 for TC.
  for (const auto& [bits, pt, tc] : {std::tuple{0, 5, 0}, {1, 6, 1}, {4, 7, 4}, {5, 7, 7}}) {
    Bytes k = Block({{16, static_cast<uint8_t>(bits << 1)}});
    EXPECT_EQ(RecvData_WKL767BPt(k).getSensorKind(), pt);
    EXPECT_EQ(RecvData_WKL767BTC(k).getSensorKind(), tc);
  }
  // Each getter has to mask out its own bits: 0x1A has bit 4 set and low nibble 0x0A, 0x0D gives
  // bit 0 = 1 and bits 1 to 3 = 6, and 0x3C keeps only its low nibble.
  Bytes f = Block({{41, 0x1A}, {63, 0x0D}, {61, 0xFF}, {40, 0x3C}});
  EXPECT_EQ(RecvData_WKL767B(f).getBit41x4(), 1);
  EXPECT_EQ(RecvData_WKL767B(f).getNibble41(), 0x0A);
  EXPECT_EQ(RecvData_RemoteUnit(f).getByte63Bit0(), 1);
  EXPECT_EQ(RecvData_RemoteUnit(f).getByte63Bits1to3(), 6);
  EXPECT_EQ(RecvData_RemoteUnit(f).getByte61Low5(), 0x1F);
  EXPECT_EQ(RecvData_RemoteUnit(f).getChannelNibble(), 0x0C);
}

// The device core's records and the record-file library's accessors read one
// block alike wherever their rules are the same.
TEST(RecvData, EveryReaderReadsTheSameFields) {
  std::vector<Bytes> blocks;
  // Since 37 is odd, the 64 values within a block all differ, so a reader that used a wrong offset
  // would return a different value.
  for (uint8_t seed : {1, 77, 200}) {
    Bytes b(64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed + i * 37);
    blocks.push_back(b);
  }
  Bytes off(64, 0);  // both limits at their off values, light-sensor marks
  PutWord(off, 20, 0xF060);
  PutWord(off, 22, 11000);
  off[28] = 0x4B;
  off[62] = 0xA4;
  blocks.push_back(off);
  Bytes equal = off;  // equal limits, a name of eight letters
  PutWord(equal, 22, 0xF060);
  for (size_t i = 52; i < 60; ++i) equal[i] = static_cast<uint8_t>('A' + i - 52);
  blocks.push_back(equal);

  for (Bytes& b : blocks) {
    // Prints the whole block with any failure, as the seed is no longer known here.
    SCOPED_TRACE(::testing::PrintToString(b));
    const RecvData_WKL764B one(b);
    const RecvData_WKL769B two(b);
    const RecvData_WKL767B w767(b);
    const PrmRemoteAdapterWKL764 prm(b.data(), 64);
    const PrmRemoteAdapterWKL767 prm767(b.data(), 64);

    EXPECT_EQ(one.getSerial(), prm.GetSerial());
    // Both end a name at its end; only the accessor ends it at a zero inside.
    if (std::find(b.begin() + 52, b.begin() + 60, 0) == b.begin() + 60) {
      EXPECT_EQ(one.getName(), prm.GetName());
    }
    // With the light-sensor marks the record answers 166 in place of the stored byte, so the two
    // are compared only without them.
    if (!one.isLx()) {
      EXPECT_EQ(one.getSubType(), prm.GetSubType());
    }
    EXPECT_EQ(one.getWord0(), prm.GetInterval());
    // The field at 2 is four bytes; the accessor reads eight from there.
    EXPECT_EQ(one.getDword2(), static_cast<uint32_t>(prm.GetU64At2()));
    EXPECT_EQ(one.getDword12(), prm.GetU32At12());
    EXPECT_EQ(one.getTime18(), prm.GetTimeAt18());
    // Each model's record is paired with its own adapter, because the WKL764B and WKL767B need not
    // read a field by the same rule.
    EXPECT_EQ(w767.getTime18(), prm767.GetTimeAt18());
    EXPECT_EQ(one.judgeTime(0), prm.GetJudgeTime(0));
    EXPECT_EQ(two.judgeTime(1), prm.GetJudgeTime(1));
    // Both sides are cut to 16 bits so that a difference in signedness does not count as a
    // difference in value.
    EXPECT_EQ(static_cast<uint16_t>(one.lowerLimit(0)), prm.GetLowerLimit(0));
    EXPECT_EQ(static_cast<uint16_t>(one.upperLimit(0)), prm.GetUpperLimit(0));
    // The accessor answers with a number, and only 1 counts as enabled.
    EXPECT_EQ(one.enableLowerLimit(0), prm.GetEnableLowerLimit(0) == 1);
    EXPECT_EQ(one.enableUpperLimit(0), prm.GetEnableUpperLimit(0) == 1);
    EXPECT_EQ(w767.enableLowerLimit(0), prm767.GetEnableLowerLimit(0) == 1);
    EXPECT_EQ(w767.enableUpperLimit(0), prm767.GetEnableUpperLimit(0) == 1);
    EXPECT_EQ(one.chType(0), prm.GetChType(0));
    EXPECT_EQ(two.chType(1), prm.GetChType(1));
    EXPECT_EQ(one.getWord30(), prm.GetDataBytes());
    EXPECT_EQ(one.getWord32(), prm.GetU16At32());
    EXPECT_EQ(one.getWord34(), prm.GetDataId());
    EXPECT_EQ(w767.getNibble41(), prm767.GetNibbleAt41());
    EXPECT_EQ(w767.getBit41x4(), prm767.GetFlagAt41());
    EXPECT_EQ(one.getByte60(), static_cast<uint8_t>(prm.GetUnitNumber()));
    // The accessor returns the whole of byte 63, so it is masked down to the one bit that the
    // record reports.
    EXPECT_EQ(one.getByte63Bit0(), prm.GetU8At63() & 1);
  }
}

}  // namespace
