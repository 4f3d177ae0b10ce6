/*
 * Runs the Bluetooth LE search and the Bluetooth LE download jobs that scripts call. The search
 * lets a watcher's handler fill a list with one record per serial, posts what it hears as progress
 * and answers the list when the time is up. The downloads share one frame, DoQuery: it checks the
 * request, opens the link, hands over to the family's Exchange, closes the link and only then
 * saves and answers. Exchange leaves its results in the job's command members, so HasRecords,
 * LoggerName and Save make sense only after it has run. A failed step is thrown as an ExecResult
 * with the family's step code, which DoQuery turns into an ExecutorException.
 */
#include "com/jobs/BleJobs.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/Families.h"
#include "com/jobs/HardwareRows.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "com/records/UsbRecords.h"
#include "file/QvFlAdapters.h"
#include "file/save/BleSaveRecord.h"
#include "lib/QvFl/QvFl.h"
#include "platform/Clock.h"
#include "platform/Simulation.h"
#include "platform/TimeZone.h"

#include <algorithm>

namespace mirel::com {
namespace {

using quorvel::com::ExecResult;

// These go first into a JsExecuteException: 2 when the answer for a download without records
// cannot be built, 8 when the search's watcher does not start.
constexpr int32_t kTagApiExecute = 2;
constexpr int32_t kTagComBle = 8;

// Leaves `out` untouched when the key is missing or holds another type, so the caller's default
// survives. A 1 or a "true" in quotes counts as missing, not as an error.
bool ReadOptionalBool(const picojson::object& o, const char* key, bool& out) {
  auto it = o.find(key);
  if (it == o.end() || !it->second.is<bool>()) return false;
  out = it->second.get<bool>();
  return true;
}

// A total that is not known yet (0 or less) gives 0 instead of a division by zero. Nothing is
// capped: 50 of 200 gives 25, and 210 of 200 would give 105.
double Percent(double received, double total) {
  return total > 0 ? received * 100.0 / total : 0.0;
}

// Puts the computer's zone into a logger's settings block as the block holds
// it: minus the bias at `timeDiffAt`, minus the daylight bias (the minutes
// daylight time adds) at `daylightAt`, both 16-bit minutes; 0 and 60 when the
// zone cannot be read.
template <typename Block>
void PutZone(Block& block, size_t timeDiffAt, size_t daylightAt) {
  int16_t timeDiff = 0;
  int16_t daylight = 60;
  quorvel::platform::TimeZoneInformation info;
  const auto state =
      quorvel::platform::CurrentTimeZone()->GetInformation(quorvel::platform::UtcNowSeconds(), info);
  if (state != quorvel::platform::TimeZoneState::Invalid) {
    // The system's bias is what must be added to local time to reach UTC, so the sign is turned
    // here. Japan has a bias of -540 and is stored as 540; a daylight bias of -60 is stored as 60.
    timeDiff = static_cast<int16_t>(-info.bias);
    daylight = static_cast<int16_t>(-info.daylightBias);
  }
  // Each value goes in low byte first: 540 is 0x021C and becomes 1C 02. The step through uint16_t
  // keeps the bit pattern of a negative value, so -300 is 0xFED4 and becomes D4 FE. The block must
  // reach at least one byte past each offset.
  for (const auto& [at, value] : {std::pair{timeDiffAt, timeDiff}, std::pair{daylightAt, daylight}}) {
    block[at] = static_cast<uint8_t>(static_cast<uint16_t>(value));
    block[at + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
  }
}

// A save whose path turned out unusable only after the download (the name
// the logger gave makes another path than the one checked before): the
// readings are answered, the save reports why it did not happen.
// A save refused once the records are in (the logger's own name made
// another path, or the folder changed meanwhile): the path it tried and the
// program's text, which names the cause.
picojson::object LateSaveFailure(const ArgSaveFile& arg, const mirel::Exception& e) {
  // Uses attemptedPath, since `path` need not hold the refused one. 901 is also the code of a
  // failed write; the 0 after it means that the library gave no result of its own.
  return MakeSaveResult(arg.attemptedPath, false, e.message, 901, 0);
}

}  // namespace

// ---------------------------------------------------------------------------
// app.com.searchBLE

bool SearchBLEPrm::Reports(uint32_t serial) const {
  // The decision rests on the model code within the serial, so a unit is heard only when its own
  // model's flag is set. WKL767B is reported whatever the flags say, and a model without a case
  // here is dropped.
  switch (quorvel::com::ToModelCode(serial)) {
    case models::kKL24.code:
      return KL24;
    case models::kKL28.code:
      return KL28;
    case models::kKL29.code:
      return KL29;
    case models::kKL27.code:
      return KL27;
    case models::kKL34wb.code:
      return KL34wb;
    case models::kKL38wb.code:
      return KL38wb;
    case models::kKL37wb.code:
      return KL37wb;
    case models::kKL34A.code:
      return KL34A;
    case models::kKL38A.code:
      return KL38A;
    case models::kWKL764B.code:
      return WKL764B;
    case models::kWKL768B.code:
      return WKL768B;
    case models::kWKL769B.code:
      return WKL769B;
    case models::kWKL763B.code:
      return WKL763B;
    case models::kWKL767B.code:
      return true;
    default:
      return false;
  }
}

JsSearchBLE::JsSearchBLE(const std::string& jsName)
    : cef::JsQueryFunction("MirelCom.JsSearchBLE", jsName, true) {}

JsSearchBLE::~JsSearchBLE() = default;

cef::JsQueryFunction* JsSearchBLE::Clone() {
  return new JsSearchBLE(GetJsName());
}

// The flags cannot make a request fail, because ReadOptionalBool skips what it cannot use. A
// timeout below 1 is refused.
std::shared_ptr<SearchBLEPrm> JsSearchBLE::ParseArg(const picojson::value& argument) {
  auto prm = std::make_shared<SearchBLEPrm>();
  const picojson::object& o = cef::ArgAsObject(argument);
  ReadOptionalBool(o, "force", prm->force);
  // Pairs each request key with the field it sets. A model added to the search needs its row here
  // and its case in SearchBLEPrm::Reports; with only one of them the flag has no effect.
  const std::pair<const char*, bool*> flags[] = {
      {"KL24", &prm->KL24},       {"KL28", &prm->KL28},       {"KL29", &prm->KL29},
      {"KL27", &prm->KL27},       {"gex87bt", &prm->gex87bt}, {"KL34wb", &prm->KL34wb},
      {"KL38wb", &prm->KL38wb},   {"KL37wb", &prm->KL37wb},   {"KL34A", &prm->KL34A},
      {"KL38A", &prm->KL38A},     {"WKL764B", &prm->WKL764B}, {"WKL768B", &prm->WKL768B},
      {"WKL769B", &prm->WKL769B}, {"WKL763B", &prm->WKL763B},
  };
  for (const auto& [key, flag] : flags) ReadOptionalBool(o, key, *flag);
  int32_t timeout = 0;
  // A return of 0 means that a number was read. Otherwise the default timeout stays. The unit is
  // seconds, as the wait in DoQuery multiplies it by 1000.
  if (cef::GetJsonInt32(o, "timeout", timeout) == 0) {
    if (timeout < 1) throw cef::JsArgumentException(ValueInvalidText(L"timeout"));
    prm->timeout = timeout;
  }
  return prm;
}

// Takes its own reference under the lock and stops the watcher after releasing it, so the watcher
// cannot vanish during Stop and m_mutex is not held meanwhile. Before DoQuery has stored a watcher
// there is nothing to stop here.
void JsSearchBLE::Cancel(bool) {
  std::shared_ptr<quorvel::com::BleWatcher1> watcher;
  {
    std::lock_guard lock(m_mutex);
    watcher = m_watcher;
  }
  if (watcher) watcher->Stop();
}

// This thread only waits while the watcher's handler gathers the records. Progress is shared
// because the handler and the current-progress slot hold it as well as this call.
void JsSearchBLE::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                          const cef::JsQueryCallbackRef& callback) {
  auto progress = std::make_shared<Progress>(this, browser, argument, callback);
  const auto prm = ParseArg(argument);

  // The records heard, one per serial in the order first heard. Touched by
  // the handler while the watcher runs and by this thread after it stopped.
  std::mutex listMutex;
  std::vector<std::shared_ptr<ComInfoBLE>> list;

  auto watcher = std::make_shared<quorvel::com::BleWatcher1>(quorvel::ble::DefaultRadio());
  watcher->serialFilter = [prm](uint32_t serial) { return prm->Reports(serial); };
  // The handler holds `list` and `listMutex` by reference, so it must not run once this call has
  // returned. They are declared before `stopOnExit`, whose destructor therefore stops the watcher
  // while both still exist.
  watcher->onFound = [&list, &listMutex,
                      progress](const std::shared_ptr<quorvel::com::BleDeviceQuorvel>& device) {
    std::shared_ptr<ComInfoBLE> record;
    {
      std::lock_guard lock(listMutex);
      // The serial is the identity of a logger. Repeated advertisements of one unit find its entry
      // again, so the answer holds each serial once.
      auto it = std::find_if(list.begin(), list.end(),
                             [&](const auto& r) { return r->serial == device->serialNumber; });
      if (it == list.end()) {
        record = ComInfoBLE::FromDevice(device);
        list.push_back(record);
      } else if (!device->GetHeard().localName.empty()) {
        // A new record in place of the old one (others may be reading the
        // old one): the new name and device, the credentials kept.
        record = ComInfoBLE::FromDevice(device);
        // Must come before the entry is replaced, as `*it` still points to the old record that
        // holds the credentials.
        record->CopyCredentialsFrom(**it);
        *it = record;
      } else {
        // An advertisement without a name must not wipe out a name heard earlier, so the record in
        // the list stays and is posted again.
        record = *it;
      }
    }
    // Posting and registering happen outside the list's lock. The local shared pointer keeps the
    // record alive even if a later advertisement replaces it in the list.
    progress->PostText(record->ToJson());
    ComRegistry::Instance().PutBleDevice(record);
  };
  // The router reaches the search's progress on cancel.
  SetCurrentProgress(progress);
  {
    // From here on Cancel can reach the watcher. The lock pairs with the one in Cancel, which may
    // run on another thread.
    std::lock_guard lock(m_mutex);
    m_watcher = watcher;
  }
  // However the query ends, no handler runs after it.
  struct StopOnExit {
    quorvel::com::BleWatcher1& watcher;
    // An exception leaving a destructor ends the program, and this one also runs while a cancel or
    // start failure is being passed up, so whatever Stop throws is dropped.
    ~StopOnExit() {
      try {
        watcher.Stop();
      } catch (...) {
      }
    }
  } stopOnExit{*watcher};

  try {
    watcher->Start();
  } catch (const quorvel::ble::Error& e) {
    // No Bluetooth service, no adapter, an adapter that is off, or a bus
    // that refused: the page learns which from its Bluetooth code.
    throw cef::JsExecuteException(kTagComBle, static_cast<int32_t>(quorvel::com::BleLinkCode(e.code)), 0,
                                  Utf8ToWString(e.what()));
  }
  const int64_t start = quorvel::platform::ClockMillis();
  // The product is taken in 64 bits: a timeout of 3,000,000 seconds is 3,000,000,000 ms, more than
  // an int32_t holds. Waiting in slices of 200 ms lets a cancel be noticed within about that time.
  while (quorvel::platform::ClockMillis() - start < static_cast<int64_t>(prm->timeout) * 1000) {
    quorvel::platform::Wait(200);
    if (IsCancelled()) throw cef::JsCancelException();
  }
  // Stops before the answer is built, so that no late advertisement changes the list. `stopOnExit`
  // calls Stop once more on the way out.
  watcher->Stop();

  picojson::array answer;
  {
    std::lock_guard lock(listMutex);
    for (const auto& r : list) answer.emplace_back(r->ToJsonObject());
  }
  // On the system's Bluetooth, a company id left unset hears none of the
  // maker's loggers: the answer says so after the records.
  if (quorvel::platform::SimScenarioPath().empty() && !quorvel::com::MakerCompanyIdSet())
    answer.emplace_back(NoteRow(NoBluetoothCompanyText(), "setup"));
  callback->Success(picojson::value(answer).serialize());
}

// ---------------------------------------------------------------------------
// The download jobs' frame

void ThrowOnStepFailure(const ExecResult& result, uint32_t stepCode) {
  // Throws the ExecResult itself, not an exception class. DoQuery catches that type around the
  // open and the exchange, so a step run outside that block would let it escape unconverted.
  if (result.isSuccess()) return;
  // The step code goes in front and the executor's first value behind it: a failure with value 5
  // in step 17003 carries 17003, then 5.
  ExecResult withStep(result.kind, result.text, stepCode, result.value(0));
  // A result never holds more than two values: the step, then the executor's own.
  throw withStep;
}

BleGetRecordBase::BleGetRecordBase(const std::string& queryName, const std::string& jsName)
    : cef::JsQueryFunction(queryName, jsName, true) {}

BleGetRecordBase::~BleGetRecordBase() = default;

void BleGetRecordBase::Cancel(bool byPage) {
  // A page's cancel lets a running command finish its abort; the router's
  // (or a closing view's) stops at once.
  m_executor.cancelJob(!byPage);
}

// The cancel exception is no ExecResult, so it passes DoQuery's conversion unchanged, while the
// link is still closed on the way out.
void BleGetRecordBase::CheckCancelled() const {
  if (IsCancelled()) throw cef::JsCancelException();
}

// These numbers belong to the Bluetooth commands and differ from those of the optical job, where
// count is 0 and hour is 2. The range needs no conversion here: hours are sent as hours, while the
// optical job turns them into minutes.
int32_t BleGetRecordBase::RecordMode(const ArgGetRecord& getArg) {
  switch (getArg.mode) {
    case ArgGetRecord::All:
      return 0;
    case ArgGetRecord::Count:
      return 2;
    case ArgGetRecord::Hour:
      return 3;
    case ArgGetRecord::DataId:
      return 1;
    default:
      quorvel::detail::ThrowSeriousError("BleGetRecord", 0, "illegal value.");
  }
}

// Returns only when the executor reported success, so the lines after a Run may read the command's
// result without a check.
void BleGetRecordBase::Run(quorvel::com::Icmd& command, int32_t timeoutMs, uint32_t stepCode) {
  ThrowOnStepFailure(m_executor.execute(command, timeoutMs), stepCode);
}

// The break goes out to every logger, the authentication only to a locked one. An unlocked logger
// returns without a cancel check, so the next check is the one after the caller's following
// command.
void BleGetRecordBase::BreakAndAuthenticate(bool locked, uint32_t passcode) {
  const auto& codes = Codes();
  ThrowOnStepFailure(m_executor.sendBreak(), codes.connection);
  if (!locked) return;
  quorvel::com::WKL766B::CmdBleAuth auth(passcode);
  auth.setResponseTimeout(3000);
  Run(auth, 5000, codes.auth);
  CheckCancelled();
}

void BleGetRecordBase::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                               const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  const uint32_t serial = comInfo.GetSerial();
  // The order of the tests matters: `ble` is checked before its device is read. The reference to
  // `*comInfo.ble` and the later uses of its device rely on this line having thrown for anything
  // else.
  ThrowUnsupportedComInfo(comInfo.ble && comInfo.ble->device && IsTargetModel(serial), comInfo.GetModel());
  const ComInfoBLE& info = *comInfo.ble;

