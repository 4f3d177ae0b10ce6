#pragma once
// The USB download jobs of the Wi-Fi/LAN logger library (the vendor-USB
// loggers and the two bridge models), their searcher, the translation of the
// library's results and the helpers other jobs share.

#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/SearchUsb.h"
#include "com/records/JobArgs.h"
#include "file/QvFlAdapters.h"

#include <picojson.h>

#include <cstdint>
#include <string>

namespace mirel::com {

// Library results: return for 0; -21 the empty-record exception (code1 =
// the call id); -16 JsCancelException; anything else JsExecuteException
// COM_USB "<call> : <NAME>(<result>)".
void CheckKL3wfResult(int32_t result, const std::wstring& callName, int32_t callId);
// The library's name of a result ("DEVICE_MISMATCH", ...), "ERROR" for the others.
const char* KL3wfResultName(int32_t result);

// The optional integer "timeout" of a request: 2 when absent (or of another
// type); above 180 or negative is an argument error.
uint32_t ReadTimeoutArg(const picojson::object& request);

// Percent of the running download from the library's receive status:
// -24 (none runs) gives 100 once the data hold a last-sample time, else 0;
// a running download ceil(done * 1000 / total) / 10; anything else 0.
double KL3wfProgress(int32_t result, uint16_t total, uint16_t done, bool lastTimeKnown);

// Download steps (every library call with a time-out of 2 s).
void KL3wfReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data);
void KL3AReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data);
// now: seconds since 1970 UTC, the reception time.
void KL3wfReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now);
void KL3AReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now);
// The last-sample time of a vendor-USB download from its 64-byte header.
int64_t KL3wfLastSampleTime(const uint8_t* header, int64_t receptionTime);

// Writes the klz file through the record-file library; the "save" object.
picojson::object SaveKL3wfKlz(const ArgSaveKlzFile& save, const QvFlKL3wfUSB& data);

// Shared frame of the two jobs.
class KL3wfGetRecordBase : public cef::JsQueryFunction {
 public:
  KL3wfGetRecordBase(const std::string& queryName, const std::string& jsName);
  ~KL3wfGetRecordBase() override;

  // Asks the library to stop this query's download.
  void Cancel(bool byPage) override;

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;
  virtual bool Accepts(uint32_t modelCode) const = 0;
  virtual void ReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) const = 0;
  virtual void ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data,
                           int64_t now) const = 0;

 private:
  SerialCancel m_cancel;
};

// app.com.KL3wf.getRecord: the loggers on the vendor USB driver.
class KL3wfGetRecord : public KL3wfGetRecordBase {
 public:
  explicit KL3wfGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  bool Accepts(uint32_t modelCode) const override;
  void ReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) const override;
  void ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now) const override;
};

// app.com.KL3A.getRecord: the two bridge models.
class KL3AGetRecord : public KL3wfGetRecordBase {
 public:
  explicit KL3AGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  bool Accepts(uint32_t modelCode) const override;
  void ReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) const override;
  void ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now) const override;
};

// The family's loggers among what the library enumerates: the models of the
// Wi-Fi/LAN families, not the packet-family loggers on the same driver.
class KL3wfSearchUsb : public SearchUsbBase {
 public:
  std::vector<ComInfoUsb>& Search() override;
};

}  // namespace mirel::com
