/*
 * Serves messages from web views on the main thread: each is checked against the internal origin,
 * then goes to the query router, the action handler or a named message handler. A query may be
 * answered on another thread; its sink carries the answer back and replies if the page that asked
 * still shows. Views of one window share a router and a callback table, while queries and hooks
 * stay tied to the view that started them. A committed load, a dead web process and a detach all
 * cancel that view's queries and answer its hooks with true. The context has to be configured
 * before the first load.
 */
#include "bridge/BridgeHost.h"

#include <gio/gunixfdlist.h>
#include <gio/gunixoutputstream.h>

#include <atomic>
#include <chrono>
#include <map>

#include "bridge/BridgeData.h"
#include "bridge/BrowserMsgRouter.h"
#include "bridge/JsManager.h"
#include "bridge/ListValue.h"
#include "bridge/Origin.h"
#include "bridge/QuickHandOver.h"

namespace mirel::cef {

namespace {

// The page that asked still shows: same address, letter case included; a
// changed fragment (in-page navigation) is still the same page.
bool SamePage(const std::string& asked, const std::string& now) {
  // Without a '#' find gives npos and substr keeps the whole text, so "list?x=1" equals
  // "list?x=1#top" but not "list?x=2".
  return asked.substr(0, asked.find('#')) == now.substr(0, now.find('#'));
}

// CallHook fills in six values in this order: message name, receipt id, message name, answer id,
// hook name, hook name. The receipt goes out before the hook runs, so the program hears from a
// live page even when the hook takes long to decide. The answered flag lets one answer through,
// also when a hook calls back and then throws.
const char kHookScript[] =
    "(function(){"
    "  app.sendProcessMessage('%s', {id:%d, args:[]});"
    "  var answered = false;"
    "  var callback = function(is_exit){"
    "    if(answered){ return; }"
    "    answered = true;"
    "    if(typeof(is_exit) != 'boolean'){"
    "      is_exit = true;"
    "    }"
    "    app.sendProcessMessage('%s', {id:%d, args:[is_exit]});"
    "  };"
    "  try {"
    "    if(typeof(app.%s) == 'function'){"
    "      app.%s(callback);"
    "    } else {"
    "      callback(true);"
    "    }"
    "  } catch(e) {"
    "    callback(true);"
    "  }"
    "})();";

}  // namespace

struct WindowRecord;

// One attached view. Lives on the main thread; other threads reach it through
// weak references inside queued work.
struct ViewRecord {
  WebKitWebView* view = nullptr;  // null once the view is gone
  // Read once in Attach. It tags the view's queries in the window's shared table, so cancelling by
  // it spares the other views' queries.
  int64_t pageId = 0;
  bool isMain = false;
  // Address of the document the view last committed: a navigation that is
  // pending or was refused does not change whose page this is.
  std::string committedUri;
  // Shared with the other views of the window and freed with the last record that holds it.
  std::shared_ptr<WindowRecord> window;
  std::shared_ptr<Browser> browser;
  // Handler ids, kept so that Detach can disconnect them while the view still lives.
  std::vector<gulong> signals;
  // Page hooks waiting for an answer, by callback id, and the callback id of
  // each one's receipt.
  std::map<int32_t, std::function<void(bool)>> hooks;
  std::map<int32_t, int32_t> hookReceipts;
};

// What a main view and its popups have in common. Callback ids are therefore unique within a
// window, not across windows.
struct WindowRecord {
  std::shared_ptr<BrowserMsgRouter> router;
  std::shared_ptr<CallbackTable> callbacks = std::make_shared<CallbackTable>();
};

namespace {

// Refers to the record weakly because the record owns its browser; a strong reference back would
// keep both alive for good. Code that holds a browser after its view has closed can still call it:
// sends are dropped, and the count is 0 once the table is gone.
class ViewBrowser : public Browser {
 public:
  ViewBrowser(std::weak_ptr<ViewRecord> record, int64_t pageId,
              std::weak_ptr<BrowserMsgExecutingQueries> table)
      : record_(std::move(record)), pageId_(pageId), table_(std::move(table)) {}

  int64_t GetIdentifier() const override { return pageId_; }

