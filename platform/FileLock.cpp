/*
 * Opens a file owned by the current user and takes advisory locks on it, either on the whole file
 * or on byte ranges. Both kinds belong to the open file behind fd_, so closing that descriptor
 * ends them. The device and inode noted at opening later tell whether a path still leads to the
 * same file.
 */
#include "platform/FileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quorvel::platform {
namespace {

struct flock Range(short type, int64_t start, int64_t length) {
  // Zeroing also sets l_pid to 0, which the F_OFD commands require.
  struct flock range {};
  range.l_type = type;
  range.l_whence = SEEK_SET;
  range.l_start = static_cast<off_t>(start);
  // A length of 0 means up to the end of the file, however far it grows.
  range.l_len = static_cast<off_t>(length);
  return range;
}

}  // namespace

LockFile::~LockFile() {
  Close();
}

LockFile::LockFile(LockFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    device_ = other.device_;
    inode_ = other.inode_;
  }
  return *this;
}

bool LockFile::Open(const std::string& path) {
  Close();
  if (path.empty()) return false;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  // The checks look at the open descriptor, not at the path again, so they concern the very file
  // that will be locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  device_ = st.st_dev;
  inode_ = st.st_ino;
  return true;
}

void LockFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LockFile::Lock() {
  if (fd_ < 0) return false;
  int rc;
  // A signal handler can interrupt the wait; the call is then repeated.
  do rc = ::flock(fd_, LOCK_EX);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

bool LockFile::TryLock() {
  if (fd_ < 0) return false;
  int rc;
  do rc = ::flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  return rc == 0;
}

void LockFile::Unlock() {
  if (fd_ >= 0) ::flock(fd_, LOCK_UN);
}

bool LockFile::TryLockRange(int64_t start, int64_t length) {
  if (fd_ < 0) return false;
  struct flock range = Range(F_WRLCK, start, length);
  return ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
}

void LockFile::UnlockRange(int64_t start, int64_t length) {
  if (fd_ < 0) return;
  struct flock range = Range(F_UNLCK, start, length);
  ::fcntl(fd_, F_OFD_SETLK, &range);
}

bool LockFile::StillNamed(const std::string& path) const {
  if (fd_ < 0 || path.empty()) return false;
  struct stat named {};
  if (::lstat(path.c_str(), &named) != 0) return false;
  // An inode number is unique only within its device, so both must match.
  return named.st_dev == device_ && named.st_ino == inode_;
}

bool LockFile::IsRangeLocked(int64_t start, int64_t length) const {
  if (fd_ < 0) return false;
  struct flock range = Range(F_WRLCK, start, length);
  if (::fcntl(fd_, F_OFD_GETLK, &range) != 0) return false;
  // The kernel overwrites range with a conflicting lock, or sets l_type to F_UNLCK when there is
  // none. Locks taken through this same open file do not conflict and so do not show.
  return range.l_type != F_UNLCK;
}

int64_t LockFile::ReadAt(void* buffer, size_t length, int64_t offset) const {
  if (fd_ < 0) return -1;
  ssize_t n;
  do n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

int64_t LockFile::WriteAt(const void* data, size_t length, int64_t offset) {
  if (fd_ < 0) return -1;
  ssize_t n;
  do n = ::pwrite(fd_, data, length, static_cast<off_t>(offset));
  while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace quorvel::platform
