#pragma once
// Download jobs and searchers of the USB logger families that the main
// program reads through a directly linked device library: the result checks
// and progress formulas of all six families, and the jobs, searchers and
// registration of the two packet USB families (two and three channels).

#include "base/TextUtil.h"
#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "com/jobs/Families.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/SearchUsb.h"
#include "com/records/JobArgs.h"
#include "com/records/UsbRecords.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel::com {

// Result checks: return for 0, else throw what the family's result means
// (cancel, no data, or the failure "<export> : <NAME>(<result>)").
void CheckWKL732Result(int32_t result, const std::wstring& exportName, int32_t callId);
void CheckWKL730Result(int32_t result, const std::wstring& exportName, int32_t callId);
void CheckKL32UiResult(int32_t result, const std::wstring& exportName, int32_t callId);
void CheckKL30UiResult(int32_t result, const std::wstring& exportName, int32_t callId);
void CheckKL3UiResult(int32_t result, const std::wstring& exportName, int32_t callId);
void CheckKL39UResult(int32_t result, const std::wstring& exportName, int32_t callId);

// The result check of a display family, by the display column of its row:
// its library's names and, when it has one, its first family error code
// (the four display checks above are it for their families).
void CheckDisplayResult(FamilyId family, int32_t result, const std::wstring& exportName, int32_t callId);
// The NAME of a display library's result in those failures, for the family:
// "ERROR" for a code the family's library does not name.
const char* DisplayResultName(int32_t result, FamilyId family);

// Percentages from a library's receive status: ceil(received * 1000 /
// total) / 10 while a download runs; dataPresent: the download has returned
// and its readings are worked in.
double DisplayFamilyProgress(int32_t result, uint16_t total, uint16_t received, bool dataPresent);
double PacketFamilyProgress(int32_t result, uint16_t total, uint16_t received, bool dataPresent);

// Download steps of the packet families (time-out 2 s on every call).
void KL3UiReadNames(uint32_t serial, KL3UiRecData& record);
void KL39UReadNames(uint32_t serial, KL39URecData& record);
// now: seconds since 1970 UTC, for the last-sample time rule; zone: the
// reading of the computer's time zone that the whole query shares.
void KL3UiReadRecords(uint32_t serial, const ArgGetRecord& arg, KL3UiRecData& record, int64_t now,
                      quorvel::file::TimeZoneReading& zone);
void KL39UReadRecords(uint32_t serial, const ArgGetRecord& arg, KL39URecData& record, int64_t now,
                      quorvel::file::TimeZoneReading& zone);
void KL3UiKeepLastRecords(KL3UiRecData& record, int32_t count);
void KL39UKeepLastRecords(KL39URecData& record, int32_t count);

// Shared skeleton of the two packet download jobs.
class PacketGetRecordBase : public cef::JsQueryFunction {
 public:
  PacketGetRecordBase(const std::string& queryName, const std::string& jsName);
  ~PacketGetRecordBase() override;

  // Asks the library to abort this query's own download. Nothing is sent
  // while the query is not inside its library calls, so the abort can
  // never reach a transfer that another query runs.
  void Cancel(bool byPage) override;

  uint32_t Serial() const { return m_cancel.Serial(); }

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

  virtual bool Accepts(const ComInfo& comInfo) const = 0;
  virtual std::wstring Extension() const = 0;
  // Reads the channel names (when saving) and the records into the
  // family's download record. zone: the query's one reading of the time zone.
  virtual void Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                        const std::string& loggerName, quorvel::file::TimeZoneReading& zone) = 0;
  // Runs the family's save job; its answer object.
  virtual picojson::object Save(const ArgSaveFile& saveArg, quorvel::file::TimeZoneReading& zone) = 0;
  // Drops the download record.
  virtual void Forget() = 0;
  virtual int32_t ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) const = 0;
  virtual void CancelExport(uint32_t serial) const = 0;

  // Set once the download's readings are worked in (progress reads 100).
  std::atomic<bool> m_dataPresent{false};

 private:
  std::atomic<bool> m_inLibrary{false};
  SerialCancel m_cancel{[this](uint32_t serial) {
    // Before and after its library calls the query stops at its own checks.
    if (m_inLibrary.load()) CancelExport(serial);
  }};
};

// What tells the two packet families' download jobs apart; UsbJobs.cpp
// defines their functions.
struct KL3UiFamily {
  using Record = KL3UiRecData;
  static const char kQueryName[];
  static constexpr FamilyId kFamily = FamilyId::KL3Ui;
  static bool Accepts(const ComInfo& comInfo);
  static void Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                       Record& record, quorvel::file::TimeZoneReading& zone);
  static picojson::object Save(const ArgSaveFile& saveArg, const Record& record,
                               quorvel::file::TimeZoneReading& zone);
  static int32_t ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received);
  static void CancelExport(uint32_t serial);
};

struct KL39UFamily {
  using Record = KL39URecData;
  static const char kQueryName[];
  static constexpr FamilyId kFamily = FamilyId::KL39U;
  static bool Accepts(const ComInfo& comInfo);
  static void Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                       Record& record, quorvel::file::TimeZoneReading& zone);
  static picojson::object Save(const ArgSaveFile& saveArg, const Record& record,
                               quorvel::file::TimeZoneReading& zone);
  static int32_t ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received);
  static void CancelExport(uint32_t serial);
};

// The download job of one packet family (instantiated for the two above).
template <typename Family>
class PacketGetRecord : public PacketGetRecordBase {
 public:
  explicit PacketGetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  bool Accepts(const ComInfo& comInfo) const override;
  std::wstring Extension() const override { return Utf8ToWString(FamilyOf(Family::kFamily).extension); }
  void Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                const std::string& loggerName, quorvel::file::TimeZoneReading& zone) override;
  picojson::object Save(const ArgSaveFile& saveArg, quorvel::file::TimeZoneReading& zone) override;
  void Forget() override { m_record = typename Family::Record(); }
  int32_t ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) const override;
  void CancelExport(uint32_t serial) const override;

 private:
  typename Family::Record m_record;
};

using KL3UiGetRecord = PacketGetRecord<KL3UiFamily>;
using KL39UGetRecord = PacketGetRecord<KL39UFamily>;

// Searchers of the packet families over the vendor driver's device indexes.
class KL3UiSearchUsb : public SearchUsbBase {
 public:
  std::vector<ComInfoUsb>& Search() override;
};

class KL39USearchUsb : public SearchUsbBase {
 public:
  std::vector<ComInfoUsb>& Search() override;
};

}  // namespace mirel::com
