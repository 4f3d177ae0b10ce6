/*
 * Exercises AtomicFile and its one-call form WriteFileAtomically on the real file system, with a
 * fresh temporary folder for each case. A save opens a temporary file beside the target, takes the
 * writes and puts the file under its name on Commit; failures come back as errno values, and the
 * first one sticks. Most checks therefore look at two things afterwards: the content under the
 * target's name and, through Entries, whether a temporary file was left. Umask, file size limit
 * and signal handling belong to the whole process, so tests that change them put them back.
 */
#include "platform/AtomicFile.h"
#include "tests/support/TestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <set>

using namespace quorvel::platform;
using qvtest::ReadFile;
using qvtest::TempFolder;
using qvtest::WriteFile;

namespace {

// Returns the names as a set, so the order in which the folder is read does not matter and a
// leftover shows as an extra name. A folder that cannot be opened gives an empty set, like an
// empty one.
std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> out;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") out.insert(name);
    }
    closedir(d);
  }
  return out;
}

// Sets the umask for one test and restores it.
class UmaskGuard {
 public:
  // umask returns the mask it replaces, so one call both sets the new one and saves the old.
  explicit UmaskGuard(mode_t mask) : old_(umask(mask)) {}
  ~UmaskGuard() { umask(old_); }

 private:
  mode_t old_;
};

// What is under the target's name before the save is committed. FileAfterOpen is put there between
// Open and Commit, so a check made in Open alone would miss it.
enum class Before { Nothing, File, LinkToFile, DanglingLink, FileAfterOpen };

TEST(PlatformAtomicFile, CommitReplacesOrRefusesWhatIsUnderTheName) {
  struct Row {
    const char* label;
    bool replace;
    Before before;
    int error;            // of Commit
    const char* content;  // under the name afterwards
  };
  const Row rows[] = {
      {"new name, replace", true, Before::Nothing, 0, "new"},
      {"new name, no replace", false, Before::Nothing, 0, "new"},
      {"old file replaced", true, Before::File, 0, "new"},
      {"old file kept", false, Before::File, EEXIST, "old"},
      {"file that appeared meanwhile replaced", true, Before::FileAfterOpen, 0, "new"},
      {"file that appeared meanwhile kept", false, Before::FileAfterOpen, EEXIST, "old"},
      {"link replaced, not followed", true, Before::LinkToFile, 0, "new"},
      {"link refused", false, Before::LinkToFile, EEXIST, "elsewhere"},
      {"dangling link refused", false, Before::DanglingLink, EEXIST, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    TempFolder folder;
    const std::string target = folder.path() + "/t.txt";
    const std::string elsewhere = folder.path() + "/elsewhere";
    if (row.before == Before::File) WriteFile(target, "old");
    if (row.before == Before::LinkToFile) {
      WriteFile(elsewhere, "elsewhere");
      ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
    }
    if (row.before == Before::DanglingLink) {
      ASSERT_EQ(symlink(elsewhere.c_str(), target.c_str()), 0);
    }

    AtomicFile file;
    ASSERT_EQ(file.Open(target, {.replace = row.replace}), 0);
    // rfind with position 0 tests for a prefix. The temporary file has to be in the target's own
    // folder, since a rename works only within one file system.
    EXPECT_EQ(file.TempPath().rfind(folder.path() + "/.t.txt.", 0), 0u) << file.TempPath();
    if (row.before == Before::FileAfterOpen) WriteFile(target, "old");
    EXPECT_EQ(file.Write("new", 3), 0);
    EXPECT_EQ(file.Commit(), row.error);
    EXPECT_EQ(file.Committed(), row.error == 0);
    EXPECT_EQ(file.Error(), row.error);

    // ReadFile follows links, so a refused link to a file reads "elsewhere", and a dangling one,
    // with nothing behind it, reads as empty.
    EXPECT_EQ(ReadFile(target), row.content);
    struct stat st {};
    // lstat looks at the link itself; stat would follow it and fail on the dangling one.
    ASSERT_EQ(lstat(target.c_str(), &st), 0);
    const bool linkBefore = row.before == Before::LinkToFile || row.before == Before::DanglingLink;
    // A link stays a link only when the commit was refused. In the row "link replaced, not
    // followed" the error is 0, so a regular file must be there now.
    EXPECT_EQ(S_ISLNK(st.st_mode), linkBefore && row.error != 0);
    if (row.before == Before::LinkToFile) {
      EXPECT_EQ(ReadFile(elsewhere), "elsewhere");
    }
    if (row.before == Before::DanglingLink) {
      // The save must not have created the file the dangling link points to.
      EXPECT_EQ(access(elsewhere.c_str(), F_OK), -1);
    }
    std::set<std::string> expected{"t.txt"};
    if (row.before == Before::LinkToFile) expected.insert("elsewhere");
    EXPECT_EQ(Entries(folder.path()), expected) << "no temporary file left";
    EXPECT_EQ(file.Commit(), row.error) << "a second commit repeats the outcome";
  }
}

TEST(PlatformAtomicFile, PathsThatCannotTakeAFileFailAtOpen) {
  TempFolder folder;
  WriteFile(folder.path() + "/plain", "x");
  ASSERT_EQ(mkdir((folder.path() + "/sub").c_str(), 0700), 0);
  // A path fails with the errno of its folder part (missing, or not a folder), or with EISDIR when
  // it names a folder or nothing at all, as "/sub/", "/sub/.." and the empty path do.
  const struct {
    std::string path;
    int error;
  } rows[] = {
      {folder.path() + "/missing/a.txt", ENOENT}, {folder.path() + "/plain/a.txt", ENOTDIR},
      {folder.path() + "/sub", EISDIR},           {folder.path() + "/sub/", EISDIR},
      {folder.path() + "/sub/..", EISDIR},        {"", EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    AtomicFile file;
    EXPECT_EQ(file.Open(row.path), row.error);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Write("x", 1), row.error) << "the first failure sticks";
    EXPECT_EQ(file.Commit(), row.error);
    // The one-call form must report the same error as the separate steps.
    EXPECT_EQ(WriteFileAtomically(row.path, "x"), row.error);
  }
  // None of the failed opens may have created anything, neither a target nor a temporary file.
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"plain", "sub"}));
  EXPECT_TRUE(Entries(folder.path() + "/sub").empty());
}

