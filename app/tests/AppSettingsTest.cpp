/*
 * Checks how app-settings.txt is parsed, validated and found beside the program. Text cases go
 * through Outcome, which parses the whole text and then applies it to an AppSettings object. The
 * loading cases build "Prog.appres" in a temporary folder, as a folder or as a zip archive, then
 * call SetProgram before Load, which needs the place and name to look for. Failures are compared
 * as a kind and a detail, such as a line number or a key.
 */
#include "app/AppSettings.h"

#include "app/resource/tests/ZipBuilder.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>

using namespace mirel::cef;
using qvtest::TempFolder;

namespace {

const std::string kRequired =
    "APP_ID=Quorvel.Desk\nAPP_REGISTRYKEY=Quorvel\nAPP_NAME=Quorvel Desk\nAPP_VERSION=1.0\n"
    "APP_FOLDER=QuorvelDesk\nAPP_SHARE_FOLDER=QuorvelShare\n";

// The text with CR LF line ends.
std::string CrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Expects plain LF input; a line that already ended in CR LF would get a second CR.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The outcome of applying a text: "ok" or the exception's message part.
std::string Outcome(const std::string& text, AppSettings* out = nullptr) {
  // Used when the caller wants just the outcome; with `out` given, the applied values can be read
  // afterwards.
  AppSettings local;
  AppSettings& s = out ? *out : local;
  try {
    s.Apply(ParseAppSettingsText(text));
    return "ok";
  } catch (const AppSettingsException& e) {
    return e.MessagePart();
  }
}

}  // namespace

// The cases also settle which error wins. A byte order mark makes the first key unknown and leaves
// APP_ID missing, and the missing key is reported. Comment and blank lines count towards line
// numbers, hence "Loading:4". A second '=' makes a line malformed, a sign before a number is
// illegal, and unknown keys are reported in sorted order, so A comes before B.
TEST(AppShellSettings, TextRulesAndKeyChecks) {
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {kRequired, "ok"},
      {kRequired + "WND_INIT_SIZE=800x600\n", "Illegal:WND_INIT_SIZE"},
      {kRequired + "WND_INIT_SIZE=800,\n", "Illegal:WND_INIT_SIZE"},
      {kRequired + "WND_INIT_SIZE=+800,600\n", "Illegal:WND_INIT_SIZE"},
      {kRequired + "MULTIPLE_STARTS=yes\n", "Illegal:MULTIPLE_STARTS"},
      {kRequired + "B=1\nA=2\n", "Unkown:A"},
      {kRequired + "#x=1\n", "Unkown:#x"},
      {kRequired + "URL=a=b\n", "Loading:7"},
      {"// comment\n\n  // indented comment\nno equals sign\n" + kRequired, "Loading:4"},
      // The whole text is parsed before any key is checked.
      {kRequired.substr(kRequired.find('\n') + 1) + "bad line\n", "Loading:6"},
      {kRequired.substr(kRequired.find('\n') + 1), "NotFound:APP_ID"},
      {"\xEF\xBB\xBF" + kRequired, "NotFound:APP_ID"},
      {"\xEF\xBB\xBFSINGLE_PROCESS=No\n" + kRequired, "Unkown:\xEF\xBB\xBFSINGLE_PROCESS"},
      {kRequired + "DEBUG_START_URL=\"\n", "Illegal:DEBUG_START_URL"},
      {kRequired + "DEBUG_START_URL=\"ab\\\"\n", "Illegal:DEBUG_START_URL"},
      // A backslash right before the closing quote is malformed even as the
      // second of an escaped pair.
      {kRequired + "DEBUG_START_URL=\"ab\\\\\"\n", "Illegal:DEBUG_START_URL"},
      {kRequired + "SETTINGS_FILE_KEY=abcdefghijklmnopq\n", "Illegal:SETTINGS_FILE_KEY"},
      {kRequired + "TEXT_FILE_KEY=abcdefghijklmnop\n", "ok"},
      // Unknown keys are reported in UTF-16 order: a surrogate pair sorts first.
      {kRequired + "\uFF21=1\n\U0001F600=2\n", "Unkown:\U0001F600"},
      {kRequired + std::string("X=1\0Y\n", 6), "Unkown:X"},
  };
  // For the UTF-16 order case, U+1F600 starts with the unit D83D, which is below FF21, although
  // its code point is higher. The case with a zero byte passes its length of 6, since the text
  // would otherwise end at that byte.
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.expected) << c.text;
}

TEST(AppShellSettings, QuotedValuesAndWindowSize) {
  AppSettings s;
  // Stops the test on failure, as the fields checked below would not be filled in properly.
  ASSERT_EQ(
      Outcome(
          "APP_ID=\"  spaced  \"\nAPP_REGISTRYKEY=\"a\\\"b\\nc\"\nAPP_NAME=\"open\nAPP_VERSION=\n"
          "APP_FOLDER=\"\"\nAPP_SHARE_FOLDER=  Share  \nWND_INIT_SIZE= 800 ,\t600 \nMULTIPLE_STARTS=Yes\n",
          &s),
      "ok");
  // Blanks inside quotes are kept, while those around an unquoted value are trimmed, as the share
  // folder shows.
  EXPECT_EQ(s.appId, L"  spaced  ");
  // An escaped quote loses its backslash, but backslash and n stay two characters and do not
  // become a line end.
  EXPECT_EQ(s.appRegistryKey, L"a\"b\\nc");
  EXPECT_EQ(s.appName, L"ope");  // the last character goes even when it is no quote
  // A required key has to be present, not filled in: an empty value and an empty pair of quotes
  // both pass.
  EXPECT_EQ(s.appVersion, L"");
  EXPECT_EQ(s.appFolder, L"");
  EXPECT_EQ(s.appShareFolder, L"Share");
  EXPECT_EQ(s.windowWidth, 800);
  EXPECT_EQ(s.windowHeight, 600);
  EXPECT_TRUE(s.multipleStarts);

  AppSettings defaults;
  // An empty size is accepted, unlike "800,", and gives 400 by 225.
  ASSERT_EQ(Outcome(kRequired + "WND_INIT_SIZE=\n", &defaults), "ok");
  EXPECT_EQ(defaults.windowWidth, 400);
  EXPECT_EQ(defaults.windowHeight, 225);
}

