/*
 * Keeps the maps of script functions from which the page's `app` object is generated and by which
 * a call is matched to its function again. The constructor fills in the built-in natives,
 * registrations add more, and GetExtensionCode joins both maps into one script, so a function
 * added later is missing from text already returned. The add and remove natives share one listener
 * table with the manager. app.jsQuery ties these parts together: it gets a progress id, adds a
 * listener under that id, sends the request, and removes the listener on success or failure.
 */
#include "bridge/JsManager.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "bridge/ListValue.h"
#include "bridge/ValueConvert.h"
#include "platform/Process.h"

namespace mirel::cef {

// ---------------------------------------------------------------- listener table

namespace {

// Calls console.warn in the listener's own context. The context is borrowed from the listener and
// is not released here, while `console` and `result` are owned references.
void WarnOverwrite(JSCValue* listener, const std::string& name) {
  JSCContext* context = jsc_value_get_context(listener);
  JSCValue* console = jsc_context_get_value(context, "console");
  if (console && jsc_value_is_object(console)) {
    // The name goes in as a value, never as script text.
    std::string text = "Overwrite '" + name + "' eventlistener.";
    JSCValue* result =
        jsc_value_object_invoke_method(console, "warn", G_TYPE_STRING, text.c_str(), G_TYPE_NONE);
    if (result) g_object_unref(result);
    // A page can replace console.warn with a function that throws; the exception is cleared so
    // that it does not stay pending in the context after a mere warning.
    jsc_context_clear_exception(context);
  }
  if (console) g_object_unref(console);
}

}  // namespace

// Each entry owns one reference to its listener, taken in Set, so every path that drops an entry
// has to release it.
JsEventListenerTable::~JsEventListenerTable() {
  for (auto& [key, entry] : entries_) g_object_unref(entry.listener);
}

void JsEventListenerTable::Set(const std::string& name, uint64_t pageId, uint64_t frameId,
                               JSCValue* listener) {
  auto key = std::make_pair(name, pageId);
  // The warning runs page script, which may change the table: look the entry up afterwards.
  if (entries_.count(key)) WarnOverwrite(listener, name);
  // The new reference is taken before the old one is released, so setting the same function again
  // cannot destroy it in between.
  g_object_ref(listener);
  auto it = entries_.find(key);
  if (it != entries_.end()) {
    g_object_unref(it->second.listener);
    // The frame id changes along with the listener. If frame 3 adds "x" and frame 5 of the same
    // page replaces it, RemoveFrame for frame 3 leaves the entry and RemoveFrame for frame 5 drops
    // it.
    it->second = Entry{frameId, listener};
  } else {
    entries_.emplace(key, Entry{frameId, listener});
  }
}

JSCValue* JsEventListenerTable::Get(const std::string& name, uint64_t pageId) const {
  auto it = entries_.find(std::make_pair(name, pageId));
  // The extra reference keeps the listener alive for the caller even if the entry is removed
  // meanwhile; the caller must unref it.
  return it == entries_.end() ? nullptr : JSC_VALUE(g_object_ref(it->second.listener));
}

void JsEventListenerTable::Remove(const std::string& name, uint64_t pageId) {
  auto it = entries_.find(std::make_pair(name, pageId));
  if (it == entries_.end()) return;
  g_object_unref(it->second.listener);
  entries_.erase(it);
}

void JsEventListenerTable::RemoveFrame(uint64_t pageId, uint64_t frameId) {
  // The map is ordered by name first, so one page's entries are not adjacent and the whole table
  // is scanned. Continuing from the iterator that erase returns avoids using the erased one.
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first.second == pageId && it->second.frameId == frameId) {
      g_object_unref(it->second.listener);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

void JsEventListenerTable::RemovePage(uint64_t pageId) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->first.second == pageId) {
      g_object_unref(it->second.listener);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---------------------------------------------------------------- built-in natives

namespace {

class JsAddEventListener : public JsNativeFunction {
 public:
  explicit JsAddEventListener(std::shared_ptr<JsEventListenerTable> table)
      : JsNativeFunction("JsAddEventListener", "app.addEventListener"), table_(std::move(table)) {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::string name;
    GetUtf8StringArg(args, name, L"name", true);
    // The checks come before the table is touched, so a bad call leaves an existing listener in
    // place. ThrowNotFound must not return, because args[1] is read next.
    if (args.size() < 2) ThrowNotFound(L"listener");
    if (!jsc_value_is_function(args[1])) throw JsArgumentException(MustBeFunctionText(L"listener"));
    if (call.env) table_->Set(name, call.env->PageId(), call.env->FrameId(), args[1]);
    return true;
  }

 private:
  std::shared_ptr<JsEventListenerTable> table_;
};

class JsRemoveEventListener : public JsNativeFunction {
 public:
  explicit JsRemoveEventListener(std::shared_ptr<JsEventListenerTable> table)
      : JsNativeFunction("JsRemoveEventListener", "app.removeEventListener"), table_(std::move(table)) {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::string name;
    GetUtf8StringArg(args, name, L"name", true);
    // The frame id plays no part here: any frame of the page can remove a listener that another
    // frame added under the same name.
    if (call.env) table_->Remove(name, call.env->PageId());
    return true;
  }

 private:
  std::shared_ptr<JsEventListenerTable> table_;
};

class JsExecEventListener : public JsNativeFunction {
 public:
  JsExecEventListener() : JsNativeFunction("JsExecEventListener", "app.execEventListener") {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::vector<GVariant*> entries;
    for (size_t i = 0; i < args.size(); ++i) entries.push_back(JsToListItem(args[i]));
    // Without an environment nothing is sent and the page gets false instead of an exception.
    bool sent = call.env && call.env->SendToProgram(kMsgEventR2B, MakeList(entries));
    call.SetReturn(jsc_value_new_boolean(call.context, sent));
    return true;
  }
};

class JsSendProcessMessage : public JsNativeFunction {
 public:
  JsSendProcessMessage() : JsNativeFunction("JsSendProcessMessage", "app.sendProcessMessage") {}
  bool Execute(NativeCall& call) override {
    JsValueList args = GetNativeArguments(call);
    std::wstring wideName;
    GetWStringArg(args, 0, wideName, L"msg_name", true);
    const std::string name = WStringToUtf8(wideName);
    // An empty name and a missing environment are told apart by the codes -1 and -2. Both throw
    // before any argument is converted.
    if (name.empty()) throw JsExecuteException(-1, L"");
    if (!call.env) throw JsExecuteException(-2, L"");
    // The bridge's own messages cannot be forged by a page.
    bool sent = false;
    // A reserved name yields false, the same result as a failed send, so the page cannot tell the
    // two apart. For an accepted name, args[0] is left out of the list: ('x', 1, 2) sends two
    // entries.
    if (!IsReservedMessageName(name)) {
      std::vector<GVariant*> entries;
      for (size_t i = 1; i < args.size(); ++i) entries.push_back(JsToListItem(args[i]));
      sent = call.env->SendToProgram(name, MakeList(entries));
    }
    call.SetReturn(jsc_value_new_boolean(call.context, sent));
    return true;
  }
};

class JsCreateProgressID : public JsNativeFunction {
 public:
  JsCreateProgressID() : JsNativeFunction("JsCreateProgressID", "app.private.createProgressID") {}
  bool Execute(NativeCall& call) override {
    std::string id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The process id separates web processes and the counter separates calls within one: process
      // 4120 gives progress-4120-1, then progress-4120-2. app.jsQuery uses the id as a listener
      // name, so a repeated id within a page would replace the listener of a running query.
      id = Format("progress-%lu-%llu", static_cast<unsigned long>(quorvel::platform::CurrentProcessId()),
                  static_cast<unsigned long long>(counter_++));
    }
    call.SetReturn(jsc_value_new_string(call.context, id.c_str()));
    return true;
  }

 private:
  std::mutex mutex_;
  uint64_t counter_ = 1;
};

// app.jsQuery: checks its arguments, wires the progress listener, and sends
// the request through the extension's query sender.
const char kJsQueryCode[] =
    "app.jsQuery = function(name, arg, onSuccess, onFailure, onProgress){"
    "  if (typeof(name) != 'string') { throw new Error(\"'name' must have type string.\"); }"
    "  if (typeof(arg) == 'undefined') { arg = null; }"
    "  if (onSuccess && typeof(onSuccess) != 'function') { throw new Error(\"'onSuccess' must have type "
    "function.\"); }"
    "  if (onFailure && typeof(onFailure) != 'function') { throw new Error(\"'onFailure' must have type "
    "function.\"); }"
    "  if (onProgress && typeof(onProgress) != 'function') { throw new Error(\"'onProgress' must have type "
    "function.\"); }"
    "  var progressID = null;"
    "  if (onProgress) {"
    "    progressID = app.private.createProgressID();"
    "    arg.onProgressID = progressID;"
    "    app.addEventListener(progressID, function(value){ onProgress(JSON.parse(value)); });"
    "  }"
    "  var request = 'jsquery:' + name + ' ' + (arg === null ? '' : JSON.stringify(arg));"
    "  return __qvQuery(request, function(response){"
    "    if (progressID !== null) { app.removeEventListener(progressID); }"
    "    response = JSON.parse(response);"
    "    if (onSuccess) { onSuccess(response); } else { console.log(response); }"
    "  }, function(error_code, error_object){"
    "    if (progressID !== null) { app.removeEventListener(progressID); }"
    "    var err;"
    "    try { err = JSON.parse(error_object); }"
    "    catch (e) { err = { errTag : 'OTHER', msg : String(error_object) }; }"
    "    console.warn(err);"
    "    if (typeof(err) == 'object' && err !== null && typeof(err.api) == 'undefined') { err.api = name; }"
    "    if (onFailure) { onFailure(err); } else { console.error(err); }"
    "  });"
    "};";

}  // namespace

// ---------------------------------------------------------------- manager

JsManager::JsManager() : listeners_(std::make_shared<JsEventListenerTable>()) {
  // Both natives hold the same shared table that Listeners() returns, so the table lives as long
  // as any of its holders.
  AddNative(std::make_shared<JsAddEventListener>(listeners_));
  AddNative(std::make_shared<JsRemoveEventListener>(listeners_));
  AddNative(std::make_shared<JsExecEventListener>());
  AddNative(std::make_shared<JsSendProcessMessage>());
  AddNative(std::make_shared<JsCreateProgressID>());
}

JsManager::~JsManager() = default;

void JsManager::AddNative(const JsNativeFunctionRef& function) {
  // ThrowSeriousError must not return, as the next line dereferences the function.
  if (!function) quorvel::detail::ThrowSeriousError("McefJsManager", 35, "illegal value.");
  natives_[function->GetNativeName()] = function;
}

void JsManager::AddQuery(const JsQueryFunctionRef& function) {
  if (!function) quorvel::detail::ThrowSeriousError("McefJsManager", 43, "illegal value.");
  queries_[function->GetQueryName()] = function;
}

void JsRegistrar::AddQuery(const JsQueryFunctionRef& function) {
  manager_.AddQuery(function);
}

// The definition of app.jsQuery comes before the query stubs, which follow in the map's name
// order.
std::string JsManager::GetQueryCode() const {
  std::string code = kJsQueryCode;
  for (const auto& [name, function] : queries_) code += function->GetJsCode();
  return code;
}

std::string JsManager::GetExtensionCode() const {
  std::string code =
      "var app = {};app.private = {};app.onConfirmExit = null;app.onExit = null;app.onSystemEvent = null;"
      "app.onCanceledApi = null;";
  // The pieces are joined without a separator, so each appended line must end its own statement.
  // It can already use `app` and `app.private`, which the text above creates.
  code += extraCode;
  for (const auto& [name, function] : natives_) code += function->GetJsCode();
  code += GetQueryCode();
  return code;
}

// The name is what follows the first colon, up to the end: "jsquery:a:b" looks up "a:b".
// app.jsQuery puts a space and the argument after the name, so the caller must cut those off first
// or the lookup fails.
JsQueryFunctionRef JsManager::FindQuery(const std::string& requestName) const {
  size_t colon = requestName.find(':');
  if (requestName.empty() || colon == std::string::npos) return nullptr;
  auto it = queries_.find(requestName.substr(colon + 1));
  if (it == queries_.end()) return nullptr;
  // The returned reference takes ownership of the clone, so Clone must hand over a new object.
  // When it returns null, the registered object itself serves the request and is shared between
  // requests.
  if (JsQueryFunction* clone = it->second->Clone()) return JsQueryFunctionRef(clone);
  return it->second;
}

JsNativeFunctionRef JsManager::FindNative(const std::string& nativeName) const {
  auto it = natives_.find(nativeName);
  return it == natives_.end() ? nullptr : it->second;
}

// ParseJson reports failure through a non-empty error text. For app.addEventListener, {"msg":"x"}
// becomes {"api":"app.addEventListener","msg":"x"}.
std::string MakeNativeErrorText(const JsNativeFunction& function, const std::wstring& json) {
  const std::string text = WStringToUtf8(json);
  picojson::value value;
  std::string error = ParseJson(value, text);
  if (!error.empty()) return text;
  // An "api" already present is overwritten, whereas app.jsQuery fills it in only when undefined.
  // JSON that is not an object has no place for it and is just serialized again.
  if (value.is<picojson::object>())
    value.get<picojson::object>()["api"] = picojson::value(function.GetJsName());
  return value.serialize();
}

}  // namespace mirel::cef
