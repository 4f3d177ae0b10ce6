/*
 * Finds viewer windows and talks to them through the sockets in one folder. Exchange carries each
 * request on its own connection. The TITLE request also serves as the probe for a live window,
 * both when listing open windows and when waiting for a newly started one. The ViewerWindow found
 * that way supplies the socket path for the later OPEN and PRESENT requests.
 */
#include "launcher/ViewerChannel.h"

#include <chrono>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Process.h"
#include "platform/UserSocket.h"

namespace quorvel::launcher {
namespace {

using namespace std::chrono_literals;

// Sockets are asked for their titles one after another, so delays from silent ones add up; keep
// this short.
constexpr std::chrono::milliseconds kTitleTimeout = 2s;
// The answer comes after the viewer has handled the file, so this has to cover more than the
// transfer.
constexpr std::chrono::milliseconds kOpenTimeout = 30s;
constexpr std::chrono::milliseconds kPresentTimeout = 5s;

// One request and its one-line reply over a viewer's socket; only a socket of
// this user, served by a process of this user, is used.
bool Exchange(const std::string& socketPath, const std::string& request, std::chrono::milliseconds timeout,
              std::string& reply, int32_t* peerPid, std::string& error) {
  auto connection = platform::ConnectUserSocket(socketPath, timeout, &error);
  if (!connection.IsOpen()) return false;
  // Stored before the request is sent, so it can be set even when the exchange then fails.
  if (peerPid) *peerPid = connection.PeerPid();
  if (!connection.SendAll(request)) {
    error = "cannot write to " + socketPath;
    return false;
  }
  if (!connection.ReadLine(reply)) {
    error = "no answer from " + socketPath;
    return false;
  }
  return true;
}

// Selects by name alone; whether a viewer still answers behind a file shows when Exchange tries
// it.
std::vector<std::string> SocketFiles(const std::string& folder) {
  std::vector<std::string> files;
  for (const auto& entry : platform::ListFolder(folder)) {
    const std::string& name = entry.name;
    // "<name>.sock", as a path's extension: a name that is only ".sock" has none.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".sock") == 0)
      files.push_back(folder + "/" + name);
  }
  return files;
}

}  // namespace

std::string ViewerSocketFolder() {
  const std::string runtime = platform::RuntimeFolder();
  if (runtime.empty()) return {};
  const std::string folder = runtime + "/plotter";
  // A subfolder that cannot be made private gives the same empty result as a missing runtime
  // folder.
  return platform::EnsurePrivateFolder(folder) ? folder : std::string();
}

// "a - Quorvel Plotter 2" matches through the dash form, while "Quorvel Plotter 2" matches neither
// form.
bool ViewerTitleMatches(const std::string& title) {
  return title == "Quorvel Plotter" || title.find("- Quorvel Plotter") != std::string::npos;
}

std::vector<ViewerWindow> CollectViewerWindows(const std::string& folder) {
  std::vector<ViewerWindow> windows;
  for (const std::string& socket : SocketFiles(folder)) {
    ViewerWindow w;
    std::string error;
    w.socketPath = socket;
    // The error text is dropped on purpose: one dead socket must not hide the remaining windows.
    if (!Exchange(socket, "TITLE\n", kTitleTimeout, w.title, &w.pid, error)) continue;
    if (ViewerTitleMatches(w.title)) windows.push_back(std::move(w));
  }
  return windows;
}

bool SendPathToViewer(const ViewerWindow& window, const std::string& path, std::string& error) {
  std::string reply;
  // The length counts bytes, not characters, and lets the path contain blanks or line breaks. For
  // "/tmp/a b" the request is "OPEN 32868 8", a newline, then the 8 bytes.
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
  const int32_t pid = platform::StartProgram(argv, {.newSession = true});
  if (pid < 0) return false;

  const int64_t deadline = platform::ClockMillis() + wait.count();
  for (;;) {
    for (const std::string& socket : SocketFiles(folder)) {
      ViewerWindow w;
      std::string error;
      w.socketPath = socket;
      // Windows of other viewer processes may already be in the folder, so the pid has to match.
      // The started program must therefore serve the socket itself, not through a child process.
      // The title is not compared here.
      if (Exchange(socket, "TITLE\n", kTitleTimeout, w.title, &w.pid, error) && w.pid == pid) {
        window = std::move(w);
        return true;
      }
    }
    if (platform::ProgramEnded(pid)) return false;  // it ended without a window
    // Checked after a full scan, so even a wait of 0 looks once, and slow sockets can carry the
    // loop past the deadline. Giving up does not stop the started program.
    if (platform::ClockMillis() >= deadline) return false;
    platform::Wait(100);
  }
}

}  // namespace quorvel::launcher
