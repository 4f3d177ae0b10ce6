// The main program's own XML record file (klz) writer, used for the
// Bluetooth LE families. Every byte of the document is fixed here: UTF-8,
// LF line ends, two blanks per level, no XML library.
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "file/RecordFile.h"

namespace quorvel::file::klz {

struct KlzBaseData {
  uint32_t serial = 0;
  std::string model;
  std::string name;
};

struct KlzGroupData {
  std::string name;
};

// One channel. Copies share the two limit values (never changed once made).
struct KlzChData {
  uint32_t serial = 0;
  std::string model;
  std::string tag;
  std::string name;
  int32_t num = 0;  // channel index from 0; written as num + 1
  int32_t timeDiff = 0;
  int32_t stdBias = 0;
  int32_t dstBias = 0;
  std::string timeZone;
  int32_t type = 0;
  uint32_t unixTime = 0;
  uint32_t dataId = 0;
  uint32_t interval = 0;
  uint32_t count = 0;
  std::vector<uint8_t> data;
  std::shared_ptr<const uint16_t> upperLimit;
  std::shared_ptr<const uint16_t> lowerLimit;
  std::string scaleExpr;
  std::vector<uint8_t> recordProp;
};

// Texts are UTF-8. The writer repairs what would make the document
// ill-formed (see Escape), and writes only the last path element of name.
struct KlzFileData {
  std::string name;
  std::string author;
  KlzBaseData base;
  KlzGroupData group;
  std::vector<KlzChData> channels;
};

// Writes text to the stream; Result kind 51 code 3299 when the stream fails.
void WriteText(std::ostream& out, const std::string& text);
std::string FormatUnsigned(uint32_t value);
// Base64 in lines of 64 characters, every line (the last too) ended by CR LF.
bool ToBase64(const uint8_t* data, size_t size, std::string& out);
inline bool ToBase64(const std::vector<uint8_t>& bytes, std::string& out) {
  return ToBase64(bytes.data(), bytes.size(), out);
}

// The file-name part of a path: the text after its last "/" or "\".
std::wstring FileNameOfPath(const std::wstring& path);
std::string FileNameOfPath(const std::string& path);

// Device text as UTF-8 for the content record: the bytes up to the first NUL
// converted from the code page (0 = the legacy code page, 65001 = UTF-8);
// bytes that are not valid in it become U+FFFD.
std::string DeviceTextToUtf8(const uint8_t* bytes, size_t size, uint32_t codePage);

// The channel's time fields from the computer's zone in the operating
// system's convention (minutes, UTC = local + bias): every klz file stores
// the negated biases, daylight bias included (a zone whose daylight time is
// one hour ahead has daylight bias -60 and is written as dst_bias 60).
void SetChTimeZone(KlzChData& ch, int32_t bias, int32_t standardBias, int32_t daylightBias,
                   const std::wstring& standardName);
void SetChTimeZone(KlzChData& ch, const TimeZoneInfo& tz);

class KlzFormatter123 {
 public:
  explicit KlzFormatter123(std::string lineEnd = "\n") : lineEnd_(std::move(lineEnd)) {}
  virtual ~KlzFormatter123() = default;

  virtual void WriteCh(std::ostream& out, int level, const KlzChData& ch);
  virtual void WriteGroup(std::ostream& out, int level, const KlzGroupData& group);
  virtual void WriteBase(std::ostream& out, int level, const KlzBaseData& base);
  virtual void WriteFile(std::ostream& out, const KlzFileData& data);
  virtual std::string Indent(int level);
  virtual std::string ToHex8(uint32_t value);
  // Replaces " & ' < > by their references. So that every document parses,
  // bytes that are not well-formed UTF-8 become U+FFFD and control
  // characters XML cannot hold (below U+0020 except TAB, LF, CR) are dropped.
  virtual std::string Escape(const std::string& text);

 private:
  std::string lineEnd_;
};

class KlzValidator123 {
 public:
  virtual ~KlzValidator123() = default;
  virtual void ValidateCh(const KlzChData& ch);
  virtual void ValidateGroup(const KlzGroupData& group);
  // Empty model: FileLibException 3310; serial 0: 3311.
  virtual void ValidateBase(const KlzBaseData& base);
  virtual void ValidateAll(const KlzFileData& data);
};

class KlzFile : public IRecordFile {
 public:
  void write(std::ostream& out) override;
  // A klz file is never read back by the main program.
  void read(std::istream& in) override;
  void validate() override;
  // True when the first channel holds samples.
  bool hasData() const override;

  KlzFileData& Data() { return data_; }

 private:
  KlzFileData data_;
};

}  // namespace quorvel::file::klz
