/*
 * Reads stored records from loggers behind a serial port, for two families that share one code
 * path and differ in a table of library calls, speeds and error codes. A job holds the
 * command-library lock while it probes the logger, settles the save path and downloads the blocks,
 * then releases it to save and answer. CollectorReadInfo has to run before CollectorDownload,
 * which works on the header the probe left in the record. The searchers take the same lock, so
 * Search leaves its list alone while a job or probe is running.
 */
#include "com/jobs/CollectorJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "file/save/SaveRecord.h"
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>

namespace mirel::com {

// The mutex guards only the flag m_held and is free again on return; the flag is what marks the
// library as taken. The lock is therefore not bound to the thread that took it, and a second
// lock() without an unlock() waits, even on the same thread.
void CollectorLibraryLock::lock() {
  std::unique_lock<std::mutex> guard(m_mutex);
  m_released.wait(guard, [this] { return !m_held; });
  m_held = true;
}

bool CollectorLibraryLock::try_lock() {
  std::lock_guard<std::mutex> guard(m_mutex);
  if (m_held) return false;
  m_held = true;
  return true;
}

// Returns false when the time runs out with the lock still held elsewhere; the caller then owns
// nothing and must not unlock.
bool CollectorLibraryLock::TryLockFor(int32_t milliseconds) {
  std::unique_lock<std::mutex> guard(m_mutex);
  if (!m_released.wait_for(guard, std::chrono::milliseconds(milliseconds), [this] { return !m_held; }))
    return false;
  m_held = true;
  return true;
}

// The inner scope lets go of the mutex before the notify, so the woken waiter does not run
// straight into it. Waking one is enough, because only one can take the lock.
void CollectorLibraryLock::unlock() {
  {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_held = false;
  }
  m_released.notify_one();
}

// Both families get this one lock, so a cable job and a collector job exclude each other too.
CollectorLibraryLock& CollectorFamilyLock() {
  static CollectorLibraryLock lock;
  return lock;
}

namespace {

constexpr int32_t kApiExecute = 2;
// Data bytes asked for per call; the buffer passed to the library has its own size and also
// carries the status byte checked after each block.
constexpr size_t kBlock = 1024;
constexpr size_t kBlockBuffer = KL7X_BLOCK_BUFFER_SIZE;
constexpr size_t kStatusByte = KL7X_BLOCK_STATUS;

// Header fields.
constexpr size_t kInterval = 0;
constexpr size_t kName = 2;
constexpr size_t kStart = 20;
constexpr size_t kFlag = 49;
// Subtracted from the current time in LastDataTime, so it counts as the age of the last reading.
constexpr size_t kSeconds = 52;
// Two bytes make one reading: a value of 200 here means 100 readings.
constexpr size_t kDataBytes = 68;
constexpr size_t kSecondCount = 70;

[[noreturn]] void Fail(int32_t code) {
  throw cef::JsExecuteException(kApiExecute, code, 0, std::wstring());
}

// The command library for one job or probe: waits for it in short steps,
// giving up when `cancelled` says so.
std::unique_lock<CollectorLibraryLock> UseLibrary(const std::function<bool()>& cancelled) {
  // An empty function means the wait cannot be cancelled. Otherwise a cancel is noticed within
  // about 50 ms, and nothing is held when the exception leaves. adopt_lock is needed because
  // TryLockFor has already taken the lock; locking again would wait for itself.
  CollectorLibraryLock& library = CollectorFamilyLock();
  while (!library.TryLockFor(50)) {
    if (cancelled && cancelled()) throw cef::JsCancelException();
  }
  return std::unique_lock<CollectorLibraryLock>(library, std::adopt_lock);
}

// ---- the families' exports

int32_t CableHeader(int16_t io[2], uint8_t* rec, int32_t keepOpen) {
  return QvKL76C_Get7sHeader_LumCom(io, reinterpret_cast<CGet7sHeader_Data*>(rec), keepOpen);
}
int32_t CollectorHeader(int16_t io[2], uint8_t* rec, int32_t keepOpen) {
  return QvKL73C_Get7sHeader_LumCom(io, reinterpret_cast<CGet7sHeader_Data*>(rec), keepOpen);
}
int32_t CableRawData(int32_t req[2], uint8_t* buf, int32_t ack, int32_t close) {
  return QvKL76C_Get7sRawData_LumCom(req, buf, ack, close);
}
// The collector's export takes no close argument, so the fourth one is dropped here to fit the
// signature both families share.
int32_t CollectorRawData(int32_t req[2], uint8_t* buf, int32_t ack, int32_t) {
  return QvKL73C_Get7sRawData_LumCom(req, buf, ack);
}

// The header wrappers cast a raw byte record to this struct, so a size mismatch would let the
// library write past the record or leave part of it unfilled.
static_assert(sizeof(CGet7sHeader_Data) == std::tuple_size<Header7s>::value, "header record size");

// The speed each serial cable's logger was last left at (used under the
// library lock only): 2400 after a probe, 19200 after a download.
std::map<int32_t, int32_t>& CableSpeeds() {
  static std::map<int32_t, int32_t> speeds;
  return speeds;
}

// Library and map are updated together, so the map tells the speed even after a job has failed. If
// a download stops after its speed change, 19200 stays noted for that port and the next probe
// starts from there.
void StoreCable(const CollectorFamily& f, int32_t port, int32_t baud) {
  f.dllInit(port, baud);
  CableSpeeds()[port] = baud;
}

// The library's stored port is the chosen logger's before the first
// command: the cable's at the speed its logger was left at, the collector's
// at the speed of its own line.
void StorePortOf(const CollectorFamily& f, int32_t port) {
  if (!f.cable) {
    f.dllInit(port, f.probeBaud);
    return;
  }
  // A port not used before has no entry and starts at the family's probe speed.
  const auto it = CableSpeeds().find(port);
  StoreCable(f, port, it == CableSpeeds().end() ? f.probeBaud : it->second);
}

// The model text of the family's cable or collector, as its searcher lists it.
std::wstring ModelText(const CollectorFamily& f) {
  // The searcher lists devices under this text and SearchLoggerViaOptical compares against it, so
  // both must keep using this function.
  return Utf8ToWString(FamilyOf(f.family).models.front().name);
}

// The logger of the serial is one the family reads: one of its window models.
bool ReadsLogger(const CollectorFamily& f, uint32_t serial) {
  const uint32_t code = quorvel::com::ToModelCode(serial);
  for (const WindowModel& w : FamilyOf(f.family).windowModels)
    if (w.model.code == code) return true;
  return false;
}

}  // namespace

// The values are matched to CollectorFamily's members by position. Two swapped integers would
// still compile, so keep the order in step with the struct and with the other family's table.
const CollectorFamily kKL76U8Family{"MirelCom.KL76U8GetRecord",
                                    FamilyId::KL76U8,
                                    true,
                                    7200,
                                    7204,
                                    7220,
                                    7221,
                                    7100,
                                    2400,
                                    QvKL76C_DLLInit,
                                    QvKL76C_GetW7SRNumber_LumCom,
                                    CableHeader,
                                    QvKL76C_Get7sChgComSpeed_LumCom,
                                    QvKL76C_Get77iAplMemoAll_LumCom,
                                    CableRawData};

const CollectorFamily kKL73DCiFamily{"MirelCom.KL73DCiGetRecord",
                                     FamilyId::KL73DCi,
                                     false,
                                     22100,
                                     22104,
                                     22120,
                                     22121,
                                     22000,
                                     38400,
                                     QvKL73C_DLLInit,
                                     QvKL73C_GetW7SRNumber_LumCom,
                                     CollectorHeader,
                                     QvKL73C_Get7sChgComSpeed_LumCom,
                                     QvKL73C_Get77iAplMemoAll_LumCom,
                                     CollectorRawData};

// ---------------------------------------------------------------- header helpers

namespace KL76U8Stuff {

std::string HeaderName(const uint8_t* header) {
  return ReadFixedText(header, kName, 9);
}

std::wstring FileExtension(const uint8_t* header) {
  return GetFileExtension(header);
}

// Gives UTC seconds, or 0 for a start time that cannot be read or lies before 1970. Callers treat
// 0 as unknown.
int64_t StartTime(const uint8_t* header) {
  const std::string text = ReadFixedText(header, kStart, 15);
  std::tm tm{};
  if (!ParseDigitTime(text, tm)) return 0;
  if (tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 ||
      tm.tm_min > 59 || tm.tm_sec > 60)
    return 0;
  // Local wall-clock time: UTC = local + the bias in force then.
  const int64_t local = static_cast<int64_t>(timegm(&tm));
  // The bias is in minutes and is itself looked up by UTC, which is not known yet. The first
  // lookup uses the local time as if it were UTC, the second the time corrected by that guess,
  // which matters near a daylight-saving change. With a bias of -60, 12:00 local becomes 11:00
  // UTC.
  const auto zone = quorvel::platform::CurrentTimeZone();
  const int32_t guess = zone->BiasAt(local).value_or(0);
  const int32_t bias = zone->BiasAt(local + static_cast<int64_t>(guess) * 60).value_or(guess);
  const int64_t utc = local + static_cast<int64_t>(bias) * 60;
  return utc < 0 ? 0 : utc;
}

// Normally counts forward from the start: start 1000, 20 bytes and an interval of 60 give 10
// readings and 1000 + 9 * 60 = 1540. With exactly 32000 bytes and no 0x80 flag, or with an unknown
// start, it counts back from now by the age in the header instead.
int64_t LastDataTime(const uint8_t* header, int64_t now) {
  const uint16_t bytes = BlockU16(header, kDataBytes);
  const int64_t start = StartTime(header);
  if ((header[kFlag] == 0x80 || bytes != 32000) && start != 0) {
    const int64_t readings = bytes / 2;
    return readings >= 1 ? start + (readings - 1) * BlockU16(header, kInterval) : start;
  }
  return now - static_cast<int64_t>(BlockU32(header, kSeconds));
}

}  // namespace KL76U8Stuff

// Moves the data out, so the record has none left afterwards; anything that depends on the data
// must be worked out before this call. The header is copied, and hasHeader tells whether there was
// one.
KL76U8RecordData KL76U8RecData::TakeSaveRecord() {
  KL76U8RecordData r;
  r.serial = serial;
  r.loggerName = name;
  r.firstTime = firstTime;
  r.hasHeader = header != nullptr;
  if (header) std::copy_n(header->begin(), r.header.size(), r.header.begin());
  r.scaleText = memo;
  r.data = std::move(data);
  data.clear();
  return r;
}

// ---------------------------------------------------------------- probe and download

void CollectorReadInfo(const CollectorFamily& f, int32_t port, KL76U8RecData& record) {
  StorePortOf(f, port);
  // The logger is switched first, over the speed stored just above, and only then is the port
  // stored at the new speed. In the other order the command would go out at a speed the logger is
  // not yet using.
  if (f.speed(4) == 0) Fail(f.probeBase);
  if (f.cable) StoreCable(f, port, 2400);
  int32_t serial = 0;
  if (f.serialNumber(&serial) == 0) Fail(f.probeBase + 1);
  record.serial = static_cast<uint32_t>(serial);
  auto header = std::make_shared<Header7s>();
  int16_t io[2] = {0, 0};
  if (f.header(io, header->data(), 1) == 0) Fail(f.probeBase + 2);
  record.header = header;
  record.name = KL76U8Stuff::HeaderName(header->data());
  if (KL76U8Stuff::IsPv5Type(header->data())) {
    uint8_t memo[256] = {};
    // The memo is asked for twice into the same buffer; only the second result decides whether the
    // step failed.
    f.memo(memo);
    if (f.memo(memo) == 0) Fail(f.probeBase + 3);
    // Ends the text inside the buffer even if the library filled all 256 bytes.
    memo[sizeof memo - 1] = 0;
    record.memo = reinterpret_cast<const char*>(memo);
  }
}

// Needs a record filled by CollectorReadInfo and the library lock held. It changes the record's
// header in place when a number of readings is asked for, and fails with codes counted from
// downloadBase.
void CollectorDownload(const CollectorFamily& f, int32_t port, const ArgGetRecord& arg, KL76U8RecData& record,
                       const std::function<bool()>& cancelled, const std::function<void(const char*)>& phase) {
  const int32_t base = f.downloadBase;
  if (!record.header) Fail(base);
  record.data.clear();
  record.received.store(0);
  if (phase) phase("speed");
  if (f.speed(1) == 0) Fail(base + 1);
  if (f.cable)
    StoreCable(f, port, 19200);
  else
    quorvel::platform::Wait(1000);
  // Taken before the blocks are fetched, so that a long transfer does not move the time of the
  // last reading.
  const int64_t now = quorvel::platform::UtcNowSeconds();

  uint8_t* header = record.header->data();
  const uint16_t interval = BlockU16(header, kInterval);
  uint32_t bytes = BlockU16(header, kDataBytes);
  const int32_t n = arg.GetRecordCount(interval);
  // The collector reads its header again in every case, the cable only when a number of readings
  // is asked for.
  if (n > 0 || !f.cable) {
    // The request is in bytes and must fit 16 bits: 100 readings ask for 200, while 40000 readings
    // would be 80000 and are capped at 65535. That maximum also stands for no limit.
    const int64_t wanted = n > 0 ? std::min<int64_t>(2 * static_cast<int64_t>(n), 0xFFFF) : 0xFFFF;
    Header7s fresh{};
    if (phase) phase("header");
    int16_t io[2] = {0, static_cast<int16_t>(static_cast<uint16_t>(wanted))};
    if (f.header(io, fresh.data(), 1) == 0) Fail(base + 2);
    bytes = BlockU16(fresh.data(), kDataBytes);
    // The loop fetches the fresh header's first count, but the stored header takes the second one
    // in both places. LastDataTime and the reading count after the loop work from the stored
    // value.
    if (n > 0) {
      std::memcpy(header + kDataBytes, fresh.data() + kSecondCount, 2);
      std::memcpy(header + kSecondCount, fresh.data() + kSecondCount, 2);
    }
  }

  // The block number moves on only after a good block, so a failed one is asked for again with ack
  // 0. The failure count is not reset by a good block: two failures anywhere in the download end
  // it.
  int32_t block = 0, failures = 0, ack = 1;
  record.data.reserve(bytes);
  std::vector<uint8_t> buf(kBlockBuffer);
  while (bytes > 0) {
    const uint32_t wanted = std::min<uint32_t>(bytes, kBlock);
    int32_t req[2] = {static_cast<int32_t>(wanted), block};
    // The last argument is 1 for the call expected to fetch the rest. 2500 bytes go as 1024, 1024
    // and 452, and only the third call carries it.
    bool ok = f.rawData(req, buf.data(), ack, wanted == bytes ? 1 : 0) != 0;
    if (ok) {
      // The status byte holds the block number plus one, cut to 8 bits: block 0 answers 1 and
      // block 255 answers 0. A mismatch means the data is out of step, so it ends the download
      // rather than being retried.
      if (buf[kStatusByte] != static_cast<uint8_t>(block + 1)) Fail(base + 3);
      // What the call left as the block's size, never more than the block
      // asked for and the buffer holds; a block of no bytes is no block.
      const uint32_t count =
          std::min<uint32_t>({static_cast<uint32_t>(req[0]) & 0xFFFF, wanted, static_cast<uint32_t>(kBlock)});
      ok = count > 0;
      if (ok) {
        record.data.insert(record.data.end(), buf.begin(), buf.begin() + count);
        record.received.store(record.data.size());
        // Subtracts what arrived, not what was asked for, so a short block only leads to more
        // calls.
        bytes -= count;
        ++block;
        ack = 1;
      }
    }
    if (!ok) {
      ack = 0;
      ++failures;
      if (!f.cable) quorvel::platform::Wait(200);
    }
    if (failures == 2) Fail(base + 4);
    if (cancelled && cancelled()) throw cef::JsCancelException();
  }

  record.lastTime = KL76U8Stuff::LastDataTime(header, now);
  int64_t readings = BlockU16(header, kDataBytes) / 2;
  // An empty logger is no error here: the data stays empty, firstTime is left untouched and the
  // job answers with its no-data code.
  if (readings == 0) return;
  const int32_t kept = arg.GetRecordCount(interval);
  // A negative count means no limit. A limit that comes to zero readings is an error, unlike the
  // empty logger above, and so is a limited download whose last time is unknown.
  if (kept >= 0 && kept < readings) {
    if (kept == 0) Fail(base + 6);
    if (record.lastTime == 0) Fail(base + 7);
    // The newest readings are at the end, so the front is cut off: keeping 3 of 10 readings leaves
    // the last 6 of 20 bytes.
    const size_t keep = 2 * static_cast<size_t>(kept);
    if (record.data.size() > keep) record.data.erase(record.data.begin(), record.data.end() - keep);
    readings = kept;
  }
  if (record.data.empty()) Fail(base + 5);
  // Counts back from the last reading, so it also fits a shortened record: last time 1540, 3
  // readings and an interval of 60 give 1420.
  record.firstTime = record.lastTime - (readings - 1) * interval;
}

// ---------------------------------------------------------------- the job

CollectorGetRecord::CollectorGetRecord(const CollectorFamily& family, const std::string& jsName)
    : JsQueryFunction(family.queryName, jsName, true), m_family(family) {}

cef::JsQueryFunction* CollectorGetRecord::Clone() {
  return new CollectorGetRecord(m_family, GetJsName());
}

void CollectorGetRecord::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                                 const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  // These loggers sit behind a port: a comInfo without one is no request for them.
  if (!comInfo.usb) throw cef::JsArgumentException(ValueInvalidText(L"comInfo.com"));
  const int32_t port = comInfo.usb->port & 0xFFFF;
  const std::function<bool()> cancelled = [this] { return IsCancelled(); };

