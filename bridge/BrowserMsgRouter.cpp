/*
 * Runs the pages' queries and named messages, and carries work from other threads to the main
 * thread. A request text is split into a name and a JSON value, a function is looked up by name,
 * and the query is entered in a table under a new id. Its answer goes to a sink made by the
 * caller; EndQuery marks the entry ended, and the next query or page close sweeps it out.
 * Cancelling copies matching entries under the table's lock and calls their functions after
 * releasing it.
 */
#include "bridge/BrowserMsgRouter.h"
#include "base/TextUtil.h"

#include <atomic>
#include <deque>

#include "base/ScriptErrors.h"
#include "bridge/JsArgs.h"
#include "bridge/JsManager.h"
#include "bridge/ListValue.h"

namespace mirel::cef {

// ---------------------------------------------------------------- main queue

namespace {

std::mutex gQueueMutex;
std::deque<std::function<void()>> gQueue;
bool gQueueScheduled = false;

// Runs one queued work; false when the queue was empty.
bool RunOne() {
  // Declared outside the locked block so that the work runs and is destroyed with the mutex free.
  // Either may call PostToMainQueue, which locks it again.
  std::function<void()> work;
  {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    if (gQueue.empty()) return false;
    work = std::move(gQueue.front());
    gQueue.pop_front();
  }
  try {
    work();
  } catch (...) {
    g_warning("bridge: a queued task threw");
  }
  return true;
}

gboolean DrainQueue(gpointer) {
  size_t budget;
  {
    std::lock_guard<std::mutex> lock(gQueueMutex);
    // Fixes the number of works for this pass. With 3 queued, a fourth posted by the first waits
    // for the next pass, so work that keeps reposting itself cannot hold up the main loop.
    budget = gQueue.size();
  }
  while (budget-- > 0 && RunOne()) {
  }
  std::lock_guard<std::mutex> lock(gQueueMutex);
  // The empty test and the flag reset share one lock. A post slipping in between would see the
  // flag set, add no source, and leave its work lying until another post.
  if (gQueue.empty()) {
    gQueueScheduled = false;
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Shared by all routers of the process. Starting at 1 leaves 0 free for a sink without a table
// entry.
std::atomic<int64_t> gNextQueryId{1};

}  // namespace

void PostToMainQueue(std::function<void()> work) {
  std::lock_guard<std::mutex> lock(gQueueMutex);
  gQueue.push_back(std::move(work));
  if (!gQueueScheduled) {
    gQueueScheduled = true;
    // The default priority runs the queue ahead of redraws and ordinary idle work.
    g_idle_add_full(G_PRIORITY_DEFAULT, DrainQueue, nullptr, nullptr);
  }
}

bool MainQueueHasWork() {
  std::lock_guard<std::mutex> lock(gQueueMutex);
  return !gQueue.empty();
}

// ---------------------------------------------------------------- request text

bool ParseQueryRequest(const std::string& text, std::string& name, picojson::value& value) {
  size_t colon = text.find(':');
  if (text.empty() || colon == std::string::npos) return false;
  // Searched after the colon, so "a:b  5" gives the name "a:b" and the argument "5". Plain "a:b"
  // gets the JSON value null.
  size_t blank = text.find(' ', colon + 1);
  std::string argument;
  if (blank == std::string::npos) {
    name = text;
  } else {
    name = text.substr(0, blank);
    size_t start = text.find_first_not_of(' ', blank);
    if (start != std::string::npos) argument = text.substr(start);
  }
  if (argument.empty()) argument = "null";
  return ParseJson(value, argument).empty();
}

// ---------------------------------------------------------------- executing queries

void BrowserMsgExecutingQueries::Enter(int64_t queryId, Entry entry) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.emplace(queryId, std::move(entry));
}

void BrowserMsgExecutingQueries::Remove(int64_t queryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  entries_.erase(queryId);
}

void BrowserMsgExecutingQueries::EndQuery(int64_t queryId) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The entry may be gone, as when the function did not start; the id is then ignored.
  auto it = entries_.find(queryId);
  if (it != entries_.end()) it->second.running = false;
}

void BrowserMsgExecutingQueries::RemoveEnded() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (!it->second.running)
      it = entries_.erase(it);
    else
      ++it;
  }
}

