#include "platform/CodePage.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

using namespace quorvel::platform;

namespace {

using qvtest::EnvGuard;

TEST(PlatformCodePage, LegacyCodePageFromEnvironmentAndLocale) {
  struct Case {
    const char* forced;
    const char* lcAll;
    const char* lang;
    uint32_t expected;
  } cases[] = {
      {nullptr, nullptr, "ja_JP.UTF-8", 932},  {nullptr, nullptr, "zh_CN.UTF-8", 936},
      {nullptr, nullptr, "ko_KR.UTF-8", 949},  {nullptr, nullptr, "zh_TW.UTF-8", 950},
      {nullptr, nullptr, "ru_RU.UTF-8", 1251}, {nullptr, nullptr, "de_DE.UTF-8", 1252},
      {nullptr, nullptr, "C.UTF-8", 1252},     {nullptr, nullptr, nullptr, 1252},
      {nullptr, "ja_JP", "de_DE.UTF-8", 932},  // LC_ALL wins over LANG
      {"1251", nullptr, "ja_JP.UTF-8", 1251},  // the variable wins over the locale
      {"932", nullptr, nullptr, 932},          {"abc", nullptr, "ko_KR", 949},  // not a number: ignored
      {"12345", nullptr, "ko_KR", 949},                                         // not a code page: ignored
      {"65001", nullptr, nullptr, 65001},
  };
  for (const auto& c : cases) {
    EnvGuard env;
    env.Set("QUORVEL_CODEPAGE", c.forced);
    env.Set("LC_ALL", c.lcAll);
    env.Set("LC_CTYPE", nullptr);
    env.Set("LANG", c.lang);
    EXPECT_EQ(AnsiCodePage(), c.expected) << (c.forced ? c.forced : "-") << " " << (c.lang ? c.lang : "-");
    EXPECT_EQ(ResolveCodePage(kCpAcp), c.expected);
  }
}

TEST(PlatformCodePage, IconvNames) {
  EXPECT_STREQ(CodePageIconvName(932), "CP932");
  EXPECT_STREQ(CodePageIconvName(1252), "CP1252");
  EXPECT_STREQ(CodePageIconvName(65001), "UTF-8");
  EXPECT_EQ(CodePageIconvName(4711), nullptr);
  std::string out = "x";
  EXPECT_FALSE(WideToCodePage(L"a", 4711, out));
  EXPECT_EQ(out, "");
  std::wstring wide = L"x";
  EXPECT_FALSE(CodePageToWide("a", 4711, wide));
  EXPECT_EQ(wide, L"");
}

TEST(PlatformCodePage, CodePage932KeepsBackslashAndWaveDashOfTheLegacyTable) {
  std::wstring wide;
  ASSERT_TRUE(CodePageToWide("\x5C", 932, wide));
  EXPECT_EQ(wide, L"\\");  // not the yen sign
  ASSERT_TRUE(CodePageToWide("\x81\x60", 932, wide));
  EXPECT_EQ(wide, L"\uFF5E");  // full-width tilde, not U+301C

  std::string bytes;
  bool usedDefault = true;
  ASSERT_TRUE(WideToCodePage(L"\\\uFF5E\u3042", 932, bytes, &usedDefault));
  EXPECT_EQ(bytes, "\x5C\x81\x60\x82\xA0");
  EXPECT_FALSE(usedDefault);

  // Hangul is not in code page 932: the default character, flagged.
  ASSERT_TRUE(WideToCodePage(L"a\uD55Cb", 932, bytes, &usedDefault));
  EXPECT_EQ(bytes, "a?b");
  EXPECT_TRUE(usedDefault);
}

TEST(PlatformCodePage, ConversionTable) {
  struct Case {
    uint32_t cp;
    std::wstring wide;
    std::string bytes;
  } cases[] = {
      {65001, L"", ""},
      {65001, L"a\u00E9\u3042\U0001F600", "a\xC3\xA9\xE3\x81\x82\xF0\x9F\x98\x80"},
      {1252, L"\u20AC\u00E9", "\x80\xE9"},
      {1251, L"\u0416", "\xC6"},
      {1252, L"\u0081\u008D\u008F\u0090\u009D", "\x81\x8D\x8F\x90\x9D"},  // undefined bytes carry C1 controls
      {1251, L"\u0098", "\x98"},
      {936, L"\u4E2D", "\xD6\xD0"},
      {949, L"\uD55C", "\xC7\xD1"},
      {950, L"\u4E2D", "\xA4\xA4"},
      {65001, std::wstring(L"a\0b", 3), std::string("a\0b", 3)},  // NUL converts like any character
  };
  for (const auto& c : cases) {
    std::string bytes;
    ASSERT_TRUE(WideToCodePage(c.wide, c.cp, bytes)) << c.cp;
    EXPECT_EQ(bytes, c.bytes) << c.cp;
    std::wstring wide;
    ASSERT_TRUE(CodePageToWide(c.bytes, c.cp, wide)) << c.cp;
    EXPECT_EQ(wide, c.wide) << c.cp;
  }
}

// Text of characters below 0x80 takes a way around the converter; it must
// give what the converter gives, in both directions and every code page that
// takes it (UTF-7 and ISO-2022-JP always convert).
TEST(PlatformCodePage, AsciiTextConvertsAsTheConverterDoes) {
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  const std::wstring wideAscii(ascii.begin(), ascii.end());
  for (uint32_t cp :
       {437u,  850u,  866u,  874u,  932u,   936u,   949u,   950u,   1250u,  1251u,  1252u,  1253u,  1254u,
        1255u, 1256u, 1257u, 1258u, 20127u, 20866u, 20932u, 28591u, 28605u, 51932u, 51949u, 54936u, 65001u}) {
    iconv_t toBytes = iconv_open(CodePageIconvName(cp), "WCHAR_T");
    iconv_t toWide = iconv_open("WCHAR_T", CodePageIconvName(cp));
    ASSERT_NE(toBytes, reinterpret_cast<iconv_t>(-1)) << cp;
    ASSERT_NE(toWide, reinterpret_cast<iconv_t>(-1)) << cp;
    std::string expectedBytes(4096, '\0');
    {
      char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(wideAscii.data()));
      size_t inLeft = wideAscii.size() * sizeof(wchar_t);
      char* out = expectedBytes.data();
      size_t outLeft = expectedBytes.size();
      ASSERT_NE(iconv(toBytes, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1)) << cp;
      ASSERT_NE(iconv(toBytes, nullptr, nullptr, &out, &outLeft), static_cast<size_t>(-1)) << cp;
      expectedBytes.resize(expectedBytes.size() - outLeft);
    }
    std::wstring expectedWide(4096, L'\0');
    {
      char* in = ascii.data();
      size_t inLeft = ascii.size();
      char* out = reinterpret_cast<char*>(expectedWide.data());
      size_t outLeft = expectedWide.size() * sizeof(wchar_t);
      ASSERT_NE(iconv(toWide, &in, &inLeft, &out, &outLeft), static_cast<size_t>(-1)) << cp;
      // 1258 holds back the last character for a combining mark that may follow.
      ASSERT_NE(iconv(toWide, nullptr, nullptr, &out, &outLeft), static_cast<size_t>(-1)) << cp;
      expectedWide.resize(expectedWide.size() - outLeft / sizeof(wchar_t));
    }
    iconv_close(toBytes);
    iconv_close(toWide);
    std::string bytes;
    ASSERT_TRUE(WideToCodePage(wideAscii, cp, bytes)) << cp;
    EXPECT_EQ(bytes, expectedBytes) << cp;
    std::wstring wide;
    ASSERT_TRUE(CodePageToWide(ascii, cp, wide)) << cp;
    EXPECT_EQ(wide, expectedWide) << cp;
  }
}

