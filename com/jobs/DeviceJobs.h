#pragma once
// The device functions on the page's script object: the record-download
// dispatcher, the base of the jobs that run on a connection's executor, the
// USB search and the logger search.

#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "com/jobs/ComInfo.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/Registration.h"
#include "com/jobs/SearchUsb.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirel::com {

// Runs work on the thread that owns the searchers and waits for it. Every
// registry search goes through here, so searchers and their lists are
// touched by one thread only and two searches never overlap. The program
// installs the hand-over to its search thread (never the main loop's, whose
// events must keep flowing through a search's protocol waits), tests their
// own runner; without one (null) the work runs in place.
using FrameThreadRunner = std::function<void(const std::function<void()>&)>;
void SetFrameThreadRunner(FrameThreadRunner runner);
void RunOnFrameThread(const std::function<void()>& work);

// app.com.getRecord: script only; its native side does nothing.
class JsGetRecord : public cef::JsNativeFunction {
 public:
  explicit JsGetRecord(const std::string& jsName);
  std::string GetJsCode() const override;
};

// app.com.getFamilies: script only; returns the families' file types as
// the pages read them (FamiliesJson, Families.h).
class JsGetFamilies : public cef::JsNativeFunction {
 public:
  explicit JsGetFamilies(const std::string& jsName);
  std::string GetJsCode() const override;
};

// Base of the download jobs that run on the executor bound to the request's
// comInfo (the base-station families).
class JsExecutor : public cef::JsQueryFunction {
 public:
  // What one call works with: its progress, its comInfo and its executor.
  class Prms : public cef::JsQueryFunction::Progress {
   public:
    Prms(JsExecutor* job, cef::BrowserRef browser, const picojson::value& argument,
         cef::JsQueryCallbackRef callback);
    const picojson::object& Request() const { return *m_request; }
    const cef::JsQueryCallbackRef& callback() const { return m_callback; }

    ComInfo comInfo;
    std::shared_ptr<ExecutorComInfo> executor;
    // What opening the link gave when the job opened it (success when it was open).
    quorvel::com::ExecResult openResult = quorvel::com::ExecResult::Success();

   private:
    const picojson::object* m_request;
    cef::JsQueryCallbackRef m_callback;
  };

  JsExecutor(const std::string& queryName, const std::string& jsName);
  ~JsExecutor() override;

 protected:
  // Parses the comInfo, takes the connection's executor (opening it when it
  // is closed, closing it afterwards only in that case), runs DoExec.
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;
  virtual void DoExec(const std::shared_ptr<Prms>& prms) = 0;

  std::shared_ptr<Prms> m_prms;  // the running call's
};

// app.com.searchUSB: the connected devices of the requested models.
class JsSearchUSB : public cef::JsQueryFunction {
 public:
  explicit JsSearchUSB(const std::string& jsName);
  ~JsSearchUSB() override;

  static SearchUSBPrm ParseArg(const picojson::value& argument);
  // JSON array of the listed devices of the searchers' lists.
  static std::string ToJson(const SearchUSBPrm& prm);

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;
};

// app.com.searchLogger: every logger reachable now, on USB or in an optical
// window. Each call runs on its own object, so two queries never share one
// run state.
class JsSearchLogger : public cef::JsQueryFunction {
 public:
  using Result = SearchLoggerResult;
  using ResultList = std::vector<std::shared_ptr<Result>>;
  using Setter = std::function<void(SearchUSBPrm&)>;

  struct Prm {
    std::shared_ptr<ComInfo> comInfo;
    bool force = false;
  };

  explicit JsSearchLogger(const std::string& jsName);
  ~JsSearchLogger() override;
  cef::JsQueryFunction* Clone() override;

  static std::shared_ptr<Prm> ParseArg(const picojson::value& argument);
  ResultList DoSearch(bool force);
  ResultList DoSearchUsbType(const Setter& setter);
  ResultList DoSearchOpticalType(const Setter& setter);
  ResultList DoSearchComInfo(const ComInfo& comInfo);
  static std::string ToJson(const ResultList& results);

 protected:
  void DoQuery(const cef::BrowserRef& browser, const picojson::value& argument,
               const cef::JsQueryCallbackRef& callback) override;

 private:
  void ThrowIfCancelled() const;
};

}  // namespace mirel::com
