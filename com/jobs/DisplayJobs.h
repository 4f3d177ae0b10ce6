#pragma once
// Download jobs, download steps, klz saves and searchers of the four
// display-logger families: WKL732 and KL32Ui (four channels), WKL730 and
// KL30Ui (three channels), each over its own library.

#include "base/ReadingBuffer.h"
#include "bridge/JsFunction.h"
#include "com/jobs/Families.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/SearchUsb.h"
#include "com/records/JobArgs.h"
#include "file/QvFlAdapters.h"
#include "lib/display/DisplayRecTbl.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel::com {

// The last-sample time of a display download (seconds since 1970 UTC):
// start + (n - 1) x interval when the memory is not full or recording stopped
// on a full memory (byte 11 is 0x80) and a start time is known (and, with
// byte10Rule, byte 10 is not 2); else now minus the table's elapsed seconds.
int64_t DisplayLastDataTime(const std::vector<uint8_t>& table, int64_t now, uint32_t readingSize,
                            uint32_t fullBytes, bool byte10Rule);

// What one display family's download calls in its library and the shape of
// its records: a family outside this file downloads through
// ReadDisplayRecords with its own.
struct DisplayDownload {
  FamilyId family;     // its row gives the names and codes of its failures
  const char* source;  // the job's name for a serious error
  int32_t seriousLine;
  bool checkSerial;  // serial 0 is a serious error
  uint32_t channels;
  uint32_t fullBytes;       // the recorded bytes of a full memory
  bool byte10Rule;          // as DisplayLastDataTime's
  int32_t tableId, dataId;  // the call ids of the table and the readings in failures
  const wchar_t* tableExport;
  const wchar_t* dataExport;
  int32_t (*getRecTbl)(uint32_t serial, DisplayRecTbl* table);
  // Reads up to `count` readings, one array per channel; the count read.
  int32_t (*getRecData)(uint32_t serial, int16_t* const* channels, DisplayRecTbl* table, int32_t count);
};

// The download step of a display family: reads the table and the readings
// (one vector per channel) as the steps below do, and gives the table as
// the download left it and the last-sample time.
std::vector<uint8_t> ReadDisplayRecords(const DisplayDownload& family, uint32_t serial,
                                        const ArgGetRecord& arg,
                                        quorvel::ReadingBuffer<uint16_t>* const* channels, int64_t* lastTime,
                                        int64_t now, int32_t port);

// Download steps: read the table and the readings into the record and work
// them in (now: seconds since 1970 UTC). The logger that answers must be the
// one asked for: a table of another serial (another logger behind the port,
// port being the request's port or 0) ends the download before any reading
// is read, with JsExecuteException 10001 {findSerial, port, targetSerial}.
void WKL732ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL732USB& record, int64_t now,
                       int32_t port = 0);
void KL32UiReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL732USB& record, int64_t now,
                       int32_t port = 0);
void WKL730ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL730USB& record, int64_t now,
                       int32_t port = 0);
void KL30UiReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL730USB& record, int64_t now,
                       int32_t port = 0);

// The klz saves of the radio families through the record-file library (three
// tries, half a second apart): the "save" object.
picojson::object SaveWKL732Klz(const ArgSaveKlzFile& arg, const QvFlRemoteWKL732USB& record);
picojson::object SaveWKL730Klz(const ArgSaveKlzFile& arg, const QvFlRemoteWKL730USB& record);

// What tells the four download jobs apart besides their steps: their family
// (the models they accept, the extension of their files), and the library
// exports that report progress and cancel.
struct DisplayJobFamily {
  FamilyId family;
  int32_t (*getRcvStatus)(uint32_t serial, int16_t* total, int16_t* received);
  int32_t (*cancelDownload)(uint32_t serial);
};

// Shared skeleton of the four download jobs.
class DisplayGetRecordBase : public cef::JsQueryFunction {
 public:
  DisplayGetRecordBase(const std::string& queryName, const std::string& jsName,
                       const DisplayJobFamily& family);
  ~DisplayGetRecordBase() override;

