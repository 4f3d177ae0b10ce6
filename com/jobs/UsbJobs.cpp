/*
 * Downloads the readings of two- and three-channel packet loggers over USB, saves them when the
 * request asks for it, and finds such loggers among the connected devices. The shared base runs a
 * query from arguments through download and save to the answer, while a template hands each device
 * step to the static functions of a family struct. Download fills the job's record, Save reads it,
 * and Forget drops it before the answer goes out. Library results become script exceptions through
 * the check functions, which also serve the display loggers. Both searchers run one scan template
 * over cached lists.
 */
#include "com/jobs/UsbJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComInfo.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "file/save/SaveRecord.h"
#include "lib/packetusb/PacketCodes.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/CodePage.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cmath>

namespace mirel::com {
namespace {

constexpr int32_t kTimeout = 2;
// Room per channel offered to the library. The same number bounds the count it returns, so the
// resize and the check after a download must keep using this one constant.
constexpr std::size_t kMaxReadings = 8000;

// ---- names of the library results ----

// The library's name of a result; codes it does not name are "ERROR".
const char* PacketName(int32_t result, bool threeChannel) {
  // The same number can carry another name in the other family, so the lookup needs to know which
  // library returned it.
  const char* name =
      quorvel::packetusb::ResultName(result, threeChannel ? quorvel::packetusb::Family::ThreeChannel
                                                          : quorvel::packetusb::Family::TwoChannel);
  return *name != '\0' ? name : "ERROR";
}

// The entry of a display library's result: the family's own names (its
// row's display column) first, then those all display libraries share;
// null for a result its library does not name.
const LibraryResult* DisplayEntry(int32_t result, FamilyId family) {
  // The first match wins, so a family's own entry hides a shared one with the same result.
  const std::span<const LibraryResult> tables[] = {FamilyOf(family).display.own, kDisplayResults};
  for (const auto& table : tables)
    for (const LibraryResult& entry : table)
      if (entry.result == result) return &entry;
  return nullptr;
}

// Tells the shared check how the packet libraries mark their special results: -21 is a logger
// without data, -23 a cancelled exchange. The channel count decides how missing data is reported
// and which name table is used.
void CheckPacket(bool threeChannel, int32_t result, const std::wstring& exportName, int32_t callId) {
  LibraryResultRule rule;
  rule.noDataCode = -21;
  rule.noDataAsExecute = !threeChannel;  // two channels: an ordinary failure with its own tag
  rule.cancelCode = -23;
  rule.codeName = [threeChannel](int32_t r) { return std::string(PacketName(r, threeChannel)); };
  CheckLibraryResult(rule, result, WStringToUtf8(exportName), callId);
}

// Percent rounded up to a tenth: 1 of 3 gives 333.3, then 334, then 33.4. The total must not be 0;
// both progress functions test that before they call.
double Percent(uint16_t total, uint16_t received) {
  return std::ceil(static_cast<double>(received) * 1000.0 / total) / 10.0;
}

// Failures found here rather than by the library: code1 alone tells them apart, as the text stays
// empty.
[[noreturn]] void ThrowExecute(int32_t code1) {
  throw cef::JsExecuteException(2, code1, 0, std::wstring());
}

// The library counted more readings than its arrays hold: a broken reply,
// told apart from the 9999 of a logger without readings by its text.
[[noreturn]] void ThrowBrokenCount() {
  throw cef::JsExecuteException(2, 9999, 0, kBrokenCountText);
}

// Passes the buffer's full size, so the reading is bounded by the array and not by a terminator
// the device may have left out.
std::string NameText(const char* buffer, std::size_t size) {
  return ReadFixedText(reinterpret_cast<const uint8_t*>(buffer), 0, size);
}

// First-sample time from the newest reading, in 64 bits so that an
// inconsistent header cannot wrap it.
int64_t FirstTime(int64_t last, std::size_t readings, uint16_t interval) {
  // With n readings there are n - 1 intervals between first and last: last 1000, 5 readings and
  // interval 60 give 1000 - 240 = 760. Needs at least one reading; both callers throw on an empty
  // channel first.
  return last - static_cast<int64_t>(readings - 1) * interval;
}

}  // namespace

const char* DisplayResultName(int32_t result, FamilyId family) {
  const LibraryResult* entry = DisplayEntry(result, family);
  return entry ? entry->name : "ERROR";
}

// Turns a display library's result into the script exception of its family. Here -31 means no data
// and -15 a cancel, unlike the packet libraries' -21 and -23. The name is looked up once and
// captured, so the rule's function ignores its argument.
void CheckDisplayResult(FamilyId family, int32_t result, const std::wstring& exportName, int32_t callId) {
  const char* name = DisplayResultName(result, family);
  LibraryResultRule rule;
  rule.noDataCode = -31;
  rule.cancelCode = -15;
  rule.codeName = [name](int32_t) { return std::string(name); };
  // A family with an error base of 0 keeps the rule's default kind of failure; the others get an
  // exception with their own number range.
  if (const int32_t base = FamilyOf(family).display.errorBase) {
    const LibraryResult* entry = DisplayEntry(result, family);
    rule.failure = LibraryResultRule::Failure::FamilyException;
    // With a base of 500, an entry of offset 3 gives 503, and a result without an entry gives 521.
    // The offset 21 is thus the place of the unnamed results.
    rule.familyErrorCode = base + (entry ? entry->offset : 21);
  }
  CheckLibraryResult(rule, result, WStringToUtf8(exportName), callId);
}

// The wrappers from here on fix the family, so that callers with a plain result, export name and
// call id cannot pair a result with another library's table.
void CheckWKL732Result(int32_t r, const std::wstring& e, int32_t id) {
  CheckDisplayResult(FamilyId::WKL732, r, e, id);
}
void CheckWKL730Result(int32_t r, const std::wstring& e, int32_t id) {
  CheckDisplayResult(FamilyId::WKL730, r, e, id);
}
void CheckKL32UiResult(int32_t r, const std::wstring& e, int32_t id) {
  CheckDisplayResult(FamilyId::KL32Ui, r, e, id);
}
void CheckKL30UiResult(int32_t r, const std::wstring& e, int32_t id) {
  CheckDisplayResult(FamilyId::KL30Ui, r, e, id);
}
// False selects the two-channel names and the two-channel handling of a logger without data.
void CheckKL3UiResult(int32_t r, const std::wstring& e, int32_t id) {
  CheckPacket(false, r, e, id);
}
void CheckKL39UResult(int32_t r, const std::wstring& e, int32_t id) {
  CheckPacket(true, r, e, id);
}

// Result -33 counts as finished once data are present; any other failure shows 0. A successful
// status with a total of 0 counts as complete, the opposite of the packet family.
double DisplayFamilyProgress(int32_t result, uint16_t total, uint16_t received, bool dataPresent) {
  if (result == -33) return dataPresent ? 100 : 0;
  if (result != 0) return 0;
  return total == 0 ? 100 : Percent(total, received);
}

// Any failing status gives 100 when data are present and 0 otherwise, so the caller's flag decides
// between not started and done. A total of 0 shows 0 and keeps the division from running on it.
double PacketFamilyProgress(int32_t result, uint16_t total, uint16_t received, bool dataPresent) {
  if (result != 0) return dataPresent ? 100 : 0;
  return total == 0 ? 0 : Percent(total, received);
}

// ---------------------------------------------------------------- download steps

void KL3UiReadNames(uint32_t serial, KL3UiRecData& record) {
  char name[64] = {}, ch1[64] = {}, ch2[64] = {};
  // The export delivers the logger's name as well, but only the channel names are kept: the
  // record's logger name comes from the request's connection. The last argument is the call id
  // that a failure reports, 5200 for names and 5201 for readings.
  CheckKL3UiResult(QvKl3UCom_GetMacName(serial, name, ch1, ch2, kTimeout), L"QvKl3UCom_GetMacName", 5200);
  record.channelName1 = NameText(ch1, sizeof ch1);
  record.channelName2 = NameText(ch2, sizeof ch2);
}

void KL39UReadNames(uint32_t serial, KL39URecData& record) {
  char name[64] = {}, ch1[64] = {}, ch2[64] = {}, ch3[64] = {};
  CheckKL39UResult(QvKl39UCom_GetMacName(serial, name, ch1, ch2, ch3, kTimeout), L"QvKl39UCom_GetMacName",
                   8200);
  record.channelName1 = NameText(ch1, sizeof ch1);
  record.channelName2 = NameText(ch2, sizeof ch2);
  record.channelName3 = NameText(ch3, sizeof ch3);
}

// Keeps the newest count readings by erasing from the front, where the oldest lie: 8000 readings
// and a count of 100 drop 7900. A count at or above the size changes nothing. The conditions are
// tested before the first erase, so a throw leaves the record whole.
void KL3UiKeepLastRecords(KL3UiRecData& record, int32_t count) {
  // The equal lengths matter because the number to drop is worked out from the first channel and
  // then erased from both. One code covers all three conditions here.
  if (count <= 0 || record.lastTime == 0 || record.ch1.size() != record.ch2.size()) ThrowExecute(9999);
  if (static_cast<std::size_t>(count) >= record.ch1.size()) return;
  const auto drop = static_cast<std::ptrdiff_t>(record.ch1.size() - static_cast<std::size_t>(count));
  record.ch1.erase(record.ch1.begin(), record.ch1.begin() + drop);
  record.ch2.erase(record.ch2.begin(), record.ch2.begin() + drop);
}

void KL39UKeepLastRecords(KL39URecData& record, int32_t count) {
  // Unlike the two-channel version, each failed condition has its own code, 8206 to 8209, so the
  // order of these tests decides which one is reported when several fail.
  if (count <= 0) ThrowExecute(8206);
  if (record.lastTime == 0) ThrowExecute(8207);
  if (record.ch1.size() != record.ch2.size()) ThrowExecute(8208);
  if (record.ch1.size() != record.ch3.size()) ThrowExecute(8209);
  if (static_cast<std::size_t>(count) >= record.ch1.size()) return;
  const auto drop = static_cast<std::ptrdiff_t>(record.ch1.size() - static_cast<std::size_t>(count));
  for (auto* ch : {&record.ch1, &record.ch2, &record.ch3}) ch->erase(ch->begin(), ch->begin() + drop);
}

// Reads the whole memory, trims it to the requested span and dates it. The order matters: the
// channels shrink to the real count first, the last time is set before trimming because trimming
// refuses a last time of 0, and the first time comes last.
void KL3UiReadRecords(uint32_t serial, const ArgGetRecord& arg, KL3UiRecData& record, int64_t now,
                      quorvel::file::TimeZoneReading& zone) {
  // Room the library fills (a full memory); no value of its own.
  record.ch1.resize(kMaxReadings);
  record.ch2.resize(kMaxReadings);
  const int32_t n =
      QvKl3UCom_GetRecData(serial, record.ch1.data(), record.ch2.data(), record.header.data(), 0, kTimeout);
  // The return value is a count when it is 0 or more and an error when negative. A negative value
  // that the check let through would turn into a huge unsigned number and stop at the next test.
  if (n < 0) CheckKL3UiResult(n, L"QvKl3UCom_GetRecData", 5201);
  // The library never fills more than the arrays hold; a larger count is a broken reply.
  if (static_cast<std::size_t>(n) > kMaxReadings) ThrowBrokenCount();
  // Cuts off the unfilled rest of the buffer; otherwise its zeros would pass for readings and
  // shift the first-sample time.
  record.ch1.resize(static_cast<std::size_t>(n));
  record.ch2.resize(static_cast<std::size_t>(n));
  record.lastTime = KL3UiStuff::LastDataTime(record.header, now, zone);
  // The header's interval goes in so that the request can be turned into a number of readings. A
  // negative answer means no trimming, while 0 reaches the trimming step and is refused there.
  const int32_t count = arg.GetRecordCount(record.header.Interval());
  if (count >= 0) KL3UiKeepLastRecords(record, count);
  // Catches a logger that returned 0 readings, which the trimming step can let pass, and protects
  // the step below from a count of 0.
  if (record.ch1.empty()) ThrowExecute(9999);
  // Uses the size after trimming, so the time belongs to the oldest reading kept and not to the
  // oldest one in the logger.
  record.firstTime = FirstTime(record.lastTime, record.ch1.size(), record.header.Interval());
}

void KL39UReadRecords(uint32_t serial, const ArgGetRecord& arg, KL39URecData& record, int64_t now,
                      quorvel::file::TimeZoneReading& zone) {
  record.ch1.resize(kMaxReadings);
  record.ch2.resize(kMaxReadings);
  record.ch3.resize(kMaxReadings);
  // Fills three channels and two header blocks in one call. Both blocks stay in the record, but
  // the last time and the interval used below come from the first one.
  const int32_t n = QvKl39UCom_GetRecData(serial, record.ch1.data(), record.ch2.data(), record.ch3.data(),
                                          record.header1.data(), record.header2.data(), 0, kTimeout);
  if (n < 0) CheckKL39UResult(n, L"QvKl39UCom_GetRecData", 8201);
  if (static_cast<std::size_t>(n) > kMaxReadings) ThrowBrokenCount();
  // All three channels take the same size here, which the trimming step later insists on.
  for (auto* ch : {&record.ch1, &record.ch2, &record.ch3}) ch->resize(static_cast<std::size_t>(n));
  record.lastTime = KL39UStuff::LastDataTime(record.header1, now, zone);
  const int32_t count = arg.GetRecordCount(record.header1.Interval());
  // Needs the last time set above; a logger with a last time of 0 ends there with 8207 when a
  // count was requested.
  if (count >= 0) KL39UKeepLastRecords(record, count);
  if (record.ch1.empty()) ThrowExecute(9999);
  record.firstTime = FirstTime(record.lastTime, record.ch1.size(), record.header1.Interval());
}

// ---------------------------------------------------------------- the jobs

PacketGetRecordBase::PacketGetRecordBase(const std::string& queryName, const std::string& jsName)
    : JsQueryFunction(queryName, jsName, true) {}

PacketGetRecordBase::~PacketGetRecordBase() = default;

// Ignores whether the page itself cancelled: either way the stored serial's download is to stop.
void PacketGetRecordBase::Cancel(bool) {
  m_cancel.Cancel();
}

// Runs one query: parse, refuse foreign models, settle the file path, download under polling,
// save, answer. Failures leave as exceptions, and Success is called once, as the last step.
void PacketGetRecordBase::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                                  const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  const uint32_t serial = comInfo.GetSerial();
  // Stored ahead of every library call of this query, so that a cancel during the download knows
  // which device it concerns.
  m_cancel.Store(serial);
  // Refuses a connection of another family before anything is sent to the device.
  ThrowUnsupportedComInfo(Accepts(comInfo), comInfo.GetModel());

