#include "com/jobs/BaseStationJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/Registration.h"
#include "com/records/JobArgs.h"
#include "com/records/RecvData.h"
#include "file/QvFlAdapters.h"
#include "lib/QvFl/QvFl.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"

#include "platform/Qv766UsbSerialEx/SerialPorts.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>

namespace mirel::com {
namespace {

using quorvel::com::ExecResult;
using quorvel::com::WKL766::Executor766;
namespace BM = quorvel::com::WKL766BM;

constexpr int32_t kPorts = 256;

std::wstring Ansi(const std::string& bytes) {
  return StringToWide(bytes, quorvel::platform::kCpAcp);
}

// The text of a reply value up to its first zero byte.
std::string TextUpToNul(const quorvel::com::Bytes& bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    text.push_back(static_cast<char>(b));
  }
  return text;
}

// A failed exchange of the download jobs: the executor's result, as the
// Bluetooth LE jobs answer theirs.
[[noreturn]] void ThrowExchangeFailure(const ExecResult& result) {
  throw ExecutorException(result);
}

// The name a remote unit in an optical window goes by, the same in the
// search's list and in the name of its file: its device name when its model
// keeps one and the unit gives it, else the 8-byte name of its settings
// block. A unit may refuse the device-name request: the station answers it
// with a failure status, or passes on the unit's refusal (a reply frame
// that is no acknowledgement); the unit then has no device name. `failure`
// holds the result of an exchange that failed in any other way (no answer,
// a closed link, a damaged frame); it is a success otherwise.
struct WindowUnitName {
  std::wstring name;
  ExecResult failure = ExecResult::Success();
};

WindowUnitName NameOfWindowUnit(quorvel::com::Executor& executor,
                                const quorvel::com::settings::RecvData_RemoteUnit& unit, int32_t timeoutMs) {
  WindowUnitName out{Ansi(unit.getName())};
  if (!HasDeviceName(unit.getSerial())) return out;
  BM::CmdEISOH<quorvel::com::WKL766B::CmdGetDeviceName> eisoh;
  const ExecResult result = executor.execute(eisoh, timeoutMs);
  if (result.isSuccess() && eisoh.isSuccess()) {
    out.name = Utf8ToWString(eisoh.inner().getDeviceName());
    return out;
  }
  const bool stationRefused = result.isSuccess();
  // The unit's own reply frame, passed on whole: SOH, command, status.
  const quorvel::com::Bytes reply = eisoh.getResponseData();
  const bool unitRefused = eisoh.statusValue() == quorvel::com::Tcmd::kStatus50 && reply.size() >= 3 &&
                           reply[0] == 0x01 && reply[2] != 0x06;
  if (!stationRefused && !unitRefused) out.failure = result;
  return out;
}

// The download's device-name exchange failed otherwise than by a refusal:
// the executor's result, with the unit it was for.
[[noreturn]] void ThrowUnitNameFailure(const ExecResult& result, uint32_t serial) {
  ExecutorException error(result);
  char unit[16];
  std::snprintf(unit, sizeof unit, "%08X", serial);
  picojson::object o;
  // "The remote unit's device name could not be read."
  o["msg"] = picojson::value(
      WStringToUtf8(L"\u5B50\u6A5F\u306E\u6A5F\u5668\u540D\u3092\u8AAD\u307F\u53D6\u308C\u307E\u305B\u3093"
                    L"\u3067\u3057\u305F\u3002"));
  o["unit"] = picojson::value(std::string(unit));
  error.messageText = picojson::value(o).serialize();
  throw error;
}

}  // namespace

bool IsBaseStationModel(uint32_t code) {
  // The GSM station is linked too, though no family downloads through it.
  if (code == models::kWKL766GSM.code) return true;
  const DeviceFamily* family = FamilyOfCode(code);
  return family && family->reach == Reach::Station;
}

