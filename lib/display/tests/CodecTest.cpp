// The value codecs through the exports of a light and a CO2 library.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <string>

#include "lib/display/QvKL30UiCom.h"
#include "lib/display/QvKL32UICom.h"
#include "lib/display/QvWKL730Com.h"
#include "lib/display/QvWKL732Com.h"

namespace {

// For readings of 0 and up, the top four bits of a code are a power-of-two exponent and the low
// twelve the mantissa. Illuminance counts in hundredths, UV in thousandths, integrated illuminance
// in whole units. So 100 becomes 10000, too large for twelve bits; a quarter of it is 2500 or
// 0x9C4, and exponent 2 makes 0x29C4.
TEST(DisplayCodecs, NormalizeLight) {
  struct Case {
    int32_t (*fn)(double);
    double value;
    int32_t code;
  } cases[] = {
      {QvWKL732Com_NormalizeIllumiData, 12.345, 0x04D2},
      {QvWKL732Com_NormalizeIllumiData, 100, 0x29C4},
      {QvWKL732Com_NormalizeIllumiData, 99.99, 0x29C4},
      {QvWKL732Com_NormalizeIllumiData, 40.95, 4095},     // exponent 0, cut
      {QvWKL732Com_NormalizeIllumiData, 40.955, 0x1800},  // rounds to 4096: exponent 1
      {QvWKL732Com_NormalizeIllumiData, -1.5, 0xFF6B},    // not refused
      {QvWKL732Com_NormalizeUvData, 1.5, 0x05DC},
      {QvKl32UiCom_NormalizeIntegUvData, 1.5, 0x05DC},
      {QvKl32UiCom_NormalizeIntegIlmData, 12344, 0x2C0E},
      {QvKl32UiCom_NormalizeIntegIlmData, 12340, 0x2C0D},
      {QvWKL732Com_NormalizeIllumiData, 4095 * 32768 / 100.0, 0xFFFF},  // the largest code
      {QvWKL732Com_NormalizeIllumiData, 1e9, 0xFFFF},  // beyond it: the largest code, not a wrapped one
      {QvWKL732Com_NormalizeIllumiData, NAN, 0xFFFF},
      // Far below the range of a 64-bit integer the low 16 bits still count:
      // -(2^64 + 2^15) ends in 0x8000.
      {QvKl32UiCom_NormalizeIntegIlmData, -(std::ldexp(1.0, 64) + 32768), 0x8000},
      {QvKl32UiCom_NormalizeIntegIlmData, -std::ldexp(1.0, 70), 0x0000},
      {QvKl32UiCom_NormalizeIntegIlmData, -INFINITY, 0xFFFF},  // no number: as NaN
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.value), c.code) << c.value;
  // UV and integrated UV must give the same code from 0 up to 99999, which already needs exponent
  // 15.
  for (double v : {0.0, 0.5, 7.25, 250.0, 1234.5, 99999.0})
    EXPECT_EQ(QvWKL732Com_NormalizeUvData(v), QvWKL732Com_NormalizeIntegUvData(v)) << v;
}

struct Converted {
  double value;
  std::string text;
  std::string kilo;
};

// Fills both buffers with marker characters to tell what fn wrote from what it left. The fill
// holds no null, so fn must end text itself. kilo is cut at the first '#': an untouched buffer
// gives "", while a null written behind the digits would stay in the string and fail the
// comparison.
Converted Convert(double (*fn)(uint32_t, char*, char*), uint32_t code) {
  char text[32];
  char kilo[8];
  std::memset(text, 'x', sizeof text);
  std::memset(kilo, '#', sizeof kilo);
  Converted c;
  c.value = fn(code, text, kilo);
  c.text = text;
  c.kilo = std::string(kilo, sizeof kilo);
  c.kilo = c.kilo.substr(0, c.kilo.find('#'));
  return c;
}

