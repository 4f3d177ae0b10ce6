/*
 * Keeps user settings in scrambled JSON files and mirrors them in memory. EncryptFileBase handles
 * the path, the envelope and the change stamp, while the derived classes turn their own data into
 * JSON and back. Loading runs from the stamp check through unscrambling and the envelope checks to
 * DoParseData, which swaps the new data in under the mutex only after all of it has been accepted.
 * Saving takes the JSON under the same mutex, writes the file without holding it and records the
 * new stamp, so that the object does not reload its own save. Parsing is strict: an unknown key is
 * refused just like a missing required one.
 */
#include "app/settings/SettingsFiles.h"

#include "base/Scrambler.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"

#include <glib.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <set>

namespace {

constexpr char kUndefinedParameter[] = "未定義のパラメータ '%s' が見つかりました。";

// Replaces the first "%s" only, and the pattern must contain one, since the position is used
// unchecked. The value is pasted in as it is, so percent signs in a key name have no effect.
std::string Fill(const char* pattern, const std::string& value) {
  std::string s(pattern);
  auto pos = s.find("%s");
  return s.substr(0, pos) + value + s.substr(pos + 2);
}

[[noreturn]] void Fail(const char* pattern, const std::string& name) {
  throw mirel::cef::JsArgumentException(Utf8ToWString(Fill(pattern, name)));
}

// The parsers use this as a checklist: they erase each key they have read, and what remains is
// unknown.
std::set<std::string> Keys(const picojson::object& o) {
  std::set<std::string> keys;
  for (const auto& kv : o) keys.insert(kv.first);
  return keys;
}

// Member readers: 0 found, -1 missing, -2 wrong type or range.
int GetBool(const picojson::object& o, const std::string& key, bool& out) {
  auto it = o.find(key);
  if (it == o.end()) return -1;
  if (!it->second.is<bool>()) return -2;
  out = it->second.get<bool>();
  return 0;
}

int GetText(const picojson::object& o, const std::string& key, std::string& out) {
  auto it = o.find(key);
  if (it == o.end()) return -1;
  if (!it->second.is<std::string>()) return -2;
  out = it->second.get<std::string>();
  return 0;
}

int GetUint32(const picojson::object& o, const std::string& key, uint32_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return -1;
  const auto& v = it->second;
  // Whole numbers are normally held as int64; the double branch below takes values such as 8080.0
  // and refuses 80.5, so the cast there never drops a fraction or leaves the range.
  if (v.is<int64_t>()) {
    int64_t n = v.get<int64_t>();
    if (n < 0 || n > 0xFFFFFFFFLL) return -2;
    out = static_cast<uint32_t>(n);
    return 0;
  }
  if (v.is<double>()) {
    double d = v.get<double>();
    if (!std::isfinite(d) || d != std::floor(d) || d < 0 || d > 4294967295.0) return -2;
    out = static_cast<uint32_t>(d);
    return 0;
  }
  return -2;
}

// Reads a serial written as hexadecimal text, in either letter case: "1A" gives 1 * 16 + 10 = 26.
// A JSON number, an empty string, a sign or a "0x" prefix gives -2. The output is set only on
// success.
int GetSerial(const picojson::object& o, const std::string& key, uint32_t& out) {
  auto it = o.find(key);
  if (it == o.end()) return -1;
  if (!it->second.is<std::string>()) return -2;
  const std::string& s = it->second.get<std::string>();
  if (s.empty()) return -2;
  uint64_t value = 0;
  for (char c : s) {
    if (!g_ascii_isxdigit(c)) return -2;
    // Before this step the value is at most FFFFFFFF, so the multiplication cannot overflow 64
    // bits. Testing after each digit keeps that true for text of any length, and leading zeros do
    // no harm.
    value = value * 16 + static_cast<uint64_t>(g_ascii_xdigit_value(c));
    // A serial is 32 bits: a longer number is refused, never taken as FFFFFFFF.
    if (value > 0xFFFFFFFFull) return -2;
  }
  out = static_cast<uint32_t>(value);
  return 0;
}

// Turns a reader result into found (true), absent (false) or an error.
bool Check(int result, const std::string& fullName, bool required) {
  if (result == 0) return true;
  // For an optional member a wrong type counts as absent, not as an error. The output may then
  // still hold its earlier value, so the caller decides what to put there.
  if (!required) return false;
  if (result == -1) Fail("'%s' is not found.", fullName);
  Fail("'%s' type is invalid.", fullName);
}

// Call this after every known key has been erased. The set is sorted, so with several unknown keys
// the alphabetically first one is named.
void RejectLeftKeys(const std::set<std::string>& left, const std::string& prefix) {
  if (!left.empty()) Fail(kUndefinedParameter, prefix + *left.begin());
}

// Builds the path shown in error texts: "data" becomes "data.", giving names like "data.enable",
// while an empty name adds no leading dot.
std::string Prefix(const std::string& name) {
  return name.empty() ? std::string() : name + ".";
}

// The file's last-write stamp: its time, and also its inode and size, since
// a save replaces the file and two saves may fall in one clock tick.
int64_t LastWriteTime(const std::string& path) {
  const auto info = quorvel::platform::GetFileInfo(path);
  // Zero stands for a file that cannot be examined, and it is also the stamp of an object that has
  // loaded nothing yet. The last line maps a computed zero to 1 to keep the two apart.
  if (!info) return 0;
  // The three values are mixed into one number that is good only for testing equality; it cannot
  // tell which of two files is newer.
  uint64_t h = static_cast<uint64_t>(info->modifiedNs);
  h ^= info->inode * 0x9E3779B97F4A7C15ULL;
  h ^= info->size << 40;
  return static_cast<int64_t>(h == 0 ? 1 : h);
}

}  // namespace

