#pragma once
// Save jobs of the USB logger families: each turns one download record into
// a klx or pv5 record file, writes it to the save path and answers the
// "save" object of the download's answer. A job refers to its record, and
// the file it builds to the record's readings (they are written from the
// record's memory, not copied): the record outlives the job.

#include "com/records/JobArgs.h"
#include "com/records/UsbRecords.h"
#include "file/KlxFile.h"
#include "file/Pv5File.h"

#include <picojson.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace mirel::com {

// Sets the member named by a dotted path, making the objects on the way:
// 0 set, 254 a step names a member that is not an object, 255 no piece.
uint8_t SetJsonValueByPath(picojson::object& object, const std::string& path, const picojson::value& value);

class SaveRecord {
 public:
  SaveRecord();
  virtual ~SaveRecord();
  SaveRecord(const SaveRecord&) = delete;
  SaveRecord& operator=(const SaveRecord&) = delete;

  virtual bool isEmpty() const = 0;
  virtual std::wstring getPath() const = 0;
  // Whether the save may replace a file under the path (the save
  // argument's overwrite); without it a file that appeared while the
  // records were read is kept and the save fails.
  virtual bool mayReplace() const = 0;
  virtual void build() = 0;
  virtual quorvel::file::IRecordFile& getFile() = 0;

  // Builds, checks and writes the file (up to three tries to create it,
  // a pause between tries) and fills the result object:
  // {"path","isSuccess"} or with "errMsg","code1","code2" on failure, and
  // "reason": when the system refused the file, its error text, with
  // "cause" (FileErrorCause); when the records themselves cannot be saved,
  // a text naming what in them is wrong. The path never holds a partial
  // file after a failure.
  void Execute();

  const picojson::object& Result() const { return m_result; }

  // The time-zone reading of the whole save (the download job's, so that the
  // zone is read once per save); without one, build reads the zone itself.
  // The reading must outlive Execute.
  void UseTimeZone(quorvel::file::TimeZoneReading* reading) { m_zone = reading; }

  // The pause between tries (1000 ms); tests replace it.
  using Sleeper = std::function<void(std::chrono::milliseconds)>;
  static void SetSleeperForTesting(Sleeper sleeper);
  // Bytes the save may write before the device reports full (tests).
  static void SetCapacityForTesting(uint64_t capacity);

 protected:
  // The computer's time zone for the file: from the save's reading, or read
  // now. FileLibException 102 when it cannot be read.
  quorvel::file::TimeZoneInfo ZoneInfo() const;

  // A file error whose cause lies in the downloaded records: the save
  // answers 901 with `code` and the reason.
  class RecordRefused : public quorvel::file::FileLibException {
   public:
    RecordRefused(int32_t fileCode, std::wstring why) : FileLibException(fileCode), reason(std::move(why)) {}
    std::wstring reason;
  };

  picojson::object m_result;
  picojson::object m_spare;

 private:
  quorvel::file::TimeZoneReading* m_zone = nullptr;
};

class KL3UiSaveRecord : public SaveRecord {
 public:
  KL3UiSaveRecord(const ArgSaveFile& arg, const KL3UiRecData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_arg.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveFile& m_arg;
  const KL3UiRecData& m_record;
  quorvel::file::KlxFile m_file;
};

class KL39USaveRecord : public SaveRecord {
 public:
  KL39USaveRecord(const ArgSaveFile& arg, const KL39URecData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_arg.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveFile& m_arg;
  const KL39URecData& m_record;
  quorvel::file::KlxFile m_file;
};

class KL32UiSaveRecord : public SaveRecord {
 public:
  // currentA, currentB: the current readings that channels 1 and 2 carry.
  KL32UiSaveRecord(const ArgSaveFile& arg, const KL32UiRecordData& record, uint16_t currentA,
                   uint16_t currentB);
  // Without current readings (they could not be read): no channel carries one.
  KL32UiSaveRecord(const ArgSaveFile& arg, const KL32UiRecordData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_arg.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveFile& m_arg;
  const KL32UiRecordData& m_record;
  bool m_hasCurrent = true;
  uint16_t m_currentA = 0;
  uint16_t m_currentB = 0;
  quorvel::file::KlxFile m_file;
};

class KL30UiSaveRecord : public SaveRecord {
 public:
  KL30UiSaveRecord(const ArgSaveFile& arg, const KL30UiRecordData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_arg.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveFile& m_arg;
  const KL30UiRecordData& m_record;
  quorvel::file::Pv5File m_file;
};

class KL76U8SaveRecord : public SaveRecord {
 public:
  KL76U8SaveRecord(const ArgSaveFile& arg, const KL76U8RecordData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_arg.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override;

  quorvel::file::KlxFile MakeKlxFile() const;
  quorvel::file::Pv5File MakePv5File() const;

 private:
  const ArgSaveFile& m_arg;
  const KL76U8RecordData& m_record;
  quorvel::file::KlxFile m_klx;
  quorvel::file::Pv5File m_pv5;
};

}  // namespace mirel::com