TEST(PlatformCodePage, InvalidInputBecomesReplacementCharacters) {
  std::wstring wide;
  ASSERT_TRUE(
      CodePageToWide("a\xFF"
                     "b",
                     65001, wide));
  EXPECT_EQ(wide, L"a\uFFFDb");
  ASSERT_TRUE(CodePageToWide("a\xE3\x81", 65001, wide));  // cut short at the end
  EXPECT_EQ(wide, L"a\uFFFD\uFFFD");
  ASSERT_TRUE(CodePageToWide("\x82", 932, wide));  // lone lead byte
  EXPECT_EQ(wide, L"\uFFFD");

  // A C1 control whose byte means another character in the code page does not fit.
  std::string bytes;
  bool usedDefault = false;
  ASSERT_TRUE(WideToCodePage(L"\u0080", 1252, bytes, &usedDefault));  // 0x80 is the euro sign there
  EXPECT_EQ(bytes, "?");
  EXPECT_TRUE(usedDefault);
  ASSERT_TRUE(WideToCodePage(std::wstring(1, static_cast<wchar_t>(0xD800)), 65001, bytes, &usedDefault));
  EXPECT_EQ(bytes, "\xEF\xBF\xBD");
  EXPECT_TRUE(usedDefault);
}

TEST(PlatformCodePage, LongTextCrossesInternalBuffers) {
  std::wstring wide;
  for (int i = 0; i < 5000; ++i) wide += (i % 2) ? L'\u3042' : L'x';
  std::string bytes;
  ASSERT_TRUE(WideToCodePage(wide, 932, bytes));
  EXPECT_EQ(bytes.size(), 7500u);
  std::wstring back;
  ASSERT_TRUE(CodePageToWide(bytes, 932, back));
  EXPECT_EQ(back, wide);
}

}  // namespace

