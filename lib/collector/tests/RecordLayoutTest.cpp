// The receive-record layouts: where each byte of the logger header and of
// the data-list header of command 0x20 lands, format by format, checked at
// the first and last byte of every field with a source whose byte i holds i.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "lib/collector/PcGetDataAll.h"
#include "lib/collector/RecordParse.h"

namespace {

using quorvel::collector::ParseDataListHeader;
using quorvel::collector::ParseLoggerHeader;
using Places = std::vector<std::pair<uint32_t, uint32_t>>;  // record offset, source byte

// Byte i holds i modulo 256, so a copied byte shows which source byte it came from. Past 255 the
// values start again: byte 271 holds 15 and byte 319 holds 63.
std::vector<uint8_t> Source(size_t n) {
  std::vector<uint8_t> r(n);
  for (size_t i = 0; i < n; ++i) r[i] = static_cast<uint8_t>(i);
  return r;
}

// Compares chosen record bytes with the source bytes they should hold, then checks that the
// offsets in the second list are 0. The caller must pass a record that was zero-filled before
// parsing, since a gap the parser skips keeps whatever was there.
void ExpectPlaces(const std::vector<uint8_t>& record, const Places& places,
                  const std::vector<uint32_t>& zero) {
  // The mask matches the wrap in Source: source byte 272 is expected as 16.
  for (const auto& [offset, source] : places) EXPECT_EQ(record[offset], source & 0xFF) << "offset " << offset;
  for (uint32_t offset : zero) EXPECT_EQ(record[offset], 0) << "gap " << offset;
}

// Two source ranges are used twice: byte 44 lands at 1538 and again at 1540, and byte 53 at 1547
// and again at 1550. A plain block copy would fail here, because the offsets drift away from the
// source by the gaps: byte 9 lands at 1497 but byte 10 at 1499, leaving 1498 at zero.
TEST(RecordLayout, TheLoggerHeaderKeepsItsOverlapsAndGaps) {
  std::vector<uint8_t> record(PC_GET_DATA_ALL_SIZE, 0);
  const auto h = Source(64);
  ParseLoggerHeader(record.data(), 1488, h.data());
  ExpectPlaces(
      record, {{1488, 0},  {1489, 1},  {1490, 2},  {1497, 9},  {1499, 10}, {1506, 17}, {1508, 18}, {1520, 30},
               {1521, 31}, {1523, 32}, {1526, 35}, {1528, 36}, {1529, 37}, {1532, 38}, {1535, 41}, {1536, 42},
               {1537, 43}, {1538, 44}, {1539, 45}, {1540, 44}, {1543, 47}, {1544, 48}, {1545, 49}, {1546, 50},
               {1547, 53}, {1548, 51}, {1549, 52}, {1550, 53}, {1551, 54}, {1552, 55}, {1553, 56}, {1554, 57},
               {1556, 58}, {1557, 59}, {1558, 60}, {1559, 61}, {1560, 62}, {1561, 63}},
      {1498, 1507, 1522, 1527, 1530, 1531, 1555, 1562});
  // The USB record: the same layout 1400 lower.
  std::vector<uint8_t> usb(664, 0);
  // Base 88 is 1488 - 1400, so each expected offset is the one above less 1400: 1547 becomes 147
  // (88 + 59), 1556 becomes 156, and the gap at 1498 becomes 98.
  ParseLoggerHeader(usb.data(), 88, h.data());
  EXPECT_EQ(usb[88 + 59], 53);
  EXPECT_EQ(usb[156], 58);
  EXPECT_EQ(usb[98], 0);
}

TEST(RecordLayout, TheDataListHeaderOfEachFormat) {
  // One format code with the places particular to it. The zero list mixes gaps inside the format's
  // own area with bytes of areas that belong to other formats, so a parser that fills the wrong
  // area is caught.
  struct Format {
    uint16_t code;
    Places places;
    std::vector<uint32_t> zero;
  };
  // 0x0448 and 0x0486 share the area from 580 to 841. The others start at 844, 1040, 1232 and
  // 1566, each taking its first bytes from r 64 on, except 0x22F4, which also draws on r 37 and
  // has its fields out of source order. The unknown code 0x1234 must leave the listed starts of
  // all these areas at zero.
  const std::vector<Format> formats = {
      {0x0448,
       {{580, 64},  {581, 65},  {582, 66},  {593, 77},  {596, 78},  {611, 93},  {612, 94},  {614, 96},
        {615, 97},  {616, 98},  {623, 105}, {624, 106}, {625, 107}, {628, 108}, {631, 111}, {632, 112},
        {633, 113}, {640, 120}, {641, 121}, {642, 122}, {679, 159}, {680, 160}, {681, 162}, {682, 164},
        {709, 191}, {714, 192}, {745, 223}, {746, 224}, {793, 271}, {794, 272}, {841, 319}},
       {594, 595, 626, 627, 710, 713, 842, 844}},
      {0x0486, {{580, 64}, {841, 319}}, {844}},
      {0x0457,
       {{844, 64},   {845, 65},   {846, 66},   {853, 73},   {854, 74},   {855, 75},   {856, 76},
        {859, 79},   {860, 80},   {861, 81},   {862, 82},   {865, 85},   {866, 86},   {868, 87},
        {871, 90},   {872, 91},   {874, 92},   {877, 95},   {878, 96},   {880, 97},   {887, 104},
        {888, 105},  {891, 108},  {892, 109},  {895, 112},  {896, 113},  {900, 117},  {901, 118},
        {902, 119},  {904, 120},  {911, 127},  {912, 128},  {991, 207},  {992, 208},  {993, 209},
        {994, 210},  {1009, 225}, {1010, 226}, {1011, 227}, {1012, 228}, {1015, 231}, {1016, 232},
        {1019, 235}, {1020, 236}, {1027, 243}, {1028, 244}, {1031, 247}, {1032, 248}, {1039, 255}},
       {580, 867, 873, 879, 903, 1040}},
      {0x0467,
       {{1040, 64},  {1041, 65},  {1042, 66},  {1049, 73},  {1050, 74},  {1051, 75},  {1052, 76},
        {1055, 79},  {1056, 80},  {1057, 81},  {1058, 82},  {1061, 85},  {1062, 86},  {1063, 87},
        {1066, 90},  {1067, 91},  {1068, 92},  {1071, 95},  {1072, 96},  {1073, 97},  {1080, 104},
        {1081, 105}, {1084, 108}, {1085, 109}, {1088, 112}, {1089, 113}, {1093, 117}, {1094, 118},
        {1103, 127}, {1104, 128}, {1183, 207}, {1184, 208}, {1185, 209}, {1186, 210}, {1201, 225},
        {1202, 226}, {1205, 229}, {1206, 230}, {1207, 231}, {1208, 232}, {1211, 235}, {1212, 236},
        {1219, 243}, {1220, 244}, {1223, 247}, {1224, 248}, {1231, 255}},
       {844, 1232}},
      {0x0464, {{1232, 64}, {1300, 132}, {1423, 255}}, {580, 844, 1040}},
      {0x22F4,
       {{1566, 37},  {1568, 110}, {1575, 117}, {1576, 118}, {1579, 121}, {1580, 64},
        {1587, 71},  {1589, 72},  {1596, 79},  {1598, 80},  {1601, 83},  {1602, 84},
        {1604, 85},  {1607, 88},  {1608, 89},  {1610, 90},  {1613, 93},  {1614, 94},
        {1616, 95},  {1619, 98},  {1620, 99},  {1622, 100}, {1625, 103}, {1626, 104},
        {1628, 105}, {1631, 108}, {1632, 109}, {1634, 122}, {1635, 123}},
       {1567, 1588, 1597, 1603, 1609, 1615, 1621, 1627, 1633, 580, 1232}},
      {0x1234, {}, {580, 844, 1040, 1232, 1566}},
  };
  // These places are filled whatever the format, 0x1234 included. The first two are the format
  // code itself, from r 2..3.
  const Places common = {{1424, 2},  {1425, 3},  {1426, 4},  {1428, 6},  {1431, 9},  {1432, 10},
                         {1435, 13}, {1437, 14}, {1440, 17}, {1441, 18}, {1444, 21}, {1448, 22},
                         {1451, 25}, {1452, 26}, {1455, 29}, {1456, 30}, {1462, 36}, {1464, 38},
                         {1470, 44}, {1471, 45}, {1480, 54}, {1483, 57}, {1484, 60}, {1485, 61}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.code);
    // Both values of the flag run on a fresh record and source, so nothing from one pass can
    // satisfy the checks of the next.
    for (bool init : {false, true}) {
      std::vector<uint8_t> record(PC_GET_DATA_ALL_SIZE, 0);
      auto r = Source(320);
      // The code is stored low byte first, so 0x22F4 gives r 2 = 0xF4 and r 3 = 0x22. This breaks
      // the rule that byte i holds i for these two bytes.
      r[2] = static_cast<uint8_t>(f.code);
      r[3] = static_cast<uint8_t>(f.code >> 8);
      // The format code is returned even when no area belongs to it, as with 0x1234.
      EXPECT_EQ(ParseDataListHeader(record.data(), r.data(), r.size(), init), f.code);
      // The second number of a place works as an expected value, not just an index. For r 2..3 the
      // loop below therefore puts in the bytes of the code: with 0x0448, offset 1424 expects 0x48
      // and 1425 expects 0x04.
      Places places = f.places;
      for (auto [offset, source] : common)
        places.emplace_back(offset, source < 2 || source > 3 ? source : r[source]);
      ExpectPlaces(record, places, f.zero);
      // The header command writes 1472..1479, the data start 1486..1487.
      if (init) {
        // With the flag set, r 62..63 are stored and 1472..1479 stay as they were; without it, r
        // 46..53 are stored and 1486..1487 stay.
        ExpectPlaces(record, {{1486, 62}, {1487, 63}}, {1472, 1479});
      } else {
        ExpectPlaces(record, {{1472, 46}, {1475, 49}, {1476, 50}, {1479, 53}}, {1486, 1487});
      }
    }
  }
}

// The record starts as 0xEE rather than zero, which tells a written zero from an untouched byte.
// Only five bytes are passed: the code 0x0448 in r 2..3 and a 7 in r 4, which lands at 1426.
TEST(RecordLayout, AShortDataListHeaderReadsAsZeros) {
  std::vector<uint8_t> record(PC_GET_DATA_ALL_SIZE, 0xEE);
  const std::vector<uint8_t> r = {0, 0, 0x48, 0x04, 7};
  ParseDataListHeader(record.data(), r.data(), r.size(), false);
  EXPECT_EQ(record[1426], 7);
  EXPECT_EQ(record[580], 0);  // r 64 was never sent: zero, not stale bytes
  EXPECT_EQ(record[841], 0);
  EXPECT_EQ(record[842], 0xEE);  // past the area, untouched
}

}  // namespace
