// A file written whole or not at all: the bytes go to a new temporary file
// beside the target, which takes the target's name only once it is complete
// and synced. Defined in this header alone, so that a program built from a
// plain list of sources (the fuzz targets) needs no further source for it.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

namespace quorvel::platform {

struct AtomicFileOptions {
  // Permission bits of the new file; the process's umask applies to them
  // unless exactMode is set (private files: 0600 whatever the umask).
  mode_t mode = 0666;
  bool exactMode = false;
  // true: Commit replaces a file under the target name. false: Commit
  // fails with EEXIST when the name exists (also when it appeared after
  // Open), so nothing is ever overwritten.
  bool replace = true;
  // The folder a relative target path is resolved from (AT_FDCWD: the
  // current folder). Used by Open only: the target's folder is opened there
  // and held until the file is committed or given up.
  int dirFd = AT_FDCWD;
};

// Temporary files are hidden and named ".<target name>.<8 hex digits>.tmp".
// One that a killed or crashed save left behind is removed by the first Open in
// that folder in the program's run once it is older than a day (only regular
// files of that name pattern that belong to this user; see
// RemoveStaleTemporaries); later saves to the folder do not read it again.
//
// Every failing call returns the errno of the failure (never 0) and removes
// the temporary file; the first failure sticks, so a later Write or Commit
// returns it again. The temporary file is created exclusively and without
// following links; a link under the target name is replaced, not followed
// (or, without replace, makes the commit fail). The target's folder is
// looked up once, by Open, and held open: every later step names the file
// in it, and the commit syncs it. Not thread-safe.
class AtomicFile {
 public:
  AtomicFile() = default;
  // Removes the temporary file when Commit did not succeed.
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `path` (UTF-8). 0 or errno; EISDIR when
  // the path names no file (empty name, ".", "..", or an existing folder).
  // Opening again abandons what an earlier Open started.
  int Open(const std::string& path, const AtomicFileOptions& options = {});
  // Writes all bytes (short writes continued, EINTR retried). 0 or errno.
  int Write(const void* data, size_t size);
  int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
  // Writes `first` and then `second` as Write would, in one system call
  // where the file takes them whole (so that a caller's block needs no copy
  // next to bytes gathered before it).
  int Write(std::string_view first, std::string_view second);
  // Syncs and closes the temporary file, then gives it the target name in
  // the folder Open found (rename; without replace a rename that refuses an
  // existing name, or link and unlink where the file system lacks that) and
  // syncs the folder.
  // 0 or errno; a second Commit repeats the outcome of the first.
  int Commit();
  // Closes and removes the temporary file; the target stays as it was.
  void Abort();

  bool IsOpen() const { return fd_ >= 0; }
  bool Committed() const { return committed_; }
  // errno of the first failure, 0 when none.
  int Error() const { return error_; }
  // Path of the temporary file (relative to dirFd when the target is),
  // empty when there is none.
  const std::string& TempPath() const { return tempPath_; }

 private:
  int Fail(int error);
  void Reset();
  void CloseFolder();

