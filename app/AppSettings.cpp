/*
 * Finds, parses and checks the program's settings and derives the start address from them. Load
 * picks the folder or the archive, whose text becomes a key-to-value map in ParseAppSettingsText;
 * Apply then takes the known keys out of that map one by one, so whatever remains is an unknown
 * key and an error. The Take functions return a result code and the Check functions turn it into
 * an exception, which Load catches and turns into the text to show. A filled startUrl is the sign
 * of success.
 */
#include "app/AppSettings.h"

#include "app/AppConstants.h"
#include "app/resource/ZipLoader.h"
#include "base/Scrambler.h"
#include "base/TextUtil.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <iterator>
#include <utility>

namespace mirel::cef {

// Reads the bytes of one entry of a page archive; defined beside the archive
// reader glue. Returns false when the archive or the entry cannot be read.
bool ReadArchiveEntry(const std::string& archivePath, const std::string& name, std::vector<uint8_t>& out,
                      std::string& why);

namespace {

constexpr char kSettingsName[] = "app-settings.txt";

// Replaces the first '%' and the character after it, so "Loading:%d" with 12 gives "Loading:12".
// The pattern must contain such a pair.
std::string Fill(const char* pattern, const std::string& value) {
  std::string s(pattern);
  auto pos = s.find('%');
  return s.substr(0, pos) + value + s.substr(pos + 2);
}

std::wstring Trim(const std::wstring& s, const wchar_t* set) {
  auto b = s.find_first_not_of(set);
  if (b == std::wstring::npos) return {};
  auto e = s.find_last_not_of(set);
  return s.substr(b, e - b + 1);
}

std::string TrimBytes(std::string_view s, const char* set) {
  auto b = s.find_first_not_of(set);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(set);
  return std::string(s.substr(b, e - b + 1));
}

// Split keeping empty pieces; an empty text gives no pieces.
template <class S>
std::vector<S> SplitKeep(const S& text, typename S::value_type sep) {
  std::vector<S> parts;
  if (text.empty()) return parts;
  size_t start = 0;
  for (;;) {
    auto pos = text.find(sep, start);
    if (pos == S::npos) {
      parts.push_back(text.substr(start));
      break;
    }
    parts.push_back(text.substr(start, pos - start));
    start = pos + 1;
  }
  return parts;
}

bool IsAsciiDigits(const std::wstring& s) {
  if (s.empty()) return false;
  for (wchar_t c : s)
    if (c < L'0' || c > L'9') return false;
  return true;
}

// The key an unknown-key report names: the first in UTF-16 code-unit order
// (a character above U+FFFF sorts by its surrogate pair, below U+E000).
std::wstring FirstInUtf16Order(const AppSettingsMap& map) {
  // The map sorts by wchar_t value, which on Linux is the whole code point, so its first key need
  // not be first in UTF-16 order. The map must not be empty, as `first` is dereferenced.
  auto first = map.begin();
  for (auto it = map.begin(); it != map.end(); ++it)
    if (WStringToUtf16(it->first) < WStringToUtf16(first->first)) first = it;
  return first->first;
}

using quorvel::platform::IsFolder;

bool Exists(const std::string& path) {
  return quorvel::platform::PathExists(path);
}

}  // namespace

std::wstring Utf8ToWide(std::string_view text) {
  return Utf8ToWString(std::string(text));
}

std::string WideToUtf8(std::wstring_view text) {
  return WStringToUtf8(std::wstring(text));
}

AppSettingsException::AppSettingsException(int32_t kind, int32_t number)
    : mirel::Exception(number, std::wstring()), kind_(kind), code_(number) {
  // Built here because what() is noexcept and returns a pointer into this string.
  what_ = MessagePart();
}

AppSettingsException::AppSettingsException(int32_t kind, std::wstring key)
    : mirel::Exception(0, key), kind_(kind), key_(std::move(key)) {
  what_ = MessagePart();
}

std::string AppSettingsException::MessagePart() const {
  switch (kind_) {
    case 0:
      return Fill("Loading:%d", std::to_string(code_));
    case 1:
      return Fill("NotFound:%s", WideToUtf8(key_));
    case 2:
      return Fill("Illegal:%s", WideToUtf8(key_));
    case 3:
      return Fill("Unkown:%s", WideToUtf8(key_));
    default:
      return Fill("Serious:%d", std::to_string(code_));
  }
}

std::string TextModeBytes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '\x1A') break;
    // Only a CR directly before LF is dropped: "a\r\nb" becomes "a\nb", while a lone CR stays.
    if (c == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    out.push_back(c);
  }
  return out;
}

