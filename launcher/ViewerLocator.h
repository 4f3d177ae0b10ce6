// Finding the graph viewer's command.
//
// 1. The desktop entry "QuorvelPlotter.desktop" in the user's and then the
//    system's XDG application folders: its Exec line, field codes removed.
// 2. Else the install location in "$XDG_CONFIG_HOME/QuorvelPlotter/viewer.conf"
//    (line "InstallLocation=<folder>") joined with "QuorvelPlotter".
// Either way the program must be an existing executable regular file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace quorvel::launcher {

inline constexpr char kViewerDesktopId[] = "QuorvelPlotter.desktop";
inline constexpr char kViewerProgramName[] = "QuorvelPlotter";

// Splits a desktop entry Exec value into arguments (quoting and escapes
// undone) and drops field codes (%f, %U, ...); "%%" becomes "%". Empty on a
// malformed value (unclosed quote).
std::vector<std::string> SplitExecLine(const std::string& exec);

// The argument vector that starts the viewer (argv[0] an absolute path), or
// nothing when no usable registration exists.
std::optional<std::vector<std::string>> FindViewerByDesktopEntry();
std::optional<std::vector<std::string>> FindViewerByInstallLocation();
std::optional<std::vector<std::string>> FindViewer();

}  // namespace quorvel::launcher
