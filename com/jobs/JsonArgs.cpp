/*
 * Reads typed members out of a parsed JSON request. The typed getters look a key up through Find,
 * check type and range, and write the output only on success, so a default the caller put there
 * survives a missing or refused member. They report by number and don't throw for a bad member;
 * CheckJsonGet turns that number into true, false or an exception. Nothing here keeps state
 * between calls.
 */
#include "com/jobs/JsonArgs.h"

#include "app/util/ScriptErrors.h"
#include "app/util/TextUtil.h"

#include <cmath>
#include <limits>

namespace mirel::com::args {

// Walks one dotted part per pass: "save.path" finds "save", steps into that object, then returns
// "path". A member whose own name contains a dot can't be reached. The pointer refers into the
// given object and holds only while that object is unchanged.
const picojson::value* Find(const picojson::object& object, const std::string& dottedKey)
{
    const picojson::object* current = &object;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = dottedKey.find('.', start);
        const std::string part = dottedKey.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const auto it = current->find(part);
        if (it == current->end()) return nullptr;
        if (dot == std::string::npos) return &it->second;
        if (!it->second.is<picojson::object>()) return nullptr;
        current = &it->second.get<picojson::object>();
        start = dot + 1;
    }
}

bool IntegralOf(const picojson::value& value, int64_t& out)
{
    // The integer test comes first because picojson also lets an int64 value pass as a double, and
    // 9007199254740993 would lose its last digit that way.
    if (value.is<int64_t>()) {
        out = value.get<int64_t>();
        return true;
    }
    if (!value.is<double>()) return false;
    const double d = value.get<double>();
    // Within the range a double holds exactly enough for an int64 cast.
    if (!std::isfinite(d) || std::floor(d) != d || d < -9.2e18 || d > 9.2e18) return false;
    out = static_cast<int64_t>(d);
    return true;
}

namespace {

// The range is checked in 64 bits before narrowing, so -1 for an unsigned target gives -2 instead
// of wrapping to 4294967295.
template <typename T>
int GetIntegral(const picojson::object& object, const std::string& key, T& out, int64_t lo, int64_t hi)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    int64_t n = 0;
    if (!IntegralOf(*v, n) || n < lo || n > hi) return -2;
    out = static_cast<T>(n);
    return 0;
}

}  // namespace

int GetJsonInt32(const picojson::object& object, const std::string& key, int32_t& out)
{
    return GetIntegral(object, key, out, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
}

int GetJsonUint32(const picojson::object& object, const std::string& key, uint32_t& out)
{
    return GetIntegral(object, key, out, 0, std::numeric_limits<uint32_t>::max());
}

int GetJsonUint64(const picojson::object& object, const std::string& key, uint64_t& out)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    if (v->is<std::string>()) {
        const std::string& s = v->get<std::string>();
        if (!IsAllDigits(s)) return -2;
        uint64_t n = 0;
        for (char c : s) {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // Tests for overflow before multiplying: after 1844674407370955161 a final 5 still
            // fits, while a 6 lowers the quotient to 1844674407370955160 and is refused.
            if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return -2;
            n = n * 10 + digit;
        }
        out = n;
        return 0;
    }
    if (v->is<double>() && !v->is<int64_t>()) {
        // Integral doubles beyond the int64 range still fit an unsigned 64-bit address.
        const double d = v->get<double>();
        // The bound is 2^64 itself, excluded with >=, since a double can't hold 2^64 - 1.
        if (!std::isfinite(d) || std::floor(d) != d || d < 0 || d >= 18446744073709551616.0) return -2;
        out = static_cast<uint64_t>(d);
        return 0;
    }
    int64_t n = 0;
    if (!IntegralOf(*v, n) || n < 0) return -2;
    out = static_cast<uint64_t>(n);
    return 0;
}

int GetJsonSerial(const picojson::object& object, const std::string& key, uint32_t& out)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    if (!v->is<std::string>()) return -2;
    const std::string& s = v->get<std::string>();
    if (s.empty()) return -2;
    uint64_t n = 0;
    for (char c : s) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return -2;
        n = n * 16 + static_cast<uint64_t>(digit);
        // Checked after each digit, so n can't overflow its 64 bits however long the text is. "1A"
        // gives 1, then 1 * 16 + 10 = 26; leading zeros do no harm, but a "0x" prefix is refused
        // at the x.
        if (n > 0xFFFFFFFFull) return -2;
    }
    out = static_cast<uint32_t>(n);
    return 0;
}

int GetJsonBool(const picojson::object& object, const std::string& key, bool& out)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    // No conversion: the number 1 or the text "true" gives -2.
    if (!v->is<bool>()) return -2;
    out = v->get<bool>();
    return 0;
}

int GetJsonWString(const picojson::object& object, const std::string& key, std::wstring& out)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    if (!v->is<std::string>()) return -2;
    out = Utf8ToWString(v->get<std::string>());
    return 0;
}

int GetJsonString(const picojson::object& object, const std::string& key, std::string& out)
{
    const picojson::value* v = Find(object, key);
    if (v == nullptr) return -1;
    if (!v->is<std::string>()) return -2;
    out = v->get<std::string>();
    return 0;
}

// For an optional key a wrong type counts the same as a missing member. The prefix serves only the
// message and takes no part in the lookup.
bool CheckJsonGet(int result, const std::string& key, bool required, const std::string& prefix)
{
    if (result == 0) return true;
    // Comes before the optional case, so an unknown result code is raised even for keys that may
    // be absent.
    if (result != -1 && result != -2) quorvel::detail::ThrowSeriousError(__FILE__, __LINE__, "illegal value.");
    if (!required) return false;
    const std::wstring name = Utf8ToWString(prefix + key);
    throw mirel::cef::JsArgumentException(result == -1 ? NotFoundText(name) : TypeInvalidText(name));
}

}  // namespace mirel::com::args
