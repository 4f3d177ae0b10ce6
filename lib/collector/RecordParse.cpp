#include "lib/collector/RecordParse.h"

#include <algorithm>
#include <cstring>

namespace quorvel::collector {
namespace {

// One copy of a run of source bytes [from, to] to a destination offset.
struct Run {
  uint16_t dst;
  uint16_t from;
  uint16_t to;
};

template <size_t N>
void ApplyRuns(uint8_t* record, const uint8_t* src, const Run (&runs)[N]) {
  for (const Run& run : runs) std::memcpy(record + run.dst, src + run.from, run.to - run.from + 1u);
}

// Data-list header areas by format (offsets of the serial record).
constexpr Run kFormat0448[] = {
    {580, 64, 65},   {582, 66, 77},   {596, 78, 93},   {612, 94, 95},   {614, 96, 96},
    {615, 97, 97},   {616, 98, 105},  {624, 106, 106}, {625, 107, 107}, {628, 108, 111},
    {632, 112, 112}, {633, 113, 120}, {641, 121, 121}, {642, 122, 159}, {680, 160, 160},
    {681, 162, 163}, {682, 164, 191}, {714, 192, 223}, {746, 224, 271}, {794, 272, 319},
};
constexpr Run kFormat0457[] = {
    {844, 64, 65},    {846, 66, 73},    {854, 74, 74},    {855, 75, 75},    {856, 76, 79},
    {860, 80, 80},    {861, 81, 81},    {862, 82, 85},    {866, 86, 86},    {868, 87, 90},
    {872, 91, 91},    {874, 92, 95},    {878, 96, 96},    {880, 97, 104},   {888, 105, 108},
    {892, 109, 112},  {896, 113, 117},  {901, 118, 119},  {904, 120, 127},  {912, 128, 207},
    {992, 208, 209},  {994, 210, 225},  {1010, 226, 227}, {1012, 228, 231}, {1016, 232, 235},
    {1020, 236, 243}, {1028, 244, 247}, {1032, 248, 255},
};
constexpr Run kFormat0467[] = {
    {1040, 64, 65},   {1042, 66, 73},   {1050, 74, 74},   {1051, 75, 75},   {1052, 76, 79},
    {1056, 80, 80},   {1057, 81, 81},   {1058, 82, 85},   {1062, 86, 86},   {1063, 87, 90},
    {1067, 91, 91},   {1068, 92, 95},   {1072, 96, 96},   {1073, 97, 104},  {1081, 105, 108},
    {1085, 109, 112}, {1089, 113, 117}, {1094, 118, 127}, {1104, 128, 207}, {1184, 208, 208},
    {1185, 209, 209}, {1186, 210, 225}, {1202, 226, 229}, {1206, 230, 231}, {1208, 232, 235},
    {1212, 236, 243}, {1220, 244, 247}, {1224, 248, 255},
};
constexpr Run kFormat0464[] = {{1232, 64, 255}};
constexpr Run kFormat22F4[] = {
    {1566, 37, 37},   {1568, 110, 117}, {1576, 118, 121}, {1580, 64, 71},   {1589, 72, 79},
    {1598, 80, 83},   {1602, 84, 84},   {1604, 85, 88},   {1608, 89, 89},   {1610, 90, 93},
    {1614, 94, 94},   {1616, 95, 98},   {1620, 99, 99},   {1622, 100, 103}, {1626, 104, 104},
    {1628, 105, 108}, {1632, 109, 109}, {1634, 122, 122}, {1635, 123, 123},
};
constexpr Run kCommon[] = {
    {1424, 2, 3},   {1426, 4, 5},   {1428, 6, 9},   {1432, 10, 13}, {1437, 14, 17},
    {1441, 18, 21}, {1448, 22, 25}, {1452, 26, 29}, {1456, 30, 36}, {1464, 38, 39},
    {1466, 40, 41}, {1468, 42, 43}, {1470, 44, 45}, {1480, 54, 57}, {1484, 60, 61},
};
constexpr Run kHeaderOnly[] = {{1472, 46, 49}, {1476, 50, 53}};
constexpr Run kInitOnly[] = {{1486, 62, 63}};

// The layouts read the first 320 bytes of the reply.
constexpr size_t kDataListBytes = 320;

}  // namespace

void ParseLoggerHeader(uint8_t* record, uint32_t base, const uint8_t h[64]) {
  uint8_t* p = record + base;
  std::memcpy(p + 0, h + 0, 2);
  std::memcpy(p + 2, h + 2, 8);
  std::memcpy(p + 11, h + 10, 8);
  std::memcpy(p + 20, h + 18, 14);
  std::memcpy(p + 35, h + 32, 4);
  std::memcpy(p + 40, h + 36, 2);
  std::memcpy(p + 44, h + 38, 4);
  p[48] = h[42];
  p[49] = h[43];
  // The two bytes after h 42 and h 43 carry h 44 and h 45.
  p[50] = h[44];
  p[51] = h[45];
  std::memcpy(p + 52, h + 44, 4);
  p[56] = h[48];
  p[57] = h[49];
  p[58] = h[50];
  p[59] = h[53];  // the byte after h 50 carries h 53
  std::memcpy(p + 60, h + 51, 2);
  std::memcpy(p + 62, h + 53, 2);
  p[64] = h[55];
  p[65] = h[56];
  p[66] = h[57];
  std::memcpy(p + 68, h + 58, 2);
  std::memcpy(p + 70, h + 60, 2);
  std::memcpy(p + 72, h + 62, 2);
}

uint16_t ParseCollectorDataHeader(uint8_t* record, uint32_t base, const uint8_t c[64]) {
  uint8_t* p = record + base;
  std::memcpy(p + 0, c + 0, 2);
  std::memcpy(p + 2, c + 2, 8);
  std::memcpy(p + 20, c + 18, 12);
  std::memcpy(p + 32, c + 30, 2);
  p[35] = c[32];
  p[36] = c[33];
  p[37] = c[34];
  std::memcpy(p + 40, c + 36, 2);
  std::memcpy(p + 44, c + 38, 4);
  p[48] = c[42];
  p[49] = c[43];
  p[56] = c[48];
  // The collector counts two bytes more than it holds; a value below 2 means
  // it holds nothing (never a wrapped count).
  const uint16_t raw = Le16(c + 58);
  const uint16_t count = raw < 2 ? 0 : static_cast<uint16_t>(raw - 2);
  PutLe16(p + 68, count);
  return count;
}

bool IsListedDataListFormat(uint16_t format) {
  return format == 0x0448 || format == 0x0486 || format == 0x0457 || format == 0x0467 || format == 0x0464 ||
         format == 0x22F4;
}

uint16_t ParseDataListHeader(uint8_t* record, const uint8_t* r, size_t length, bool forInitDataGet) {
  uint8_t src[kDataListBytes] = {};
  if (r) std::memcpy(src, r, std::min(length, kDataListBytes));
  ApplyRuns(record, src, kCommon);
  if (forInitDataGet)
    ApplyRuns(record, src, kInitOnly);
  else
    ApplyRuns(record, src, kHeaderOnly);
  const uint16_t format = Le16(src + 2);
  switch (format) {
    case 0x0448:
    case 0x0486:
      ApplyRuns(record, src, kFormat0448);
      break;
    case 0x0457:
      ApplyRuns(record, src, kFormat0457);
      break;
    case 0x0467:
      ApplyRuns(record, src, kFormat0467);
      break;
    case 0x0464:
      ApplyRuns(record, src, kFormat0464);
      break;
    case 0x22F4:
      ApplyRuns(record, src, kFormat22F4);
      break;
    default:
      break;
  }
  return format;
}

namespace {
void UnitEntryCommon(uint8_t* e, const uint8_t* s) {
  std::memcpy(e + 0, s + 0, 2);
  std::memcpy(e + 2, s + 2, 2);
  e[4] = s[4];
  std::memcpy(e + 6, s + 5, 2);
  std::memcpy(e + 8, s + 7, 2);
  std::memcpy(e + 10, s + 9, 2);
  std::memcpy(e + 12, s + 11, 4);
  std::memcpy(e + 16, s + 15, 4);
  e[21] = s[19];
  e[22] = s[20];
}
}  // namespace

void MakeRemoteUnitEntry(uint8_t entry[32], const uint8_t s[22], uint32_t records) {
  UnitEntryCommon(entry, s);
  entry[23] = s[21];
  entry[25] = static_cast<uint8_t>(records);
  std::memcpy(entry + 28, s + 5, 4);
}

void MakeTempEntry(uint8_t entry[32], const uint8_t s[22]) {
  UnitEntryCommon(entry, s);
  std::memcpy(entry + 28, s + 5, 4);
}

void MakeMonitorEntry(uint8_t entry[32], const uint8_t s[32]) {
  UnitEntryCommon(entry, s);
  entry[23] = s[21];
  std::memcpy(entry + 28, s + 24, 4);
}

void MakeDataHeaderEntry(uint8_t entry[64], const uint8_t s[64]) {
  std::memset(entry, 0, 64);
  std::memcpy(entry + 2, s + 2, 4);
  std::memcpy(entry + 6, s + 6, 8);
  std::memcpy(entry + 15, s + 14, 8);
  std::memcpy(entry + 24, s + 22, 8);
  std::memcpy(entry + 32, s + 30, 7);
  std::memcpy(entry + 40, s + 38, 8);
  std::memcpy(entry + 48, s + 46, 12);
  std::memcpy(entry + 60, s + 60, 4);
}

void MakeExtraHeader(uint8_t extra[70], const uint8_t* r, size_t length) {
  uint8_t src[124] = {};
  if (r) std::memcpy(src, r, std::min(length, sizeof src));
  std::memset(extra, 0, 70);
  extra[0] = src[37];
  std::memcpy(extra + 2, src + 110, 8);
  std::memcpy(extra + 10, src + 118, 4);
  std::memcpy(extra + 14, src + 64, 8);
  std::memcpy(extra + 23, src + 72, 8);
  for (int k = 0; k < 6; ++k) {
    std::memcpy(extra + 32 + 6 * k, src + 80 + 5 * k, 4);
    extra[36 + 6 * k] = src[84 + 5 * k];
  }
  extra[68] = src[122];
  extra[69] = src[123];
}

void CopyText(uint8_t* field, const char* text, size_t size) {
  if (text) std::memcpy(field, text, strnlen(text, size));
}

void SettingsBlock(uint8_t b[64], uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5,
                   uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11, uint16_t a12,
                   uint16_t a13, uint8_t a14, uint32_t a15, uint8_t a16, uint8_t a17) {
  std::memset(b, 0, 64);
  PutLe16(b + 0, a1);
  CopyText(b + 2, a2, 8);
  CopyText(b + 10, a3, 8);
  CopyText(b + 18, a4, 14);
  b[32] = a5;
  b[33] = a6;
  b[42] = a7;
  b[43] = a8;
  b[48] = a9;
  b[49] = a10;
  b[50] = a11;
  PutLe16(b + 51, a13);
  PutLe16(b + 53, a12);
  b[55] = a14;
  b[56] = a16;
  PutLe32(b + 58, a15);
  b[62] = a17;
}

void PutKL7SSettings(uint8_t b[64], uint16_t a1, const char* a2, const char* a3, uint8_t a4, uint8_t a5,
                     uint8_t a6, uint8_t a7, uint8_t a8, uint16_t a9, uint16_t a10, uint16_t a11, uint8_t a12,
                     uint8_t a13, uint8_t a14, uint32_t a15) {
  PutLe16(b + 0, a1);
  std::memset(b + 2, 0, 8);
  CopyText(b + 2, a2, 8);
  std::memset(b + 18, 0, 14);
  CopyText(b + 18, a3, 14);
  b[33] = a4;
  b[35] = a5;
  b[42] = a6;
  b[43] = a7;
  b[48] = a8;
  PutLe16(b + 49, a9);
  PutLe16(b + 51, a10);
  PutLe16(b + 53, a11);
  b[55] = a12;
  b[56] = a13;
  b[57] = a14;
  PutLe32(b + 58, a15);
}

}  // namespace quorvel::collector