  ArgGetRecord getArg;
  getArg.Parse(request);
  // Read before the link is opened, so a request refused for its password never touches the
  // logger.
  const uint32_t passcode = ReadPasscode(request, info);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = ExtensionOfCode(quorvel::com::ToModelCode(serial), L"klz");
  // Taken once and used for both paths, the one checked now and the one made after the download.
  // Only the logger's name can then make them differ, not the time that passed.
  const int64_t now = GetLocalNow();
  if (saveArg.hasSave) {
    // The path is checked (and its folder made) before the logger is
    // touched, so a clash never costs a download.
    saveArg.SetMacroInputs(comInfo.GetLoggerName(), serial, now);
    saveArg.MakePath();
    CheckCancelled();
  }
  // A lock state that the connection does not know counts as unlocked, and then no authentication
  // is sent.
  const bool locked = info.IsSecurityLock().value_or(false);
  const auto& codes = Codes();
  const auto device = info.device;

  progress.State().store(kProgressRunning);
  {
    // Cleans up after success, failure and cancel alike. Its block ends before the save, so the
    // logger's link is not held while the file is written.
    struct Finish {
      BleGetRecordBase& job;
      const Progress& progress;
      const std::shared_ptr<quorvel::com::BleDeviceQuorvel>& device;
      ~Finish() {
        try {
          job.m_executor.close();
        } catch (...) {
        }
        // The passcode stays with the job, not with the shared device object.
        device->passcode = 0;
        progress.State().store(kProgressIdle);
      }
    } finish{*this, progress, device};
    // Set only once `finish` exists, so every way out from here clears the passcode again.
    if (CarriesPasscode()) device->passcode = info.GetPasscode();
    try {
      // A platform failure while the link is set up (no Bluetooth, a refused
      // notification request) is the open step's failure with its own code.
      ExecResult opened = ExecResult::Success();
      // Only the open is wrapped here. The Bluetooth error becomes an ExecResult, so that it gets
      // the open step's code like an ordinary refusal.
      try {
        opened = m_executor.open(device, 0);
      } catch (const quorvel::ble::Error& e) {
        opened = quorvel::com::BleOpenFailure(e);
      }
      ThrowOnStepFailure(opened, codes.open);
      CheckCancelled();
      Exchange(info, locked, passcode, getArg, progress);
    } catch (const ExecResult& r) {
      // All failed steps come together here. An ExecutorException that Exchange throws itself is
      // not caught and keeps its own code.
      throw ExecutorException(r);
    }
  }

