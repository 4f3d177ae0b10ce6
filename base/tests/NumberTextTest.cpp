#include "base/NumberText.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace quorvel::com;

TEST(ComNumberText, SameTextsWhateverTheLocale) {
  // A locale with a decimal comma, when the machine has one.
  const char* const commaLocales[] = {"de_DE.UTF-8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  std::string saved = std::setlocale(LC_ALL, nullptr);
  for (const char* l : commaLocales) {
    if (std::setlocale(LC_ALL, l)) break;
  }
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
  std::setlocale(LC_ALL, saved.c_str());
}
