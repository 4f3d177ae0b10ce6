/*
 * Tests the archive reader against files built in memory and written to a temporary folder.
 * BuildZip makes a sound archive and can report through a Layout where its parts lie. The refusal
 * tests then change single fields or bytes at those offsets and expect one exact result code.
 * Damage to the end record or the directory has to fail at opening, while damage to one entry's
 * data or header fields must let the archive open and fail only when that entry is read. The last
 * two tests call the raw inflate and base name helpers directly, without a file.
 */
#include "app/resource/ZipLoader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/resource/tests/ZipBuilder.h"
#include "tests/support/TestSupport.h"

namespace quorvel::zip {
namespace {

using testing::BuildZip;
using testing::Entry;
using testing::Layout;

class ResourceZipLoader : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // The stream is a temporary, so it is flushed and closed at the end of its statement, before the
  // path is returned for opening. A second call with the same name replaces the earlier file,
  // which lets the table loops reuse one path.
  std::string Write(const std::string& bytes, const std::string& name = "a.appres") {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  int32_t OpenBytes(ZipLoader& z, const std::string& bytes) { return z.OpenUtf8(Write(bytes)); }

  static std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

  qvtest::TempFolder temp_{"zip"};
  // Initialised from temp_, so it has to stay declared after it: members are built in declaration
  // order.
  const std::string dir_ = temp_.path();
};

TEST_F(ResourceZipLoader, ReadsStoredAndDeflatedEntries) {
  const std::string big(5000, 'x');
  const std::string zip = BuildZip({
      {"index.html", "<html>stored</html>"},
      {"js/main.js", big + "deflated", true},
      {"dir\\page.html", "backslash"},
      {"Index2.html", "case"},
      {"sub/", ""},
      {"old\\", ""},
      {"empty.txt", "", true},
      {"dup.txt", "first"},
      {"dup.txt", "second"},
  });
  ZipLoader z;
  ASSERT_EQ(OpenBytes(z, zip), kOpenOk);
  EXPECT_TRUE(z.IsOpen());
  // Widening byte by byte is correct only while the temporary folder's path is plain ASCII; the
  // file name part is added as a wide literal.
  EXPECT_EQ(z.Path(), std::wstring(dir_.begin(), dir_.end()) + L"/a.appres");

  std::vector<uint8_t> out;
  EXPECT_EQ(z.ReadEntry("index.html", out), kReadOk);
  EXPECT_EQ(Text(out), "<html>stored</html>");
  EXPECT_EQ(z.ReadEntry("js/main.js", out), kReadOk);
  EXPECT_EQ(Text(out), big + "deflated");
  EXPECT_EQ(z.ReadEntry("dir/page.html", out), kReadOk);
  EXPECT_EQ(Text(out), "backslash");
  EXPECT_EQ(z.ReadEntry("empty.txt", out), kReadOk);
  EXPECT_TRUE(out.empty());
  // Two entries carry this name, and the later one in the archive has to win.
  EXPECT_EQ(z.ReadEntry("dup.txt", out), kReadOk);
  EXPECT_EQ(Text(out), "second");

  // Lookups are exact and case-sensitive.
  EXPECT_EQ(z.Find("index2.html"), nullptr);
  // Backslashes are turned into slashes in the stored names but not in the name asked for, so this
  // entry is found only as "dir/page.html".
  EXPECT_EQ(z.Find("dir\\page.html"), nullptr);
  EXPECT_EQ(z.ReadEntry("missing", out), kReadNotFound);

  // A directory entry reads as success and leaves the output untouched.
  out = {1, 2, 3};
  EXPECT_EQ(z.ReadEntry("sub/", out), kReadOk);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(z.ReadEntry("old/", out), kReadOk);  // stored as "old\"
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2, 3}));

  // A second Open does nothing.
  EXPECT_EQ(z.OpenUtf8("/nonexistent"), kOpenOk);
  EXPECT_EQ(z.ReadEntry("index.html", out), kReadOk);
}

TEST_F(ResourceZipLoader, WidePathsAreUtf8Files) {
  // The same name is written once as UTF-8 bytes and once as wide text; opening by the wide path
  // must reach the file created through the narrow one.
  const std::string path = Write(BuildZip({{"a.txt", "x"}}), "\u30DA\u30FC\u30B8.appres");
  const std::wstring wide = std::wstring(dir_.begin(), dir_.end()) + L"/\u30DA\u30FC\u30B8.appres";
  ZipLoader z;
  ASSERT_EQ(z.Open(wide), kOpenOk);
  EXPECT_EQ(z.Path(), wide);
  EXPECT_EQ(z.PathUtf8(), path);
  EXPECT_EQ(GetFileBaseName(wide), L"\u30DA\u30FC\u30B8");
}