TEST(AppShellSettings, FolderCopyIsReadInTextModeAndGivesTheStartUrl) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir.path() + "/Prog.appres").c_str(), 0700), 0);
  std::string text = CrLf(kRequired);
  // Binary mode writes the bytes as given. The garbage line has no '=' and would fail the load if
  // reading went on past the 0x1A byte.
  std::ofstream(dir.path() + "/Prog.appres/app-settings.txt", std::ios::binary) << text << "\x1A"
                                                                                << "garbage line\n";
  AppSettings s;
  s.SetProgram(dir.path(), "Prog");
  std::string error;
  ASSERT_TRUE(s.Load(error)) << error;
  // The program name given to SetProgram becomes the folder part of the start URL.
  EXPECT_EQ(s.startUrl, L"app://quorvel.local/Prog/index.html");
  EXPECT_EQ(s.appName, L"Quorvel Desk");
}

TEST(AppShellSettings, ArchiveCopyIsReadAsStored) {
  // The same bytes as the folder copy: CRLF lines and a 0x1A byte, which
  // ends only the folder copy's text.
  std::string text = CrLf(kRequired);
  text += "\x1A\r\nMULTIPLE_STARTS=Yes\r\n";
  TempFolder dir;
  {
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before Load reads it.
    std::ofstream(dir.path() + "/Prog.appres", std::ios::binary)
        << quorvel::zip::testing::BuildZip({{"app-settings.txt", text, true}});
    AppSettings s;
    s.SetProgram(dir.path(), "Prog");
    std::string error;
    EXPECT_FALSE(s.Load(error));
    EXPECT_EQ(error, "Failed to read application settings.\nLoading:7");
  }
  {
    ::unlink((dir.path() + "/Prog.appres").c_str());
    // The folder takes the name the archive had, so the archive has to be removed first.
    ASSERT_EQ(::mkdir((dir.path() + "/Prog.appres").c_str(), 0700), 0);
    std::ofstream(dir.path() + "/Prog.appres/app-settings.txt", std::ios::binary) << text;
    AppSettings s;
    s.SetProgram(dir.path(), "Prog");
    std::string error;
    EXPECT_TRUE(s.Load(error)) << error;
    // Reading stopped at 0x1A, so the MULTIPLE_STARTS line after it had no effect.
    EXPECT_FALSE(s.multipleStarts);
  }
  {
    // Without the 0x1A byte the archive copy reads every line.
    std::filesystem::remove_all(dir / "Prog.appres");
    // Three characters go, 0x1A with its CR and LF, so no empty line is left behind.
    text.erase(text.find('\x1A'), 3);
    std::ofstream(dir.path() + "/Prog.appres", std::ios::binary)
        << quorvel::zip::testing::BuildZip({{"app-settings.txt", text}});
    AppSettings s;
    s.SetProgram(dir.path(), "Prog");
    std::string error;
    ASSERT_TRUE(s.Load(error)) << error;
    EXPECT_TRUE(s.multipleStarts);
    // The CR that ends the stored line is not part of the value.
    EXPECT_EQ(s.appShareFolder, L"QuorvelShare");
  }
}

TEST(AppShellSettings, StartErrorsAreReportedNotThrown) {
  TempFolder dir;
  // The cases build on each other and must run in this order: first nothing, then the folder, then
  // a folder inside it under the file's name, which the last case removes to write a real file.
  struct Case {
    std::string what;
    std::function<void()> prepare;
    std::string expected;
  } cases[] = {
      {"nothing beside the program", [] {}, "Failed to read application settings.\nSerious:1"},
      {"folder without the file", [&] { ::mkdir((dir.path() + "/Prog.appres").c_str(), 0700); },
       "Failed to read application settings.\nSerious:2"},
      {"a folder in place of the file",
       [&] { ::mkdir((dir.path() + "/Prog.appres/app-settings.txt").c_str(), 0700); },
       "Failed to read application settings.\nSerious:3"},
      {"bad line",
       [&] {
         ::rmdir((dir.path() + "/Prog.appres/app-settings.txt").c_str());
         std::ofstream(dir.path() + "/Prog.appres/app-settings.txt") << kRequired << "oops\n";
       },
       "Failed to read application settings.\nLoading:7"},
  };
  for (const auto& c : cases) {
    c.prepare();
    AppSettings s;
    s.SetProgram(dir.path(), "Prog");
    std::string error;
    EXPECT_FALSE(s.Load(error)) << c.what;
    EXPECT_EQ(error, c.expected) << c.what;
    // A failed load leaves no start URL behind.
    EXPECT_TRUE(s.startUrl.empty()) << c.what;
  }
  // An archive that is no zip file ends the start with a message, not a crash.
  std::filesystem::remove_all(dir / "Prog.appres");
  // A plain file under this name is taken for an archive.
  std::ofstream(dir.path() + "/Prog.appres") << "this is not a zip archive";
  AppSettings s;
  s.SetProgram(dir.path(), "Prog");
  std::string error;
  EXPECT_FALSE(s.Load(error));
  // rfind with position 0 tests for a prefix; the detail after the first line is left open.
  EXPECT_EQ(error.rfind("Failed to read application settings.\n", 0), 0u) << error;
}
