/*
 * Downloads the recorded readings of four display logger families through their vendor libraries,
 * saves them and finds the loggers on their ports. A table per family holds what differs between
 * them, so ReadDisplayRecords and SearchDisplayPorts serve all four. A job checks the connection
 * and builds the save path, then downloads into its own record while a poll reports progress and
 * passes on cancels, and writes the file only after the poll has stopped. Two families write their
 * file directly through SaveKlz; the other two move the record into a save job. Download must come
 * before Save, which uses the readings it left.
 */
#include "com/jobs/DisplayJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "com/jobs/UsbJobs.h"
#include "file/save/SaveRecord.h"
#include "lib/QvFl/QvFl.h"
#include "lib/display/QvKL30UiCom.h"
#include "lib/display/QvKL32UICom.h"
#include "lib/display/QvWKL730Com.h"
#include "lib/display/QvWKL732Com.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cstdio>

namespace mirel::com {
namespace {

// Room per channel. The full sizes in the tables below match it at two bytes a reading: 8000 x 4
// channels x 2 = 64000, and 8000 x 3 x 2 = 48000.
constexpr size_t kMaxReadings = 8000;

// The values are positional and must follow the order of DisplayDownload's members. The channel
// count has to agree with the c[] entries the lambda passes and with the channel arrays the caller
// supplies; a larger count would read past the caller's array.
const DisplayDownload kWKL732{FamilyId::WKL732,
                              "WKL732GetRecord",
                              150,
                              true,
                              4,
                              64000,
                              false,
                              20000,
                              20001,
                              L"QvWKL732Com_GetRecTbl",
                              L"QvWKL732Com_GetRecData",
                              QvWKL732Com_GetRecTbl,
                              [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
                                return QvWKL732Com_GetRecData(s, c[0], c[1], c[2], c[3], t, n);
                              }};
// The one family here with the extra rule of DisplayLastDataTime switched on. Its numbers 9200 and
// 9201 are followed by 9202, which AfterDownload uses for the current readings.
const DisplayDownload kKL32Ui{FamilyId::KL32Ui,
                              "KL32UiGetRecord",
                              0,
                              false,
                              4,
                              64000,
                              true,
                              9200,
                              9201,
                              L"QvKl32UiCom_GetRecTbl",
                              L"QvKl32UiCom_GetRecData",
                              QvKl32UiCom_GetRecTbl,
                              [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
                                return QvKl32UiCom_GetRecData(s, c[0], c[1], c[2], c[3], t, n);
                              }};
// Three channels, so the lambda hands over c[0] to c[2] only and the full size is 48000 bytes.
const DisplayDownload kWKL730{FamilyId::WKL730,
                              "WKL730GetRecord",
                              145,
                              true,
                              3,
                              48000,
                              false,
                              21000,
                              21001,
                              L"QvWKL730Com_GetRecTbl",
                              L"QvWKL730Com_GetRecData",
                              QvWKL730Com_GetRecTbl,
                              [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
                                return QvWKL730Com_GetRecData(s, c[0], c[1], c[2], t, n);
                              }};
const DisplayDownload kKL30Ui{FamilyId::KL30Ui,
                              "KL30UiGetRecord",
                              0,
                              false,
                              3,
                              48000,
                              false,
                              12000,
                              12001,
                              L"QvKl30UiCom_GetRecTbl",
                              L"QvKl30UiCom_GetRecData",
                              QvKl30UiCom_GetRecTbl,
                              [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
                                return QvKl30UiCom_GetRecData(s, c[0], c[1], c[2], t, n);
                              }};

}  // namespace

// Reads the record table first, because the interval in it decides how many readings to ask for,
// then fetches the data into the caller's buffers. channels must hold f.channels pointers. On
// return the buffers have equal length, *lastTime is the time of the newest reading and the result
// is the raw table. On an exception the buffers may already be resized, so their content must not
// be used.
std::vector<uint8_t> ReadDisplayRecords(const DisplayDownload& f, uint32_t serial, const ArgGetRecord& arg,
                                        quorvel::ReadingBuffer<uint16_t>* const* channels, int64_t* lastTime,
                                        int64_t now, int32_t port) {
  if (f.checkSerial && serial == 0) quorvel::detail::ThrowSeriousError(f.source, f.seriousLine);
  DisplayRecTbl table;
  // The table is used from here on, so a failed read has to be dealt with before its serial and
  // interval are looked at.
  CheckDisplayResult(f.family, f.getRecTbl(serial, &table), f.tableExport, f.tableId);
  // The library reaches a logger by the port its last scan met it on; since
  // then another logger may have come to that port. Its readings must never
  // be saved under this logger's name.
  const uint32_t answered = BlockU32(table.data(), DisplayRecTbl::kSerial);
  if (answered != serial) {
    picojson::object o;
    char text[2][16];
    std::snprintf(text[0], sizeof text[0], "%08X", serial);
    std::snprintf(text[1], sizeof text[1], "%08X", answered);
    o["targetSerial"] = picojson::value(std::string(text[0]));
    o["findSerial"] = picojson::value(std::string(text[1]));
    o["port"] = picojson::value(static_cast<int64_t>(port));
    throw cef::JsExecuteException(10001, o);
  }
  const uint16_t interval = BlockU16(table.data(), DisplayRecTbl::kInterval);
  const int32_t count = arg.GetRecordCount(interval);
  // The library writes signed 16-bit values. The buffers hold unsigned ones of the same size, so
  // it can write straight into them and no copy is needed.
  std::vector<int16_t*> arrays;
  for (uint32_t c = 0; c < f.channels; ++c) {
    channels[c]->resize(kMaxReadings);  // room the library fills; no value of its own
    arrays.push_back(reinterpret_cast<int16_t*>(channels[c]->data()));
  }
  // Keeps the request between 0 and the room available: a count of 10000 asks for 8000, and a
  // negative one for 0.
  const int32_t requested = count < 1 ? 0 : std::min<int32_t>(count, kMaxReadings);
  const int32_t n = f.getRecData(serial, arrays.data(), &table, requested);
  // A negative value is an error code and not a number of readings.
  if (n < 0) CheckDisplayResult(f.family, n, f.dataExport, f.dataId);
  // The library never writes more than the arrays hold.
  const size_t readings = std::min(static_cast<size_t>(n), kMaxReadings);
  // Cuts the buffers down to what was received, so the unfilled room is not taken for readings. If
  // 120 came back, each channel keeps 120.
  for (uint32_t c = 0; c < f.channels; ++c) channels[c]->resize(readings);
  std::vector<uint8_t> bytes(table.bytes.begin(), table.bytes.end());
  *lastTime = DisplayLastDataTime(bytes, now, 2 * f.channels, f.fullBytes, f.byte10Rule);
  return bytes;
}

namespace {

// Shared by the two families that write their file directly. The first channel stands for the
// whole download: when it is empty nothing is written and the result carries code 905. Failures
// are returned in the result object, not thrown.
template <typename Record, typename Export>
picojson::object SaveKlz(const ArgSaveKlzFile& arg, const Record& record,
                         const quorvel::ReadingBuffer<uint16_t>& ch1, Export write) {
  if (ch1.empty()) return MakeSaveResult(arg.path, false, FileCreateErrorText(), 905, 0);
  // Taken once before the loop, so a retry writes the same time as the first attempt.
  QvFlTime time;
  time.FillFromSystem();
  int32_t result = -1;
  // Tries up to three times, with half a second before the second and the third, so a file that
  // stays unwritable costs about a second of waiting. The starting value -1 only lets the loop
  // begin; a failure reports the last attempt's result with code 901.
  for (int attempt = 0; attempt < 3 && result != 0; ++attempt) {
    if (attempt > 0) quorvel::platform::Wait(500);
    // The "save.encoding" argument does not apply: klz files are UTF-8.
    result = write(arg.path.c_str(), &time, &record, L"utf-8");
  }
  if (result == 0) return MakeSaveResult(arg.path, true);
  return MakeSaveResult(arg.path, false, FileCreateErrorText(), 901, result);
}

// The save record of a download: the readings go over as they are, not copied.
KL32UiRecordData ToKL32UiRecord(QvFlRemoteWKL732USB&& r) {
  KL32UiRecordData d;
  // The table is copied up to the shorter of the two sizes, so a table of unexpected length cannot
  // overrun the fixed array.
  std::copy_n(r.recTbl.begin(), std::min(r.recTbl.size(), d.table.bytes.size()), d.table.bytes.begin());
  d.ch1 = std::move(r.data1);
  d.ch2 = std::move(r.data2);
  d.ch3 = std::move(r.data3);
  d.ch4 = std::move(r.data4);
  d.lastTime = r.lastUnixTime;
  return d;
}

// Takes the record by rvalue, and its channels are moved out; the caller must not read them
// afterwards.
KL30UiRecordData ToKL30UiRecord(QvFlRemoteWKL730USB&& r) {
  KL30UiRecordData d;
  std::copy_n(r.recTbl.begin(), std::min(r.recTbl.size(), d.table.bytes.size()), d.table.bytes.begin());
  d.ch1 = std::move(r.data1);
  d.ch2 = std::move(r.data2);
  d.ch3 = std::move(r.data3);
  d.lastTime = r.lastUnixTime;
  return d;
}

}  // namespace

// Works out the time of the newest reading, in seconds. A recording that is not full counts
// forward from its start; in the other cases the table's elapsed seconds are taken off now. A
// table shorter than kSize cannot be read and gives now itself.
int64_t DisplayLastDataTime(const std::vector<uint8_t>& table, int64_t now, uint32_t readingSize,
                            uint32_t fullBytes, bool byte10Rule) {
  if (table.size() < DisplayRecTbl::kSize) return now;
  const uint8_t* t = table.data();
  const uint16_t interval = BlockU16(t, DisplayRecTbl::kInterval);
  // The start time is stored as two 32-bit halves, the low one first. They are joined unsigned, so
  // the top bit of the low half does not spread into the high one.
  const int64_t start =
      static_cast<int64_t>(static_cast<uint64_t>(BlockU32(t, DisplayRecTbl::kStartTime)) |
                           static_cast<uint64_t>(BlockU32(t, DisplayRecTbl::kStartTime + 4)) << 32);
  const uint16_t bytes = BlockU16(t, DisplayRecTbl::kRecordedBytes);
  // The byte count equals fullBytes once each channel holds its 8000 readings. A kSettingA of 0x80
  // selects the forward count even then.
  const bool notFull = t[DisplayRecTbl::kSettingA] == 0x80 || bytes != fullBytes;
  // A start of 0 cannot be counted from. With byte10Rule, a kSettingB of 2 also leads to the
  // elapsed time below.
  if (notFull && start != 0 && !(byte10Rule && t[DisplayRecTbl::kSettingB] == 2)) {
    // Four channels make 8 bytes per reading, so 800 bytes are 100 readings. At an interval of 60
    // the last one lies 99 intervals after the start, at start + 5940. With one reading or none
    // the start itself is returned.
    const int64_t n = bytes / readingSize;
    return n > 1 ? start + (n - 1) * interval : start;
  }
  // Counts back from the moment passed in: with now at 1000000 and 40 seconds elapsed the last
  // reading was at 999960. The caller's now must therefore be close to the time the table was
  // read.
  return now - static_cast<int64_t>(BlockU32(t, DisplayRecTbl::kElapsed));
}

// The order of the channel pointers decides which library array lands in which data vector. The
// record's table and time are set only after the download has succeeded.
void WKL732ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL732USB& record, int64_t now,
                       int32_t port) {
  quorvel::ReadingBuffer<uint16_t>* channels[] = {&record.data1, &record.data2, &record.data3, &record.data4};
  int64_t last = 0;
  const auto table = ReadDisplayRecords(kWKL732, serial, arg, channels, &last, now, port);
  record.SetRecTbl(table);  // with the fifth and sixth vectors from offsets 54 and 166
  record.lastUnixTime = last;
}

