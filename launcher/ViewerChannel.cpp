#include "launcher/ViewerChannel.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/Folders.h"

extern char** environ;

namespace quorvel::launcher {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kTitleTimeout = 2s;
constexpr std::chrono::milliseconds kOpenTimeout = 30s;
constexpr std::chrono::milliseconds kPresentTimeout = 5s;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Connects to a viewer socket after checking that the socket file and the
// process behind it belong to this user.
int Connect(const std::string& path, std::chrono::milliseconds timeout, pid_t* peerPid, std::string& error) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) {
    error = "not a socket: " + path;
    return -1;
  }
  if (st.st_uid != ::getuid()) {
    error = "socket of another user: " + path;
    return -1;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  timeval tv{};
  tv.tv_sec = timeout.count() / 1000;
  tv.tv_usec = (timeout.count() % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    error = "cannot connect to " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    error = "peer of another user: " + path;
    ::close(fd);
    return -1;
  }
  if (peerPid) *peerPid = cred.pid;
  return fd;
}

bool SendAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Reads one reply line (without its "\n").
bool ReadLine(int fd, std::string& line) {
  line.clear();
  char c;
  while (line.size() < 4096) {
    const ssize_t n = ::recv(fd, &c, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    if (c == '\n') return true;
    line += c;
  }
  return false;
}

bool Exchange(const std::string& socketPath, const std::string& request, std::chrono::milliseconds timeout,
              std::string& reply, pid_t* peerPid, std::string& error) {
  Fd fd(Connect(socketPath, timeout, peerPid, error));
  if (fd.get() < 0) return false;
  if (!SendAll(fd.get(), request)) {
    error = "cannot write to " + socketPath;
    return false;
  }
  if (!ReadLine(fd.get(), reply)) {
    error = "no answer from " + socketPath;
    return false;
  }
  return true;
}

std::vector<std::string> SocketFiles(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".sock") files.push_back(it->path().string());
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

std::string ViewerSocketFolder() {
  const std::string runtime = platform::RuntimeFolder();
  if (runtime.empty()) return {};
  const std::string folder = runtime + "/plotter";
  return platform::EnsurePrivateFolder(folder) ? folder : std::string();
}

bool ViewerTitleMatches(const std::string& title) {
  return title == "Quorvel Plotter" || title.find("- Quorvel Plotter") != std::string::npos;
}

std::vector<ViewerWindow> CollectViewerWindows(const std::string& folder) {
  std::vector<ViewerWindow> windows;
  for (const std::string& socket : SocketFiles(folder)) {
    ViewerWindow w;
    std::string error;
    w.socketPath = socket;
    if (!Exchange(socket, "TITLE\n", kTitleTimeout, w.title, &w.pid, error)) continue;
    if (ViewerTitleMatches(w.title)) windows.push_back(std::move(w));
  }
  return windows;
}

bool SendPathToViewer(const ViewerWindow& window, const std::string& path, std::string& error) {
  std::string reply;
  const std::string request =
      "OPEN " + std::to_string(kHandOverId) + " " + std::to_string(path.size()) + "\n" + path;
  if (!Exchange(window.socketPath, request, kOpenTimeout, reply, nullptr, error)) return false;
  if (reply != "OK") {
    error = "the viewer refused the file: " + reply;
    return false;
  }
  return true;
}

bool PresentViewer(const ViewerWindow& window, std::string& error) {
  std::string reply;
  if (!Exchange(window.socketPath, "PRESENT\n", kPresentTimeout, reply, nullptr, error)) return false;
  if (reply != "OK") {
    error = "the viewer did not come to the front: " + reply;
    return false;
  }
  return true;
}

bool StartViewer(const std::vector<std::string>& argv, const std::string& folder,
                 std::chrono::milliseconds wait, ViewerWindow& window) {
  if (argv.empty() || folder.empty()) return false;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;

  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    for (const std::string& socket : SocketFiles(folder)) {
      ViewerWindow w;
      std::string error;
      w.socketPath = socket;
      if (Exchange(socket, "TITLE\n", kTitleTimeout, w.title, &w.pid, error) && w.pid == pid) {
        window = std::move(w);
        return true;
      }
    }
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return false;  // it ended without a window
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace quorvel::launcher
