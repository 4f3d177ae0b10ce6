#include "bridge/JsFunction.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/ScriptErrors.h"
#include "bridge/JsArgs.h"
#include "bridge/ListValue.h"
#include "platform/TaskScheduler.h"

namespace mirel::cef {

namespace {
std::atomic<int> gPollMs{200};
std::atomic<int> gStopCheckMs{50};
}  // namespace

bool IsReservedMessageName(const std::string& name) {
  return name.rfind("qvbridge.", 0) == 0 || name == kMsgEval || name == kMsgEventB2R;
}

void EvalInRenderer(const std::string& script, const BrowserRef& browser) {
  if (!browser) return;
  browser->SendProcessMessage(kMsgEval, MakeList({g_variant_new_string(script.c_str())}));
}

picojson::value Int64ToJsonValue(int64_t n) {
  constexpr int64_t kLimit = int64_t(1) << 52;
  if (n >= -kLimit && n <= kLimit) return picojson::value(n);
  return picojson::value(std::to_string(n));
}

// ---------------------------------------------------------------- JsQueryCallback

JsQueryCallback::JsQueryCallback(std::shared_ptr<AnswerSink> sink, int64_t queryId)
    : sink_(std::move(sink)), queryId_(queryId) {}

JsQueryCallback::~JsQueryCallback() {
  // Nobody can answer any more: answer now so the page's call ends.
  if (Claim() && sink_) sink_->Deliver(false, 999, "null");
}

bool JsQueryCallback::Claim() {
  bool expected = false;
  return answered_.compare_exchange_strong(expected, true);
}

void JsQueryCallback::Success(const std::string& text) {
  if (Claim() && sink_) sink_->Deliver(true, 0, text);
}

void JsQueryCallback::Failure(int32_t code, const std::string& text) {
  if (Claim() && sink_) sink_->Deliver(false, code, text);
}

void JsQueryCallback::EndWithoutAnswer() {
  if (Claim() && sink_) sink_->EndWithoutAnswer();
}

// ---------------------------------------------------------------- JsQueryFunction

JsQueryFunction::JsQueryFunction(std::string queryName, std::string jsName, bool cancellable)
    : queryName_(std::move(queryName)), jsName_(std::move(jsName)), cancellable_(cancellable) {}

JsQueryFunction::~JsQueryFunction() = default;

std::string JsQueryFunction::GetJsCode() const {
  std::string expr = "undefined";
  if (cancellable_) {
    expr = std::string("function(){") + "  " + kQueryCanceller + "(id);" +
           "  if (typeof(onFailure) == \"function\")" + "  {" + "    onFailure({" +
           "      class : \"cancel\"," + "      id : id," + "      api : \"" + jsName_ + "\"" + "    })" +
           "  }" + "}";
  }
  return jsName_ + " = function(arg, onSuccess, onFailure, onProgress){  var id = app.jsQuery('" +
         queryName_ + "', arg, onSuccess, onFailure, onProgress);  return " + expr + ";};";
}

JsQueryFunction* JsQueryFunction::Clone() {
  return nullptr;
}
void JsQueryFunction::Cancel(bool) {}

void JsQueryFunction::DoQuery(const BrowserRef&, const picojson::value&, const JsQueryCallbackRef& callback) {
  callback->Success("null");
}

std::shared_ptr<JsQueryFunction::Progress> JsQueryFunction::GetCurrentProgress() const {
  std::lock_guard<std::mutex> lock(progressMutex_);
  return currentProgress_;
}

void JsQueryFunction::SetCurrentProgress(std::shared_ptr<Progress> progress) {
  std::lock_guard<std::mutex> lock(progressMutex_);
  currentProgress_ = std::move(progress);
}

bool JsQueryFunction::Query(const BrowserRef& browser, const picojson::value& argument,
                            const JsQueryCallbackRef& callback) {
  // The task keeps the function alive until it has written its last run state.
  std::shared_ptr<JsQueryFunction> self = weak_from_this().lock();
  if (!self) self = std::shared_ptr<JsQueryFunction>(this, [](JsQueryFunction*) {});
  return quorvel::platform::TaskScheduler::Default().Post(
      [self, browser, argument, callback] { self->RunTask(browser, argument, callback); });
}

void JsQueryFunction::RunTask(const BrowserRef& browser, const picojson::value& argument,
                              const JsQueryCallbackRef& callback) {
  try {
    // A cancel that came before the task started (from the page or by an
    // explicit cancel request) is kept: the body is not run. Checked after the
    // state is set, so a cancel arriving in between is not overwritten by it.
    SetRunState(kRunning);
    if (callback->Cancelled()) throw JsCancelException();
    DoQuery(browser, argument, callback);
    SetRunState(kFinished);
    return;
  } catch (const JsCancelException&) {
    picojson::object notice;
    notice["class"] = picojson::value("cancel");
    notice["id"] = Int64ToJsonValue(callback->GetQueryId());
    notice["api"] = picojson::value(jsName_);
    const std::string json = picojson::value(notice).serialize();
    if (callback->CancelRequested()) {
      // The page cancelled: its stub has told it already; no answer goes back.
      callback->EndWithoutAnswer();
    } else {
      // The job gave up on its own: the call still ends, with the cancel notice.
      callback->Failure(0, json);
    }
    EvalInRenderer("  if(typeof(app.onCanceledApi) == 'function')  {    app.onCanceledApi(" + json + ");  }",
                   browser);
  } catch (...) {
    auto failure = quorvel::QueryFailureOf(std::current_exception(), jsName_);
    if (failure)
      callback->Failure(failure->code, failure->text);
    else
      callback->Failure(999, "null");
  }
}

// ---------------------------------------------------------------- Progress

JsQueryFunction::Progress::Progress(JsQueryFunction* function, BrowserRef browser,
                                    const picojson::value& argument, JsQueryCallbackRef callback)
    : function_(function),
      browser_(std::move(browser)),
      callback_(std::move(callback)),
      state_(std::make_shared<std::atomic<int32_t>>(kProgressIdle)) {
  const picojson::object& object = ArgAsObject(argument);
  std::string id;
  if (ReadJsonString(object, "onProgressID", id, false, "")) onProgressID_ = id;
}

JsQueryFunction::Progress::~Progress() {
  Stop();
}

void JsQueryFunction::Progress::SetPeriodsForTesting(int pollMs, int stopCheckMs) {
  gPollMs = pollMs;
  gStopCheckMs = stopCheckMs;
}

// One poller: the value function of a running progress and its last value.
struct JsQueryFunction::Progress::Poller {
  const Progress* progress = nullptr;
  std::function<double()> valueFunction;
  double last = -1.0;
  std::chrono::steady_clock::time_point due;
  bool busy = false;  // the loop is polling it now
};

namespace {

bool Differs(double v, double last) {
  return std::isnan(v) || std::isnan(last) || v != last;
}

}  // namespace

// Polls every running progress at its time, from one task of the scheduler
// that lives while pollers exist (and a few periods longer, so that queries
// one after another find it running).
class PollLoop {
 public:
  using Poller = JsQueryFunction::Progress::Poller;