// The expected readings keep four significant digits and cut the rest. 0xA61A is mantissa 1562
// with exponent 10: 1599488 hundredths are 15994.88, expected as 15990.
TEST(DisplayCodecs, ConvertLight) {
  struct Case {
    double (*fn)(uint32_t, char*, char*);
    uint32_t code;
    double value;
    const char* text;
    const char* kilo;  // "" when untouched
  } cases[] = {
      {QvWKL732Com_ConvertIllumiToData, 0x04D2, 12.34, "12.34", ""},
      {QvWKL732Com_ConvertIllumiToData, 0x29C4, 100.0, "100.0", ""},
      {QvWKL732Com_ConvertIllumiToData, 0x5FA0, 1280, "1280", ""},
      {QvWKL732Com_ConvertIllumiToData, 0xA61A, 15990, "15990", "15.99"},
      {QvWKL732Com_ConvertIllumiToData, 0xD61A, 127900, "127900", "127.9"},
      {QvWKL732Com_ConvertIllumiToData, 0xFFFF, 1341000, "1341000", "1341"},
      {QvKl32UiCom_ConvertIntegIlmToData, 0x0007, 7, "7", ""},
      {QvKl32UiCom_ConvertIntegIlmToData, 0x2C0E, 12340, "12340", "12.34"},
      {QvKl32UiCom_ConvertIntegIlmToData, 0x8FFF, 1048000, "1048000", "1048"},
      {QvKl32UiCom_ConvertIntegIlmToData, 0xEFFF, 67090000, "67090000", "67090"},
      // Nine digits do not fit the eight characters of the text: no text, the reading and its
      // thousands text all the same.
      {QvKl32UiCom_ConvertIntegIlmToData, 0xFFFF, 134100000, "", "13410"},
      {QvKl32UiCom_ConvertIntegUvToData, 0x0001, 0.001, "0.001", ""},
      {QvKl32UiCom_ConvertIntegUvToData, 0x4C35, 50, "50.00", ""},
      {QvKl32UiCom_ConvertIntegUvToData, 0x9F00, 1966, "1966", "1.966"},
      {QvKl32UiCom_ConvertIntegUvToData, 0xFFFF, 134100, "134100", "134.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const Converted got = Convert(c.fn, c.code);
    // The relative part of the tolerance serves large readings, the absolute part those near 0.
    EXPECT_NEAR(got.value, c.value, std::fabs(c.value) * 1e-6 + 1e-6);
    EXPECT_EQ(got.text, c.text);
    EXPECT_EQ(got.kilo, c.kilo);
  }
  // The integrated illuminance below 10 is the plain value, without the nudge.
  char text[16];
  char kilo[8];
  EXPECT_EQ(QvKl32UiCom_ConvertIntegIlmToData(7, text, kilo), 7.0);
  EXPECT_DOUBLE_EQ(QvWKL732Com_ConvertUvToData(0x0001, text), 0.001000001);
  EXPECT_STREQ(text, "0.001");
  // 0xC35 is 3125: times 8 it is 25000 thousandths, and with exponent 2 below it is 12500. The
  // texts keep their trailing zeros to fill four digits.
  EXPECT_NEAR(QvWKL732Com_ConvertUvToData(0x3C35, text), 25, 1e-6);
  EXPECT_STREQ(text, "25.00");
  EXPECT_NEAR(QvWKL732Com_ConvertUvToData(0x2C35, text), 12.5, 1e-6);
  EXPECT_STREQ(text, "12.50");
}

TEST(DisplayCodecs, TextsIgnoreTheProcessLocale) {
  // A decimal-comma locale, when the system has one.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the string that the pointer refers to.
  const std::string saved = previous ? previous : "C";
  bool comma = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8"})
    if (std::setlocale(LC_NUMERIC, name)) comma = true;
  if (!comma) GTEST_SKIP() << "no decimal-comma locale installed";
  char text[16], kilo[8];
  QvWKL732Com_ConvertIllumiToData(0x04D2, text, kilo);
  EXPECT_STREQ(text, "12.34");
  // The locale belongs to the whole process, so it is put back for the tests that follow.
  std::setlocale(LC_NUMERIC, saved.c_str());
}

// CO2 codes are signed 16-bit values, which leaves three exponent bits: the largest is 4095 * 128
// = 524160. 524224 is 4095.5 steps of 128, so rounding it up would carry into the sign bit.
TEST(DisplayCodecs, Co2) {
  struct Case {
    int32_t value;
    int32_t code;
  } normalize[] = {{400, 0x0190},
                   {4096, 0x1800},
                   {5000, 0x19C4},
                   {10000, 0x29C4},
                   {-5, 0xF000},
                   // large values stop at the largest positive code instead of turning negative
                   {524160, 0x7FFF},
                   {524224, 0x7FFF},
                   {2000000000, 0x7FFF}};
  for (const auto& c : normalize) {
    EXPECT_EQ(QvKl30UiCom_NormalizeCO2Data(c.value), c.code) << c.value;
    EXPECT_EQ(QvWKL730Com_NormalizeCO2Data(c.value), c.code) << c.value;
  }
  // With the sign bit set, 4096 is taken from the mantissa before scaling: 0x9F00 is (3840 - 4096)
  // * 2 = -512. 0xF000 and 0xF00F give -1 instead. Only the low 16 bits count, so 0x1F0190 reads
  // as 0x0190.
  struct Back {
    uint32_t code;
    int32_t value;
  } convert[] = {{0xF000, -1}, {0xF00F, -1},  {0xF010, -522240}, {0x9F00, -512},
                 {0x8FFF, -1}, {0x0190, 400}, {0x7FFF, 524160},  {0x1F0190, 400}};
  for (const auto& c : convert)
    EXPECT_EQ(QvKl30UiCom_ConvertCO2ToData(c.code), c.value) << std::hex << c.code;
  // The allowed error grows with the step of the exponent: 10000 is stored in steps of 4 and may
  // come back up to 5 off.
  for (int32_t v = 0; v < 524160; v += 1237) {
    const int32_t back = QvWKL730Com_ConvertCO2ToData(static_cast<uint32_t>(QvWKL730Com_NormalizeCO2Data(v)));
    EXPECT_NEAR(back, v, v / 2048 + 1) << v;
  }
}

}  // namespace
