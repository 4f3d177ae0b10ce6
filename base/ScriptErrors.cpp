/*
 * Builds the exceptions that script-facing code throws and turns whatever ended a query into the
 * answer its page receives. The throw helpers at the end fill a message pattern and throw it as an
 * argument error; each exception can render itself as JSON, and QueryFailureOf catches by type,
 * stamps the query's name on the exception and takes that JSON. Broken invariants travel
 * separately as SeriousError, which carries source file and line and is answered with code 999.
 * JSON is built as UTF-8 and widened only where an exception's interface asks for wide text.
 */
#include "base/ScriptErrors.h"

#include "base/TextUtil.h"
#include "platform/CodePage.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

// These names go into the JSON as "errTag" or "type". An exception whose tag was never set has tag
// 0 and so reads "OTHER".
std::string ErrTagName(int32_t tag) {
  switch (tag) {
    case 1:
      return "API_ARGUMENTS";
    case 2:
      return "API_EXECUTE";
    case 3:
      return "COM_EMPTY_RECDATA";
    case 4:
      return "AUTH_BLE";
    case 5:
      return "AUTH_LAN";
    case 6:
      return "COM_USB";
    case 7:
      return "COM_OPTICAL";
    case 8:
      return "COM_BLE";
    default:
      return "OTHER";
  }
}

