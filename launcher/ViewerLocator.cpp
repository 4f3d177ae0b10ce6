/*
 * Turns the viewer's registration into an argument vector. For a desktop entry, ReadDesktopKey
 * extracts the Exec value and undoes the string escapes, SplitExecLine then undoes the quoting,
 * and the program name is resolved last. The two unescaping passes must keep that order, because a
 * backslash inside a quoted argument can be escaped once for each. If this route yields nothing,
 * even because the entry is hidden, FindViewer tries the folder named in viewer.conf.
 */
#include "launcher/ViewerLocator.h"

#include <sstream>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/Process.h"

namespace quorvel::launcher {
namespace {

// Requires an absolute path, so the result cannot depend on the launcher's current folder.
bool IsExecutableFile(const std::string& path) {
  return !path.empty() && path[0] == '/' && platform::IsExecutableFile(path);
}

// Stripping "\r" lets files with CRLF line ends parse like others. For " a b\r" the bounds are 1
// and 3, giving the 3 characters "a b".
std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Reads the keys of group [Desktop Entry]; the desktop entry string escapes
// (\s \n \t \r \\) are undone in values.
std::optional<std::string> ReadDesktopKey(const std::string& file, const std::string& key, bool* hidden) {
  std::string text;
  if (!platform::ReadSettingsFile(file, text).Read()) return std::nullopt;
  std::istringstream in(text);
  bool inGroup = false;
  std::optional<std::string> result;
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      // Any other group header turns reading off again, so an Exec line in an action group is not
      // mistaken for the main one.
      inGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inGroup) continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = Trim(line.substr(0, eq));
    // Trimmed before the escapes are undone, so a "\s" at either end survives as a real space.
    const std::string raw = Trim(line.substr(eq + 1));
    std::string v;
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '\\' && i + 1 < raw.size()) {
        const char e = raw[++i];
        v += e == 's' ? ' ' : e == 'n' ? '\n' : e == 't' ? '\t' : e == 'r' ? '\r' : e;
      } else {
        v += raw[i];
      }
    }
    // Sets the flag but does not clear it; the caller must start it at false.
    if (k == "Hidden" && v == "true") *hidden = true;
    if (k == key) result = v;
  }
  return result;
}

}  // namespace

// Quotes may open and close within one argument. The value "/opt/a b/viewer" in quotes followed by
// --file=%f %U gives two arguments, /opt/a b/viewer and --file=; the lone %U leaves nothing and is
// dropped.
std::vector<std::string> SplitExecLine(const std::string& exec) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = exec.size();
  while (i < n) {
    while (i < n && (exec[i] == ' ' || exec[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    bool fieldCodeOnly = true;  // an argument made only of a field code is dropped
    while (i < n && (quoted || (exec[i] != ' ' && exec[i] != '\t'))) {
      const char c = exec[i];
      if (c == '"') {
        quoted = !quoted;
        ++i;
        continue;
      }
      // A backslash escapes just these four characters, and just inside quotes; elsewhere it is
      // kept as an ordinary character.
      if (quoted && c == '\\' && i + 1 < n && std::string("\"`$\\").find(exec[i + 1]) != std::string::npos) {
        arg += exec[i + 1];
        fieldCodeOnly = false;
        i += 2;
        continue;
      }
      // A "%" at the very end has no code letter after it and is kept literally.
      if (c == '%' && i + 1 < n) {
        if (exec[i + 1] == '%') {
          arg += '%';
          fieldCodeOnly = false;
        }
        i += 2;  // a field code: the launcher passes files over its own channel
        continue;
      }
      arg += c;
      fieldCodeOnly = false;
      ++i;
    }
    // The whole value is rejected, so a broken line cannot start a program with part of its
    // arguments.
    if (quoted) return {};
    if (!fieldCodeOnly) args.push_back(arg);
  }
  return args;
}

std::optional<std::vector<std::string>> FindViewerByDesktopEntry() {
  std::vector<std::string> dataDirs;
  if (std::string home = platform::UserDataFolder(); !home.empty()) dataDirs.push_back(home);
  for (const std::string& d : platform::SystemDataFolders()) dataDirs.push_back(d);

  for (const std::string& dir : dataDirs) {
    const std::string file = dir + "/applications/" + kViewerDesktopId;
    bool hidden = false;
    std::optional<std::string> exec = ReadDesktopKey(file, "Exec", &hidden);
    if (!exec) continue;
    // The first entry found for the id is the one in force, usable or not.
    if (hidden) return std::nullopt;
    std::vector<std::string> argv = SplitExecLine(*exec);
    // Guards argv[0] below: the list is empty after an unclosed quote or when Exec held nothing
    // but field codes.
    if (argv.empty()) return std::nullopt;
    // A bare program name is looked up in PATH, as a desktop environment would.
    argv[0] = platform::FindProgram(argv[0]);
    if (argv[0].empty()) return std::nullopt;
    return argv;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> FindViewerByInstallLocation() {
  const std::string config = platform::UserConfigFolder();
  if (config.empty()) return std::nullopt;
  std::string text;
  platform::ReadSettingsFile(config + "/QuorvelPlotter/viewer.conf", text);
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = Trim(line);
    const std::string key = "InstallLocation=";
    // The key must be followed directly by "=", unlike in ReadDesktopKey, which trims blanks
    // there. A line shorter than the key compares unequal.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string folder = Trim(line.substr(key.size()));
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are gone by now: "/opt/qv//" becomes "/opt/qv/QuorvelPlotter".
    const std::string program = folder + "/" + kViewerProgramName;
    if (IsExecutableFile(program)) return std::vector<std::string>{program};
    // The first InstallLocation line decides; later ones are not tried when its program is
    // unusable.
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> FindViewer() {
  if (auto v = FindViewerByDesktopEntry()) return v;
  return FindViewerByInstallLocation();
}

}  // namespace quorvel::launcher