bool EnsureSettingsFolder(const std::string& folder) {
  if (folder.empty()) return false;
  if (!quorvel::platform::MakeFolders(folder, 0700)) return false;
  return quorvel::platform::EnsurePrivateFolder(folder);
}

int SaveEncryptedJson(const std::string& path, const picojson::value& value, const std::string& key) {
  std::string text = value.serialize();
  if (text.empty()) return -1;
  std::vector<uint8_t> scrambled(text.size() + 64);
  // The buffer is larger than the text, and n is the number of bytes actually produced. Only those
  // n bytes may be written.
  int n = quorvel::ScrambleData(reinterpret_cast<const uint8_t*>(text.data()), text.size(), scrambled.data(),
                                scrambled.size(), key);
  if (n < 0) return -2;

  // Written beside the target and renamed over it, so a reader never sees a
  // partial file and a failed save leaves the old one as it was.
  // A folder in the file's place cannot be opened for writing.
  if (quorvel::platform::IsFolder(path)) return -3;
  quorvel::platform::AtomicFile file;
  if (file.Open(path, {.mode = 0600, .exactMode = true}) != 0) return -3;
  // A failed write skips Commit, so the rename over the old file happens only after the whole
  // content went in.
  if (file.Write(scrambled.data(), static_cast<size_t>(n)) != 0 || file.Commit() != 0) return -4;
  return 0;
}

int LoadEncryptedJson(const std::string& path, picojson::value& out, const std::string& key) {
  std::string contents;
  if (!quorvel::platform::ReadSettingsFile(path, contents).Read()) return -1;
  const size_t length = contents.size();
  std::vector<uint8_t> plain(length + 64);
  // An empty file is treated like one that cannot be unscrambled, without calling UnscrambleData.
  int n = length == 0 ? -1
                      : quorvel::UnscrambleData(reinterpret_cast<const uint8_t*>(contents.data()), length,
                                                plain.data(), plain.size(), key);
  if (n < 0) return -2;
  // Parsed into a local value first, so on every failure the caller's value stays as it was.
  picojson::value v;
  // ParseJson answers with an error text; an empty one means success.
  if (!ParseJson(v, std::string_view(reinterpret_cast<const char*>(plain.data()), static_cast<size_t>(n)))
           .empty())
    return -3;
  out = std::move(v);
  return 0;
}

