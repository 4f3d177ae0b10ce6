#include "bridge/webext/Extension.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>

#include <map>
#include <memory>
#include <string_view>

#include "base/ScriptErrors.h"
#include "bridge/BridgeData.h"
#include "bridge/JsArgs.h"
#include "bridge/JsFunction.h"
#include "bridge/JsManager.h"
#include "bridge/ListValue.h"
#include "bridge/Origin.h"
#include "bridge/ValueConvert.h"
#include "platform/Folders.h"

namespace mirel::cef {

namespace {

ExtensionData gData;
JsManager* gManager = nullptr;
int64_t gNextRequestId = 1;

// A frame document that got `app`; shared by the three private functions.
struct FrameData {
  uint64_t pageId = 0;
  uint64_t frameId = 0;
  GWeakRef page;
  GWeakRef frame;
  FrameData() {
    g_weak_ref_init(&page, nullptr);
    g_weak_ref_init(&frame, nullptr);
  }
  ~FrameData() {
    g_weak_ref_clear(&page);
    g_weak_ref_clear(&frame);
  }
};
using FrameRef = std::shared_ptr<FrameData>;

struct Pending {
  uint64_t frameId;
  JSCValue* onSuccess;
  JSCValue* onFailure;
};
std::map<std::pair<uint64_t, int64_t>, Pending> gPending;

void Release(Pending& p) {
  if (p.onSuccess) g_object_unref(p.onSuccess);
  if (p.onFailure) g_object_unref(p.onFailure);
}

bool IsOurs(const char* uri) {
  return uri && IsSameOrigin(uri, gData.internalOrigin);
}

// A script world of the bridge's own. Its globals and prototypes are its
// own, so nothing a page's script does can change what is read there.
WebKitScriptWorld* CheckWorld() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("quorvel-bridge-check");
  return world;
}

// The document the frame shows now (its committed document, not an address
// that a pending or refused navigation asked for) is one of the program's
// own pages: its address and its origin (an opaque origin, as of a sandboxed
// frame, is not) are the internal origin. `url` receives the address.
bool CheckDocument(WebKitFrame* frame, std::string* url = nullptr) {
  if (!frame) return false;
  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, CheckWorld());
  if (!context) return false;
  // Read as properties of the world's own window rather than by evaluating
  // script text, which would parse and compile on every call.
  JSCValue* window = jsc_context_get_global_object(context);
  JSCValue* origin = jsc_value_object_get_property(window, "origin");
  JSCValue* location = jsc_value_object_get_property(window, "location");
  JSCValue* href = jsc_value_is_object(location) ? jsc_value_object_get_property(location, "href") : nullptr;
  g_object_unref(location);
  g_object_unref(window);
  bool ours = false;
  if (origin && href && jsc_value_is_string(origin) && jsc_value_is_string(href)) {
    char* o = jsc_value_to_string(origin);
    char* h = jsc_value_to_string(href);
    ours = o && h && IsOurs(h) && IsSameOrigin(o, gData.internalOrigin);
    if (ours && url) *url = h;
    g_free(o);
    g_free(h);
  }
  jsc_context_clear_exception(context);
  if (origin) g_object_unref(origin);
  if (href) g_object_unref(href);
  g_object_unref(context);
  return ours;
}

// What the check found for the document a frame shows, kept on the frame.
// A document lasts until the frame gets a new window object (every new
// document in which script runs; OnWindowObjectCleared drops the finding) or
// shows another address; the finding is made again after either.
struct Verdict {
  std::string frameUri;  // the frame's address when it was checked
  bool ours = false;
  std::string url;  // the document's address, read inside it
};

GQuark VerdictKey() {
  static const GQuark key = g_quark_from_static_string("quorvel-bridge-verdict");
  return key;
}

void ForgetVerdict(WebKitFrame* frame) {
  g_object_set_qdata(G_OBJECT(frame), VerdictKey(), nullptr);  // frees the old one
}