// Uses the same record type as WKL732 but stores the table as it is, without SetRecTbl.
void KL32UiReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL732USB& record, int64_t now,
                       int32_t port) {
  quorvel::ReadingBuffer<uint16_t>* channels[] = {&record.data1, &record.data2, &record.data3, &record.data4};
  int64_t last = 0;
  record.recTbl = ReadDisplayRecords(kKL32Ui, serial, arg, channels, &last, now, port);
  // The fifth and sixth vectors are not filled for this family, so anything in them would not
  // belong to this download.
  record.data5.clear();
  record.data6.clear();
  record.lastUnixTime = last;
}

void WKL730ReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL730USB& record, int64_t now,
                       int32_t port) {
  quorvel::ReadingBuffer<uint16_t>* channels[] = {&record.data1, &record.data2, &record.data3};
  int64_t last = 0;
  record.SetRecTbl(ReadDisplayRecords(kWKL730, serial, arg, channels, &last, now, port));
  record.lastUnixTime = last;
}

void KL30UiReadRecords(uint32_t serial, const ArgGetRecord& arg, QvFlRemoteWKL730USB& record, int64_t now,
                       int32_t port) {
  quorvel::ReadingBuffer<uint16_t>* channels[] = {&record.data1, &record.data2, &record.data3};
  int64_t last = 0;
  record.SetRecTbl(ReadDisplayRecords(kKL30Ui, serial, arg, channels, &last, now, port));
  record.lastUnixTime = last;
}