  // The steps before the first data block take most of a short download:
  // the page is told each one ({"phase": name}), since the percentage
  // counts data bytes only.
  const std::function<void(const char*)> phase = [&progress](const char* name) {
    // The name is put into the JSON without escaping, so phases must be plain words without quotes
    // or backslashes.
    progress.PostText(std::string("{\"phase\":\"") + name + "\"}");
  };

  auto record = std::make_shared<KL76U8RecData>();
  ArgGetRecord getArg;
  ArgSaveKlzFile saveArg;
  {
    // Declared before the release object and therefore destroyed after it: the port is closed
    // while the library is still held, on success and on exceptions alike. The block ends before
    // the save, so writing the file does not keep other jobs waiting.
    auto use = UseLibrary(cancelled);
    struct PortRelease {
      bool cable;
      // A port the transport still holds would keep every other port from it.
      ~PortRelease() {
        if (cable) QvKLCOMMON_CloseCom();
      }
    } release{m_family.cable};

    phase("logger");
    CollectorReadInfo(m_family, port, *record);
    // The serial is known only from the probe, so the model check cannot come earlier; it stands
    // before the download so that a foreign logger is not read out.
    ThrowUnsupportedComInfo(ReadsLogger(m_family, record->serial),
                            quorvel::com::ToStrModel(record->serial, 0));
    getArg.Parse(request);
    saveArg.Parse(request);
    if (saveArg.hasSave) {
      // The path macros need the name and serial the probe has just read. Making the path here
      // settles it before the long transfer starts.
      saveArg.SetMacroInputs(StringToWide(record->name, quorvel::platform::kCpAcp), record->serial,
                             GetLocalNow());
      saveArg.extension = KL76U8Stuff::FileExtension(record->header->data());
      saveArg.MakePath();
      if (IsCancelled()) throw cef::JsCancelException();
    }
    int64_t total = BlockU16(record->header->data(), kDataBytes);
    const int32_t n = getArg.GetRecordCount(BlockU16(record->header->data(), kInterval));
    // The percentage is measured against what will be fetched: a header of 32000 bytes with 100
    // readings asked for gives a total of 200.
    if (n >= 0) total = std::min<int64_t>(2 * static_cast<int64_t>(n), total);
    // Reads only the received counter, not the growing data vector, and shares ownership of the
    // record. Rounds up to a tenth: 1024 of 3000 bytes is shown as 34.2.
    std::shared_ptr<void> poll = progress.Start([record, total] {
      if (total == 0) return 0.0;
      const double received = static_cast<double>(record->received.load());
      return std::ceil(received * 1000.0 / static_cast<double>(total)) / 10.0;
    });
    CollectorDownload(m_family, port, getArg, *record, cancelled, phase);
    if (IsCancelled()) throw cef::JsCancelException();
  }

