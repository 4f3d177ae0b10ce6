#pragma once

#include "base/ScriptErrors.h"

#include <cstdint>
#include <exception>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirel::cef {

// Key -> value as read from "app-settings.txt"; keys compare exactly.
using AppSettingsMap = std::map<std::wstring, std::wstring>;

// A problem with the application settings; `kind` selects the message part.
//   0 "Loading:%d"  bad line (number = line)      1 "NotFound:%s" required key missing
//   2 "Illegal:%s"  malformed value (text = key)  3 "Unkown:%s"   unknown key
//   4 "Serious:%d"  file cannot be reached (number = code)
class AppSettingsException : public mirel::Exception, public std::exception {
 public:
  AppSettingsException(int32_t kind, int32_t number);
  AppSettingsException(int32_t kind, std::wstring key);

  int32_t Kind() const { return kind_; }
  // The kind's message part with its placeholder filled in (UTF-8).
  std::string MessagePart() const;
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int32_t kind_;
  int32_t code_ = 0;
  std::wstring key_;
  std::string what_;
};

// What the program is, where it keeps things and how it starts.
class AppSettings {
 public:
  AppSettings();
  virtual ~AppSettings();

  // Folder of the executable and its base name; the defaults come from the
  // running executable, tests set their own.
  void SetProgram(std::string moduleFolder, std::string baseName);
  const std::string& ModuleFolder() const { return moduleFolder_; }
  const std::string& ProgramName() const { return programName_; }

  // <module folder>/<program name>.appres (a folder or an archive).
  virtual std::string GetArchivePath() const;
  // app://<internal host>/<program name>/index.html
  virtual std::wstring MakeStartUrl() const;
  // Gets the entries left after every known key was taken.
  virtual void OnExtraKeys(AppSettingsMap extra);

  // Reads "app-settings.txt" from the folder / archive at `path` and applies it.
  void ReadFromFolder(const std::string& path);
  void ReadFromArchive(const std::string& path);
  // Takes and checks every key; throws AppSettingsException.
  void Apply(AppSettingsMap map);

  // Reads the settings as the program starts: folder first, then archive.
  // Returns true when read; otherwise `error` holds the text to show.
  bool Load(std::string& error);

  bool IsDevToolsAvailable() const;

  std::wstring startUrl;
  std::wstring appId;
  std::wstring appRegistryKey;
  std::wstring appName;
  std::wstring appVersion;
  std::wstring appFolder;
  std::wstring appShareFolder;
  bool singleProcess = false;
  bool multipleStarts = false;
  int32_t windowWidth = 400;
  int32_t windowHeight = 225;
  bool devToolsPresent = false;
  std::wstring debugStartUrl;
  // Key texts of the scrambled settings files and text files; empty keeps
  // the built-in defaults.
  std::wstring settingsFileKey;  // SETTINGS_FILE_KEY
  std::wstring textFileKey;      // TEXT_FILE_KEY

 private:
  std::string moduleFolder_;
  std::string programName_;
};

// Text helpers of the format, exposed for tests.
AppSettingsMap ParseAppSettingsText(std::string_view bytes);
// 0 taken, 1 missing, 2 malformed.
int TakeStringSetting(AppSettingsMap& map, const std::wstring& key, std::wstring& out);
int TakeYesNoSetting(AppSettingsMap& map, const std::wstring& key, bool& out);
void CheckRequiredSetting(int result, const std::wstring& key);
void CheckOptionalSetting(int result, const std::wstring& key);
// C text-mode read of the folder copy: CRLF -> LF, 0x1A ends the text.
std::string TextModeBytes(std::string_view raw);

// UTF-8 <-> wide text (the shared text helpers), for settings values.
std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);

// "devtools_resources.pak" beside the executable enables the developer tools.
inline constexpr char kDevToolsMarker[] = "devtools_resources.pak";

}  // namespace mirel::cef