picojson::object SaveWKL732Klz(const ArgSaveKlzFile& arg, const QvFlRemoteWKL732USB& record) {
  return SaveKlz(arg, record, record.data1, QvFlCreateKlzRecordedDataWKL732USB);
}

picojson::object SaveWKL730Klz(const ArgSaveKlzFile& arg, const QvFlRemoteWKL730USB& record) {
  return SaveKlz(arg, record, record.data1, QvFlCreateKlzRecordedDataWKL730USB);
}

// ---------------------------------------------------------------- the jobs

DisplayGetRecordBase::DisplayGetRecordBase(const std::string& queryName, const std::string& jsName,
                                           const DisplayJobFamily& family)
    : JsQueryFunction(queryName, jsName, true), m_family(family) {}

DisplayGetRecordBase::~DisplayGetRecordBase() = default;

// The library reports through signed 16-bit values, while the counts can go beyond 32767. The
// casts restore them: a count of 40000 arrives as -25536 and becomes 40000 again.
int32_t DisplayGetRecordBase::ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) const {
  int16_t t = 0, r = 0;
  const int32_t result = m_family.getRcvStatus(serial, &t, &r);
  total = static_cast<uint16_t>(t);
  received = static_cast<uint16_t>(r);
  return result;
}

// Works on the serial that DoQuery stored. The poll in DoQuery repeats the library's cancel for as
// long as the download goes on.
void DisplayGetRecordBase::Cancel(bool) {
  m_cancel.Cancel();
}