// CheckDocument for the frame's present document, made once per document.
bool DocumentIsOurs(WebKitFrame* frame, std::string* url = nullptr) {
  if (!frame) return false;
  const char* address = webkit_frame_get_uri(frame);
  const std::string_view now = address ? address : "";
  auto* verdict = static_cast<Verdict*>(g_object_get_qdata(G_OBJECT(frame), VerdictKey()));
  if (!verdict || verdict->frameUri != now) {
    verdict = new Verdict{std::string(now), false, {}};
    verdict->ours = CheckDocument(frame, &verdict->url);
    g_object_set_qdata_full(G_OBJECT(frame), VerdictKey(), verdict,
                            [](gpointer p) { delete static_cast<Verdict*>(p); });
  }
  if (verdict->ours && url) *url = verdict->url;
  return verdict->ours;
}

WebKitFrame* MainFrame(WebKitWebPage* page) {
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  return webkit_web_page_get_main_frame(page);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

void SendToView(WebKitWebPage* page, const std::string& name, GVariant* params) {
  webkit_web_page_send_message_to_view(page, webkit_user_message_new(name.c_str(), params), nullptr, nullptr,
                                       nullptr);
}

// Ends the requests of a page (of one frame's document, or all of them): they
// are forgotten here and cancelled in the program.
void CancelPending(WebKitWebPage* page, uint64_t pageId, bool allFrames, uint64_t frameId) {
  for (auto it = gPending.begin(); it != gPending.end();) {
    if (it->first.first == pageId && (allFrames || it->second.frameId == frameId)) {
      if (page) SendToView(page, kMsgCancel, g_variant_new("(x)", gint64(it->first.second)));
      Release(it->second);
      it = gPending.erase(it);
    } else {
      ++it;
    }
  }
}

// `app` and the native functions serve a frame only while its document and
// the page's top document are both the program's own.
bool FrameAndTopAreOurs(WebKitWebPage* page, WebKitFrame* frame, std::string* url = nullptr) {
  if (!page || !frame || !DocumentIsOurs(frame, url)) return false;
  return webkit_frame_is_main_frame(frame) || DocumentIsOurs(MainFrame(page));
}

bool FrameStillOurs(FrameData& data, std::string* url = nullptr) {
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&data.page));
  auto* frame = static_cast<WebKitFrame*>(g_weak_ref_get(&data.frame));
  const bool ours = FrameAndTopAreOurs(page, frame, url);
  if (frame) g_object_unref(frame);
  if (page) g_object_unref(page);
  return ours;
}

class FrameEnv : public RendererEnv {
 public:
  explicit FrameEnv(const FrameData& frame) : frame_(frame) {}
  uint64_t PageId() const override { return frame_.pageId; }
  uint64_t FrameId() const override { return frame_.frameId; }
  bool SendToProgram(const std::string& name, GVariant* args) override {
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(const_cast<GWeakRef*>(&frame_.page)));
    if (!page) {
      g_variant_unref(g_variant_ref_sink(args));
      return false;
    }
    SendToView(page, name, args);
    g_object_unref(page);
    return true;
  }

  bool AskProgram(const std::string& action, const std::string& argument, std::string& answer) override {
    // This process always has a program: when it cannot ask (the frame is
    // no longer ours, the page is gone, no pipe) the call ends with no
    // answer, and nothing is tried here in its place.
    answer.clear();
    std::string frameUrl;
    if (!FrameStillOurs(const_cast<FrameData&>(frame_), &frameUrl)) return true;
    auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(const_cast<GWeakRef*>(&frame_.page)));
    if (!page) return true;
    gint fds[2];
    if (!g_unix_open_pipe(fds, FD_CLOEXEC, nullptr)) {
      g_object_unref(page);
      return true;
    }
    // The list takes the write end; the message carries it to the program.
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fds[1], 1);
    webkit_web_page_send_message_to_view(
        page,
        webkit_user_message_new_with_fd_list(
            kMsgAction, g_variant_new("(sss)", frameUrl.c_str(), action.c_str(), argument.c_str()), list),
        nullptr, nullptr, nullptr);
    g_object_unref(list);
    g_object_unref(page);
    // The page's call waits for the answer line (or the end of the pipe,
    // when the program closes it without one).
    GInputStream* in = g_unix_input_stream_new(fds[0], TRUE);
    char c;
    while (g_input_stream_read(in, &c, 1, nullptr, nullptr) == 1 && c != '\n') answer += c;
    g_object_unref(in);
    return true;
  }

 private:
  const FrameData& frame_;
};