  std::optional<picojson::object> save;
  if (saveArg.hasSave) {
    // The first path was made with the name the connection knew; this one uses the name the logger
    // gave during the exchange, so MakePath has to run again and may fail anew.
    saveArg.SetMacroInputs(LoggerName(), serial, now);
    try {
      saveArg.MakePath();
      save = Save(saveArg);
    } catch (const cef::JsExecuteException& e) {
      save = LateSaveFailure(saveArg, e);
    }
  }
  // Success speaks of the records, not of the file: a download whose save failed is still a
  // success, with the failure told in the save part. Without records the answer carries an error
  // object as well.
  const bool success = HasRecords();
  std::optional<picojson::object> error;
  if (!success) {
    picojson::value parsed;
    // ParseJson returns an error text, so an empty one means that parsing worked. The exception's
    // JSON text is read back because the answer takes an object.
    if (!ParseJson(parsed, MakeEmptyRecDataException(static_cast<int32_t>(codes.noRecords)).ToJsonText())
             .empty() ||
        !parsed.is<picojson::object>())
      throw cef::JsExecuteException(kTagApiExecute, static_cast<int32_t>(codes.noRecordsAnswer), 0, L"");
    error = parsed.get<picojson::object>();
  }
  callback->Success(AnswerShapeB(request, success, save ? &*save : nullptr, error ? &*error : nullptr));
}

