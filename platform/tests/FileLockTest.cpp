/*
 * Exercises byte-range locks, a whole-file lock and positioned reads and writes on one shared
 * file. Most tests open the same path twice in one process, so that two objects act as rival
 * holders; a forked child covers a holder that is killed. Later checks in a test build on the
 * locks and files that earlier steps left behind.
 */
#include "platform/FileLock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/TestSupport.h"

namespace quorvel::platform {
namespace {

using qvtest::TempFolder;

TEST(PlatformLockFile, RangeLocksExcludeOtherOpenFilesUntilClosed) {
  TempFolder dir;
  const std::string path = dir.path() + "/leases";
  // Both objects live in one process, yet their locks must conflict. Classic POSIX record locks
  // belong to the process and would not, so the lock has to belong to the open file.
  LockFile a, b;
  ASSERT_TRUE(a.Open(path));
  ASSERT_TRUE(b.Open(path));
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The arguments are start and length: this takes bytes 16 to 31. A query for 0, 20 covers bytes
  // 0 to 19 and overlaps, while 0, 16 ends at byte 15.
  ASSERT_TRUE(a.TryLockRange(16, 16));
  EXPECT_TRUE(b.IsRangeLocked(16, 16));
  EXPECT_TRUE(b.IsRangeLocked(0, 20));    // overlaps
  EXPECT_FALSE(b.IsRangeLocked(0, 16));   // next to it
  EXPECT_FALSE(a.IsRangeLocked(16, 16));  // its own lock is no conflict
  EXPECT_FALSE(b.TryLockRange(16, 16));
  EXPECT_TRUE(b.TryLockRange(32, 16));

  // The whole-file lock is separate, and excludes between open files.
  ASSERT_TRUE(a.TryLock());
  // The two still hold different ranges at this point, so the whole-file lock alone decides these
  // results.
  EXPECT_FALSE(b.TryLock());
  a.Unlock();
  EXPECT_TRUE(b.TryLock());
  b.Unlock();

  const char data[] = "0123456789";
  EXPECT_EQ(a.WriteAt(data, 10, 100), 10);
  char back[10] = {};
  EXPECT_EQ(b.ReadAt(back, 10, 100), 10);
  EXPECT_EQ(std::string(back, 10), "0123456789");
  EXPECT_EQ(b.ReadAt(back, 10, 200), 0);  // past the end

  LockFile moved = std::move(a);
  EXPECT_FALSE(a.IsOpen());
  EXPECT_TRUE(b.IsRangeLocked(16, 16));  // the lock went with the file
  moved.Close();
  EXPECT_FALSE(b.IsRangeLocked(16, 16));
}

TEST(PlatformLockFile, ARangeIsUnlockedAloneAndTheFileKnowsWhetherItIsStillUnderItsName) {
  TempFolder dir;
  const std::string path = dir.path() + "/leases";
  LockFile a, b;
  ASSERT_TRUE(a.Open(path));
  ASSERT_TRUE(b.Open(path));
  ASSERT_TRUE(a.TryLockRange(0, 16));
  ASSERT_TRUE(a.TryLockRange(16, 16));
  a.UnlockRange(0, 16);
  EXPECT_FALSE(b.IsRangeLocked(0, 16));
  EXPECT_TRUE(b.IsRangeLocked(16, 16));  // the other range stays locked
  EXPECT_TRUE(b.TryLockRange(0, 16));

  EXPECT_TRUE(a.StillNamed(path));
  EXPECT_FALSE(a.StillNamed(path + ".other"));
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(a.StillNamed(path));  // removed
  LockFile c;
  ASSERT_TRUE(c.Open(path));  // a new file under the name
  // The name exists again but leads to another file, so a test for mere existence would give the
  // wrong answer.
  EXPECT_FALSE(a.StillNamed(path));
  EXPECT_TRUE(c.StillNamed(path));
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink((dir.path() + "/x").c_str(), path.c_str()), 0);
  EXPECT_FALSE(c.StillNamed(path));  // a link in its place
  EXPECT_FALSE(LockFile().StillNamed(path));
}

TEST(PlatformLockFile, ARangeLockOfADeadHolderIsGone) {
  TempFolder dir;
  const std::string path = dir.path() + "/leases";
  // The child reports through this pipe once it has tried its lock; without it the parent could
  // query too early.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LockFile held;
    const char ok = held.Open(path) && held.TryLockRange(0, 16) ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // The child stays here until it is killed. SIGKILL runs no destructor, so the lock goes
    // because the kernel closes the file.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a child that dies early gives end of file instead of a
  // read that hangs.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  close(ready[0]);
  ASSERT_EQ(ok, 'y');
  LockFile file;
  ASSERT_TRUE(file.Open(path));
  EXPECT_TRUE(file.IsRangeLocked(0, 16));
  kill(child, SIGKILL);
  // Waiting for the child's end keeps the next check from running while its file is still open.
  waitpid(child, nullptr, 0);
  EXPECT_FALSE(file.IsRangeLocked(0, 16));
  EXPECT_TRUE(file.TryLockRange(0, 16));
}

TEST(PlatformLockFile, OnlyARegularFileIsOpenedAndNeverThroughALink) {
  TempFolder dir;
  ASSERT_EQ(symlink((dir.path() + "/target").c_str(), (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(mkdir((dir.path() + "/folder").c_str(), 0700), 0);
  LockFile file;
  EXPECT_FALSE(file.Open(dir.path() + "/link"));
  EXPECT_FALSE(file.Open(dir.path() + "/folder"));
  EXPECT_FALSE(file.Open(""));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.TryLock());
  EXPECT_FALSE(file.TryLockRange(0, 1));
  EXPECT_EQ(access((dir.path() + "/target").c_str(), F_OK), -1);  // nothing made through the link
}

}  // namespace
}  // namespace quorvel::platform
