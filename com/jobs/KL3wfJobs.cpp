#include "com/jobs/KL3wfJobs.h"

#include "base/ModelCode.h"
#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComInfo.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/Families.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "com/records/UsbRecords.h"
#include "lib/QvFl/QvFl.h"
#include "lib/QvKL3wfCom/KL3wfLayouts.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "lib/packetusb/PacketCodes.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace mirel::com {
namespace {

constexpr uint32_t kTimeout = 2;
constexpr uint32_t kMaxTimeoutArg = 180;
constexpr int32_t kSaveTries = 3;
constexpr int32_t kSaveRetryMs = 500;
// What the bridge models are asked for when every record is wanted, and the
// most they are ever asked for.
constexpr int32_t kKL3AAllRecords = 30000;

using quorvel::kl3wf::KL3ARecTbl;
using quorvel::kl3wf::KL3wfRecHeader;

std::string FieldText(const char* buffer, std::size_t size) {
  return ReadFixedText(reinterpret_cast<const uint8_t*>(buffer), 0, size);
}

int16_t* Samples(std::vector<uint16_t>& values) {
  return reinterpret_cast<int16_t*>(values.data());
}

void KeepNewest(QvFlKL3wfUSB& data, int32_t count) {
  if (static_cast<std::size_t>(count) >= data.ch1Data.size()) return;
  const auto drop = static_cast<std::ptrdiff_t>(data.ch1Data.size() - static_cast<std::size_t>(count));
  data.ch1Data.erase(data.ch1Data.begin(), data.ch1Data.begin() + drop);
  data.ch2Data.erase(data.ch2Data.begin(), data.ch2Data.begin() + drop);
}

// A model of the families whose loggers this searcher lists: the Wi-Fi/LAN
// loggers of both links.
bool IsFamilyModel(uint32_t code) {
  const int slot = SearcherSlotOf(FamilyId::KL3wf);
  for (const DeviceFamily& family : Families())
    if (SearcherSlotOf(family.id) == slot && family.HasModelCode(code)) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------- results

const char* KL3wfResultName(int32_t result) {
  const char* name = quorvel::packetusb::ResultName(result, quorvel::packetusb::Family::WifiLan);
  return *name != '\0' ? name : "ERROR";
}

void CheckKL3wfResult(int32_t result, const std::wstring& callName, int32_t callId) {
  LibraryResultRule rule;
  rule.noDataCode = QVKL3WF_NO_RECDATA;
  rule.cancelCode = QVKL3WF_DOWNLOAD_CANCEL;
  rule.codeName = [](int32_t r) { return std::string(KL3wfResultName(r)); };
  CheckLibraryResult(rule, result, WStringToUtf8(callName), callId);
}

uint32_t ReadTimeoutArg(const picojson::object& request) {
  const auto it = request.find("timeout");
  if (it == request.end() || !it->second.is<int64_t>()) return 2;
  const int64_t value = it->second.get<int64_t>();
  if (value < 0 || value > kMaxTimeoutArg) throw cef::JsArgumentException(ValueInvalidText(L"timeout"));
  return static_cast<uint32_t>(value);
}

double KL3wfProgress(int32_t result, uint16_t total, uint16_t done, bool lastTimeKnown) {
  if (result == QVKL3WF_IDLE_STATUS) return lastTimeKnown ? 100 : 0;
  if (result == 0 && total != 0) return std::ceil(static_cast<double>(done) * 1000.0 / total) / 10.0;
  return 0;
}

// ---------------------------------------------------------------- names and limits

namespace {

// The logger's four names through the library (the same export on both links).
void ReadNames(uint32_t serial, QvFlKL3wfUSB& data, int32_t callId) {
  data.id = static_cast<int32_t>(serial);
  char name[64] = {}, group[64] = {}, ch1[64] = {}, ch2[64] = {};
  CheckKL3wfResult(QvKL3wfCom_GetName(serial, name, group, ch1, ch2, kTimeout), L"QvKL3wfCom_GetName",
                   callId);
  data.name = FieldText(name, sizeof name);
  data.groupName = FieldText(group, sizeof group);
  data.ch1Name = FieldText(ch1, sizeof ch1);
  data.ch2Name = FieldText(ch2, sizeof ch2);
}

// The upper and lower limits of both channels out of the six limit values
// (upper, lower, third of channel 1, then of channel 2), and the flags.
void TakeLimits(const int16_t (&v)[6], uint8_t flags, bool bridge, QvFlKL3wfUSB& data) {
  data.ch1Upper = static_cast<uint16_t>(v[0]);
  data.ch1Lower = static_cast<uint16_t>(v[1]);
  data.ch2Upper = static_cast<uint16_t>(v[3]);
  data.ch2Lower = static_cast<uint16_t>(v[4]);
  data.SetLimitFlags(flags, bridge);
}

}  // namespace

void KL3wfReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) {
  ReadNames(serial, data, 6201);
  int16_t v[6] = {};
  uint8_t flags = 0;
  CheckKL3wfResult(QvKL3wfCom_GetLimit(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &flags, kTimeout),
                   L"QvKL3wfCom_GetLimit", 6202);
  TakeLimits(v, flags, false, data);
}

void KL3AReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) {
  ReadNames(serial, data, 9999);
  int16_t v[6] = {};
  uint8_t flags = 0, f[5] = {};
  CheckKL3wfResult(QvKL3wfCom_GetLimit_3A(serial, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &flags, &f[0],
                                          &f[1], &f[2], &f[3], &f[4], kTimeout),
                   L"QvKL3wfCom_GetLimit_3A", 9999);
  TakeLimits(v, flags, true, data);
}

