/*
 * Turns the outcomes of download jobs into what the script receives: JSON answer texts on success
 * and exceptions on failure. The check functions return silently when all is well and otherwise
 * throw, choosing the exception type and code from the kind of failure. ExecutorException carries
 * an executor's failure as plain fields and writes itself as JSON, while the AnswerShape functions
 * build the answer text directly. SerialCancel stands apart: it joins a cancel request with a
 * logger serial that may become known only later, from another thread.
 */
#include "com/jobs/JobAnswers.h"

#include "base/TextUtil.h"

#include <cstdio>
#include <iterator>

namespace mirel::com {
namespace {

// Pads to eight upper-case digits, so 0x1A2B becomes "00001A2B".
std::string Hex8(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

picojson::value Num(int64_t n) {
  return picojson::value(n);
}

}  // namespace

// The name becomes the type of an ExecutorException; negative kinds and kinds above 8 give
// COM_UNKNOWN.
std::string ExecKindName(int32_t kind) {
  switch (kind) {
    case 0:
      return "COM_SUCCESS";
    case 1:
      return "COM_CLOSED";
    case 2:
      return "COM_PREEXECUTE";
    case 3:
      return "COM_TIMEOUT";
    case 4:
      return "COM_CANCEL";
    case 5:
      return "COM_ERROR";
    case 6:
      return "COM_RESPONSETIMEOUT";
    case 7:
      return "COM_OPEN";
    case 8:
      return "COM_AUTH";
    default:
      return "COM_UNKNOWN";
  }
}

ExecutorException::ExecutorException(const quorvel::com::ExecResult& result)
    : ExecutorException(ExecKindName(result.kind), static_cast<int32_t>(result.value(0)),
                        static_cast<int32_t>(result.value(1)), result.text) {}

ExecutorException::ExecutorException(std::string typeName, int32_t code1Value, int32_t code2Value,
                                     std::string srcText) {
  type = std::move(typeName);
  code1 = code1Value;
  code2 = code2Value;
  src = std::move(srcText);
}

ExecutorException::~ExecutorException() = default;

// Class and type are always written; the other members are left out when empty or zero, so a
// reader must take a missing code as 0.
picojson::object ExecutorException::ToJsonObject() const {
  picojson::object o;
  o["class"] = picojson::value("error");
  if (!api.empty()) o["api"] = picojson::value(api);
  o["type"] = picojson::value(type);
  if (!messageText.empty()) o["message"] = picojson::value(messageText);
  if (code1 != 0) o["code1"] = Num(code1);
  if (code2 != 0) o["code2"] = Num(code2);
  if (!src.empty()) o["src"] = picojson::value(src);
  return o;
}

std::string ExecutorException::ToJsonText() const {
  return picojson::value(ToJsonObject()).serialize();
}

std::wstring ExecutorException::ToJson() const {
  return Utf8ToWString(ToJsonText());
}

// The code goes into code1 and code2 stays 0, so only code1 can appear in the JSON.
ExecutorException MakeEmptyRecDataException(int32_t code) {
  return ExecutorException("COM_EMPTY_RECDATA", code, 0, std::string());
}

std::wstring UnsupportedComInfoText(const std::wstring& text) {
  // "This API does not serve the given comInfo(<text>)."
  return L"\u3053\u306EAPI\u306F\u6307\u5B9A\u3057\u305FcomInfo(" + text +
         L")\u306B\u5BFE\u5FDC\u3057\u3066\u3044\u307E\u305B\u3093\u3002";
}

// Throws when ok is false; callers pass the condition that must hold.
void ThrowUnsupportedComInfo(bool ok, const std::wstring& text) {
  if (!ok) throw cef::JsArgumentException(UnsupportedComInfoText(text));
}

// Guards against working on a different logger than the one asked for. The exception carries both
// serials, and the request's comInfo when it has one.
void CheckTargetSerial(uint32_t expected, uint32_t found, const picojson::object& request) {
  if (expected == found) return;
  picojson::object o;
  o["targetSerial"] = picojson::value(Hex8(expected));
  o["findSerial"] = picojson::value(Hex8(found));
  const auto it = request.find("comInfo");
  if (it != request.end()) o["comInfo"] = it->second;
  throw cef::JsExecuteException(10001, o);
}

// Statuses 1 and 23 give " STATUS=0001-0023" after the name. The buffer also holds two full-length
// negative numbers.
std::wstring MakeCmdFailureText(const std::string& name, int32_t status1, int32_t status2) {
  char status[48];
  std::snprintf(status, sizeof status, " STATUS=%04d-%04d", status1, status2);
  // "Communication failed."
  return L"\u901A\u4FE1\u304C\u5931\u6557\u3057\u307E\u3057\u305F\u3002(" + Utf8ToWString(name) +
         Utf8ToWString(status) + L")";
}

void CheckCmdSuccess(bool success, const std::string& name, int32_t status1, int32_t status2) {
  if (success) return;
  picojson::object o;
  o["msg"] = picojson::value(WStringToUtf8(MakeCmdFailureText(name, status1, status2)));
  // Both statuses are packed into one number: 1 and 23 give 10023. Widening before the
  // multiplication keeps a large status1 from overflowing.
  o["status"] = Num(static_cast<int64_t>(status1) * 10000 + status2);
  throw cef::JsExecuteException(10000, o);
}

// The order of the tests decides: 0 is success, then the rule's no-data code, then its cancel
// code, and only what is left counts as a failure. A code set for both no data and cancel is
// therefore treated as no data.
void CheckLibraryResult(const LibraryResultRule& rule, int32_t code, const std::string& exportName,
                        int32_t callId) {
  if (code == 0) return;
  const std::string name = rule.codeName ? rule.codeName(code) : std::string();
  // Without a codeName function the name is empty, so code 5 reads "<export> : (5)".
  const std::wstring message = Utf8ToWString(exportName + " : " + name + "(" + std::to_string(code) + ")");
  if (rule.noDataCode && code == *rule.noDataCode) {
    if (rule.noDataAsExecute) throw cef::JsExecuteException(3, callId, code, message);
    throw MakeEmptyRecDataException(callId);
  }
  if (rule.cancelCode && code == *rule.cancelCode) throw cef::JsCancelException();
  if (rule.failure == LibraryResultRule::Failure::FamilyException) {
    // The family exception has no place for callId; the code survives only inside the message.
    throw mirel::Exception(rule.familyErrorCode, message);
  }
  throw cef::JsExecuteException(6, callId, code, message);
}

picojson::object MakeSaveResult(const std::wstring& path, bool success, const std::wstring& errMsg,
                                int32_t code1, int32_t code2) {
  picojson::object o;
  o["path"] = picojson::value(WStringToUtf8(path));
  o["isSuccess"] = picojson::value(success);
  // The error members exist only on failure; a successful result has just path and isSuccess.
  if (!success) {
    o["errMsg"] = picojson::value(WStringToUtf8(errMsg));
    o["code1"] = Num(code1);
    o["code2"] = Num(code2);
  }
  return o;
}

// The answers are written member by member in ascending key order, as
// picojson writes an object, without copying the request's comInfo or the
// save object into a new tree first.
namespace {

void AppendMember(std::string& out, const char* key, const picojson::value& value) {
  // A length above 1 means something follows the opening brace, so a comma is due. This needs out
  // to start as "{". The key is written without escaping and must not need any.
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":";
  value.serialize(std::back_inserter(out));
}

void AppendObject(std::string& out, const char* key, const picojson::object& object) {
  out += out.size() > 1 ? ",\"" : "\"";
  out += key;
  out += "\":{";
  // The inner object needs its own flag, since the length of out no longer tells whether a member
  // came first.
  bool first = true;
  for (const auto& [name, value] : object) {
    if (!first) out += ',';
    first = false;
    picojson::serialize_str(name, std::back_inserter(out));
    out += ':';
    value.serialize(std::back_inserter(out));
  }
  out += '}';
}

}  // namespace

std::string AnswerShapeA(const picojson::object& request, const picojson::object* save) {
  std::string out = "{";
  const auto it = request.find("comInfo");
  if (it != request.end()) AppendMember(out, "comInfo", it->second);
  if (save != nullptr) AppendObject(out, "save", *save);
  return out + "}";
}

// The members must stay in the order comInfo, error, isSuccess, save to keep the keys ascending; a
// null save or error, or a request without comInfo, leaves its member out.
std::string AnswerShapeB(const picojson::object& request, bool success, const picojson::object* save,
                         const picojson::object* error) {
  std::string out = "{";
  const auto it = request.find("comInfo");
  if (it != request.end()) AppendMember(out, "comInfo", it->second);
  if (error != nullptr) AppendObject(out, "error", *error);
  AppendMember(out, "isSuccess", picojson::value(success));
  if (save != nullptr) AppendObject(out, "save", *save);
  return out + "}";
}

// Delivers a cancel that came before the serial was known. Storing 0 means no serial: it sends
// nothing and leaves a held cancel waiting. Clearing m_held under the lock makes several early
// cancels result in one send.
void SerialCancel::Store(uint32_t serial) {
  bool send = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_serial = serial;
    send = m_held && serial != 0;
    if (send) m_held = false;
  }
  // Sent after the lock is released, so a callback that calls Serial() does not deadlock on the
  // mutex.
  if (send) m_send(serial);
}

// With a serial known, each call sends; without one the request is only remembered, and Store
// sends it. Testing the serial and setting m_held under one lock keeps a concurrent Store from
// slipping in between and losing the cancel.
void SerialCancel::Cancel() {
  uint32_t serial = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    serial = m_serial;
    if (serial == 0) {
      m_held = true;
      return;
    }
  }
  m_send(serial);
}

uint32_t SerialCancel::Serial() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_serial;
}

}  // namespace mirel::com