  ArgGetRecord getArg;
  getArg.Parse(request);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = Extension();
  // The time zone is read once for the whole query, when a step first needs it.
  quorvel::file::TimeZoneReading zone;
  if (saveArg.hasSave) {
    // The macro inputs must be in place before the path is made from them. The path is settled
    // before the download, and the cancel test that follows keeps a query cancelled meanwhile from
    // starting a transfer.
    saveArg.SetMacroInputs(comInfo.GetLoggerName(), serial, GetLocalNow(zone));
    saveArg.MakePath();
    if (IsCancelled()) throw cef::JsCancelException();
  }

  // The record holds the name as bytes in the system's ANSI code page, the same one the searcher
  // uses to decode the device's name.
  const std::string loggerName = WStringToMultiByte(comInfo.GetLoggerName(), quorvel::platform::kCpAcp);
  struct Cleanup {
    PacketGetRecordBase* job;
    // Drops the readings on every way out, exceptions included. On success Forget has already run
    // by then, so it must bear being called twice. The object stands outside the polling block, so
    // polling ends before the record goes.
    ~Cleanup() { job->Forget(); }
  } cleanup{this};
  {
    // Released before the save: polling stops first.
    // Between the library's return and the readings being worked in, the
    // library reports no transfer while no data is present yet; the bar
    // never moves back for that moment.
    auto highest = std::make_shared<double>(0.0);
    // The highest value is shared with the polling function because that function may be copied
    // and must keep one value across its calls.
    std::shared_ptr<void> poll = progress.Start([this, serial, highest] {
      uint16_t total = 0, received = 0;
      const int32_t result = ReceiveStatus(serial, total, received);
      *highest = std::max(*highest, PacketFamilyProgress(result, total, received, m_dataPresent.load()));
      // For example 99.5, then a status that fails before the data flag is set: the raw value is
      // 0, but 99.5 is returned. Once the flag is set the raw value becomes 100 and passes.
      return *highest;
    });
    // Marks the time in which the library may be inside an exchange for this job. The destructor
    // lowers the flag when Download throws, too.
    struct InLibrary {
      std::atomic<bool>& flag;
      explicit InLibrary(std::atomic<bool>& f) : flag(f) { flag.store(true); }
      ~InLibrary() { flag.store(false); }
    };
    {
      InLibrary inLibrary(m_inLibrary);
      // Tested after the flag is raised, so a cancel that came just before is noticed here instead
      // of falling between the two.
      if (IsCancelled()) throw cef::JsCancelException();
      try {
        // The channel names cost an exchange of their own and are read only for a save. The
        // current time is taken as the call is made, before the transfer, and serves as the
        // reception time for dating the readings.
        Download(serial, getArg, saveArg.hasSave, quorvel::platform::UtcNowSeconds(), loggerName, zone);
      } catch (...) {
        // The abort that a cancel sends ends whatever exchange is
        // pending (the names read too), which then fails with a
        // receive error: the query still ends as cancelled.
        if (IsCancelled()) throw cef::JsCancelException();
        throw;
      }
    }
    // Set only after the readings are complete in the record; from then on a status without a
    // transfer counts as 100 percent.
    m_dataPresent.store(true);
    // The last cancel test in this method, placed before the save so that a cancelled query writes
    // no file.
    if (IsCancelled()) throw cef::JsCancelException();
  }
  picojson::object save;
  if (saveArg.hasSave) save = Save(saveArg, zone);
  // A null pointer tells the answer that no save was requested, as distinct from a save with an
  // empty result.
  const std::string answer = AnswerShapeA(request, saveArg.hasSave ? &save : nullptr);
  // The readings go before the answer does: a page that asks again at once
  // finds this worker free instead of waking another one.
  Forget();
  callback->Success(answer);
}