// Everything that can be refused from the request alone is checked before the logger is contacted.
// The readings and the port live in members, so one object can serve one call at a time; the
// derived classes' Clone provides an object of its own.
void DisplayGetRecordBase::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                                   const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  const uint32_t serial = comInfo.GetSerial();
  m_cancel.Store(serial);
  const auto& family = FamilyOf(m_family.family);
  // The request must name a model of this job's own family, since each job talks to one library
  // only.
  ThrowUnsupportedComInfo(family.HasModelCode(quorvel::com::ToModelCode(serial)), comInfo.GetModel());
  // Used only to name the port when another logger answers; 0 when the connection has no USB part.
  m_port = comInfo.usb ? comInfo.usb->port : 0;

  ArgGetRecord getArg;
  getArg.Parse(request);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = Utf8ToWString(family.extension);
  // The path is settled before the download starts, with the logger's name, its serial and the
  // local time as inputs. A cancel that arrived meanwhile ends the call here.
  if (saveArg.hasSave) {
    saveArg.SetMacroInputs(comInfo.GetLoggerName(), serial, GetLocalNow());
    saveArg.MakePath();
    if (IsCancelled()) throw cef::JsCancelException();
  }
  {
    // Released before the save: polling stops first. The bar never moves
    // back in the moment between the library's return and the readings
    // being worked in.
    auto highest = std::make_shared<double>(0.0);
    // The poll lives as long as this pointer, and the surrounding block ends it before the save,
    // on an exception as well. The lambda shares ownership of highest, so the value stays valid
    // for whichever side lets go last.
    std::shared_ptr<void> poll = progress.Start([this, serial, highest] {
      // The library takes a cancel only while its download runs: one that
      // came while the table was read, or just before the download began,
      // is passed on again until the download has it.
      if (IsCancelled()) m_family.cancelDownload(serial);
      uint16_t total = 0, received = 0;
      const int32_t result = ReceiveStatus(serial, total, received);
      *highest = std::max(*highest, DisplayFamilyProgress(result, total, received, m_dataPresent.load()));
      return *highest;
    });
    // The clock is read before the download begins, so the time it takes does not shift a last
    // reading that is computed back from now.
    Download(serial, getArg, quorvel::platform::UtcNowSeconds());
    // Tells the poll, which may still be running, that the readings have arrived; the library's
    // status alone no longer shows this.
    m_dataPresent.store(true);
    // A cancel may leave the library's call returning normally, so it is checked once more before
    // the readings are used.
    if (IsCancelled()) throw cef::JsCancelException();
    AfterDownload(serial, saveArg.hasSave);
  }
  picojson::object save;
  // A cancel that comes while the file is written no longer stops anything:
  // the answer tells where the file went.
  if (saveArg.hasSave) save = Save(saveArg);
  // The save part is passed only when a save was asked for. A failed write returned by Save is
  // therefore part of a successful answer, not an exception.
  callback->Success(AnswerShapeA(request, saveArg.hasSave ? &save : nullptr));
}