  picojson::object save;
  // Must be read before TakeSaveRecord, which empties the data.
  const bool hasData = !record->data.empty();
  if (saveArg.hasSave) {
    const KL76U8RecordData saveRecord = record->TakeSaveRecord();
    KL76U8SaveRecord job(saveArg, saveRecord);
    job.Execute();
    save = job.Result();
  }
  picojson::object error;
  // A logger without data still gets a success answer; the error object inside it carries the
  // family's no-data code.
  if (!hasData) error = MakeEmptyRecDataException(m_family.noDataCode).ToJsonObject();
  callback->Success(
      AnswerShapeB(request, hasData, saveArg.hasSave ? &save : nullptr, hasData ? nullptr : &error));
}

// ---------------------------------------------------------------- port scans and searchers

PortProvider::~PortProvider() = default;

namespace {

class SerialLayerPorts final : public PortProvider {
 public:
  std::string Selection(const std::string& family) override {
    const auto ids = quorvel::serial::FindBridgeIds(family);
    // An empty text means no bridge ids are known for the family; ScanPorts then finds no ports.
    return ids ? quorvel::serial::SelectionText(*ids) : std::string();
  }
  int32_t CheckPort(const char* selection, uint8_t present[256]) override {
    return Qv766UsbSerialEx_CheckPort(selection, present);
  }
  int32_t OpenComm(int32_t port, int32_t receiveSize, int32_t sendSize, int32_t baud,
                   int32_t* handle) override {
    return Qv766UsbSerialEx_OpenComm(port, receiveSize, sendSize, baud, handle);
  }
  int32_t CloseComm(int32_t handle) override { return Qv766UsbSerialEx_CloseComm(handle); }
};

std::mutex g_providerMutex;
std::shared_ptr<PortProvider> g_provider;

// Creates the default on first use. The caller gets its own shared pointer, so a provider replaced
// during a scan lives until that scan ends.
std::shared_ptr<PortProvider> Provider() {
  std::lock_guard lock(g_providerMutex);
  if (!g_provider) g_provider = std::make_shared<SerialLayerPorts>();
  return g_provider;
}

constexpr int32_t kBusy = QV766_ERR_BUSY;

// Fills the list with zero-based indexes and returns how many are valid, so entry 4 stands for
// port 5; that way all 256 ports fit a byte. If the check call fails, the result is 0 and the list
// is untouched.
int32_t ScanPorts(const char* family, std::mutex& familyLock, uint8_t list[256]) {
  const auto provider = Provider();
  const std::string selection = provider->Selection(family);
  uint8_t present[256] = {};
  if (selection.empty() || provider->CheckPort(selection.c_str(), present) != 0) return 0;
  int32_t usable = 0;
  for (int32_t i = 0; i < 256; ++i) {
    if (!present[i]) continue;
    int32_t handle = 0;
    int32_t result = 0;
    {
      // The lock is taken per port, so other users of it get a turn between ports. A busy port is
      // tried up to ten times, 10 ms apart, which holds the lock for about 100 ms.
      std::lock_guard lock(familyLock);
      for (int attempt = 0; attempt < 10; ++attempt) {
        handle = 0;
        result = provider->OpenComm(i + 1, 0x4000, 0x4000, 38400, &handle);
        if (result != kBusy) break;
        quorvel::platform::Wait(10);
      }
    }
    // Opened, or held by someone all along (a library that keeps it open).
    if (result == 0 || result == kBusy) list[usable++] = static_cast<uint8_t>(i);
    // Only an open that succeeded has a handle to close; a port counted as busy belongs to someone
    // else.
    if (result == 0) provider->CloseComm(handle);
  }
  return usable;
}

}  // namespace

