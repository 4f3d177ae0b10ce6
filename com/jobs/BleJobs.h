#pragma once
// The Bluetooth LE search (app.com.searchBLE) and the five Bluetooth LE
// download jobs.

#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "com/BleRecordCommands.h"
#include "com/BleSettingsCommands.h"
#include "com/BleWatcher1.h"
#include "com/ExecutorBleDevice1.h"
#include "com/jobs/ComInfo.h"
#include "com/records/JobArgs.h"

#include <memory>
#include <mutex>
#include <string>

namespace mirel::com {

// What a Bluetooth LE search reports: one flag per model group (all on by
// default; model code 258 is always reported).
struct SearchBLEPrm {
  int32_t timeout = 10;  // seconds
  bool force = false;    // read, not used
  bool KL24 = true, KL28 = true, KL29 = true, KL27 = true, gex87bt = true, KL34wb = true, KL38wb = true,
       KL37wb = true, KL34A = true, KL38A = true, WKL764B = true, WKL768B = true, WKL769B = true,
       WKL763B = true;

  bool Reports(uint32_t serial) const;
};

class JsSearchBLE : public cef::JsQueryFunction {
 public:
  explicit JsSearchBLE(const std::string& jsName);
  ~JsSearchBLE() override;
  cef::JsQueryFunction* Clone() override;
  // Stops the query's watcher.
  void Cancel(bool byPage) override;

  // "timeout" below 1 is refused; keys of a wrong type count as absent.
  static std::shared_ptr<SearchBLEPrm> ParseArg(const picojson::value& argument);

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

 private:
  std::mutex m_mutex;
  std::shared_ptr<quorvel::com::BleWatcher1> m_watcher;
};

// Throws the result, with the step code put in front of its values, unless
// it is a success.
void ThrowOnStepFailure(const quorvel::com::ExecResult& result, uint32_t stepCode);

// The shared frame of the Bluetooth LE download jobs: arguments, the path
// checks before any device is touched, opening, the family's exchanges with
// their step codes and cancel checks, progress, the save and the answer.
class BleGetRecordBase : public cef::JsQueryFunction {
 public:
  BleGetRecordBase(const std::string& queryName, const std::string& jsName);
  ~BleGetRecordBase() override;
  // Stops the job's executor: the running command stops at its next check.
  void Cancel(bool byPage) override;

  struct StepCodes {
    uint32_t open, connection, auth, settings, nothingToRead, record, noRecords, noRecordsAnswer;
  };

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

  // What each family supplies.
  virtual const StepCodes& Codes() const = 0;
  virtual bool IsTargetModel(uint32_t serial) const = 0;
  // Reads the passcode from the request (may throw before any I/O).
  virtual uint32_t ReadPasscode(const picojson::object& request, const ComInfoBLE& info) = 0;
  // The family's exchanges after the open (the open's own step is done).
  virtual void Exchange(const ComInfoBLE& info, bool locked, uint32_t passcode, const ArgGetRecord& getArg,
                        const Progress& progress) = 0;
  // Whether the download brought records.
  virtual bool HasRecords() const = 0;
  // The logger name for the path macros, as the download told it.
  virtual std::wstring LoggerName() const = 0;
  virtual picojson::object Save(const ArgSaveKlzFile& saveArg) = 0;
  // The first generation sends the passcode with every frame.
  virtual bool CarriesPasscode() const { return false; }

  // Runs one command; a failure is thrown with the step code in front.
  void Run(quorvel::com::Icmd& command, int32_t timeoutMs, uint32_t stepCode);
  void CheckCancelled() const;
  // The second generation's opening of an exchange: the break, then the
  // passcode when the logger is locked.
  void BreakAndAuthenticate(bool locked, uint32_t passcode);
  // The record command's request byte from the download argument's mode.
  static int32_t RecordMode(const ArgGetRecord& getArg);