WKL732GetRecord::WKL732GetRecord(const std::string& jsName)
    : DisplayGetRecordBase("MirelCom.WKL732GetRecord", jsName,
                           {FamilyId::WKL732, QvWKL732Com_GetRcvStatus, QvWKL732Com_CancelDownload}) {}
// The new object starts with an empty record and its own cancel state, so two downloads do not
// write into the same buffers.
cef::JsQueryFunction* WKL732GetRecord::Clone() {
  return new WKL732GetRecord(GetJsName());
}
void WKL732GetRecord::Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) {
  WKL732ReadRecords(serial, arg, m_record, now, m_port);
}
picojson::object WKL732GetRecord::Save(const ArgSaveKlzFile& arg) {
  return SaveWKL732Klz(arg, m_record);
}

WKL730GetRecord::WKL730GetRecord(const std::string& jsName)
    : DisplayGetRecordBase("MirelCom.WKL730GetRecord", jsName,
                           {FamilyId::WKL730, QvWKL730Com_GetRcvStatus, QvWKL730Com_CancelDownload}) {}
cef::JsQueryFunction* WKL730GetRecord::Clone() {
  return new WKL730GetRecord(GetJsName());
}
void WKL730GetRecord::Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) {
  WKL730ReadRecords(serial, arg, m_record, now, m_port);
}
picojson::object WKL730GetRecord::Save(const ArgSaveKlzFile& arg) {
  return SaveWKL730Klz(arg, m_record);
}

