/*
 * Turns a page's call into an owned list of script values, from which a native function then picks
 * typed arguments. GetNativeArguments comes first, and its list must outlive any object taken from
 * it, since the list's destructor drops the references. The string getters share one path: type
 * check, read with length, refusal of NUL; the serial getter builds on the UTF-8 one. Bad input
 * leaves as JsArgumentException, while an absent optional string gives false and leaves out
 * untouched.
 */
#include "bridge/JsArgs.h"

#include <cmath>
#include <limits>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsFunction.h"

namespace mirel::cef {

namespace {

std::wstring W(const std::string& utf8) {
  return Utf8ToWString(utf8);
}

[[noreturn]] void ThrowArg(const std::wstring& message) {
  throw JsArgumentException(message);
}

// A string argument read whole; a NUL inside it would cut the text short
// wherever it is used next (a file or program name), so it is refused.
std::string StringArgText(JSCValue* value, const std::wstring& name) {
  std::string text = JsWholeString(value);
  if (text.find('\0') != std::string::npos) ThrowArg(ValueInvalidText(name));
  return text;
}

}  // namespace

std::string JsWholeString(JSCValue* value) {
  GBytes* bytes = value ? jsc_value_to_string_as_bytes(value) : nullptr;
  gsize size = 0;
  const char* data = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
  // Copied with its size before the unref, because data belongs to bytes.
  std::string out = data ? std::string(data, size) : std::string();
  if (bytes) g_bytes_unref(bytes);
  return out;
}

JsValueList::~JsValueList() {
  for (JSCValue* v : values_) g_object_unref(v);
}

// ---------------------------------------------------------------- native calls

JsValueList GetNativeArguments(const NativeCall& call) {
  if (call.arguments.size() != 1) throw JsArgumentException(255, L"");
  JSCValue* object = call.arguments[0];
  if (!object || !jsc_value_is_object(object)) throw JsArgumentException(254, L"");
  JsValueList out;
  JSCValue* length = jsc_value_object_get_property(object, "length");
  bool haveLength = length && jsc_value_is_number(length);
  double n = haveLength ? jsc_value_to_double(length) : 0;
  if (length) g_object_unref(length);
  if (haveLength) {
    // The negated range also refuses NaN. It must precede the cast to unsigned, which is undefined
    // for values out of range; a length of 2.7 passes and reads entries 0 and 1.
    if (!(n >= 0 && n <= 1e6)) throw JsArgumentException(253, L"");
    for (unsigned i = 0; i < unsigned(n); ++i) out.Append(jsc_value_object_get_property_at_index(object, i));
    return out;
  }
  // Without a numeric length, enumerable properties become the arguments: {a: 1, b: 2} gives two
  // entries.
  gchar** keys = jsc_value_object_enumerate_properties(object);
  for (gchar** k = keys; k && *k; ++k) out.Append(jsc_value_object_get_property(object, *k));
  g_strfreev(keys);
  return out;
}

bool GetWStringArg(const JsValueList& args, size_t index, std::wstring& out, const std::wstring& name,
                   bool required) {
  if (index >= args.size()) {
    if (required) ThrowArg(NotFoundText(name));
    return false;
  }
  // An undefined passed explicitly counts as present, so it throws here even when the argument is
  // optional.
  if (!jsc_value_is_string(args[index])) ThrowArg(MustBeStringText(name));
  out = W(StringArgText(args[index], name));
  return true;
}

bool GetUtf8StringArg(const JsValueList& args, std::string& out, const std::wstring& name, bool required) {
  if (args.empty()) {
    if (required) ThrowArg(NotFoundText(name));
    return false;
  }
  if (!jsc_value_is_string(args[0])) ThrowArg(MustBeStringText(name));
  out = StringArgText(args[0], name);
  return true;
}

bool GetObjectArg(const JsValueList& args, size_t index, JSCValue*& out, const std::wstring& name) {
  if (index >= args.size()) ThrowArg(NotFoundText(name));
  if (!jsc_value_is_object(args[index])) ThrowArg(MustBeObjectText(name));
  out = args[index];
  return true;
}

bool GetSerialArg(const JsValueList& args, uint32_t& out, const std::wstring& name) {
  std::string text;
  GetUtf8StringArg(args, text, name, true);
  // Parsed into a local so that out keeps its value when the text is refused.
  uint32_t value = 0;
  if (!HexToSerial(text, value)) ThrowArg(ValueInvalidText(name));
  out = value;
  return true;
}

}  // namespace mirel::cef
