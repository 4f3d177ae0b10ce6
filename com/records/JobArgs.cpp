#include "com/records/JobArgs.h"

#include "base/JsonArgs.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "platform/Files.h"
#include "platform/TimeZone.h"

#include <cstdio>
#include <ctime>
#include <vector>

namespace mirel::com {
namespace {

[[noreturn]] void ThrowValueInvalidName(const std::wstring& name) {
  throw cef::JsArgumentException(ValueInvalidText(name));
}

// The member "password" of the request's comInfo object, or null.
const picojson::value* PasswordMember(const picojson::object& request) {
  const auto comInfo = request.find("comInfo");
  if (comInfo == request.end() || !comInfo->second.is<picojson::object>()) return nullptr;
  const auto& object = comInfo->second.get<picojson::object>();
  const auto password = object.find("password");
  return password == object.end() ? nullptr : &password->second;
}

// Digits of a number text without its leading zeros.
std::size_t SignificantDigits(const std::string& digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? 0 : digits.size() - first;
}

bool IsControl(wchar_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

// The bidirectional embeddings, overrides and isolates: invisible, they
// make a name read otherwise than it is ("report\u202Eplx.klz" shows as
// "reportzlk.xlp").
bool IsBidiControl(wchar_t c) {
  return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The file of a save cannot be made: the path, and what the system said.
[[noreturn]] void ThrowCannotCreate(const std::string& path, int systemError) {
  picojson::object o;
  o["msg"] = picojson::value(WStringToUtf8(FileCreateErrorText()));
  o["path"] = picojson::value(path);
  o["cause"] = picojson::value(std::string(FileErrorCause(systemError)));
  o["reason"] = picojson::value(quorvel::platform::ErrorText(systemError));
  throw cef::JsExecuteException(Utf8ToWString(picojson::value(o).serialize()));
}

// Absolute, lexically normal form of an expanded save path; refuses relative
// paths, ".." elements, control and bidirectional formatting characters and
// a missing file name (a path ending in "/" or "/." names a folder, not a
// file).
std::wstring NormalizeSavePath(const std::wstring& expanded) {
  if (expanded.empty() || expanded.front() != L'/') ThrowValueInvalidName(L"save.path");
  std::vector<std::wstring> parts;
  std::size_t start = 1;
  while (start <= expanded.size()) {
    std::size_t slash = expanded.find(L'/', start);
    if (slash == std::wstring::npos) slash = expanded.size();
    const std::wstring part = expanded.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == L".") {
      // The last element names the file; an empty or "." one leaves a folder.
      if (slash == expanded.size()) ThrowValueInvalidName(L"save.path");
      continue;
    }
    if (part == L"..") ThrowValueInvalidName(L"save.path");
    for (wchar_t c : part) {
      if (IsControl(c) || IsBidiControl(c)) ThrowValueInvalidName(L"save.path");
    }
    parts.push_back(part);
  }
  std::wstring path;
  for (const auto& part : parts) path += L"/" + part;
  return path;
}

std::wstring Pad2(int n) {
  wchar_t text[8];
  std::swprintf(text, 8, L"%02d", n);
  return text;
}

}  // namespace

ArgGetRecord::~ArgGetRecord() = default;

void ArgGetRecord::Parse(const picojson::object& request) {
  std::string modeText;
  cef::ReadJsonString(request, "mode", modeText, true, "");
  if (modeText == "all") {
    mode = All;
  } else {
    cef::ReadJsonInt32(request, "range", range, true, "");
    if (modeText == "hour") {
      mode = Hour;
      if (range <= 0) ThrowValueInvalidName(L"range");
    } else if (modeText == "count") {
      mode = Count;
      if (range <= 0) ThrowValueInvalidName(L"range");
    } else if (modeText == "dataID") {
      mode = DataId;
      if (range < 0) ThrowValueInvalidName(L"range");
    } else {
      ThrowValueInvalidName(L"mode");
    }
  }
  cef::ReadJsonBool(request, "rawdata", rawdata, false, "");
  uint32_t s = 0;
  if (cef::GetJsonSerial(request, "serial", s) == 0) serial = s;
}

int32_t ArgGetRecord::GetRecordCount(int32_t intervalSeconds) const {
  int64_t count = 0;
  switch (mode) {
    case All:
      return -1;
    case Count:
      if (range <= 0) ThrowValueInvalidName(L"range");
      count = range;
      break;
    case Hour: {
      if (intervalSeconds <= 0) throw cef::JsExecuteException(0, std::wstring());
      // In 64 bits: range * 3600 does not fit 32 bits for large ranges.
      const int64_t seconds = static_cast<int64_t>(range) * 3600;
      count = seconds / intervalSeconds + (seconds % intervalSeconds != 0 ? 1 : 0);
      break;
    }
    default:
      ThrowValueInvalidName(L"range");
  }
  return static_cast<int32_t>(count > kMaxRecordCount ? kMaxRecordCount : count);
}

ArgSaveFile::~ArgSaveFile() = default;

void ArgSaveFile::Parse(const picojson::object& request) {
  hasSave = request.find("save") != request.end();
  if (!hasSave) return;
  std::string pattern;
  cef::ReadJsonString(request, "save.path", pattern, true, "");
  // A NUL would silently cut the path short when it becomes a file name.
  if (pattern.find('\0') != std::string::npos) ThrowValueInvalidName(L"save.path");
  savePath = Utf8ToWString(pattern);
  cef::ReadJsonBool(request, "save.overwrite", overwrite, false, "");
}

void ArgSaveFile::MakePath() {
  if (!hasSave) return;
  attemptedPath.clear();
  MacroEngine engine;
  engine.Set(loggerName, serial, time);
  const std::wstring candidate = NormalizeSavePath(engine.Expand(savePath + L"." + extension));
  attemptedPath = candidate;

  const std::string narrow = WStringToUtf8(candidate);
  // A link counts as an existing file, wherever it points. Only a save that
  // may not overwrite asks (the file system is not asked in vain).
  if (!overwrite && quorvel::platform::PathExists(narrow, false)) {
    picojson::object o;
    o["msg"] = picojson::value(WStringToUtf8(FileExistsErrorText()));
    o["path"] = picojson::value(narrow);
    throw cef::JsExecuteException(Utf8ToWString(picojson::value(o).serialize()));
  }
  const std::wstring folder = GetParentFolder(candidate);
  // The folders this check makes; a refused save takes them away again,
  // innermost first, and leaves every folder that was there before.
  std::vector<std::wstring> made;
  auto unmake = [&made] {
    for (auto it = made.rbegin(); it != made.rend(); ++it)
      quorvel::platform::RemoveEmptyFolder(WStringToUtf8(*it));
  };
  if (!folder.empty() && !quorvel::MakeSpecifyFolderW(folder, &made)) {
    unmake();
    throw cef::JsExecuteException(FolderCreateErrorText(folder));
  }
  // A folder that takes no new file, or a name longer than its file system
  // takes, shows now, before the logger is touched, not when the
  // downloaded records are to be written.
  if (const int error = quorvel::platform::ProbeNewFile(narrow); error != 0) {
    unmake();
    ThrowCannotCreate(narrow, error);
  }
  path = candidate;
}

void ArgSaveKlzFile::Parse(const picojson::object& request) {
  ArgSaveFile::Parse(request);
  std::wstring text;
  if (cef::GetJsonWString(request, "save.author", text) == 0) author = text;
  uint32_t s = 0;
  if (cef::GetJsonSerial(request, "save.baseSerial", s) == 0) baseSerial = s;
  if (cef::GetJsonWString(request, "save.baseName", text) == 0) baseName = text;
  if (cef::GetJsonWString(request, "save.encoding", text) == 0) encoding = text;
}

ArgKL2Password::~ArgKL2Password() = default;

int ArgKL2Password::Parse(const picojson::object& request) {
  const picojson::value* v = PasswordMember(request);
  if (v == nullptr) return -1;
  if (v->is<std::string>()) {
    const std::string& text = v->get<std::string>();
    if (text.empty()) return -2;
    // Leading zeros do not count: only more than ten significant digits
    // are out of range before the conversion.
    if (!IsAllDigits(text) || SignificantDigits(text) > 10) ThrowValueInvalidName(L"comInfo.password");
    const unsigned long long n = std::stoull(text);
    if (n > 0xFFFFFFFFull) ThrowValueInvalidName(L"comInfo.password");
    value = static_cast<uint32_t>(n);
    return 0;
  }
  cef::CheckJsonGet(cef::GetJsonUint32(request, "comInfo.password", value), "comInfo.password", true, "");
  return 0;
}

ArgKL3wbPassword::~ArgKL3wbPassword() = default;

namespace {

// Reads the password's decimal digits as hexadecimal (padded with "FFFFFFFF"
// and cut to eight when `padded`); refuses what is not decimal digits.
void ParseHexPassword(const picojson::object& request, uint32_t& value, bool padded) {
  const picojson::value* v = PasswordMember(request);
  if (v == nullptr) return;
  if (v->is<std::string>()) {
    std::string text = v->get<std::string>();
    if (text.empty()) return;
    if (!IsAllDigits(text)) ThrowValueInvalidName(L"comInfo.password");
    if (padded) text = (text + "FFFFFFFF").substr(0, 8);
    // More than eight digits (leading zeros aside) would not fit 32 bits.
    if (SignificantDigits(text) > 8) ThrowValueInvalidName(L"comInfo.password");
    value = static_cast<uint32_t>(std::stoul(text, nullptr, 16));
    return;
  }
  cef::CheckJsonGet(cef::GetJsonUint32(request, "comInfo.password", value), "comInfo.password", true, "");
}

}  // namespace

void ArgKL3wbPassword::Parse(const picojson::object& request) {
  ParseHexPassword(request, value, false);
}

void ArgWKL766BPassword::Parse(const picojson::object& request) {
  ParseHexPassword(request, value, true);
}

MacroEngine::~MacroEngine() = default;

void MacroEngine::Set(const std::wstring& name, uint32_t serial, int64_t localTime) {
  m_name = name;
  m_serial = serial;
  const time_t t = static_cast<time_t>(localTime);
  if (gmtime_r(&t, &m_time) == nullptr) m_time = {};
}

// Each value is made when a pattern names it: most patterns name two or three.
void MacroEngine::Lookup(const std::wstring& name) {
  static const wchar_t* const kMonths[] = {L"January",   L"February", L"March",    L"April",
                                           L"May",       L"June",     L"July",     L"August",
                                           L"September", L"October",  L"November", L"December"};
  const int month = m_time.tm_mon >= 0 && m_time.tm_mon < 12 ? m_time.tm_mon : 0;
  wchar_t text[16];
  if (name == L"LoggerName") {
    output += SanitizeMacroValue(m_name);
  } else if (name == L"Serial") {
    std::swprintf(text, 16, L"%08X", m_serial);
    output += text;
  } else if (name == L"yyyy") {
    std::swprintf(text, 16, L"%04d", m_time.tm_year + 1900);
    output += text;
  } else if (name == L"MM") {
    output += Pad2(month + 1);
  } else if (name == L"MMM") {
    output.append(kMonths[month], 3);
  } else if (name == L"MMMM") {
    output += kMonths[month];
  } else if (name == L"dd") {
    output += Pad2(m_time.tm_mday);
  } else if (name == L"HH") {
    output += Pad2(m_time.tm_hour);
  } else if (name == L"mm") {
    output += Pad2(m_time.tm_min);
  } else if (name == L"ss") {
    output += Pad2(m_time.tm_sec);
  } else {
    ThrowUndefinedMacro(L"%" + name + L"%");
  }
}

std::wstring MacroEngine::Expand(const std::wstring& pattern) {
  output.clear();
  bool inside = false;
  std::wstring name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const wchar_t c = pattern[i];
    if (c != L'%') {
      (inside ? name : output) += c;
    } else if (inside) {
      Lookup(name);
      inside = false;
    } else if (i + 1 == pattern.size() || pattern[i + 1] == L'%') {
      output += c;
    } else {
      inside = true;
      name.clear();
    }
  }
  return output;
}

std::wstring SanitizeMacroValue(const std::wstring& value) {
  std::wstring clean;
  for (wchar_t c : value) {
    if (c == L'/' || c == L'\\')
      clean += L'_';
    else if (!IsControl(c) && !IsFormatCharacter(c))
      clean += c;
  }
  std::wstring out;
  for (std::size_t i = 0; i < clean.size(); ++i) {
    if (clean[i] == L'.' && i + 1 < clean.size() && clean[i + 1] == L'.') {
      out += L'_';
      ++i;
    } else {
      out += clean[i];
    }
  }
  if (out == L".") out = L"_";
  return out;
}

int64_t GetLocalNow() {
  quorvel::file::TimeZoneReading zone;
  return GetLocalNow(zone);
}

int64_t GetLocalNow(quorvel::file::TimeZoneReading& zone) {
  const auto state = zone.State();
  if (state == quorvel::platform::TimeZoneState::Invalid) {
    throw quorvel::detail::SeriousError("MirelComStuff", 235, "illegal value.");
  }
  return quorvel::platform::UtcNowSeconds() -
         static_cast<int64_t>(quorvel::platform::ActiveBias(zone.Info(), state)) * 60;
}

}  // namespace mirel::com
