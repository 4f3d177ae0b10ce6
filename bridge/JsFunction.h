// The two kinds of script-visible functions and what they work with:
// query functions (asynchronous, run as tasks in the program) and native
// functions (synchronous, run inside the web process in the page's call).
#pragma once

#include <jsc/jsc.h>
#include <picojson.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mirel::cef {

// A page that a query came from, as the program sees it. Implemented by the
// bridge host; every operation may be called from any thread.
class Browser {
 public:
  virtual ~Browser() = default;
  // The page id (WebKit's page id); stable for the life of the view.
  virtual int64_t GetIdentifier() const = 0;
  // Sends a process message (an "av" list, floating references are sunk) to
  // the page. Messages and answers leave in the order they were handed over.
  virtual void SendProcessMessage(const std::string& name, GVariant* args) = 0;
  // Running queries of the page's window (app.getQueryCount).
  virtual size_t RunningQueryCount() const = 0;
};
using BrowserRef = std::shared_ptr<Browser>;

// Sends the script to the page for evaluation in its main frame
// ("cefmsg.eval.b2r"). Any thread.
void EvalInRenderer(const std::string& script, const BrowserRef& browser);

// Where a query's answer goes; implemented by the router.
class AnswerSink {
 public:
  virtual ~AnswerSink() = default;
  virtual void Deliver(bool success, int32_t code, const std::string& text) = 0;
  // The query ended without an answer (the page cancelled it).
  virtual void EndWithoutAnswer() = 0;
};

// Answer channel of one query. The first answer wins; later ones are ignored.
// A channel released without an answer answers failure 999 "null", so that
// every query is answered exactly once.
class JsQueryCallback {
 public:
  JsQueryCallback(std::shared_ptr<AnswerSink> sink, int64_t queryId);
  ~JsQueryCallback();
  JsQueryCallback(const JsQueryCallback&) = delete;
  JsQueryCallback& operator=(const JsQueryCallback&) = delete;

  void Success(const std::string& text);  // text: JSON for the page (UTF-8)
  void Failure(int32_t code, const std::string& text);
  int64_t GetQueryId() const { return queryId_; }

  // Set by the router when the page (or closing its view) cancelled this request.
  void MarkCancelRequested() {
    cancelRequested_ = true;
    cancelled_ = true;
  }
  bool CancelRequested() const { return cancelRequested_; }
  // Set by the router for every cancel of this request, an explicit cancel
  // request included; a body that has not started yet is then not run.
  void MarkCancelled() { cancelled_ = true; }
  bool Cancelled() const { return cancelled_; }
  // Ends the request without an answer (the page cancelled it itself).
  void EndWithoutAnswer();

 private:
  bool Claim();
  std::shared_ptr<AnswerSink> sink_;
  const int64_t queryId_;
  std::atomic<bool> answered_{false};
  std::atomic<bool> cancelRequested_{false};
  std::atomic<bool> cancelled_{false};
};
using JsQueryCallbackRef = std::shared_ptr<JsQueryCallback>;

// A JSON number for |n| <= 2^52, else a decimal text.
picojson::value Int64ToJsonValue(int64_t n);

class JsQueryFunction : public std::enable_shared_from_this<JsQueryFunction> {
 public:
  enum RunState : int32_t { kIdle = 0, kRunning = 1, kFinished = 2, kCancelled = 3 };
  enum ProgressState : int32_t { kProgressIdle = 0, kProgressRunning = 1, kProgressStop = 2 };
  class Progress;

  JsQueryFunction(std::string queryName, std::string jsName, bool cancellable);
  virtual ~JsQueryFunction();

  virtual std::string GetJsCode() const;
  // A fresh instance that runs one request, or null to run this one.
  virtual JsQueryFunction* Clone();
  // Called on the main thread after the run state became kCancelled.
  virtual void Cancel(bool byPage);

  // Schedules the query task and returns true.
  bool Query(const BrowserRef& browser, const picojson::value& argument, const JsQueryCallbackRef& callback);

  const std::string& GetQueryName() const { return queryName_; }
  const std::string& GetJsName() const { return jsName_; }
  bool IsCancellable() const { return cancellable_; }
  void SetRunState(int32_t state) { runState_.store(state); }
  bool IsCancelled() const { return runState_.load() == kCancelled; }

  // The progress the router stops on cancel (only queries that post their own values set it).
  std::shared_ptr<Progress> GetCurrentProgress() const;
  void SetCurrentProgress(std::shared_ptr<Progress> progress);

 protected:
  virtual void DoQuery(const BrowserRef& browser, const picojson::value& argument,
                       const JsQueryCallbackRef& callback);

 private:
  void RunTask(const BrowserRef& browser, const picojson::value& argument,
               const JsQueryCallbackRef& callback);

  mutable std::mutex progressMutex_;
  std::shared_ptr<Progress> currentProgress_;
  std::string queryName_;
  std::string jsName_;
  bool cancellable_;
  std::atomic<int32_t> runState_{kIdle};
};
using JsQueryFunctionRef = std::shared_ptr<JsQueryFunction>;

