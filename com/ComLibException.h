#pragma once
// Exceptions and results of the device side.
//
// ComLibException is the device core's error; ExecResult is both what an
// executor returns for one command and what is thrown inside a command run
// to end it early; ArgException is a command's argument-check failure.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::com {

class ComLibException : public std::runtime_error {
 public:
  // Message = text; subcode 0.
  ComLibException(int32_t code, const std::string& text);
  // Message "ComLibException (code[,subcode])".
  ComLibException(int32_t code, int32_t subcode);
  ~ComLibException() override;

  // "ComLibException m_code=<code> m_subcode=<subcode>".
  virtual std::string toString() const;

  int32_t m_code = 0;
  int32_t m_subcode = 0;
};

class ExecResult : public ComLibException {
 public:
  enum Kind : int32_t {
    COM_SUCCESS = 0,
    COM_CLOSED = 1,
    COM_PREEXECUTE = 2,
    COM_TIMEOUT = 3,
    COM_CANCEL = 4,
    COM_ERROR = 5,
    COM_RESPONSETIMEOUT = 6,
    COM_OPEN = 7,
    COM_AUTH = 8,
  };

  // General form: each value is kept only when it is not 0.
  ExecResult(int32_t kind, const std::string& text, uint32_t value1 = 0, uint32_t value2 = 0);
  ~ExecResult() override;

  static ExecResult Success();
  static ExecResult NotOpen(uint32_t value = 0);
  static ExecResult Timeout();
  static ExecResult Cancel();
  static ExecResult Error(uint32_t value = 0);
  static ExecResult ErrorText(const std::string& text, uint32_t value1 = 0, uint32_t value2 = 0);
  // A device, its service or its link could not be opened.
  static ExecResult OpenError(uint32_t value);
  // The logger refused the passcode (value 5110).
  static ExecResult AuthRequired();
  // A password was refused ("errorAuth").
  static ExecResult AuthError();

  bool isSuccess() const { return kind == COM_SUCCESS; }
  // The i-th value, 0 when the result holds fewer.
  uint32_t value(std::size_t i) const { return i < values.size() ? values[i] : 0; }

  int32_t kind;
  std::vector<uint32_t> values;  // at most two, never a zero
  std::string text;
};

class ArgException : public ComLibException {
 public:
  enum Type : uint32_t {
    NotFound = 0,
    NotNeed = 1,
    IllegalType = 2,
    IllegalValue = 3,
    IllegalSettings = 4,
    Logic = 5,
  };

  // Message: type text, blank, the name in double quotes, and " (code)"
  // when the code is not 0.
  ArgException(int32_t code, uint32_t type, const std::string& name);
  ~ArgException() override;

  // "ArgException m_type=<type text> m_name=<name> m_code=<code>".
  std::string toString() const override;

  // Text of a type: "NotFound" ... "Logic", else "Unkown(<n>)".
  static std::string TypeText(uint32_t type);

  // Makers for CheckArg: build the IllegalType / IllegalValue exception.
  struct Maker {
    uint32_t type;
    std::string name;
    int32_t code;
    ArgException operator()() const { return ArgException(code, type, name); }
  };
  static Maker IllegalTypeFunctor(const std::string& name, int32_t code);
  static Maker IllegalValueFunctor(const std::string& name, int32_t code);

  uint32_t m_type;
  std::string m_name;
};

// Throws what the maker returns when the condition is false.
template <typename MakerT>
void CheckArg(bool condition, const MakerT& maker) {
  if (!condition) throw maker();
}

}  // namespace quorvel::com
