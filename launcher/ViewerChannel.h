// Reaching open viewer windows.
//
// Every open viewer window listens on a Unix stream socket "<name>.sock" in
// the folder "plotter" of the per-user runtime folder. One request per
// connection, a line of text, answered by one line:
//   "TITLE\n"                          -> "<window title>\n"
//   "OPEN <id> <length>\n" + <length> bytes of path (UTF-8)
//                                      -> "OK\n" once handled, else "ERR <text>\n"
//   "PRESENT\n"                        -> "OK\n" after raising the window
// Only sockets owned by this user, whose peer runs as this user, are used.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::launcher {

// The identifier that marks a file hand-over.
inline constexpr unsigned kHandOverId = 0x8064;

// The folder of the viewer sockets (created private when missing); empty
// when the runtime folder is not usable.
std::string ViewerSocketFolder();

struct ViewerWindow {
  std::string socketPath;
  std::string title;
  int32_t pid = 0;  // the process serving the socket
};

// Title rule of viewer windows: exactly "Quorvel Plotter", or containing
// "- Quorvel Plotter".
bool ViewerTitleMatches(const std::string& title);

// Every reachable window of `folder` (sorted by socket name) whose title
// matches. Sockets not owned by this user, stale or silent ones are skipped.
std::vector<ViewerWindow> CollectViewerWindows(const std::string& folder);

// Hands `path` to the window and waits until it was handled. False with a
// reason in `error` when the window cannot be reached or refuses.
bool SendPathToViewer(const ViewerWindow& window, const std::string& path, std::string& error);
// Asks the window to come to the front.
bool PresentViewer(const ViewerWindow& window, std::string& error);

// Starts the viewer from `argv` (no shell, no inherited descriptors, its own
// session so it outlives the launcher) and waits up to `wait` for a window
// of that process to appear in `folder`. False when it cannot be started,
// ends, or shows no window in time.
bool StartViewer(const std::vector<std::string>& argv, const std::string& folder,
                 std::chrono::milliseconds wait, ViewerWindow& window);

}  // namespace quorvel::launcher