// Reports the progress of one query call to the page's progress listener.
class JsQueryFunction::Progress {
 public:
  // argument must be an object ("'arg' must have type object." otherwise);
  // its string member "onProgressID" names the listener.
  Progress(JsQueryFunction* function, BrowserRef browser, const picojson::value& argument,
           JsQueryCallbackRef callback);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  virtual ~Progress();

  // Posts valueFunction's value at once, then polls it every poll period and
  // posts each changed value; the returned handle's release stops the poller
  // after its final value. The pollers of all running queries share one loop
  // on the task scheduler, so starting and stopping hand nothing to another
  // thread: the first and the final value are taken on the caller's thread.
  std::shared_ptr<void> Start(std::function<double()> valueFunction) const;
  // Asks the poller to stop and returns once no poller runs and the state is
  // idle again (after the final value and, when cancelled, the cancel value).
  void Stop() const;
  void Post(double value) const;
  void PostText(const std::string& jsonText) const;
  void PostCancel() const;

  std::atomic<int32_t>& State() const { return *state_; }

  // Poll and re-check periods (200 ms and 50 ms); tests shorten them.
  static void SetPeriodsForTesting(int pollMs, int stopCheckMs);

 private:
  friend class PollLoop;
  struct Poller;
  // The poller's last step: the final value (unless cancelled), the cancel
  // value when cancelled, the state idle again, one poller fewer.
  void FinishPoller(Poller& poller) const;
  bool Cancelled() const;
  void WaitPollersDone() const;

  JsQueryFunction* function_;
  BrowserRef browser_;
  JsQueryCallbackRef callback_;
  std::string onProgressID_;
  std::shared_ptr<std::atomic<int32_t>> state_;
  // Pollers still running (apart from the state, which a cancel sets to idle directly).
  mutable std::mutex pollMutex_;
  mutable std::condition_variable pollCv_;
  mutable int pollers_ = 0;
};

// Things a native function works with inside the web process.
class RendererEnv {
 public:
  virtual ~RendererEnv() = default;
  virtual uint64_t PageId() const = 0;
  virtual uint64_t FrameId() const = 0;
  // Sends a message (an "av" list) to the program; false when it could not be handed over.
  virtual bool SendToProgram(const std::string& name, GVariant* args) = 0;
  // Asks the program to do `action` (its argument one JSON text) and waits,
  // in the page's call, for the program's answer (one line of text; empty
  // when the program gave none). The web process runs in a sandbox: what
  // needs the rest of the system (starting programs, the desktop) is done by
  // the program. False when this process has no program to ask.
  virtual bool AskProgram(const std::string& action, const std::string& argument, std::string& answer) {
    return false;
  }
};

// One call of a native function.
struct NativeCall {
  std::string name;               // the native name
  JSCContext* context = nullptr;  // the calling frame's context
  JSCValue* receiver = nullptr;
  std::vector<JSCValue*> arguments;  // the stub passes its `arguments` object as the only one
  JSCValue* retval = nullptr;        // owned reference; undefined when left null
  RendererEnv* env = nullptr;

  NativeCall() = default;
  NativeCall(const NativeCall&) = delete;
  NativeCall& operator=(const NativeCall&) = delete;
  ~NativeCall();
  void SetReturn(JSCValue* value);  // takes ownership
};

class JsNativeFunction {
 public:
  JsNativeFunction(std::string nativeName, std::string jsName);
  virtual ~JsNativeFunction();
  virtual std::string GetJsCode() const;
  virtual bool Execute(NativeCall& call);

  const std::string& GetNativeName() const { return nativeName_; }
  const std::string& GetJsName() const { return jsName_; }

 private:
  std::string nativeName_;
  std::string jsName_;
};
using JsNativeFunctionRef = std::shared_ptr<JsNativeFunction>;

// Names private to the bridge: the stubs call these instead of syntax the
// script engine lacks; they exist only inside the extension's wrapper.
inline constexpr char kNativeDispatcher[] = "__qvNative";
inline constexpr char kQuerySender[] = "__qvQuery";
inline constexpr char kQueryCanceller[] = "__qvCancel";

// Process messages between the program and its pages.
inline constexpr char kMsgExecCallback[] = "cefmsg.execcallback.r2b";
inline constexpr char kMsgEval[] = "cefmsg.eval.b2r";
inline constexpr char kMsgEventB2R[] = "cefmsg.eventlistener.b2r";
inline constexpr char kMsgEventR2B[] = "cefmsg.eventlistener.r2b";
// The bridge's own messages: a query ("(xss)": request id, request text, frame
// URI; replied with "(bis)": success, code, text) and a cancel ("(x)").
inline constexpr char kMsgQuery[] = "qvbridge.query";
inline constexpr char kMsgCancel[] = "qvbridge.cancel";
// A native function's request for the program ("(sss)": frame URI, action,
// argument), with one descriptor: the write end of a pipe on which the
// program writes its answer line.
inline constexpr char kMsgAction[] = "qvbridge.action";
// True for names a page may not send with app.sendProcessMessage.
bool IsReservedMessageName(const std::string& name);

}  // namespace mirel::cef
