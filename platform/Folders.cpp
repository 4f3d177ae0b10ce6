#include "platform/Folders.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace quorvel::platform {
namespace {

std::mutex g_overrideMutex;
std::string g_moduleFolderOverride;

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
    return folder == "/" ? "/" + name : folder + "/" + name;
  }
  return exe;
}

std::string ModuleFolder() {
  {
    std::lock_guard<std::mutex> lock(g_overrideMutex);
    if (!g_moduleFolderOverride.empty()) return g_moduleFolderOverride;
  }
  return FolderOf(ReadExeLink());
}

void SetModuleFolderOverride(const std::string& folder) {
  std::string cleaned = folder;
  while (cleaned.size() > 1 && cleaned.back() == '/') cleaned.pop_back();
  std::lock_guard<std::mutex> lock(g_overrideMutex);
  g_moduleFolderOverride = cleaned;
}

std::string DocumentsFolder() {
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

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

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
  if (lstat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (lstat(folder.c_str(), &st) != 0) return false;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return false;
  if ((st.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) return false;
  return true;
}

std::string RuntimeFolder() {
  std::string folder;
  if (const char* forced = std::getenv("QUORVEL_RUNTIME_DIR"); forced && *forced) {
    folder = forced;
  } else if (const char* xdg = std::getenv("XDG_RUNTIME_DIR");
             xdg && *xdg == '/' && access(xdg, W_OK | X_OK) == 0) {
    folder = std::string(xdg) + "/quorvel";
  } else {
    folder = "/tmp/quorvel-" + std::to_string(geteuid());
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return EnsurePrivateFolder(folder) ? folder : std::string();
}

}  // namespace quorvel::platform
