// The main program's holders behind the record-file interfaces: plain values
// that a download job fills and hands to one export call. Getters return the
// contents unchanged; an empty vector gives a null pointer and size 0.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/ReadingBuffer.h"
#include "file/ByteSink.h"
#include "file/QvFlInterface.h"

class QvFlBase final : public IQvFlBase {
 public:
  int32_t serial = 0;
  std::wstring name;

  int32_t GetSerial() const override { return serial; }
  const wchar_t* GetName() const override { return name.c_str(); }
};

class QvFlTime final : public IQvFlTime {
 public:
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 60;
  std::wstring standardName;

  // Starts from bias 0, standard bias 0, daylight bias 60 and no name, then
  // takes the computer's zone (bias, standard and daylight bias, standard
  // name also in daylight time) unless it cannot be read. Every fill starts
  // from those defaults, so a reused object never keeps an earlier zone.
  void FillFromSystem();

  int32_t GetBias() const override { return bias; }
  int32_t GetStandardBias() const override { return standardBias; }
  int32_t GetDaylightBias() const override { return daylightBias; }
  const wchar_t* GetStandardName() const override { return standardName.c_str(); }
};

class QvFlRemote final : public IQvFlRemote {
 public:
  std::vector<uint8_t> prm;
  std::vector<uint8_t> data;
  int64_t unixTime = 0;
  std::string scaleExpr;
  std::shared_ptr<const std::wstring> name;  // null: no name of its own

  const unsigned char* GetPrm() const override;
  int32_t GetPrmSize() const override;
  const unsigned char* GetData() const override;
  int32_t GetDataSize() const override;
  int64_t GetUnixTime() const override { return unixTime; }
  const char* GetScaleExpr() const override { return scaleExpr.c_str(); }
  const wchar_t* GetName() const override { return name ? name->c_str() : nullptr; }
};

class QvFlRemoteWKL732USB final : public IQvFlRemoteWKL732USB {
 public:
  static constexpr size_t kRecTblSize = 192;

  std::vector<uint8_t> recTbl;
  quorvel::ReadingBuffer<uint16_t> data1, data2, data3, data4, data5, data6;
  int64_t lastUnixTime = 0;

  // Stores the record table padded with zeros or cut to 192 bytes, and the
  // two cumulative values (the 16-bit words at offsets 54 and 166).
  void SetRecTbl(const std::vector<uint8_t>& table);

  const unsigned char* GetRecTbl() const override;
  int32_t GetRecTblSize() const override;
  const unsigned short* GetData1() const override;
  int32_t GetData1Size() const override;
  const unsigned short* GetData2() const override;
  int32_t GetData2Size() const override;
  const unsigned short* GetData3() const override;
  int32_t GetData3Size() const override;
  const unsigned short* GetData4() const override;
  int32_t GetData4Size() const override;
  const unsigned short* GetData5() const override;
  int32_t GetData5Size() const override;
  const unsigned short* GetData6() const override;
  int32_t GetData6Size() const override;
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

class QvFlRemoteWKL730USB final : public IQvFlRemoteWKL730USB {
 public:
  static constexpr size_t kRecTblSize = 192;

  std::vector<uint8_t> recTbl;
  quorvel::ReadingBuffer<uint16_t> data1, data2, data3;
  int64_t lastUnixTime = 0;

  // Stores the record table padded with zeros or cut to 192 bytes, the size
  // the library requires of it.
  void SetRecTbl(const std::vector<uint8_t>& table);

  const unsigned char* GetRecTbl() const override;
  int32_t GetRecTblSize() const override;
  const unsigned short* GetData1() const override;
  int32_t GetData1Size() const override;
  const unsigned short* GetData2() const override;
  int32_t GetData2Size() const override;
  const unsigned short* GetData3() const override;
  int32_t GetData3Size() const override;
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

class QvFlKL3wfUSB final : public IQvFlKL3wfUSB {
 public:
  int32_t id = 0;
  std::string groupName, name, ch1Name, ch2Name;
  int32_t ch1UpperEnable = 0, ch1LowerEnable = 0;
  uint16_t ch1Upper = 0, ch1Lower = 0;
  int32_t ch2UpperEnable = 0, ch2LowerEnable = 0;
  uint16_t ch2Upper = 0, ch2Lower = 0;
  std::vector<uint8_t> recTbl;
  std::vector<uint16_t> ch1Data, ch2Data;
  int64_t lastUnixTime = 0;