  // Asks the library to stop this query's download; the library takes it
  // only while a download runs, so it cannot reach a later one.
  void Cancel(bool byPage) override;

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

  // Reads the records (ReadRecords below) of the logger the request names.
  virtual void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) = 0;
  // The port the request names (0: none), for the check of the logger there.
  int32_t m_port = 0;
  // After the download and its cancel check (KL32Ui: the current readings);
  // saving: the query saves a file.
  virtual void AfterDownload(uint32_t, bool) {}
  virtual picojson::object Save(const ArgSaveKlzFile& arg) = 0;

 private:
  int32_t ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) const;

  const DisplayJobFamily m_family;
  SerialCancel m_cancel{[this](uint32_t serial) { m_family.cancelDownload(serial); }};
  std::atomic<bool> m_dataPresent{false};
};

class WKL732GetRecord : public DisplayGetRecordBase {
 public:
  explicit WKL732GetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) override;
  picojson::object Save(const ArgSaveKlzFile& arg) override;

 private:
  QvFlRemoteWKL732USB m_record;
};

class WKL730GetRecord : public DisplayGetRecordBase {
 public:
  explicit WKL730GetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) override;
  picojson::object Save(const ArgSaveKlzFile& arg) override;

 private:
  QvFlRemoteWKL730USB m_record;
};

class KL32UiGetRecord : public DisplayGetRecordBase {
 public:
  explicit KL32UiGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) override;
  // Reads the current readings for the file. When a file is to be saved, a
  // failure keeps the download (the file then carries no current values) and
  // is reported under "save"; without a file it fails the query (9202).
  void AfterDownload(uint32_t serial, bool saving) override;
  picojson::object Save(const ArgSaveKlzFile& arg) override;

 private:
  QvFlRemoteWKL732USB m_record;
  bool m_hasCurrent = false;
  uint16_t m_currentA = 0, m_currentB = 0;
  picojson::object m_currentFailure;  // empty when the read succeeded
};

class KL30UiGetRecord : public DisplayGetRecordBase {
 public:
  explicit KL30UiGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  void Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) override;
  picojson::object Save(const ArgSaveKlzFile& arg) override;

 private:
  QvFlRemoteWKL730USB m_record;
};

// Searchers over the USB-serial port numbers of each family's bridge. The
// lists are kept for the bridges present at the last scan (each port number
// with the identity of the bridge behind it): the same bridges, every one
// identified, give the kept lists; anything else is scanned again.
class DisplaySearcher : public SearchUsbBase {
 public:
  std::vector<std::string> m_present;  // "<port>=<identity>" of each port present at the last scan
};
// What one display family's search calls in its library: a family outside
// this file searches through SearchDisplayPorts with its own.
struct DisplayPortSearch {
  FamilyId family;
  int32_t (*isConnect)(char* present, int32_t size);
  // Identifies the logger behind the port number: 0 and its serial.
  int32_t (*identify)(int32_t port, uint32_t& serial);
  int32_t (*getRecTbl)(uint32_t serial, DisplayRecTbl* table);
  // A radio model: each logger identified is listed, by the radio name of
  // its table. A USB model: only those of the family's models, by their
  // logger name; the list of every logger identified decides whether the
  // kept lists stand.
  bool radio;
};
std::vector<ComInfoUsb>& SearchDisplayPorts(DisplaySearcher& searcher, const DisplayPortSearch& ports);

class SearchUsbWKL732 : public DisplaySearcher {
 public:
  std::vector<ComInfoUsb>& Search() override;
};
class SearchUsbWKL730 : public DisplaySearcher {
 public:
  std::vector<ComInfoUsb>& Search() override;
};
class KL32UiSearchUsb : public DisplaySearcher {
 public:
  std::vector<ComInfoUsb>& Search() override;
};
class KL30UiSearchUsb : public DisplaySearcher {
 public:
  std::vector<ComInfoUsb>& Search() override;
};

}  // namespace mirel::com
