/*
 * Checks the text helpers, narrow and wide, together with the folder functions and the fixed
 * message texts. Most tests walk a table of inputs and expected results, and where a helper has
 * both a narrow and a wide form the same rows are often converted with W and run through both.
 * Null, empty and embedded-NUL inputs get rows of their own because the helpers differ there: some
 * stop at a NUL, others compare the whole length. The code-page and module-folder tests change
 * settings of the process, so the order of their steps matters.
 */
#include "base/TextUtil.h"
#include "platform/Folders.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

using qvtest::EnvGuard;
using qvtest::TempFolder;

namespace {

std::wstring W(const std::string& utf8) {
  return Utf8ToWString(utf8);
}

TEST(UtilText, FormatMeasuresFirst) {
  EXPECT_EQ(Format("%02d|%05d|%u|%08X", 7, 42, 4000000000u, 0xABCu), "07|00042|4000000000|00000ABC");
  EXPECT_EQ(Format("FileLibException (%d)", -3), "FileLibException (-3)");
  std::string longText(5000, 'z');
  // At 5000 characters the result must come back whole, not cut to the size of some fixed buffer.
  EXPECT_EQ(Format("<%s>", longText.c_str()), "<" + longText + ">");
  EXPECT_EQ(Format("%s", ""), "");
  // Wide arguments need %ls: in the C library's wide formatting a plain %s means a narrow string.
  EXPECT_EQ(FormatW(L"%ls=%d", L"\u3042", 5), L"\u3042=5");
  std::wstring longWide(5000, L'w');
  EXPECT_EQ(FormatW(L"[%ls]", longWide.c_str()), L"[" + longWide + L"]");
}

TEST(UtilText, SerialToJsonIsEightUpperHexDigits) {
  struct Case {
    uint32_t serial;
    const char* text;
  } cases[] = {{255, "000000FF"}, {0xFFFFFFFFu, "FFFFFFFF"}, {0, "00000000"}, {0x5A0b1C2d, "5A0B1C2D"}};
  for (const auto& c : cases) {
    // The serial becomes a JSON string, not a number, so its leading zeros survive: 255 is
    // "000000FF".
    picojson::value v = SerialToJson(c.serial);
    ASSERT_TRUE(v.is<std::string>());
    EXPECT_EQ(v.get<std::string>(), c.text);
  }
}

TEST(UtilText, CodePageConversions) {
  EnvGuard env;
  // CP_ACP follows this variable. Setting it to 1252 further down changes the results within the
  // same run.
  env.Set("QUORVEL_CODEPAGE", "932");
  const std::wstring text = L"A\u3042\uD55C";  // Hangul does not fit code page 932
  // The Hangul syllable has no place in code page 932 and turns into a question mark, while the
  // UTF-8 conversion below keeps it.
  EXPECT_EQ(ToMultiByte(text.c_str(), CP_ACP), "A\x82\xA0?");
  EXPECT_EQ(ToMultiByte(text.c_str(), CP_UTF8), "A\xE3\x81\x82\xED\x95\x9C");
  EXPECT_EQ(WStringToMultiByte(std::wstring(L"ab\0cd", 5), CP_UTF8), "ab");  // stops at the NUL
  EXPECT_EQ(WStringToUtf8(L"\U0001F600"), "\xF0\x9F\x98\x80");
  // An unknown code page gives an empty text, the same result as null or empty input, so a caller
  // cannot tell these apart by the result.
  EXPECT_EQ(ToMultiByte(L"abc", 4711), "");  // unknown code page
  EXPECT_EQ(ToMultiByte(nullptr, CP_UTF8), "");
  EXPECT_EQ(ToMultiByte(L"", CP_UTF8), "");

  // In code page 932 the byte 5C reads as a backslash, not a yen sign, and 81 60 as the full-width
  // tilde U+FF5E, not the wave dash U+301C.
  EXPECT_EQ(ToWide("\x5C\x81\x60", CP_ACP), L"\\\uFF5E");
  EXPECT_EQ(StringToWide(std::string("ab\0cd", 5), CP_UTF8), L"ab");
  // A byte that cannot occur in UTF-8 is replaced by U+FFFD, and the text before it is kept.
  EXPECT_EQ(ToWide("a\xFF", CP_UTF8), L"a\uFFFD");
  EXPECT_EQ(ToWide("abc", 4711), L"");
  EXPECT_EQ(ToWide(nullptr, CP_UTF8), L"");

  // The input is in the CP_ACP code page but the JSON string holds UTF-8, so 82 A0 becomes E3 81
  // 82.
  picojson::value json = AnsiToJsonString("\x82\xA0x");
  EXPECT_EQ(json.serialize(), "\"\xE3\x81\x82x\"");

  env.Set("QUORVEL_CODEPAGE", "1252");
  EXPECT_EQ(ToMultiByte(L"\u00E9\u3042", CP_ACP), "\xE9?");
  EXPECT_EQ(AnsiToJsonString("\xE9").get<std::string>(), "\xC3\xA9");
}

TEST(UtilText, StringEquals) {
  EXPECT_TRUE(StringEquals("abc", "abc"));
  EXPECT_FALSE(StringEquals("abc", "abd"));
  // The whole length counts here: the bytes after the NUL make the texts differ, unlike in the
  // conversions above, which stop at it.
  EXPECT_FALSE(StringEquals(std::string("a\0b", 3), "a"));
  EXPECT_TRUE(StringEquals("", ""));
}

TEST(UtilText, Trim) {
  struct Case {
    // The set is a list of single characters, taken off both ends in any order and never from the
    // middle. A text made only of them becomes empty, and an empty set changes nothing.
    std::string text, set, expected;
  } cases[] = {
      {"  a b  ", " ", "a b"}, {"    ", " ", ""},         {"", " ", ""},
      {" a ", "", " a "},      {"\t a\t \t", " \t", "a"}, {"xxaxx", "x", "a"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Trim(c.text, c.set), c.expected) << "[" << c.text << "]";
    EXPECT_EQ(TrimW(W(c.text), W(c.set)), W(c.expected)) << "[" << c.text << "]";
  }
  EXPECT_EQ(TrimW(L"\u3000\u3042\u3000", L"\u3000"), L"\u3042");
}

TEST(UtilText, Split) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    // There is one piece more than there are separators, so "a,,b" gives three with an empty one
    // in the middle. Empty text is the exception: it gives no pieces, not one empty piece.
    V expected;
  } cases[] = {
      {"", V{}},          {",", V{"", ""}},   {"a,b", V{"a", "b"}}, {"a,,b", V{"a", "", "b"}},
      {",a", V{"", "a"}}, {"a,", V{"a", ""}}, {"abc", V{"abc"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Split(c.text.c_str(), ','), c.expected) << c.text;
    EXPECT_EQ(Split(c.text, ','), c.expected) << c.text;
    std::vector<std::wstring> wide;
    for (const auto& piece : c.expected) wide.push_back(W(piece));
    EXPECT_EQ(SplitW(W(c.text), L','), wide) << c.text;
  }
  // The length of 6 takes in the NUL and the ".c" behind it, yet neither shows up in the pieces.
  EXPECT_EQ(Split(std::string("a.b\0.c", 6), '.'), (V{"a", "b"}));  // ends at the NUL
  EXPECT_EQ(SplitW(std::wstring(L"a\0b", 3), L','), (std::vector<std::wstring>{L"a"}));
  EXPECT_EQ(Split(nullptr, ','), V{});
}

