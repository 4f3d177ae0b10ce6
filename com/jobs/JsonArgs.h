#pragma once
// Reading members of a request's JSON object.
//
// Stand-in for the script bridge's argument readers: replace with the
// bridge's getters (GetJsonInt32, CheckJsonGet, ...) once they are available.
// Results follow the same rule: 0 found, -1 missing, -2 wrong type or range.
// Dotted keys ("save.path") walk nested objects.

#include <picojson.h>

#include <cstdint>
#include <string>

namespace mirel::com::args {

// The member at a dotted key, or null when a step is missing or not an object.
const picojson::value* Find(const picojson::object& object, const std::string& dottedKey);

int GetJsonInt32(const picojson::object& object, const std::string& key, int32_t& out);
int GetJsonUint32(const picojson::object& object, const std::string& key, uint32_t& out);
// A non-negative integral number, or a text of decimal digits only.
int GetJsonUint64(const picojson::object& object, const std::string& key, uint64_t& out);
// A non-empty text of hexadecimal digits read as a 32-bit number.
int GetJsonSerial(const picojson::object& object, const std::string& key, uint32_t& out);
int GetJsonBool(const picojson::object& object, const std::string& key, bool& out);
int GetJsonWString(const picojson::object& object, const std::string& key, std::wstring& out);
int GetJsonString(const picojson::object& object, const std::string& key, std::string& out);

// 0 gives true. -1 / -2 give false for an optional key, else throw
// JsArgumentException "'<prefix><key>' is not found." / "... type is invalid.".
bool CheckJsonGet(int result, const std::string& key, bool required, const std::string& prefix = {});

// Whole number held by a JSON number (integer or integral double).
bool IntegralOf(const picojson::value& value, int64_t& out);

}  // namespace mirel::com::args