EncryptFileBase::EncryptFileBase(std::string formatName) : formatName_(std::move(formatName)) {}
EncryptFileBase::~EncryptFileBase() = default;

bool EncryptFileBase::Open(const std::string& path, const std::function<void(const std::string&)>& onError) {
  path_ = path;
  if (quorvel::platform::PathExists(path)) {
    // Every failure to load ends here as an exception. The existing file is not overwritten with
    // defaults, so its content stays on disk.
    try {
      LoadIfChanged();
    } catch (...) {
      if (onError) onError(path);
      return false;
    }
    return true;
  }
  {
    // The lock must be released before SaveAndStamp, because ToEnvelope takes the same mutex and a
    // std::mutex cannot be locked twice by one thread.
    std::lock_guard<std::mutex> lock(mutex_);
    SetDefault();
  }
  SaveAndStamp();  // a missing folder leaves the defaults in memory only
  return true;
}

void EncryptFileBase::LoadIfChanged() {
  // Taken before the file is read. If the file is replaced in between, the older stamp is
  // remembered and the next call loads again, so no change is missed.
  int64_t time = LastWriteTime(path_);
  if (time == lastWriteTime_) return;
  picojson::value value;
  // The result code is not needed: on failure the value stays null, and DoParseFile refuses that
  // as not being an object. A file that disappeared after a load therefore throws as well, and the
  // data in memory is kept.
  LoadEncryptedJson(path_, value, key_);
  DoParseFile(value, "");
  // Reached only when the content was accepted, so a refused file is tried again at the next call.
  lastWriteTime_ = time;
}

int EncryptFileBase::SaveAndStamp(bool createFolder) {
  if (createFolder) {
    auto slash = path_.rfind('/');
    // A slash at position 0 means the file lies directly in the root, where there is no folder to
    // make. The outcome is not checked here; the caller sees the result of the save itself.
    if (slash != std::string::npos && slash > 0) EnsureSettingsFolder(path_.substr(0, slash));
  }
  int rc = SaveEncryptedJson(path_, ToEnvelope(), key_);
  // Stamping the object's own save keeps LoadIfChanged from reading it back. After a failed save
  // the earlier stamp stays.
  if (rc == 0) lastWriteTime_ = LastWriteTime(path_);
  return rc;
}

// Takes the mutex itself, so it must not be called, directly or through SaveAndStamp, by code that
// already holds Mutex().
picojson::value EncryptFileBase::ToEnvelope() const {
  picojson::object o;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    o["data"] = ToJson();
  }
  o["format"] = picojson::value(formatName_);
  o["version"] = picojson::value(static_cast<int64_t>(Version()));
  return picojson::value(o);
}

// Checks the envelope before the data is touched: format name, version, presence of "data", then
// unknown keys. An exception from any of these leaves the settings in memory unchanged.
void EncryptFileBase::DoParseFile(const picojson::value& value, const std::string& name) {
  if (!value.is<picojson::object>()) Fail("'%s' must have type object.", name);
  const auto& o = value.get<picojson::object>();
  auto left = Keys(o);
  std::string format;
  Check(GetText(o, "format", format), "format", true);
  left.erase("format");
  if (format != formatName_) Fail("'%s' value is invalid.", "format");
  uint32_t version = 0;
  Check(GetUint32(o, "version", version), "version", true);
  left.erase("version");
  // The match is exact, so raising Version() makes files with the earlier number fail to load
  // unless they are handled here.
  if (version != Version()) Fail("'%s' value is invalid.", "version");
  auto data = o.find("data");
  if (data == o.end()) Fail("'%s' is not found.", "data");
  left.erase("data");
  RejectLeftKeys(left, "");
  DoParseData(data->second, "data");
}