// Passing null brings the default provider back at the next use.
void SetPortProviderForTesting(std::shared_ptr<PortProvider> provider) {
  std::lock_guard lock(g_providerMutex);
  g_provider = std::move(provider);
}

int32_t ScanKL76U8Ports(uint8_t list[256]) {
  return ScanPorts("KL76U8", KL76U8PortScanLock(), list);
}

int32_t ScanKL73DCiPorts(uint8_t list[256]) {
  return ScanPorts("KL73DCi", KL73DCiPortScanLock(), list);
}

CollectorSearchUsb::CollectorSearchUsb(const CollectorFamily& family) : m_family(family) {}

std::vector<ComInfoUsb>& CollectorSearchUsb::Search() {
  // The scan opens ports the command library may be using: while a download
  // or probe runs, the list stays as it is.
  std::unique_lock<CollectorLibraryLock> use(CollectorFamilyLock(), std::try_to_lock);
  if (!use.owns_lock()) return m_result;
  uint8_t list[256] = {};
  const int32_t n = m_family.cable ? ScanKL76U8Ports(list) : ScanKL73DCiPorts(list);
  std::vector<int32_t> found, listed;
  // Turns indexes into port numbers. The scan runs upwards, so this list is already sorted and
  // only the listed ports need sorting before the comparison.
  for (int32_t i = 0; i < n; ++i) found.push_back(list[i] + 1);
  for (const auto& d : m_result) listed.push_back(d.port);
  std::sort(listed.begin(), listed.end());
  // The same ports keep the list; a port that moved is a new list.
  if (found == listed) return m_result;
  ClearLists();
  for (int32_t port : found) {
    ComInfoUsb device;
    device.port = port;
    device.model = ModelText(m_family);
    m_result.push_back(device);
  }
  std::sort(m_result.begin(), m_result.end());
  return m_result;
}