// ---------------------------------------------------------------------------
// KL2: first generation

KL2GetRecord::KL2GetRecord(const std::string& jsName) : BleGetRecordBase("MirelCom.KL2GetRecord", jsName) {}

cef::JsQueryFunction* KL2GetRecord::Clone() {
  return new KL2GetRecord(GetJsName());
}

const BleGetRecordBase::StepCodes& KL2GetRecord::Codes() const {
  // KL2's exchange sends neither a break nor an authentication command, so the codes for those two
  // steps are not used.
  static const StepCodes codes{18000, 0, 0, 18002, 18003, 18001, 18010, 18011};
  return codes;
}

bool KL2GetRecord::IsTargetModel(uint32_t serial) const {
  return FamilyOf(FamilyId::KL2).HasModelCode(quorvel::com::ToModelCode(serial));
}

uint32_t KL2GetRecord::ReadPasscode(const picojson::object& request, const ComInfoBLE& info) {
  // Only to require a password: the logger takes the four digits the
  // connection holds.
  ArgKL2Password password;
  // A negative result of Parse is answered as an authentication error, before the logger is
  // contacted.
  if (password.Parse(request) < 0) throw ExecutorException(ExecResult::AuthError());
  return info.GetPasscode();
}

void KL2GetRecord::Exchange(const ComInfoBLE&, bool, uint32_t, const ArgGetRecord& getArg,
                            const Progress& progress) {
  const auto& codes = Codes();
  Run(m_settings, 100000, codes.settings);
  // State 2 ends the job before any record is requested, as an error with no save part. A download
  // that runs but brings nothing is instead answered by DoQuery with an error object.
  if (m_settings.result().recordState() == 2)
    throw ExecutorException("COM_EMPTY_RECDATA", static_cast<int32_t>(codes.nothingToRead), 0, "");
  m_record.mode = RecordMode(getArg);
  m_record.parameter = static_cast<uint32_t>(getArg.range);
  // `progress` is held by reference and belongs to DoQuery, which outlasts the exchange. The
  // command keeps the callback, so it must not be executed again after DoQuery has returned.
  m_record.callback = [&progress](size_t received, size_t total) {
    progress.Post(Percent(static_cast<double>(received), static_cast<double>(total)));
  };
  Run(m_record, 100000, codes.record);
  CheckCancelled();
}

