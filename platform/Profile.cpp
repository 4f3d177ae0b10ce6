/*
 * Keeps integer settings in a per-user ini file, using GLib's GKeyFile to parse and rebuild the
 * text. A read loads the file and looks up one integer; a write makes the folder, reads the
 * present text, sets the one value in it and replaces the whole file. The steps on the text are
 * static and touch no file.
 */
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
  // An empty name becomes "_" and ".." becomes "_..", so each part names a real entry below the
  // config folder.
  if (s.empty() || s == "." || s == "..") s = "_" + s;
  return s;
}
}  // namespace

Profile::Profile(const std::string& registryKey, const std::string& appName) {
  path_ = std::string(g_get_user_config_dir()) + "/" + Segment(registryKey) + "/" + Segment(appName) + ".ini";
}

int Profile::IntFromText(std::string_view text, const std::string& section, const std::string& key,
                         int defaultValue) {
  GKeyFile* kf = g_key_file_new();
  int value = defaultValue;
  if (g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    GError* error = nullptr;
    int v = g_key_file_get_integer(kf, section.c_str(), key.c_str(), &error);
    // GLib returns 0 for a missing or malformed number as well as for a stored 0; only the error
    // tells them apart.
    if (!error) value = v;
    g_clear_error(&error);
  }
  g_key_file_free(kf);
  return value;
}

std::string Profile::TextWithInt(std::string_view text, const std::string& section, const std::string& key,
                                 int value) {
  GKeyFile* kf = g_key_file_new();
  if (!g_key_file_load_from_data(kf, text.data(), text.size(), G_KEY_FILE_KEEP_COMMENTS, nullptr)) {
    g_key_file_free(kf);
    // A failed load can leave the groups before the bad line in the key file, so an empty one
    // takes its place.
    kf = g_key_file_new();
  }
  g_key_file_set_integer(kf, section.c_str(), key.c_str(), value);
  gsize length = 0;
  gchar* data = g_key_file_to_data(kf, &length, nullptr);
  std::string out = data ? std::string(data, length) : std::string();
  g_free(data);
  g_key_file_free(kf);
  return out;
}

int Profile::GetInt(const std::string& section, const std::string& key, int defaultValue) const {
  std::string text;
  if (!ReadSettingsFile(path_, text).Read()) return defaultValue;
  return IntFromText(text, section, key, defaultValue);
}

bool Profile::WriteInt(const std::string& section, const std::string& key, int value) {
  gchar* folder = g_path_get_dirname(path_.c_str());
  bool ok = MakeFolders(folder, 0700);
  g_free(folder);
  if (!ok) return false;
  std::string text;
  ReadSettingsFile(path_, text);  // none yet (or none to read): a new profile
  // Temporary file and rename: a crash never leaves half a profile.
  return WriteFileAtomically(path_, TextWithInt(text, section, key, value), {.mode = 0600}) == 0;
}

}  // namespace quorvel::platform
