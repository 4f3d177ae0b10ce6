#include "platform/TraceSink.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Folders.h"
#include "platform/NamedLock.h"
#include "platform/SocketAddress.h"

namespace quorvel::platform {
namespace {

constexpr int kFullQueueGraceMs = 100;

}  // namespace

std::string TraceSocketPath(const std::string& name) {
  const std::string folder = RuntimeFolder();
  if (folder.empty()) return {};
  // The lock-name encoding keeps any name a plain, bounded file name.
  std::string file = NamedLock::FileNameFor(name);
  file.replace(0, 5, "trace-");  // "lock-..." -> "trace-..."
  return folder + "/" + file;
}

bool TraceMarkerPresent(const std::string& fileName) {
  const std::string folder = ModuleFolder();
  if (folder.empty() || fileName.empty() || fileName.find('/') != std::string::npos) return false;
  const std::string path = (folder == "/" ? std::string() : folder) + "/" + fileName;
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool SendTraceRecord(const std::string& name, const void* record, size_t size) {
  if (!record || size == 0) return false;
  const SocketAddress address(TraceSocketPath(name));
  if (!address.Ok()) return false;
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Nobody listening: the connect fails and the record is dropped at once.
  bool sent = connect(fd, address.Get(), address.Size()) == 0;
  for (int attempt = 0; sent && attempt < 2; ++attempt) {
    ssize_t n;
    do n = send(fd, record, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n >= 0) {
      sent = n == static_cast<ssize_t>(size);
      break;
    }
    // A listener whose queue is full gets a short grace to take a record.
    sent = false;
    if (errno != EAGAIN || attempt > 0) break;
    pollfd p{fd, POLLOUT, 0};
    if (poll(&p, 1, kFullQueueGraceMs) <= 0) break;
    sent = true;
  }
  close(fd);
  return sent;
}

TraceReceiver::TraceReceiver(const std::string& name) : path_(TraceSocketPath(name)) {
  const SocketAddress address(path_);
  if (!address.Ok()) return;
  // A socket left by an earlier receiver that is gone: remove it (only a
  // socket; any other kind of file stays and makes the bind fail).
  struct stat st {};
  if (lstat(path_.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) unlink(path_.c_str());
  fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  if (bind(fd_, address.Get(), address.Size()) != 0) {
    close(fd_);
    fd_ = -1;
  }
}

TraceReceiver::~TraceReceiver() {
  if (fd_ < 0) return;
  close(fd_);
  unlink(path_.c_str());
}

int32_t TraceReceiver::Receive(void* buffer, size_t max, int32_t timeoutMs) {
  if (fd_ < 0) return -1;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do ready = poll(&p, 1, timeoutMs < 0 ? 0 : timeoutMs);
  while (ready < 0 && errno == EINTR);
  if (ready < 0) return -1;
  if (ready == 0) return 0;
  ssize_t n;
  do n = recv(fd_, buffer, max, MSG_TRUNC);
  while (n < 0 && errno == EINTR);
  return n < 0 ? -1 : static_cast<int32_t>(n);
}

}  // namespace quorvel::platform
