// Files and folders: facts about a path, whole-file reads, folder listings,
// folder creation, files read at offsets, and paths beneath a trusted folder
// resolved without following links. Paths are UTF-8 with "/" separators.
// Writing a file whole or not at all is AtomicFile.h's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

enum class FileType { kRegular, kFolder, kLink, kSocket, kOther };

struct FileInfo {
  FileType type = FileType::kOther;
  uint64_t size = 0;
  int64_t modifiedNs = 0;  // last modification, nanoseconds since 1970
  uint64_t inode = 0;
  uint32_t owner = 0;  // user id
};

// Facts about what is at `path`, following a link there (or not); nullopt
// when nothing is there or it cannot be looked at.
QV_PLATFORM_API std::optional<FileInfo> GetFileInfo(const std::string& path, bool followLinks = true);

// Something is at `path`; without followLinks a link counts, wherever it points.
QV_PLATFORM_API bool PathExists(const std::string& path, bool followLinks = true);
QV_PLATFORM_API bool IsFolder(const std::string& path);       // links followed
QV_PLATFORM_API bool IsRegularFile(const std::string& path);  // links followed
// A regular file this process may run (links followed).
QV_PLATFORM_API bool IsExecutableFile(const std::string& path);

// Reads the whole file into `out`: 0, or the errno of the failure (EISDIR for
// a folder); `out` is left alone on failure.
QV_PLATFORM_API int ReadWholeFile(const std::string& path, std::string& out);

// ---- Files a user or another program may place or edit
// Settings and ini files, the profile, scenario files: opened without
// blocking (a FIFO at the path has no writer to wait for), used only when the
// open descriptor is a regular file, and read up to a limit, so that nothing
// placed at the path can stall or swamp the reader.

inline constexpr size_t kSettingsFileLimit = size_t{1} << 20;  // 1 MiB

struct SettingsFileRead {
  enum class Outcome { kRead, kMissing, kRefused } outcome = Outcome::kMissing;
  // kRefused: what is wrong, as words that follow the file's name ("is a
  // FIFO (named pipe), not a regular file", "is larger than 1 MiB", "cannot
  // be read (Permission denied)").
  std::string problem;
  bool Read() const { return outcome == Outcome::kRead; }
};
// Reads the file into `out` (left alone unless it was read). kMissing when
// nothing is at the path (or a folder on the way is missing). With
// followLinks false a link at the path is refused.
QV_PLATFORM_API SettingsFileRead ReadSettingsFile(const std::string& path, std::string& out,
                                                  size_t limit = kSettingsFileLimit, bool followLinks = true);

struct FolderEntry {
  std::string name;
  FileType type = FileType::kOther;  // of the entry itself (a link is kLink)
};
// The entries of a folder, sorted by name, without "." and ".."; empty when
// it cannot be read.
QV_PLATFORM_API std::vector<FolderEntry> ListFolder(const std::string& folder);

// Makes one folder with `mode` (the umask applies): 0, or the errno of the
// failure (EEXIST whatever is there already).
QV_PLATFORM_API int MakeFolder(const std::string& path, uint32_t mode = 0777);

// Makes the folder and every missing folder above it with `mode` (the umask
// applies). True when a folder is there afterwards, also one that was there
// already or that another process made meanwhile.
QV_PLATFORM_API bool MakeFolders(const std::string& path, uint32_t mode = 0777);

// The absolute path with every link, "." and ".." resolved; empty when
// nothing is at the path.
QV_PLATFORM_API std::string ResolvedPath(const std::string& path);

// Removes a file (not a folder); true when it is gone, also when it was not there.
QV_PLATFORM_API bool RemoveFile(const std::string& path);
// Removes a folder only when it is empty (never following a link there): 0,
// or the errno of the failure (ENOTEMPTY: something is in it, ENOTDIR, ...).
QV_PLATFORM_API int RemoveEmptyFolder(const std::string& path);
// Removes a folder with everything in it, following no link (a link inside
// goes as a link; a link at `path` is not a folder and stays); true when it
// is gone, also when it was not there.
QV_PLATFORM_API bool RemoveFolderTree(const std::string& path);

// Whether a new file could be made at `path` (its folder must exist): makes
// a file whose name has the byte length of the path's last element and, as
// far as that allows, its characters, in the same folder (exclusively, not
// following links), and removes it again. 0, or the errno of the failure:
// EACCES, EPERM or EROFS (no writing there), ENAMETOOLONG (the name or path
// is longer than the file system takes), ENOSPC, EILSEQ, ...
QV_PLATFORM_API int ProbeNewFile(const std::string& path);

// A path as a message shows it: each control character (below 0x20, and
// 0x7F) as '?', so that a name cannot move the cursor or start a line of
// its own where the message goes.
QV_PLATFORM_API std::string ShownPath(const std::string& path);

// The system's description of an errno value.
QV_PLATFORM_API std::string ErrorText(int error);

// A file read at offsets (page archives). Reads from several threads are safe.
class QV_PLATFORM_API ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // 0, or the errno of the failure; a folder cannot be opened (EISDIR).
  int Open(const std::string& path);
  void Close();
  // The size when it was opened.
  uint64_t Size() const { return size_; }
  // Reads exactly `length` bytes at `offset`; false on an error or an early end.
  bool ReadAt(void* buffer, size_t length, uint64_t offset) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
};

// ---- Paths beneath a trusted folder
// `parts` are the path's elements below `base` (none empty, ".", ".." or
// holding "/"; the caller checks); the last one names the file. Every folder
// below `base` is opened without following links, so a link planted in the
// tree cannot lead out of it.

enum class BeneathLookup { kMissing, kExists, kRefused };
// kExists when something other than a link is at the path; kMissing when it,
// or a folder on the way, is missing (a file where a folder should be counts
// as missing); kRefused for a link on the way or at the end, or no access.
QV_PLATFORM_API BeneathLookup FindBeneath(const std::string& base, const std::vector<std::string>& parts);
// Reads a regular file (never blocking on a pipe or device at the path).
QV_PLATFORM_API bool ReadBeneath(const std::string& base, const std::vector<std::string>& parts,
                                 std::string& out);
// Makes the missing folders on the way to the file (mode 0700); `base` must exist.
QV_PLATFORM_API bool MakeFoldersBeneath(const std::string& base, const std::vector<std::string>& parts);
// Writes the file whole or not at all (AtomicFile); without `overwrite`
// nothing under the name is ever replaced. 0, or the errno of the failure
// (EEXIST or EISDIR: something is under the name).
QV_PLATFORM_API int WriteBeneath(const std::string& base, const std::vector<std::string>& parts,
                                 const std::string& bytes, bool overwrite);

// ---- The system's own description

struct SystemNames {
  std::string osRelease;                  // the text of os-release, empty when there is none
  std::string sysname, release, machine;  // the kernel's names, empty when unknown
};
QV_PLATFORM_API SystemNames GetSystemNames();

}  // namespace quorvel::platform