  quorvel::com::ExecutorBleDevice1 m_executor;
};

// KL24, KL28, KL27: the first link generation.
class KL2GetRecord : public BleGetRecordBase {
 public:
  explicit KL2GetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  const StepCodes& Codes() const override;
  bool IsTargetModel(uint32_t serial) const override;
  uint32_t ReadPasscode(const picojson::object& request, const ComInfoBLE& info) override;
  void Exchange(const ComInfoBLE& info, bool locked, uint32_t passcode, const ArgGetRecord& getArg,
                const Progress& progress) override;
  bool HasRecords() const override;
  std::wstring LoggerName() const override;
  picojson::object Save(const ArgSaveKlzFile& saveArg) override;
  bool CarriesPasscode() const override { return true; }

 private:
  quorvel::com::KL2::CmdGetSettings m_settings;
  quorvel::com::KL2::CmdGetRecord m_record;
};

// The commands of a second-generation logger family, by its record type.
template <typename Record>
struct BleGen2Commands;
template <>
struct BleGen2Commands<KL3wbRecordData> {
  using Settings = quorvel::com::KL3wb::CmdGetSettings;
  using Records = quorvel::com::KL3wb::CmdGetRecord;
};
template <>
struct BleGen2Commands<KL3ARecordData> {
  using Settings = quorvel::com::KL3A::CmdGetSettings;
  using Records = quorvel::com::KL3A::CmdGetRecord;
};

// KL3wb and KL3A over the second link generation: the break, the passcode
// when locked, the settings, then the records. What differs between the two
// follows from the record type.
template <typename Record>
class BleGen2GetRecord : public BleGetRecordBase {
 public:
  explicit BleGen2GetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  const StepCodes& Codes() const override;
  bool IsTargetModel(uint32_t serial) const override;
  uint32_t ReadPasscode(const picojson::object& request, const ComInfoBLE& info) override;
  void Exchange(const ComInfoBLE& info, bool locked, uint32_t passcode, const ArgGetRecord& getArg,
                const Progress& progress) override;
  bool HasRecords() const override;
  std::wstring LoggerName() const override;
  picojson::object Save(const ArgSaveKlzFile& saveArg) override;

 private:
  typename BleGen2Commands<Record>::Settings m_settings;
  typename BleGen2Commands<Record>::Records m_record;
};

using KL3wbGetRecordViaBle = BleGen2GetRecord<KL3wbRecordData>;
using KL3AGetRecordViaBle = BleGen2GetRecord<KL3ARecordData>;
extern template class BleGen2GetRecord<KL3wbRecordData>;
extern template class BleGen2GetRecord<KL3ARecordData>;

// Remote units of the base-station family and KL29.
class WKL766BGetRecordViaBle : public BleGetRecordBase {
 public:
  explicit WKL766BGetRecordViaBle(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  WKL766BGetRecordViaBle(const std::string& queryName, const std::string& jsName);
  const StepCodes& Codes() const override;
  bool IsTargetModel(uint32_t serial) const override;
  uint32_t ReadPasscode(const picojson::object& request, const ComInfoBLE& info) override;
  // The password argument of the family (hexadecimal digits, padded).
  virtual uint32_t GetPassword(const picojson::object& request);
  void Exchange(const ComInfoBLE& info, bool locked, uint32_t passcode, const ArgGetRecord& getArg,
                const Progress& progress) override;
  bool HasRecords() const override;
  std::wstring LoggerName() const override;
  picojson::object Save(const ArgSaveKlzFile& saveArg) override;

 private:
  quorvel::com::WKL766B::CmdGetDeviceName m_name;
  quorvel::com::WKL766B::CmdGetScaleExpr m_scale;
  bool m_scaleSent = false;
  quorvel::com::WKL766B::CmdGetSettings m_settings;
  quorvel::com::WKL766B::CmdGetRecord m_record;
};

class KL29GetRecord : public WKL766BGetRecordViaBle {
 public:
  explicit KL29GetRecord(const std::string& jsName);
  cef::JsQueryFunction* Clone() override;

 protected:
  // Decimal digits; a missing or empty password is refused before any I/O.
  uint32_t GetPassword(const picojson::object& request) override;
};

}  // namespace mirel::com