  void SendProcessMessage(const std::string& name, GVariant* args) override {
    // Takes over a floating variant or adds a reference to an owned one, so the arguments last
    // until the queued work has run.
    GVariant* held = g_variant_ref_sink(args);
    PostToMainQueue([record = record_, name, held] {
      if (auto r = record.lock(); r && r->view)
        webkit_web_view_send_message_to_page(r->view, webkit_user_message_new(name.c_str(), held), nullptr,
                                             nullptr, nullptr);
      // Reached also when the view is gone, so a dropped message does not leak its arguments.
      g_variant_unref(held);
    });
  }

  size_t RunningQueryCount() const override {
    // The table belongs to the window, so queries of its other views are counted too.
    auto table = table_.lock();
    return table ? table->RunningCount() : 0;
  }

 private:
  std::weak_ptr<ViewRecord> record_;
  int64_t pageId_;
  std::weak_ptr<BrowserMsgExecutingQueries> table_;
};

// How long the main thread waits, after starting a query, for an answer that
// comes at once. Most queries answer within a few microseconds; waiting for
// them sends the reply in the same main-loop pass instead of one more pass
// through the main queue.
constexpr auto kQuickAnswerWait = std::chrono::microseconds(50);

// Delivers one query's answer as the reply of the page's message, on the main
// thread, while the page still shows the address it had when it asked.
class ReplySink : public AnswerSink {
 public:
  // The added reference keeps the message open for a reply after the signal handler has returned.
  ReplySink(std::weak_ptr<ViewRecord> record, WebKitUserMessage* message, std::string url,
            std::weak_ptr<BrowserMsgExecutingQueries> table, int64_t queryId)
      : record_(std::move(record)),
        message_(WEBKIT_USER_MESSAGE(g_object_ref(message))),
        url_(std::move(url)),
        table_(std::move(table)),
        queryId_(queryId) {}

  ~ReplySink() override {
    // Finds a message only if nobody finished the query. The last reference to the sink may be
    // dropped on a worker thread, so the release is handed to the main thread.
    if (WebKitUserMessage* message = message_.exchange(nullptr))
      PostToMainQueue([message] { g_object_unref(message); });
  }

  void Deliver(bool success, int32_t code, const std::string& text) override {
    Finish(true, success, code, text);
  }
  void EndWithoutAnswer() override { Finish(false, false, 0, {}); }

  // Main thread, right after the query has started: an answer given within
  // `limit` is sent at once; later ones travel through the main queue.
  void TakeQuickAnswer(std::chrono::microseconds limit) { handOver_.Wait(limit); }

 private:
  void Finish(bool answer, bool success, int32_t code, std::string text) {
    // The exchange makes the first caller the owner of the message. If an answer and an end
    // without answer race on two threads, one gets the pointer and the other null, so one reply is
    // sent.
    WebKitUserMessage* message = message_.exchange(nullptr);
    if (!message) return;
    QuickHandOver::Work send = [record = record_, message, url = url_, table = table_, queryId = queryId_,
                                answer, success, code, text = std::move(text)] {
      // Looked up when the work runs, not when the answer was given, because the view may have
      // closed or navigated in between.
      auto r = record.lock();
      const char* current = r && r->view ? webkit_web_view_get_uri(r->view) : nullptr;
      bool deliver = answer && current && SamePage(url, current);
      // An answer the page can no longer take still completes the message, so
      // the page side forgets the request; it is not shown to the page.
      GVariant* reply =
          deliver ? MakeAnswerMessage(success, code, text.c_str()) : MakeAnswerMessage(false, 0, "");
      webkit_user_message_send_reply(message, webkit_user_message_new(deliver ? "answer" : "dropped", reply));
      g_object_unref(message);
      // The query no longer runs, whether or not the page got the answer.
      if (auto t = table.lock()) t->EndQuery(queryId);
    };
    handOver_.Give(std::move(send));
  }

  QuickHandOver handOver_{[](QuickHandOver::Work work) { PostToMainQueue(std::move(work)); },
                          MainQueueHasWork};

  std::weak_ptr<ViewRecord> record_;
  std::atomic<WebKitUserMessage*> message_;
  std::string url_;
  std::weak_ptr<BrowserMsgExecutingQueries> table_;
  int64_t queryId_;
};

// The write end of a page's answer pipe: one answer line, then closed (also
// when nobody answers).
class AnswerPipe {
 public:
  // TRUE hands the descriptor to the stream, which closes it when its last reference goes.
  explicit AnswerPipe(int fd) : out_(g_unix_output_stream_new(fd, TRUE)) {}
  ~AnswerPipe() { g_object_unref(out_); }
  void Write(const std::string& answer) {
    // The line break ends the answer, so text after the first one is cut: the two lines "ok" and
    // "more" go out as "ok" and a break. An empty answer sends just the break.
    std::string line = answer.substr(0, answer.find('\n')) + "\n";
    g_output_stream_write_all(out_, line.data(), line.size(), nullptr, nullptr, nullptr);
  }

