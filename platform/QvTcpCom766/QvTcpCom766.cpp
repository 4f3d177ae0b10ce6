// TCP link library on POSIX sockets, or on the simulated network while its
// backend is active.
#include "platform/QvTcpCom766/QvTcpCom766.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/Clock.h"
#include "platform/QvTcpCom766/SimNetwork.h"

namespace {

// One open connection: a socket, or a simulated session. The descriptor
// closes when the last user lets go, so a disconnect on one thread never
// closes it under a call of another.
struct Connection {
  // One of fd and sim is set by each constructor; the other keeps its default, -1 or null. The
  // calls below test sim to choose between the simulated session and the socket.
  explicit Connection(int descriptor) : fd(descriptor) {}
  explicit Connection(std::shared_ptr<quorvel::tcp::SimTcpSession> session) : sim(std::move(session)) {}
  ~Connection() {
    if (fd >= 0) ::close(fd);
  }
  // A copy would hold the same descriptor and close it a second time.
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  const int fd = -1;
  const std::shared_ptr<quorvel::tcp::SimTcpSession> sim;
};

// Stations are found by the exact host text and port, with no name resolution, so a host name and
// its numeric address are two different keys.
class Network final : public quorvel::tcp::SimTcpNetwork {
 public:
  void Attach(const std::string& host, uint16_t port,
              std::shared_ptr<quorvel::tcp::SimTcpHost> station) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Attaching to a host and port already in use replaces the station there.
    hosts_[{host, port}] = std::move(station);
    attached_ = true;
  }
  void Clear() override {
    std::lock_guard<std::mutex> lock(mutex_);
    hosts_.clear();
    attached_ = false;
  }
  bool Active() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A scenario path alone makes the network active, even when no station could be loaded.
    // Connects then fail in the simulation and do not go out to the real network.
    return attached_ || !quorvel::platform::SimScenarioPath().empty();
  }
  std::shared_ptr<quorvel::tcp::SimTcpHost> Find(const std::string& host, uint16_t port) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = hosts_.find({host, port});
    return it == hosts_.end() ? nullptr : it->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, uint16_t>, std::shared_ptr<quorvel::tcp::SimTcpHost>> hosts_;
  bool attached_ = false;
};

// Maps the handles given to callers to their connections. Numbering starts at 1, because
// QvTcpCom_Connect writes 0 to the handle when it fails.
struct Table {
  std::mutex mutex;
  std::map<int32_t, std::shared_ptr<Connection>> connections;
  int32_t next = 1;
};

Table& Connections() {
  static Table* table = new Table();  // lives as long as the process
  return *table;
}

// Returns a shared reference, so the caller can go on using the connection after the table mutex
// is released. A long wait therefore does not block calls on other handles, and a disconnect
// meanwhile cannot free the connection.
std::shared_ptr<Connection> Find(int32_t handle) {
  Table& t = Connections();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.connections.find(handle);
  return it == t.connections.end() ? nullptr : it->second;
}

// The steady clock keeps deadlines right when the system time is changed.
int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int32_t Register(std::shared_ptr<Connection> connection, int32_t* handle) {
  Table& t = Connections();
  std::lock_guard<std::mutex> lock(t.mutex);
  const int32_t id = t.next;
  // INT32_MAX is followed by 1, which avoids signed overflow and keeps handles positive.
  t.next = t.next == INT32_MAX ? 1 : t.next + 1;
  t.connections[id] = std::move(connection);
  *handle = id;
  return 0;
}

