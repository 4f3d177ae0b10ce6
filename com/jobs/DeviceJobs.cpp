/*
 * Runs the page's device queries: the USB list, the logger search and the frame around jobs that
 * need a shared executor. Searches pass through RunOnFrameThread, which hands them to the
 * installed runner and holds one mutex around the work, and they end in ComRegistry::Search, which
 * refreshes the searchers' lists slot by slot. The USB query turns those lists into JSON, while
 * the logger search copies the devices found and, for optical families, probes each one's window
 * for a logger. Executor jobs resolve their connection, lease its link and then run the derived
 * class's DoExec.
 */
#include "com/jobs/DeviceJobs.h"

#include "com/jobs/BleJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/GetRecordScript.h"
#include "com/jobs/HardwareRows.h"
#include "com/jobs/JobAnswers.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

namespace mirel::com {
namespace {

// Guards gRunner only; it is not held while a runner works.
std::mutex gRunnerMutex;
FrameThreadRunner gRunner;

// Searches never overlap, even where no search thread serialises them.
std::mutex gSearchMutex;

// Pads to eight upper-case digits, so serial 0x1A2B becomes "00001A2B".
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

// Returns only after the work is done, which lets callers capture their locals by reference; an
// installed runner has to wait in the same way. The work must not call RunOnFrameThread itself,
// because gSearchMutex is not recursive and the inner call would block forever.
void RunOnFrameThread(const std::function<void()>& work) {
  FrameThreadRunner runner;
  {
    // The runner is copied out so that a long search does not hold up SetFrameThreadRunner.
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

// ---------------------------------------------------------------- getFamilies

JsGetFamilies::JsGetFamilies(const std::string& jsName)
    : JsNativeFunction("MirelCom.JsGetFamilies", jsName) {}

std::string JsGetFamilies::GetJsCode() const {
  // A fresh copy on every call, so that a page cannot change what the next reads.
  return GetJsName() + " = function(){ return " + FamiliesJson() + ";};";
}

// ---------------------------------------------------------------- JsExecutor

JsExecutor::Prms::Prms(JsExecutor* job, cef::BrowserRef browser, const picojson::value& argument,
                       cef::JsQueryCallbackRef callback)
    : Progress(job, std::move(browser), argument, callback),
      m_request(&cef::ArgAsObject(argument)),
      m_callback(std::move(callback)) {
  // m_request points into the caller's argument, so a Prms must not be used after the query's
  // argument is gone. A comInfo that does not parse throws here, before an executor is looked up.
  comInfo = ParseComInfo(*m_request);
}

JsExecutor::JsExecutor(const std::string& queryName, const std::string& jsName)
    : JsQueryFunction(queryName, jsName, true) {}

JsExecutor::~JsExecutor() = default;

// Locals are destroyed in reverse order: the lease closes and unlocks the link first, and drop
// clears m_prms last. This holds for exceptions too, so no later call finds the Prms of a failed
// one.
void JsExecutor::DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
                         const cef::JsQueryCallbackRef& callback) {
  struct DropPrms {
    std::shared_ptr<Prms>& prms;
    ~DropPrms() { prms.reset(); }
  } drop{m_prms};

  auto prms = std::make_shared<Prms>(this, browser, argument, callback);
  m_prms = prms;
  prms->executor = ComRegistry::Instance().GetExecutor(prms->comInfo);
  // No factory accepted the connection, or it made nothing for it.
  if (!prms->executor) throw cef::JsExecuteException(2, 9999, 0, std::wstring());
  // One job at a time on a shared link; the link is closed at the end only
  // by the job that opened it, never under another job.
  ExecutorLease lease(prms->executor);
  // A link that failed to open is passed on, not thrown, so DoExec decides how to report it.
  prms->openResult = lease.OpenResult();
  DoExec(prms);
}

// ---------------------------------------------------------------- searchUSB

std::vector<ComInfoUsb> ComRegistry::Search(const SearchUSBPrm& p) {
  // Families can share a slot, so the request is first reduced to slots; each searcher then runs
  // once however many of its families were asked for.
  std::vector<bool> requested(static_cast<std::size_t>(SearcherSlotCount()), false);
  for (const DeviceFamily& family : Families()) {
    const int slot = SearcherSlotOf(family.id);
    if (slot >= 0 && p.families.Has(family.id)) requested[static_cast<std::size_t>(slot)] = true;
  }
  std::vector<ComInfoUsb> found;
  for (int slot = 0; slot < SearcherSlotCount(); ++slot) {
    const auto searcher = Searcher(slot);
    if (!searcher) continue;
    if (!requested[static_cast<std::size_t>(slot)]) {
      // ToJson of the USB search reads these lists afterwards, so devices left from an earlier
      // search must not remain in a slot nobody asked for.
      searcher->ClearLists();
      continue;
    }
    // Searchers may reuse their last list when the ports look unchanged, as SearchDisplayPorts
    // does; emptying it first makes them probe again.
    if (p.force) searcher->ClearLists();
    searcher->Search();
    // The devices are copied, so the returned list survives the next search, which may empty or
    // rebuild the searcher's own.
    found.insert(found.end(), searcher->m_result.begin(), searcher->m_result.end());
  }
  return found;
}

JsSearchUSB::JsSearchUSB(const std::string& jsName)
    : JsQueryFunction("MirelCom.JsSearchUSB", jsName, false) {}

JsSearchUSB::~JsSearchUSB() = default;

// An argument that is not an object gives the default request. Members that are not booleans are
// ignored without an error.
SearchUSBPrm JsSearchUSB::ParseArg(const picojson::value& argument) {
  SearchUSBPrm p;
  if (!argument.is<picojson::object>()) return p;
  const picojson::object& o = argument.get<picojson::object>();
  // "all" first, then each family's keys in their order: a key present as a
  // boolean sets its family, so a model key overrides "all" and of one
  // family's keys the last present decides.
  auto read = [&o](const char* key, const std::function<void(bool)>& set) {
    const auto it = o.find(key);
    if (it != o.end() && it->second.is<bool>()) set(it->second.get<bool>());
  };
  // Only families with a searcher follow "all"; {"all":true} followed by a family's own key set to
  // false leaves every other such family requested.
  read("all", [&p](bool on) {
    for (const DeviceFamily& family : Families())
      if (family.searcher) p.families.Set(family.id, on);
  });
  read("force", [&p](bool on) { p.force = on; });
  for (const DeviceFamily& family : Families()) {
    for (const char* key : family.searchKeys) read(key, [&](bool on) { p.families.Set(family.id, on); });
  }
  return p;
}

// Has to run in the same RunOnFrameThread call as the search, because it reads the searchers' live
// lists.
std::string JsSearchUSB::ToJson(const SearchUSBPrm& p) {
  std::string text = "[";
  for (int slot = 0; slot < SearcherSlotCount(); ++slot) {
    const auto searcher = ComRegistry::Instance().Searcher(slot);
    if (!searcher) continue;
    for (const auto& device : searcher->m_result) {
      const uint32_t code = quorvel::com::ToModelCode(device.serial);
      // Families sharing the slot are tried in table order and the first match ends the loop, so a
      // device covered by two of them appears once.
      for (const DeviceFamily& family : Families()) {
        if (family.listed && SearcherSlotOf(family.id) == slot && p.families.Has(family.id) &&
            family.Covers(code, device.model)) {
          text += device.ToJson() + ",";
          break;
        }
      }
    }
  }
  // Removes the comma after the last device. With no device the text is still "[", and the answer
  // becomes "[]".
  if (text.back() == ',') text.pop_back();
  return text + "]";
}

void JsSearchUSB::DoQuery(const cef::BrowserRef&, const picojson::value& argument,
                          const cef::JsQueryCallbackRef& callback) {
  const SearchUSBPrm prm = ParseArg(argument);
  std::string text;
  // Search and ToJson form one piece of work, so no other search can change the lists between
  // them. The answer is sent after the work has returned, outside the search mutex.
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

// A comInfo that is absent or not an object leaves prm->comInfo null, which DoQuery takes as a
// search of everything. One that is an object but invalid throws from ParseComInfo.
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
  // The steps in their order; a step searches its families together, and
  // runs when one of their searchers exists.
  int last = 0;
  // Steps count from 1, so a family whose searchStep is 0 takes no part in the logger search.
  for (const DeviceFamily& family : Families()) last = std::max(last, family.searchStep);
  ResultList results;
  for (int step = 1; step <= last; ++step) {
    SearchUSBPrm prm;
    prm.force = force;
    bool optical = false, present = false;
    for (const DeviceFamily& family : Families()) {
      if (family.searchStep != step) continue;
      prm.families.Set(family.id);
      // The last family of the step decides how the whole step is searched, so families sharing a
      // step must all be optical or all not.
      optical = family.Optical();
      present = present || ComRegistry::Instance().Searcher(SearcherSlotOf(family.id)) != nullptr;
    }
    if (!present) continue;
    const Setter setter = [&prm](SearchUSBPrm& p) { p = prm; };
    // Each step's Search empties the slots outside that step. The results therefore hold copies of
    // the devices and do not rely on the searchers' lists.
    ResultList found = optical ? DoSearchOpticalType(setter) : DoSearchUsbType(setter);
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

// The stations and cables found are not results themselves: each is probed, and only the loggers
// in their windows are returned. Cancellation is checked before each probe and throws, which drops
// the loggers gathered so far.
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
  // The base station or cable of the connection: by the model code of its
  // serial, or, for a cable (which has none), by its model text; its
  // family's searcher probes the window.
  const uint32_t code = quorvel::com::ToModelCode(comInfo.GetSerial());
  const std::wstring model = comInfo.GetModel();
  std::shared_ptr<SearchUsbBase> searcher;
  for (const DeviceFamily& family : Families()) {
    if (!family.Optical()) continue;
    // A model code of 0 matches on the model text, any other code on the code alone. The first
    // optical family that matches is used, even if its searcher is not registered; the check below
    // then refuses the connection.
    if (code == 0 ? family.Covers(0, model) : family.HasModelCode(code)) {
      searcher = ComRegistry::Instance().Searcher(SearcherSlotOf(family.id));
      break;
    }
  }
  // The probes take a USB-style record: a cable its USB part; a station the
  // first part, which a Bluetooth LE one has not.
  const ComInfoUsb* device = code == 0 ? comInfo.usb.get() : comInfo.UsbOrLan();
  ThrowUnsupportedComInfo(searcher != nullptr && device != nullptr, model);
  ResultList results;
  // A null answer means no logger was found and gives an empty list, not an error. Searchers that
  // do not override the probe answer null as well.
  if (auto found = searcher->SearchLoggerViaOptical(*device)) results.push_back(found);
  return results;
}

// A result's comInfo is the USB part, else the LAN part, else the Bluetooth LE one, and JSON null
// when it has none. The serial goes out as hex text, not as a number.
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
  // The namespace object must exist before the functions below are placed on it; one that is
  // already there is kept with its members.
  registrar.AppendCode("app.com=app.com||{};");
  registrar.AddQuery(std::make_shared<JsSearchUSB>("app.com.searchUSB"));
  registrar.AddQuery(std::make_shared<JsSearchBLE>("app.com.searchBLE"));
  registrar.AddQuery(std::make_shared<JsSearchLogger>("app.com.searchLogger"));
  registrar.AddNative(std::make_shared<JsGetRecord>("app.com.getRecord"));
  registrar.AddNative(std::make_shared<JsGetFamilies>("app.com.getFamilies"));
}

}  // namespace mirel::com
