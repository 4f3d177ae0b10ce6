#pragma once
// How download jobs answer: the success shapes, the executor exception and
// its JSON form, the shared error helpers, and the serial a cancel is for.
//
// Answers echo the request's comInfo, which may carry a device password:
// answer texts are handed to the query callback only and never logged or
// traced.

#include "base/ScriptErrors.h"
#include "com/ComLibException.h"

#include <picojson.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace mirel::cef {

// A script exception with four further narrow texts.
// Stand-in until the bridge provides its own; keep the members when replacing.
class ErrorResponse : public Exception {
 public:
  ErrorResponse() = default;
  std::string spare;
  std::string messageText;
  std::string type;
  std::string src;
};

}  // namespace mirel::cef

namespace mirel::com {

// The message of a download's 9999 when a library counted more readings
// than its arrays hold (a broken reply, not a logger without readings).
inline constexpr wchar_t kBrokenCountText[] = L"more readings counted than received";

// Name of an executor result kind ("COM_SUCCESS" ... "COM_AUTH", else "COM_UNKNOWN").
std::string ExecKindName(int32_t kind);

class ExecutorException : public cef::ErrorResponse {
 public:
  // type = the kind's name, code1/code2 = the first two values (0 when
  // missing), src = the result's text.
  explicit ExecutorException(const quorvel::com::ExecResult& result);
  ExecutorException(std::string typeName, int32_t code1Value, int32_t code2Value, std::string srcText);
  ~ExecutorException() override;

  // {"api"?,"class":"error","code1"?,"code2"?,"message"?,"src"?,"type"}.
  std::wstring ToJson() const override;
  std::string ToJsonText() const;
  picojson::object ToJsonObject() const;
};

// The no-data exception: type "COM_EMPTY_RECDATA", code1 = code.
ExecutorException MakeEmptyRecDataException(int32_t code);

// Throws the argument error "this API does not serve comInfo(<text>)" unless ok.
void ThrowUnsupportedComInfo(bool ok, const std::wstring& text);
std::wstring UnsupportedComInfoText(const std::wstring& text);

// Throws JsExecuteException code 10001 with targetSerial, findSerial and the
// request's comInfo when the serials differ.
void CheckTargetSerial(uint32_t expected, uint32_t found, const picojson::object& request);

// Failure text of a text-parameter command:
// "通信が失敗しました。(<name> STATUS=%04d-%04d)".
std::wstring MakeCmdFailureText(const std::string& name, int32_t status1, int32_t status2);
// Throws JsExecuteException code 10000 {msg, status} when the command failed.
void CheckCmdSuccess(bool success, const std::string& name, int32_t status1, int32_t status2);
// The same for any command that offers isSuccess, getName and its two status numbers.
template <typename Cmd>
void CheckCmdSuccess(Cmd& command) {
  CheckCmdSuccess(command.isSuccess(), command.getName(), command.getStatus1(), command.getStatus2());
}

// How a family's device library reports: its no-data and cancel codes, the
// names of its codes, and the exception its other failures become.
struct LibraryResultRule {
  enum class Failure {
    ExecuteComUsb,    // JsExecuteException COM_USB, code1 = call id, code2 = the code
    FamilyException,  // mirel::Exception with the family's error code
  };
  std::optional<int32_t> noDataCode;
  std::optional<int32_t> cancelCode;
  std::function<std::string(int32_t)> codeName;
  Failure failure = Failure::ExecuteComUsb;
  int32_t familyErrorCode = 0;
  // The no-data case as JsExecuteException COM_EMPTY_RECDATA (code2 = the
  // code, with the failure message) instead of the executor exception.
  bool noDataAsExecute = false;
};

// 0: nothing; the no-data code: the empty-record exception; the cancel code:
// JsCancelException; anything else: "<export> : <name>(<code>)".
void CheckLibraryResult(const LibraryResultRule& rule, int32_t code, const std::string& exportName,
                        int32_t callId);

// The save result: {"code1"?,"code2"?,"errMsg"?,"isSuccess","path"}.
picojson::object MakeSaveResult(const std::wstring& path, bool success, const std::wstring& errMsg = {},
                                int32_t code1 = 0, int32_t code2 = 0);
// Shape A: {"comInfo","save"?}.
std::string AnswerShapeA(const picojson::object& request, const picojson::object* save);
// Shape B: {"comInfo","error"?,"isSuccess","save"?}.
std::string AnswerShapeB(const picojson::object& request, bool success, const picojson::object* save,
                         const picojson::object* error);

// The serial a download job works on, and the cancel that reaches the
// device library through it. The page's cancel comes on the main thread,
// possibly before the job has read its serial from the request: such a
// cancel is held, and the job's own thread sends it the moment it stores
// the serial, so the main thread never waits for the job.
class SerialCancel {
 public:
  // `send` passes a cancel for the serial to the library (any thread).
  explicit SerialCancel(std::function<void(uint32_t serial)> send) : m_send(std::move(send)) {}
  SerialCancel(const SerialCancel&) = delete;
  SerialCancel& operator=(const SerialCancel&) = delete;

  // The job's serial (the job's thread); a cancel held for it is sent now.
  void Store(uint32_t serial);
  // The page's cancel: sent at once when the serial is known, else held.
  void Cancel();
  uint32_t Serial() const;

 private:
  const std::function<void(uint32_t)> m_send;
  mutable std::mutex m_mutex;
  uint32_t m_serial = 0;
  bool m_held = false;
};

}  // namespace mirel::com
