// The scale setting of a pv5-type collector-family logger: the numeric-text
// grammar, five significant digits (the last one cut) and the memo's four
// lines; the same results under a locale that writes a decimal comma.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "base/ScriptErrors.h"
#include "com/records/UsbRecords.h"

namespace mirel::com {
namespace {

// Checks how a scale setting is read, from the text of a single number up to a whole memo. The
// number and memo checks sit in two helpers, ExpectNormalized and ExpectMemos, so that the same
// expectations run once in the current locale and once in a German one. The locale belongs to the
// whole process, so that test saves it and puts it back. The channel kind lookup is checked apart
// from this, on a raw header.
TEST(ScaleSetting, NumericTexts) {
  for (const char* good : {"5", "-0.25", "1.5e3", "007", "+12", "0.5", "10.25", "2E-3", "1e+10", "0"})
    EXPECT_TRUE(IsNumericText(good)) << good;
  // A point needs a digit on both sides, and a leading zero may not stand before more digits once
  // there is a fraction: 007 passes, 05.5 does not.
  for (const char* bad : {".5", "5.", "05.5", "1e", "1.5z", "", "+", "-.5", " 1", "1 ", "1,5", "0x10",
                          "1e5.5", "inf", "nan", "--1"})
    EXPECT_FALSE(IsNumericText(bad)) << bad;
}

void ExpectNormalized() {
  struct Case {
    double value;
    double normalized;
    const wchar_t* text;
    const wchar_t* exponent;
  };
  // The values show where rounding would differ: 12.34567 gives 12.345, not 12.346. Cut places
  // before the point become zeros, so 123456.7 gives 123450.
  const Case cases[] = {
      {1, 1, L"1", L"+1.0000e+00"},
      {12.34567, 12.345, L"12.345", L"+1.2345e+01"},
      {0.001234567, 0.0012345, L"0.0012345", L"+1.2345e-03"},
      {123456.7, 123450, L"123450", L"+1.2345e+05"},
      {0.333333, 0.33333, L"0.33333", L"+3.3333e-01"},
      {-1.5, -1.5, L"-1.5", L"-1.5000e+00"},
      {0, 0, L"0", L"+0.0000e+00"},
      {2, 2, L"2", L"+2.0000e+00"},
  };
  for (const auto& c : cases) {
    KL76U8Stuff::SigValue v(c.value);
    EXPECT_DOUBLE_EQ(v.value, c.normalized) << c.value;
    EXPECT_EQ(v.text, c.text) << c.value;
    EXPECT_EQ(v.exponentText, c.exponent) << c.value;
  }
  // Without trimming the fixed form keeps its zeros.
  KL76U8Stuff::SigValue untrimmed(2);
  // The constructor has already built the text with trimming on, so Normalize has to run again
  // after the flag changes.
  untrimmed.trim = 0;
  untrimmed.Normalize();
  EXPECT_EQ(untrimmed.text, L"2.0000");
}

void ExpectMemos() {
  const auto scaled = KL76U8Stuff::ParseScaleSetting("2\n-1.5\n1\nkPa");
  EXPECT_EQ(scaled.factor.value, 2);
  EXPECT_EQ(scaled.factor.text, L"2");
  EXPECT_EQ(scaled.offset.value, -1.5);
  EXPECT_EQ(scaled.offset.text, L"-1.5");
  EXPECT_EQ(scaled.decimals, 1);
  EXPECT_EQ(scaled.unit, L"kPa");
  const auto third = KL76U8Stuff::ParseScaleSetting("0.333333\n0\n2\nV\nignored");
  EXPECT_DOUBLE_EQ(third.factor.value, 0.33333);
  EXPECT_EQ(third.factor.text, L"0.33333");
  for (const char* empty : {"", "\n\n\n"}) {
    const auto d = KL76U8Stuff::ParseScaleSetting(empty);
    EXPECT_EQ(d.factor.value, 1);
    EXPECT_EQ(d.offset.value, 0);
    EXPECT_EQ(d.decimals, 9);
    EXPECT_EQ(d.unit, L"");
  }
  // 1e400 fits the grammar but overflows a double. A blank decimals line is refused here, although
  // a memo of blank lines gives the defaults.
  for (const char* bad : {"1\n0\n1", "abc\n0\n1\nA", "1\n0\n1.0\nA", "1\n0\n\nA", ".5\n0\n1\nA",
                          "1\n05.5\n1\nA", "1e400\n0\n1\nA"}) {
    try {
      KL76U8Stuff::ParseScaleSetting(bad);
      ADD_FAILURE() << bad;
    } catch (const cef::JsExecuteException& e) {
      EXPECT_EQ(e.code, 9999) << bad;
    }
  }
}

TEST(ScaleSetting, FiveSignificantDigits) {
  ExpectNormalized();
}

TEST(ScaleSetting, TheMemosFourLines) {
  ExpectMemos();
}

TEST(ScaleSetting, TheSameUnderADecimalCommaLocale) {
  const char* previous = std::setlocale(LC_ALL, nullptr);
  // A later setlocale call may overwrite the string behind this pointer, so the name is copied
  // first.
  const std::string saved = previous ? previous : "C";
  if (!std::setlocale(LC_ALL, "de_DE.UTF-8") && !std::setlocale(LC_ALL, "de_DE.utf8"))
    GTEST_SKIP() << "no German locale installed";
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  EXPECT_STREQ(probe, "1,5");  // the locale writes a comma
  ExpectNormalized();
  ExpectMemos();
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(ScaleSetting, ChannelKindsOfThePv5Layout) {
  uint8_t h[64] = {};
  const std::pair<uint8_t, int32_t> kinds[] = {{77, 13}, {78, 12}, {129, 10}, {146, 11}};
  for (auto [chType, kind] : kinds) {
    h[36] = chType;
    EXPECT_EQ(KL76U8Stuff::GetPv5ChKind(h), kind);
  }
  // 13 is a kind the lookup returns, for type 77, but not a type it accepts.
  h[36] = 13;
  try {
    KL76U8Stuff::GetPv5ChKind(h);
    ADD_FAILURE();
  } catch (const quorvel::detail::SeriousError& e) {
    EXPECT_EQ(e.file, "KL76U8Stuff");
    EXPECT_EQ(e.line, 297);
  }
}

}  // namespace
}  // namespace mirel::com