uint16_t BridgeProductId(const std::string& kind) {
  const auto ids = quorvel::serial::FindBridgeIds(kind);
  return ids ? ids->productId : 0;
}

// ---------------------------------------------------------------- executor holder

ExecutorComInfo766::ExecutorComInfo766(const ComInfo& comInfo)
    : m_comInfo(comInfo), m_executor(std::make_shared<Executor766>()) {}

quorvel::com::Executor& ExecutorComInfo766::GetExecutor() {
  return *m_executor;
}

ExecResult ExecutorComInfo766::Open() {
  if (!m_comInfo.usb) return ExecResult::Error(9999);
  return m_executor->open(m_comInfo.usb->serial);
}

std::shared_ptr<ExecutorComInfo> ExecutorFactory766::Create(const ComInfo& comInfo) {
  return std::make_shared<ExecutorComInfo766>(comInfo);
}

bool ExecutorFactory766::Accepts(const ComInfo& comInfo) {
  return IsBaseStationModel(quorvel::com::ToModelCode(comInfo.GetSerial()));
}

// ---------------------------------------------------------------- searchers

SearchUsbWKL766::SearchUsbWKL766(std::string kind) : m_kind(std::move(kind)) {}

bool SearchUsbWKL766::Identify(Executor766& link, uint32_t port, bool* stop) {
  quorvel::com::WKL766BW::CmdRUINF ruinf;
  link.execute(ruinf, 5000);  // the status below tells
  if (ruinf.statusValue() != quorvel::com::Tcmd::kStatus20) {
    *stop = true;  // the stations found so far stay listed
    return false;
  }
  if (ruinf.getSerial() == 0) return false;
  ComInfoUsb station;
  station.serial = ruinf.getSerial();
  station.port = static_cast<int32_t>(port);
  station.model = quorvel::com::ToStrModel(station.serial, 0);
  station.name = Utf8ToWString(ruinf.getName());
  station.descr = Utf8ToWString(ruinf.getDesc());
  m_result.push_back(std::move(station));
  return true;
}

std::vector<ComInfoUsb>& SearchUsbWKL766::Search() {
  const uint16_t productId = BridgeProductId(m_kind);
  std::array<uint8_t, kPorts> flags{};
  QvWKL766_GetConnectNum(flags.data(), kPorts, productId, 1);
  // Each serial with the port it was found on: a port busy in another
  // program or a unit that gave no serial shifts nothing, and 0 is no station.
  std::array<uint32_t, kPorts> serials{};
  const int32_t m = QvWKL766_GetSerial(serials.data(), kPorts, productId, 1);
  std::vector<std::pair<int32_t, uint32_t>> found;
  for (int32_t k = 0; k < std::min(m, kPorts); ++k) {
    const uint32_t serial = serials[static_cast<size_t>(k)];
    const int32_t port = serial == 0 ? -1 : QvWKL766_GetSerialPort(serial);
    if (port > 0) found.emplace_back(port, serial);
  }
  std::sort(found.begin(), found.end());
  if (found == m_found && m_result.size() == found.size()) return m_result;
  m_found = found;
  m_result.clear();
  for (const auto& [port, serial] : found) {
    Executor766 link;
    if (!link.open(serial).isSuccess()) continue;
    bool stop = false;
    Identify(link, static_cast<uint32_t>(port), &stop);
    link.close();
    if (stop) break;
  }
  std::sort(m_result.begin(), m_result.end());
  return m_result;
}

