// Program side of the page calls: reading query requests, the table of
// running queries of one window, the three kinds of cancel, and the handlers
// of the messages pages send.
#pragma once

#include <glib.h>
#include <picojson.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/JsFunction.h"

namespace mirel::cef {

class JsManager;

// "<prefix>:<name> <json>" → name (text up to the first blank after the first
// colon) and the argument (null when absent). False without a colon or when
// the argument is not JSON; characters after the first JSON value are ignored.
bool ParseQueryRequest(const std::string& text, std::string& name, picojson::value& value);

// Runs work on the GTK main thread in the order it was handed over, from any
// thread. One queue for the whole process keeps a query's progress and its
// answer in order.
void PostToMainQueue(std::function<void()> work);
// Whether posted work waits to run: work handed to the main thread directly
// must then queue behind it.
bool MainQueueHasWork();

class BrowserMsgExecutingQueries {
 public:
  struct Entry {
    bool running = true;
    JsQueryFunctionRef function;
    std::weak_ptr<JsQueryCallback> callback;
    int64_t pageId = 0;
    int64_t requestId = 0;
  };
  struct Running {
    JsQueryFunctionRef function;
    JsQueryCallbackRef callback;
  };

  void Enter(int64_t queryId, Entry entry);  // an existing entry stays unchanged
  void Remove(int64_t queryId);
  void EndQuery(int64_t queryId);
  void RemoveEnded();
  Running FindRunning(int64_t queryId) const;
  // Running queries started by one page (all pages when pageId is 0), or one request of it.
  std::vector<Running> CollectRunning(int64_t pageId, int64_t requestId = 0) const;
  size_t RunningCount() const;

 private:
  mutable std::mutex mutex_;
  std::map<int64_t, Entry> entries_;
};

// Answers of callbacks the program left with a page (close handshake).
class CallbackTable {
 public:
  using Callback = std::function<void(GVariant* args)>;
  int32_t Add(Callback callback);
  // Takes the callback out of the table (empty when unknown).
  Callback Take(int32_t id);

 private:
  std::mutex mutex_;
  int32_t nextId_ = 1;
  std::map<int32_t, Callback> callbacks_;
};

class BrowserMsgRouter {
 public:
  class MsgHandler {
   public:
    virtual ~MsgHandler() = default;
    virtual std::string GetName() const = 0;
    // args: the message's "av" list. Throwing mirel::Exception drops the message.
    virtual bool OnMessage(const BrowserRef& browser, GVariant* args) = 0;
  };
  using SinkFactory = std::function<std::shared_ptr<AnswerSink>(int64_t queryId)>;

  explicit BrowserMsgRouter(const JsManager& manager);

  void AddMsgHandler(std::shared_ptr<MsgHandler> handler);

  // A page's request. False when it is not taken (bad text, unknown query):
  // the caller then answers the page itself.
  bool OnQuery(const BrowserRef& browser, int64_t requestId, const std::string& request,
               const SinkFactory& makeSink);
  // The page cancelled its request (its cancel function or a new document).
  void OnQueryCanceled(const BrowserRef& browser, int64_t requestId);
  // The page is closing (or its web process ended): its running queries are cancelled.
  void OnBeforeClose(const BrowserRef& browser);
  bool OnProcessMessageReceived(const BrowserRef& browser, const std::string& name, GVariant* args);

  const std::shared_ptr<BrowserMsgExecutingQueries>& Table() const { return table_; }

 private:
  static void CancelQuery(const BrowserMsgExecutingQueries::Running& running, bool byPage);

  const JsManager& manager_;
  std::shared_ptr<BrowserMsgExecutingQueries> table_;
  std::map<std::string, std::shared_ptr<MsgHandler>> handlers_;
};

// Handler of "cefmsg.execcallback.r2b": {id: int, args: list} → the callback
// stored under id runs once with args, outside every lock of the table.
class BrowserMsgCallback : public BrowserMsgRouter::MsgHandler {
 public:
  explicit BrowserMsgCallback(std::shared_ptr<CallbackTable> table) : table_(std::move(table)) {}
  std::string GetName() const override { return kMsgExecCallback; }
  bool OnMessage(const BrowserRef& browser, GVariant* args) override;

 private:
  std::shared_ptr<CallbackTable> table_;
};

}  // namespace mirel::cef
