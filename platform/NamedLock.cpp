/*
 * Turns a lock name into a file path and locks that file through LockFile. The constructor only
 * computes the path; the first attempt to lock opens the file, and held_ records whether this
 * object has the lock.
 */
#include "platform/NamedLock.h"

#include "platform/Folders.h"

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

// Other bytes become % and two hex digits, so "a b" gives "lock-a%20b". As '%' itself is encoded,
// two short names cannot meet in one file.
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
    // 183 characters, "~" and 16 digits make exactly 200. A plain encoding has no "~", so a
    // shortened name cannot equal a short one.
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
}

bool NamedLock::Open() {
  return file_.IsOpen() || file_.Open(path_);
}

bool NamedLock::TryLock() {
  // Locking is not counted: after several successful calls, a single Unlock releases the lock.
  if (held_) return true;
  if (!Open()) return false;
  held_ = file_.TryLock();
  return held_;
}

bool NamedLock::Lock(std::optional<std::chrono::milliseconds> timeout) {
  if (held_) return true;
  if (!Open()) return false;
  if (!timeout) {
    held_ = file_.Lock();
    return held_;
  }
  // The lock has no time-out of its own: poll with a short pause.
  const auto deadline = std::chrono::steady_clock::now() + *timeout;
  while (true) {
    if (TryLock()) return true;
    // EWOULDBLOCK means that another holder has the lock and waiting may help; other errors end
    // the wait at once. Nothing may change errno between the attempt and this test.
    if (errno != EWOULDBLOCK) return false;
    // Tested after the attempt, so even a time-out of zero tries once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void NamedLock::Unlock() {
  if (!held_) return;
  file_.Unlock();
  held_ = false;
}

std::unique_ptr<NamedLock> AcquireSingleInstance(const std::string& name, std::string folder) {
  // The prefix sets instance locks apart from plain ones: "app" locks the file
  // "lock-instance-app". Destroying the returned object releases it.
  auto lock = std::make_unique<NamedLock>("instance-" + name, std::move(folder));
  if (!lock->TryLock()) return nullptr;
  return lock;
}

}  // namespace quorvel::platform