std::shared_ptr<SearchLoggerResult> SearchUsbWKL766::SearchLoggerViaOptical(const ComInfoUsb& station) {
  const ComInfo connection(station);
  const auto holder = ComRegistry::Instance().GetExecutor(connection);
  // No factory takes this station (its serial names no base station).
  if (!holder) throw cef::JsExecuteException(0, std::wstring());
  // The link is opened when closed and closed again on every way out.
  ExecutorLease lease(holder);
  if (!lease.OpenResult().isSuccess()) ThrowExchangeFailure(lease.OpenResult());
  quorvel::com::Executor& executor = lease.Get().GetExecutor();

  BM::CmdEISET eiset;
  eiset.setAct();
  if (executor.execute(eiset, 1000).kind != ExecResult::COM_SUCCESS)
    throw cef::JsExecuteException(0, std::wstring());
  if (eiset.statusValue() != quorvel::com::Tcmd::kStatus50) return nullptr;
  const quorvel::com::settings::RecvData_RemoteUnit unit(eiset.getResponseData());
  // A unit whose device-name exchange fails in any way is still listed, with
  // the name of its settings block: one unit must not hide every other
  // logger of the search.
  const std::wstring name = NameOfWindowUnit(executor, unit, 1000).name;
  auto result = SearchLoggerResult::Create();
  result->Set(connection, unit.getSerial(), unit.getSubType(), name);
  return result;
}

bool KL366WSearchUsb::Identify(Executor766& link, uint32_t port, bool*) {
  quorvel::com::WKL766BW::CmdRUINF ruinf;
  link.execute(ruinf, 5000);
  if (ruinf.statusValue() != quorvel::com::Tcmd::kStatus20 || ruinf.getSerial() == 0) return false;
  ComInfoUsb device;
  device.serial = ruinf.getSerial();
  device.name = Utf8ToWString(ruinf.getName());
  device.descr = Utf8ToWString(ruinf.getDesc());
  device.model = quorvel::com::ToStrModel(device.serial, 0);
  device.port = static_cast<int32_t>(port);
  m_result.push_back(std::move(device));
  return true;
}

std::shared_ptr<SearchLoggerResult> KL366WSearchUsb::SearchLoggerViaOptical(const ComInfoUsb&) {
  return nullptr;
}

// ---------------------------------------------------------------- progress and save

double OpticalProgress(size_t received, int32_t expected) {
  if (expected <= 0) return 0;
  const double percent = std::ceil(static_cast<double>(received) * 1000.0 / expected) / 10.0;
  return std::min(percent, 100.0);
}

double KL366WProgress(size_t received, int32_t expected) {
  if (expected <= 0) return 0;
  return static_cast<double>(received) * 100.0 / expected;
}

int32_t WriteKlzWithRetries(const KlzWriteCall& call) {
  int32_t result = call();
  for (int i = 1; i < 3 && result != 0; ++i) {
    quorvel::platform::Wait(500);
    result = call();
  }
  return result;
}

namespace {

picojson::object SaveAnswer(const ArgSaveFile& arg, bool hasSamples, const KlzWriteCall& write) {
  if (!hasSamples) return MakeSaveResult(arg.path, false, FileCreateErrorText(), 905, 0);
  const int32_t result = WriteKlzWithRetries(write);
  if (result == 0) return MakeSaveResult(arg.path, true);
  return MakeSaveResult(arg.path, false, FileCreateErrorText(), 901, result);
}

// The optical job's "RANGE" of a mode (mode text order: all, count, hour, dataID).
std::pair<int32_t, int32_t> OpticalModeRange(const ArgGetRecord& arg) {
  switch (arg.mode) {
    case ArgGetRecord::Count:
      return {0, arg.range};
    case ArgGetRecord::Hour: {
      const int64_t minutes = static_cast<int64_t>(arg.range) * 60;
      if (minutes < 0 || minutes > INT32_MAX) throw quorvel::com::ComLibException(9999, 0);
      return {2, static_cast<int32_t>(minutes)};
    }
    case ArgGetRecord::DataId:
      return {1, arg.range};
    default:
      return {2, 0};
  }
}

}  // namespace

// ---------------------------------------------------------------- optical job

namespace {
std::atomic<int32_t> g_downloadDeadlineMs{WKL766GetRecordViaOptical::kDownloadDeadlineMs};
}  // namespace

WKL766GetRecordViaOptical::WKL766GetRecordViaOptical(const std::string& jsName)
    : JsExecutor("MirelCom.WKL766GetRecordViaOptical", jsName) {}

