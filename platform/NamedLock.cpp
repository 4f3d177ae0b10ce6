#include "platform/NamedLock.h"

#include "platform/Folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace quorvel::platform {
namespace {

constexpr size_t kMaxEncodedName = 200;  // well under the 255-byte file-name limit

uint64_t Fnv1a(const std::string& text) {
  uint64_t hash = 1469598103934665603ULL;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ULL;
  }
  return hash;
}

}  // namespace

std::string NamedLock::FileNameFor(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : name) {
    bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (plain) {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  if (encoded.size() > kMaxEncodedName) {
    // Keep names of any length distinct: a prefix plus a hash of the whole name.
    char digest[17];
    uint64_t h = Fnv1a(name);
    for (int i = 15; i >= 0; --i, h >>= 4) digest[i] = hex[h & 15];
    digest[16] = '\0';
    encoded = encoded.substr(0, kMaxEncodedName - 17) + "~" + digest;
  }
  return "lock-" + encoded;
}

NamedLock::NamedLock(std::string name, std::string folder) {
  if (folder.empty()) folder = RuntimeFolder();
  if (!folder.empty()) path_ = folder + "/" + FileNameFor(name);
}

NamedLock::~NamedLock() {
  Unlock();
  if (fd_ >= 0) close(fd_);
}

bool NamedLock::Open() {
  if (fd_ >= 0) return true;
  if (path_.empty()) return false;
  fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  return fd_ >= 0;
}

bool NamedLock::TryLock() {
  if (held_) return true;
  if (!Open()) return false;
  int rc;
  do rc = flock(fd_, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  held_ = rc == 0;
  return held_;
}

bool NamedLock::Lock(std::optional<std::chrono::milliseconds> timeout) {
  if (held_) return true;
  if (!Open()) return false;
  if (!timeout) {
    int rc;
    do rc = flock(fd_, LOCK_EX);
    while (rc != 0 && errno == EINTR);
    held_ = rc == 0;
    return held_;
  }
  // flock has no time-out: poll with a short pause.
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  while (true) {
    if (TryLock()) return true;
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedLock::Unlock() {
  if (!held_) return;
  flock(fd_, LOCK_UN);
  held_ = false;
}

std::unique_ptr<NamedLock> AcquireSingleInstance(const std::string& name, std::string folder) {
  auto lock = std::make_unique<NamedLock>("instance-" + name, std::move(folder));
  if (!lock->TryLock()) return nullptr;
  return lock;
}

}  // namespace quorvel::platform