// ---------------------------------------------------------------- records

int64_t KL3wfLastSampleTime(const uint8_t* headerBytes, int64_t receptionTime) {
  const auto& header = *reinterpret_cast<const KL3wfRecHeader*>(headerBytes);
  const auto start = static_cast<int64_t>(header.FirstTime());
  const int64_t records = header.DataBytes() / 4;
  // A start time that holds: the newest record follows from it.
  if ((header.Flag() == 0x80 || header.DataBytes() != 32000) && start != 0)
    return records > 1 ? start + (records - 1) * header.Interval() : start;
  // Otherwise the logger says how long ago its newest record was made.
  return receptionTime - static_cast<int64_t>(header.Elapsed());
}

void KL3wfReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now) {
  data.ch1Data.assign(quorvel::kl3wf::kVendorMaxRecords, 0);
  data.ch2Data.assign(quorvel::kl3wf::kVendorMaxRecords, 0);
  uint8_t header[KL3wfRecHeader::kSize] = {};
  const int32_t n =
      QvKL3wfCom_GetRecData(serial, Samples(data.ch1Data), Samples(data.ch2Data), header, 0, kTimeout);
  if (n < 0) CheckKL3wfResult(n, L"QvKL3wfCom_GetRecData", 6203);
  // The library never fills more than the arrays hold; a larger count is a broken reply.
  if (n > quorvel::kl3wf::kVendorMaxRecords) throw cef::JsExecuteException(2, 9999, 0, kBrokenCountText);
  data.ch1Data.resize(static_cast<std::size_t>(n));
  data.ch2Data.resize(static_cast<std::size_t>(n));
  data.recTbl.assign(header, header + sizeof header);
  data.lastUnixTime = KL3wfLastSampleTime(header, now);
  const int32_t count = arg.GetRecordCount(reinterpret_cast<const KL3wfRecHeader*>(header)->Interval());
  if (count > 0) KeepNewest(data, count);
}

void KL3AReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data, int64_t now) {
  uint8_t table[KL3ARecTbl::kSize] = {};
  const int32_t rc = QvKL3wfCom_GetRecTbl_3A(serial, table, 1, kTimeout);
  if (rc != 0) CheckKL3wfResult(rc, L"QvKL3wfCom_GetRecTbl_3A", 9999);
  const int32_t wanted = arg.GetRecordCount(reinterpret_cast<const KL3ARecTbl*>(table)->Interval());
  // Never more than the logger's whole memory. A logger may answer a count
  // of c with up to 2c records: the arrays hold that many.
  const int32_t count = wanted > 0 ? std::min(wanted, kKL3AAllRecords) : kKL3AAllRecords;
  data.ch1Data.assign(2 * static_cast<std::size_t>(count), 0);
  data.ch2Data.assign(2 * static_cast<std::size_t>(count), 0);
  const int32_t n =
      QvKL3wfCom_GetRecData_3A(serial, Samples(data.ch1Data), Samples(data.ch2Data), table, count, kTimeout);
  if (n < 0) CheckKL3wfResult(n, L"QvKL3wfCom_GetRecData_3A", 9999);
  if (n > 2 * count) throw cef::JsExecuteException(2, 9999, 0, kBrokenCountText);
  data.ch1Data.resize(static_cast<std::size_t>(n));
  data.ch2Data.resize(static_cast<std::size_t>(n));
  data.recTbl.assign(table, table + sizeof table);
  uint32_t last = 0;
  if (QvFlCalcLastDataUnixtime(static_cast<uint32_t>(now), &data, &last) != 0)
    throw cef::JsExecuteException(2, 9999, 0, std::wstring());
  data.lastUnixTime = last;
}