 private:
  GOutputStream* out_;
};

}  // namespace

class BridgeHostImpl {
 public:
  explicit BridgeHostImpl(std::shared_ptr<JsManager> manager) : manager_(std::move(manager)) {}

  // Detach takes the front view out of order_, which is what ends the loop. This relies on views_
  // and order_ holding the same views.
  ~BridgeHostImpl() {
    while (!order_.empty()) Detach(order_.front());
  }

  std::shared_ptr<ViewRecord> Find(WebKitWebView* view) const {
    auto it = views_.find(view);
    return it == views_.end() ? nullptr : it->second;
  }

  // Goes by the committed address, since the address the view shows can already be that of a load
  // still pending.
  bool IsOurs(const ViewRecord& record) const { return IsSameOrigin(record.committedUri, origin_); }

  void Attach(WebKitWebView* view, WebKitWebView* mainView) {
    // A second attach would connect the signals twice and handle each message twice.
    if (!view || views_.count(view)) return;
    auto record = std::make_shared<ViewRecord>();
    record->view = view;
    record->pageId = int64_t(webkit_web_view_get_page_id(view));
    record->isMain = mainView == nullptr || mainView == view;
    // A view attached after its page committed (and not loading another).
    if (const char* uri = webkit_web_view_get_uri(view); uri && !webkit_web_view_is_loading(view))
      record->committedUri = uri;
    if (!record->isMain) {
      // A popup whose main view is not attached gets a WindowRecord of its own below, but isMain
      // stays false, so forwarded events pass it by.
      if (auto main = Find(mainView)) record->window = main->window;
    }
    if (!record->window) {
      record->window = std::make_shared<WindowRecord>();
      record->window->router = std::make_shared<BrowserMsgRouter>(*manager_);
      record->window->router->AddMsgHandler(std::make_shared<BrowserMsgCallback>(record->window->callbacks));
      record->window->router->AddMsgHandler(std::make_shared<EventForwarder>(this));
    }
    // Comes after the window is settled, because the browser needs the table of that window's
    // router.
    record->browser = std::make_shared<ViewBrowser>(record, record->pageId, record->window->router->Table());
    record->signals.push_back(
        g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), this));
    record->signals.push_back(g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this));
    record->signals.push_back(
        g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnTerminated), this));
    // Covers a view destroyed without DetachView, whose pointer would otherwise stay in views_ and
    // order_.
    g_object_weak_ref(G_OBJECT(view), OnViewFinalized, this);
    views_[view] = record;
    order_.push_back(view);
  }

  // Forgets the view first, then cancels its queries and answers its hooks. The local record
  // reference keeps the data alive after the erase. With finalized set the view is going away: its
  // signal handlers and the weak reference are already spent, so neither is touched.
  void Detach(WebKitWebView* view, bool finalized = false) {
    auto record = Find(view);
    if (!record) return;
    views_.erase(view);
    order_.erase(std::remove(order_.begin(), order_.end(), view), order_.end());
    if (!finalized) {
      for (gulong id : record->signals) g_signal_handler_disconnect(view, id);
      g_object_weak_unref(G_OBJECT(view), OnViewFinalized, this);
    }
    // Queued sends and replies that still reach the record see null here and leave the view alone.
    record->view = nullptr;
    record->window->router->OnBeforeClose(record->browser);
    ResolveHooks(*record);
  }

  // Answers all waiting hooks with true. Their callbacks and receipts leave the window's table
  // too, so a late message from the old page finds nothing to run.
  void ResolveHooks(ViewRecord& record) {
    auto hooks = std::move(record.hooks);
    record.hooks.clear();
    for (auto& [id, receipt] : record.hookReceipts) record.window->callbacks->Take(receipt);
    record.hookReceipts.clear();
    for (auto& [id, answer] : hooks) {
      record.window->callbacks->Take(id);
      // Posted instead of called, so that the program's answer code does not run in the middle of
      // a detach or a load signal.
      PostToMainQueue([answer = std::move(answer)] { answer(true); });
    }
  }

  bool Eval(WebKitWebView* view, const std::string& script) {
    auto record = Find(view);
    if (!record) return false;
    EvalInRenderer(script, record->browser);
    return true;
  }

  // Registers two one-time callbacks, one for the answer and one for the receipt, and runs the
  // hook script with their ids. The answer function waits in record->hooks, where either the
  // page's message or ResolveHooks takes it, whichever comes first; that is why it runs once.
  void CallHook(WebKitWebView* view, PageHook hook, std::function<void(bool)> answer,
                std::function<void()> received) {
    auto record = Find(view);
    if (!record || !IsOurs(*record)) {
      // Posted, so the caller gets the answer after CallHook has returned here as well. The
      // received function does not run on this path.
      PostToMainQueue([answer = std::move(answer)] { answer(true); });
      return;
    }
    // A strong reference would form a cycle: the record holds the window, the window its callback
    // table, and the table this callback.
    std::weak_ptr<ViewRecord> weak = record;
    // Add returns the id only after the callback is built, so the callback reads it through this
    // shared cell. It is filled before a page message can be handled, as both happen on the main
    // thread.
    auto id = std::make_shared<int32_t>(0);
    *id = record->window->callbacks->Add([weak, id](GVariant* args) {
      auto r = weak.lock();
      if (!r) return;
      auto it = r->hooks.find(*id);
      if (it == r->hooks.end()) return;
      // Moved out and erased before done runs, since the program's answer may close the view and
      // change the map.
      auto done = std::move(it->second);
      r->hooks.erase(it);
      // Normally the receipt has arrived and left the table, and Take finds nothing. If not, this
      // removes it along with the answered hook.
      if (auto receipt = r->hookReceipts.find(*id); receipt != r->hookReceipts.end()) {
        r->window->callbacks->Take(receipt->second);
        r->hookReceipts.erase(receipt);
      }
      bool value = true;
      // Only a list of exactly one boolean is taken as the page's choice. An empty list, two
      // entries or a number leave value at true.
      if (ListSize(args) == 1) {
        GVariant* entry = ListEntry(args, 0);
        if (g_variant_is_of_type(entry, G_VARIANT_TYPE_BOOLEAN)) value = g_variant_get_boolean(entry);
        g_variant_unref(entry);
      }
      done(value);
    });
    record->hooks[*id] = std::move(answer);
    const int32_t receipt = record->window->callbacks->Add([received = std::move(received)](GVariant*) {
      if (received) received();
    });
    // Links the receipt to its hook, so that ending the hook can also clear the receipt from the
    // table.
    record->hookReceipts[*id] = receipt;
    const char* name = hook == PageHook::ConfirmExit ? "onConfirmExit" : "onExit";
    gchar* script =
        g_strdup_printf(kHookScript, kMsgExecCallback, receipt, kMsgExecCallback, *id, name, name);
    EvalInRenderer(script, record->browser);
    g_free(script);
  }

  // "cefmsg.eventlistener.r2b": a page event goes to the main view of every window.
  class EventForwarder : public BrowserMsgRouter::MsgHandler {
   public:
    explicit EventForwarder(BridgeHostImpl* host) : host_(host) {}
    std::string GetName() const override { return kMsgEventR2B; }
    bool OnMessage(const BrowserRef&, GVariant* args) override {
      for (WebKitWebView* view : host_->MainViews()) {
        // args is not floating: SendProcessMessage takes its own reference.
        if (auto r = host_->Find(view)) r->browser->SendProcessMessage(kMsgEventB2R, args);
      }
      return true;
    }

   private:
    BridgeHostImpl* host_;
  };

  std::vector<WebKitWebView*> MainViews() const {
    // Main views come out in the order they were attached.
    std::vector<WebKitWebView*> out;
    for (WebKitWebView* view : order_)
      if (auto r = Find(view); r && r->isMain) out.push_back(view);
    return out;
  }

  // Catches everything because the caller is GLib's C signal code, which an exception must not
  // unwind through.
  static gboolean OnUserMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer data) {
    // Nothing a page sends may end the program.
    try {
      return static_cast<BridgeHostImpl*>(data)->HandleMessage(view, message);
    } catch (...) {
      g_warning("bridge: a page message failed");
      return FALSE;
    }
  }

  // Checks the main page's origin first, then picks the path by message name. Queries, actions and
  // cancels have fixed parameter types; other names go to the router's handlers with a list. FALSE
  // leaves the message unhandled, TRUE means it was dealt with here, even if its reply comes
  // later.
  gboolean HandleMessage(WebKitWebView* view, WebKitUserMessage* message) {
    BridgeHostImpl* self = this;
    auto record = self->Find(view);
    if (!record) return FALSE;
    const std::string name = webkit_user_message_get_name(message);
    GVariant* params = webkit_user_message_get_parameters(message);
    // Only our own pages may run anything.
    if (!self->IsOurs(*record)) {
      g_warning("bridge: refused message '%s' from a page of another origin", name.c_str());
      return FALSE;
    }
    auto& router = *record->window->router;
    if (name == kMsgQuery) {
      // Reading a variant needs its exact type, so a message of another shape is turned away
      // before it is unpacked.
      if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(xss)"))) return FALSE;
      int64_t requestId = 0;
      const char* request = nullptr;
      const char* frameUri = nullptr;
      ReadQueryMessage(params, requestId, request, frameUri);
      // The page's own origin is not enough: a frame inside it can come from elsewhere, and its
      // address is checked separately.
      if (!IsSameOrigin(frameUri, self->origin_)) {
        g_warning("bridge: refused a query from a frame of another origin");
        return FALSE;
      }
      std::weak_ptr<ViewRecord> weak = record;
      // Remembers what the view shows at the time of asking; the sink compares it with the address
      // shown when the answer is sent.
      const char* shown = webkit_web_view_get_uri(view);
      std::string url = shown ? shown : "";
      auto table = router.Table();
      std::shared_ptr<ReplySink> sink;
      // OnQuery calls this once it knows the request can be served, so sink stays null for a
      // request nobody takes.
      auto makeSink = [&](int64_t queryId) {
        sink = std::make_shared<ReplySink>(weak, message, url, table, queryId);
        return sink;
      };
      const bool taken = router.OnQuery(record->browser, requestId, request, makeSink);
      if (sink) sink->TakeQuickAnswer(kQuickAnswerWait);
      // OnQuery returns false only before it makes a sink, so no second reply can follow this one.
      if (!taken) {
        // Not a request anybody takes: the page's failure callback hears of it.
        std::string text = std::string("unhandled request: ") + request;
        webkit_user_message_send_reply(
            message, webkit_user_message_new("answer", MakeAnswerMessage(false, -1, text.c_str())));
      }
      return TRUE;
    }
    if (name == kMsgAction) {
      GUnixFDList* fds = webkit_user_message_get_fd_list(message);
      if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)")) || !fds ||
          g_unix_fd_list_get_length(fds) != 1)
        return FALSE;
      const int fd = g_unix_fd_list_get(fds, 0, nullptr);  // our own copy
      if (fd < 0) return FALSE;
      // The pipe owns the descriptor from here on, and it is closed when the last reference to the
      // pipe goes.
      auto pipe = std::make_shared<AnswerPipe>(fd);
      const char* frameUri = nullptr;
      const char* action = nullptr;
      const char* argument = nullptr;
      // The "&s" format borrows the texts from params, so they are valid only while the message
      // lives.
      g_variant_get(params, "(&s&s&s)", &frameUri, &action, &argument);
      if (!IsSameOrigin(frameUri, self->origin_)) {
        g_warning("bridge: refused an action from a frame of another origin");
        return TRUE;  // the pipe closes: the page's call ends without an answer
      }
      // The answer function shares the pipe and keeps it open until its last copy is dropped. With
      // no handler set, the pipe closes on return and the page's call ends.
      if (self->actions_)
        self->actions_(action, argument, [pipe](const std::string& answer) { pipe->Write(answer); });
      return TRUE;
    }
    if (name == kMsgCancel) {
      if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(x)"))) {
        gint64 requestId = 0;
        g_variant_get(params, "(x)", &requestId);
        router.OnQueryCanceled(record->browser, requestId);
      }
      return TRUE;
    }
    // The remaining messages carry a list of values, such as the hook script's callbacks and
    // forwarded page events.
    if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE("av"))) return FALSE;
    return router.OnProcessMessageReceived(record->browser, name, params) ? TRUE : FALSE;
  }

  static void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // Earlier load events are passed over, so a navigation that never commits leaves the current
    // page's queries and hooks running.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<BridgeHostImpl*>(data);
    if (auto record = self->Find(view)) {
      const char* uri = webkit_web_view_get_uri(view);
      // Updated first, so later messages are judged by the new document's address.
      record->committedUri = uri ? uri : "";
      // A new document: the old one's queries and page hooks end with it.
      record->window->router->OnBeforeClose(record->browser);
      self->ResolveHooks(*record);
    }
  }

  // The view stays attached, so a reload in a new web process is served again without another
  // AttachView.
  static void OnTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* self = static_cast<BridgeHostImpl*>(data);
    if (auto record = self->Find(view)) {
      record->window->router->OnBeforeClose(record->browser);
      self->ResolveHooks(*record);
    }
  }

  // The pointer serves only as a key into views_. The plain cast avoids GObject's type check on an
  // object being torn down.
  static void OnViewFinalized(gpointer data, GObject* object) {
    static_cast<BridgeHostImpl*>(data)->Detach(reinterpret_cast<WebKitWebView*>(object), true);
  }

  std::shared_ptr<JsManager> manager_;
  BridgeHost::ActionHandler actions_;
  // The default until ConfigureContext replaces it; IsOurs and the frame checks compare against
  // it.
  std::string origin_ = InternalOrigin();
  std::map<WebKitWebView*, std::shared_ptr<ViewRecord>> views_;
  // The views in attach order, which the pointer-sorted map does not give. Attach and Detach
  // change both together.
  std::vector<WebKitWebView*> order_;
};