template <typename Family>
PacketGetRecord<Family>::PacketGetRecord(const std::string& jsName)
    : PacketGetRecordBase(Family::kQueryName, jsName) {}

template <typename Family>
cef::JsQueryFunction* PacketGetRecord<Family>::Clone() {
  // The new job gets only the script name, so it starts without the readings or the cancel state
  // of this one.
  return new PacketGetRecord<Family>(GetJsName());
}

template <typename Family>
bool PacketGetRecord<Family>::Accepts(const ComInfo& comInfo) const {
  return Family::Accepts(comInfo);
}

template <typename Family>
void PacketGetRecord<Family>::Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames,
                                       int64_t now, const std::string& loggerName,
                                       quorvel::file::TimeZoneReading& zone) {
  // Starts from a fresh record, so nothing of an earlier download by the same job can mix with
  // this one. Serial and logger name are set here because the family's steps fill in only
  // channels, headers and times.
  m_record = typename Family::Record();
  m_record.serial = serial;
  m_record.loggerName = loggerName;
  Family::Download(serial, getArg, readNames, now, m_record, zone);
}

template <typename Family>
picojson::object PacketGetRecord<Family>::Save(const ArgSaveFile& saveArg,
                                               quorvel::file::TimeZoneReading& zone) {
  return Family::Save(saveArg, m_record, zone);
}