KL32UiGetRecord::KL32UiGetRecord(const std::string& jsName)
    : DisplayGetRecordBase("MirelCom.KL32UiGetRecord", jsName,
                           {FamilyId::KL32Ui, QvKl32UiCom_GetRcvStatus, QvKl32UiCom_CancelDownload}) {}
cef::JsQueryFunction* KL32UiGetRecord::Clone() {
  return new KL32UiGetRecord(GetJsName());
}
void KL32UiGetRecord::Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) {
  KL32UiReadRecords(serial, arg, m_record, now, m_port);
}
// Reads the present values once the recorded ones are in. What a failure does depends on saving:
// without a save it goes to CheckKL32UiResult, and with one it is kept in m_currentFailure, so
// that Save can still write the file and attach the reason.
void KL32UiGetRecord::AfterDownload(uint32_t serial, bool saving) {
  int16_t o[6] = {};
  const int32_t rc = QvKl32UiCom_GetCurrent(serial, &o[0], &o[1], &o[2], &o[3], &o[4], &o[5]);
  // Without a file there is no download to keep: the failure is the answer.
  if (!saving) CheckKL32UiResult(rc, L"QvKl32UiCom_GetCurrent", 9202);
  m_hasCurrent = rc == 0;
  // Save takes a non-empty object as a failure, so it must be empty when the values were read.
  m_currentFailure.clear();
  if (m_hasCurrent) {
    // Current values A and B: the fifth and sixth values.
    m_currentA = static_cast<uint16_t>(o[4]);
    m_currentB = static_cast<uint16_t>(o[5]);
    return;
  }
  m_currentFailure["code1"] = picojson::value(static_cast<int64_t>(9202));
  m_currentFailure["code2"] = picojson::value(static_cast<int64_t>(rc));
  m_currentFailure["msg"] =
      picojson::value(std::string("QvKl32UiCom_GetCurrent : ") + DisplayResultName(rc, FamilyId::KL32Ui) +
                      "(" + std::to_string(rc) + ")");
}
// Moves the readings out of m_record, so it can run only once per download.
picojson::object KL32UiGetRecord::Save(const ArgSaveKlzFile& arg) {
  // The download's record is not read again after its save.
  const KL32UiRecordData data = ToKL32UiRecord(std::move(m_record));
  // Without current values the shorter constructor is used, so no made-up zeros are handed to the
  // save. data is declared before the job and therefore outlives it.
  auto job = m_hasCurrent ? std::make_unique<KL32UiSaveRecord>(arg, data, m_currentA, m_currentB)
                          : std::make_unique<KL32UiSaveRecord>(arg, data);
  job->Execute();
  picojson::object result = job->Result();
  // The file was saved without current values: say why.
  if (!m_currentFailure.empty()) result["currentReadings"] = picojson::value(m_currentFailure);
  return result;
}

KL30UiGetRecord::KL30UiGetRecord(const std::string& jsName)
    : DisplayGetRecordBase("MirelCom.KL30UiGetRecord", jsName,
                           {FamilyId::KL30Ui, QvKl30UiCom_GetRcvStatus, QvKl30UiCom_CancelDownload}) {}
cef::JsQueryFunction* KL30UiGetRecord::Clone() {
  return new KL30UiGetRecord(GetJsName());
}
void KL30UiGetRecord::Download(uint32_t serial, const ArgGetRecord& arg, int64_t now) {
  KL30UiReadRecords(serial, arg, m_record, now, m_port);
}
// The save job reports its outcome through Result, so Execute has to run first.
picojson::object KL30UiGetRecord::Save(const ArgSaveKlzFile& arg) {
  const KL30UiRecordData data = ToKL30UiRecord(std::move(m_record));
  KL30UiSaveRecord job(arg, data);
  job.Execute();
  return job.Result();
}