// Text after the first NUL is ignored. Blank and comment lines still count, so in "// note", an
// empty line and "A=b=c" the error is "Loading:3": a line must hold exactly one '=', which also
// bars it from values. A repeated key keeps its last value.
AppSettingsMap ParseAppSettingsText(std::string_view bytes) {
  auto nul = bytes.find('\0');
  if (nul != std::string_view::npos) bytes = bytes.substr(0, nul);
  AppSettingsMap map;
  auto lines = SplitKeep(std::string(bytes), '\n');
  int32_t number = 0;
  for (const auto& raw : lines) {
    ++number;
    std::string line = TrimBytes(raw, " \t\r");
    if (line.empty() || line.rfind("//", 0) == 0) continue;
    auto parts = SplitKeep(line, '=');
    if (parts.size() != 2) throw AppSettingsException(0, number);
    map[Utf8ToWide(TrimBytes(parts[0], " \t\r"))] = Utf8ToWide(TrimBytes(parts[1], " \t\r"));
  }
  return map;
}

// On 1 or 2 both `out` and the map stay as they were, so a missing optional key leaves the field's
// default in place.
int TakeStringSetting(AppSettingsMap& map, const std::wstring& key, std::wstring& out) {
  auto it = map.find(key);
  if (it == map.end()) return 1;
  const std::wstring& v = it->second;
  std::wstring result;
  if (!v.empty() && v[0] == L'"') {
    if (v.size() < 2) return 2;
    // Characters between the first and the (dropped) last one.
    const size_t end = v.size() - 1;
    // A backslash right before the closing character leaves the value
    // unfinished, also when it is the second of an escaped pair.
    if (end >= 2 && v[end - 1] == L'\\') return 2;
    // Only \" is an escape; any other backslash is kept with the character after it. So "a\"b"
    // gives a"b, "C:\tmp" gives C:\tmp, and a doubled backslash stays doubled.
    for (size_t i = 1; i < end; ++i) {
      if (v[i] == L'\\') {
        if (i + 1 >= end) return 2;  // backslash right before the closing character
        if (v[i + 1] == L'"') {
          result.push_back(L'"');
        } else {
          result.push_back(L'\\');
          result.push_back(v[i + 1]);
        }
        ++i;
      } else {
        result.push_back(v[i]);
      }
    }
  } else {
    result = v;
  }
  out = std::move(result);
  map.erase(it);
  return 0;
}

// The match is exact: "yes", or Yes written inside quotes, is malformed, because quotes are not
// stripped here.
int TakeYesNoSetting(AppSettingsMap& map, const std::wstring& key, bool& out) {
  auto it = map.find(key);
  if (it == map.end()) return 1;
  if (it->second == L"Yes")
    out = true;
  else if (it->second == L"No")
    out = false;
  else
    return 2;
  map.erase(it);
  return 0;
}

// Missing and malformed values are reported by key, for example "NotFound:APP_ID". Any code
// outside 0 to 2 becomes "Serious:4".
void CheckRequiredSetting(int result, const std::wstring& key) {
  if (result == 0) return;
  if (result == 1) throw AppSettingsException(1, key);
  if (result == 2) throw AppSettingsException(2, key);
  throw AppSettingsException(4, 4);
}

void CheckOptionalSetting(int result, const std::wstring& key) {
  if (result == 0 || result == 1) return;
  if (result == 2) throw AppSettingsException(2, key);
  throw AppSettingsException(4, 5);
}

AppSettings::AppSettings()
    : moduleFolder_(quorvel::platform::ModuleFolder()),
      programName_(
          WideToUtf8(quorvel::zip::GetFileBaseName(Utf8ToWide(quorvel::platform::ModuleFilePath())))) {}

AppSettings::~AppSettings() = default;

void AppSettings::SetProgram(std::string moduleFolder, std::string baseName) {
  moduleFolder_ = std::move(moduleFolder);
  programName_ = std::move(baseName);
}

std::string AppSettings::GetArchivePath() const {
  return moduleFolder_ + "/" + programName_ + quorvel::app::kArchiveExtension;
}

std::wstring AppSettings::MakeStartUrl() const {
  return Utf8ToWide(std::string(quorvel::app::kScheme) + "://" + quorvel::app::kInternalHost + "/" +
                    programName_ + "/index.html");
}

// Receives a copy, so keys an override takes from it are still unknown to Apply and still refused.
void AppSettings::OnExtraKeys(AppSettingsMap) {}

bool AppSettings::IsDevToolsAvailable() const {
  return Exists(moduleFolder_ + "/" + kDevToolsMarker);
}

