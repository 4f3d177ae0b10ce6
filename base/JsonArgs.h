// Reading the members of a query's JSON argument. Argument errors are
// mirel::cef::JsArgumentException with code 0.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <string>

namespace mirel::cef {

// 1 to 8 significant hexadecimal digits (leading zeros allowed) as a serial.
bool HexToSerial(const std::string& text, uint32_t& out);

const picojson::object& ArgAsObject(const picojson::value& argument);
const picojson::array& ArgAsArray(const picojson::value& argument);

// Member getters: 0 found (out written), -1 missing, -2 wrong type or range.
// A name with dots ("save.path") walks nested objects when the object has no
// member of that exact name.
int32_t GetJsonInt32(const picojson::object& object, const std::string& name, int32_t& out);
int32_t GetJsonUint32(const picojson::object& object, const std::string& name, uint32_t& out);
int32_t GetJsonUint64(const picojson::object& object, const std::string& name, uint64_t& out);
int32_t GetJsonSerial(const picojson::object& object, const std::string& name, uint32_t& out);
int32_t GetJsonMultiByte(const picojson::object& object, const std::string& name, std::string& out);
int32_t GetJsonWString(const picojson::object& object, const std::string& name, std::wstring& out);

// 1 to 8 hexadecimal digits (more would not fit a serial and are refused).
bool ParseSerialValue(const picojson::value& value, uint32_t& out);
bool ParseInt64Value(const picojson::value& value, int64_t& out);

// 0 → true; -1/-2 → false when optional, else "'%s' is not found." /
// "'%s' type is invalid." for prefix + name; other results are impossible.
bool CheckJsonGet(int32_t result, const std::string& name, bool required, const std::string& prefix);
bool ReadJsonInt32(const picojson::object& object, const std::string& name, int32_t& out, bool required,
                   const std::string& prefix);
bool ReadJsonBool(const picojson::object& object, const std::string& name, bool& out, bool required,
                  const std::string& prefix);
bool ReadJsonString(const picojson::object& object, const std::string& name, std::string& out, bool required,
                    const std::string& prefix);

// Named argument holders.
template <typename T>
class JsArg {
 public:
  explicit JsArg(std::string argName, T initial = T())
      : name(std::move(argName)), value(std::move(initial)) {}
  virtual ~JsArg() = default;
  virtual void Parse(const picojson::object& object, bool required, const std::string& prefix) = 0;

  std::string name;
  bool found = false;
  T value;
};

#define QV_JSARG_CLASS(Class, Type)                                                                \
  class Class : public JsArg<Type> {                                                               \
   public:                                                                                         \
    using JsArg<Type>::JsArg;                                                                      \
    void Parse(const picojson::object& object, bool required, const std::string& prefix) override; \
  };
QV_JSARG_CLASS(JsArgINT32, int32_t)
QV_JSARG_CLASS(JsArgUINT32, uint32_t)
QV_JSARG_CLASS(JsArgBool, bool)
QV_JSARG_CLASS(JsArgMultiByte, std::string)
QV_JSARG_CLASS(JsArgWideChar, std::wstring)
QV_JSARG_CLASS(JsArgSerial, uint32_t)
#undef QV_JSARG_CLASS

}  // namespace mirel::cef
