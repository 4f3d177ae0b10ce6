/*
 * Checks NamedLock and AcquireSingleInstance against rivals of three kinds: a second lock object
 * in the same process, another thread and a forked child. The child, run by Holder, locks the path
 * that NamedLock reports with plain flock, so these tests also pin down that the two kinds of lock
 * exclude each other. Each test that locks works in its own temporary folder, which keeps lock
 * files from meeting between tests.
 */
#include "platform/NamedLock.h"
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>

using namespace quorvel::platform;
using namespace std::chrono_literals;
using qvtest::EnvGuard;
using qvtest::TempFolder;

namespace {

// A child process that takes the lock file with flock, reports on a pipe and
// then waits for the parent (its exit or death releases the lock).
class Holder {
 public:
  explicit Holder(const std::string& path) {
    int ready[2], release[2];
    if (pipe(ready) != 0 || pipe(release) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      // Child: raw system calls only.
      close(ready[0]);
      // The child must drop its own copy of the write end, or its read below would never see end
      // of file once the parent closes releaseFd_.
      close(release[1]);
      int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      char ok = (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(2);
      char c;
      // Only an error, such as an interrupting signal, repeats the read. One byte (Exit) and end
      // of file (the destructor) both end it.
      while (read(release[0], &c, 1) < 0) {
      }
      _exit(0);
    }
    // With the parent's write end closed, a child that dies before reporting makes the read below
    // return 0, so locked_ stays false instead of the test hanging.
    close(ready[1]);
    close(release[0]);
    releaseFd_ = release[1];
    char ok = 0;
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~Holder() {
    // Close before reaping: the child leaves only on a byte or end of file, so waiting first would
    // block forever.
    if (releaseFd_ >= 0) close(releaseFd_);
    Reap();
  }
  bool locked() const { return locked_; }
  void Exit() {
    char c = 'x';
    if (write(releaseFd_, &c, 1) != 1) ADD_FAILURE() << "release";
    Reap();
  }
  void Kill() {
    kill(pid_, SIGKILL);
    Reap();
  }

 private:
  void Reap() {
    // The guard matters because waitpid(-1) would wait for any child. Resetting pid_ lets the
    // destructor run after Exit or Kill.
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  pid_t pid_ = -1;
  int releaseFd_ = -1;
  bool locked_ = false;
};

TEST(PlatformNamedLock, ExcludesWithinTheProcessAndIsPrivate) {
  TempFolder temp;
  NamedLock a("Quorvel Desk", temp.path()), b("Quorvel Desk", temp.path()), other("other", temp.path());
  EXPECT_TRUE(a.TryLock());
  EXPECT_TRUE(a.IsHeld());
  EXPECT_FALSE(b.TryLock());
  EXPECT_TRUE(other.TryLock());
  EXPECT_FALSE(b.Lock(30ms));

  std::thread releaser([&] {
    std::this_thread::sleep_for(20ms);
    a.Unlock();
  });
  EXPECT_TRUE(b.Lock(60s));
  releaser.join();
  EXPECT_FALSE(a.TryLock());
  b.Unlock();
  EXPECT_TRUE(a.Lock());

  struct stat st {};
  ASSERT_EQ(stat(a.Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(a.Path(), temp.path() + "/" + NamedLock::FileNameFor("Quorvel Desk"));
}

TEST(PlatformNamedLock, FileNamesAreSafeAndDistinct) {
  struct Case {
    std::string name;
    // Bytes are escaped one by one, so "/" (0x2F) becomes %2F. Dots are escaped too, and a
    // three-byte UTF-8 character gives three escapes.
    std::string file;
  } cases[] = {
      {"plain_Name-1", "lock-plain_Name-1"}, {"a/b", "lock-a%2Fb"}, {"..", "lock-%2E%2E"}, {"", "lock-"},
      {"\xE3\x81\x82", "lock-%E3%81%82"},
  };
  for (const auto& c : cases) EXPECT_EQ(NamedLock::FileNameFor(c.name), c.file);

  // The names differ only in their last character, so merely cutting them to fit would make them
  // collide.
  std::string longA(300, 'a'), longB = longA;
  longB.back() = 'b';
  std::set<std::string> names{NamedLock::FileNameFor(longA), NamedLock::FileNameFor(longB)};
  EXPECT_EQ(names.size(), 2u);
  for (const auto& n : names) EXPECT_LE(n.size(), 255u);
}

TEST(PlatformNamedLock, LinkAtTheLockPathIsNotFollowed) {
  TempFolder temp;
  std::string target = temp.path() + "/target";
  NamedLock lock("linked", temp.path());
  ASSERT_EQ(symlink(target.c_str(), lock.Path().c_str()), 0);
  EXPECT_FALSE(lock.TryLock());
  EXPECT_FALSE(lock.Lock(10ms));
  // The target must not have been created through the link.
  EXPECT_NE(access(target.c_str(), F_OK), 0);
}

TEST(PlatformNamedLock, OtherProcessHoldsUntilItExitsOrDies) {
  TempFolder temp;
  NamedLock lock("shared", temp.path());
  {
    Holder child(lock.Path());
    ASSERT_TRUE(child.locked());
    EXPECT_FALSE(lock.TryLock());
    EXPECT_FALSE(lock.Lock(20ms));
    child.Exit();
    EXPECT_TRUE(lock.Lock(5s));
    lock.Unlock();
  }
  {
    Holder child(lock.Path());
    ASSERT_TRUE(child.locked());
    EXPECT_FALSE(lock.TryLock());
    child.Kill();  // a killed holder never blocks
    EXPECT_TRUE(lock.TryLock());
  }
}

TEST(PlatformNamedLock, SingleInstanceCheck) {
  TempFolder temp;
  EnvGuard env;
  env.Set("QUORVEL_RUNTIME_DIR", temp.path().c_str());
  auto first = AcquireSingleInstance("Quorvel");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(AcquireSingleInstance("Quorvel"), nullptr);
  EXPECT_NE(AcquireSingleInstance("Another"), nullptr);
  {
    // The child opens the file anew, and flock treats a separate open as a rival even across a
    // fork.
    Holder child(first->Path());  // cannot lock while we hold it
    EXPECT_FALSE(child.locked());
  }
  first.reset();
  EXPECT_NE(AcquireSingleInstance("Quorvel"), nullptr);
}

}  // namespace