TEST(UtilText, DigitChecks) {
  struct Case {
    const wchar_t* text;
    bool expected;
  } cases[] = {
      {L"0123", true},          {L"", false},   {nullptr, false}, {L"12a", false},
      {L"\uFF11\uFF12", false},  // full-width digits
      {L"\u0661", false},        // Arabic-Indic digit
      {L" 1", false},           {L"-1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsAsciiDigitsW(c.text), c.expected) << (c.text ? WStringToUtf8(c.text) : "null");
    // The null row is for the wide check only, as there is no text to convert for the narrow one.
    // Full-width and Arabic-Indic digits become bytes above 7F in UTF-8, so IsAllDigits must
    // refuse those as well.
    if (c.text) {
      EXPECT_EQ(IsAllDigits(WStringToUtf8(c.text)), c.expected);
    }
  }
}

TEST(UtilText, FormatCharactersAreUnicodesCategoryCf) {
  // Every code point, against the Unicode data GLib carries: a table that
  // falls behind a newer Unicode shows here.
  for (gunichar c = 0; c < 0x110000; ++c) {
    const bool format = g_unichar_type(c) == G_UNICODE_FORMAT;
    // ASSERT stops at the first code point that differs; otherwise one shifted range could print
    // thousands of failures.
    ASSERT_EQ(IsFormatCharacter(static_cast<wchar_t>(c)), format) << std::hex << "U+" << c;
  }
  EXPECT_FALSE(IsFormatCharacter(static_cast<wchar_t>(0x110000)));
}

TEST(UtilText, GetParentFolder) {
  struct Case {
    const wchar_t* path;
    // The parent comes without a trailing separator. An empty parent can mean the root or no
    // folder at all: "/b.dat" and "b.dat" both give it.
    const wchar_t* parent;
  } cases[] = {
      {L"/a/b.dat", L"/a"}, {L"/a/b/c.dat", L"/a/b"},
      {L"/b.dat", L""},                         // the element starts at the second character
      {L"b.dat", L""},                          // ... or the first
      {L"a/b.dat", L"a"},   {L"/a/b/", L"/a"},  // a trailing separator belongs to the last element
      {L"/", L""},          {L"", L""},
      {nullptr, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetParentFolder(c.path), c.parent) << (c.path ? WStringToUtf8(c.path) : "null");
  }
}

TEST(UtilText, ModuleFolder) {
  std::wstring path = GetModuleFilePath();
  std::wstring folder = GetModuleFolder();
  ASSERT_FALSE(folder.empty());
  // The folder has no trailing slash, so the path is the folder, one slash and the file name.
  EXPECT_EQ(path.substr(0, folder.size() + 1), folder + L"/");
  EXPECT_TRUE(IsExistingFolder(folder));

  // An executable at the root: the folder is empty, so folder + "/" + name still works.
  quorvel::platform::SetModuleFolderOverride("/");
  EXPECT_EQ(GetModuleFolder(), L"");
  // Cutting the real folder off the path leaves the slash and the file name, which is the path of
  // the same executable placed at the root.
  EXPECT_EQ(GetModuleFilePath(), path.substr(folder.size()));
  quorvel::platform::SetModuleFolderOverride("/opt/q");
  EXPECT_EQ(GetModuleFolder(), L"/opt/q");
  quorvel::platform::SetModuleFolderOverride("");
}

TEST(UtilText, FoldersAreFoundAndMade) {
  TempFolder temp;
  const std::wstring root = W(temp.path());
  const std::wstring file = root + L"/file";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the checks start.
  std::ofstream(temp.path() + "/file") << "x";

  EXPECT_TRUE(IsExistingFolder(root));
  EXPECT_FALSE(IsExistingFolder(file));
  EXPECT_FALSE(IsExistingFolder(root + L"/missing"));
  EXPECT_FALSE(IsExistingFolder(L""));
  // The cast gives the null a type, so the overload for a C string is the one tested.
  EXPECT_FALSE(IsExistingFolder(static_cast<const wchar_t*>(nullptr)));

  const std::wstring deep = root + L"/a/\u3042/c";
  EXPECT_TRUE(quorvel::MakeSpecifyFolderW(deep));
  EXPECT_TRUE(IsExistingFolder(root + L"/a"));
  EXPECT_TRUE(IsExistingFolder(deep));
  EXPECT_TRUE(quorvel::MakeSpecifyFolderW(deep));  // already there
  EXPECT_TRUE(quorvel::MakeSpecifyFolderW(deep + L"/"));
  // Told which folders it made, outermost first: only those, also when a
  // deeper one then cannot be made.
  std::vector<std::wstring> made;
  EXPECT_TRUE(quorvel::MakeSpecifyFolderW(root + L"/a/d/e", &made));
  // The folder "a" is already there from the calls above and is therefore not listed.
  EXPECT_EQ(made, (std::vector<std::wstring>{root + L"/a/d", root + L"/a/d/e"}));
  made.clear();
  // A name of 300 characters is over the usual limit of 255 bytes, so the call fails at the third
  // level. The two folders above it have been made by then and stay in the list: false does not
  // mean that nothing was created.
  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(root + L"/f/g/" + std::wstring(300, L'n') + L"/h", &made));
  EXPECT_EQ(made, (std::vector<std::wstring>{root + L"/f", root + L"/f/g"}));

  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(file));                // names a file
  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(file + L"/sub"));      // below a file
  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(L"/proc/no-such/x"));  // a root that cannot hold it
  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(L""));
  EXPECT_FALSE(quorvel::MakeSpecifyFolderW(static_cast<const wchar_t*>(nullptr)));
}