bool HasNul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// __qvNative(name, arguments): runs a native function in the page's call.
JSCValue* NativeDispatch(GPtrArray* args, gpointer user) {
  FrameData& frame = **static_cast<FrameRef*>(user);
  JSCContext* context = jsc_context_get_current();
  if (!FrameStillOurs(frame) || args->len < 1 || !jsc_value_is_string(JSC_VALUE(args->pdata[0]))) {
    jsc_context_throw(context, "native call refused");
    return jsc_value_new_undefined(context);
  }
  const std::string name = JsWholeString(JSC_VALUE(args->pdata[0]));
  JsNativeFunctionRef function = gManager && !HasNul(name) ? gManager->FindNative(name) : nullptr;
  if (!function) {
    jsc_context_throw(context, ("native function " + name + " is not available").c_str());
    return jsc_value_new_undefined(context);
  }
  FrameEnv env(frame);
  NativeCall call;
  call.name = name;
  call.context = context;
  call.env = &env;
  for (guint i = 1; i < args->len; ++i) call.arguments.push_back(JSC_VALUE(args->pdata[i]));
  try {
    if (!function->Execute(call))
      jsc_context_throw(context, ("native function " + name + " is not handled").c_str());
  } catch (const mirel::Exception& e) {
    jsc_context_throw(context, MakeNativeErrorText(*function, e.ToJson()).c_str());
  } catch (const std::exception& e) {
    jsc_context_throw(context, e.what());
  } catch (...) {
    jsc_context_throw(context, "native function failed");
  }
  JSCValue* result = call.retval ? call.retval : jsc_value_new_undefined(context);
  call.retval = nullptr;
  return result;
}

struct ReplyData {
  uint64_t pageId;
  int64_t requestId;
};

void CallQuietly(JSCValue* function, JSCValue* a, JSCValue* b) {
  JSCContext* context = jsc_value_get_context(function);
  JSCValue* result = b ? jsc_value_function_call(function, JSC_TYPE_VALUE, a, JSC_TYPE_VALUE, b, G_TYPE_NONE)
                       : jsc_value_function_call(function, JSC_TYPE_VALUE, a, G_TYPE_NONE);
  if (result) g_object_unref(result);
  jsc_context_clear_exception(context);
}

void OnQueryReply(GObject* source, GAsyncResult* result, gpointer user) {
  std::unique_ptr<ReplyData> data(static_cast<ReplyData*>(user));
  GError* error = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(source), result, &error);
  auto it = gPending.find({data->pageId, data->requestId});
  if (it == gPending.end()) {
    // Cancelled or its document is gone: nobody waits for the answer.
    if (reply) g_object_unref(reply);
    if (error) g_error_free(error);
    return;
  }
  Pending pending = it->second;
  gPending.erase(it);
  JSCContext* context = jsc_value_get_context(pending.onFailure);
  if (!reply) {
    std::string text = error ? error->message : "no answer";
    JSCValue* code = jsc_value_new_number(context, -1);
    JSCValue* message = jsc_value_new_string(context, text.c_str());
    CallQuietly(pending.onFailure, code, message);
    g_object_unref(code);
    g_object_unref(message);
  } else if (std::string(webkit_user_message_get_name(reply)) == "answer") {
    GVariant* params = webkit_user_message_get_parameters(reply);
    bool success = false;
    gint32 code = 0;
    const char* text = "";
    if (params && g_variant_is_of_type(params, G_VARIANT_TYPE("(bis)")))
      ReadAnswerMessage(params, success, code, text);
    JSCValue* textValue = jsc_value_new_string(context, text);
    if (success) {
      CallQuietly(pending.onSuccess, textValue, nullptr);
    } else {
      JSCValue* codeValue = jsc_value_new_number(context, code);
      CallQuietly(pending.onFailure, codeValue, textValue);
      g_object_unref(codeValue);
    }
    g_object_unref(textValue);
  }
  if (reply) g_object_unref(reply);
  if (error) g_error_free(error);
  Release(pending);
}