template <typename Family>
int32_t PacketGetRecord<Family>::ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) const {
  return Family::ReceiveStatus(serial, total, received);
}

template <typename Family>
void PacketGetRecord<Family>::CancelExport(uint32_t serial) const {
  Family::CancelExport(serial);
}

// The template's member bodies stand in this source file, so each family needs an instantiation
// here for other sources to link against it.
template class PacketGetRecord<KL3UiFamily>;
template class PacketGetRecord<KL39UFamily>;

const char KL3UiFamily::kQueryName[] = "MirelCom.KL3UiGetRecord";
bool KL3UiFamily::Accepts(const ComInfo& comInfo) {
  // The serial number alone yields the model code here, so the model text of the request plays no
  // part.
  return FamilyOf(kFamily).HasModelCode(quorvel::com::ToModelCode(comInfo.GetSerial()));
}

void KL3UiFamily::Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                           Record& record, quorvel::file::TimeZoneReading& zone) {
  if (readNames) KL3UiReadNames(serial, record);
  KL3UiReadRecords(serial, getArg, record, now, zone);
}

picojson::object KL3UiFamily::Save(const ArgSaveFile& saveArg, const Record& record,
                                   quorvel::file::TimeZoneReading& zone) {
  KL3UiSaveRecord job(saveArg, record);
  // Must precede Execute: it hands on the query's one time-zone reading, so the saved times agree
  // with those worked out during the download.
  job.UseTimeZone(&zone);
  job.Execute();
  return job.Result();
}