TEST(PlatformAtomicFile, ModeIsMaskedByUmaskUnlessExact) {
  // Without exact the umask takes bits away: 0666 under 022 gives 0644. With exact it must not:
  // 0600 under 0277 would come out as 0400 but has to stay 0600.
  const struct {
    mode_t mode;
    bool exact;
    mode_t mask;
    mode_t expected;
  } rows[] = {
      {0666, false, 022, 0644}, {0666, false, 077, 0600}, {0600, true, 0, 0600},
      {0600, true, 0277, 0600}, {0640, true, 0, 0640},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << std::oct << row.mode << " exact " << row.exact << " umask "
                                    << row.mask);
    // Created before the guard, because a mask of 0277 would take the owner's write permission
    // from the folder as well.
    TempFolder folder;
    const std::string target = folder.path() + "/m";
    {
      // The block ends the guard right after the save, so the checks run under the usual mask
      // again.
      UmaskGuard mask(row.mask);
      ASSERT_EQ(WriteFileAtomically(target, "x", {.mode = row.mode, .exactMode = row.exact}), 0);
    }
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    // 07777 cuts off the file type and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, row.expected);
  }
}

TEST(PlatformAtomicFile, FailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  TempFolder folder;
  const std::string target = folder.path() + "/big.bin";
  WriteFile(target, "old");
  // A file size limit makes the second part of the write fail (EFBIG) after
  // a short first write, as a full disk would.
  struct sigaction ignore {
  }, old{};
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with EFBIG instead.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &old);
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  // Only the soft limit goes down; with the hard limit unchanged it can be raised again without
  // privileges. Of the 20 bytes 10 fit, so in the two-part write the cut comes 5 bytes into the
  // second part.
  tiny.rlim_cur = 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  // The same bytes in one part and in two (the short write ends inside the
  // second part).
  int writeError[2] = {}, commitError[2] = {};
  // The codes are collected here and compared once the limit is lifted, since it holds for every
  // file the process writes, a test log included.
  for (int parts = 0; parts < 2; ++parts) {
    AtomicFile file;
    // Not an assertion, because returning from here would leave the limit and the ignored signal
    // in force for the tests that follow.
    if (file.Open(target) == 0) {
      writeError[parts] =
          parts == 0 ? file.Write("0123456789abcdefghij", 20) : file.Write("01234", "56789abcdefghij");
      commitError[parts] = file.Commit();
      EXPECT_FALSE(file.IsOpen());
      EXPECT_TRUE(file.TempPath().empty());
    }
  }
  setrlimit(RLIMIT_FSIZE, &saved);
  sigaction(SIGXFSZ, &old, nullptr);
  for (int parts = 0; parts < 2; ++parts) {
    EXPECT_EQ(writeError[parts], EFBIG) << parts;
    EXPECT_EQ(commitError[parts], EFBIG) << "never success after a failed write";
  }
  EXPECT_EQ(ReadFile(target), "old");
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"big.bin"});

  // A retry writes a fresh whole file (in parts, some of them empty).
  AtomicFile file;
  ASSERT_EQ(file.Open(target), 0);
  // The pairs join to "fr", "es", nothing and "h!", together "fresh!". Empty parts must neither
  // fail nor add anything.
  for (auto [first, second] : {std::pair{"", "fr"}, {"es", ""}, {"", ""}, {"h", "!"}})
    EXPECT_EQ(file.Write(first, second), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadFile(target), "fresh!");
}