  static PollLoop& Get() {
    static PollLoop* loop = new PollLoop();  // lives until the process ends
    return *loop;
  }

  // False when the scheduler takes no task (the poller was not added).
  bool Add(const std::shared_ptr<Poller>& poller) {
    std::lock_guard<std::mutex> lock(mutex_);
    pollers_.push_back(poller);
    if (running_) {
      // A loop that waits longer than the new poller's time (the period
      // changed) looks again; normally it wakes before that anyway.
      if (poller->due < wakeAt_) cv_.notify_all();
      return true;
    }
    running_ = true;
    if (quorvel::platform::TaskScheduler::Default().Post([this] { Run(); })) return true;
    running_ = false;
    pollers_.pop_back();
    return false;
  }

  // Takes the progress's poller out, after the tick that runs now; null when
  // the loop took it out itself (and finishes it).
  std::shared_ptr<Poller> Remove(const JsQueryFunction::Progress* progress) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      auto it = std::find_if(pollers_.begin(), pollers_.end(), [progress](const std::shared_ptr<Poller>& p) {
        return p->progress == progress;
      });
      if (it == pollers_.end()) return nullptr;
      if ((*it)->busy) {
        cv_.wait(lock);
        continue;
      }
      std::shared_ptr<Poller> poller = std::move(*it);
      pollers_.erase(it);
      return poller;
    }
  }

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    std::unique_lock<std::mutex> lock(mutex_);
    Clock::time_point idleSince = Clock::now();
    for (;;) {
      const auto period = std::chrono::milliseconds(gPollMs.load());
      if (pollers_.empty()) {
        if (Clock::now() - idleSince >= 5 * period) {
          running_ = false;
          return;
        }
        Sleep(lock, Clock::now() + period);
        continue;
      }
      auto next = std::min_element(pollers_.begin(), pollers_.end(),
                                   [](const auto& a, const auto& b) { return a->due < b->due; });
      std::shared_ptr<Poller> poller = *next;
      if (poller->due > Clock::now()) {
        Sleep(lock, std::min(poller->due, Clock::now() + period));
        continue;
      }
      const JsQueryFunction::Progress* progress = poller->progress;
      if (progress->State().load() != JsQueryFunction::kProgressRunning) {
        // Stopped or cancelled, and not taken out by its query yet: the
        // last step is the loop's.
        pollers_.erase(next);
        lock.unlock();
        progress->FinishPoller(*poller);
        lock.lock();
        idleSince = Clock::now();
        continue;
      }
      poller->busy = true;
      lock.unlock();
      const double v = poller->valueFunction();
      if (Differs(v, poller->last)) {
        poller->last = v;
        if (!progress->Cancelled()) progress->Post(v);
      }
      lock.lock();
      poller->busy = false;
      poller->due = Clock::now() + std::chrono::milliseconds(gPollMs.load());
      idleSince = Clock::now();
      cv_.notify_all();
    }
  }

  void Sleep(std::unique_lock<std::mutex>& lock, std::chrono::steady_clock::time_point until) {
    wakeAt_ = until;
    cv_.wait_until(lock, until);
    wakeAt_ = std::chrono::steady_clock::time_point::max();
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::shared_ptr<Poller>> pollers_;
  bool running_ = false;
  std::chrono::steady_clock::time_point wakeAt_ = std::chrono::steady_clock::time_point::max();
};

