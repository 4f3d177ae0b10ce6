// Encodings, page paths and file access beneath a folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include "app/settings/functions/TextFiles.h"
#include "app/settings/functions/tests/FunctionsTestSupport.h"

using namespace quorvel::functions;
using functionstest::NewFolder;
using functionstest::ReadFile;
using functionstest::WriteFile;

namespace {

// Gives two digits and a space for each byte, with a space after the last one too, which is why
// the expected texts in the tables end in one. Taking unsigned char keeps bytes above 7F from
// becoming negative numbers and printing as eight digits.
std::string Hex(const std::string& bytes) {
  std::string out;
  char buf[4];
  for (unsigned char c : bytes) {
    snprintf(buf, sizeof buf, "%02X ", c);
    out += buf;
  }
  return out;
}

// Counts hidden names as well, so a temporary file left behind by a write would show. The folder
// must exist.
size_t Entries(const std::string& folder) {
  size_t n = 0;
  DIR* d = opendir(folder.c_str());
  while (dirent* e = readdir(d))
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
  closedir(d);
  return n;
}

}  // namespace

// UTF-16 text starts with the marker FF FE and keeps an embedded zero character; the other two
// encodings stop at it. U+1F600 needs a surrogate pair, D83D DE00, written low byte first as 3D D8
// 00 DE.
TEST(FunctionsTextFiles, EncodeTable) {
  struct Case {
    std::wstring text;
    TextEncoding encoding;
    std::string hex;
  } cases[] = {
      {L"A", TextEncoding::Utf16, "FF FE 41 00 "},
      {std::wstring(L"A\0B", 3), TextEncoding::Utf16, "FF FE 41 00 00 00 42 00 "},
      {L"\U0001F600", TextEncoding::Utf16, "FF FE 3D D8 00 DE "},
      {std::wstring(L"A\0B", 3), TextEncoding::Utf8, "41 "},
      {L"\u00E9", TextEncoding::Utf8, "C3 A9 "},
      {std::wstring(L"A\0B", 3), TextEncoding::MbStr, "41 "},
      {L"\u3042", TextEncoding::MbStr, "82 A0 "},  // the test runs with code page 932
      {L"", TextEncoding::Utf16, "FF FE "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Hex(EncodeText(c.text, c.encoding)), c.hex) << Hex(EncodeText(c.text, TextEncoding::Utf8));
}

// A UTF-16 marker is dropped, while the UTF-8 one stays in the text as U+FEFF. An odd last byte
// counts as the low half of a character: 41 00 42 reads as AB. The unpaired D800 becomes U+FFFD
// and the A after it survives.
TEST(FunctionsTextFiles, DecodeTable) {
  struct Case {
    std::string bytes;
    TextEncoding encoding;
    std::wstring text;
  } cases[] = {
      {std::string("\xFF\xFE\x41\x00\x42\x00", 6), TextEncoding::Utf16, L"AB"},
      {std::string("\x41\x00\x42", 3), TextEncoding::Utf16, L"AB"},  // no marker, odd length
      {std::string("\x3D\xD8\x00\xDE", 4), TextEncoding::Utf16, L"\U0001F600"},
      {std::string("\x00\xD8\x41\x00", 4), TextEncoding::Utf16, L"\uFFFDA"},  // lone surrogate
      {std::string("AB\0CD", 5), TextEncoding::Utf8, L"AB"},
      {"\xEF\xBB\xBFx", TextEncoding::Utf8, L"\uFEFFx"},
      {std::string("AB\0CD", 5), TextEncoding::MbStr, L"AB"},
      {"\x82\xA0", TextEncoding::MbStr, L"\u3042"},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeText(c.bytes, c.encoding), c.text) << Hex(c.bytes);
}

TEST(FunctionsTextFiles, ScrambledTextReadsBackOnlyWithItsKey) {
  std::string scrambled, plain;
  int result = 0;
  ASSERT_TRUE(ScrambleText("hello", scrambled, &result));
  // Scrambling adds 36 bytes to the text, so the five of "hello" become 41.
  EXPECT_EQ(result, 5 + 36);
  ASSERT_TRUE(UnscrambleText(scrambled, plain, &result));
  EXPECT_EQ(plain, "hello");
  // At 44 characters this is longer than the 36 added bytes, so it is not its length that gets it
  // refused.
  EXPECT_FALSE(UnscrambleText("a plain text file that is long enough to try", plain, &result));
  EXPECT_LT(result, 0);
}

// Slash and backslash both separate parts. Empty parts, "." and ".." are refused rather than
// resolved, and so is a path that starts with a separator.
TEST(FunctionsTextFiles, PagePathTable) {
  struct Case {
    const char* path;
    bool ok;
    size_t parts;
  } cases[] = {
      {"a.txt", true, 1}, {"sub/a.txt", true, 2},    {"sub\\a.txt", true, 2},
      {"", false, 0},     {"/etc/passwd", false, 0}, {"\\x", false, 0},
      {"../a", false, 0}, {"a/../../b", false, 0},   {"a//b", false, 0},
      {"./a", false, 0},  {"a/", false, 0},          {"..\\..\\.profile", false, 0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    EXPECT_EQ(SplitPagePath(c.path, parts), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(parts.size(), c.parts) << c.path;
    }
  }
}

// Tries a link in both places it can stand: as a folder on the way and as the file itself.
TEST(FunctionsTextFiles, LinksAreNotFollowed) {
  const std::string base = NewFolder("links");
  const std::string outside = NewFolder("outside");
  WriteFile(outside + "/secret.txt", "secret");
  ASSERT_EQ(symlink(outside.c_str(), (base + "/out").c_str()), 0);
  ASSERT_EQ(symlink((outside + "/secret.txt").c_str(), (base + "/file.txt").c_str()), 0);

  BeneathPath throughFolder(base, {"out", "secret.txt"});
  BeneathPath linkedFile(base, {"file.txt"});
  std::string bytes;
  // Refused, not Missing: a link is reported as something that is there but may not be used.
  EXPECT_EQ(throughFolder.Find(), BeneathPath::Lookup::Refused);
  EXPECT_FALSE(throughFolder.Read(bytes));
  EXPECT_EQ(linkedFile.Find(), BeneathPath::Lookup::Refused);
  EXPECT_FALSE(linkedFile.Read(bytes));
  // Permission to overwrite makes no difference when the way leads through a link.
  EXPECT_EQ(BeneathPath(base, {"out", "new.txt"}).WriteFile("x", true), BeneathPath::Write::Failed);
  EXPECT_EQ(ReadFile(outside + "/secret.txt"), "secret");
  // Only secret.txt is there, so neither new.txt nor a temporary file was made through the link.
  EXPECT_EQ(Entries(outside), 1u);
}

// The steps build on each other: the folder is made first, then the file is created, kept and
// replaced.
TEST(FunctionsTextFiles, WritesWholeFilesOnly) {
  const std::string base = NewFolder("write");
  BeneathPath file(base, {"sub", "a.txt"});
  // Missing also covers the case where the folder above the file does not exist yet.
  EXPECT_EQ(file.Find(), BeneathPath::Lookup::Missing);
  ASSERT_TRUE(file.MakeFolders());
  struct stat st {};
  ASSERT_EQ(stat((base + "/sub").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  EXPECT_EQ(file.WriteFile("one", false), BeneathPath::Write::Done);
  // Without permission to overwrite, the existing file is reported and its content stays "one".
  EXPECT_EQ(file.WriteFile("two", false), BeneathPath::Write::Exists);
  EXPECT_EQ(ReadFile(base + "/sub/a.txt"), "one");
  EXPECT_EQ(file.WriteFile("three", true), BeneathPath::Write::Done);
  EXPECT_EQ(ReadFile(base + "/sub/a.txt"), "three");

  // A folder where the file should be: the write fails and leaves nothing behind.
  ASSERT_EQ(mkdir((base + "/sub/dir.txt").c_str(), 0700), 0);
  EXPECT_EQ(BeneathPath(base, {"sub", "dir.txt"}).WriteFile("x", true), BeneathPath::Write::Failed);
  // The two are a.txt and dir.txt; a leftover temporary file would make three.
  EXPECT_EQ(Entries(base + "/sub"), 2u);

  // A pipe is not read (and does not block).
  ASSERT_EQ(mkfifo((base + "/sub/pipe").c_str(), 0600), 0);
  std::string bytes;
  // Opening a pipe without a writer normally waits for one, so a plain open would hang the test
  // here.
  EXPECT_FALSE(BeneathPath(base, {"sub", "pipe"}).Read(bytes));
}