BrowserMsgExecutingQueries::Running BrowserMsgExecutingQueries::FindRunning(int64_t queryId) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = entries_.find(queryId);
  if (it == entries_.end() || !it->second.running) return {};
  return {it->second.function, it->second.callback.lock()};
}

std::vector<BrowserMsgExecutingQueries::Running> BrowserMsgExecutingQueries::CollectRunning(
    int64_t pageId, int64_t requestId) const {
  std::vector<Running> out;
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& [id, entry] : entries_) {
    if (!entry.running) continue;
    // A 0 matches everything: (7, 0) collects all running queries of page 7, (7, 3) only those of
    // its request 3.
    if (pageId != 0 && entry.pageId != pageId) continue;
    if (requestId != 0 && entry.requestId != requestId) continue;
    // The copy keeps the function alive for the caller after the lock is released; the callback is
    // null if it has already died.
    out.push_back({entry.function, entry.callback.lock()});
  }
  return out;
}

size_t BrowserMsgExecutingQueries::RunningCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t n = 0;
  for (const auto& [id, entry] : entries_) n += entry.running ? 1 : 0;
  return n;
}

// ---------------------------------------------------------------- callback table

int32_t CallbackTable::Add(Callback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // If nextId_ is 5 and 5 is still waiting, the new callback gets 6 and the next search starts at
  // 7.
  int32_t id = nextId_;
  while (callbacks_.count(id) || id <= 0) id = id <= 0 ? 1 : id + 1;
  callbacks_[id] = std::move(callback);
  nextId_ = id + 1;
  return id;
}

// Removes what it returns, so an id works once. An unknown or used id gives an empty callback.
CallbackTable::Callback CallbackTable::Take(int32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = callbacks_.find(id);
  if (it == callbacks_.end()) return {};
  Callback callback = std::move(it->second);
  callbacks_.erase(it);
  return callback;
}

bool BrowserMsgCallback::OnMessage(const BrowserRef&, GVariant* args) {
  if (ListSize(args) != 1) throw JsArgumentException(L"");
  GVariant* dict = ListEntry(args, 0);
  bool isDict = dict && g_variant_is_of_type(dict, G_VARIANT_TYPE("a{sv}"));
  GVariant* id = isDict ? g_variant_lookup_value(dict, "id", G_VARIANT_TYPE_INT32) : nullptr;
  GVariant* list = isDict ? g_variant_lookup_value(dict, "args", G_VARIANT_TYPE("av")) : nullptr;
  // The looked-up values hold references of their own, so the dictionary can be released first.
  if (dict) g_variant_unref(dict);
  if (!id || !list) {
    if (id) g_variant_unref(id);
    if (list) g_variant_unref(list);
    throw JsArgumentException(L"");
  }
  int32_t key = g_variant_get_int32(id);
  g_variant_unref(id);
  // The callback runs after the table's lock is released: it may add callbacks itself.
  CallbackTable::Callback callback = table_->Take(key);
  // An id already taken, for instance because a page load resolved the hook, is accepted without
  // effect.
  if (callback) {
    try {
      callback(list);
    } catch (...) {
      g_variant_unref(list);
      throw;
    }
  }
  g_variant_unref(list);
  return true;
}

// ---------------------------------------------------------------- router

BrowserMsgRouter::BrowserMsgRouter(const JsManager& manager)
    : manager_(manager), table_(std::make_shared<BrowserMsgExecutingQueries>()) {}

// A handler with a name already registered replaces the earlier one.
void BrowserMsgRouter::AddMsgHandler(std::shared_ptr<MsgHandler> handler) {
  if (handler) handlers_[handler->GetName()] = std::move(handler);
}