bool JsQueryFunction::Progress::Cancelled() const {
  return (function_ && function_->IsCancelled()) || (callback_ && callback_->Cancelled());
}

std::shared_ptr<void> JsQueryFunction::Progress::Start(std::function<double()> valueFunction) const {
  state_->store(kProgressRunning);
  {
    std::lock_guard<std::mutex> lock(pollMutex_);
    ++pollers_;
  }
  auto poller = std::make_shared<Poller>();
  poller->progress = this;
  poller->valueFunction = std::move(valueFunction);
  // The first value at once.
  const double v = poller->valueFunction();
  if (Differs(v, poller->last)) {
    poller->last = v;
    if (!Cancelled()) Post(v);
  }
  poller->due = std::chrono::steady_clock::now() + std::chrono::milliseconds(gPollMs.load());
  if (!PollLoop::Get().Add(poller)) {
    poller->valueFunction = nullptr;
    std::lock_guard<std::mutex> lock(pollMutex_);
    --pollers_;
    state_->store(kProgressIdle);
    pollCv_.notify_all();
  }
  return std::shared_ptr<void>(const_cast<Progress*>(this),
                               [](void* p) { static_cast<Progress*>(p)->Stop(); });
}

void JsQueryFunction::Progress::FinishPoller(Poller& poller) const {
  const double v = poller.valueFunction();
  const bool cancelled = Cancelled();
  if (Differs(v, poller.last) && !cancelled) Post(v);
  if (cancelled) PostCancel();
  poller.valueFunction = nullptr;  // what it holds goes before the query may end
  state_->store(kProgressIdle);
  std::lock_guard<std::mutex> lock(pollMutex_);
  --pollers_;
  pollCv_.notify_all();
}

void JsQueryFunction::Progress::Stop() const {
  int32_t running = kProgressRunning;
  state_->compare_exchange_strong(running, kProgressStop);
  // The final value on this thread, unless the loop has taken the poller
  // out itself (a cancel set the state idle): then it finishes it.
  if (auto poller = PollLoop::Get().Remove(this)) FinishPoller(*poller);
  WaitPollersDone();
}

void JsQueryFunction::Progress::WaitPollersDone() const {
  std::unique_lock<std::mutex> lock(pollMutex_);
  // Done when no poller runs any more (a cancel may set the state to idle
  // while one still does) and the state is idle again (a query that posts its
  // own values holds it running while it sends and sets it idle after).
  while (pollers_ > 0 || state_->load() != kProgressIdle) {
    pollCv_.wait_for(lock, std::chrono::milliseconds(gStopCheckMs.load()));
  }
}

void JsQueryFunction::Progress::Post(double value) const {
  if (!browser_) return;
  browser_->SendProcessMessage(
      kMsgEventB2R, MakeList({g_variant_new_string(onProgressID_.c_str()), g_variant_new_double(value)}));
}

void JsQueryFunction::Progress::PostText(const std::string& jsonText) const {
  if (!browser_) return;
  browser_->SendProcessMessage(kMsgEventB2R, MakeList({g_variant_new_string(onProgressID_.c_str()),
                                                       g_variant_new_string(jsonText.c_str())}));
}

void JsQueryFunction::Progress::PostCancel() const {
  PostText("\"cancel\"");
}

// ---------------------------------------------------------------- native functions

NativeCall::~NativeCall() {
  if (retval) g_object_unref(retval);
}

void NativeCall::SetReturn(JSCValue* value) {
  if (retval) g_object_unref(retval);
  retval = value;
}

JsNativeFunction::JsNativeFunction(std::string nativeName, std::string jsName)
    : nativeName_(std::move(nativeName)), jsName_(std::move(jsName)) {}

JsNativeFunction::~JsNativeFunction() = default;

std::string JsNativeFunction::GetJsCode() const {
  return jsName_ + " = function(){ return " + kNativeDispatcher + "('" + nativeName_ + "', arguments);};";
}

bool JsNativeFunction::Execute(NativeCall&) {
  return false;
}

}  // namespace mirel::cef