bool KL2GetRecord::HasRecords() const {
  return !m_record.samples().empty();
}

std::wstring KL2GetRecord::LoggerName() const {
  return Utf8ToWString(m_settings.result().nameBytes());
}

picojson::object KL2GetRecord::Save(const ArgSaveKlzFile& saveArg) {
  const std::wstring& path = saveArg.path;
  const auto& samples = m_record.samples();
  // Tested before the stream is made, so an empty download opens no file.
  if (samples.empty()) return MakeSaveResult(path, false, FileCreateErrorText(), 905, 0);
  QvFlKL2 logger;
  logger.name = LoggerName();
  logger.prm.assign(m_record.header().begin(), m_record.header().end());
  logger.data = samples;
  logger.unixTime = m_record.calcLastDataTime();
  QvFlTime time;
  time.FillFromSystem();
  QvOFileStream stream(path.c_str());
  stream.encoding = saveArg.encoding;
  if (!saveArg.author.empty()) stream.author = saveArg.author;
  int32_t result = -1;
  // Up to three tries, half a second apart, as WriteKlzWithRetries does. The loop is written out
  // here because the stream must be restarted between tries.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (attempt > 0) {
      quorvel::platform::Wait(500);
      // A fresh file for every try: a failed try leaves nothing behind.
      stream.Restart();
    }
    result = QvFlCreateKlzRecordedDataKL2(&stream, &time, &logger);
    if (result == 0) break;
  }
  // Commit runs only when the library answered 0. If Commit itself fails, the answer is 901 with a
  // library result of 0.
  if (result == 0 && stream.Commit()) return MakeSaveResult(path, true);
  return MakeSaveResult(path, false, FileCreateErrorText(), 901, result);
}