namespace {

TEST(PlatformCodePage, DefaultCharacterOfAShiftingEncodingIsPlainAscii) {
  // Inside a JIS run, a refused character first returns to ASCII.
  std::string bytes;
  ASSERT_TRUE(WideToCodePage(L"\u3042\uD55C", 50220, bytes));
  std::wstring back;
  ASSERT_TRUE(CodePageToWide(bytes, 50220, back));
  EXPECT_EQ(back, L"\u3042?");
}

}  // namespace

namespace {

TEST(PlatformCodePage, LeadBytesAndCharacterBoundaries) {
  EXPECT_TRUE(IsLeadByte(932, 0x81));
  EXPECT_TRUE(IsLeadByte(932, 0xFC));
  EXPECT_FALSE(IsLeadByte(932, 0xA0));  // half-width katakana are single bytes
  EXPECT_FALSE(IsLeadByte(932, 0x5C));
  EXPECT_TRUE(IsLeadByte(936, 0xFE));
  EXPECT_FALSE(IsLeadByte(1252, 0x81));
  EXPECT_FALSE(IsLeadByte(65001, 0xE3));

  struct Case {
    uint32_t cp;
    std::string bytes;
    size_t max, fit;
  } cases[] = {
      {932, "ABCDEFG\x82\xA0", 8, 7},  // the eighth byte leads a character: keep 7
      {932, "ABCDEFGH\x82\xA0", 8, 8},
      {932, "\x82\xA0\x82\xA0", 3, 2},
      {932, "\xB1\xB2\xB3", 2, 2},  // single-byte katakana
      {932, "ab", 8, 2},
      {65001,
       "a\xE3\x81\x82"
       "b",
       3, 1},  // never cuts a UTF-8 sequence
      {65001,
       "a\xE3\x81\x82"
       "b",
       4, 4},
      {65001,
       "a\xE3"
       "bcd",
       3, 3},  // a broken sequence counts bytewise
      {1252, "\xE9\xE9\xE9", 2, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(FitToBytes(c.bytes, c.max, c.cp), c.fit) << c.cp << " " << c.max;
}

}  // namespace
