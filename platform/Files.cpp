/*
 * Wraps POSIX calls for path lookups, whole and partial reads, folder listings, creation and
 * removal, and adds operations that start at a base folder and follow no link below it. The
 * whole-file readers collect bytes in a local string and hand it over on success. The operations
 * beneath a base share one walk, which yields a descriptor of the folder holding the last element;
 * the final name is then looked up relative to that descriptor. The walk reports failures through
 * errno, so its callers must read errno before making another system call. Folders beneath the
 * base must exist before a file is written there.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/AtomicFile.h"

namespace quorvel::platform {
namespace {

// kLink can only come out of a mode read without following links, as by lstat or fstatat with
// AT_SYMLINK_NOFOLLOW; stat reports the link's target.
FileType TypeOf(mode_t mode) {
  if (S_ISREG(mode)) return FileType::kRegular;
  if (S_ISDIR(mode)) return FileType::kFolder;
  if (S_ISLNK(mode)) return FileType::kLink;
  if (S_ISSOCK(mode)) return FileType::kSocket;
  return FileType::kOther;
}

// Owns one descriptor and closes it at the end of the scope, so the functions below can return
// early at any check. Copying is off because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads what is left of an open file into `out`; 0 or errno.
int ReadAll(int fd, std::string& out) {
  std::string data;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  out = std::move(data);
  return 0;
}

// Opens the folder that holds the last element of `parts`, walking down from
// `base` without following links; missing folders are made when `create` is
// set. The descriptor, or -1 with errno set (ELOOP for a link on the way).
int OpenFolderBeneath(const std::string& base, const std::vector<std::string>& parts, bool create) {
  int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // For {"a", "b", "f"} this opens a, then b inside a, and returns b; "f" is left to the caller.
  // With a single element the result is the base folder itself.
  for (size_t i = 0; fd >= 0 && i + 1 < parts.size(); ++i) {
    int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0 && errno == ENOENT && create) {
      // EEXIST means another process made the folder after the first openat. Either way it is
      // opened again with O_NOFOLLOW, so a link that took the name is still refused.
      if (::mkdirat(fd, parts[i].c_str(), 0700) == 0 || errno == EEXIST)
        next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    // Taken before fstatat and close, both of which can overwrite errno.
    int saved = errno;
    struct stat st {};
    // A link is told apart from a file in the way (both fail with ENOTDIR).
    if (next < 0 && ::fstatat(fd, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      saved = ELOOP;
    ::close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

}  // namespace

std::string ResolvedPath(const std::string& path) {
  if (path.empty()) return {};
  // With a null second argument realpath allocates the result, which must be freed once copied.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string out = resolved;
  ::free(resolved);
  return out;
}

std::optional<FileInfo> GetFileInfo(const std::string& path, bool followLinks) {
  if (path.empty()) return std::nullopt;
  struct stat st {};
  if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  FileInfo info;
  info.type = TypeOf(st.st_mode);
  info.size = static_cast<uint64_t>(st.st_size);
  // The seconds are widened to 64 bits before multiplying: 2 s and 5 ns become 2000000005.
  info.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  info.inode = static_cast<uint64_t>(st.st_ino);
  info.owner = st.st_uid;
  return info;
}

bool PathExists(const std::string& path, bool followLinks) {
  return GetFileInfo(path, followLinks).has_value();
}

bool IsFolder(const std::string& path) {
  auto info = GetFileInfo(path);
  return info && info->type == FileType::kFolder;
}

bool IsRegularFile(const std::string& path) {
  auto info = GetFileInfo(path);
  return info && info->type == FileType::kRegular;
}

bool IsExecutableFile(const std::string& path) {
  // access tests with the real user id, not the effective one. The type is checked first because a
  // folder can have execute permission too.
  return IsRegularFile(path) && ::access(path.c_str(), X_OK) == 0;
}

int ReadWholeFile(const std::string& path, std::string& out) {
  if (path.empty()) return ENOENT;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  struct stat st {};
  // Opening a folder read-only succeeds, so it has to be recognised here.
  if (::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) return EISDIR;
  return ReadAll(fd.get(), out);
}

namespace {

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "no regular file";
}

// Picks the largest unit that divides the size evenly, so nothing is rounded: 1048576 gives "1
// MiB", 2048 gives "2 KiB" and 1536 gives "1536 bytes".
std::string SizeText(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

SettingsFileRead ReadSettingsFile(const std::string& path, std::string& out, size_t limit, bool followLinks) {
  SettingsFileRead result;
  // Fills the shared result and returns a copy, so each failing check below is a single return
  // statement.
  auto refuse = [&result](std::string problem) {
    result.outcome = SettingsFileRead::Outcome::kRefused;
    result.problem = std::move(problem);
    return result;
  };
  if (path.empty()) return result;
  // Non-blocking: a FIFO opens at once and is then refused by its type.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (followLinks ? 0 : O_NOFOLLOW)));
  if (fd.get() < 0) {
    // result still holds its default outcome, kMissing. ENOTDIR counts as missing because a file
    // stands where a folder of the path should be.
    if (errno == ENOENT || errno == ENOTDIR) return result;
    // With O_NOFOLLOW, ELOOP is how open reports a link at the end of the path. When links are
    // followed it means too many of them, and the general message below is used.
    if (errno == ELOOP && !followLinks) return refuse("is a symbolic link, not a regular file");
    return refuse("cannot be read (" + ErrorText(errno) + ")");
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return refuse("cannot be read (" + ErrorText(errno) + ")");
  if (!S_ISREG(st.st_mode)) return refuse("is " + KindOf(st.st_mode) + ", not a regular file");
  const std::string tooLarge = "is larger than " + SizeText(limit);
  // Refuses a file that is already too large before a buffer is allocated for it.
  if (static_cast<uint64_t>(st.st_size) > limit) return refuse(tooLarge);
  // The size may have grown since: one byte more than the limit tells.
  std::string data(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit) + 1, '\0');
  size_t got = 0;
  // With a limit of 10 and a 4-byte file the buffer starts at 5: one read gets 4 bytes and the
  // next returns 0. If the file keeps growing, the buffer goes from 5 to 10 to 11, and an 11th
  // byte ends the loop and leads to refusal.
  while (got <= limit) {
    // Keeps the read length above zero; a zero-length read would return 0 and pass for the end of
    // the file.
    if (got == data.size()) data.resize(std::min(data.size() * 2, limit + 1));
    const ssize_t n = ::read(fd.get(), data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("cannot be read (" + ErrorText(errno) + ")");
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (got > limit) return refuse(tooLarge);
  data.resize(got);
  out = std::move(data);
  result.outcome = SettingsFileRead::Outcome::kRead;
  return result;
}

std::vector<FolderEntry> ListFolder(const std::string& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return entries;
  // This descriptor belongs to dir and is closed by closedir, so it must not be closed separately.
  // Looking entries up through it needs no joined path.
  const int dirFd = ::dirfd(dir);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry{name, FileType::kOther};
    struct stat st {};
    // An entry that vanished since readdir, or cannot be examined, stays in the list as kOther.
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) entry.type = TypeOf(st.st_mode);
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir promises no order. The comparison goes by bytes, not by the rules of a language.
  std::sort(entries.begin(), entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return entries;
}

int MakeFolder(const std::string& path, uint32_t mode) {
  if (path.empty()) return ENOENT;
  return ::mkdir(path.c_str(), mode) == 0 ? 0 : errno;
}

// Tries the full path first and climbs only when a parent is missing. For "/tmp/a/b" with only
// /tmp present, mkdir fails with ENOENT, the recursive call makes /tmp/a, and the last line makes
// b.
bool MakeFolders(const std::string& path, uint32_t mode) {
  if (path.empty()) return false;
  if (IsFolder(path)) return true;
  if (::mkdir(path.c_str(), mode) == 0) return true;
  if (errno == EEXIST) return IsFolder(path);  // made meanwhile, or a file of that name
  if (errno != ENOENT) return false;           // no rights, ...: making a parent will not help
  std::string parent = path;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const size_t slash = parent.find_last_of('/');
  // A bare relative name, or one directly under the root, has no parent that could be made, so the
  // recursion ends here.
  if (slash == std::string::npos || slash == 0) return false;
  if (!MakeFolders(parent.substr(0, slash), mode)) return false;
  // The second test accepts a folder that another process made in between.
  return ::mkdir(path.c_str(), mode) == 0 || IsFolder(path);
}

bool RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

int RemoveEmptyFolder(const std::string& path) {
  if (path.empty()) return ENOENT;
  return ::rmdir(path.c_str()) == 0 ? 0 : errno;
}

bool RemoveFolderTree(const std::string& path) {
  struct stat st {};
  // lstat does not follow a link at the path, so such a link fails the folder test below and its
  // target is left alone.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  if (!S_ISDIR(st.st_mode)) return false;
  bool gone = true;
  // ListFolder returns a finished list, so removing entries does not disturb a running readdir.
  for (const FolderEntry& entry : ListFolder(path)) {
    const std::string inner = path + "/" + entry.name;
    // The removal stands to the left of "&& gone" so that it still runs after an earlier entry
    // failed; as much as possible is removed, and one failure makes the result false.
    gone = (entry.type == FileType::kFolder ? RemoveFolderTree(inner) : RemoveFile(inner)) && gone;
  }
  return (::rmdir(path.c_str()) == 0 || errno == ENOENT) && gone;
}

int ProbeNewFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  // The slash stays with the folder: "dir/x" splits into "dir/" and "x". Without a slash the
  // folder is empty and the probe is made in the current directory.
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return EISDIR;
  // Starts as EEXIST to enter the loop. Only a clash with an existing name earns another attempt,
  // up to eight; any other error ends the loop and is returned.
  int error = EEXIST;
  for (int attempt = 0; attempt < 8 && error == EEXIST; ++attempt) {
    // A hidden name that no save uses: a dot and eight hexadecimal digits,
    // then the rest of the real name from the same byte on (cut at a whole
    // character, the gap filled), so that length and characters are tried.
    char head[16];
    // One dot, eight digits and the closing NUL take 10 of the 16 bytes.
    std::snprintf(head, sizeof head, ".%08x", static_cast<unsigned>(atomic_file_detail::RandomWord()));
    std::string probe = head;
    // "settings.json" has 13 bytes: the 9-byte head replaces "settings." and "json" is kept, so
    // the probe has 13 bytes too.
    if (name.size() > probe.size()) {
      size_t from = probe.size();
      while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
      // UTF-8 continuation bytes have 10 as their top bits. If the cut at byte 9 falls inside a
      // character that ends at byte 11, the tail starts at 11 and two underscores keep the length.
      probe.append(from - probe.size(), '_');
      probe += name.substr(from);
    }
    const std::string target = folder + probe;
    // O_EXCL makes the call fail if the name is taken, so the unlink below removes a file that was
    // created here.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      ::unlink(target.c_str());
      return 0;
    }
    error = errno;
  }
  return error;
}

std::string ShownPath(const std::string& path) {
  std::string out = path;
  // The cast to unsigned keeps bytes from 0x80 up, which a signed char would hold as negative
  // numbers below 0x20; UTF-8 text therefore passes through unchanged.
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return out;
}

std::string ErrorText(int error) {
  char buffer[256];
  // The GNU form answers the text, which may or may not be in the buffer.
  return ::strerror_r(error, buffer, sizeof buffer);
}

// ---------------------------------------------------------------- ReadOnlyFile

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

int ReadOnlyFile::Open(const std::string& path) {
  // Lets one object be opened again without leaking the earlier descriptor; after a failed Open it
  // is closed.
  Close();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    // If fstat failed, st is still zeroed and does not look like a folder, so errno is used.
    const int error = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    return error;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return 0;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
}

// pread takes the offset as an argument and leaves the file position alone, so concurrent reads do
// not disturb each other. They must not overlap with Open or Close, which change fd_ without a
// lock.
bool ReadOnlyFile::ReadAt(void* buffer, size_t length, uint64_t offset) const {
  if (fd_ < 0) return false;
  auto* p = static_cast<char*>(buffer);
  while (length > 0) {
    const ssize_t n = ::pread(fd_, p, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 means the file ended before length bytes were there. The buffer may then
    // already hold the first part.
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
    // pread may deliver less than asked. For 100 bytes at offset 0, a first read of 60 leaves 40
    // to fetch at offset 60.
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// ---------------------------------------------------------------- beneath a folder

BeneathLookup FindBeneath(const std::string& base, const std::vector<std::string>& parts) {
  // parts.back() below needs at least one element.
  if (parts.empty()) return BeneathLookup::kRefused;
  Fd dir(OpenFolderBeneath(base, parts, false));
  if (dir.get() < 0)
    return errno == ENOENT || errno == ENOTDIR ? BeneathLookup::kMissing : BeneathLookup::kRefused;
  struct stat st {};
  if (::fstatat(dir.get(), parts.back().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? BeneathLookup::kMissing : BeneathLookup::kRefused;
  // The walk covers the folders only, so a link under the last name has to be caught here.
  return S_ISLNK(st.st_mode) ? BeneathLookup::kRefused : BeneathLookup::kExists;
}

bool ReadBeneath(const std::string& base, const std::vector<std::string>& parts, std::string& out) {
  if (parts.empty()) return false;
  Fd dir(OpenFolderBeneath(base, parts, false));
  if (dir.get() < 0) return false;
  // Non-blocking, so that a pipe at the path cannot stall the caller.
  Fd fd(::openat(dir.get(), parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st {};
  // O_NONBLOCK has no effect on reads from a regular file, so once the type is confirmed the flag
  // can stay.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ReadAll(fd.get(), out) == 0;
}

bool MakeFoldersBeneath(const std::string& base, const std::vector<std::string>& parts) {
  // The last element is not created, since it names the file: {"a", "b", "f"} makes a and b.
  // Success means the folder that will hold the file could be opened.
  Fd dir(OpenFolderBeneath(base, parts, true));
  return dir.get() >= 0;
}

int WriteBeneath(const std::string& base, const std::vector<std::string>& parts, const std::string& bytes,
                 bool overwrite) {
  if (parts.empty()) return EISDIR;
  // Does not create folders: if one is missing the result is ENOENT, so MakeFoldersBeneath has to
  // run first.
  Fd dir(OpenFolderBeneath(base, parts, false));
  // A folder on the way that cannot be opened is a failure of its own, never
  // "something under the name".
  if (dir.get() < 0) return errno == EEXIST || errno == EISDIR || errno == 0 ? EIO : errno;
  // In the folder already opened without following links; without overwrite
  // a file that appeared meanwhile is never replaced.
  return WriteFileAtomically(parts.back(), bytes, {.replace = overwrite, .dirFd = dir.get()});
}

// ---------------------------------------------------------------- system

SystemNames GetSystemNames() {
  SystemNames names;
  // The first file that can be read wins, so the one under /etc takes precedence. If neither can
  // be read, osRelease stays empty.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"})
    if (ReadWholeFile(file, names.osRelease) == 0) break;
  struct utsname u {};
  if (::uname(&u) == 0) {
    names.sysname = u.sysname;
    names.release = u.release;
    names.machine = u.machine;
  }
  return names;
}

}  // namespace quorvel::platform