// ---------------------------------------------------------------------------
// KL3wb and KL3A

namespace {

// What the two second-generation families do not share, by record type.
template <typename Record>
struct Gen2Family;

template <>
struct Gen2Family<KL3wbRecordData> {
  using Settings = BleGen2Commands<KL3wbRecordData>::Settings;
  static constexpr const char* kQueryName = "MirelCom.KL3wbGetRecordViaBle";
  static constexpr FamilyId kFamily = FamilyId::KL3wb;
  static constexpr BleGetRecordBase::StepCodes kCodes{17000, 17001, 17002, 17003, 0, 17004, 17010, 17011};

  static double BytesToReceive(const KL3wbRecordData& r) { return r.bytesToReceive(); }
  static std::wstring LoggerName(const Settings& s) { return s.result().getName(); }
  static picojson::object Save(const ArgSaveKlzFile& saveArg, const Settings& s, const KL3wbRecordData& r) {
    // The settings as received, with the computer's zone in section 4.
    KL3wbSettingsBlock settings = s.result();
    // Works on the copy made above, so the settings kept in the job stay as the logger sent them.
    // The time difference goes to 0x160 and the daylight minutes to 0x164, two bytes each.
    PutZone(settings.block, 0x160, 0x164);
    KL3wbSaveRecord job(saveArg, settings, r);
    job.Execute();
    return job.Result();
  }
};

template <>
struct Gen2Family<KL3ARecordData> {
  using Settings = BleGen2Commands<KL3ARecordData>::Settings;
  static constexpr const char* kQueryName = "MirelCom.KL3AGetRecordViaBle";
  static constexpr FamilyId kFamily = FamilyId::KL3A;
  static constexpr BleGetRecordBase::StepCodes kCodes{9999, 17001, 9999, 9999, 0, 9999, 9999, 17011};

  static double BytesToReceive(const KL3ARecordData& r) { return r.getDataSize(); }
  static std::wstring LoggerName(const Settings& s) {
    // The name is read from a field of 26 bytes at the start of the second settings block and
    // taken as UTF-8.
    return Utf8ToWString(ReadFixedText(s.block2.data(), 0, 26));
  }
  static picojson::object Save(const ArgSaveKlzFile& saveArg, const Settings& s, const KL3ARecordData& r) {
    // This family's zone goes to the save as a block of its own. Only bytes 0, 1, 4 and 5 are
    // filled; the rest stays zero.
    std::array<uint8_t, 96> zone{};
    PutZone(zone, 0, 4);
    KL3ASaveRecord job(saveArg, s.block1, s.block2, zone, r);
    job.Execute();
    return job.Result();
  }
};

}  // namespace

template <typename Record>
BleGen2GetRecord<Record>::BleGen2GetRecord(const std::string& jsName)
    : BleGetRecordBase(Gen2Family<Record>::kQueryName, jsName) {}

template <typename Record>
cef::JsQueryFunction* BleGen2GetRecord<Record>::Clone() {
  return new BleGen2GetRecord(GetJsName());
}

template <typename Record>
const BleGetRecordBase::StepCodes& BleGen2GetRecord<Record>::Codes() const {
  return Gen2Family<Record>::kCodes;
}

template <typename Record>
bool BleGen2GetRecord<Record>::IsTargetModel(uint32_t serial) const {
  return FamilyOf(Gen2Family<Record>::kFamily).HasModelCode(quorvel::com::ToModelCode(serial));
}

