#include "base/NumberText.h"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>

#include <cstdio>
#include <cstring>

using namespace quorvel::com;

namespace {

// A locale whose decimal separator is a comma, or (locale_t)0 when the
// machine has none (scripts/install-deps.sh generates de_DE.UTF-8).
locale_t CommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"}) {
    locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
    if (!l) continue;
    if (std::strcmp(nl_langinfo_l(RADIXCHAR, l), ",") == 0) return l;
    freelocale(l);
  }
  return static_cast<locale_t>(0);
}

// The texts of every number helper, and the texts they refuse.
void ExpectTheSameTexts() {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1.5, "1.5"}, {-0.001, "-0.001"}, {100, "100"}, {1e300, "1e+300"}, {0.1, "0.1"}};
  for (const auto& c : cases) {
    EXPECT_EQ(DoubleToText(c.value), c.text);
    EXPECT_EQ(TextToDouble(c.text), c.value);
  }
  EXPECT_EQ(DoubleToFixedText(2.345, 1), "2.3");
  EXPECT_EQ(DoubleToFixedText(-1, 3), "-1.000");
  for (const char* bad : {"", "1,5", "1.5x", " 1", "+1", "abc", "inf", "-infinity", "nan", "NAN(1)", "1e999"})
    EXPECT_FALSE(TextToDouble(bad)) << bad;
  EXPECT_EQ(TextToInt64("-42"), -42);
  EXPECT_EQ(TextToInt64("9223372036854775807"), INT64_MAX);
  for (const char* bad : {"", "9223372036854775808", "4 ", "0x1"}) EXPECT_FALSE(TextToInt64(bad)) << bad;
}

}  // namespace

TEST(ComNumberText, TextsAndRefusals) {
  ExpectTheSameTexts();
}

// The same texts while the thread runs in a locale with a decimal comma,
// which printf-style formatting and strtod follow.
TEST(ComNumberText, SameTextsInADecimalCommaLocale) {
  const locale_t comma = CommaLocale();
  if (!comma) GTEST_SKIP() << "no locale with a decimal comma on this machine (de_DE.UTF-8 is missing)";
  const locale_t previous = uselocale(comma);
  // The locale is in force: the C library writes a comma now.
  char printed[16];
  std::snprintf(printed, sizeof printed, "%.1f", 1.5);
  EXPECT_STREQ(printed, "1,5");
  ExpectTheSameTexts();
  uselocale(previous);
  freelocale(comma);
}