void WKL766GetRecordViaOptical::SetDownloadDeadlineForTesting(int32_t ms) {
  g_downloadDeadlineMs = ms > 0 ? ms : kDownloadDeadlineMs;
}

int32_t WKL766GetRecordViaOptical::DownloadDeadlineMs() {
  return g_downloadDeadlineMs.load();
}

cef::JsQueryFunction* WKL766GetRecordViaOptical::Clone() {
  return new WKL766GetRecordViaOptical(GetJsName());
}

void WKL766GetRecordViaOptical::DoExec(const std::shared_ptr<Prms>& prms) {
  const picojson::object& request = prms->Request();
  ArgGetRecord getArg;
  getArg.Parse(request);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = ExtensionOfCode(quorvel::com::ToModelCode(prms->comInfo.GetSerial()), L"klz");

  auto eisuc = std::make_shared<BM::CmdEISUC>();
  const auto [mode, range] = OpticalModeRange(getArg);
  eisuc->mode = mode;
  eisuc->range = range;

  // A station that did not open is reported as such, not as a closed link later.
  if (!prms->openResult.isSuccess()) ThrowExchangeFailure(prms->openResult);
  quorvel::com::Executor& executor = prms->executor->GetExecutor();

  uint32_t serial = 0;
  std::wstring name;
  std::string scale;
  {
    std::shared_ptr<void> poll =
        prms->Start([eisuc] { return OpticalProgress(eisuc->receivedBytes(), eisuc->expectedSize()); });
    auto cancelled = [&] {
      if (!IsCancelled()) return;
      poll.reset();
      throw cef::JsCancelException();
    };

    if (getArg.serial != 0 || saveArg.hasSave) {
      BM::CmdEISET eiset;
      eiset.setAct();
      const ExecResult r = executor.execute(eiset, 5000);
      if (!r.isSuccess()) ThrowExchangeFailure(r);
      CheckCmdSuccess(eiset);
      const quorvel::com::settings::RecvData_RemoteUnit unit(eiset.getResponseData());
      serial = unit.getSerial();
      // Named as the search lists it; a unit that refuses its device name
      // is saved under the name of its settings block.
      WindowUnitName unitName = NameOfWindowUnit(executor, unit, 0);
      if (!unitName.failure.isSuccess()) ThrowUnitNameFailure(unitName.failure, serial);
      name = std::move(unitName.name);
      if (getArg.serial != 0) CheckTargetSerial(getArg.serial, serial, request);
      cancelled();
      if (saveArg.hasSave) {
        saveArg.SetMacroInputs(name, serial, GetLocalNow());
        saveArg.MakePath();
        cancelled();
      }
    }

    const ExecResult r = executor.execute(*eisuc, DownloadDeadlineMs());
    if (!r.isSuccess()) ThrowExchangeFailure(r);
    CheckCmdSuccess(*eisuc);
    cancelled();

    if (!eisuc->data().empty() && eisuc->isSuccess()) {
      const quorvel::com::settings::RecvData_RemoteUnit unit(eisuc->header());
      const uint32_t model = quorvel::com::ToModelCode(unit.getSerial());
      if (model == models::kWKL767.code || model == models::kWKL767B.code) {
        const uint8_t subType = unit.getSubType();
        if (subType >= 163 && subType <= 166) {
          BM::CmdEISCL eiscl;
          eiscl.setPrm("ACT", "1");
          const ExecResult s = executor.execute(eiscl, 5000);
          if (!s.isSuccess()) ThrowExchangeFailure(s);
          CheckCmdSuccess(eiscl);
          scale = TextUpToNul(eiscl.getResponseData());
          cancelled();
        }
      }
    }
  }
  prms->Stop();

  const bool hasSamples = !eisuc->data().empty();
  picojson::object save;
  if (saveArg.hasSave) {
    // The records go to the library as they were gathered, not copied.
    QvFlBase base;
    base.serial = static_cast<int32_t>(prms->comInfo.GetSerial());
    QvFlRemote remote;
    remote.prm = eisuc->header();
    remote.data = eisuc->TakeData();
    remote.unixTime = eisuc->newestRecordTime();
    remote.scaleExpr = scale;
    remote.name = std::make_shared<const std::wstring>(name);
    save = SaveAnswer(saveArg, hasSamples, [&] {
      QvFlTime time;
      time.FillFromSystem();
      return QvFlCreateKlzRecordedData(saveArg.path.c_str(), &time, &base, &remote, L"utf-8");
    });
  }
  picojson::object error;
  if (!hasSamples) error = MakeEmptyRecDataException(17010).ToJsonObject();
  prms->callback()->Success(
      AnswerShapeB(request, hasSamples, saveArg.hasSave ? &save : nullptr, hasSamples ? nullptr : &error));
}