TEST(PlatformAtomicFile, AbandonedFileLeavesTheTargetAsItWas) {
  TempFolder folder;
  const std::string target = folder.path() + "/a";
  WriteFile(target, "old");
  {
    // Goes out of scope without a commit, so its destructor has to remove the temporary file.
    AtomicFile file;
    ASSERT_EQ(file.Open(target), 0);
    EXPECT_EQ(file.Write("partial", 7), 0);
    // The target and the temporary file beside it, which shows that there was something to clean
    // up.
    EXPECT_EQ(Entries(folder.path()).size(), 2u);
  }
  AtomicFile file;
  ASSERT_EQ(file.Open(target), 0);
  EXPECT_EQ(file.Write("partial", 7), 0);
  file.Abort();
  // After Abort there is no file to finish, and Commit must say so instead of reporting success.
  EXPECT_EQ(file.Commit(), EBADF);
  EXPECT_EQ(ReadFile(target), "old");
  // Covers both ways of giving up, by destructor and by Abort.
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"a"});
}

// The folder is looked up once, by Open: the file is finished in it even
// when the folder has moved since.
TEST(PlatformAtomicFile, TheFolderOpenFoundHoldsTheFile) {
  TempFolder folder;
  const std::string first = folder.path() + "/first", moved = folder.path() + "/moved";
  ASSERT_EQ(mkdir(first.c_str(), 0700), 0);
  AtomicFile file;
  ASSERT_EQ(file.Open(first + "/r.txt"), 0);
  EXPECT_EQ(file.Write("kept", 4), 0);
  // From here on the path given to Open does not exist, so a commit that went by that path would
  // fail.
  ASSERT_EQ(rename(first.c_str(), moved.c_str()), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(ReadFile(moved + "/r.txt"), "kept");
  EXPECT_EQ(Entries(moved), std::set<std::string>{"r.txt"});
  // The old folder name must not have been created again.
  EXPECT_EQ(Entries(folder.path()), std::set<std::string>{"moved"});
}

TEST(PlatformAtomicFile, PathsResolveFromAFolderDescriptor) {
  TempFolder folder;
  ASSERT_EQ(mkdir((folder.path() + "/sub").c_str(), 0700), 0);
  // The relative paths below start from this descriptor and not from the working directory.
  const int dir = open(folder.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  EXPECT_EQ(WriteFileAtomically("sub/r.txt", "one", {.replace = false, .dirFd = dir}), 0);
  // The refusal to replace must work relative to the descriptor too; "one" is still there at the
  // end.
  EXPECT_EQ(WriteFileAtomically("sub/r.txt", "two", {.replace = false, .dirFd = dir}), EEXIST);
  EXPECT_EQ(WriteFileAtomically("top.txt", "three", {.dirFd = dir}), 0);
  // The descriptor stays the caller's: it served three saves and is closed here.
  close(dir);
  EXPECT_EQ(ReadFile(folder.path() + "/sub/r.txt"), "one");
  EXPECT_EQ(ReadFile(folder.path() + "/top.txt"), "three");
  EXPECT_EQ(Entries(folder.path() + "/sub"), std::set<std::string>{"r.txt"});
  EXPECT_EQ(Entries(folder.path()), (std::set<std::string>{"sub", "top.txt"}));
}

}  // namespace

TEST(PlatformAtomicFile, NextSaveRemovesOnlyStaleTemporariesOfThisUser) {
  TempFolder tmp;
  const std::string folder = tmp.path() + "/saves", other = tmp.path() + "/other";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
  const time_t now = time(nullptr);
  const long day = 24 * 60 * 60;
  auto age = [&](const std::string& path, long seconds) {
    // Access and modification time, both set back by the given number of seconds.
    // AT_SYMLINK_NOFOLLOW ages a link itself and not the file it points to.
    const timespec times[2] = {{now - seconds, 0}, {now - seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  };
  // Writes first and ages afterwards, as writing sets the modification time to now.
  auto put = [&](const std::string& path, long seconds) {
    WriteFile(path, "half a save");
    age(path, seconds);
  };
  // What a killed save leaves, in the pattern of the temporary names.
  put(folder + "/.record.klz.0a1b2c3d.tmp", 2 * day);
  // A minute past the one-day limit, to test close to it; the file kept for its age below is an
  // hour old.
  put(folder + "/.AppData1.dat.ffffffff.tmp", day + 60);
  // Everything else stays.
  const std::vector<std::string> kept = {
      ".record.klz.01234567.tmp",  // a save of the last day may still be running
      ".x.0A1B2C3D.tmp",           // not the pattern: upper-case digits
      ".x.0a1b2c3.tmp",           "x.0a1b2c3d.tmp", ".0a1b2c3d.tmp", ".x.0a1b2c3d.tmp.bak", "record.klz",
  };
  put(folder + "/" + kept[0], 3600);
  // The first name matches the pattern and is kept for its age, so it was written as young above.
  // The rest are two days old, so nothing but their names keeps them.
  for (size_t i = 1; i < kept.size(); ++i) put(folder + "/" + kept[i], 2 * day);
  // A folder and, below, a link have matching names and are old enough, but only regular files may
  // go.
  ASSERT_EQ(mkdir((folder + "/.dir.0a1b2c3d.tmp").c_str(), 0700), 0);
  age(folder + "/.dir.0a1b2c3d.tmp", 2 * day);
  ASSERT_EQ(symlink("record.klz", (folder + "/.link.0a1b2c3d.tmp").c_str()), 0);
  age(folder + "/.link.0a1b2c3d.tmp", 2 * day);
  // No save goes to this folder, so its stale file must stay.
  put(other + "/.other.0a1b2c3d.tmp", 2 * day);
  // Giving a file to another user takes root, so this case is left out otherwise, and the expected
  // names change with it.
  const bool root = geteuid() == 0;
  if (root) {
    // Another user's file of the pattern is not ours to remove.
    put(folder + "/.theirs.0a1b2c3d.tmp", 2 * day);
    ASSERT_EQ(lchown((folder + "/.theirs.0a1b2c3d.tmp").c_str(), 54321, 54321), 0);
  }

  // The next save to the folder (relative to a folder descriptor here).
  const int dir = open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_EQ(WriteFileAtomically("saves/new.txt", "whole", {.dirFd = dir}), 0);
  close(dir);

  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({".dir.0a1b2c3d.tmp", ".link.0a1b2c3d.tmp", "new.txt"});
  if (root) expected.insert(".theirs.0a1b2c3d.tmp");
  // The two files put first are absent from the expected names: the save must have removed them
  // while writing its own.
  EXPECT_EQ(Entries(folder), expected);
  EXPECT_EQ(Entries(other), std::set<std::string>{".other.0a1b2c3d.tmp"});

  // The folder is cleared once per run: a later save to it (by another
  // spelling of its path) does not read it again.
  put(folder + "/.late.0a1b2c3d.tmp", 2 * day);
  // The path through ".." spells the folder differently, so it must be recognised by what it is
  // and not by its text.
  ASSERT_EQ(WriteFileAtomically(folder + "/../saves/second.txt", "whole"), 0);
  // The late file is as old as one removed before and matches the pattern, so its survival shows
  // that the folder was not cleared twice.
  expected.insert({".late.0a1b2c3d.tmp", "second.txt"});
  EXPECT_EQ(Entries(folder), expected);
}
