/*
 * Builds the address in the constructor; each early return leaves ok_ false, and the destructor
 * closes the folder descriptor if one was opened.
 */
#include "platform/SocketAddress.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

namespace quorvel::platform {

SocketAddress::SocketAddress(const std::string& path) {
  address_.sun_family = AF_UNIX;
  if (path.empty()) return;
  std::string reached = path;
  if (path.size() >= sizeof address_.sun_path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    folder_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0) return;
    // The tail keeps its leading slash: with descriptor 5, a long path ending in /run/ctl becomes
    // /proc/self/fd/5/ctl.
    reached = "/proc/self/fd/" + std::to_string(folder_) + path.substr(slash);
    if (reached.size() >= sizeof address_.sun_path) return;
  }
  std::memcpy(address_.sun_path, reached.c_str(), reached.size() + 1);
  ok_ = true;
}

SocketAddress::~SocketAddress() {
  if (folder_ >= 0) ::close(folder_);
}

}  // namespace quorvel::platform