TEST_F(ResourceZipLoader, FindsTheRealEndRecord) {
  const std::vector<Entry> one = {{"a.txt", "payload"}};
  // A fake end record inside a comment: its comment would end exactly at the
  // end of the file and its directory lies inside the file, but does not parse.
  std::string fake;
  // The fixed part is 22 bytes: signature, two disk numbers, two entry counts of 5, directory size
  // 10, directory offset 0 and comment length 10. With the ten letters after it the fake ends
  // exactly where its own comment length says. A directory of 10 bytes cannot hold even one
  // 46-byte header.
  testing::Put32(fake, 0x06054B50);
  testing::Put16(fake, 0);
  testing::Put16(fake, 0);
  testing::Put16(fake, 5);
  testing::Put16(fake, 5);
  testing::Put32(fake, 10);
  testing::Put32(fake, 0);
  testing::Put16(fake, 10);
  fake += std::string(10, 'c');

  struct Case {
    const char* what;
    std::string bytes;
    size_t entries;
  } cases[] = {
      {"no comment", BuildZip(one), 1},
      {"107-byte comment: record starts 129 bytes before the end", BuildZip(one, std::string(107, 'c')), 1},
      {"longest comment", BuildZip(one, std::string(0xFFFF, 'c')), 1},
      {"signature bytes in the comment", BuildZip(one, "PK\x05\x06 and more text after it"), 1},
      {"a whole fake record in the comment", BuildZip(one, "lead-in " + fake), 1},
      {"bytes appended after the end record", BuildZip(one) + std::string(100, '\0'), 1},
      {"appended bytes and a whole fake record in the comment", BuildZip(one, "lead-in " + fake) + "tail", 1},
      {"empty archive of 22 bytes", BuildZip({}), 0},
      {"no entries, long comment", BuildZip({}, std::string(200, 'c')), 0},
  };
  for (const Case& c : cases) {
    ZipLoader z;
    ASSERT_EQ(OpenBytes(z, c.bytes), kOpenOk) << c.what;
    EXPECT_EQ(z.Entries().size(), c.entries) << c.what;
    std::vector<uint8_t> out;
    // The archives without entries have no "a.txt" to read; for them the entry count is the whole
    // check.
    if (c.entries) {
      EXPECT_EQ(z.ReadEntry("a.txt", out), kReadOk) << c.what;
    }
  }
}

TEST_F(ResourceZipLoader, RefusesMalformedArchives) {
  Layout l;
  const std::string good = BuildZip({{"a.txt", "payload"}, {"b.txt", "more"}}, "", &l);
  // Overwrites as many bytes as it is given and never changes the length, so the offsets in the
  // layout stay valid for the patched copy. In the end record, +10 is the entry count, +12 the
  // directory size, +16 the directory offset and +20 the comment length.
  auto patched = [&](size_t at, const std::string& with) {
    std::string s = good;
    s.replace(at, with.size(), with);
    return s;
  };
  auto le32 = [](uint32_t v) {
    std::string s;
    testing::Put32(s, v);
    return s;
  };
  auto le16 = [](uint32_t v) {
    std::string s;
    testing::Put16(s, v);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  } cases[] = {
      {"empty file", "", kOpenNoEndRecord},
      {"no signature", std::string(300, 'z'), kOpenNoEndRecord},
      {"end record cut short", good.substr(0, good.size() - 3), kOpenBadEndRecord},
      {"comment longer than the file", patched(l.endRecordAt + 20, le16(40)), kOpenBadEndRecord},
      {"directory beyond the end record", patched(l.endRecordAt + 16, le32(0x7FFFFFF0)), kOpenBadEndRecord},
      {"directory size beyond the file", patched(l.endRecordAt + 12, le32(0xFFFFFFFF)), kOpenBadEndRecord},
      {"more entries than the directory holds", patched(l.endRecordAt + 10, le16(3)), kOpenShortDirectory},
      {"wrong header signature", patched(l.directoryAt, "PK\x01\x03"), kOpenBadHeader},
      {"header name runs past the directory", patched(l.directoryAt + 28, le16(0xFFFF)), kOpenBadHeader},
      {"directory shorter than one header", patched(l.endRecordAt + 12, le32(20)), kOpenBadHeader},
  };
  for (const Case& c : cases) {
    ZipLoader z;
    // A failed open must leave nothing behind: the loader stays closed and lists no entries, even
    // when the fault comes after a good first header.
    EXPECT_EQ(OpenBytes(z, c.bytes), c.code) << c.what;
    EXPECT_FALSE(z.IsOpen()) << c.what;
    EXPECT_TRUE(z.Entries().empty()) << c.what;
  }
  ZipLoader missing;
  EXPECT_EQ(missing.Open(L"/nonexistent/dir/x.appres"), kOpenCannotRead);
  ZipLoader folder;
  // Only success is ruled out here; which error code a folder gives is left open.
  EXPECT_NE(folder.OpenUtf8(dir_), kOpenOk);
}