namespace {

// Conversion to wide text stops at the first NUL, but nothing is lost here: the serializer writes
// control characters as escapes, so the JSON text holds no raw NUL.
std::wstring JsonToWide(const picojson::object& object) {
  return Utf8ToWString(picojson::value(object).serialize());
}

// Zero means "no code", so it is left out rather than written as 0. The cast to int64_t selects
// picojson's integer type.
void PutCodes(picojson::object& object, int32_t code1, int32_t code2) {
  if (code1 != 0) object["code1"] = picojson::value(static_cast<int64_t>(code1));
  if (code2 != 0) object["code2"] = picojson::value(static_cast<int64_t>(code2));
}

std::string FileNamePart(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

namespace mirel {

Exception::Exception(int32_t errorCode, std::wstring text) : code(errorCode), message(std::move(text)) {}

// The object is taken by value, so the caller's copy does not gain the "code" member. An existing
// "code" is overwritten.
Exception::Exception(int32_t errorCode, picojson::object object) : code(errorCode) {
  object["code"] = picojson::value(static_cast<int64_t>(errorCode));
  message = JsonToWide(object);
}

Exception::~Exception() = default;

// typeid on a polymorphic object gives the class actually thrown, for example "class
// mirel::cef::JsArgumentException". The demangled text is allocated with malloc and must therefore
// go to free; if demangling fails, the mangled name is used.
std::string Exception::ClassNameText() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  return std::string("class ") + (status == 0 && demangled ? demangled.get() : mangled);
}

picojson::object Exception::BaseJsonObject() const {
  picojson::object object;
  object["errTag"] = picojson::value(ErrTagName(errTag));
  PutCodes(object, code1, code2);
  object["msg"] = picojson::value(message.empty() ? ClassNameText() : WStringToUtf8(message));
  return object;
}

std::wstring Exception::ToJson() const {
  return JsonToWide(BaseJsonObject());
}

namespace cef {

JsArgumentException::JsArgumentException(std::wstring text) : Exception(0, std::move(text)) {}
JsArgumentException::JsArgumentException(int32_t errorCode, std::wstring text)
    : Exception(errorCode, std::move(text)) {}

JsExecuteException::JsExecuteException(std::wstring text) : Exception(0, std::move(text)) {}
JsExecuteException::JsExecuteException(int32_t errorCode, std::wstring text)
    : Exception(errorCode, std::move(text)) {}
JsExecuteException::JsExecuteException(int32_t errorCode, picojson::object object)
    : Exception(errorCode, std::move(object)) {}
// The base takes firstCode as its code, so the code QueryFailureOf hands out equals the "code1" in
// the JSON.
JsExecuteException::JsExecuteException(int32_t tag, int32_t firstCode, int32_t secondCode, std::wstring text)
    : Exception(firstCode, std::move(text)) {
  errTag = tag;
  code1 = firstCode;
  code2 = secondCode;
}

// Unlike the base form, an empty message is left out instead of being replaced by the class name.
std::wstring JsExecuteException::ToJson() const {
  picojson::object object;
  object["class"] = picojson::value("error");
  object["api"] = picojson::value(api);
  object["type"] = picojson::value(ErrTagName(errTag));
  if (!message.empty()) object["message"] = picojson::value(WStringToUtf8(message));
  PutCodes(object, code1, code2);
  return JsonToWide(object);
}

JsCancelException::JsCancelException() = default;

}  // namespace cef
}  // namespace mirel

namespace quorvel::detail {

namespace {
std::string SeriousText(const std::string& file, int32_t line, const std::string& detail) {
  std::string text = Format("serious error:%s(%d)", file.c_str(), line);
  if (!detail.empty()) text += " " + detail;
  return text;
}
}  // namespace

// The base class is initialised before the members, so SeriousText reads both strings before they
// are moved from.
SeriousError::SeriousError(std::string sourceFile, int32_t sourceLine, std::string what)
    : std::runtime_error(SeriousText(sourceFile, sourceLine, what)),
      file(std::move(sourceFile)),
      line(sourceLine),
      detail(std::move(what)) {}

void ThrowSeriousError(const char* file, int line) {
  throw SeriousError(file ? file : "", line);
}
// A null file becomes an empty text, because a std::string cannot be built from a null pointer.
void ThrowSeriousError(const char* file, int line, const std::string& detail) {
  throw SeriousError(file ? file : "", line, detail);
}

}  // namespace quorvel::detail

namespace quorvel {

// The error must hold an exception. Rethrowing it lets the handlers below sort it by type; the
// outer try is needed because an exception thrown inside a handler is not caught by the other
// handlers of the same try.
std::optional<ScriptFailure> QueryFailureOf(std::exception_ptr error, const std::string& jsName) {
  try {
    try {
      std::rethrow_exception(error);
    } catch (const mirel::cef::JsCancelException&) {
      // A cancel is itself a mirel::Exception, so this handler must stay ahead of the next one or
      // cancels would be answered as failures.
      return std::nullopt;
    } catch (mirel::Exception& e) {
      // Must be set before ToJson runs, since JsExecuteException writes it into its text. The
      // catch by reference keeps the override in effect.
      e.api = jsName;
      return ScriptFailure{e.code, WStringToUtf8(e.ToJson())};
    } catch (const detail::SeriousError& e) {
      picojson::object object;
      object["code1"] = picojson::value(static_cast<int64_t>(999));
      object["file"] = picojson::value(FileNamePart(e.file));
      object["line"] = picojson::value(static_cast<int64_t>(e.line));
      if (!e.detail.empty()) object["msg"] = picojson::value(e.detail);
      return ScriptFailure{999, picojson::value(object).serialize()};
    } catch (...) {
      // "null" is valid JSON, so the page can still parse the answer.
      return ScriptFailure{999, "null"};
    }
  } catch (...) {
    // Out of memory while building the answer: still answer.
    return ScriptFailure{999, "null"};
  }
}

}  // namespace quorvel

void ThrowNotFound(const std::wstring& name) {
  throw mirel::cef::JsArgumentException(NotFoundText(name));
}

// The extra text follows the message directly, so a caller wanting a blank between them must
// include it.
void ThrowInvalidValue(const std::wstring& name, const std::wstring& extra) {
  throw mirel::cef::JsArgumentException(ValueInvalidText(name) + extra);
}

void RequireValid(bool condition, const std::wstring& name, const std::wstring& extra) {
  if (!condition) ThrowInvalidValue(name, extra);
}

void ThrowTypeInvalid(const std::wstring& name) {
  throw mirel::cef::JsArgumentException(TypeInvalidText(name));
}

void ThrowUnlessArray(bool isArray, const std::string& name) {
  if (!isArray) throw mirel::cef::JsArgumentException(MustBeArrayText(StringToWide(name, CP_ACP)));
}

void ThrowUndefinedMacro(const std::wstring& macro) {
  throw mirel::cef::JsArgumentException(UndefinedMacroText(macro));
}
