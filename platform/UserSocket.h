// Per-user sockets: Unix stream sockets in the per-user runtime folder
// through which the programs of one user talk to each other (the single
// instance check, the hand-over to an open graph viewer). Both ends check that
// the other runs as this user.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace quorvel::platform {

// One connection; closed when the object goes.
class QV_PLATFORM_API UserConnection {
 public:
  UserConnection() = default;
  UserConnection(int fd, int32_t peerPid) : fd_(fd), peerPid_(peerPid) {}
  ~UserConnection();
  UserConnection(UserConnection&& other) noexcept;
  UserConnection& operator=(UserConnection&& other) noexcept;
  UserConnection(const UserConnection&) = delete;
  UserConnection& operator=(const UserConnection&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The process at the other end.
  int32_t PeerPid() const { return peerPid_; }
  void Close();

  // How long each send and each receive may wait (0: for ever).
  void SetTimeout(std::chrono::milliseconds timeout);
  // Sends every byte; false on an error or time-out (a closed peer is no signal).
  bool SendAll(std::string_view data);
  // One line without its "\n"; false at the end, on an error or time-out, or
  // when the line is longer than maxLength.
  bool ReadLine(std::string& line, size_t maxLength = 4096);
  // Exactly `length` bytes; false when fewer arrive.
  bool ReadExactly(std::string& out, size_t length);
  // What one receive brings, at most maxLength bytes; false at the end, on an
  // error or time-out.
  bool ReadSome(std::string& out, size_t maxLength);

 private:
  int fd_ = -1;
  int32_t peerPid_ = 0;
};

// Connects to the socket at `path`. The socket file must belong to this user,
// and so must the process that serves it. The time-out bounds the connect and
// becomes the connection's time-out. A closed connection, with the reason in
// `error` when given, on failure.
QV_PLATFORM_API UserConnection ConnectUserSocket(const std::string& path, std::chrono::milliseconds timeout,
                                                 std::string* error = nullptr);

// Listens on a socket and hands each connection to a handler on the main loop
// (GLib's default context). Connections from processes of another user are
// closed unanswered.
class QV_PLATFORM_API UserSocketServer {
 public:
  using Handler = std::function<void(UserConnection& connection)>;

  UserSocketServer();
  ~UserSocketServer();  // stops and removes the socket file
  UserSocketServer(const UserSocketServer&) = delete;
  UserSocketServer& operator=(const UserSocketServer&) = delete;

  // Listens at `path` (what is left there by a holder that died is replaced).
  // The handler runs on the main loop for each connection; its receives wait
  // at most `timeout`. False, with the reason in `error` when given, when the
  // socket cannot be made.
  bool Listen(const std::string& path, std::chrono::milliseconds timeout, Handler handler,
              std::string* error = nullptr);
  void Stop();

 private:
  struct Source;
  std::string path_;
  std::unique_ptr<Source> source_;
};

}  // namespace quorvel::platform
