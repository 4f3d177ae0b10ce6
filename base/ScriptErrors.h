// The error model of the script bridge: the exceptions that script-facing code
// throws, the JSON texts they turn into, the failure answer of a query, and
// the exception for broken invariants that the whole program throws.
#pragma once

#include <picojson.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>

// Name of an error tag: 1 "API_ARGUMENTS" ... 8 "COM_BLE", any other "OTHER".
std::string ErrTagName(int32_t tag);

namespace mirel {

// Base of the script-facing exceptions; thrown by value, caught by reference.
class Exception {
 public:
  Exception(int32_t code, std::wstring message);
  // Sets the member "code" of the object to code; the message is the
  // object's compact JSON text.
  Exception(int32_t code, picojson::object object);
  Exception(const Exception&) = default;
  Exception& operator=(const Exception&) = default;
  virtual ~Exception();

  // {"code1"?, "code2"?, "errTag", "msg"}: codes only when not 0; an empty
  // message reads "class " and the qualified class name.
  virtual std::wstring ToJson() const;

  int32_t code = 0;
  int32_t errTag = 0;
  int32_t code1 = 0;
  int32_t code2 = 0;
  std::wstring message;
  std::string api;  // JS name of the failing function, set by the query task

 protected:
  Exception() = default;
  // The members of the base JSON form (used by subclasses with forms of their own).
  picojson::object BaseJsonObject() const;
  // "class " followed by the dynamic class's qualified name.
  std::string ClassNameText() const;
};

namespace cef {

class JsArgumentException : public Exception {
 public:
  explicit JsArgumentException(std::wstring message);
  JsArgumentException(int32_t code, std::wstring message);
};

class JsExecuteException : public Exception {
 public:
  explicit JsExecuteException(std::wstring message);
  JsExecuteException(int32_t code, std::wstring message);
  JsExecuteException(int32_t code, picojson::object object);
  // code is set to code1.
  JsExecuteException(int32_t errTag, int32_t code1, int32_t code2, std::wstring message);

  // {"api", "class":"error", "code1"?, "code2"?, "message"?, "type"}.
  std::wstring ToJson() const override;
};

class JsCancelException : public Exception {
 public:
  JsCancelException();
};

}  // namespace cef
}  // namespace mirel

namespace quorvel::detail {

// An impossible state. what() is "serious error:<file>(<line>)" followed by a
// blank and the detail when the detail is not empty.
class SeriousError : public std::runtime_error {
 public:
  SeriousError(std::string file, int32_t line, std::string detail = {});
  std::string file;
  int32_t line;
  std::string detail;
};

[[noreturn]] void ThrowSeriousError(const char* file, int line);
[[noreturn]] void ThrowSeriousError(const char* file, int line, const std::string& detail);

}  // namespace quorvel::detail

namespace quorvel {

// The failure answer of a query: the code handed to the failure callback and
// the UTF-8 JSON text the page parses.
struct ScriptFailure {
  int32_t code = 0;
  std::string text;
};

// Turns what ended a query into its failure answer; `jsName` is the query's JS
// name (set as the api of a mirel::Exception). nullopt for a cancel, which
// has no failure answer. Never throws.
std::optional<ScriptFailure> QueryFailureOf(std::exception_ptr error, const std::string& jsName);

}  // namespace quorvel

// Throw helpers; all throw mirel::cef::JsArgumentException with code 0.
[[noreturn]] void ThrowNotFound(const std::wstring& name);
[[noreturn]] void ThrowInvalidValue(const std::wstring& name, const std::wstring& extra = {});
void RequireValid(bool condition, const std::wstring& name, const std::wstring& extra = {});
[[noreturn]] void ThrowTypeInvalid(const std::wstring& name);
// `name` is legacy-code-page text.
void ThrowUnlessArray(bool isArray, const std::string& name);
[[noreturn]] void ThrowUndefinedMacro(const std::wstring& macro);
