/*
 * Checks a relative path, walks it down from a base folder one element at a time, and reads the
 * regular file at its end. SplitRelativePath yields the elements that the other two functions
 * expect. At most one folder descriptor is carried from step to step, and a failure travels to the
 * caller in errno.
 */
#include "platform/FileBeneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvel::platform {

bool SplitRelativePath(const std::string& path, std::vector<std::string>& parts, bool* folder) {
  parts.clear();
  if (folder) *folder = false;
  // The explicit length 2 makes the NUL part of the search set; a plain literal would end at it.
  if (path.empty() || path[0] == '/' || path.find_first_of(std::string("\\\0", 2)) != std::string::npos)
    return false;
  size_t start = 0;
  // "a/b" gives {"a", "b"}; "a/b/" gives the same elements but sets folder.
  while (true) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end == std::string::npos) {
      if (part.empty()) {
        // "dir/": a folder is named.
        if (folder) *folder = true;
      } else if (part == "." || part == "..") {
        return false;
      } else {
        parts.push_back(part);
      }
      break;
    }
    if (part.empty() || part == "." || part == "..") return false;
    parts.push_back(part);
    start = end + 1;
  }
  return !parts.empty() || (folder && *folder);
}

int OpenFileBeneath(const std::string& base, const std::vector<std::string>& parts) {
  if (parts.empty()) {
    errno = EISDIR;
    return -1;
  }
  int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
    const int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // close may change errno, so the value from openat is kept for the caller; a failed openat
    // also ends the loop, as dir becomes -1.
    const int saved = errno;
    ::close(dir);
    errno = saved;
    dir = next;
  }
  if (dir < 0) return -1;
  // Non-blocking, so that a pipe at the path cannot stall the reader.
  const int fd = ::openat(dir, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  int saved = errno;
  ::close(dir);
  if (fd < 0) {
    errno = saved;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    saved = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    errno = saved;
    return -1;
  }
  // Reads block as usual from here on.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ReadFileBeneath(const std::string& base, const std::vector<std::string>& parts, std::string& out) {
  const int fd = OpenFileBeneath(base, parts);
  if (fd < 0) return false;
  std::string data;
  char buffer[65536];
  bool ok = true;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  // A read that fails midway leaves out as it was.
  if (ok) out = std::move(data);
  return ok;
}

}  // namespace quorvel::platform