// ---------------------------------------------------------------- save

picojson::object SaveKL3wfKlz(const ArgSaveKlzFile& save, const QvFlKL3wfUSB& data) {
  if (data.ch1Data.empty()) return MakeSaveResult(save.path, false, FileCreateErrorText(), 905, 0);
  QvOFileStream stream(save.path.c_str());
  stream.encoding = save.encoding;
  stream.author = save.author;
  QvFlTime time;
  time.FillFromSystem();
  int32_t result = 0;
  bool saved = false;
  for (int32_t attempt = 0; attempt < kSaveTries && !saved; ++attempt) {
    if (attempt > 0) {
      quorvel::platform::Wait(kSaveRetryMs);
      stream.Restart();  // a retry writes a fresh file
    }
    result = QvFlCreateKlzRecordedDataKL3wfUSB(&stream, &time, &data);
    saved = result == 0 && stream.Commit();
  }
  if (saved) return MakeSaveResult(save.path, true);
  return MakeSaveResult(save.path, false, FileCreateErrorText(), 901, result);
}

// ---------------------------------------------------------------- the jobs

KL3wfGetRecordBase::KL3wfGetRecordBase(const std::string& queryName, const std::string& jsName)
    : JsQueryFunction(queryName, jsName, true),
      m_cancel([](uint32_t serial) { QvKL3wfCom_CancelCom(serial); }) {}

KL3wfGetRecordBase::~KL3wfGetRecordBase() = default;

void KL3wfGetRecordBase::Cancel(bool) {
  m_cancel.Cancel();
}

void KL3wfGetRecordBase::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                                 const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  const uint32_t serial = comInfo.GetSerial();
  m_cancel.Store(serial);
  ThrowUnsupportedComInfo(Accepts(quorvel::com::ToModelCode(serial)), comInfo.GetModel());
  ReadTimeoutArg(request);  // checked; the library calls wait 2 s
  ArgGetRecord getArg;
  getArg.Parse(request);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = ExtensionOfCode(quorvel::com::ToModelCode(serial), L"klz");
  if (saveArg.hasSave) {
    // The path is made (and refused) before any device is touched.
    saveArg.SetMacroInputs(comInfo.GetLoggerName(), serial, GetLocalNow());
    saveArg.MakePath();
    if (IsCancelled()) throw cef::JsCancelException();
  }

  QvFlKL3wfUSB data;
  {
    // The poller reads only these flags of the job (and whether it is
    // cancelled): whether the records are being read (before that the
    // library's counters are an earlier download's), and whether the data
    // hold a last-sample time. Between the library's return and the
    // readings being worked in, the library reports no transfer while no
    // time is known yet: the bar never moves back.
    auto reading = std::make_shared<std::atomic<bool>>(false);
    auto lastTimeKnown = std::make_shared<std::atomic<bool>>(false);
    auto highest = std::make_shared<double>(0.0);
    std::shared_ptr<void> poll = progress.Start([this, serial, reading, lastTimeKnown, highest] {
      if (!reading->load()) return 0.0;
      // The library drops a cancel made before its download starts: one
      // that came just before is passed on again until the download has it.
      if (IsCancelled()) QvKL3wfCom_CancelCom(serial);
      int16_t total = 0, done = 0;
      const int32_t result = QvKL3wfCom_GetRcvStatus(serial, &total, &done);
      *highest = std::max(*highest, KL3wfProgress(result, static_cast<uint16_t>(total),
                                                  static_cast<uint16_t>(done), lastTimeKnown->load()));
      return *highest;
    });
    if (saveArg.hasSave) ReadNamesAndLimits(serial, data);
    // A cancel while the names and limits were read stops the query here.
    if (IsCancelled()) {
      progress.Stop();
      throw cef::JsCancelException();
    }
    reading->store(true);
    ReadRecords(serial, getArg, data, quorvel::platform::UtcNowSeconds());
    lastTimeKnown->store(data.lastUnixTime != 0);
    if (IsCancelled()) {
      progress.Stop();
      throw cef::JsCancelException();
    }
  }
  // A cancel that came meanwhile is answered as a cancel, before any file is
  // written; once the file is saved the query answers where it lies.
  if (IsCancelled()) throw cef::JsCancelException();
  picojson::object save;
  if (saveArg.hasSave) save = SaveKL3wfKlz(saveArg, data);
  callback->Success(AnswerShapeA(request, saveArg.hasSave ? &save : nullptr));
}

