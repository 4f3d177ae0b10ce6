/*
 * Checks how a record's ID word and parameter block turn into a model name: the type taken from
 * the ID's bits, then the table lookup in its standard and OEM columns, then names that depend on
 * bytes of a 64-byte block. SetOemIndex changes a column shared by the whole process, so the tests
 * that move it leave it at 0 for the next one. The last test flips that column on one thread while
 * others look names up.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "lib/QvFl/ModelName.h"
#include "lib/QvFl/tests/Fixtures.h"

using namespace qvfl;
using qvfl_test::IdOf;

// Bit 16 remaps just the fields 63, 81, 97 and 99; the rows for 9 and 127 show that other fields
// ignore it.
TEST(QvFlModelNameTest, ModelTypeFromId) {
  const struct {
    uint32_t field;
    bool bit16;
    int expected;
  } cases[] = {
      {97, false, 97}, {97, true, 258}, {63, false, 63}, {63, true, 276},  {81, true, 257},
      {99, true, 259}, {9, false, 9},   {9, true, 9},    {127, true, 127}, {0, false, 0},
  };
  // The low bits 0x0FFF stand in for a serial and must not affect the result: field 97 with bit 16
  // gives 0x00C30FFF, which has to read as 258.
  for (const auto& c : cases)
    EXPECT_EQ(ModelTypeFromId(c.field << 17 | (c.bit16 ? 0x10000u : 0u) | 0x0FFFu), c.expected)
        << c.field << " " << c.bit16;
}

// Every row of the table in both columns, and the rows that have no name.
TEST(QvFlModelNameTest, LookupInBothColumns) {
  // Type 77 appears twice because its low part matters: 0x5123 and 0x4123 give different standard
  // names but the same OEM name. The sub-type 0xA6 row sits one past the last named value, 165.
  const struct {
    uint32_t id;
    uint8_t subType;
    const wchar_t* standard;
    const wchar_t* oem;
  } rows[] = {
      {IdOf(5), 0, L"KL-32Ui", L"KL-32Ui"},
      {IdOf(7), 0, L"KL-30Ui", L"KL-30Ui"},
      {IdOf(9), 0, L"KL-34wf", L"WK-42"},
      {IdOf(10), 0, L"KL-38wf", L"WN-42"},
      {IdOf(11), 0, L"KL-34nw", L"WK-42N"},
      {IdOf(12), 0, L"KL-38nw", L"WN-42N"},
      {IdOf(13), 0, L"KL-37wf", L"KL-37wf"},
      {IdOf(14), 0, L"KL-37nw", L"KL-37nw"},
      {IdOf(22), 0, L"KL24", L"KL24"},
      {IdOf(23), 0, L"KL28", L"KL28"},
      {IdOf(24), 0, L"KL27", L"KL27"},
      {IdOf(26), 0, L"KL-34wb", L"KL-34wb"},
      {IdOf(27), 0, L"KL-38wb", L"KL-38wb"},
      {IdOf(28), 0, L"KL-37wb", L"KL-37wb"},
      {IdOf(29), 0, L"KL34A", L"KL34A"},
      {IdOf(30), 0, L"KL38A", L"KL38A"},
      {IdOf(41), 0, L"WKL-766DC", L"WKJ-88"},
      {IdOf(43), 0, L"WKL766B", L"WKL766B"},
      {IdOf(44), 0, L"WKL766BW", L"WKL766BW"},
      {IdOf(56), 0, L"KL-364NW", L"KL-364NW"},
      {IdOf(57), 0, L"KL-364AW", L"KL-364AW"},
      {IdOf(58), 0, L"KL-368NW", L"KL-368NW"},
      {IdOf(59), 0, L"KL-368AW", L"KL-368AW"},
      {IdOf(64), 0, L"WKL764B", L"WKL764B"},
      {IdOf(65), 0, L"WKL768B", L"WKL768B"},
      {IdOf(66), 0, L"WKL769B", L"WKL769B"},
      {IdOf(77, 0x5123), 0, L"WKL-766", L"WK-89BW"},
      {IdOf(77, 0x4123), 0, L"WKL-766C", L"WK-89BW"},
      {IdOf(78), 0, L"WKL-766NW", L"WK-89BN"},
      {IdOf(79), 0, L"WKL-766GSM", L"WKL-766GSM"},
      {IdOf(80), 0, L"WKL-766AW", L"WK-89BM"},
      {IdOf(81), 0, L"WKL-766MBS", L"WKL-766MBS"},
      {IdOf(92), 0, L"WKL-764", L"WKV-84S"},
      {IdOf(93), 0, L"WKL-768", L"WKV-94S"},
      {IdOf(94), 0, L"WKL-769", L"WNV-84S"},
      {IdOf(96), 0, L"WKL-732", L"WKL-732"},
      {IdOf(97), 161, L"WKL-767-TC", L"WMV-84-TC"},
      {IdOf(97), 162, L"WKL-767-Pt", L"WMV-84-Pt"},
      {IdOf(97), 163, L"WKL-767-mA", L"WMV-84-mA"},
      {IdOf(97), 164, L"WKL-767-V", L"WMV-84-V"},
      {IdOf(97), 165, L"WKL-767-P", L"WMV-84-P"},
      {IdOf(98), 0, L"WKL-730", L"WKL-730"},
      {IdOf(99), 0, L"WKL-763", L"WKL-763"},
      {IdOf(257), 0, L"WKL766BM", L"WKL766BM"},
      {IdOf(258), 161, L"WKL767B-TC", L"WKL767B-TC"},
      {IdOf(258), 162, L"WKL767B-Pt", L"WKL767B-Pt"},
      {IdOf(258), 163, L"WKL767B-mA", L"WKL767B-mA"},
      {IdOf(258), 164, L"WKL767B-V", L"WKL767B-V"},
      {IdOf(258), 165, L"WKL767B-P", L"WKL767B-P"},
      {IdOf(259), 0, L"WKL763B", L"WKL763B"},
      // No entry: empty in both columns.
      {IdOf(63), 0, L"", L""},
      {IdOf(276), 0, L"", L""},
      {IdOf(97), 0xA6, L"", L""},
      {IdOf(258), 0, L"", L""},
      {IdOf(100), 0, L"", L""},
  };
  // The column is set once per pass, since LookupModelName takes it from shared state and not from
  // an argument.
  for (int column : {0, 1}) {
    SetOemIndex(column);
    for (const auto& r : rows)
      EXPECT_EQ(LookupModelName(r.id, r.subType), column ? r.oem : r.standard)
          << std::hex << r.id << " sub " << int(r.subType) << " column " << column;
  }
  // The loop ends on column 1, so reading 0 here proves that an out-of-range index selects column
  // 0 instead of leaving the old choice.
  SetOemIndex(2);
  EXPECT_EQ(OemIndex(), 0);
  EXPECT_EQ(LookupModelName(IdOf(9), 0), L"KL-34wf");
}

TEST(QvFlModelNameTest, LightSensorRemoteUnit) {
  // Defaults describe a block that qualifies apart from its two mark bytes, so each check below
  // can spoil one condition at a time. The ID lies at byte 36 and the sub-type at byte 62.
  auto block = [](uint8_t b27, uint8_t b28, uint8_t sub = 0xA4, int type = 258) {
    qvfl_test::Bytes p(64, 0);
    qvfl_test::PutU32(p, 36, IdOf(type));
    p[27] = b27;
    p[28] = b28;
    p[62] = sub;
    return p;
  };
  SetOemIndex(0);
  const uint32_t id = IdOf(258);
  // In 0x78 the nibbles 7 and 8 are complements (7 ^ 8 = 15) and bit 3 is set; 0x69 passes
  // likewise with 6 and 9. Byte 27 differs between the two, showing that different low bits will
  // do.
  EXPECT_TRUE(IsLuxRemoteUnit(block(0x01, 0x78)));
  EXPECT_EQ(ChannelModelName(id, block(0x08, 0x69)), L"WKL767B-Lx");
  // Each mark missing: the unit is named by its sub-type.
  EXPECT_EQ(ChannelModelName(id, block(0x10, 0x78)), L"WKL767B-V");  // byte 27 bits 0-3 clear
  EXPECT_EQ(ChannelModelName(id, block(0x01, 0x70)), L"WKL767B-V");  // nibbles do not complement
  EXPECT_EQ(ChannelModelName(id, block(0x01, 0xF0)), L"WKL767B-V");  // bit 3 clear
  // Valid marks are not enough: the sub-type must be 0xA4, and type 97 is refused although its ID
  // differs from 258 only in bit 16.
  EXPECT_FALSE(IsLuxRemoteUnit(block(0x01, 0x78, 0xA3)));
  EXPECT_FALSE(IsLuxRemoteUnit(block(0x01, 0x78, 0xA4, 97)));
  // At 63 bytes all the bytes examined, up to 62, are still there, so the refusal must come from
  // the length itself.
  for (size_t size : {63u, 65u}) {
    auto p = block(0x01, 0x78);
    p.resize(size);
    EXPECT_FALSE(IsLuxRemoteUnit(p)) << size;
  }
  // Sub-type from byte 62 only for types 97 and 258.
  EXPECT_EQ(ChannelModelName(IdOf(97), block(0, 0, 0xA1, 97)), L"WKL-767-TC");
  // Byte 62 holds 0xA1 here too, yet a type without sub-types keeps its plain name.
  EXPECT_EQ(ChannelModelName(IdOf(64), block(0, 0, 0xA1, 64)), L"WKL764B");
  // An empty block has no byte 62, so type 97 finds no sub-type and gets an empty name.
  EXPECT_EQ(ChannelModelName(IdOf(97), {}), L"");
}

// The column switch and lookups run on different threads without a race: a
// lookup sees one whole column or the other.
TEST(QvFlModelNameTest, SwitchWhileLooking) {
  // Atomic because the flipper writes it while the readers poll it.
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (int i = 0; i < 2000; ++i) SetOemIndex(i % 2);
    stop = true;
  });
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      // A reader that starts after the flipper has finished may do no lookups at all, and the test
      // still passes.
      while (!stop) {
        const std::wstring name = LookupModelName(IdOf(9), 0);
        EXPECT_TRUE(name == L"KL-34wf" || name == L"WK-42");
      }
    });
  // The flipper is joined first because it sets stop, which is what lets the readers end.
  flipper.join();
  for (std::thread& r : readers) r.join();
  // The last flip, i = 1999, leaves column 1 selected, which would carry over into later tests.
  SetOemIndex(0);
}
