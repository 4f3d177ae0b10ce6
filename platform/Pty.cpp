#include "platform/Pty.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

namespace quorvel::platform {

struct PtyPair::Impl {
  std::mutex mutex;  // guards the descriptor against Close from another thread
  int master = -1;
};

PtyPair::PtyPair() : impl_(std::make_unique<Impl>()) {
  const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  char name[128] = {};
  if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0 || ::ptsname_r(fd, name, sizeof name) != 0) {
    ::close(fd);
    return;
  }
  // The slave starts raw, so that nothing is echoed or translated before
  // its first holder sets its own mode.
  const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave >= 0) {
    termios tio{};
    if (::tcgetattr(slave, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(slave, TCSANOW, &tio);
    }
    ::close(slave);
  }
  impl_->master = fd;
  slavePath_ = name;
}

PtyPair::~PtyPair() {
  Close();
}

bool PtyPair::IsOpen() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->master >= 0;
}

int32_t PtyPair::Read(uint8_t* buffer, size_t max, int32_t timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    bool hungUp = false;
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->master < 0) return -1;
      const ssize_t n = ::read(impl_->master, buffer, max);
      if (n > 0) return static_cast<int32_t>(n);
      // EIO: nobody holds the slave now, which is no failure of the master.
      if (n < 0 && errno != EAGAIN && errno != EINTR && errno != EIO) return -1;
      hungUp = n < 0 && errno == EIO;
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return 0;
      if (!hungUp) {
        // Short slices, so that Close from another thread gets the lock soon.
        pollfd p{impl_->master, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left, 20)));
        hungUp = (p.revents & POLLHUP) != 0;
      }
    }
    // While the slave is closed the master reports a hang-up at once: look
    // again a little later instead of spinning.
    if (hungUp) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (Clock::now() >= deadline) return 0;
  }
}

bool PtyPair::Write(const uint8_t* bytes, size_t count) {
  size_t sent = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (sent < count) {
    {
      std::lock_guard lock(impl_->mutex);
      if (impl_->master < 0) return false;
      const ssize_t n = ::write(impl_->master, bytes + sent, count - sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void PtyPair::Close() {
  std::lock_guard lock(impl_->mutex);
  if (impl_->master >= 0) ::close(impl_->master);
  impl_->master = -1;
}

}  // namespace quorvel::platform