// __qvQuery(request, onSuccess, onFailure) → request id.
JSCValue* QuerySend(GPtrArray* args, gpointer user) {
  FrameData& frame = **static_cast<FrameRef*>(user);
  JSCContext* context = jsc_context_get_current();
  auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&frame.page));
  auto* webFrame = static_cast<WebKitFrame*>(g_weak_ref_get(&frame.frame));
  std::string frameUrl, request;
  bool ok = page && webFrame && args->len >= 3 && jsc_value_is_string(JSC_VALUE(args->pdata[0])) &&
            jsc_value_is_function(JSC_VALUE(args->pdata[1])) &&
            jsc_value_is_function(JSC_VALUE(args->pdata[2])) && FrameAndTopAreOurs(page, webFrame, &frameUrl);
  if (ok) {
    request = JsWholeString(JSC_VALUE(args->pdata[0]));
    ok = !HasNul(request);  // a request is one text; a NUL would cut it short
  }
  JSCValue* result = nullptr;
  if (!ok) {
    jsc_context_throw(context, "query refused");
    result = jsc_value_new_undefined(context);
  } else {
    const int64_t id = gNextRequestId++;
    gPending[{frame.pageId, id}] = Pending{frame.frameId, JSC_VALUE(g_object_ref(args->pdata[1])),
                                           JSC_VALUE(g_object_ref(args->pdata[2]))};
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kMsgQuery, MakeQueryMessage(id, request.c_str(), frameUrl.c_str())),
        nullptr, OnQueryReply, new ReplyData{frame.pageId, id});
    result = jsc_value_new_number(context, double(id));
  }
  if (page) g_object_unref(page);
  if (webFrame) g_object_unref(webFrame);
  return result;
}

// __qvCancel(id): the page gives up on its request.
void QueryCancel(GPtrArray* args, gpointer user) {
  FrameData& frame = **static_cast<FrameRef*>(user);
  if (args->len < 1 || !jsc_value_is_number(JSC_VALUE(args->pdata[0]))) return;
  const double number = jsc_value_to_double(JSC_VALUE(args->pdata[0]));
  // Ids are whole numbers the bridge handed out; anything else names no request.
  if (!(number >= 0 && number < 9.0e18)) return;
  const int64_t id = int64_t(number);
  auto it = gPending.find({frame.pageId, id});
  if (it == gPending.end()) return;
  Release(it->second);
  gPending.erase(it);
  if (auto* page = static_cast<WebKitWebPage*>(g_weak_ref_get(&frame.page))) {
    SendToView(page, kMsgCancel, g_variant_new("(x)", gint64(id)));
    g_object_unref(page);
  }
}

void FreeFrameRef(gpointer p) {
  delete static_cast<FrameRef*>(p);
}

JSCValue* MakeFunction(JSCContext* context, const char* name, GCallback callback, const FrameRef& frame,
                       GType type) {
  return jsc_value_new_function_variadic(context, name, callback, new FrameRef(frame), FreeFrameRef, type);
}

void OnWindowObjectCleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const uint64_t pageId = webkit_web_page_get_id(page);
  const uint64_t frameId = webkit_frame_get_id(frame);
  const bool mainFrame = webkit_frame_is_main_frame(frame);
  ForgetVerdict(frame);  // a new document
  // The frame's previous document is gone: its listeners and requests go with it.
  if (gManager) {
    if (mainFrame)
      gManager->Listeners()->RemovePage(pageId);
    else
      gManager->Listeners()->RemoveFrame(pageId, frameId);
  }
  CancelPending(page, pageId, mainFrame, frameId);

  // Only frames whose document and top document are both the program's own
  // get `app`: other origins, and our pages framed by a page of another
  // origin, get nothing.
  if (!gManager || gData.extensionCode.empty() || !FrameAndTopAreOurs(page, frame)) return;

  JSCContext* context = webkit_frame_get_js_context_for_script_world(frame, world);
  auto data = std::make_shared<FrameData>();
  data->pageId = pageId;
  data->frameId = frameId;
  g_weak_ref_set(&data->page, page);
  g_weak_ref_set(&data->frame, frame);

  const std::string wrapper = std::string("(function(") + kNativeDispatcher + ", " + kQuerySender + ", " +
                              kQueryCanceller + "){" + gData.extensionCode + "\nreturn app;})";
  JSCValue* build = jsc_context_evaluate(context, wrapper.c_str(), gssize(wrapper.size()));
  if (JSCException* e = jsc_context_get_exception(context)) {
    g_warning("bridge: the extension code does not compile: %s", jsc_exception_get_message(e));
    jsc_context_clear_exception(context);
  } else {
    JSCValue* native =
        MakeFunction(context, kNativeDispatcher, G_CALLBACK(NativeDispatch), data, JSC_TYPE_VALUE);
    JSCValue* query = MakeFunction(context, kQuerySender, G_CALLBACK(QuerySend), data, JSC_TYPE_VALUE);
    JSCValue* cancel = MakeFunction(context, kQueryCanceller, G_CALLBACK(QueryCancel), data, G_TYPE_NONE);
    JSCValue* app = jsc_value_function_call(build, JSC_TYPE_VALUE, native, JSC_TYPE_VALUE, query,
                                            JSC_TYPE_VALUE, cancel, G_TYPE_NONE);
    if (JSCException* failure = jsc_context_get_exception(context)) {
      g_warning("bridge: building app failed: %s", jsc_exception_get_message(failure));
      jsc_context_clear_exception(context);
    } else if (app && jsc_value_is_object(app)) {
      JSCValue* global = jsc_context_get_global_object(context);
      // Read-only for the page: `app` itself cannot be replaced by assignment.
      jsc_value_object_define_property_data(global, "app", JSC_VALUE_PROPERTY_CONFIGURABLE, app);
      g_object_unref(global);
    }
    if (app) g_object_unref(app);
    g_object_unref(native);
    g_object_unref(query);
    g_object_unref(cancel);
  }
  if (build) g_object_unref(build);
  g_object_unref(context);
}

// "cefmsg.eval.b2r": one script text for the main frame.
void HandleEval(WebKitWebPage* page, GVariant* params) {
  if (ListSize(params) != 1) return;
  GVariant* entry = ListEntry(params, 0);
  if (g_variant_is_of_type(entry, G_VARIANT_TYPE_STRING)) {
    WebKitFrame* frame = MainFrame(page);
    // Checked afresh: a page script runs only where the document is ours now.
    if (frame && CheckDocument(frame)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      JSCContext* context = webkit_frame_get_js_context(frame);
      G_GNUC_END_IGNORE_DEPRECATIONS
      gsize length = 0;
      const char* script = g_variant_get_string(entry, &length);
      JSCValue* result = jsc_context_evaluate(context, script, gssize(length));
      if (result) g_object_unref(result);
      jsc_context_clear_exception(context);
      g_object_unref(context);
    }
  }
  g_variant_unref(entry);
}

