// Named locks shared between processes of one user, and the single-instance
// check, made of the whole-file lock of lock files (FileLock.h) in the
// per-user runtime folder. The kernel drops a holder's lock when its process
// ends, so a dead holder never blocks. Two NamedLock objects of one name exclude each other inside one
// process too.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/Export.h"
#include "platform/FileLock.h"

namespace quorvel::platform {

class QV_PLATFORM_API NamedLock {
 public:
  // `folder` empty means RuntimeFolder(). The name may hold any characters; it
  // is encoded into a safe file name. The file is opened (created with mode
  // 0600, never through a link) on first use.
  explicit NamedLock(std::string name, std::string folder = {});
  ~NamedLock();  // releases a held lock
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  // Takes the lock when it is free; false when another holder has it or the
  // lock file cannot be opened.
  bool TryLock();
  // Waits for the lock, for ever or up to the time-out; false on time-out or
  // when the lock file cannot be opened.
  bool Lock(std::optional<std::chrono::milliseconds> timeout = std::nullopt);
  void Unlock();
  bool IsHeld() const { return held_; }

  const std::string& Path() const { return path_; }

  // The file name used for a lock name (no folder).
  static std::string FileNameFor(const std::string& name);

 private:
  bool Open();

  std::string path_;
  LockFile file_;
  bool held_ = false;
};

// The single-instance check: the held lock when this is the first instance
// under the name, null when another instance holds it (or the check cannot be
// made). Keep the object alive for the life of the program.
QV_PLATFORM_API std::unique_ptr<NamedLock> AcquireSingleInstance(const std::string& name,
                                                                 std::string folder = {});

}  // namespace quorvel::platform