// Throws when the device is not of this family or has no port, and returns null when no logger
// answers. It waits for the library without a way to cancel.
std::shared_ptr<SearchLoggerResult> CollectorSearchUsb::SearchLoggerViaOptical(const ComInfoUsb& device) {
  if (device.model != ModelText(m_family)) Fail(m_family.searchBase);
  if (device.port <= 0) Fail(m_family.searchBase + 1);
  auto use = UseLibrary({});
  if (m_family.cable)
    StoreCable(m_family, device.port, m_family.probeBaud);
  else
    m_family.dllInit(device.port, m_family.probeBaud);
  Header7s header{};
  int16_t io[2] = {0, 0};
  int32_t serial = 0;
  // The serial number is asked for only if the header was answered; both must succeed to count as
  // found.
  const bool found = m_family.header(io, header.data(), 1) != 0 && m_family.serialNumber(&serial) != 0;
  // Closed before the result is looked at, so the cable's port is released when nothing was found
  // as well.
  if (m_family.cable) QvKLCOMMON_CloseCom();
  if (!found) return nullptr;
  auto result = SearchLoggerResult::Create();
  result->Set(ComInfo(device), static_cast<uint32_t>(serial), header[37],
              StringToWide(KL76U8Stuff::HeaderName(header.data()), quorvel::platform::kCpAcp));
  return result;
}