// "cefmsg.eventlistener.b2r": listener name, then the values for the listener.
void HandleEvent(WebKitWebPage* page, GVariant* params) {
  if (!gManager || ListSize(params) < 1) return;
  GVariant* first = ListEntry(params, 0);
  std::string name =
      g_variant_is_of_type(first, G_VARIANT_TYPE_STRING) ? g_variant_get_string(first, nullptr) : "";
  g_variant_unref(first);
  JSCValue* listener = gManager->Listeners()->Get(name, webkit_web_page_get_id(page));
  if (!listener) return;
  if (jsc_value_is_function(listener)) {
    JSCContext* context = jsc_value_get_context(listener);
    std::vector<JSCValue*> values = ListToJsValues(context, params);
    JSCValue* result = jsc_value_function_callv(listener, guint(values.size() - 1), values.data() + 1);
    if (result) g_object_unref(result);
    jsc_context_clear_exception(context);
    for (JSCValue* v : values) g_object_unref(v);
  }
  g_object_unref(listener);
}

gboolean OnPageMessage(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const std::string name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (name == kMsgEval) {
    HandleEval(page, params);
    return TRUE;
  }
  if (name == kMsgEventB2R) {
    HandleEvent(page, params);
    return TRUE;
  }
  return FALSE;
}

void OnPageGone(gpointer data, GObject*) {
  const uint64_t pageId = GPOINTER_TO_SIZE(data);
  if (gManager) gManager->Listeners()->RemovePage(pageId);
  CancelPending(nullptr, pageId, true, 0);
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnPageMessage), nullptr);
  g_object_weak_ref(G_OBJECT(page), OnPageGone, GSIZE_TO_POINTER(webkit_web_page_get_id(page)));
}

std::string Lookup(const GVariant* data, const char* key) {
  if (!data) return {};
  const char* value = nullptr;
  if (g_variant_lookup(const_cast<GVariant*>(data), key, "&s", &value) && value) return value;
  return {};
}

}  // namespace

void InitializeExtension(WebKitWebExtension* extension, const GVariant* userData,
                         RegisterFunctions registerFunctions) {
  if (userData && !g_variant_is_of_type(const_cast<GVariant*>(userData), G_VARIANT_TYPE_VARDICT))
    userData = nullptr;
  gData.programFolder = Lookup(userData, "programFolder");
  gData.documentFolder = Lookup(userData, "documentFolder");
  gData.shareFolder = Lookup(userData, "shareFolder");
  gData.appSettingsJson = Lookup(userData, "appSettings");
  gData.internalOrigin = Lookup(userData, "internalOrigin");
  gData.extensionCode = Lookup(userData, "extensionCode");
  if (gData.internalOrigin.empty()) gData.internalOrigin = InternalOrigin();
  // Inside the web process the module folder is the program's, not the web process's.
  if (!gData.programFolder.empty()) quorvel::platform::SetModuleFolderOverride(gData.programFolder);

  BridgeData shared;
  shared.programFolder = gData.programFolder;
  shared.documentFolder = gData.documentFolder;
  shared.shareFolder = gData.shareFolder;
  shared.appSettingsJson = gData.appSettingsJson.empty() ? "{}" : gData.appSettingsJson;
  shared.internalOrigin = gData.internalOrigin;
  SetBridgeData(shared);

  static JsManager manager;
  gManager = &manager;
  JsRegistrar registrar(manager);
  try {
    if (registerFunctions) registerFunctions(registrar);
  } catch (...) {
    g_warning("bridge: registering the script functions failed");
  }
  if (gData.extensionCode.empty())
    g_warning("bridge: the program handed over no extension code; pages get no app");

  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(OnWindowObjectCleared), nullptr);
}

const ExtensionData& GetExtensionData() {
  return gData;
}

}  // namespace mirel::cef
