/*
 * Checks how raw logger samples turn into readings, texts and neighbouring values for the channel
 * types that GetQvChType returns. The tests go from table-driven constants and hand-picked edge
 * cases to loops over all 65536 raw codes, which verify round trips and stepping. A raw code is
 * decoded to a scaled integer, from which the real value and the texts follow; encoding goes the
 * other way. Several codes can share one reading in the exponent–mantissa types, so those checks
 * compare readings or the canonical code. The 32-bit cumulative pulse type and the fixed-point
 * formatter have tests of their own at the end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ScriptErrors.h"
#include "file/QvChType.h"

using quorvel::detail::GetQvChType;
using quorvel::detail::QvChTypeBase;
using quorvel::detail::SeriousError;

namespace {

// The output starts as "junk" so that a call which appends to it, or leaves it alone, is caught.
// NumberA does the same.
std::wstring Text(int code, uint16_t raw, int withUnit) {
  std::wstring out = L"junk";
  GetQvChType(code).RawToText16(raw, withUnit, out);
  return out;
}

std::string NumberA(int code, uint16_t raw) {
  std::string out = "junk";
  GetQvChType(code).RawToNumberText(raw, out);
  return out;
}

}  // namespace

// Codes in one row must give the very same object, compared by address, and different rows must
// give different objects. The last row gathers codes without a type of their own, such as -1 and
// 270: they share a fallback with no unit and sample size 0, which still reports itself as
// available.
TEST(FileChType, FactoryMapsCodesToSharedInstancesAndUnits) {
  struct Row {
    std::vector<int> codes;
    const wchar_t* unit;
    int sampleSize;
  };
  const Row rows[] = {
      {{13, 269}, L"°C", 2},
      {{14}, L"°F", 2},
      {{65}, L"hPa", 2},
      {{66}, L"ppm", 2},
      {{67}, L"hPa", 2},
      {{73}, L"lx", 2},
      {{77, 78}, L"pulse", 2},
      {{85}, L"W/cm2", 2},
      {{129}, L"mA", 2},
      {{146}, L"mV", 2},
      {{154}, L"dB", 2},
      {{208, 464}, L"%", 2},
      {{209, 465}, L"%", 2},
      {{329}, L"lxh", 2},
      {{333, 334, 589, 590}, L"pulse", 4},
      {{341}, L"W/cm2h", 2},
      {{352}, L"pulse", 2},
      {{384}, L"V", 2},
      {{1001, 1002, 1003}, L"", 2},
      {{0, 12, -1, 270, 1004, 65536}, L"", 0},
  };
  std::vector<const QvChTypeBase*> seen;
  for (const auto& row : rows) {
    const QvChTypeBase* first = &GetQvChType(row.codes[0]);
    for (int code : row.codes) {
      SCOPED_TRACE(code);
      EXPECT_EQ(&GetQvChType(code), first);
      EXPECT_EQ(GetQvChType(code).GetUnit(), row.unit);
      EXPECT_EQ(GetQvChType(code).GetSampleSize(), row.sampleSize);
      EXPECT_TRUE(GetQvChType(code).IsAvailable());
    }
    seen.push_back(first);
  }
  // Sorting brings equal addresses together, so std::unique would find any instance that two rows
  // share. Types 65 and 67 show the need: both have the unit hPa but must be separate objects.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "twenty distinct instances";
}

// The constants of every 16-bit type, one row each: the raw limits that the
// stepping and range checks rely on, the stored no-data bytes, the divisor
// between scaled value and reading, and the decimals of the number text.
TEST(FileChType, ConstantsOfEveryType) {
  // The limits are raw codes, so a minimum can be the larger number. For type 13, 0xF93E is -1730
  // as a signed value, and less 1000 that is -2730, or -273.0 degrees; 0x7918 is 31000 and gives
  // 3000.0. Patterns are listed in stored order, low byte first: {0x02, 0xF0} is the code 0xF002.
  struct Row {
    int code;
    uint16_t rawMax;
    uint16_t rawMin;
    std::vector<uint8_t> pattern;
    double divisor;  // 0: the type reads differently (checked elsewhere)
    int decimals;    // -1: not a fixed-point number text
  };
  const Row rows[] = {
      {0, 0xFFFF, 0x0000, {}, 0, -1},
      {13, 0x7918, 0xF93E, {0xEE, 0xEE}, 10, 1},
      {14, 0x7918, 0xF93E, {0xEE, 0xEE}, 10, 1},
      {208, 0x7918, 0xF93E, {0xEE, 0xEE}, 0, -1},
      {209, 0x7918, 0xF93E, {0xEE, 0xEE}, 10, 1},
      {65, 0xEEED, 0x0000, {0xEE, 0xEE}, 10, 1},
      {67, 0xEEE0, 0x0000, {0xEE, 0xEE}, 100, 2},
      {73, 0xDA4D, 0x0000, {0xEE, 0xEE}, 100, 2},
      {329, 0xFABE, 0x0000, {}, 1, 0},
      {85, 0x99E7, 0x0000, {0xEE, 0xEE}, 1000, 3},
      {341, 0xEEED, 0x0000, {}, 1000000, 6},
      {77, 0xEFFF, 0x0000, {0x02, 0xF0}, 1, 0},
      {352, 0x3FFF, 0x0000, {0xEE, 0xEE}, 1, 0},
      {384, 0x3FFF, 0x7FFF, {0xEE, 0xEE}, 1000, 3},
      {1001, 0xEFFF, 0x0000, {0xFF, 0xFF}, 1, 0},
      {66, 0x7FFF, 0xF000, {0x00, 0xF0}, 1, 0},
      {129, 0x7FFF, 0xF000, {0x0F, 0xF0}, 100, 2},
      {146, 0x7FFF, 0xF000, {0x0F, 0xF0}, 10, 1},
      {154, 0x7FFF, 0xF000, {0x0F, 0xF0}, 10, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const auto& t = GetQvChType(row.code);
    EXPECT_EQ(t.GetRawMax16(), row.rawMax);
    EXPECT_EQ(t.GetRawMin16(), row.rawMin);
    EXPECT_EQ(t.GetRawMax32(), row.rawMax);
    // The 32-bit limit is the 16-bit code extended with zeros, not with its sign: 0xF93E stays
    // 0x0000F93E.
    EXPECT_EQ(t.GetRawMin32(), row.rawMin);
    EXPECT_EQ(t.GetNoDataPattern(), row.pattern);
    if (row.divisor != 0) {
      // An ordinary code and the top of the range are enough to show the ratio between the two
      // forms.
      for (uint16_t raw : {uint16_t(0x0123), row.rawMax}) {
        EXPECT_DOUBLE_EQ(t.RawToDouble16(raw), t.RawToScaled16(raw) / row.divisor) << raw;
      }
    }
    if (row.decimals >= 0) {
      const std::string text = NumberA(row.code, 0x0123);
      const auto point = text.find('.');
      // Counts the characters after the point; a text without a point has 0 decimals. For type 13,
      // 0x0123 is 291, which gives 291 - 1000 = -709, the text "-70.9" and one decimal.
      EXPECT_EQ(point == std::string::npos ? 0 : int(text.size() - point - 1), row.decimals) << text;
    }
  }
}

// Which raw codes mean "no data" (the stored no-data bytes are in the table
// above).
TEST(FileChType, NoDataCodes) {
  // The codes next to a boundary matter most. For type 77 the data ends at 0xEFFF and 0xF000 is
  // already no data, while for type 66 the no-data codes tested are 0xF000 and 0xF00F, and 0xF010
  // is a reading again. Types 0, 329 and 341 treat 0xEEEE as an ordinary value.
  struct Row {
    int code;
    std::vector<uint16_t> noData;
    std::vector<uint16_t> data;
  };
  const Row rows[] = {
      {0, {}, {0xEEEE, 0xFFFF}},
      {13, {0xEEEE}, {0xEEED, 0xEEEF, 0xFFFF}},
      {65, {0xEEEE}, {0xEEED}},
      {73, {0xEEEE}, {0xDA4D}},
      {329, {}, {0xEEEE}},
      {341, {}, {0xEEEE}},
      {77, {0xF000, 0xFFFF}, {0xEFFF}},
      {352, {0x8000, 0xEEEE}, {0x7FFF}},
      {384, {0x8000}, {0x4005, 0x7FFF}},
      {1001, {0xF000, 0xFFFF}, {0xEFFF}},
      {66, {0xF000, 0xF00F}, {0xF010, 0xEFFF, 0x7FFF}},
      {129, {0xF00F}, {0xF010}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.code);
    const auto& t = GetQvChType(row.code);
    for (uint16_t r : row.noData) {
      EXPECT_TRUE(t.IsNoData16(r)) << r;
      EXPECT_TRUE(t.IsNoData32(0xABCD0000u | r)) << "32-bit form uses the low 16 bits";
      // The dashes come without a unit even though one is asked for.
      EXPECT_EQ(Text(row.code, r, 1), L"----");
    }
    for (uint16_t r : row.data) EXPECT_FALSE(t.IsNoData16(r)) << r;
  }
  // The raw minimum of the signed exponent–mantissa types is itself a no-data code.
  EXPECT_TRUE(GetQvChType(66).IsNoData16(GetQvChType(66).GetRawMin16()));
}

// Each row follows one raw code through every output form. Only the texts for display look at the
// no-data code: 0xEEEE of type 13 shows dashes, yet its scaled value and number text still give
// -5370 and "-537.0".
TEST(FileChType, ConversionEdgeCases) {
  struct Row {
    int code;
    uint16_t raw;
    int32_t scaled;
    double value;
    const char* number;
    const wchar_t* withUnit;
    const wchar_t* plain;
  };
  // Exponent–mantissa codes keep the exponent above a 12-bit mantissa. For type 73, 0x1800 is 2048
  // * 2 = 4096; for type 329, 0xEEEE is 3822 * 16384 = 62619648. Type 146 is signed: in 0xA3F2 the
  // exponent is 2 and the mantissa 1010 - 4096 = -3086, so the value is -12344. Type 208 needs
  // care below zero: raw 995 is -5 tenths, which reads as 0.0 but prints as -1.
  const Row rows[] = {
      {0, 1234, 1234, 1234.0, "1234", L"1234", L"1234"},
      {13, 1000, 0, 0.0, "0.0", L"0.0 °C", L"0.0"},
      {13, 995, -5, -0.5, "-0.5", L"-0.5 °C", L"-0.5"},
      {13, 0xEEEE, -5370, -537.0, "-537.0", L"----", L"----"},
      {13, 0x7918, 30000, 3000.0, "3000.0", L"3000.0 °C", L"3000.0"},
      {13, 0xF93E, -2730, -273.0, "-273.0", L"-273.0 °C", L"-273.0"},
      {14, 1000, 320, 32.0, "32.0", L"32.0 °F", L"32.0"},
      {14, 999, 318, 31.8, "31.8", L"31.8 °F", L"31.8"},
      {208, 995, -5, 0.0, "-1", L"-1 %", L"-1"},
      {208, 1555, 555, 55.0, "55", L"55 %", L"55"},
      {209, 1555, 555, 55.5, "55.5", L"55.5 %", L"55.5"},
      {65, 10132, 10132, 1013.2, "1013.2", L"1013.2 hPa", L"1013.2"},
      {67, 0, 50000, 500.0, "500.00", L"500.00 hPa", L"500.00"},
      {67, 0xEEE0, 111152, 1111.52, "1111.52", L"1111.52 hPa", L"1111.52"},
      {73, 0x1800, 4096, 40.96, "40.96", L"40.96 lx", L"40.96"},
      {73, 5, 5, 0.05, "0.05", L"0.05 lx", L"0.05"},
      {329, 0xEEEE, 62619648, 62619648.0, "62619648", L"62.61 Mlxh", L"62.61"},
      {85, 5, 5, 0.005, "0.005", L"0.005 mW/cm2", L"0.005"},
      {341, 5, 5, 0.000005, "0.000005", L"0.005 mW/cm2h", L"0.005"},
      {77, 0xEFFF, 0xEFFF, 0xEFFF, "61439", L"61439 pulse", L"61439"},
      {352, 12, 12, 12.0, "12", L"12 pulse", L"12"},
      {384, 0x4005, -5, -0.005, "-0.005", L"-5 mV", L"-5"},
      {384, 0x3FFF, 16383, 16.383, "16.383", L"16383 mV", L"16383"},
      {1001, 42, 42, 42.0, "42", L"42", L"42"},
      {66, 0x8FFF, -1, -1.0, "-1", L"-1 ppm", L"-1"},
      {66, 0x9800, -4096, -4096.0, "-4096", L"-4096 ppm", L"-4096"},
      {66, 0x7FFF, 4095 << 7, 4095 << 7, "524160", L"524160 ppm", L"524160"},
      {129, 5, 5, 0.05, "0.05", L"0.05 mA", L"0.05"},
      {146, 0xA3F2, -12344, -1234.4, "-1234.4", L"-1.234 V", L"-1.234"},
      {154, 0x8FFF, -1, -0.1, "-0.1", L"-0.1 dB", L"-0.1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code << " raw " << row.raw);
    const auto& t = GetQvChType(row.code);
    EXPECT_EQ(t.RawToScaled16(row.raw), row.scaled);
    EXPECT_DOUBLE_EQ(t.RawToDouble16(row.raw), row.value);
    EXPECT_EQ(NumberA(row.code, row.raw), row.number);
    std::wstring wide;
    t.RawToNumberText(row.raw, wide);
    // Both overloads must agree. The number texts are plain ASCII, so widening character by
    // character is enough.
    EXPECT_EQ(wide, std::wstring(row.number, row.number + std::char_traits<char>::length(row.number)));
    // 7 shows that any non-zero argument asks for the unit, not just 1.
    EXPECT_EQ(Text(row.code, row.raw, 7), row.withUnit);
    EXPECT_EQ(Text(row.code, row.raw, 0), row.plain);
    std::wstring via32;
    // The upper half, 0x5555, must be ignored for a 16-bit type.
    t.RawToText32(0x55550000u | row.raw, 1, via32);
    EXPECT_EQ(via32, row.withUnit);
  }
}

TEST(FileChType, ScaledAndDoubleToRawEdgeCases) {
  EXPECT_EQ(GetQvChType(14).ScaledToRaw16(321), 1001);
  EXPECT_EQ(GetQvChType(13).DoubleToRaw16(-0.05), 999);
  EXPECT_EQ(GetQvChType(13).DoubleToRaw16(12.34), 1123);
  EXPECT_EQ(GetQvChType(73).DoubleToRaw16(12.34), 1234);
  EXPECT_EQ(GetQvChType(67).ScaledToRaw16(50000), 0);
  EXPECT_EQ(GetQvChType(73).ScaledToRaw16(4097), 0x1800);
  EXPECT_EQ(GetQvChType(73).ScaledToRaw16(-7), 0);
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(-1), 0x8FFF);
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(-4096), 0x9800);
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(524288), 0xF000);
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(-524288), 0xF000);
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(524200), 0x7FFF);
  // INT32_MIN has no positive counterpart in 32 bits, so an encoder that negates its input has to
  // handle it apart.
  EXPECT_EQ(GetQvChType(66).ScaledToRaw16(INT32_MIN), 0xF000);
  EXPECT_EQ(GetQvChType(384).ScaledToRaw16(-5), 0x4005);
  EXPECT_EQ(GetQvChType(0).DoubleToRaw16(-1.9), 0xFFFF);  // truncated to -1, low 16 bits
  EXPECT_EQ(GetQvChType(0).DoubleToRaw16(70000.7), static_cast<uint16_t>(70000));
  // Doubles far outside the 32-bit range saturate instead of overflowing.
  EXPECT_EQ(GetQvChType(13).DoubleToRaw16(1e300), static_cast<uint16_t>(INT32_MAX + 1000u));
  // Saturation gives a negative number here, which this unsigned type clamps to 0.
  EXPECT_EQ(GetQvChType(73).DoubleToRaw16(-1e300), 0);
}

TEST(FileChType, CelsiusSurvivesFahrenheitRoundTripForAllRaws) {
  const auto& f = GetQvChType(14);
  // The counter is wider than the raw code on purpose: a uint16_t would wrap from 0xFFFF to 0 and
  // the loop would never end.
  for (uint32_t r = 0; r <= 0xFFFF; ++r) {
    uint16_t raw = static_cast<uint16_t>(r);
    // The trip can be exact because one raw step, 0.1 °C, is 0.18 °F and so wider than the 0.1 °F
    // of the scaled value. No two neighbouring codes need to share a scaled number.
    ASSERT_EQ(f.ScaledToRaw16(f.RawToScaled16(raw)), raw) << r;
    ASSERT_EQ(f.DoubleToRaw16(f.RawToDouble16(raw)), raw) << r;
  }
}

TEST(FileChType, ScaledAndDoubleRoundTripsOverAllRaws) {
  // Types whose encoding is one-to-one over the whole 16-bit range.
  for (int code : {0, 13, 208, 209, 65, 67, 77, 352, 1001}) {
    const auto& t = GetQvChType(code);
    for (uint32_t r = 0; r <= 0xFFFF; ++r) {
      uint16_t raw = static_cast<uint16_t>(r);
      ASSERT_EQ(t.ScaledToRaw16(t.RawToScaled16(raw)), raw) << code << " " << r;
      if (code != 208) {  // humidity reads whole percent as a double
        ASSERT_EQ(t.DoubleToRaw16(t.RawToDouble16(raw)), raw) << code << " " << r;
      }
    }
  }
  // Exponent–mantissa types: every raw reads back to the canonical code of
  // its value, and the canonical codes are fixed points of both trips.
  for (int code : {73, 329, 85, 341, 66, 129, 146, 154, 384}) {
    const auto& t = GetQvChType(code);
    for (uint32_t r = 0; r <= 0xFFFF; ++r) {
      uint16_t raw = static_cast<uint16_t>(r);
      // Decoding and encoding again picks one code per reading. For type 73, 0x2400 is 1024 * 4 =
      // 4096 and comes back as 0x1800, so the raw code may change but its reading must not.
      uint16_t canon = t.ScaledToRaw16(t.RawToScaled16(raw));
      ASSERT_EQ(t.RawToScaled16(canon), t.RawToScaled16(raw)) << code << " " << r;
      // Encoding a canonical code again has to return it unchanged, otherwise repeated loading and
      // saving would let the code drift.
      ASSERT_EQ(t.ScaledToRaw16(t.RawToScaled16(canon)), canon);
      ASSERT_EQ(t.DoubleToRaw16(t.RawToDouble16(canon)), canon) << code << " " << r;
    }
  }
}

TEST(FileChType, SteppingMovesToNeighbouringReadingOverAllCanonicalRaws) {
  // Types 0 and 208 are not in this list because their steps do not go from one reading to the
  // next in the same way: 0 wraps at its ends and 208 moves ten raw codes at a time. The next test
  // covers them.
  for (int code : {73, 329, 85, 341, 66, 129, 146, 154, 384, 13, 14, 209, 65, 67, 77, 352, 1001}) {
    SCOPED_TRACE(code);
    const auto& t = GetQvChType(code);
    auto s = [&](uint16_t raw) { return t.RawToScaled16(raw); };
    // Canonical raws inside the type's raw range, ordered by reading.
    std::vector<uint16_t> canon;
    for (uint32_t r = 0; r <= 0xFFFF; ++r) {
      uint16_t raw = static_cast<uint16_t>(r);
      // Skipping codes that do not return to themselves leaves one code per reading, so neighbours
      // in the list have different readings.
      if (t.ScaledToRaw16(s(raw)) != raw) continue;
      // The range is compared by reading, since raw order fails for signed types: the minimum of
      // type 13, 0xF93E, is a larger number than its maximum, 0x7918.
      if (s(raw) > s(t.GetRawMax16()) || s(raw) < s(t.GetRawMin16())) continue;
      canon.push_back(raw);
    }
    std::sort(canon.begin(), canon.end(), [&](uint16_t a, uint16_t b) { return s(a) < s(b); });
    // The checks below use pairs as well as front() and back(), so an empty list must stop the
    // test here.
    ASSERT_GT(canon.size(), 1u);
    // Each step reaches the neighbouring reading (possibly through another
    // code of the same reading).
    for (size_t i = 0; i + 1 < canon.size(); ++i) {
      ASSERT_EQ(s(t.StepUp16(canon[i])), s(canon[i + 1])) << std::hex << canon[i];
      ASSERT_EQ(s(t.StepDown16(canon[i + 1])), s(canon[i])) << std::hex << canon[i + 1];
      // The argument has a zero upper half, so the 32-bit step must agree with the 16-bit one.
      ASSERT_EQ(t.StepUp32(canon[i]), t.StepUp16(canon[i]));
    }
    EXPECT_EQ(t.StepDown16(canon.front()), canon.front());
    // These four types are left out of the check at the top. Type 73, for one, has the raw maximum
    // 0xDA4D, while the next test has it stop at 0xFFFF.
    bool saturatesAtMax = code != 73 && code != 329 && code != 85 && code != 341;
    if (saturatesAtMax) {
      EXPECT_EQ(t.StepUp16(canon.back()), canon.back());
    }
  }
}

TEST(FileChType, SteppingSpecialCases) {
  // 0x0FFF is the largest mantissa with exponent 0, so going from 4095 to 4096 has to move to
  // exponent 1 and mantissa 2048. The way down undoes this.
  EXPECT_EQ(GetQvChType(73).StepUp16(0x0FFF), 0x1800);
  EXPECT_EQ(GetQvChType(73).StepDown16(0x1800), 0x0FFF);
  EXPECT_EQ(GetQvChType(73).StepUp16(0xFFFF), 0xFFFF);
  EXPECT_EQ(GetQvChType(73).StepDown16(0), 0);
  // Crossing zero changes the form of the code: -1 is 0x8FFF and the next reading is plain 0.
  EXPECT_EQ(GetQvChType(66).StepUp16(0x8FFF), 0);
  EXPECT_EQ(GetQvChType(66).StepDown16(0), 0x8FFF);
  // The lowest code doubles as a no-data code, and stepping down must leave it alone.
  EXPECT_EQ(GetQvChType(66).StepDown16(0xF000), 0xF000);
  EXPECT_EQ(GetQvChType(66).StepUp16(0x7FFF), 0x7FFF);
  EXPECT_EQ(GetQvChType(208).StepUp16(1000), 1010);
  // A step of type 208 is ten raw codes, one whole percent. It already holds still at 0x7FF5,
  // where ten more would be 0x7FFF, and at 0x800A, where ten less would be 0x8000.
  EXPECT_EQ(GetQvChType(208).StepUp16(0x7FF5), 0x7FF5);
  EXPECT_EQ(GetQvChType(208).StepDown16(0x800A), 0x800A);
  // Type 0 does not stop at its ends but wraps around.
  EXPECT_EQ(GetQvChType(0).StepUp16(0xFFFF), 0);
  EXPECT_EQ(GetQvChType(0).StepDown16(0), 0xFFFF);
  EXPECT_EQ(GetQvChType(13).StepUp16(0x7918), 0x7918);
  EXPECT_EQ(GetQvChType(384).StepUp16(0x4001), 0);  // -1 mV steps up to 0
  EXPECT_EQ(GetQvChType(384).StepDown16(0), 0x4001);
}

// Shows how the number of digits and the unit prefix change with size. Digits beyond the table's
// precision are cut off, not rounded: 1234944 of type 73 is 12349.44 lx and shows as 12.34 klx,
// not 12.35.
TEST(FileChType, DigitTablesOfDisplayText) {
  struct Row {
    int code;
    int32_t scaled;  // exactly representable in the type's encoding
    const wchar_t* text;
  };
  // A mantissa has 12 bits, so larger values must be a multiple of a power of two: 12344 is 3086 *
  // 4, and 1234944 is 2412 * 512.
  const Row rows[] = {
      {73, 5, L"0.05 lx"},
      {73, 12, L"0.12 lx"},
      {73, 123, L"1.23 lx"},
      {73, 1234, L"12.34 lx"},
      {73, 12344, L"123.4 lx"},
      {73, 123456, L"1234 lx"},
      {73, 1234944, L"12.34 klx"},
      {73, 12345344, L"123.4 klx"},
      {329, 1234, L"1234 lxh"},
      {329, 12344, L"12.34 klxh"},
      {329, 123456, L"123.4 klxh"},
      {329, 1234944, L"1234 klxh"},
      {329, 12345344, L"12.34 Mlxh"},
      {85, 5, L"0.005 mW/cm2"},
      {85, 12, L"0.012 mW/cm2"},
      {85, 123, L"0.123 mW/cm2"},
      {85, 1234, L"1.234 mW/cm2"},
      {85, 12344, L"12.34 mW/cm2"},
      {85, 123456, L"123.4 mW/cm2"},
      {85, 1234944, L"1.234 W/cm2"},
      {85, 12345344, L"12.34 W/cm2"},
      {341, 1234944, L"1234 mW/cm2h"},
      {341, 12345344, L"12.34 W/cm2h"},
      {129, 5, L"0.05 mA"},
      {129, -5, L"-0.05 mA"},
      {129, 12, L"0.12 mA"},
      {129, 123, L"1.23 mA"},
      {129, 1234, L"12.34 mA"},
      {129, 12344, L"123.4 mA"},
      {129, 123456, L"1.234 A"},
      {129, -123456, L"-1.234 A"},
      {146, 5, L"0.5 mV"},
      {146, 12, L"1.2 mV"},
      {146, 123, L"12.3 mV"},
      {146, 1234, L"123.4 mV"},
      {146, -12344, L"-1.234 V"},
      {146, 123456, L"12.34 V"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code << " " << row.scaled);
    const auto& t = GetQvChType(row.code);
    uint16_t raw = t.ScaledToRaw16(row.scaled);
    // Stops on a row whose value the type cannot hold exactly; the text comparison would otherwise
    // test a different number.
    ASSERT_EQ(t.RawToScaled16(raw), row.scaled);
    EXPECT_EQ(Text(row.code, raw, 1), row.text);
    std::wstring plain(row.text);
    // Without the unit the text must be the same number in the same scale, so the expected text is
    // cut at the blank.
    plain = plain.substr(0, plain.find(L' '));
    EXPECT_EQ(Text(row.code, raw, 0), plain);
  }
}

// The expected numbers do not all follow one simple rounding rule: 879.36 gives 879.3, while
// 14069.76 gives 14070. Take new expectations from the type's own behaviour, not from std::round.
TEST(FileChType, DisplayRounding) {
  struct Row {
    int code;
    uint16_t raw;
    double shown;
  };
  const Row rows[] = {
      {73, 0x5ABC, 879.3},       // 879.36 > 100: one decimal
      {73, 0x6ABC, 1758.0},      // 1758.72 > 1000: whole
      {73, 0x9ABC, 14070.0},     // 14069.76 > 10000: tens
      {73, 0xDABC, 225100.0},    // 225116.16 > 100000: hundreds
      {73, 0x0064, 1.0},         // 1.00: unchanged
      {85, 0x9ABC, 1407.0},      // 1406.976 > 1000
      {85, 0x5ABC, 87.93},       // 87.936 > 10: two decimals
      {329, 0x9ABC, 1407000.0},  // 1406976 > 1000000: thousands
      {154, 0x0ABC, 274.8},      // 274.8 > 100: one decimal
      {13, 0x0ABC, 174.8},       // Celsius is not rounded
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << row.code << " " << std::hex << row.raw);
    EXPECT_NEAR(GetQvChType(row.code).RawToDisplayDouble16(row.raw), row.shown, 1e-9);
    // The 32-bit form is the plain reading: it does not round.
    EXPECT_DOUBLE_EQ(GetQvChType(row.code).RawToDisplayDouble32(0x10000u | row.raw),
                     GetQvChType(row.code).RawToDouble16(row.raw));
  }
}

// This type uses all 32 bits, so no code is left to mean "no data". The scaled value is the same
// bits read as signed: 0x80000000 becomes INT32_MIN, and -1 goes back to 0xFFFFFFFF. Stepping
// stops at both ends instead of wrapping.
TEST(FileChType, CumulativePulseRefusesSixteenBitAndTextForms) {
  const auto& t = GetQvChType(333);
  EXPECT_FALSE(t.IsNoData32(0xFFFFFFFFu));
  EXPECT_EQ(t.GetRawMax32(), 0xFFFFFFFFu);
  EXPECT_EQ(t.GetRawMin32(), 0u);
  EXPECT_EQ(t.RawToScaled32(0x80000000u), INT32_MIN);
  EXPECT_LT(t.RawToDouble32(0x80000000u), 0.0);
  EXPECT_DOUBLE_EQ(t.RawToDisplayDouble32(12345), 12345.0);
  EXPECT_EQ(t.ScaledToRaw32(-1), 0xFFFFFFFFu);
  // Rounded to the nearest count, where cutting off would give 41.
  EXPECT_EQ(t.DoubleToRaw32(41.95), 42u);
  EXPECT_EQ(t.StepUp32(0xFFFFFFFFu), 0xFFFFFFFFu);
  EXPECT_EQ(t.StepDown32(0), 0u);
  EXPECT_EQ(t.StepUp32(7), 8u);
  EXPECT_TRUE(t.GetNoDataPattern().empty());

  std::wstring w;
  std::string a;
  // Returns true only for a SeriousError with the expected content. Another kind of exception is
  // not caught here and fails the test. The line number is only required to be positive, so edits
  // to the header do not break the check.
  auto refused = [](auto&& call) {
    try {
      call();
    } catch (const SeriousError& e) {
      EXPECT_EQ(e.file, "QvChType.h");
      EXPECT_EQ(e.detail, "使用禁止");
      EXPECT_GT(e.line, 0);
      return true;
    }
    return false;
  };
  EXPECT_TRUE(refused([&] { t.IsNoData16(0); }));
  EXPECT_TRUE(refused([&] { t.GetRawMax16(); }));
  EXPECT_TRUE(refused([&] { t.GetRawMin16(); }));
  EXPECT_TRUE(refused([&] { t.StepUp16(0); }));
  EXPECT_TRUE(refused([&] { t.StepDown16(0); }));
  EXPECT_TRUE(refused([&] { t.RawToScaled16(0); }));
  EXPECT_TRUE(refused([&] { t.ScaledToRaw16(0); }));
  EXPECT_TRUE(refused([&] { t.RawToDouble16(0); }));
  EXPECT_TRUE(refused([&] { t.DoubleToRaw16(0); }));
  EXPECT_TRUE(refused([&] { t.RawToText16(0, 1, w); }));
  // The text form is refused at 32 bits as well; only the numeric 32-bit calls above work for this
  // type.
  EXPECT_TRUE(refused([&] { t.RawToText32(0, 1, w); }));
  EXPECT_TRUE(refused([&] { t.RawToNumberText(0, w); }));
  EXPECT_TRUE(refused([&] { t.RawToNumberText(0, a); }));
  EXPECT_TRUE(refused([&] { t.RawToDisplayDouble16(0); }));
}

TEST(FileChType, FixedPointTexts) {
  struct Row {
    int value;
    int decimals;
    const char* text;
  };
  // Small values are padded with zeros after the point: 7 with 3 decimals is 0.007. INT32_MIN
  // checks the sign handling, because its magnitude 2147483648 does not fit an int.
  const Row rows[] = {
      {-5, 1, "-0.5"},
      {7, 3, "0.007"},
      {1234, 2, "12.34"},
      {0, 1, "0.0"},
      {INT32_MIN, 9, "-2.147483648"},
      {123456789, 9, "0.123456789"},
      {-1000000, 6, "-1.000000"},
  };
  for (const auto& row : rows) {
    std::string a = "junk";
    std::wstring w = L"junk";
    quorvel::detail::FormatFixedPointA(row.value, row.decimals, a);
    quorvel::detail::FormatFixedPointW(row.value, row.decimals, w);
    EXPECT_EQ(a, row.text);
    EXPECT_EQ(w, std::wstring(a.begin(), a.end()));
  }
  std::string a;
  std::wstring w;
  // One to nine decimals are accepted in these tests; 0 and 10 lie just outside and must throw.
  EXPECT_THROW(quorvel::detail::FormatFixedPointA(1, 0, a), SeriousError);
  EXPECT_THROW(quorvel::detail::FormatFixedPointW(1, 10, w), SeriousError);
  // EXPECT_THROW does not hand over the exception, so the call is repeated to look at its message.
  try {
    quorvel::detail::FormatFixedPointA(1, 0, a);
  } catch (const SeriousError& e) {
    EXPECT_EQ(e.detail, "illegal value.");
  }
}
