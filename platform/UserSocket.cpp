/*
 * Connects and serves Unix stream sockets between processes of the same user. Each side asks the
 * kernel for the peer's credentials once a connection exists and drops it if the user differs.
 * Connections are blocking and bounded by socket time-outs, while the listening socket is
 * non-blocking and watched by the GLib main loop. Both sides hand the descriptor to a
 * UserConnection, which owns it from then on.
 */
#include "platform/UserSocket.h"

#include "platform/SocketAddress.h"

#include <glib-unix.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace quorvel::platform {
namespace {

// A zero timeval means waiting without limit, which is what a count of 0 or less gives. 1500 ms
// becomes 1 s and 500000 us.
void SetTimeouts(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  if (timeout.count() > 0) {
    tv.tv_sec = timeout.count() / 1000;
    tv.tv_usec = (timeout.count() % 1000) * 1000;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The process at the other end when it runs as this user, else -1.
int32_t PeerOfThisUser(int fd) {
  ucred cred{};
  socklen_t length = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 || cred.uid != ::getuid()) return -1;
  return static_cast<int32_t>(cred.pid);
}

}  // namespace

// ---------------------------------------------------------------- UserConnection

UserConnection::~UserConnection() {
  Close();
}

// The source is left with -1, so its destructor does not close the descriptor taken over here.
UserConnection::UserConnection(UserConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), peerPid_(std::exchange(other.peerPid_, 0)) {}

UserConnection& UserConnection::operator=(UserConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
    peerPid_ = std::exchange(other.peerPid_, 0);
  }
  return *this;
}

void UserConnection::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void UserConnection::SetTimeout(std::chrono::milliseconds timeout) {
  if (fd_ >= 0) SetTimeouts(fd_, timeout);
}

// One send may take only part of the data, so the loop goes on from what was accepted. The
// time-out applies to each send, not to the whole call. MSG_NOSIGNAL turns a closed peer into an
// error instead of SIGPIPE.
bool UserConnection::SendAll(std::string_view data) {
  size_t done = 0;
  while (fd_ >= 0 && done < data.size()) {
    const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

// Receives one byte at a time so that nothing after the newline is consumed; it stays in the
// socket for the next read. On failure, line holds the part that had arrived.
bool UserConnection::ReadLine(std::string& line, size_t maxLength) {
  line.clear();
  char c;
  while (fd_ >= 0 && line.size() < maxLength) {
    const ssize_t n = ::recv(fd_, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

// On failure, out is cut to the bytes that did arrive.
bool UserConnection::ReadExactly(std::string& out, size_t length) {
  out.assign(length, '\0');
  size_t got = 0;
  while (fd_ >= 0 && got < length) {
    const ssize_t n = ::recv(fd_, out.data() + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  out.resize(got);
  return got == length && fd_ >= 0;
}

bool UserConnection::ReadSome(std::string& out, size_t maxLength) {
  out.assign(maxLength, '\0');
  ssize_t n = -1;
  while (fd_ >= 0) {
    n = ::recv(fd_, out.data(), maxLength, 0);
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return n > 0;
}

UserConnection ConnectUserSocket(const std::string& path, std::chrono::milliseconds timeout,
                                 std::string* error) {
  struct stat st {};
  // lstat does not follow a symbolic link, so a link at this path is refused even if it leads to a
  // socket.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    if (error) *error = "not a socket: " + path;
    return {};
  }
  if (st.st_uid != ::getuid()) {
    if (error) *error = "socket of another user: " + path;
    return {};
  }
  const SocketAddress address(path);
  if (!address.Ok()) {
    if (error) *error = "no socket address for " + path;
    return {};
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  // Set before connect, because the send time-out also bounds the wait for a place in the server's
  // backlog.
  SetTimeouts(fd, timeout);
  if (::connect(fd, address.Get(), address.Size()) != 0) {
    // The message is built before the close, which could overwrite errno.
    if (error) *error = "cannot connect to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return {};
  }
  // The file's owner was checked above; this checks the process that is really listening.
  const int32_t peer = PeerOfThisUser(fd);
  if (peer < 0) {
    if (error) *error = "peer of another user: " + path;
    ::close(fd);
    return {};
  }
  return UserConnection(fd, peer);
}

// ---------------------------------------------------------------- UserSocketServer

struct UserSocketServer::Source {
  int fd = -1;
  guint watch = 0;
  std::chrono::milliseconds timeout{0};
  Handler handler;

  // Runs on the main loop, so a slow handler holds up everything else there. Each path returns
  // G_SOURCE_CONTINUE, since anything else would end the watch and stop further accepts. The
  // connection closes on return unless the handler moved it out.
  static gboolean OnReady(gint fd, GIOCondition, gpointer data) {
    auto* self = static_cast<Source*>(data);
    const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    const int32_t peer = PeerOfThisUser(client);
    if (peer < 0) {
      ::close(client);
      return G_SOURCE_CONTINUE;
    }
    UserConnection connection(client, peer);
    connection.SetTimeout(self->timeout);
    if (self->handler) self->handler(connection);
    return G_SOURCE_CONTINUE;
  }
};

UserSocketServer::UserSocketServer() = default;

UserSocketServer::~UserSocketServer() {
  Stop();
}

bool UserSocketServer::Listen(const std::string& path, std::chrono::milliseconds timeout, Handler handler,
                              std::string* error) {
  Stop();
  const SocketAddress address(path);
  if (!address.Ok()) {
    if (error) *error = "no socket address for " + path;
    return false;
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (error) *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  ::unlink(path.c_str());  // left by a holder that died
  // bind fails on a path that already exists, hence the unlink before it.
  if (::bind(fd, address.Get(), address.Size()) != 0 || ::listen(fd, 8) != 0) {
    if (error) *error = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  // State is stored only after success, so after a failed Listen, Stop finds no source and removes
  // no file.
  path_ = path;
  source_ = std::make_unique<Source>();
  source_->fd = fd;
  source_->timeout = timeout;
  source_->handler = std::move(handler);
  // GLib keeps this raw pointer, so the Source must outlive the watch.
  source_->watch = g_unix_fd_add(fd, G_IO_IN, &Source::OnReady, source_.get());
  return true;
}

// The watch goes first, so the loop never polls a closed descriptor or calls back into a freed
// Source. Calling it again does nothing.
void UserSocketServer::Stop() {
  if (!source_) return;
  if (source_->watch) g_source_remove(source_->watch);
  ::close(source_->fd);
  ::unlink(path_.c_str());
  source_.reset();
  path_.clear();
}

}  // namespace quorvel::platform
