// A file that the processes of one user share, and the locks they coordinate
// through: a whole-file lock (flock) for short read-modify-write steps, and
// range locks held as long as the open file. The kernel drops both when the
// holder closes the file or dies, so a dead holder never blocks. Two LockFile
// objects exclude each other inside one process too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

class QV_PLATFORM_API LockFile {
 public:
  LockFile() = default;
  ~LockFile();  // releases every lock of this open file
  LockFile(LockFile&& other) noexcept;
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;

  // Opens the file for reading and writing, creating it with mode 0600 and
  // never through a link. Refused (false) when it is not a regular file owned
  // by this user.
  bool Open(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  void Close();

  // The whole-file lock: Lock waits for it, TryLock does not. False when the
  // file is not open (TryLock: or another holds the lock).
  bool Lock();
  bool TryLock();
  void Unlock();

  // Takes the exclusive lock of [start, start + length) for this open file;
  // false when another open file (of any process) holds any part of it.
  bool TryLockRange(int64_t start, int64_t length);
  // Gives up this open file's lock of the range (others stay).
  void UnlockRange(int64_t start, int64_t length);
  // True when another open file (of any process, this one included) holds a
  // lock on part of the range.
  bool IsRangeLocked(int64_t start, int64_t length) const;

  // True when the open file is still the file under `path` (that name was
  // not removed, nor replaced by another file or a link), so a holder that
  // keeps the file open can tell that others now meet a different one.
  bool StillNamed(const std::string& path) const;

  // Reads or writes at an offset: the number of bytes done, -1 on an error.
  int64_t ReadAt(void* buffer, size_t length, int64_t offset) const;
  int64_t WriteAt(const void* data, size_t length, int64_t offset);

  // Holds the whole-file lock for a scope.
  class Guard {
   public:
    explicit Guard(LockFile& file) : file_(file) { file_.Lock(); }
    ~Guard() { file_.Unlock(); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    LockFile& file_;
  };

 private:
  int fd_ = -1;
  uint64_t device_ = 0, inode_ = 0;  // of the open file
};

}  // namespace quorvel::platform