// ---------------------------------------------------------------- BridgeHost

BridgeHost::BridgeHost(std::shared_ptr<JsManager> manager)
    : impl_(std::make_unique<BridgeHostImpl>(std::move(manager))) {}

// Defined here because the unique_ptr needs the full BridgeHostImpl, which the header only
// declares.
BridgeHost::~BridgeHost() = default;

// Puts the same values in two places: a dictionary for the web process and BridgeData for this
// one. A new field has to be added to both to be seen on both sides.
void BridgeHost::ConfigureContext(WebKitWebContext* context, const ExtensionSetup& setup) {
  if (!setup.internalOrigin.empty()) impl_->origin_ = setup.internalOrigin;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  auto add = [&](const char* key, const std::string& value) {
    g_variant_builder_add(&builder, "{sv}", key, g_variant_new_string(value.c_str()));
  };
  add("programFolder", setup.programFolder);
  add("documentFolder", setup.documentFolder);
  add("shareFolder", setup.shareFolder);
  add("appSettings", setup.appSettingsJson.empty() ? "{}" : setup.appSettingsJson);
  add("internalOrigin", impl_->origin_);
  // The code is taken as the manager stands now; what is registered later is not in the
  // dictionary.
  add("extensionCode", impl_->manager_->GetExtensionCode());
  BridgeData data;
  data.programFolder = setup.programFolder;
  data.documentFolder = setup.documentFolder;
  data.shareFolder = setup.shareFolder;
  data.appSettingsJson = setup.appSettingsJson.empty() ? "{}" : setup.appSettingsJson;
  data.internalOrigin = impl_->origin_;
  SetBridgeData(data);
  // WebKit uses the folder and the data when it starts a web process, so a later call does not
  // reach one already running.
  webkit_web_context_set_web_extensions_directory(context, setup.extensionsDirectory.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context, g_variant_builder_end(&builder));
}

void BridgeHost::AttachView(WebKitWebView* view, WebKitWebView* windowMainView) {
  impl_->Attach(view, windowMainView);
}

void BridgeHost::DetachView(WebKitWebView* view) {
  impl_->Detach(view);
}

bool BridgeHost::EvalInRenderer(WebKitWebView* view, const std::string& script) {
  return impl_->Eval(view, script);
}

void BridgeHost::CallPageHook(WebKitWebView* view, PageHook hook, std::function<void(bool)> answer,
                              std::function<void()> received) {
  impl_->CallHook(view, hook, std::move(answer), std::move(received));
}

void BridgeHost::SetActionHandler(ActionHandler handler) {
  impl_->actions_ = std::move(handler);
}

// Counts the whole window, so a popup and its main view give the same number; an unknown view
// gives 0.
size_t BridgeHost::RunningQueryCount(WebKitWebView* view) const {
  auto record = impl_->Find(view);
  return record ? record->window->router->Table()->RunningCount() : 0;
}

}  // namespace mirel::cef