// ---------------------------------------------------------------- KL366W job

KL366WGetRecord::KL366WGetRecord(const std::string& jsName)
    : JsQueryFunction("MirelCom.KL366WGetRecord", jsName, true) {}

cef::JsQueryFunction* KL366WGetRecord::Clone() {
  return new KL366WGetRecord(GetJsName());
}

namespace {

// The family's result mapper: nothing on success, else the step's execute
// error with the reply's status value.
void MapKL366W(bool success, const quorvel::com::Tcmd& command, int32_t stepCode) {
  if (success) return;
  const int32_t status = command.statusValue();
  char text[64];
  std::snprintf(text, sizeof text, "%s : %d", command.commandName().c_str(), status);
  throw cef::JsExecuteException(2, stepCode, status, Utf8ToWString(text));
}

}  // namespace

void KL366WGetRecord::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                              const cef::JsQueryCallbackRef& callback) {
  const Progress progress(this, browser, argument, callback);
  const picojson::object& request = cef::ArgAsObject(argument);
  const ComInfo comInfo = ParseComInfo(request);
  const uint32_t serial = comInfo.GetSerial();
  const DeviceFamily& family = FamilyOf(FamilyId::KL366W);
  ThrowUnsupportedComInfo(family.HasModelCode(quorvel::com::ToModelCode(serial)), comInfo.GetModel());

  ArgGetRecord getArg;
  getArg.Parse(request);
  ArgSaveKlzFile saveArg;
  saveArg.Parse(request);
  saveArg.extension = Utf8ToWString(family.extension);
  if (saveArg.hasSave) {
    saveArg.SetMacroInputs(comInfo.GetLoggerName(), serial, GetLocalNow());
    saveArg.MakePath();
    if (IsCancelled()) throw cef::JsCancelException();
  }

  auto eisuc = std::make_shared<quorvel::com::KL366W::CmdEISUC>();
  QvFlKL366W logger;
  logger.id = static_cast<int32_t>(serial);
  {
    auto last = std::make_shared<std::atomic<double>>(0.0);
    std::shared_ptr<void> poll = progress.Start([this, eisuc, last] {
      if (!IsCancelled()) last->store(KL366WProgress(eisuc->receivedBytes(), eisuc->expectedSize()));
      return last->load();
    });

    if (serial == 0) quorvel::detail::ThrowSeriousError(__FILE__, __LINE__, "illegal value.");
    Executor766 link;  // closed on every way out
    const ExecResult opened = link.open(serial);
    // A logger that does not open is reported, not answered as nothing to save.
    if (!opened.isSuccess()) ThrowExchangeFailure(opened);

    quorvel::com::WKL766BW::CmdRUINF ruinf;
    MapKL366W(link.execute(ruinf, 5000).isSuccess() && ruinf.isSuccess(), ruinf, 15200);
    auto text = [&ruinf](const char* key) {
      const auto value = ruinf.m_responsePrms.getString(key);
      return value ? *value : std::string();
    };
    logger.name = text("NAME");
    logger.ch1Name = text("CH1");
    logger.ch2Name = text("CH2");

    int64_t finalRange = 0;
    switch (getArg.mode) {
      case ArgGetRecord::Count:
      case ArgGetRecord::DataId:
        finalRange = std::min<int64_t>(getArg.range, 8000);
        break;
      case ArgGetRecord::Hour: {
        eisuc->mode = 0;
        eisuc->range = 1;
        MapKL366W(link.execute(*eisuc, 5000).isSuccess() && eisuc->isSuccess(), *eisuc, 15201);
        const quorvel::com::Bytes& block = eisuc->header();
        const uint16_t interval =
            block.size() >= 22 ? static_cast<uint16_t>(block[20] | (block[21] << 8)) : uint16_t{0};
        if (interval == 0) throw cef::JsExecuteException(2, 15202, 0, std::wstring());
        finalRange = std::min<int64_t>(static_cast<int64_t>(getArg.range) * 3600 / interval, 8000);
        break;
      }
      default:
        break;
    }
    if (finalRange < 0) throw quorvel::com::ComLibException(9999, 0);
    eisuc->mode = 0;
    eisuc->range = static_cast<int32_t>(finalRange);
    link.execute(*eisuc, 10000);
    if (!eisuc->isSuccess() && eisuc->statusValue() == 0) {
      quorvel::platform::Wait(300);
      link.execute(*eisuc, 10000);
    }
    MapKL366W(eisuc->isSuccess(), *eisuc, 15203);
    logger.prm = eisuc->header();
    logger.data = eisuc->TakeData();  // the records go to the save as gathered, not copied
    if (logger.data.empty()) throw MakeEmptyRecDataException(15204);

    if (IsCancelled()) {
      poll.reset();
      throw cef::JsCancelException();
    }
  }
  progress.Stop();

  picojson::object save;
  if (saveArg.hasSave) {
    save = SaveAnswer(saveArg, !logger.data.empty(), [&] {
      QvFlTime time;
      time.FillFromSystem();
      return QvFlCreateKlzRecordedDataKL366W(saveArg.path.c_str(), &time, &logger, L"utf-8");
    });
  }
  callback->Success(AnswerShapeA(request, saveArg.hasSave ? &save : nullptr));
}

