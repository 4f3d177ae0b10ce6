#include "com/jobs/DeviceJobs.h"

#include "com/jobs/BleJobs.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/ModelTable.h"
#include "com/jobs/GetRecordScript.h"
#include "com/jobs/HardwareRows.h"
#include "com/jobs/JobAnswers.h"

#include <cstdio>
#include <mutex>

namespace mirel::com {
namespace {

std::mutex gRunnerMutex;
FrameThreadRunner gRunner;

// Searches never overlap, even where no frame thread serialises them.
std::mutex gSearchMutex;

std::string Hex8(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

}  // namespace

void SetFrameThreadRunner(FrameThreadRunner runner) {
  std::lock_guard<std::mutex> lock(gRunnerMutex);
  gRunner = std::move(runner);
}

void RunOnFrameThread(const std::function<void()>& work) {
  FrameThreadRunner runner;
  {
    std::lock_guard<std::mutex> lock(gRunnerMutex);
    runner = gRunner;
  }
  auto serialised = [&work] {
    std::lock_guard<std::mutex> lock(gSearchMutex);
    work();
  };
  if (runner) {
    runner(serialised);
  } else {
    serialised();
  }
}

// ---------------------------------------------------------------- getRecord

JsGetRecord::JsGetRecord(const std::string& jsName) : JsNativeFunction("MirelCom.JsGetRecord", jsName) {}

std::string JsGetRecord::GetJsCode() const {
  return MakeGetRecordScript();
}

// ---------------------------------------------------------------- JsExecutor

JsExecutor::Prms::Prms(JsExecutor* job, cef::BrowserRef browser, const picojson::value& argument,
                       cef::JsQueryCallbackRef callback)
    : Progress(job, std::move(browser), argument, callback),
      m_request(&cef::ArgAsObject(argument)),
      m_callback(std::move(callback)) {
  comInfo = ParseComInfo(*m_request);
}

JsExecutor::JsExecutor(const std::string& queryName, const std::string& jsName)
    : JsQueryFunction(queryName, jsName, true) {}

JsExecutor::~JsExecutor() = default;

void JsExecutor::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                         const cef::JsQueryCallbackRef& callback) {
  struct DropPrms {
    std::shared_ptr<Prms>& prms;
    ~DropPrms() { prms.reset(); }
  } drop{m_prms};

  auto prms = std::make_shared<Prms>(this, browser, argument, callback);
  m_prms = prms;
  prms->executor = ComRegistry::Instance().GetExecutor(prms->comInfo);
  if (!prms->executor) throw cef::JsExecuteException(2, 9999, 0, std::wstring());
  // One job at a time on a shared link; the link is closed at the end only
  // by the job that opened it, never under another job.
  ExecutorLease lease(prms->executor);
  prms->openResult = lease.OpenResult();
  DoExec(prms);
}

// ---------------------------------------------------------------- searchUSB

JsSearchUSB::JsSearchUSB(const std::string& jsName)
    : JsQueryFunction("MirelCom.JsSearchUSB", jsName, false) {}

JsSearchUSB::~JsSearchUSB() = default;

SearchUSBPrm JsSearchUSB::ParseArg(const picojson::value& argument) {
  SearchUSBPrm p;
  if (!argument.is<picojson::object>()) return p;
  const picojson::object& o = argument.get<picojson::object>();
  // Keys in this order; a key present as a boolean writes its flag, so a
  // model key overrides "all" and of keys sharing a flag the last one decides.
  auto read = [&o](const char* key, std::initializer_list<bool*> flags) {
    const auto it = o.find(key);
    if (it == o.end() || !it->second.is<bool>()) return;
    for (bool* flag : flags) *flag = it->second.get<bool>();
  };
  read("all", {&p.WKL766NW, &p.WKL766AW, &p.WKL766C, &p.WKL766MBS, &p.WKL766BC, &p.WKL766BW,
               &p.WKL766BM, &p.WKL766DC, &p.WKL732,  &p.WKL730,    &p.WKL0bd,   &p.KL3wf,
               &p.KL3nw,    &p.KL3wb,    &p.KL3A,    &p.KL366W,    &p.KL3Ui,    &p.KL39U,
               &p.KL32Ui,   &p.KL30Ui,   &p.KL76U8,  &p.KL73DCi});
  read("force", {&p.force});
  read("WKL766AW", {&p.WKL766AW});
  read("WKL766NW", {&p.WKL766NW});
  read("WKL766C", {&p.WKL766C});
  read("WKL766MBS", {&p.WKL766MBS});
  read("WKL766DC", {&p.WKL766DC});
  read("WKL732", {&p.WKL732});
  read("WKL730", {&p.WKL730});
  read("WKL0bd", {&p.WKL0bd});
  for (const char* key : {"KL34wf", "KL38wf", "KL37wf"}) read(key, {&p.KL3wf});
  for (const char* key : {"KL34nw", "KL38nw", "KL37nw"}) read(key, {&p.KL3nw});
  for (const char* key : {"KL34wb", "KL38wb", "KL37wb"}) read(key, {&p.KL3wb});
  for (const char* key : {"KL34A", "KL38A"}) read(key, {&p.KL3A});
  for (const char* key : {"KL364Aw", "KL364Nw", "KL368Aw", "KL368Nw"}) read(key, {&p.KL366W});
  read("KL3Ui", {&p.KL3Ui});
  read("KL39U", {&p.KL39U});
  read("KL32Ui", {&p.KL32Ui});
  read("KL30Ui", {&p.KL30Ui});
  return p;
}

std::string JsSearchUSB::ToJson(const SearchUSBPrm& p) {
  using S = SearcherSlot;
  using Filter = std::function<bool(uint32_t)>;
  auto in = [](uint32_t code, uint32_t lo, uint32_t hi) { return code >= lo && code <= hi; };
  const std::pair<S, Filter> blocks[] = {
      {S::SearchUsbWKL766,
       [&](uint32_t c) {
         return (c == 77 && p.WKL766C) || (c == 78 && p.WKL766NW) || (c == 80 && p.WKL766AW) ||
                (c == 81 && p.WKL766MBS);
       }},
      {S::SearchUsbWKL732, [&](uint32_t c) { return c == 96 && p.WKL732; }},
      {S::SearchUsbWKL730, [&](uint32_t c) { return c == 98 && p.WKL730; }},
      {S::KL3wfSearchUsb,
       [&](uint32_t c) {
         return ((c == 9 || c == 10 || c == 13) && p.KL3wf) || ((c == 11 || c == 12 || c == 14) && p.KL3nw) ||
                (in(c, 26, 28) && p.KL3wb) || ((c == 29 || c == 30) && p.KL3A);
       }},
      {S::KL366WSearchUsb, [&](uint32_t c) { return in(c, 56, 59) && p.KL366W; }},
      {S::KL3UiSearchUsb, [&](uint32_t c) { return (c == 1 || c == 2) && p.KL3Ui; }},
      {S::KL32UiSearchUsb, [&](uint32_t c) { return c == 5 && p.KL32Ui; }},
      {S::KL30UiSearchUsb, [&](uint32_t c) { return c == 7 && p.KL30Ui; }},
      {S::KL76U8SearchUsb, [&](uint32_t) { return p.KL76U8; }},
  };
  std::string text = "[";
  for (const auto& [slot, listed] : blocks) {
    const auto searcher = ComRegistry::Instance().Searcher(slot);
    if (!searcher) continue;
    for (const auto& device : searcher->m_result) {
      if (listed(quorvel::com::ToModelCode(device.serial))) text += device.ToJson() + ",";
    }
  }
  if (text.back() == ',') text.pop_back();
  return text + "]";
}

void JsSearchUSB::DoQuery(const cef::BrowserRef&, const picojson::value& argument,
                          const cef::JsQueryCallbackRef& callback) {
  const SearchUSBPrm prm = ParseArg(argument);
  std::string text;
  RunOnFrameThread([&] {
    ComRegistry::Instance().Search(prm);
    text = ToJson(prm);
  });
  callback->Success(text);
}

// ---------------------------------------------------------------- searchLogger

JsSearchLogger::JsSearchLogger(const std::string& jsName)
    : JsQueryFunction("MirelCom.JsSearchLogger", jsName, true) {}

JsSearchLogger::~JsSearchLogger() = default;

cef::JsQueryFunction* JsSearchLogger::Clone() {
  return new JsSearchLogger(GetJsName());
}

std::shared_ptr<JsSearchLogger::Prm> JsSearchLogger::ParseArg(const picojson::value& argument) {
  auto prm = std::make_shared<Prm>();
  const picojson::object& request = cef::ArgAsObject(argument);
  const auto comInfo = request.find("comInfo");
  if (comInfo != request.end() && comInfo->second.is<picojson::object>()) {
    prm->comInfo = std::make_shared<ComInfo>(ParseComInfo(request));
  }
  cef::ReadJsonBool(request, "force", prm->force, false, "");
  return prm;
}

void JsSearchLogger::ThrowIfCancelled() const {
  if (IsCancelled()) throw cef::JsCancelException();
}

JsSearchLogger::ResultList JsSearchLogger::DoSearch(bool force) {
  using S = SearcherSlot;
  struct Step {
    S slot;
    bool optical;
    Setter setter;
  };
  const Step steps[] = {
      {S::SearchUsbWKL766, true,
       [](SearchUSBPrm& p) {
         p.WKL766NW = p.WKL766AW = p.WKL766C = p.WKL766MBS = true;
         p.WKL766BC = p.WKL766BW = p.WKL766BM = true;
       }},
      {S::SearchUsbWKL766DC, true, [](SearchUSBPrm& p) { p.WKL766DC = true; }},
      {S::KL76U8SearchUsb, true, [](SearchUSBPrm& p) { p.KL76U8 = true; }},
      {S::KL73DCiSearchUsb, true, [](SearchUSBPrm& p) { p.KL73DCi = true; }},
      {S::SearchUsbWKL732, false, [](SearchUSBPrm& p) { p.WKL732 = true; }},
      {S::SearchUsbWKL730, false, [](SearchUSBPrm& p) { p.WKL730 = true; }},
      {S::KL3wfSearchUsb, false, [](SearchUSBPrm& p) { p.KL3wf = p.KL3nw = p.KL3wb = true; }},
      {S::KL3UiSearchUsb, false, [](SearchUSBPrm& p) { p.KL3Ui = true; }},
      {S::KL39USearchUsb, false, [](SearchUSBPrm& p) { p.KL39U = true; }},
      {S::KL32UiSearchUsb, false, [](SearchUSBPrm& p) { p.KL32Ui = true; }},
      {S::KL30UiSearchUsb, false, [](SearchUSBPrm& p) { p.KL30Ui = true; }},
      {S::KL366WSearchUsb, false, [](SearchUSBPrm& p) { p.KL366W = true; }},
  };
  ResultList results;
  for (const auto& step : steps) {
    if (!ComRegistry::Instance().Searcher(step.slot)) continue;
    const Setter setter = [&](SearchUSBPrm& p) {
      p.force = force;
      step.setter(p);
    };
    ResultList found = step.optical ? DoSearchOpticalType(setter) : DoSearchUsbType(setter);
    results.insert(results.end(), found.begin(), found.end());
  }
  return results;
}

JsSearchLogger::ResultList JsSearchLogger::DoSearchUsbType(const Setter& setter) {
  ThrowIfCancelled();
  SearchUSBPrm prm;
  setter(prm);
  std::vector<ComInfoUsb> devices;
  RunOnFrameThread([&] { devices = ComRegistry::Instance().Search(prm); });
  ResultList results;
  for (const auto& device : devices) {
    auto result = Result::Create();
    result->SetFromComInfo(ComInfo(device));
    results.push_back(result);
  }
  return results;
}

JsSearchLogger::ResultList JsSearchLogger::DoSearchOpticalType(const Setter& setter) {
  ThrowIfCancelled();
  SearchUSBPrm prm;
  setter(prm);
  std::vector<ComInfoUsb> devices;
  RunOnFrameThread([&] { devices = ComRegistry::Instance().Search(prm); });
  ResultList results;
  for (const auto& device : devices) {
    ThrowIfCancelled();
    ResultList found = DoSearchComInfo(ComInfo(device));
    results.insert(results.end(), found.begin(), found.end());
  }
  return results;
}

JsSearchLogger::ResultList JsSearchLogger::DoSearchComInfo(const ComInfo& comInfo) {
  using S = SearcherSlot;
  auto& registry = ComRegistry::Instance();
  const uint32_t code = quorvel::com::ToModelCode(comInfo.GetSerial());
  const std::wstring model = comInfo.GetModel();
  std::shared_ptr<SearchUsbBase> searcher;
  const ComInfoUsb* device = nullptr;
  if (code == 0) {
    if (model == L"KL-76U8")
      searcher = registry.Searcher(S::KL76U8SearchUsb);
    else if (model == L"KL-73DCi")
      searcher = registry.Searcher(S::KL73DCiSearchUsb);
    device = comInfo.usb.get();
  } else {
    switch (code) {
      case 41:
        searcher = registry.Searcher(S::SearchUsbWKL766DC);
        break;
      case 43:
        searcher = registry.Searcher(S::SearchUsbWKL766BC);
        break;
      case 44:
        searcher = registry.Searcher(S::SearchUsbWKL766BW);
        break;
      case 77:
      case 78:
      case 80:
      case 81:
        searcher = registry.Searcher(S::SearchUsbWKL766);
        break;
      case 257:
        searcher = registry.Searcher(S::SearchUsbWKL766BM);
        break;
      default:
        break;
    }
    // The probes take a USB-style record; a Bluetooth LE part has none.
    device = comInfo.UsbOrLan();
  }
  ThrowUnsupportedComInfo(searcher != nullptr && device != nullptr, model);
  ResultList results;
  if (auto found = searcher->SearchLoggerViaOptical(*device)) results.push_back(found);
  return results;
}

std::string JsSearchLogger::ToJson(const ResultList& results) {
  picojson::array array;
  for (const auto& r : results) {
    picojson::object o;
    if (const ComInfoUsb* part = r->comInfo.UsbOrLan())
      o["comInfo"] = picojson::value(part->ToJsonObject());
    else if (r->comInfo.ble)
      o["comInfo"] = picojson::value(r->comInfo.ble->ToJsonObject());
    else
      o["comInfo"] = picojson::value();
    o["model"] = picojson::value(WStringToUtf8(r->model));
    o["name"] = picojson::value(WStringToUtf8(r->name));
    o["optical"] = picojson::value(r->optical);
    o["serial"] = picojson::value(Hex8(r->serial));
    o["usb"] = picojson::value(r->usb);
    array.emplace_back(o);
  }
  return picojson::value(array).serialize();
}

void JsSearchLogger::DoQuery(const cef::BrowserRef&, const picojson::value& argument,
                             const cef::JsQueryCallbackRef& callback) {
  const auto prm = ParseArg(argument);
  const ResultList results = prm->comInfo ? DoSearchComInfo(*prm->comInfo) : DoSearch(prm->force);
  std::string answer = ToJson(results);
  // A whole search also lists what is there but cannot be reached.
  if (!prm->comInfo) RunOnFrameThread([&answer] { answer = WithHardwareRows(answer); });
  callback->Success(answer);
}

// ---------------------------------------------------------------- registration

void RegisterComJsFunctions(cef::JsRegistrar& registrar) {
  registrar.AppendCode("app.com=app.com||{};");
  registrar.AddQuery(std::make_shared<JsSearchUSB>("app.com.searchUSB"));
  registrar.AddQuery(std::make_shared<JsSearchBLE>("app.com.searchBLE"));
  registrar.AddQuery(std::make_shared<JsSearchLogger>("app.com.searchLogger"));
  registrar.AddNative(std::make_shared<JsGetRecord>("app.com.getRecord"));
}

}  // namespace mirel::com