  // The enable fields from the limit flag byte: vendor-USB models use bits
  // 0..3 (ch1 lower, ch1 upper, ch2 lower, ch2 upper), the two bridge models
  // bits 0, 1, 3, 4.
  void SetLimitFlags(uint8_t flags, bool bridgeModel);

  int32_t GetId() const override { return id; }
  const char* GetGroupName() const override { return groupName.c_str(); }
  const char* GetName() const override { return name.c_str(); }
  const char* GetCh1Name() const override { return ch1Name.c_str(); }
  const char* GetCh2Name() const override { return ch2Name.c_str(); }
  int32_t GetCh1UpperEnable() const override { return ch1UpperEnable; }
  int32_t GetCh1LowerEnable() const override { return ch1LowerEnable; }
  uint16_t GetCh1Upper() const override { return ch1Upper; }
  uint16_t GetCh1Lower() const override { return ch1Lower; }
  int32_t GetCh2UpperEnable() const override { return ch2UpperEnable; }
  int32_t GetCh2LowerEnable() const override { return ch2LowerEnable; }
  uint16_t GetCh2Upper() const override { return ch2Upper; }
  uint16_t GetCh2Lower() const override { return ch2Lower; }
  const unsigned char* GetRecTbl() const override;
  int32_t GetRecTblSize() const override;
  const unsigned short* GetCh1Data() const override;
  int32_t GetCh1DataSize() const override;
  const unsigned short* GetCh2Data() const override;
  int32_t GetCh2DataSize() const override;
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

class QvFlKL366W final : public IQvFlKL366W {
 public:
  int32_t id = 0;
  std::string name, ch1Name, ch2Name;
  std::vector<uint8_t> prm;
  std::vector<uint8_t> data;

  int32_t GetId() const override { return id; }
  const char* GetName() const override { return name.c_str(); }
  const char* GetCh1Name() const override { return ch1Name.c_str(); }
  const char* GetCh2Name() const override { return ch2Name.c_str(); }
  const unsigned char* GetPrm() const override;
  int32_t GetPrmSize() const override;
  const unsigned char* GetData() const override;
  int32_t GetDataSize() const override;
};

class QvFlKL2 final : public IQvFlKL2 {
 public:
  std::vector<uint8_t> prm;
  std::vector<uint8_t> data;
  int64_t unixTime = 0;
  std::wstring name;

  const wchar_t* GetName() const override { return name.c_str(); }
  const unsigned char* GetPrm() const override;
  int32_t GetPrmSize() const override;
  const unsigned char* GetData() const override;
  int32_t GetDataSize() const override;
  int64_t GetUnixTime() const override { return unixTime; }
};

// The output stream of the stream-form exports on a file. The document goes
// to a temporary file beside the path; Commit stores it under the path only
// when every byte was written. Restart begins a fresh file for a retry, so a
// retry never appends to the remains of a failed try. Destroying the object
// without a successful Commit leaves nothing under the path.
class QvOFileStream final : public QvOStream {
 public:
  explicit QvOFileStream(const wchar_t* path);

  std::wstring encoding = L"utf-8";
  std::wstring path;
  std::wstring author;

  // Null when the file could not be created (the export then fails).
  quorvel::file::ByteSink* GetStream() const override { return sink_.get(); }
  const wchar_t* GetEncoding() const override { return encoding.c_str(); }
  const wchar_t* GetPath() const override { return path.c_str(); }
  const wchar_t* GetAuthor() const override { return author.c_str(); }

  // Drops what was written so far and opens a fresh temporary file.
  void Restart();
  // Stores the file under the path; false when it could not be stored whole.
  bool Commit();

 private:
  std::unique_ptr<quorvel::file::FileSink> sink_;
};