// Connects a non-blocking socket to one address within the time left.
int ConnectOne(const addrinfo* a, int64_t deadline) {
  // Non-blocking, so that poll below can enforce the deadline on the connect; close-on-exec keeps
  // the descriptor out of programs this process starts.
  const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    ::close(fd);
    return -1;
  }
  for (;;) {
    // Worked out anew each round, so a poll interrupted by a signal resumes with the time left and
    // not the full time-out.
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    pollfd p{fd, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left > INT_MAX ? INT_MAX : left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    int error = 0;
    socklen_t size = sizeof error;
    // A socket also becomes writable when its connect has failed; SO_ERROR tells the two apart.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) break;
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

quorvel::tcp::SimTcpNetwork& quorvel::tcp::SimTcpNetwork::Instance() {
  // Built once, on first use, and kept until the process ends. The fill works on the reference it
  // is given, as Instance() must not be entered again during this initialisation.
  static SimTcpNetwork* network = [] {
    auto* n = new Network();
    // A broken scenario leaves the network empty; the platform says why.
    quorvel::platform::FillSimBackend(*n);
    return n;
  }();
  return *network;
}

extern "C" {

int32_t QvTcpCom_Connect(const char* host, uint16_t port, int32_t timeoutMs, int32_t* handle) {
  // Cleared before the checks, so that a failed connect leaves 0 and not an old handle.
  if (handle != nullptr) *handle = 0;
  if (host == nullptr || *host == '\0' || port == 0 || handle == nullptr) return QVTCP_ERR_ARGUMENT;
  auto& network = quorvel::tcp::SimTcpNetwork::Instance();
  if (network.Active()) {
    const auto station = network.Find(host, port);
    auto session = station ? station->Accept() : nullptr;
    // No station at that host and port and a station that returns no session both end here.
    if (!session) return QVTCP_ERR_CONNECT;
    return Register(std::make_shared<Connection>(std::move(session)), handle);
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host, service.c_str(), &hints, &found) != 0 || found == nullptr) return QVTCP_ERR_RESOLVE;
  // One deadline covers the connects to all addresses, counted from the end of name resolution:
  // with 3000 ms, a first address that takes 2000 leaves 1000 for the rest. Values below 1 count
  // as 1 ms, because a deadline of now would let the loop try no address.
  const int64_t deadline = NowMs() + (timeoutMs < 1 ? 1 : timeoutMs);
  int fd = -1;
  for (const addrinfo* a = found; a != nullptr && fd < 0 && NowMs() < deadline; a = a->ai_next)
    fd = ConnectOne(a, deadline);
  ::freeaddrinfo(found);
  if (fd < 0) return QVTCP_ERR_CONNECT;
  // Turns off the delay that gathers small writes, so short packets leave at once.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return Register(std::make_shared<Connection>(fd), handle);
}

// Does not wait for buffer space. On a socket the result may be less than count: if 60 of 100
// bytes are taken it returns 60, and the caller has to send the other 40. A result of 0 for a
// non-empty send means the buffer is full for now. A simulated session yields count or
// QVTCP_ERR_CLOSED.
int32_t QvTcpCom_Send(int32_t handle, const uint8_t* bytes, int32_t count) {
  const auto c = Find(handle);
  if (!c || count < 0 || (bytes == nullptr && count > 0)) return QVTCP_ERR_ARGUMENT;
  if (count == 0) return 0;
  if (c->sim) return c->sim->Write(bytes, static_cast<size_t>(count)) ? count : QVTCP_ERR_CLOSED;
  for (;;) {
    // Without MSG_NOSIGNAL, writing to a connection the peer has closed would raise SIGPIPE, which
    // ends the process by default; with it, the call reports EPIPE.
    const ssize_t n = ::send(c->fd, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) return static_cast<int32_t>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno == EPIPE || errno == ECONNRESET ? QVTCP_ERR_CLOSED : QVTCP_ERR_IO;
  }
}

int32_t QvTcpCom_Recv(int32_t handle, uint8_t* buffer, int32_t count) {
  const auto c = Find(handle);
  if (!c || buffer == nullptr || count < 0) return QVTCP_ERR_ARGUMENT;
  // Must come before recv: a zero-length recv returns 0, which the loop below would take for the
  // peer's close.
  if (count == 0) return 0;
  if (c->sim) {
    const int32_t n = c->sim->Read(buffer, static_cast<size_t>(count));
    return n < 0 ? QVTCP_ERR_CLOSED : n;
  }
  for (;;) {
    const ssize_t n = ::recv(c->fd, buffer, static_cast<size_t>(count), MSG_DONTWAIT);
    if (n > 0) return static_cast<int32_t>(n);
    // The system's 0 means the peer has finished sending. This function's own 0 means that nothing
    // has arrived yet, so the two need different results.
    if (n == 0) return QVTCP_ERR_CLOSED;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return errno == ECONNRESET ? QVTCP_ERR_CLOSED : QVTCP_ERR_IO;
  }
}

int32_t QvTcpCom_WaitRecv(int32_t handle, int32_t timeoutMs) {
  const auto c = Find(handle);
  if (!c) return QVTCP_ERR_ARGUMENT;
  if (c->sim) {
    // Simulated stations answer on the protocol clock: look, then wait a step.
    const int64_t end = quorvel::platform::ClockMillis() + (timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
      // Looked at before the clock, so a time-out of 0 still reports data that is already there.
      if (c->sim->Readable()) return 1;
      if (quorvel::platform::ClockMillis() >= end) return 0;
      quorvel::platform::Wait(1);
    }
  }
  const int64_t deadline = NowMs() + (timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    const int64_t left = deadline - NowMs();
    pollfd p{c->fd, POLLIN, 0};
    // Limits the wait to what poll accepts: -5 becomes 0, 250 stays 250, and anything above
    // INT_MAX becomes INT_MAX. With 0, poll still looks once, so a time-out of 0 works as a plain
    // check.
    const int r = ::poll(&p, 1, static_cast<int>(left <= 0 ? 0 : left > INT_MAX ? INT_MAX : left));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return QVTCP_ERR_IO;
    if (r == 0) return 0;
    return 1;  // data, the peer's close or an error: a receive tells which
  }
}

int32_t QvTcpCom_DisConnect(int32_t handle) {
  // Declared before the lock so that it is destroyed after it: if this is the last reference, the
  // descriptor closes with the table mutex already released.
  std::shared_ptr<Connection> gone;
  Table& t = Connections();
  std::lock_guard<std::mutex> lock(t.mutex);
  const auto it = t.connections.find(handle);
  if (it == t.connections.end()) return QVTCP_ERR_ARGUMENT;
  // Ends the connection at once, though other threads may still hold it. The shutdown wakes a poll
  // waiting on the socket, while the descriptor number stays reserved until the last holder lets
  // go.
  if (it->second->sim)
    it->second->sim->Close();
  else
    ::shutdown(it->second->fd, SHUT_RDWR);
  gone = std::move(it->second);
  // The handle is unknown from here on, so a second disconnect gets QVTCP_ERR_ARGUMENT.
  t.connections.erase(it);
  return 0;
}

// Has no effect; both arguments are ignored.
void QvTcpCom_SetHWND(void*, uint32_t) {}

}  // extern "C"