// ---- common settings ----

CommonSettingsFile::CommonSettingsFile() : EncryptFileBase("QuorvelDesk-Settings") {}

// Needs no lock, since it fills a fresh Data. With name "data", a missing flag is reported as
// "data.sendUsageInfo".
CommonSettingsFile::Data CommonSettingsFile::ParseData(const picojson::object& o, const std::string& name) {
  const std::string prefix = Prefix(name);
  auto left = Keys(o);
  Data d;
  // Every flag listed is required. A new one has to be added to ToJson too, or the file this class
  // saves would be refused at its next load, and files saved before the change lack it as well.
  const std::pair<const char*, bool*> flags[] = {
      {"receiveVersionUpInfo", &d.receiveVersionUpInfo},
      {"sendUsageInfo", &d.sendUsageInfo},
      {"sendErrorInfo", &d.sendErrorInfo},
      {"autoSaveDevicePassword", &d.autoSaveDevicePassword},
  };
  for (auto& [key, field] : flags) {
    Check(GetBool(o, key, *field), prefix + key, true);
    left.erase(key);
  }
  RejectLeftKeys(left, prefix);
  return d;
}

void CommonSettingsFile::SetDefault() {
  data = Data{};
}

// Runs with the mutex held by ToEnvelope, so it must not lock. The same holds for SetDefault,
// which Open calls under the lock.
picojson::value CommonSettingsFile::ToJson() const {
  picojson::object o;
  o["receiveVersionUpInfo"] = picojson::value(data.receiveVersionUpInfo);
  o["sendUsageInfo"] = picojson::value(data.sendUsageInfo);
  o["sendErrorInfo"] = picojson::value(data.sendErrorInfo);
  o["autoSaveDevicePassword"] = picojson::value(data.autoSaveDevicePassword);
  return picojson::value(o);
}

void CommonSettingsFile::DoParseData(const picojson::value& value, const std::string& name) {
  if (!value.is<picojson::object>()) Fail("'%s' must have type object.", name);
  // Parsed before the lock is taken: bad content throws with the old data intact, and other
  // threads wait only for the assignment.
  Data d = ParseData(value.get<picojson::object>(), name);
  std::lock_guard<std::mutex> lock(Mutex());
  data = d;
}

CommonSettingsFile::Data CommonSettingsFile::Copy() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return data;
}

// Changes memory only; the file follows when SaveAndStamp is called.
void CommonSettingsFile::Replace(const Data& d) {
  std::lock_guard<std::mutex> lock(Mutex());
  data = d;
}

// ---- stored logger passwords ----

DevicePasswordsFile::DevicePasswordsFile() : EncryptFileBase("QuorvelDesk-DevicePasswords") {}

// Reads one list element; the name carries its index, for example "data[2]", so an error can point
// at the item.
DevicePasswordsFile::Item DevicePasswordsFile::ParseItem(const picojson::value& value,
                                                         const std::string& name) {
  if (!value.is<picojson::object>()) Fail("'%s' must have type object.", name);
  const auto& o = value.get<picojson::object>();
  const std::string prefix = Prefix(name);
  auto left = Keys(o);
  Item item;
  Check(GetText(o, "model", item.model), "model", true);
  left.erase("model");
  Check(GetSerial(o, "serial", item.serial), "serial", true);
  left.erase("serial");
  Check(GetText(o, "password", item.password), "password", true);
  left.erase("password");
  // GetText accepts empty strings, so an empty model is refused separately. An empty password is
  // allowed.
  if (item.model.empty()) Fail("'%s' value is invalid.", prefix + "model");
  RejectLeftKeys(left, prefix);
  return item;
}

std::vector<DevicePasswordsFile::Item> DevicePasswordsFile::ParseItems(const picojson::array& array,
                                                                       const std::string& name) {
  std::vector<Item> list;
  for (size_t i = 0; i < array.size(); ++i)
    list.push_back(ParseItem(array[i], name + "[" + std::to_string(i) + "]"));
  return list;
}