TEST(UtilText, MessageTexts) {
  struct Case {
    std::wstring actual;
    const char* expected;
  } cases[] = {
      {NotFoundText(L"x"), "'x' is not found."},
      {MustBeStringText(L"path"), "'path' must have type string."},
      {MustBeArrayText(L"arg"), "'arg' must have type array."},
      {MustBeObjectText(L"arg"), "'arg' must have type object."},
      {MustBeBoolText(L"b"), "'b' must have type bool."},
      {MustBeFunctionText(L"f"), "'f' must have type function."},
      {ValueInvalidText(L"v"), "'v' value is invalid."},
      {TypeInvalidText(L"a.b"), "'a.b' type is invalid."},
      {NotSupportedText(L"KL9"), "'KL9' is not supported."},
      {UndefinedMacroText(L"%X%"), "未定義のマクロ %X% が見つかりました。"},
      {FileCreateErrorText(), "ファイルを作成できませんでした。"},
      {FileCreateErrorText(L"/d/f.klz"), "ファイルを作成できませんでした。'/d/f.klz'"},
      {FolderCreateErrorText(L"/d"), "フォルダを作成できませんでした。'/d'"},
      {FileExistsErrorText(), "指定したファイルは既に存在します。"},
      {NotFoundText(L"%s"), "'%s' is not found."},  // a name is never read as a pattern
  };
  // Both sides are compared as UTF-8, so the Japanese literals above rely on the compiler keeping
  // narrow strings in that encoding.
  for (const auto& c : cases) EXPECT_EQ(WStringToUtf8(c.actual), c.expected);
}

}  // namespace