// ---------------------------------------------------------------- registration

std::shared_ptr<SearchUsbBase> MakeWKL766Searcher() {
  return std::make_shared<SearchUsbWKL766>();
}

std::shared_ptr<SearchUsbBase> MakeWKL766DCSearcher() {
  return std::make_shared<SearchUsbWKL766DC>();
}

std::shared_ptr<SearchUsbBase> MakeWKL766BCSearcher() {
  return std::make_shared<SearchUsbWKL766BC>();
}

std::shared_ptr<SearchUsbBase> MakeWKL766BWSearcher() {
  return std::make_shared<SearchUsbWKL766BW>();
}

std::shared_ptr<SearchUsbBase> MakeWKL766BMSearcher() {
  return std::make_shared<SearchUsbWKL766BM>();
}

std::shared_ptr<SearchUsbBase> MakeKL366WSearcher() {
  return std::make_shared<KL366WSearchUsb>();
}

void RegisterWKL766JsFunctions(cef::JsRegistrar& registrar) {
  ComRegistry::Instance().EnsureExecutorFactory([] { return std::make_shared<ExecutorFactory766>(); });
  AppendNamespace(registrar, FamilyId::WKL766C);
  registrar.AddQuery(std::make_shared<WKL766GetRecordViaOptical>(JobNameOf(FamilyId::WKL766C)));
}

void RegisterKL366WJsFunctions(cef::JsRegistrar& registrar) {
  AppendNamespace(registrar, FamilyId::KL366W);
  registrar.AddQuery(std::make_shared<KL366WGetRecord>(JobNameOf(FamilyId::KL366W)));
}

}  // namespace mirel::com