  std::string path_;
  std::string tempPath_;
  std::string name_;      // the target's name in its folder
  std::string tempName_;  // the temporary file's
  AtomicFileOptions options_;
  // The target's folder: readable where it may be (the commit syncs it),
  // else a path descriptor; -1 when not open.
  int folderFd_ = -1;
  bool folderSyncable_ = false;
  int fd_ = -1;
  int error_ = 0;
  bool committed_ = false;
};

// One-shot form: writes `bytes` under `path` through an AtomicFile. 0 or errno.
int WriteFileAtomically(const std::string& path, std::string_view bytes,
                        const AtomicFileOptions& options = {});

// True for a name an AtomicFile gives its temporary files.
bool IsTemporaryName(std::string_view name);

// Removes the temporary files of `folder` (relative to dirFd when not
// absolute; "" is dirFd itself) that are older than `maxAgeSeconds`: regular
// files only (a link or folder of that name stays), owned by this user, with
// the temporary name pattern. Returns how many were removed.
int RemoveStaleTemporaries(int dirFd, const std::string& folder, long maxAgeSeconds = 24 * 60 * 60);

namespace atomic_file_detail {

// Longest part of the target name kept in the temporary name, so that the
// dot, the random part and ".tmp" still fit in a file name.
inline constexpr size_t kNameKept = 200;

// True the first time in the program's run that it is asked about the open
// folder (by device, file number and, where the file system keeps it,
// creation time, so that a new folder that reuses a removed one's number
// counts as new); false after that. True too when the folder cannot be
// looked up.
inline bool FirstVisit(int folderFd) {
  struct statx st {};
  if (::statx(folderFd, "", AT_EMPTY_PATH, STATX_INO | STATX_BTIME, &st) != 0) return true;
  using Key = std::tuple<uint32_t, uint32_t, uint64_t, int64_t, uint32_t>;
  Key key{st.stx_dev_major, st.stx_dev_minor, st.stx_ino, 0, 0};
  if (st.stx_mask & STATX_BTIME) {
    std::get<3>(key) = st.stx_btime.tv_sec;
    std::get<4>(key) = st.stx_btime.tv_nsec;
  }
  static std::mutex mutex;
  static std::set<Key> seen;
  std::lock_guard lock(mutex);
  return seen.insert(key).second;
}

// The random part of a temporary name: a sequence seeded once from the
// system's random source, so that a save costs no call for it (names that
// are taken anyway are tried again by Open).
inline uint32_t RandomWord() {
  static std::mutex mutex;
  static uint64_t state = [] {
    uint64_t seed = 0;
    while (::getrandom(&seed, sizeof seed, 0) < 0 && errno == EINTR) {
    }
    return seed;
  }();
  std::lock_guard lock(mutex);
  // splitmix64
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return static_cast<uint32_t>(z ^ (z >> 31));
}

}  // namespace atomic_file_detail

inline bool IsTemporaryName(std::string_view name) {
  // "." + at least one character of the target's name + "." + 8 hex + ".tmp"
  constexpr size_t kTail = 1 + 8 + 4;
  if (name.size() < 2 + kTail || name[0] != '.' || name.substr(name.size() - 4) != ".tmp") return false;
  const std::string_view hex = name.substr(name.size() - 12, 8);
  if (name[name.size() - kTail] != '.') return false;
  for (char c : hex)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

inline int RemoveStaleTemporaries(int dirFd, const std::string& folder, long maxAgeSeconds) {
  const int fd = ::openat(dirFd, folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return 0;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return 0;
  }
  const time_t now = ::time(nullptr);
  const uid_t me = ::geteuid();
  int removed = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (!IsTemporaryName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != me || now - st.st_mtime < maxAgeSeconds) continue;
    if (::unlinkat(fd, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(dir);  // closes fd
  return removed;
}

inline AtomicFile::~AtomicFile() {
  Abort();
}

inline void AtomicFile::Reset() {
  Abort();
  CloseFolder();
  path_.clear();
  name_.clear();
  options_ = {};
  error_ = 0;
  committed_ = false;
}

inline void AtomicFile::CloseFolder() {
  if (folderFd_ >= 0) ::close(folderFd_);
  folderFd_ = -1;
  folderSyncable_ = false;
}

inline void AtomicFile::Abort() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tempPath_.empty()) {
    ::unlinkat(folderFd_, tempName_.c_str(), 0);
    tempPath_.clear();
    tempName_.clear();
  }
  CloseFolder();
}

inline int AtomicFile::Fail(int error) {
  if (error_ == 0) error_ = error != 0 ? error : EIO;
  Abort();
  return error_;
}

inline int AtomicFile::Open(const std::string& path, const AtomicFileOptions& options) {
  Reset();
  path_ = path;
  options_ = options;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return Fail(EISDIR);
  // The folder, once: readable for the commit's sync where it may be, else
  // only to name files in (a folder the user may write to but not list).
  const char* folderPath = folder.empty() ? "." : folder.c_str();
  folderFd_ = ::openat(options.dirFd, folderPath, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  folderSyncable_ = folderFd_ >= 0;
  if (folderFd_ < 0 && errno == EACCES)
    folderFd_ = ::openat(options.dirFd, folderPath, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderFd_ < 0) return Fail(errno);
  name_ = name;
  struct stat st {};
  if (::fstatat(folderFd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    return Fail(EISDIR);
  }
  // What a save that was killed in an earlier run left in this folder goes
  // with the first save to it in this run.
  if (atomic_file_detail::FirstVisit(folderFd_)) RemoveStaleTemporaries(folderFd_, "");
  // Hidden and in the target's folder: the rename stays inside one file
  // system, and a crash leaves nothing that looks like a finished file.
  std::string prefix(1, '.');
  prefix.append(name, 0, atomic_file_detail::kNameKept).append(1, '.');
  for (int attempt = 0; attempt < 32; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(atomic_file_detail::RandomWord()));
    std::string temp = prefix + suffix + ".tmp";
    const int fd =
        ::openat(folderFd_, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.mode);
    if (fd >= 0) {
      fd_ = fd;
      tempPath_ = folder + temp;
      tempName_ = std::move(temp);
      if (options.exactMode && ::fchmod(fd_, options.mode) != 0) return Fail(errno);
      return 0;
    }
    if (errno != EEXIST) return Fail(errno);
  }
  return Fail(EEXIST);
}

inline int AtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

inline int AtomicFile::Write(std::string_view first, std::string_view second) {
  if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
  iovec parts[2] = {{const_cast<char*>(first.data()), first.size()},
                    {const_cast<char*>(second.data()), second.size()}};
  int next = 0;
  size_t done = 0;
  for (;;) {
    // Passes over what is written, then over empty parts.
    while (next < 2 && done >= parts[next].iov_len) done -= parts[next++].iov_len;
    if (next == 2) return 0;
    parts[next].iov_base = static_cast<char*>(parts[next].iov_base) + done;
    parts[next].iov_len -= done;
    const ssize_t n = ::writev(fd_, parts + next, 2 - next);
    if (n < 0) {
      if (errno == EINTR) {
        done = 0;
        continue;
      }
      return Fail(errno);
    }
    if (n == 0) return Fail(EIO);
    done = static_cast<size_t>(n);
  }
}

inline int AtomicFile::Commit() {
  if (committed_) return 0;
  if (fd_ < 0) return error_ != 0 ? error_ : Fail(EBADF);
  if (::fsync(fd_) != 0) return Fail(errno);
  const int fd = fd_;
  fd_ = -1;
  // Linux releases the descriptor even when close reports EINTR, and the
  // data is already synced.
  if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
  const int dir = folderFd_;
  const char* temp = tempName_.c_str();
  const char* name = name_.c_str();
  if (options_.replace) {
    if (::renameat(dir, temp, dir, name) != 0) return Fail(errno);
  } else if (::renameat2(dir, temp, dir, name, RENAME_NOREPLACE) != 0) {
    // Both forms fail when the name exists, whatever it is, even a
    // dangling link. A file system that does not take the rename flag
    // gets the link form; one without hard links (FAT media) the rename.
    const int renameError = errno;
    if (renameError != EINVAL && renameError != ENOSYS && renameError != EOPNOTSUPP) return Fail(renameError);
    if (::linkat(dir, temp, dir, name, 0) != 0) return Fail(errno);
    ::unlinkat(dir, temp, 0);
  }
  tempPath_.clear();
  tempName_.clear();
  committed_ = true;
  // The new name is durable once the folder is synced too; a folder that
  // cannot be synced does not undo the save.
  if (folderSyncable_) ::fsync(dir);
  CloseFolder();
  return 0;
}

inline int WriteFileAtomically(const std::string& path, std::string_view bytes,
                               const AtomicFileOptions& options) {
  AtomicFile file;
  if (int error = file.Open(path, options)) return error;
  if (int error = file.Write(bytes)) return error;
  return file.Commit();
}

}  // namespace quorvel::platform
