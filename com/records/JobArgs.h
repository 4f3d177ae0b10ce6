#pragma once
// Download arguments: what to download, where to save it (save-path macros),
// the Bluetooth LE passwords, and the clock the jobs use for "now".

#include <picojson.h>

#include "file/RecordFile.h"

#include <cstdint>
#include <ctime>
#include <string>

namespace mirel::com {

// What to download. Mode: 0 all, 1 count, 2 hour, 3 dataID.
class ArgGetRecord {
 public:
  enum Mode : int32_t { All = 0, Count = 1, Hour = 2, DataId = 3 };

  virtual ~ArgGetRecord();
  virtual void Parse(const picojson::object& request);

  // Records to ask for: -1 for all, else at most kMaxRecordCount so that
  // byte sizes computed from it (a few bytes per record) stay in range.
  int32_t GetRecordCount(int32_t intervalSeconds) const;

  static constexpr int32_t kMaxRecordCount = 0x0FFFFFFF;

  int32_t mode = All;
  int32_t range = 0;
  bool rawdata = false;
  uint32_t serial = 0;
};

// Where to save: the pattern "save.path" with macros, the extension, and the
// resulting path.
class ArgSaveFile {
 public:
  ArgSaveFile() = default;
  virtual ~ArgSaveFile();
  virtual void Parse(const picojson::object& request);
  // Expands the pattern into `path` (and `attemptedPath`), refuses an
  // existing file unless overwrite is set, creates the missing folders and
  // makes sure a file of that name can be made there (JsExecuteException
  // {msg, path, cause, reason} when not); a refusal takes away the folders
  // it made. Nothing when the request has no "save".
  virtual void MakePath();

  // Macro inputs, set by the job before MakePath.
  void SetMacroInputs(const std::wstring& name, uint32_t serialValue, int64_t localTime) {
    loggerName = name;
    serial = serialValue;
    time = localTime;
  }

  bool hasSave = false;
  std::wstring savePath;
  bool overwrite = false;
  std::wstring loggerName;
  uint32_t serial = 0;
  int64_t time = 0;
  std::wstring extension;
  std::wstring path;
  // The path MakePath last worked out, also when it then refused it.
  std::wstring attemptedPath;
};

class ArgSaveKlzFile : public ArgSaveFile {
 public:
  ArgSaveKlzFile() { extension = L"klz"; }
  void Parse(const picojson::object& request) override;

  std::wstring author;
  uint32_t baseSerial = 0;
  std::wstring baseName;
  std::wstring encoding = L"UTF-8";
};

// Passcode of the first-generation Bluetooth LE loggers: decimal digits.
class ArgKL2Password {
 public:
  virtual ~ArgKL2Password();
  // -1 absent, -2 empty text, 0 read.
  int Parse(const picojson::object& request);
  uint32_t value = 0;
};

// Password of the second-generation loggers: the digits read as hexadecimal.
class ArgKL3wbPassword {
 public:
  virtual ~ArgKL3wbPassword();
  virtual void Parse(const picojson::object& request);
  uint32_t value = 0;
};

// Password of the base-station family: the digits padded with "FFFFFFFF" to
// eight and read as hexadecimal.
class ArgWKL766BPassword : public ArgKL3wbPassword {
 public:
  void Parse(const picojson::object& request) override;
};

// The file-name macros %LoggerName%, %Serial%, %yyyy%, %MM%, %MMM%, %MMMM%,
// %dd%, %HH%, %mm%, %ss%.
class MacroEngine {
 public:
  virtual ~MacroEngine();
  // localTime: local wall-clock seconds since 1970 (broken down as UTC).
  virtual void Set(const std::wstring& name, uint32_t serial, int64_t localTime);
  // Appends the macro's value to the output; an unknown name is an argument error.
  virtual void Lookup(const std::wstring& name);

  // Expands a pattern: "%name%" is a macro; a percent sign that is last or
  // followed by another percent sign stays literal; an unclosed macro is dropped.
  std::wstring Expand(const std::wstring& pattern);

  std::wstring output;

 private:
  std::wstring m_name;
  uint32_t m_serial = 0;
  struct tm m_time {};
};

// A macro value made safe to stand inside one path element: no separators,
// no control characters, no invisible format characters (direction marks,
// overrides, joiners, ...: IsFormatCharacter), no "..".
std::wstring SanitizeMacroValue(const std::wstring& value);

// Now, in local wall-clock seconds since 1970 (UTC plus the zone's offset in
// force); from the zone read now, or from the reading the whole save shares.
int64_t GetLocalNow();
int64_t GetLocalNow(quorvel::file::TimeZoneReading& zone);

}  // namespace mirel::com