void DevicePasswordsFile::SetDefault() {
  items.clear();
}

picojson::value DevicePasswordsFile::ToJson() const {
  picojson::array a;
  for (const auto& item : items) {
    char serial[16];
    // Written as eight hexadecimal digits, the text form GetSerial reads: 26 becomes "0000001A"
    // and comes back as 26. A JSON number here would be refused on loading.
    std::snprintf(serial, sizeof serial, "%08X", item.serial);
    picojson::object o;
    o["model"] = picojson::value(item.model);
    o["serial"] = picojson::value(std::string(serial));
    o["password"] = picojson::value(item.password);
    a.emplace_back(o);
  }
  return picojson::value(a);
}

void DevicePasswordsFile::DoParseData(const picojson::value& value, const std::string& name) {
  if (!value.is<picojson::array>()) Fail("'%s' must have type array.", name);
  // One bad item throws out the whole list, and the items in memory stay as they were.
  auto list = ParseItems(value.get<picojson::array>(), name);
  std::lock_guard<std::mutex> lock(Mutex());
  items = std::move(list);
}

std::vector<DevicePasswordsFile::Item> DevicePasswordsFile::Copy() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return items;
}

void DevicePasswordsFile::Replace(std::vector<Item> list) {
  std::lock_guard<std::mutex> lock(Mutex());
  items = std::move(list);
}

// ---- proxy settings ----

ProxySettingsFile::ProxySettingsFile() : EncryptFileBase("QuorvelDesk-ProxySettings") {}

// All six keys are known, but user and password are required only when "auth" is true.
ProxySettingsFile::Data ProxySettingsFile::ParseData(const picojson::object& o, const std::string& name) {
  const std::string prefix = Prefix(name);
  auto left = Keys(o);
  Data d;
  Check(GetBool(o, "enable", d.enable), prefix + "enable", true);
  left.erase("enable");
  Check(GetText(o, "host", d.host), "host", true);
  left.erase("host");
  Check(GetUint32(o, "port", d.port), "port", true);
  left.erase("port");
  // Has to be read before user and password, because d.auth decides whether they are required.
  Check(GetBool(o, "auth", d.auth), prefix + "auth", true);
  left.erase("auth");
  // Without authentication the credentials are optional; a missing or
  // non-text value leaves them empty.
  if (!Check(GetText(o, "user", d.user), "user", d.auth)) d.user.clear();
  left.erase("user");
  if (!Check(GetText(o, "password", d.password), "password", d.auth)) d.password.clear();
  left.erase("password");
  RejectLeftKeys(left, prefix);
  return d;
}

void ProxySettingsFile::SetDefault() {
  data = Data{};
}

picojson::value ProxySettingsFile::ToJson() const {
  picojson::object o;
  // Every key is written even when the proxy or its authentication is off, so the saved file
  // passes ParseData with either value of auth.
  o["enable"] = picojson::value(data.enable);
  o["host"] = picojson::value(data.host);
  // Cast to int64, the integer type of picojson, so the port is stored as a whole number and
  // GetUint32 reads it through its first branch.
  o["port"] = picojson::value(static_cast<int64_t>(data.port));
  o["auth"] = picojson::value(data.auth);
  o["user"] = picojson::value(data.user);
  o["password"] = picojson::value(data.password);
  return picojson::value(o);
}

void ProxySettingsFile::DoParseData(const picojson::value& value, const std::string& name) {
  if (!value.is<picojson::object>()) Fail("'%s' must have type object.", name);
  Data d = ParseData(value.get<picojson::object>(), name);
  std::lock_guard<std::mutex> lock(Mutex());
  data = d;
}

ProxySettingsFile::Data ProxySettingsFile::Copy() const {
  std::lock_guard<std::mutex> lock(Mutex());
  return data;
}

void ProxySettingsFile::Replace(const Data& d) {
  std::lock_guard<std::mutex> lock(Mutex());
  data = d;
}
