// The core's cross-process state and data management numbers, on a core of
// its own (the libraries each hold one like it).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>

#include "lib/packetusb/Core.h"
#include "lib/packetusb/tests/Fixture.h"
#include "platform/Clock.h"
#include "platform/FileLock.h"
#include "platform/NamedLock.h"

// Every flock of this program passes here. An unlock through a descriptor
// that is already closed is counted: once another thread has reused the
// number, such an unlock drops a lock that thread holds on another file.
std::atomic<int> gUnlocksOfClosedDescriptors{0};
extern "C" __attribute__((visibility("default"))) int flock(int fd, int operation) {
  if ((operation & LOCK_UN) && fcntl(fd, F_GETFD) == -1) ++gUnlocksOfClosedDescriptors;
  return static_cast<int>(syscall(SYS_flock, fd, operation));
}

namespace packettest {
namespace {

using quorvel::packetusb::Core;
using quorvel::packetusb::DeviceLease;
using quorvel::sim::Event;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

class PacketCore : public PacketFixture {
 protected:
  void SetUp() override {
    PacketFixture::SetUp();
    core.ResetForTest();
  }
  void WriteEntry(int32_t index, const DeviceLease& e) {
    const int fd = open(core.LeaseFilePath().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t b[16] = {};
    quorvel::PutLe32(b, e.serial);
    quorvel::PutLe32(b + 4, e.expiry);
    quorvel::PutLe16(b + 12, e.dmn);
    ASSERT_EQ(pwrite(fd, b, 16, index * 16), 16);
    close(fd);
  }
  DeviceLease ReadEntry(int32_t index) {
    const int fd = open(core.LeaseFilePath().c_str(), O_RDONLY);
    uint8_t b[16] = {};
    EXPECT_EQ(pread(fd, b, 16, index * 16), 16);
    close(fd);
    return {quorvel::Le32(b), quorvel::Le32(b + 4), quorvel::Le32(b + 8), quorvel::Le16(b + 12), 0};
  }
  Core core;
};

TEST_F(PacketCore, DataManagementNumberWrapsFromFFFFToZero) {
  core.SetNextLeaseDmn(0xFFFE);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  ASSERT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), 0);  // 'X', '5', 'W'
  std::vector<uint16_t> numbers;
  for (const Event& e : three->Transcript())
    if (e.kind == Event::kSent) numbers.push_back(static_cast<uint16_t>(e.bytes[6] | e.bytes[7] << 8));
  EXPECT_EQ(numbers, (std::vector<uint16_t>{0xFFFE, 0xFFFF, 0x0000}));
}

TEST_F(PacketCore, LeaseFileLockEndsBeforeItsDescriptorCloses) {
  gUnlocksOfClosedDescriptors = 0;
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  ASSERT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), 0);
  EXPECT_EQ(core.GetUsbNo(serial), 0);
  core.PurgeLeaseFile();
  core.ResetForTest();
  EXPECT_EQ(gUnlocksOfClosedDescriptors.load(), 0);
}

// Descriptors of this process open on the lease file.
int LeaseFileDescriptors(const std::string& path) {
  struct stat lease {};
  if (stat(path.c_str(), &lease) != 0) return -1;
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    struct stat st {};
    if (stat(entry.path().c_str(), &st) == 0 && st.st_dev == lease.st_dev && st.st_ino == lease.st_ino) ++n;
  }
  return n;
}

