/*
 * Turns members of a parsed JSON argument into C++ values in layers. The GetJson functions find a
 * member through FindMember, convert it and return a result code; CheckJsonGet turns that code
 * into true, false or an exception. The ReadJson functions and the Parse methods of the argument
 * holders join the two steps. An output is written only on success, so a default set beforehand
 * survives a missing or mistyped optional member.
 */
#include "base/JsonArgs.h"

#include <cctype>
#include <cmath>
#include <limits>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"

namespace mirel::cef {

namespace {

std::wstring W(const std::string& utf8) {
  return Utf8ToWString(utf8);
}

[[noreturn]] void ThrowArg(const std::wstring& message) {
  throw JsArgumentException(message);
}

// The cast matters: isxdigit is undefined for negative char values, which bytes above 127 can be.
bool IsHexDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

bool HexToSerial(const std::string& text, uint32_t& out) {
  // Checked first because stoul alone would also accept leading spaces, a sign or "0x".
  if (!IsHexDigits(text)) return false;
  // Only digits from the first non-zero one count. "00000012AB" has first = 6, leaving four digits
  // and the value 0x12AB; "000" finds none and gives 0.
  size_t first = text.find_first_not_of('0');
  if (first != std::string::npos && text.size() - first > 8) return false;
  out = first == std::string::npos ? 0 : uint32_t(std::stoul(text.substr(first), nullptr, 16));
  return true;
}

namespace {

// The exact name wins, then the name is split at its first dot and the rest is looked up the same
// way: "a.b.c" is tried whole, then "b.c" inside a, then "c" inside b. A head that is no object
// counts as missing, not as a wrong type. The pointer refers into `object`.
const picojson::value* FindMember(const picojson::object& object, const std::string& name) {
  auto it = object.find(name);
  if (it != object.end()) return &it->second;
  size_t dot = name.find('.');
  if (dot == std::string::npos) return nullptr;
  auto head = object.find(name.substr(0, dot));
  if (head == object.end() || !head->second.is<picojson::object>()) return nullptr;
  return FindMember(head->second.get<picojson::object>(), name.substr(dot + 1));
}

bool IntegralDouble(double d) {
  // Infinity equals its own truncation, so it needs the isfinite test.
  return std::isfinite(d) && std::trunc(d) == d;
}

// An integral number as int64 (false for fractions, non-numbers and values outside int64).
bool IntegralNumber(const picojson::value& v, int64_t& out) {
  // Has to come before the double branch: picojson also reports an int64 as a double, and going
  // through double would round large values beyond 2^53.
  if (v.is<int64_t>()) {
    out = v.get<int64_t>();
    return true;
  }
  if (!v.is<double>()) return false;
  double d = v.get<double>();
  // The upper bound is 2^63 itself and excluded, since INT64_MAX has no exact double. Casting a
  // value outside the range would be undefined.
  if (!IntegralDouble(d) || d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
  out = int64_t(d);
  return true;
}

}  // namespace

// The reference points into `argument`, which must outlive its use.
const picojson::object& ArgAsObject(const picojson::value& argument) {
  if (!argument.is<picojson::object>()) ThrowArg(MustBeObjectText(L"arg"));
  return argument.get<picojson::object>();
}

const picojson::array& ArgAsArray(const picojson::value& argument) {
  if (!argument.is<picojson::array>()) ThrowArg(MustBeArrayText(L"arg"));
  return argument.get<picojson::array>();
}

int32_t GetJsonInt32(const picojson::object& object, const std::string& name, int32_t& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  int64_t n = 0;
  // The range is tested in 64 bits before narrowing: 5.0 is accepted as 5, while 3000000000 gives
  // -2 here but fits GetJsonUint32.
  if (!IntegralNumber(*v, n) || n < INT32_MIN || n > INT32_MAX) return -2;
  out = int32_t(n);
  return 0;
}

int32_t GetJsonUint32(const picojson::object& object, const std::string& name, uint32_t& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  int64_t n = 0;
  if (!IntegralNumber(*v, n) || n < 0 || n > int64_t(UINT32_MAX)) return -2;
  out = uint32_t(n);
  return 0;
}

int32_t GetJsonUint64(const picojson::object& object, const std::string& name, uint64_t& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  // Text can carry the full 64 bits, where a double is exact only up to 2^53.
  if (v->is<std::string>()) {
    const std::string& s = v->get<std::string>();
    if (!IsAllDigits(s)) return -2;
    out = std::stoull(s, nullptr, 10);  // throws std::out_of_range above 2^64 - 1
    return 0;
  }
  if (v->is<int64_t>()) {
    if (v->get<int64_t>() < 0) return -2;
    out = uint64_t(v->get<int64_t>());
    return 0;
  }
  if (v->is<double>()) {
    double d = v->get<double>();
    if (!IntegralDouble(d) || d < 0 || d >= 18446744073709551616.0) return -2;
    out = uint64_t(d);
    return 0;
  }
  return -2;
}

int32_t GetJsonSerial(const picojson::object& object, const std::string& name, uint32_t& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  uint32_t value = 0;
  // A serial must be a string; a JSON number gives -2 even if its digits would fit.
  if (!ParseSerialValue(*v, value)) return -2;
  out = value;
  return 0;
}

int32_t GetJsonMultiByte(const picojson::object& object, const std::string& name, std::string& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  if (!v->is<std::string>()) return -2;
  // Converts from UTF-8 through wide characters to the CP_ACP code page, whereas ReadJsonString
  // hands on the bytes unchanged.
  out = WStringToMultiByte(W(v->get<std::string>()), CP_ACP);
  return 0;
}

int32_t GetJsonWString(const picojson::object& object, const std::string& name, std::wstring& out) {
  const picojson::value* v = FindMember(object, name);
  if (!v) return -1;
  if (!v->is<std::string>()) return -2;
  out = W(v->get<std::string>());
  return 0;
}

bool ParseSerialValue(const picojson::value& value, uint32_t& out) {
  if (!value.is<std::string>()) return false;
  return HexToSerial(value.get<std::string>(), out);
}

bool ParseInt64Value(const picojson::value& value, int64_t& out) {
  if (value.is<int64_t>() || value.is<double>()) return IntegralNumber(value, out);
  if (!value.is<std::string>()) return false;
  std::string s = value.get<std::string>();
  bool negative = !s.empty() && s[0] == '-';
  // The sign is removed so that the digit check and stoull see the magnitude alone.
  if (negative) s.erase(0, 1);
  if (!IsAllDigits(s)) return false;
  try {
    uint64_t magnitude = std::stoull(s, nullptr, 10);
    // The negative side reaches one further: 9223372036854775808 is accepted only with a minus.
    if (negative ? magnitude > uint64_t(INT64_MAX) + 1 : magnitude > uint64_t(INT64_MAX)) return false;
    // Negating in unsigned arithmetic also works for 2^63, which a signed negation could not hold.
    out = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    return true;
  } catch (const std::exception&) {
    // Digits beyond 2^64 - 1 end here as false, while GetJsonUint64 lets that exception out.
    return false;
  }
}

bool CheckJsonGet(int32_t result, const std::string& name, bool required, const std::string& prefix) {
  switch (result) {
    case 0:
      return true;
    case -1:
      if (required) ThrowArg(NotFoundText(W(prefix + name)));
      return false;
    case -2:
      if (required) ThrowArg(TypeInvalidText(W(prefix + name)));
      return false;
    default:
      // Control must not come back from this call, as no return follows the switch.
      quorvel::detail::ThrowSeriousError("McefJsStuff", __LINE__, "illegal value.");
  }
}

bool ReadJsonInt32(const picojson::object& object, const std::string& name, int32_t& out, bool required,
                   const std::string& prefix) {
  return CheckJsonGet(GetJsonInt32(object, name, out), name, required, prefix);
}

bool ReadJsonBool(const picojson::object& object, const std::string& name, bool& out, bool required,
                  const std::string& prefix) {
  const picojson::value* v = FindMember(object, name);
  // Builds the getters' result codes so that CheckJsonGet can judge them. Nothing is coerced: 1 or
  // "true" is a wrong type.
  int32_t result = !v ? -1 : v->is<bool>() ? 0 : -2;
  if (result == 0) out = v->get<bool>();
  return CheckJsonGet(result, name, required, prefix);
}

bool ReadJsonString(const picojson::object& object, const std::string& name, std::string& out, bool required,
                    const std::string& prefix) {
  const picojson::value* v = FindMember(object, name);
  int32_t result = !v ? -1 : v->is<std::string>() ? 0 : -2;
  if (result == 0) out = v->get<std::string>();
  return CheckJsonGet(result, name, required, prefix);
}

void JsArgINT32::Parse(const picojson::object& object, bool required, const std::string&) {
  // If CheckJsonGet throws, `found` keeps its earlier value. The prefix is ignored, so errors name
  // the bare member.
  found = CheckJsonGet(GetJsonInt32(object, name, value), name, required, "");
}
void JsArgUINT32::Parse(const picojson::object& object, bool required, const std::string&) {
  found = CheckJsonGet(GetJsonUint32(object, name, value), name, required, "");
}
void JsArgBool::Parse(const picojson::object& object, bool required, const std::string& prefix) {
  found = ReadJsonBool(object, name, value, required, prefix);
}
void JsArgMultiByte::Parse(const picojson::object& object, bool required, const std::string&) {
  found = CheckJsonGet(GetJsonMultiByte(object, name, value), name, required, "");
}
void JsArgWideChar::Parse(const picojson::object& object, bool required, const std::string&) {
  found = CheckJsonGet(GetJsonWString(object, name, value), name, required, "");
}
void JsArgSerial::Parse(const picojson::object& object, bool required, const std::string&) {
  found = CheckJsonGet(GetJsonSerial(object, name, value), name, required, "");
}

}  // namespace mirel::cef
