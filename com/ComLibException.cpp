/*
 * Builds the error and result objects that the transports return or throw, together with their
 * texts. The base class holds a code, a subcode and a message; an execution result reuses the code
 * for its kind, and an argument error puts its type and the argument's name into the message. The
 * factory functions hand back plain values, so a caller can return one as an outcome or throw it
 * to end a running command.
 */
#include "com/ComLibException.h"

namespace quorvel::com {
namespace {

// A zero subcode is left out: 5 and 3 give "ComLibException (5,3)", 5 and 0 give "ComLibException
// (5)".
std::string CodeMessage(int32_t code, int32_t subcode) {
  std::string text = "ComLibException (";
  text += std::to_string(code);
  if (subcode != 0) {
    text += ',';
    text += std::to_string(subcode);
  }
  return text + ")";
}

std::string ArgMessage(int32_t code, uint32_t type, const std::string& name) {
  std::string text = ArgException::TypeText(type) + " \"" + name + "\"";
  if (code != 0) text += " (" + std::to_string(code) + ")";
  return text;
}

}  // namespace

ComLibException::ComLibException(int32_t code, const std::string& text)
    : std::runtime_error(text), m_code(code), m_subcode(0) {}

ComLibException::ComLibException(int32_t code, int32_t subcode)
    : std::runtime_error(CodeMessage(code, subcode)), m_code(code), m_subcode(subcode) {}

ComLibException::~ComLibException() = default;

std::string ComLibException::toString() const {
  std::string text = "ComLibException m_code=";
  text += std::to_string(m_code);
  text += " m_subcode=";
  text += std::to_string(m_subcode);
  return text;
}

ExecResult::ExecResult(int32_t kindValue, const std::string& textValue, uint32_t value1, uint32_t value2)
    : ComLibException(kindValue, textValue), kind(kindValue), text(textValue) {
  // Zeros are dropped and a later value moves up: value1 0 with value2 102 leaves one entry, and
  // value(0) returns 102.
  if (value1 != 0) values.push_back(value1);
  if (value2 != 0) values.push_back(value2);
}

ExecResult::~ExecResult() = default;

ExecResult ExecResult::Success() {
  return ExecResult(COM_SUCCESS, "");
}
ExecResult ExecResult::NotOpen(uint32_t value) {
  return ExecResult(COM_CLOSED, "", value);
}
ExecResult ExecResult::Timeout() {
  return ExecResult(COM_TIMEOUT, "timeout");
}
ExecResult ExecResult::Cancel() {
  return ExecResult(COM_CANCEL, "cancel");
}
ExecResult ExecResult::Error(uint32_t value) {
  return ExecResult(COM_ERROR, "", value);
}
ExecResult ExecResult::ErrorText(const std::string& textValue, uint32_t value1, uint32_t value2) {
  return ExecResult(COM_ERROR, textValue, value1, value2);
}
ExecResult ExecResult::OpenError(uint32_t value) {
  return ExecResult(COM_OPEN, "", value);
}
ExecResult ExecResult::AuthRequired() {
  return ExecResult(COM_AUTH, "", 5110);
}
// Shares its kind with AuthRequired; the text here, against the value 5110 there, tells the two
// apart.
ExecResult ExecResult::AuthError() {
  return ExecResult(COM_AUTH, "errorAuth");
}

ArgException::ArgException(int32_t code, uint32_t type, const std::string& name)
    : ComLibException(code, ArgMessage(code, type, name)), m_type(type), m_name(name) {}

ArgException::~ArgException() = default;

std::string ArgException::TypeText(uint32_t type) {
  switch (type) {
    case NotFound:
      return "NotFound";
    case NotNeed:
      return "NotNeed";
    case IllegalType:
      return "IllegalType";
    case IllegalValue:
      return "IllegalValue";
    case IllegalSettings:
      return "IllegalSettings";
    case Logic:
      return "Logic";
    default:
      // The signed cast prints 4294967295 as -1.
      return "Unkown(" + std::to_string(static_cast<int32_t>(type)) + ")";
  }
}

std::string ArgException::toString() const {
  return "ArgException m_type=" + TypeText(m_type) + " m_name=" + m_name +
         " m_code=" + std::to_string(m_code);
}

// Stores only the parts; CheckArg builds the exception when its condition fails, so a passing
// check formats no message.
ArgException::Maker ArgException::IllegalTypeFunctor(const std::string& name, int32_t code) {
  return Maker{IllegalType, name, code};
}

ArgException::Maker ArgException::IllegalValueFunctor(const std::string& name, int32_t code) {
  return Maker{IllegalValue, name, code};
}

}  // namespace quorvel::com