int32_t KL3UiFamily::ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) {
  int16_t got = 0;
  const int32_t result = QvKl3UCom_GetRcvStatus(serial, &total, &got);
  // The export reports the count as a signed 16-bit number. The cast restores the upper half of
  // the range: -25536 becomes 40000.
  received = static_cast<uint16_t>(got);
  return result;
}

void KL3UiFamily::CancelExport(uint32_t serial) {
  QvKl3UCom_CancelCom(serial);
}

const char KL39UFamily::kQueryName[] = "MirelCom.KL39UGetRecord";
bool KL39UFamily::Accepts(const ComInfo& comInfo) {
  // Goes by the model text, since this model has the code 0 in the model table and is not told by
  // a code from its serial.
  return FamilyOf(kFamily).HasModel(comInfo.GetModel());
}

void KL39UFamily::Download(uint32_t serial, const ArgGetRecord& getArg, bool readNames, int64_t now,
                           Record& record, quorvel::file::TimeZoneReading& zone) {
  if (readNames) KL39UReadNames(serial, record);
  KL39UReadRecords(serial, getArg, record, now, zone);
}

picojson::object KL39UFamily::Save(const ArgSaveFile& saveArg, const Record& record,
                                   quorvel::file::TimeZoneReading& zone) {
  KL39USaveRecord job(saveArg, record);
  job.UseTimeZone(&zone);
  job.Execute();
  return job.Result();
}