// The passcode comes from the request, not from the connection as for KL2. Exchange passes it on,
// and it is used only when the logger is locked.
template <typename Record>
uint32_t BleGen2GetRecord<Record>::ReadPasscode(const picojson::object& request, const ComInfoBLE&) {
  ArgKL3wbPassword password;
  password.Parse(request);
  return password.value;
}

// The order is fixed by the logger's lock: break and authentication come first, then the settings
// that the name and the save need, and the records last.
template <typename Record>
void BleGen2GetRecord<Record>::Exchange(const ComInfoBLE&, bool locked, uint32_t passcode,
                                        const ArgGetRecord& getArg, const Progress& progress) {
  const auto& codes = Codes();
  BreakAndAuthenticate(locked, passcode);
  Run(m_settings, 10000, codes.settings);
  CheckCancelled();
  m_record.mode = RecordMode(getArg);
  m_record.parameter = static_cast<uint32_t>(getArg.range);
  m_record.setCallback([&progress](const Record& r) {
    progress.Post(Percent(r.bytesWritten, Gen2Family<Record>::BytesToReceive(r)));
  });
  Run(m_record, 60000, codes.record);
  CheckCancelled();
}

template <typename Record>
bool BleGen2GetRecord<Record>::HasRecords() const {
  // Counts in whole units of four bytes by integer division: 3 bytes give 0 and count as no
  // records, 4 bytes give 1.
  return m_record.result().bytesWritten / 4 != 0;
}

template <typename Record>
std::wstring BleGen2GetRecord<Record>::LoggerName() const {
  return Gen2Family<Record>::LoggerName(m_settings);
}

template <typename Record>
picojson::object BleGen2GetRecord<Record>::Save(const ArgSaveKlzFile& saveArg) {
  return Gen2Family<Record>::Save(saveArg, m_settings, m_record.result());
}

// The template's bodies are in this source file, so other files can link only to the two types
// made here. A third family needs a Gen2Family specialization and a line of its own.
template class BleGen2GetRecord<KL3wbRecordData>;
template class BleGen2GetRecord<KL3ARecordData>;

// ---------------------------------------------------------------------------
// Remote units through a Bluetooth LE base station, and KL29

WKL766BGetRecordViaBle::WKL766BGetRecordViaBle(const std::string& jsName)
    : WKL766BGetRecordViaBle("MirelCom.WKL766BGetRecordViaBle", jsName) {}

// Lets a derived job such as KL29GetRecord register under its own query name while sharing the
// rest.
WKL766BGetRecordViaBle::WKL766BGetRecordViaBle(const std::string& queryName, const std::string& jsName)
    : BleGetRecordBase(queryName, jsName) {}

cef::JsQueryFunction* WKL766BGetRecordViaBle::Clone() {
  return new WKL766BGetRecordViaBle(GetJsName());
}

const BleGetRecordBase::StepCodes& WKL766BGetRecordViaBle::Codes() const {
  static const StepCodes codes{17000, 17001, 17002, 17003, 0, 17004, 17010, 17011};
  return codes;
}

bool WKL766BGetRecordViaBle::IsTargetModel(uint32_t serial) const {
  switch (quorvel::com::ToModelCode(serial)) {
    case models::kKL29.code:
    case models::kWKL764B.code:
    case models::kWKL768B.code:
    case models::kWKL769B.code:
    case models::kWKL767B.code:
    case models::kWKL763B.code:
      return true;
    default:
      return false;
  }
}

// Leaves the parsing to GetPassword, for which KL29GetRecord has its own version with a different
// password argument.
uint32_t WKL766BGetRecordViaBle::ReadPasscode(const picojson::object& request, const ComInfoBLE&) {
  return GetPassword(request);
}

uint32_t WKL766BGetRecordViaBle::GetPassword(const picojson::object& request) {
  ArgWKL766BPassword password;
  password.Parse(request);
  return password.value;
}