TEST_F(ResourceZipLoader, RefusesDamagedEntries) {
  const std::string text(3000, 'q');
  Layout l;
  // "m.txt" is marked with method 12, which the reader does not extract. The archive still opens,
  // because the method matters only when the entry is read.
  const std::string good =
      BuildZip({{"s.txt", "stored data"}, {"d.txt", text, true}, {"m.txt", "xx", false, 12}}, "", &l);
  auto damaged = [&](size_t at, char with) {
    std::string s = good;
    s[at] = with;
    return s;
  };
  // Patches one field of one directory header, as 4 bytes when wide and 2 otherwise. Entry 1,
  // field 24 lies at directoryAt + 51 + 24. Field 16 is the CRC, 20 the compressed size, 24 the
  // uncompressed size and 42 the local header offset. The step of 51 holds only while each name
  // has 5 bytes and no header has an extra field or comment.
  auto dirField = [&](int entry, size_t field, uint32_t value, bool wide) {
    // Directory headers follow one another; names are 5 bytes long.
    std::string s = good;
    std::string v;
    if (wide)
      testing::Put32(v, value);
    else
      testing::Put16(v, value);
    s.replace(l.directoryAt + entry * (46 + 5) + field, v.size(), v);
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    int32_t code;
  } cases[] = {
      {"unknown method", good, "m.txt", kReadCannotExtract},
      {"altered stored byte", damaged(l.dataAt[0] + 2, '#'), "s.txt", kReadBadCrc},
      {"damaged deflate data", damaged(l.dataAt[1], '\xFF'), "d.txt", kReadCannotExtract},
      {"stored sizes differ", dirField(0, 24, 99, true), "s.txt", kReadCannotExtract},
      {"deflated size larger than the stream gives", dirField(1, 24, 3001, true), "d.txt",
       kReadCannotExtract},
      {"absurd uncompressed size", dirField(1, 24, 0xFFFFFFF0, true), "d.txt", kReadCannotExtract},
      {"local header past the end", dirField(0, 42, 0x7FFFFFF0, true), "s.txt", kReadOutOfBounds},
      {"data past the end", dirField(1, 20, 0x00FFFFFF, true), "d.txt", kReadOutOfBounds},
      {"wrong CRC in the directory", dirField(1, 16, 1234, true), "d.txt", kReadBadCrc},
  };
  for (const Case& c : cases) {
    ZipLoader z;
    ASSERT_EQ(OpenBytes(z, c.bytes), kOpenOk) << c.what;
    // Starts non-empty so that the check below proves a failed read clears the output, unlike a
    // directory entry, which leaves it alone.
    std::vector<uint8_t> out(4, 7);
    EXPECT_EQ(z.ReadEntry(c.name, out), c.code) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  ZipLoader closed;
  std::vector<uint8_t> out;
  EXPECT_EQ(closed.ReadEntry("s.txt", out), kReadNotFound);
}

TEST(ResourceZipHelpers, InflateRawNeedsTheExactSize) {
  const std::string text = "hello hello hello hello";
  const std::string packed = testing::RawDeflate(text);
  const std::vector<uint8_t> in(packed.begin(), packed.end());
  // The size of the output vector is the size the stream must produce. The text has 23 characters,
  // so 24 and 22 both have to be refused, as must an empty input.
  std::vector<uint8_t> exact(text.size()), longer(text.size() + 1), shorter(text.size() - 1);
  EXPECT_TRUE(InflateRaw(in, exact));
  EXPECT_EQ(std::string(exact.begin(), exact.end()), text);
  EXPECT_FALSE(InflateRaw(in, longer));
  EXPECT_FALSE(InflateRaw(in, shorter));
  EXPECT_FALSE(InflateRaw({}, exact));
}

// Only the last path element counts and only its last dot is cut: "archive.tar.gz" gives
// "archive.tar", the dot in "/a.b/c" is ignored, and a leading dot does not start an extension.
TEST(ResourceZipHelpers, GetFileBaseName) {
  const struct {
    std::wstring path, base;
  } cases[] = {
      {L"", L""},        {L"/opt/bin/QuorvelDesk.appres", L"QuorvelDesk"}, {L"Lang.appres", L"Lang"},
      {L"/a.b/c", L"c"}, {L"/a/archive.tar.gz", L"archive.tar"},           {L"/a/.hidden", L".hidden"},
      {L"/a/dir/", L""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GetFileBaseName(c.path), c.base) << std::string(c.path.begin(), c.path.end());
}

}  // namespace
}  // namespace quorvel::zip
