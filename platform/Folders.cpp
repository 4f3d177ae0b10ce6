/*
 * Works out the folders a program uses: its own, the user's and system's data folders, and a
 * private runtime folder. Most answers are computed afresh from the environment on each call; the
 * one state kept here is the module-folder override, guarded by a mutex. The runtime folder takes
 * the longest path: CheckRuntimeFolder chooses a candidate, PrivateFolderProblem makes or examines
 * it, and RuntimeFolder passes it on only when no problem was found.
 */
#include "platform/Folders.h"

#include <glib.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace quorvel::platform {
namespace {

std::mutex g_overrideMutex;
std::string g_moduleFolderOverride;

// "/opt/app/prog" gives "/opt/app", "/prog" gives "/", and a text without a slash gives an empty
// one.
std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string ReadExeLink() {
  std::string buffer(256, '\0');
  while (true) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return {};
    // readlink cuts a long target without an error and adds no terminator. Only a count below the
    // buffer's size proves that the whole path arrived; a full buffer is doubled and read again,
    // from 256 up to 65536 bytes.
    if (static_cast<size_t>(n) < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    if (buffer.size() >= 65536) return {};
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

std::string ModuleFilePath() {
  std::string exe = ReadExeLink();
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  if (!g_moduleFolderOverride.empty()) {
    std::string name = exe.substr(exe.find_last_of('/') + 1);
    std::string folder = g_moduleFolderOverride;
    // The root is the one folder that ends in a slash, so it is joined apart to avoid "//name".
    return folder == "/" ? "/" + name : folder + "/" + name;
  }
  return exe;
}

std::string ModuleFolder() {
  {
    // The lock covers only the look at the override; the link is read after its release.
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_moduleFolderOverride.empty()) return g_moduleFolderOverride;
  }
  return FolderOf(ReadExeLink());
}

void SetModuleFolderOverride(const std::string& folder) {
  // Trailing slashes go, so that later joins add exactly one: "/opt/app//" is kept as "/opt/app".
  // The size test leaves "/" itself whole.
  std::string cleaned = folder;
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_moduleFolderOverride = cleaned;
}

std::string DocumentsFolder() {
  // GLib owns the returned text, and the return copies it into a string. Null or an empty text
  // falls through to HOME.
  if (const gchar* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir) return dir;
  const char* home = std::getenv("HOME");
  if (home && *home == '/') {
    std::string h = home;
    while (h.size() > 1 && h.back() == '/') h.pop_back();
    return (h == "/" ? std::string() : h) + "/Documents";
  }
  return {};
}

namespace {

// Makes an unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A relative value in `var` counts as unset: "data" in XDG_DATA_HOME with HOME=/home/u still gives
// /home/u/.local/share.
std::string HomeRelative(const char* var, const char* fallback) {
  std::string v = Env(var);
  if (!v.empty() && v[0] == '/') return v;
  const std::string home = Env("HOME");
  return home.empty() ? std::string() : home + "/" + fallback;
}

}  // namespace

std::string UserDataFolder() {
  return HomeRelative("XDG_DATA_HOME", ".local/share");
}

std::vector<std::string> SystemDataFolders() {
  std::string dirs = Env("XDG_DATA_DIRS");
  // The defaults stand in only for an unset or empty variable, not for one whose entries are all
  // dropped below. Order and duplicates are kept: "/a::b:/c" gives /a and /c.
  if (dirs.empty()) dirs = "/usr/local/share:/usr/share";
  std::vector<std::string> out;
  std::stringstream ss(dirs);
  for (std::string d; std::getline(ss, d, ':');)
    if (!d.empty() && d[0] == '/') out.push_back(d);
  return out;
}

std::string UserConfigFolder() {
  return HomeRelative("XDG_CONFIG_HOME", ".config");
}

std::string UserCacheFolder() {
  return HomeRelative("XDG_CACHE_HOME", ".cache");
}

bool EnsurePrivateFolder(const std::string& folder) {
  if (folder.empty()) return false;
  struct stat st {};
  // lstat does not follow a link, so a link is judged as a link and refused below, even when it
  // points to a good folder.
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    // EEXIST means that another process made something here since the first look; the second lstat
    // then judges whatever it is.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(folder.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  // Unlike PrivateFolderProblem, this repairs the mode of an existing folder: 0755 has the bits
  // 055 for group and others, so it becomes 0700.
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

namespace {

std::string Trimmed(std::string folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

// The home folder: $HOME when absolute, else the password database's.
std::string HomeFolder() {
  const std::string home = Env("HOME");
  if (!home.empty() && home[0] == '/') return Trimmed(home);
  // getpwuid_r puts the entry's texts into this buffer, so it must live until Trimmed has copied
  // pw_dir. A user without an entry gives a result of 0 with `found` still null, hence both tests.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir &&
      found->pw_dir[0] == '/')
    return Trimmed(found->pw_dir);
  return {};
}

// The host's part of the fallback runtime folder's name: eight hexadecimal
// digits of a hash of the host name, so that hosts sharing a home folder
// keep their locks and sockets apart, whatever the host is called.
std::string HostPart() {
  char name[256] = {};
  // The length passed leaves the last byte of the zeroed array untouched, so the name is
  // terminated even when it is cut.
  if (gethostname(name, sizeof name - 1) != 0) std::strcpy(name, "localhost");
  uint32_t hash = 2166136261u;  // FNV-1a
  for (const char* c = name; *c; ++c) hash = (hash ^ static_cast<uint8_t>(*c)) * 16777619u;
  char part[9];
  std::snprintf(part, sizeof part, "%08x", hash);
  return part;
}

// XDG_RUNTIME_DIR when it is a folder of this user that no one else may enter.
std::string XdgRuntimeFolder() {
  const std::string xdg = Env("XDG_RUNTIME_DIR");
  if (xdg.empty() || xdg[0] != '/') return {};
  struct stat st {};
  // stat follows a link here, so XDG_RUNTIME_DIR may be a link to a fitting folder; the folder
  // made inside it is held to the stricter lstat test.
  if (stat(xdg.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0)
    return {};
  return Trimmed(xdg);
}

// Empty when `folder` is (or has just been made) a real folder of this user
// with mode 0700; else what is wrong with it.
std::string PrivateFolderProblem(const std::string& folder) {
  if (folder.empty() || folder[0] != '/') return "is not an absolute path";
  struct stat st {};
  // Only a folder missing at this first look has its mode corrected. One that already exists with
  // another mode is reported and left as it is.
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::string("cannot be examined (") + std::strerror(errno) + ")";
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      return std::string("cannot be made (") + std::strerror(errno) + ")";
    if (lstat(folder.c_str(), &st) != 0)
      return std::string("cannot be examined (") + std::strerror(errno) + ")";
    // Made here: a umask that took the owner's own bits does not count.
    if (S_ISDIR(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & 0777) != 0700 &&
        chmod(folder.c_str(), 0700) == 0)
      st.st_mode = (st.st_mode & ~07777) | 0700;
  }
  if (S_ISLNK(st.st_mode)) return "is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return "is not a folder";
  if (st.st_uid != geteuid()) return "belongs to another user (uid " + std::to_string(st.st_uid) + ")";
  // The mask takes in the set-id and sticky bits too, so a folder with mode 2700 is refused
  // although its access bits are right.
  if ((st.st_mode & 07777) != 0700) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("has mode ") + mode + ", not 0700";
  }
  return {};
}

}  // namespace

RuntimeFolderState CheckRuntimeFolder() {
  RuntimeFolderState state;
  // A forced folder that turns out unusable is reported as such; there is no fall back to the
  // other choices.
  if (const std::string forced = Env("QUORVEL_RUNTIME_DIR"); !forced.empty()) {
    state.folder = Trimmed(forced);
  } else if (const std::string xdg = XdgRuntimeFolder(); !xdg.empty()) {
    state.folder = (xdg == "/" ? std::string() : xdg) + "/quorvel";
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) {
      state.problem =
          "cannot be chosen, as XDG_RUNTIME_DIR is not a private folder of this user and no home folder is "
          "known";
      return state;
    }
    const std::string cache = (home == "/" ? std::string() : home) + "/.cache";
    state.folder = cache + "/quorvel-run-" + HostPart();
    // PrivateFolderProblem makes only the last folder of a path, so .cache must exist before it is
    // called. An existing .cache is accepted with any mode.
    if (mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
      state.problem = std::string("cannot be made (") + std::strerror(errno) + ")";
      return state;
    }
  }
  state.problem = PrivateFolderProblem(state.folder);
  return state;
}

// Goes through the full check on each call, and so may create the folder.
std::string RuntimeFolder() {
  RuntimeFolderState state = CheckRuntimeFolder();
  return state.problem.empty() ? state.folder : std::string();
}

}  // namespace quorvel::platform
