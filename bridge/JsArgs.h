// Reading the arguments of script functions: the values of a native call and
// the members of a query's JSON argument. Argument errors are
// mirel::cef::JsArgumentException with code 0 (the malformed-call codes 255,
// 254 and 253 of GetNativeArguments excepted).
#pragma once

#include <jsc/jsc.h>
#include <picojson.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/JsonArgs.h"

namespace mirel::cef {

struct NativeCall;

// Owned references to script values.
class JsValueList {
 public:
  JsValueList() = default;
  JsValueList(JsValueList&& other) noexcept : values_(std::move(other.values_)) {}
  JsValueList(const JsValueList&) = delete;
  JsValueList& operator=(const JsValueList&) = delete;
  ~JsValueList();
  size_t size() const { return values_.size(); }
  bool empty() const { return values_.empty(); }
  JSCValue* operator[](size_t i) const { return values_[i]; }
  void Append(JSCValue* owned) { values_.push_back(owned); }

 private:
  std::vector<JSCValue*> values_;
};

// ---- native calls (web process)

// The page's arguments: the call must have exactly one argument (else code
// 255), an object (254) whose members can be read (253); the result holds its
// members in index order (for the stubs' `arguments` object: call order).
JsValueList GetNativeArguments(const NativeCall& call);
// The string getters read the whole text: a NUL character inside it is
// "'%s' value is invalid." (it would cut a name or path short).
bool GetUtf8StringArg(const JsValueList& args, std::string& out, const std::wstring& name, bool required);
bool GetWStringArg(const JsValueList& args, size_t index, std::wstring& out, const std::wstring& name,
                   bool required);
// out is borrowed from args.
bool GetObjectArg(const JsValueList& args, size_t index, JSCValue*& out, const std::wstring& name);
// The UTF-8 text of a script value converted to a string, read with its
// length (NUL characters included).
std::string JsWholeString(JSCValue* value);
// Entry 0 as a serial: 1 to 8 hexadecimal digits.
bool GetSerialArg(const JsValueList& args, uint32_t& out, const std::wstring& name);

}  // namespace mirel::cef