// ---------------------------------------------------------------- searchers

namespace {

// The name is read from a fixed field of 8 bytes in the record table.
std::string RadioName(const DisplayRecTbl& table) {
  return ReadFixedText(table.data(), DisplayRecTbl::kRadioName, 8);
}

std::string UsbName(const DisplayRecTbl& table) {
  return KL30UiStuff::GetLoggerName(table);
}

}  // namespace

// Refreshes a searcher's list from the library's view of the ports and returns a reference to that
// list, which the next search may change. The devices are probed again only when the ports differ
// from the last search or the cached count does not fit. A device that cannot be identified, or
// whose table cannot be read, is left out without failing the search.
std::vector<ComInfoUsb>& SearchDisplayPorts(DisplaySearcher& searcher, const DisplayPortSearch& ports) {
  char present[256] = {};
  const int32_t n = ports.isConnect(present, 256);
  // The library could not tell what is connected. The port identities are dropped along with the
  // lists, so the next search starts from nothing.
  if (n < 0) {
    searcher.ClearLists();
    searcher.m_present.clear();
    return searcher.m_result;
  }
  // Each present port becomes its number plus the identity of what is behind it. Replacing one
  // adapter by another on the same port changes this text although the count stays the same.
  std::vector<std::string> bridges;
  for (int32_t i = 0; i < 256; ++i)
    if (present[i]) bridges.push_back(std::to_string(i + 1) + "=" + quorvel::serial::PortIdentity(i + 1));
  // With radio the result list is compared; otherwise it is m_enumerated, which also holds
  // identified devices of other families. Without those, one foreign device on a port would make
  // the counts differ and force a full probe on every search.
  const auto& cached = ports.radio ? searcher.m_result : searcher.m_enumerated;
  // Two ports with two cached devices and the same identities are answered from the list. If only
  // one of the two could be read over radio, 1 is not 2 and both are probed again.
  if (static_cast<size_t>(n) == cached.size() && bridges == searcher.m_present) return searcher.m_result;
  searcher.m_present = bridges;
  if (ports.radio)
    searcher.m_result.clear();
  else
    searcher.ClearLists();
  for (int32_t i = 0; i < 256; ++i) {
    if (!present[i]) continue;
    uint32_t serial = 0;
    // Flags are indexed from 0 and ports from 1, so present[2] stands for port 3. Any result but 0
    // skips the port.
    if (ports.identify(i + 1, serial) != 0) continue;
    ComInfoUsb device;
    device.serial = serial;
    device.port = static_cast<uint32_t>(i + 1);
    device.model = quorvel::com::ToStrModel(serial, 0);
    // The device is counted before the family check, so that m_enumerated fits the number of ports
    // next time; only models of this family go on to the result list.
    if (!ports.radio) {
      searcher.m_enumerated.push_back(device);
      if (!FamilyOf(ports.family).HasModelCode(quorvel::com::ToModelCode(serial))) continue;
    }
    DisplayRecTbl table;
    // The table is needed for the logger's name, so a device that does not deliver it is not
    // listed.
    if (ports.getRecTbl(serial, &table) != 0) continue;
    // The name bytes are converted with the system's ANSI code page.
    device.name = StringToWide(ports.radio ? RadioName(table) : UsbName(table), quorvel::platform::kCpAcp);
    searcher.m_result.push_back(device);
  }
  // ComInfoUsb compares the serial first, so the order of the list follows the serials and not the
  // ports.
  std::sort(searcher.m_result.begin(), searcher.m_result.end());
  return searcher.m_result;
}

// The port is identified through a call that also fills a model number and two names. They are
// discarded: the model text comes from the serial and the name from the record table.
std::vector<ComInfoUsb>& SearchUsbWKL732::Search() {
  return SearchDisplayPorts(*this, {FamilyId::WKL732, QvWKL732Com_IsConnect,
                                    [](int32_t port, uint32_t& serial) {
                                      int16_t model = 0;
                                      char name1[64] = {}, name2[64] = {};
                                      return QvWKL732Com_GetConctMachInfo(port, &serial, &model, name1,
                                                                          name2);
                                    },
                                    QvWKL732Com_GetRecTbl, true});
}