int32_t KL39UFamily::ReceiveStatus(uint32_t serial, uint16_t& total, uint16_t& received) {
  int16_t got = 0;
  const int32_t result = QvKl39UCom_GetRcvStatus(serial, &total, &got);
  received = static_cast<uint16_t>(got);
  return result;
}

void KL39UFamily::CancelExport(uint32_t serial) {
  QvKl39UCom_CancelCom(serial);
}

// ---------------------------------------------------------------- searchers

namespace {

// Both packet searchers: rescan only when the device count changed.
template <typename Enumerate, typename Identify>
std::vector<ComInfoUsb>& PacketSearch(SearchUsbBase& searcher, int32_t count, Enumerate enumerate,
                                      Identify identify) {
  // A negative count is a failure of the library. Emptying both lists also makes the next search
  // that counts a device scan again.
  if (count < 0) {
    searcher.ClearLists();
    return searcher.m_result;
  }
  // Compared with all enumerated devices, not with the accepted ones: with three devices on the
  // driver and one of this family, the lists hold 3 and 1, and a count of 3 still uses the cache.
  if (static_cast<std::size_t>(count) == searcher.m_enumerated.size()) return searcher.m_result;
  searcher.ClearLists();
  for (int32_t i = 0; i < count; ++i) {
    uint32_t serial = 0;
    int16_t code = 0;
    char name[64] = {};
    // A device that cannot be enumerated enters neither list. The enumerated list then stays
    // shorter than the count, so the next search tries again.
    if (enumerate(static_cast<uint16_t>(i), serial, code, name) != 0) continue;
    ComInfoUsb device;
    device.serial = serial;
    device.port = 0;
    device.model = identify.Model(serial, static_cast<uint16_t>(code));
    // Added before the family test, because the cache check counts foreign devices as well.
    searcher.m_enumerated.push_back(device);
    std::string loggerName;
    if (!identify.Accept(serial, static_cast<uint16_t>(code), loggerName)) continue;
    device.name = StringToWide(loggerName, quorvel::platform::kCpAcp);
    searcher.m_result.push_back(device);
  }
  std::sort(searcher.m_result.begin(), searcher.m_result.end());
  return searcher.m_result;
}

struct KL3UiIdentify {
  std::wstring Model(uint32_t serial, uint16_t) const { return quorvel::com::ToStrModel(serial, 0); }
  // The model code is tested first, as it needs no exchange; foreign loggers are thus never sent
  // this family's requests. After that the device must answer both requests to be listed.
  bool Accept(uint32_t serial, uint16_t, std::string& name) const {
    if (!FamilyOf(FamilyId::KL3Ui).HasModelCode(quorvel::com::ToModelCode(serial))) return false;
    // Only the success of this request matters here; the block's contents are dropped.
    uint8_t block[64] = {};
    if (QvKl3UCom_GetRecTbl2(serial, block, kTimeout) != 0) return false;
    char logger[64] = {}, ch1[64] = {}, ch2[64] = {};
    if (QvKl3UCom_GetMacName(serial, logger, ch1, ch2, kTimeout) != 0) return false;
    name = NameText(logger, sizeof logger);
    return true;
  }
};

struct KL39UIdentify {
  // Needs the unit code beside the serial, where the two-channel version does with the serial
  // alone.
  std::wstring Model(uint32_t serial, uint16_t unit) const {
    return quorvel::com::ToStrModelKL3U(serial, unit);
  }
  bool Accept(uint32_t serial, uint16_t unit, std::string& name) const {
    // The unit code 1096 from the enumeration marks the model, and the test comes before any
    // exchange with the device.
    if (unit != models::kKL39UUnitCode) return false;
    uint8_t block1[64] = {}, block2[64] = {};
    if (QvKl39UCom_GetRecTbl2(serial, block1, block2, kTimeout) != 0) return false;
    char logger[64] = {}, ch1[64] = {}, ch2[64] = {}, ch3[64] = {};
    if (QvKl39UCom_GetMacName(serial, logger, ch1, ch2, ch3, kTimeout) != 0) return false;
    name = NameText(logger, sizeof logger);
    return true;
  }
};

}  // namespace