// The table entry stays running until EndQuery, so a query cancelled by its page and then hit by a
// page load can come through here twice.
void BrowserMsgRouter::CancelQuery(const BrowserMsgExecutingQueries::Running& running, bool byPage) {
  if (!running.function) return;
  // A page that cancelled through its stub (or went away) has been told
  // already; an explicit cancel request leaves the call to be answered with
  // the cancel notice.
  if (running.callback) {
    if (byPage)
      running.callback->MarkCancelRequested();
    else
      running.callback->MarkCancelled();
  }
  // Set before Cancel, so the state holds even if Cancel throws.
  running.function->SetRunState(JsQueryFunction::kCancelled);
  try {
    running.function->Cancel(byPage);
  } catch (...) {
    g_warning("bridge: a query's cancel threw");
  }
  if (auto progress = running.function->GetCurrentProgress())
    progress->State().store(JsQueryFunction::kProgressIdle);
}

bool BrowserMsgRouter::OnQuery(const BrowserRef& browser, int64_t requestId, const std::string& request,
                               const SinkFactory& makeSink) {
  std::string name;
  picojson::value value;
  if (!ParseQueryRequest(request, name, value)) return false;

  if (name == "jsquery:cancel") {
    int64_t target = 0;
    if (!ParseInt64Value(value, target)) return false;
    // The target is the query id from the table, not the page's request id that OnQueryCanceled
    // uses. If it no longer runs, nothing is cancelled and the page still gets a success.
    CancelQuery(table_->FindRunning(target), false);
    auto callback = std::make_shared<JsQueryCallback>(makeSink(0), 0);
    callback->Success("null");
    return true;
  }

  JsQueryFunctionRef function;
  try {
    function = manager_.FindQuery(name);  // a clone that fails to build is no function
  } catch (...) {
    function = nullptr;
  }
  if (!function) return false;
  const int64_t queryId = gNextQueryId++;
  auto callback = std::make_shared<JsQueryCallback>(makeSink(queryId), queryId);
  table_->RemoveEnded();
  BrowserMsgExecutingQueries::Entry entry;
  entry.function = function;
  entry.callback = callback;
  entry.pageId = browser ? browser->GetIdentifier() : 0;
  entry.requestId = requestId;
  // Entered before Query starts, because the function may answer at once and EndQuery has to find
  // the entry.
  table_->Enter(queryId, std::move(entry));
  bool started = false;
  try {
    started = function->Query(browser, value, callback);
  } catch (...) {
    started = false;
  }
  // A refusal and an exception are treated alike: the entry goes and the page gets failure 999.
  // The result is still true, since false would make the caller reply a second time.
  if (!started) {
    table_->Remove(queryId);
    callback->Failure(999, "null");
  }
  return true;
}

void BrowserMsgRouter::OnQueryCanceled(const BrowserRef& browser, int64_t requestId) {
  // A request id of 0 would match all of the page's queries in CollectRunning.
  if (!browser || requestId == 0) return;
  for (const auto& running : table_->CollectRunning(browser->GetIdentifier(), requestId))
    CancelQuery(running, true);
}

void BrowserMsgRouter::OnBeforeClose(const BrowserRef& browser) {
  if (!browser) return;
  // Only the closing page's queries: the window's other pages keep theirs.
  for (const auto& running : table_->CollectRunning(browser->GetIdentifier())) CancelQuery(running, true);
  table_->RemoveEnded();
}

bool BrowserMsgRouter::OnProcessMessageReceived(const BrowserRef& browser, const std::string& name,
                                                GVariant* args) {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) return false;
  // A throwing handler still counts as having handled the message, so the result is true.
  try {
    return it->second->OnMessage(browser, args);
  } catch (const mirel::Exception&) {
    return true;
  } catch (...) {
    g_warning("bridge: a message handler threw");
    return true;
  }
}

}  // namespace mirel::cef