// The lease file is opened once per library and process, yet the device
// lock and the table act as before: a call of this process that holds a
// device keeps every other call away, and the file under the name, once
// removed, is made anew.
TEST_F(PacketCore, LeaseFileIsOpenedOnceAndItsLocksStillHold) {
  const std::string path = core.LeaseFilePath();
  const int open = LeaseFileDescriptors(path);
  ASSERT_GE(open, 1);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  ASSERT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), 0);
  for (int i = 0; i < 5; ++i) {
    quorvel::packetusb::Lease lease;
    ASSERT_EQ(core.Begin(serial, 2, &lease), 0);
    EXPECT_EQ(LeaseFileDescriptors(path), open);
    EXPECT_EQ(ReadEntry(0).serial, serial);
    EXPECT_EQ(core.GetUsbNo(serial), QVKL3U_DEVICE_IN_USE);  // its own live lease
    EXPECT_EQ(core.LeaseDevice(0, serial), QVKL3U_DEVICE_IN_USE);
    quorvel::platform::LockFile other;
    ASSERT_TRUE(other.Open(path));
    EXPECT_TRUE(other.IsRangeLocked(0, 16));  // another process sees the device lock
  }
  EXPECT_EQ(ReadEntry(0).serial, 0u);
  EXPECT_EQ(core.GetUsbNo(serial), 0);
  EXPECT_EQ(LeaseFileDescriptors(path), open);

  ASSERT_EQ(unlink(path.c_str()), 0);
  quorvel::packetusb::Lease lease;
  ASSERT_EQ(core.Begin(serial, 2, &lease), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);  // a file under the name again, holding the lease
  EXPECT_EQ(st.st_size, 1600);
  EXPECT_EQ(ReadEntry(0).serial, serial);
  quorvel::platform::LockFile other;
  ASSERT_TRUE(other.Open(path));
  EXPECT_TRUE(other.IsRangeLocked(0, 16));
}

TEST_F(PacketCore, LeaseFileIsPrivateAndNotFollowedThroughALink) {
  struct stat st {};
  ASSERT_EQ(stat(core.LeaseFilePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 1600);
  // A link planted in place of the file is not written through.
  const std::string path = core.LeaseFilePath();
  const std::string target = path + ".target";
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  EXPECT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), QVKL3U_DEVICE_OPEN_ERR);
  EXPECT_NE(access(target.c_str(), F_OK), 0);
  unlink(path.c_str());
}

TEST_F(PacketCore, PurgeClearsStaleEntriesAndKeepsLiveLeasesOfOthers) {
  const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
  // A live lease of another process on index 5 (it holds the device lock).
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = open(core.LeaseFilePath().c_str(), O_RDWR);
    struct flock range {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = 5 * 16;
    range.l_len = 16;
    if (fd >= 0 && fcntl(fd, F_OFD_SETLK, &range) == 0) (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  WriteEntry(5, {0x11111111, now - 100, 0, 7, 0});  // expired, but its holder lives
  WriteEntry(6, {0x22222222, now + 60, 0, 7, 0});   // more than 50 s ahead
  WriteEntry(7, {0x33333333, now - 1, 0, 7, 0});    // expired
  WriteEntry(8, {0x44444444, now + 10, 0, 7, 0});   // in the window
  core.PurgeLeaseFile();
  EXPECT_EQ(ReadEntry(5).serial, 0x11111111u);
  EXPECT_EQ(ReadEntry(6).serial, 0u);
  EXPECT_EQ(ReadEntry(7).serial, 0u);
  EXPECT_EQ(ReadEntry(8).serial, 0x44444444u);
  // Loading a library (a fresh core) keeps the live lease as well.
  Core loaded;
  EXPECT_EQ(ReadEntry(5).serial, 0x11111111u);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  core.PurgeLeaseFile();
  EXPECT_EQ(ReadEntry(5).serial, 0u);  // its holder is gone
}

TEST_F(PacketCore, EnumerationWaitsFiveSecondsForALiveEnumerationAndNeverForADeadOne) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quorvel::platform::NamedLock flag(quorvel::packetusb::kEnumerationFlagName);
    if (flag.TryLock()) (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  const int64_t before = quorvel::platform::VirtualMillis();
  EXPECT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), QVKL3U_DEVICE_IN_USE);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 5000);
  EXPECT_TRUE(three->Commands().empty());
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  const int64_t after = quorvel::platform::VirtualMillis();
  EXPECT_EQ(core.Enumerate(0, &serial, &code, name, 2, true), 0);
  EXPECT_EQ(serial, kSerial39);
  EXPECT_LT(quorvel::platform::VirtualMillis() - after, 1000);  // only the reply pauses
}

}  // namespace
}  // namespace packettest