KL76U8SearchUsb::KL76U8SearchUsb() : CollectorSearchUsb(kKL76U8Family) {}
KL73DCiSearchUsb::KL73DCiSearchUsb() : CollectorSearchUsb(kKL73DCiFamily) {}

// ---------------------------------------------------------------- registration

namespace {

// The job is registered under the name derived from the same family id as the namespace, so the
// two cannot drift apart.
void RegisterCollectorFamily(cef::JsRegistrar& registrar, const CollectorFamily& family) {
  AppendNamespace(registrar, family.family);
  registrar.AddQuery(std::make_shared<CollectorGetRecord>(family, JobNameOf(family.family)));
}

}  // namespace

std::shared_ptr<SearchUsbBase> MakeKL76U8Searcher() {
  return std::make_shared<KL76U8SearchUsb>();
}

std::shared_ptr<SearchUsbBase> MakeKL73DCiSearcher() {
  return std::make_shared<KL73DCiSearchUsb>();
}

void RegisterKL76U8JsFunctions(cef::JsRegistrar& registrar) {
  RegisterCollectorFamily(registrar, kKL76U8Family);
}

void RegisterKL73DCiJsFunctions(cef::JsRegistrar& registrar) {
  RegisterCollectorFamily(registrar, kKL73DCiFamily);
}

}  // namespace mirel::com
