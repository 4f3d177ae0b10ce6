/*
 * Exercises the file helpers on real files in temporary folders: lookups and listings, settings
 * reads with a size limit, a probe for whether a file could be created, making and removing
 * folders, and access below a base folder. Failures show as an errno value (0 for success), a
 * false result or an outcome with a text, and the tests fix which case gives which. Symbolic links
 * recur throughout, because some calls follow them while others must refuse them or treat them as
 * entries of their own. Within a test, later checks often depend on files that earlier ones made
 * or removed.
 */
#include "platform/Files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/TestSupport.h"

namespace quorvel::platform {
namespace {

using qvtest::TempFolder;

// Replaces whatever the file held. The temporary stream closes at the end of the statement, so the
// calls that follow see the whole text.
void Put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

TEST(PlatformFiles, FactsReadsAndListingsTellFilesFoldersAndLinksApart) {
  TempFolder dir;
  const std::string& d = dir.path();
  Put(d + "/b.txt", "hello");
  ASSERT_EQ(mkdir((d + "/a").c_str(), 0700), 0);
  ASSERT_EQ(symlink("b.txt", (d + "/c").c_str()), 0);
  ASSERT_EQ(symlink("missing", (d + "/dangling").c_str()), 0);

  auto info = GetFileInfo(d + "/b.txt");
  ASSERT_TRUE(info);
  EXPECT_EQ(info->type, FileType::kRegular);
  EXPECT_EQ(info->size, 5u);
  EXPECT_EQ(info->owner, geteuid());
  EXPECT_GT(info->modifiedNs, 0);
  EXPECT_EQ(GetFileInfo(d + "/c")->type, FileType::kRegular);
  // With false as the second argument the link itself is described; by default it is followed,
  // here to b.txt.
  EXPECT_EQ(GetFileInfo(d + "/c", false)->type, FileType::kLink);
  EXPECT_FALSE(PathExists(d + "/dangling"));
  EXPECT_TRUE(PathExists(d + "/dangling", false));  // a link counts, wherever it points
  EXPECT_FALSE(PathExists(""));
  EXPECT_TRUE(IsFolder(d + "/a"));
  EXPECT_FALSE(IsRegularFile(d + "/a"));
  // A file made through a stream gets no execute permission, so the chmod below is what changes
  // the answer.
  EXPECT_FALSE(IsExecutableFile(d + "/b.txt"));
  chmod((d + "/b.txt").c_str(), 0700);
  EXPECT_TRUE(IsExecutableFile(d + "/b.txt"));

  std::string text = "kept";
  EXPECT_EQ(ReadWholeFile(d + "/b.txt", text), 0);
  EXPECT_EQ(text, "hello");
  // Set anew because the successful read replaced it; the two failing reads must leave this value
  // alone.
  text = "kept";
  EXPECT_EQ(ReadWholeFile(d + "/a", text), EISDIR);
  EXPECT_EQ(ReadWholeFile(d + "/none", text), ENOENT);
  EXPECT_EQ(text, "kept");

  const auto entries = ListFolder(d);
  // The dangling link is the fourth entry, since a listing describes links without following them.
  // The fixed indexes rely on the names coming sorted.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].name, "a");
  EXPECT_EQ(entries[0].type, FileType::kFolder);
  EXPECT_EQ(entries[1].name, "b.txt");
  EXPECT_EQ(entries[2].name, "c");
  EXPECT_EQ(entries[2].type, FileType::kLink);
  EXPECT_TRUE(ListFolder(d + "/none").empty());

  ReadOnlyFile file;
  EXPECT_EQ(file.Open(d + "/a"), EISDIR);
  ASSERT_EQ(file.Open(d + "/c"), 0);
  EXPECT_EQ(file.Size(), 5u);
  char two[2];
  // Offset 3 plus 2 bytes ends exactly at the size of 5. From offset 4 just one byte is left, and
  // a partial read counts as a failure.
  EXPECT_TRUE(file.ReadAt(two, 2, 3));
  EXPECT_EQ(std::string(two, 2), "lo");
  EXPECT_FALSE(file.ReadAt(two, 2, 4));  // runs past the end

  EXPECT_TRUE(RemoveFile(d + "/c"));
  EXPECT_TRUE(RemoveFile(d + "/c"));  // gone already
  EXPECT_FALSE(RemoveFile(d + "/a"));
}

TEST(PlatformFiles, SettingsFilesAreReadOnlyWhenRegularAndWithinTheLimit) {
  TempFolder dir;
  const std::string& d = dir.path();
  Put(d + "/ini", "[Bluetooth]\ncompany=0x0ED7\n");
  Put(d + "/full", std::string(64, 'x'));
  ASSERT_EQ(symlink("ini", (d + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/dev/zero", (d + "/zero").c_str()), 0);
  ASSERT_EQ(mkfifo((d + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((d + "/folder").c_str(), 0700), 0);
  // Endless for a reader without a limit: a sparse file of 4 GiB.
  const int sparse = open((d + "/sparse").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(sparse, 0);
  // This sets the length without writing data, so the file takes hardly any disk space. The shift
  // is done in off_t because 4 << 30 does not fit a 32-bit int.
  ASSERT_EQ(ftruncate(sparse, off_t{4} << 30), 0);
  close(sparse);
  struct Case {
    std::string name;
    size_t limit;
    bool followLinks;
    SettingsFileRead::Outcome outcome;
    std::string text;  // what was read, or the problem
  };
  using Outcome = SettingsFileRead::Outcome;
  // A file exactly as large as the limit is still read: 64 bytes pass at 64 and are refused at 63.
  // A path that runs through a regular file, as ini/below does, counts as missing and not as
  // refused.
  const Case cases[] = {
      {"ini", kSettingsFileLimit, true, Outcome::kRead, "[Bluetooth]\ncompany=0x0ED7\n"},
      {"link", kSettingsFileLimit, true, Outcome::kRead, "[Bluetooth]\ncompany=0x0ED7\n"},
      {"link", kSettingsFileLimit, false, Outcome::kRefused, "is a symbolic link, not a regular file"},
      {"full", 64, true, Outcome::kRead, std::string(64, 'x')},
      {"full", 63, true, Outcome::kRefused, "is larger than 63 bytes"},
      {"absent", kSettingsFileLimit, true, Outcome::kMissing, ""},
      {"folder/absent", kSettingsFileLimit, true, Outcome::kMissing, ""},
      {"ini/below", kSettingsFileLimit, true, Outcome::kMissing, ""},
      // None of these stalls the reader or fills its memory.
      {"fifo", kSettingsFileLimit, true, Outcome::kRefused, "is a FIFO (named pipe), not a regular file"},
      {"zero", kSettingsFileLimit, true, Outcome::kRefused, "is a character device, not a regular file"},
      {"folder", kSettingsFileLimit, true, Outcome::kRefused, "is a folder, not a regular file"},
      {"sparse", kSettingsFileLimit, true, Outcome::kRefused, "is larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (c.followLinks ? "" : " (no link followed)"));
    // A marker that shows whether a missing or refused file left the caller's text as it was.
    std::string out = "untouched";
    const SettingsFileRead read = ReadSettingsFile(d + "/" + c.name, out, c.limit, c.followLinks);
    EXPECT_EQ(read.outcome, c.outcome);
    // One column serves both results: the text on success, otherwise the problem, which must be
    // empty for a missing file.
    EXPECT_EQ(read.Read() ? out : read.problem, c.text);
    if (!read.Read()) {
      EXPECT_EQ(out, "untouched");
    }
  }
}

TEST(PlatformFiles, ProbeNewFileTellsWhetherASaveCouldMakeTheFileAndLeavesNothing) {
  TempFolder dir;
  const std::string& d = dir.path();
  Put(d + "/taken.klx", "x");
  const std::string longest(255, 'n');
  // A name of 255 bytes made of three-byte characters and one more byte.
  std::string wide;
  while (wide.size() < 255) wide += "\xe6\xb8\xa9";
  // Eighty-five characters of three bytes make exactly 255. The table uses the first 252 bytes, 84
  // whole characters, which fit, and all 255 plus an x, which is one byte too many: the limit
  // counts bytes, not characters.
  wide = wide.substr(0, 255);
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {d + "/new.klx", 0},
      {d + "/taken.klx", 0},  // a save that may replace it: only the folder and the name count
      {d + "/s", 0},
      {d + "/" + longest, 0},
      {d + "/" + longest + "x", ENAMETOOLONG},
      {d + "/" + wide.substr(0, 252), 0},
      {d + "/" + wide + "x", ENAMETOOLONG},
      {d + "/missing/new.klx", ENOENT},
      {d + "/taken.klx/new.klx", ENOTDIR},
      {d + "/", EISDIR},
  };
  for (const auto& c : cases) {
    // The message leaves out the temporary folder's own path and shows just the part that tells
    // the cases apart.
    EXPECT_EQ(ProbeNewFile(c.path), c.error) << c.path.substr(d.size());
  }
  // Nothing of the probes stays behind.
  ASSERT_EQ(ListFolder(d).size(), 1u);
  EXPECT_EQ(ListFolder(d)[0].name, "taken.klx");

  // A folder this process may not write in (root writes wherever the mode
  // bits say no: the kernel's own folder refuses it too).
  std::string readOnly = d + "/read-only";
  // Mode 0500 lets the owner list and enter the folder but not create anything in it.
  ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
  if (geteuid() == 0) readOnly = "/sys";
  // Skipped where the folder does not exist, as /sys may not in a reduced environment.
  if (IsFolder(readOnly)) {
    EXPECT_EQ(ProbeNewFile(readOnly + "/new.klx"), EACCES);
  }
  // The path is spelled out again because readOnly may name /sys by now.
  chmod((d + "/read-only").c_str(), 0700);
  EXPECT_EQ(ErrorText(ENAMETOOLONG), "File name too long");
}

TEST(PlatformFiles, MakeFoldersMakesTheMissingOnesAndNothingOverAFile) {
  TempFolder dir;
  const std::string& d = dir.path();
  EXPECT_TRUE(MakeFolders(d + "/x/y/z", 0700));
  EXPECT_TRUE(IsFolder(d + "/x/y/z"));
  EXPECT_TRUE(MakeFolders(d + "/x/y/z"));  // there already
  struct stat st {};
  ASSERT_EQ(stat((d + "/x/y").c_str(), &st), 0);
  // The mode is checked on y, a folder on the way: the 0700 asked for must hold for the
  // intermediate folders too, with nothing granted to group or others.
  EXPECT_EQ(st.st_mode & 077, 0u);
  Put(d + "/file", "");
  EXPECT_FALSE(MakeFolders(d + "/file"));
  EXPECT_FALSE(MakeFolders(d + "/file/below"));
  EXPECT_FALSE(MakeFolders(""));
  // MakeFolder makes a single level and returns an errno, so a missing parent is ENOENT here,
  // where MakeFolders would have created it.
  EXPECT_EQ(MakeFolder(d + "/file"), EEXIST);
  EXPECT_EQ(MakeFolder(d + "/one/two"), ENOENT);
}

TEST(PlatformFiles, RemoveFolderTreeTakesTheTreeAndNothingALinkLeadsTo) {
  TempFolder dir;
  const std::string& d = dir.path();
  const std::string outside = dir.Folder("outside");
  Put(outside + "/kept.txt", "x");
  const std::string tree = dir.Folder("tree/inner/deeper");
  Put(d + "/tree/inner/file", "y");
  Put(tree + "/file", "z");
  // This link sits inside the tree to be removed. It must go as an entry, without a descent into
  // the folder it leads to; kept.txt is the witness for that.
  ASSERT_EQ(symlink(outside.c_str(), (d + "/tree/inner/to-outside").c_str()), 0);
  ASSERT_EQ(symlink(outside.c_str(), (d + "/link").c_str()), 0);

  EXPECT_FALSE(RemoveFolderTree(d + "/link"));  // a link is not a folder
  EXPECT_TRUE(RemoveFolderTree(d + "/tree"));
  EXPECT_FALSE(PathExists(d + "/tree", false));
  EXPECT_TRUE(PathExists(outside + "/kept.txt"));
  EXPECT_TRUE(PathExists(d + "/link", false));
  EXPECT_TRUE(RemoveFolderTree(d + "/tree"));  // already gone
}

TEST(PlatformFiles, RemoveEmptyFolderTakesNothingButAnEmptyFolder) {
  TempFolder dir;
  const std::string& d = dir.path();
  const std::string full = dir.Folder("full"), empty = dir.Folder("empty");
  Put(full + "/file", "x");
  ASSERT_EQ(symlink(empty.c_str(), (d + "/link").c_str()), 0);
  EXPECT_EQ(RemoveEmptyFolder(full), ENOTEMPTY);
  EXPECT_EQ(RemoveEmptyFolder(full + "/file"), ENOTDIR);
  // The link leads to an empty folder that could be removed, so ENOTDIR shows that the link is
  // judged and not its target.
  EXPECT_EQ(RemoveEmptyFolder(d + "/link"), ENOTDIR);
  EXPECT_TRUE(IsFolder(empty));
  EXPECT_EQ(RemoveEmptyFolder(empty), 0);
  EXPECT_FALSE(PathExists(empty, false));
  // A second removal is reported as ENOENT, whereas RemoveFile and RemoveFolderTree count a path
  // already gone as success.
  EXPECT_EQ(RemoveEmptyFolder(empty), ENOENT);
  EXPECT_TRUE(PathExists(full + "/file"));
}

TEST(PlatformFiles, PathsBeneathAFolderNeverFollowALink) {
  TempFolder dir, outside;
  const std::string& base = dir.path();
  // The link leads into a second temporary folder, so anything written through it would show up
  // there.
  ASSERT_EQ(symlink(outside.path().c_str(), (base + "/out").c_str()), 0);
  Put(outside.path() + "/secret", "no");

  EXPECT_EQ(FindBeneath(base, {"sub", "note.txt"}), BeneathLookup::kMissing);
  // The last part is taken as the file's name: sub and deeper are made, note.txt is not, and the
  // write below can then create it.
  EXPECT_TRUE(MakeFoldersBeneath(base, {"sub", "deeper", "note.txt"}));
  EXPECT_TRUE(IsFolder(base + "/sub/deeper"));
  EXPECT_FALSE(PathExists(base + "/sub/deeper/note.txt"));
  // The last argument says whether an existing file may be replaced: with false the second write
  // gives EEXIST, with true "two" takes the place of "one".
  EXPECT_EQ(WriteBeneath(base, {"sub", "deeper", "note.txt"}, "one", false), 0);
  EXPECT_EQ(WriteBeneath(base, {"sub", "deeper", "note.txt"}, "two", false), EEXIST);
  EXPECT_EQ(WriteBeneath(base, {"sub", "deeper", "note.txt"}, "two", true), 0);
  EXPECT_EQ(FindBeneath(base, {"sub", "deeper", "note.txt"}), BeneathLookup::kExists);
  std::string text;
  EXPECT_TRUE(ReadBeneath(base, {"sub", "deeper", "note.txt"}, text));
  EXPECT_EQ(text, "two");

  // Through the link, or at it: refused; a folder on the way that is missing
  // cannot be written into.
  EXPECT_EQ(FindBeneath(base, {"out", "secret"}), BeneathLookup::kRefused);
  EXPECT_EQ(FindBeneath(base, {"out"}), BeneathLookup::kRefused);
  EXPECT_FALSE(ReadBeneath(base, {"out", "secret"}, text));
  EXPECT_FALSE(MakeFoldersBeneath(base, {"out", "x", "y"}));
  // Any error will do here; that the secret still reads "no" at the end proves that nothing was
  // written through the link.
  EXPECT_NE(WriteBeneath(base, {"out", "secret"}, "yes", true), 0);
  EXPECT_NE(WriteBeneath(base, {"none", "file"}, "x", false), EEXIST);
  EXPECT_FALSE(ReadBeneath(base, {"sub"}, text));  // a folder is no file
  // An empty list would name the base itself, and that is refused although the folder exists.
  EXPECT_EQ(FindBeneath(base, {}), BeneathLookup::kRefused);
  std::string secret;
  ASSERT_EQ(ReadWholeFile(outside.path() + "/secret", secret), 0);
  EXPECT_EQ(secret, "no");
}

}  // namespace
}  // namespace quorvel::platform