void WKL766BGetRecordViaBle::Exchange(const ComInfoBLE& info, bool locked, uint32_t passcode,
                                      const ArgGetRecord& getArg, const Progress& progress) {
  const auto& codes = Codes();
  BreakAndAuthenticate(locked, passcode);
  Run(m_name, 10000, codes.settings);
  CheckCancelled();
  // The scale expressions only for the sensors that have them.
  const auto& data = info.advertisement ? info.advertisement->manufacturerData : std::vector<uint8_t>{};
  // Takes the sensor from byte 6 of the advertisement. Data of six bytes or fewer, or no
  // advertisement, gives 0, which is not in the list below, so the scale is not requested.
  const uint8_t sensor = data.size() > 6 ? data[6] : 0;
  // Remembered in the job because Save must know whether `m_scale` holds a reply from this
  // download.
  m_scaleSent = quorvel::com::ToModelCode(info.serial) == models::kWKL767B.code &&
                (sensor == 0x30 || sensor == 0x40 || sensor == 0x50 || sensor == 0x51 || sensor == 0x60);
  if (m_scaleSent) {
    m_scale.setResponseTimeout(3000);
    Run(m_scale, 10000, codes.settings);
    CheckCancelled();
  }
  m_settings.setResponseTimeout(10000);
  Run(m_settings, 10000, codes.settings);
  CheckCancelled();
  m_record.mode = RecordMode(getArg);
  m_record.parameter = static_cast<uint32_t>(getArg.range);
  m_record.setCallback([&progress](const mirel::com::WKL766BRecordData& r) {
    // Progress stays at 0 until 16 header bytes are in, and dataBytes() is not asked before that.
    progress.Post(r.header.size() < 16 ? 0.0 : Percent(static_cast<double>(r.samples.size()), r.dataBytes()));
  });
  Run(m_record, 60000, codes.record);
  CheckCancelled();
}

bool WKL766BGetRecordViaBle::HasRecords() const {
  return m_record.result().getRecordCount() != 0;
}

std::wstring WKL766BGetRecordViaBle::LoggerName() const {
  return Utf8ToWString(m_name.getDeviceName());
}

picojson::object WKL766BGetRecordViaBle::Save(const ArgSaveKlzFile& saveArg) {
  WKL766BSaveInput input;
  // The input only points to the arguments and the record, so both must live until Execute and
  // Result are done; they do, as the save job is local to this method.
  input.args = &saveArg;
  input.record = &m_record.result();
  input.deviceName = m_name.getDeviceName();
  input.settings = m_settings.getResponseData();
  if (m_scaleSent) {
    const auto& bytes = m_scale.getResponseData();
    // Keeps the text up to the first zero byte, or the whole reply when there is none: the bytes
    // 61 2B 31 00 00 give "a+1".
    input.scaleText.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
  }
  WKL766BSaveRecord job(input);
  job.Execute();
  return job.Result();
}

KL29GetRecord::KL29GetRecord(const std::string& jsName)
    : WKL766BGetRecordViaBle("MirelCom.KL29GetRecord", jsName) {}

cef::JsQueryFunction* KL29GetRecord::Clone() {
  return new KL29GetRecord(GetJsName());
}

// Parses the same password argument as KL2, but returns the value from the request, where KL2
// returns the one the connection holds.
uint32_t KL29GetRecord::GetPassword(const picojson::object& request) {
  ArgKL2Password password;
  if (password.Parse(request) < 0) throw ExecutorException(ExecResult::AuthError());
  return password.value;
}

// ---------------------------------------------------------------------------

void RegisterBleJsFunctions(cef::JsRegistrar& registrar) {
  // The form x=x||{} makes the object only when it is missing, so functions that another
  // registration already put there survive. A parent must be made before its children, so app.com
  // comes first.
  registrar.AppendCode("app.com=app.com||{};");
  registrar.AppendCode("app.com.KL2=app.com.KL2||{};");
  registrar.AddQuery(std::make_shared<KL2GetRecord>("app.com.KL2.getRecord"));
  registrar.AppendCode("app.com.KL29=app.com.KL29||{};");
  registrar.AddQuery(std::make_shared<KL29GetRecord>("app.com.KL29.getRecord"));
  registrar.AppendCode("app.com.KL3wf=app.com.KL3wf||{};");
  // The script name says KL3wf, but the job behind it is the one for the KL3wb family.
  registrar.AddQuery(std::make_shared<KL3wbGetRecordViaBle>("app.com.KL3wf.getRecordViaBle"));
  registrar.AppendCode("app.com.KL3A=app.com.KL3A||{};");
  registrar.AddQuery(std::make_shared<KL3AGetRecordViaBle>("app.com.KL3A.getRecordViaBle"));
  // Placed after app.com.KL3A has been created, so the namespace exists by then.
  RegisterKL3AGetRecord(registrar);  // the KL3A's USB job
  registrar.AppendCode("app.com.WKL766=app.com.WKL766||{};");
  registrar.AddQuery(std::make_shared<WKL766BGetRecordViaBle>("app.com.WKL766.getRecordViaBle"));
}

}  // namespace mirel::com
