// Inside the platform layer: the address of a Unix socket at a path of any
// length. A socket address holds at most 107 bytes of path; a longer path (a
// runtime folder below a long home folder) is reached through a descriptor
// of its folder, as /proc/self/fd/<n>/<name>, which the kernel follows to the
// folder itself when it binds or connects, so the socket file is made, or
// found, at the path.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>

namespace quorvel::platform {

class SocketAddress {
 public:
  explicit SocketAddress(const std::string& path);
  ~SocketAddress();
  SocketAddress(const SocketAddress&) = delete;
  SocketAddress& operator=(const SocketAddress&) = delete;

  // False for an empty path, or a long one whose folder cannot be opened or
  // whose last element is too long itself.
  bool Ok() const { return ok_; }
  const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&address_); }
  socklen_t Size() const { return sizeof address_; }

 private:
  sockaddr_un address_{};
  int folder_ = -1;  // open while the address is in use
  bool ok_ = false;
};

}  // namespace quorvel::platform