void AppSettings::ReadFromFolder(const std::string& path) {
  std::string file = path + "/" + kSettingsName;
  if (!Exists(file)) throw AppSettingsException(4, 2);
  // A folder of that name, or anything else that is no regular file (or is
  // too large), cannot be read: it counts as a file that cannot be opened.
  std::string raw;
  if (!quorvel::platform::ReadSettingsFile(file, raw).Read()) throw AppSettingsException(4, 3);
  // Only the folder copy gets the text-mode conversion; the archive's bytes go to the parser as
  // they are, where trimming removes the CR at a line's end.
  Apply(ParseAppSettingsText(TextModeBytes(raw)));
}

void AppSettings::ReadFromArchive(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::string why;
  if (!ReadArchiveEntry(path, kSettingsName, bytes, why))
    throw std::runtime_error("page archive " + path + ": " + why);
  Apply(ParseAppSettingsText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

// Fields are written as their keys are taken, so an exception partway leaves the earlier ones
// changed. Required keys are checked in the order listed, and the first bad one is reported.
void AppSettings::Apply(AppSettingsMap map) {
  const std::pair<const wchar_t*, std::wstring*> required[] = {
      {L"APP_ID", &appId},         {L"APP_REGISTRYKEY", &appRegistryKey},
      {L"APP_NAME", &appName},     {L"APP_VERSION", &appVersion},
      {L"APP_FOLDER", &appFolder}, {L"APP_SHARE_FOLDER", &appShareFolder},
  };
  for (auto& [key, field] : required) CheckRequiredSetting(TakeStringSetting(map, key, *field), key);
  CheckOptionalSetting(TakeYesNoSetting(map, L"SINGLE_PROCESS", singleProcess), L"SINGLE_PROCESS");
  CheckOptionalSetting(TakeYesNoSetting(map, L"MULTIPLE_STARTS", multipleStarts), L"MULTIPLE_STARTS");

  std::wstring size;
  CheckOptionalSetting(TakeStringSetting(map, L"WND_INIT_SIZE", size), L"WND_INIT_SIZE");
  // A missing or empty size keeps the current width and height. "800, 600" splits into "800" and "
  // 600", and trimming gives 800 by 600.
  if (!size.empty()) {
    auto parts = SplitKeep(size, L',');
    if (parts.size() != 2) throw AppSettingsException(2, L"WND_INIT_SIZE");
    auto w = Trim(parts[0], L" \t");
    auto h = Trim(parts[1], L" \t");
    if (!IsAsciiDigits(w) || !IsAsciiDigits(h)) throw AppSettingsException(2, L"WND_INIT_SIZE");
    // Digits only: clamp absurd values instead of overflowing.
    auto toInt = [](const std::wstring& d) {
      int64_t v = 0;
      // The running value never exceeds INT32_MAX before a step, so ten times it plus a digit fits
      // in 64 bits; "99999999999" ends as 2147483647.
      for (wchar_t c : d) v = std::min<int64_t>(v * 10 + (c - L'0'), INT32_MAX);
      return static_cast<int32_t>(v);
    };
    windowWidth = toInt(w);
    windowHeight = toInt(h);
  }
  devToolsPresent = IsDevToolsAvailable();
  CheckOptionalSetting(TakeStringSetting(map, L"DEBUG_START_URL", debugStartUrl), L"DEBUG_START_URL");
  // The scrambler holds at most 16 bytes of key text; a longer key would make
  // every settings file unreadable and every save fail, so it is refused here.
  const std::pair<const wchar_t*, std::wstring*> keys[] = {{L"SETTINGS_FILE_KEY", &settingsFileKey},
                                                           {L"TEXT_FILE_KEY", &textFileKey}};
  for (auto& [key, field] : keys) {
    CheckOptionalSetting(TakeStringSetting(map, key, *field), key);
    // Counted in UTF-8 bytes, not characters: six kana take 18 bytes and are refused.
    if (WideToUtf8(*field).size() > quorvel::kScrambleMaxText) throw AppSettingsException(2, key);
  }
  OnExtraKeys(map);
  if (!map.empty()) throw AppSettingsException(3, FirstInUtf16Order(map));
}

bool AppSettings::Load(std::string& error) {
  // Cleared first, and set again only after everything was read and checked, so a failed reload
  // cannot return true on an older address.
  startUrl.clear();
  try {
    std::string path = GetArchivePath();
    if (IsFolder(path))
      ReadFromFolder(path);
    else if (Exists(path))
      ReadFromArchive(path);
    else
      throw AppSettingsException(4, 1);
    startUrl = MakeStartUrl();
  } catch (const AppSettingsException& e) {
    // With neither a folder nor a file at the path, the second line of the text is "Serious:1".
    error = std::string("Failed to read application settings.\n") + e.MessagePart();
  } catch (const std::exception& e) {
    // An unreadable archive ends the start the same way, with the reason.
    error = std::string("Failed to read application settings.\n") + e.what();
  }
  return !startUrl.empty();
}

}  // namespace mirel::cef