std::vector<ComInfoUsb>& SearchUsbWKL730::Search() {
  return SearchDisplayPorts(*this, {FamilyId::WKL730, QvWKL730Com_IsConnect,
                                    [](int32_t port, uint32_t& serial) {
                                      int16_t model = 0;
                                      char name1[64] = {}, name2[64] = {};
                                      return QvWKL730Com_GetConctMachInfo(port, &serial, &model, name1,
                                                                          name2);
                                    },
                                    QvWKL730Com_GetRecTbl, true});
}

// Passes false for radio, so foreign models are filtered out and the name is taken the USB way.
// The identifying call fills one name buffer here instead of two.
std::vector<ComInfoUsb>& KL32UiSearchUsb::Search() {
  return SearchDisplayPorts(*this, {FamilyId::KL32Ui, QvKl32UiCom_IsConnect,
                                    [](int32_t port, uint32_t& serial) {
                                      int16_t model = 0;
                                      char names[64] = {};
                                      return QvKl32UiCom_GetConctMachInfo(port, &serial, &model, names);
                                    },
                                    QvKl32UiCom_GetRecTbl, false});
}

std::vector<ComInfoUsb>& KL30UiSearchUsb::Search() {
  return SearchDisplayPorts(*this, {FamilyId::KL30Ui, QvKl30UiCom_IsConnect,
                                    [](int32_t port, uint32_t& serial) {
                                      int16_t model = 0;
                                      char names[64] = {};
                                      return QvKl30UiCom_GetConctMachInfo(port, &serial, &model, names);
                                    },
                                    QvKl30UiCom_GetRecTbl, false});
}

// ---------------------------------------------------------------- registration

namespace {

// The family's namespace is appended first, because the job's function is placed on it.
template <typename Job>
void RegisterDisplayFamily(cef::JsRegistrar& registrar, FamilyId family) {
  AppendNamespace(registrar, family);
  registrar.AddQuery(std::make_shared<Job>(JobNameOf(family)));
}

}  // namespace

// Makes a new searcher with empty lists on each call; the registry keeps one per slot, so its
// cached ports last from one search to the next.
std::shared_ptr<SearchUsbBase> MakeWKL732Searcher() {
  return std::make_shared<SearchUsbWKL732>();
}

std::shared_ptr<SearchUsbBase> MakeWKL730Searcher() {
  return std::make_shared<SearchUsbWKL730>();
}

std::shared_ptr<SearchUsbBase> MakeKL32UiSearcher() {
  return std::make_shared<KL32UiSearchUsb>();
}

std::shared_ptr<SearchUsbBase> MakeKL30UiSearcher() {
  return std::make_shared<KL30UiSearchUsb>();
}

// The job class and the family id are passed separately and must match: the id gives the name the
// page calls, the class decides which library answers.
void RegisterWKL732JsFunctions(cef::JsRegistrar& registrar) {
  RegisterDisplayFamily<WKL732GetRecord>(registrar, FamilyId::WKL732);
}
void RegisterWKL730JsFunctions(cef::JsRegistrar& registrar) {
  RegisterDisplayFamily<WKL730GetRecord>(registrar, FamilyId::WKL730);
}
void RegisterKL32UiJsFunctions(cef::JsRegistrar& registrar) {
  RegisterDisplayFamily<KL32UiGetRecord>(registrar, FamilyId::KL32Ui);
}
void RegisterKL30UiJsFunctions(cef::JsRegistrar& registrar) {
  RegisterDisplayFamily<KL30UiGetRecord>(registrar, FamilyId::KL30Ui);
}

}  // namespace mirel::com