KL3wfGetRecord::KL3wfGetRecord(const std::string& jsName)
    : KL3wfGetRecordBase("MirelCom.KL3wfGetRecord", jsName) {}

cef::JsQueryFunction* KL3wfGetRecord::Clone() {
  return new KL3wfGetRecord(GetJsName());
}

bool KL3wfGetRecord::Accepts(uint32_t code) const {
  return IsFamilyModel(code);
}

void KL3wfGetRecord::ReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) const {
  KL3wfReadNamesAndLimits(serial, data);
}

void KL3wfGetRecord::ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data,
                                 int64_t now) const {
  KL3wfReadRecords(serial, arg, data, now);
}

KL3AGetRecord::KL3AGetRecord(const std::string& jsName)
    : KL3wfGetRecordBase("MirelCom.KL3AGetRecord", jsName) {}

cef::JsQueryFunction* KL3AGetRecord::Clone() {
  return new KL3AGetRecord(GetJsName());
}

bool KL3AGetRecord::Accepts(uint32_t code) const {
  return FamilyOf(FamilyId::KL3A).HasModelCode(code);
}

void KL3AGetRecord::ReadNamesAndLimits(uint32_t serial, QvFlKL3wfUSB& data) const {
  KL3AReadNamesAndLimits(serial, data);
}

void KL3AGetRecord::ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlKL3wfUSB& data,
                                int64_t now) const {
  KL3AReadRecords(serial, arg, data, now);
}

// ---------------------------------------------------------------- searcher

std::vector<ComInfoUsb>& KL3wfSearchUsb::Search() {
  const int32_t count = QvKL3wfCom_IsConnect();
  if (count < 0 || static_cast<std::size_t>(count) == m_enumerated.size()) return m_result;
  ClearLists();
  for (int32_t i = 0; i < count; ++i) {
    uint32_t serial = 0;
    int16_t unit = 0;
    char name[128] = {}, group[128] = {};
    if (QvKL3wfCom_GetConctMachInfo(i, &serial, &unit, name, group, kTimeout) != 0) continue;
    ComInfoUsb device;
    device.serial = serial;
    device.model = quorvel::com::ToStrModel(serial, 0);
    device.name = StringToWide(FieldText(name, sizeof name), quorvel::platform::kCpAcp);
    m_enumerated.push_back(device);
    // The packet-family loggers on the same driver answer with their unit codes.
    if (unit == models::kKL34UUnitCode || unit == models::kKL38UUnitCode || unit == models::kKL39UUnitCode)
      continue;
    if (IsFamilyModel(quorvel::com::ToModelCode(serial))) m_result.push_back(device);
  }
  std::sort(m_result.begin(), m_result.end());
  return m_result;
}

// ---------------------------------------------------------------- registration

std::shared_ptr<SearchUsbBase> MakeKL3wfSearcher() {
  return std::make_shared<KL3wfSearchUsb>();
}

void RegisterKL3wfJsFunctions(cef::JsRegistrar& registrar) {
  AppendNamespace(registrar, FamilyId::KL3wf);
  registrar.AddQuery(std::make_shared<KL3wfGetRecord>(JobNameOf(FamilyId::KL3wf)));
}

void RegisterKL3AGetRecord(cef::JsRegistrar& registrar) {
  registrar.AddQuery(std::make_shared<KL3AGetRecord>(JobNameOf(FamilyId::KL3A)));
}

}  // namespace mirel::com
