#include "platform/Profile.h"

#include "platform/AtomicFile.h"
#include "platform/Files.h"

#include <glib.h>

namespace quorvel::platform {

namespace {
// One path segment: no separators, never "." or "..".
std::string Segment(std::string s) {
  for (char& c : s)
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  if (s.empty() || s == "." || s == "..") s = "_" + s;
  return s;
}
}  // namespace

Profile::Profile(const std::string& registryKey, const std::string& appName) {
  path_ = std::string(g_get_user_config_dir()) + "/" + Segment(registryKey) + "/" + Segment(appName) + ".ini";
}

int Profile::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  GKeyFile* kf = g_key_file_new();
  int value = defaultValue;
  if (g_key_file_load_from_file(kf, path_.c_str(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    int v = g_key_file_get_integer(kf, section.c_str(), key.c_str(), &error);
    if (!error) value = v;
    g_clear_error(&error);
  }
  g_key_file_free(kf);
  return value;
}

bool Profile::WriteInt(const std::string& section, const std::string& key, int value) {
  gchar* folder = g_path_get_dirname(path_.c_str());
  bool ok = MakeFolders(folder, 0700);
  g_free(folder);
  if (!ok) return false;
  GKeyFile* kf = g_key_file_new();
  g_key_file_load_from_file(kf, path_.c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr);
  g_key_file_set_integer(kf, section.c_str(), key.c_str(), value);
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf, &length, nullptr);
  // Temporary file and rename: a crash never leaves half a profile.
  ok = WriteFileAtomically(path_, std::string_view(data, length), {.mode = 0600}) == 0;
  g_free(data);
  g_key_file_free(kf);
  return ok;
}

}  // namespace quorvel::platform
