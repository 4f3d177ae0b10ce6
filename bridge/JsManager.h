// The script manager: the tables of query and native functions, the lines
// that create their namespaces, the extension code that defines `app`, and
// (in the web process) the table of the pages' event listeners.
#pragma once

#include <jsc/jsc.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "bridge/JsFunction.h"

namespace mirel::cef {

// Listeners of the pages of one web process, by (name, page id). Each
// listener remembers the frame that added it, so that it dies with that
// frame's document. Web-process main thread only.
class JsEventListenerTable {
 public:
  ~JsEventListenerTable();
  // Replaces an older entry (the page's console is warned).
  void Set(const std::string& name, uint64_t pageId, uint64_t frameId, JSCValue* listener);
  // The listener (new reference) or null.
  JSCValue* Get(const std::string& name, uint64_t pageId) const;
  void Remove(const std::string& name, uint64_t pageId);
  // Drops the listeners a frame's document added (a new document or a closed page).
  void RemoveFrame(uint64_t pageId, uint64_t frameId);
  void RemovePage(uint64_t pageId);
  size_t Size() const { return entries_.size(); }

 private:
  struct Entry {
    uint64_t frameId;
    JSCValue* listener;
  };
  std::map<std::pair<std::string, uint64_t>, Entry> entries_;
};

class JsManager {
 public:
  // Registers the five built-in native functions (event listeners, process
  // messages, progress identifiers).
  JsManager();
  ~JsManager();

  // Lines that create namespace objects, put in front of every stub.
  std::string extraCode;

  void AddNative(const JsNativeFunctionRef& function);  // replaces an entry of the same native name
  void AddQuery(const JsQueryFunctionRef& function);    // replaces an entry of the same query name

  // The code that builds `app`: hooks, extraCode, native stubs (by native
  // name), app.jsQuery and the query stubs (by query name). Native stubs call
  // kNativeDispatcher, app.jsQuery calls kQuerySender and cancel functions
  // kQueryCanceller: the extension runs the code inside a function that
  // receives these three and returns `app`.
  std::string GetExtensionCode() const;
  std::string GetQueryCode() const;

  // Request name "<anything>:<query name>" → the function that runs the
  // request (a clone when the function clones), or null.
  JsQueryFunctionRef FindQuery(const std::string& requestName) const;
  JsNativeFunctionRef FindNative(const std::string& nativeName) const;

  const std::shared_ptr<JsEventListenerTable>& Listeners() const { return listeners_; }
  const std::map<std::string, JsNativeFunctionRef>& Natives() const { return natives_; }
  const std::map<std::string, JsQueryFunctionRef>& Queries() const { return queries_; }

 private:
  std::map<std::string, JsNativeFunctionRef> natives_;
  std::map<std::string, JsQueryFunctionRef> queries_;
  std::shared_ptr<JsEventListenerTable> listeners_;
};

// The registry's handle on the script manager.
class JsRegistrar {
 public:
  explicit JsRegistrar(JsManager& manager) : manager_(manager) {}
  void AddNative(const JsNativeFunctionRef& function) { manager_.AddNative(function); }
  void AddQuery(const JsQueryFunctionRef& function);  // null is an impossible state
  void AppendCode(const std::string& line) { manager_.extraCode += line; }

 private:
  JsManager& manager_;
};

// Turns what a native function threw into the page's exception text: the
// JSON of a mirel::Exception with "api" set to the function's JS name; a
// text that is not JSON passes unchanged.
std::string MakeNativeErrorText(const JsNativeFunction& function, const std::wstring& json);

}  // namespace mirel::cef