std::vector<ComInfoUsb>& KL3UiSearchUsb::Search() {
  return PacketSearch(
      *this, QvKl3UCom_IsConnect(),
      [](uint16_t i, uint32_t& s, int16_t& c, char* n) {
        // Adapts this library's export to the form the shared scan calls and adds the time-out.
        return QvKl3UCom_GetConctMachInfo(i, &s, &c, n, kTimeout);
      },
      KL3UiIdentify{});
}

std::vector<ComInfoUsb>& KL39USearchUsb::Search() {
  return PacketSearch(
      *this, QvKl39UCom_IsConnect(),
      [](uint16_t i, uint32_t& s, int16_t& c, char* n) {
        return QvKl39UCom_GetConctMachInfo(i, &s, &c, n, kTimeout);
      },
      KL39UIdentify{});
}

// ---------------------------------------------------------------- registration

std::shared_ptr<SearchUsbBase> MakeKL3UiSearcher() {
  return std::make_shared<KL3UiSearchUsb>();
}

std::shared_ptr<SearchUsbBase> MakeKL39USearcher() {
  return std::make_shared<KL39USearchUsb>();
}

void RegisterKL3UiJsFunctions(cef::JsRegistrar& registrar) {
  // The namespace goes in ahead of the query whose script name lies within it.
  AppendNamespace(registrar, FamilyId::KL3Ui);
  registrar.AddQuery(std::make_shared<KL3UiGetRecord>(JobNameOf(FamilyId::KL3Ui)));
}

void RegisterKL39UJsFunctions(cef::JsRegistrar& registrar) {
  AppendNamespace(registrar, FamilyId::KL39U);
  registrar.AddQuery(std::make_shared<KL39UGetRecord>(JobNameOf(FamilyId::KL39U)));
}

}  // namespace mirel::com
