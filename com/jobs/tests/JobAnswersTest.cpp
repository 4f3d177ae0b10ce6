/*
 * Pins down the error and answer texts that jobs hand back to the page, the exceptions raised for
 * bad serials, failed commands and library codes, and the moment at which a held cancel is sent.
 * JSON is mostly compared as whole strings, which works because picojson keeps object keys sorted;
 * a new key therefore changes the expected text at its alphabetical place. The throwing helpers
 * are called inside a try whose FAIL returns from the test, so a missing throw cannot pass
 * unnoticed.
 */
#include "com/jobs/JobAnswers.h"

#include "base/TextUtil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

using namespace mirel::com;
using quorvel::com::ExecResult;

namespace {

// The text must hold a JSON object: a parse error is only recorded by EXPECT, and get then throws
// on a value of another type.
picojson::object Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err;
  return v.get<picojson::object>();
}

}  // namespace

TEST(JobsAnswers, ExecutorExceptionJson) {
  struct Case {
    ExecResult result;
    const char* json;
  };
  // Codes of 0 and an empty source are left out of the object, so ErrorText with 0 and 103 yields
  // code1 alone. Kinds 12 and -1 both end as COM_UNKNOWN, and even a success result is given the
  // class "error".
  const Case cases[] = {
      {ExecResult(3, "abc", 201, 5),
       R"({"class":"error","code1":201,"code2":5,"src":"abc","type":"COM_TIMEOUT"})"},
      {ExecResult(12, ""), R"({"class":"error","type":"COM_UNKNOWN"})"},
      {ExecResult::Success(), R"({"class":"error","type":"COM_SUCCESS"})"},
      {ExecResult::NotOpen(), R"({"class":"error","type":"COM_CLOSED"})"},
      {ExecResult(2, ""), R"({"class":"error","type":"COM_PREEXECUTE"})"},
      {ExecResult::Cancel(), R"({"class":"error","src":"cancel","type":"COM_CANCEL"})"},
      {ExecResult::ErrorText("", 0, 103), R"({"class":"error","code1":103,"type":"COM_ERROR"})"},
      {ExecResult(6, ""), R"({"class":"error","type":"COM_RESPONSETIMEOUT"})"},
      {ExecResult::OpenError(5101), R"({"class":"error","code1":5101,"type":"COM_OPEN"})"},
      {ExecResult::AuthRequired(), R"({"class":"error","code1":5110,"type":"COM_AUTH"})"},
      {ExecResult(-1, ""), R"({"class":"error","type":"COM_UNKNOWN"})"},
  };
  for (const auto& c : cases) {
    const ExecutorException e(c.result);
    EXPECT_EQ(e.ToJsonText(), c.json);
    EXPECT_EQ(e.ToJson(), Utf8ToWString(c.json));
    // Both numbers stay 0 for every row, including the one with 201 and 5: the result's codes
    // travel only in the JSON.
    EXPECT_EQ(e.errTag, 0);
    EXPECT_EQ(e.code, 0);
  }
  ExecutorException withApi(ExecResult(3, "abc", 201, 5));
  // Set after construction and still present in the text, because the JSON is built when asked
  // for.
  withApi.api = "app.com.KL2.getRecord";
  EXPECT_EQ(
      withApi.ToJsonText(),
      R"({"api":"app.com.KL2.getRecord","class":"error","code1":201,"code2":5,"src":"abc","type":"COM_TIMEOUT"})");
  EXPECT_EQ(MakeEmptyRecDataException(7220).ToJsonText(),
            R"({"class":"error","code1":7220,"type":"COM_EMPTY_RECDATA"})");

  // A job of answer shape B places the error object under "error".
  const auto request = Json(R"({"comInfo":{"com":1,"password":"p"},"mode":"all"})");
  // Kept in a named variable because the answer function takes a pointer to it. Of the request
  // only comInfo is carried over, whole; its mode is dropped.
  const auto error = MakeEmptyRecDataException(7220).ToJsonObject();
  EXPECT_EQ(
      AnswerShapeB(request, false, nullptr, &error),
      R"({"comInfo":{"com":1,"password":"p"},"error":{"class":"error","code1":7220,"type":"COM_EMPTY_RECDATA"},"isSuccess":false})");
}

// The request's own save entry is never echoed: the save result passed in takes its place, and a
// null pointer leaves the key out. Shape B adds isSuccess for the job itself, which stays true
// although the save within it failed.
TEST(JobsAnswers, SuccessShapesAndSaveResults) {
  const auto request = Json(R"({"comInfo":{"com":1,"serial":"01"},"save":{"path":"/x"}})");
  const auto ok = MakeSaveResult(L"x.klz", true);
  const auto failed = MakeSaveResult(L"x.klz", false, L"e", 901, -3);
  EXPECT_EQ(AnswerShapeA(request, &ok),
            R"({"comInfo":{"com":1,"serial":"01"},"save":{"isSuccess":true,"path":"x.klz"}})");
  EXPECT_EQ(AnswerShapeA(request, nullptr), R"({"comInfo":{"com":1,"serial":"01"}})");
  EXPECT_EQ(
      AnswerShapeB(request, true, &failed, nullptr),
      R"({"comInfo":{"com":1,"serial":"01"},"isSuccess":true,"save":{"code1":901,"code2":-3,"errMsg":"e","isSuccess":false,"path":"x.klz"}})");
}

TEST(JobsAnswers, ErrorHelpers) {
  // Serial mismatch: JSON message with both serials and the request's comInfo.
  CheckTargetSerial(7, 7, {});
  try {
    // Target serial first, found serial second; both are printed as eight digits. The comInfo
    // appears only if the request has one, as the call with an empty request shows further down.
    CheckTargetSerial(1, 2, Json(R"({"comInfo":{"com":1}})"));
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(e.code, 10001);
    EXPECT_EQ(WStringToUtf8(e.message),
              R"({"code":10001,"comInfo":{"com":1},"findSerial":"00000002","targetSerial":"00000001"})");
  }
  try {
    CheckTargetSerial(1, 2, {});
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(WStringToUtf8(e.message),
              R"({"code":10001,"findSerial":"00000002","targetSerial":"00000001"})");
  }

  // Both numbers are padded to four decimal digits: 5 and 12 become 0005-0012.
  EXPECT_EQ(MakeCmdFailureText("EISET", 5, 12),
            L"\u901A\u4FE1\u304C\u5931\u6557\u3057\u307E\u3057\u305F\u3002(EISET STATUS=0005-0012)");
  CheckCmdSuccess(true, "EISET", 5, 0);
  try {
    CheckCmdSuccess(false, "EISUC", 4, 1);
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(e.code, 10000);
    picojson::value v;
    // ASSERT rather than EXPECT, since the lookups below need a parsed object.
    ASSERT_TRUE(picojson::parse(v, WStringToUtf8(e.message)).empty());
    // 4 and 1 are joined into one number, 4 * 10000 + 1 = 40001.
    EXPECT_EQ(v.get("status").get<int64_t>(), 40001);
    EXPECT_EQ(Utf8ToWString(v.get("msg").get<std::string>()), MakeCmdFailureText("EISUC", 4, 1));
  }

  ThrowUnsupportedComInfo(true, L"x");
  try {
    ThrowUnsupportedComInfo(false, L"KL-99");
    FAIL() << "no throw";
  } catch (const mirel::cef::JsArgumentException& e) {
    EXPECT_EQ(e.message,
              L"\u3053\u306EAPI\u306F\u6307\u5B9A\u3057\u305FcomInfo(KL-99)"
              L"\u306B\u5BFE\u5FDC\u3057\u3066\u3044\u307E\u305B\u3093\u3002");
  }
}

TEST(JobsAnswers, LibraryResults) {
  LibraryResultRule usb;
  usb.noDataCode = -20;
  usb.cancelCode = -21;
  usb.codeName = [](int32_t code) {
    return code == -2 ? std::string("DEVICE_OPEN_ERR") : std::string("UNKNOWN");
  };

  // A result of 0 returns quietly; the codes below each leave by an exception.
  CheckLibraryResult(usb, 0, "QvKl3UCom_GetRecData", 5201);
  try {
    CheckLibraryResult(usb, -2, "QvKl3UCom_GetRecData", 5201);
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(e.message, L"QvKl3UCom_GetRecData : DEVICE_OPEN_ERR(-2)");
    // The caller's number becomes code1 and the library's own result code2.
    EXPECT_EQ(e.code1, 5201);
    EXPECT_EQ(e.code2, -2);
    EXPECT_EQ(e.errTag, 6);
  }
  try {
    // The no-data code is told apart from ordinary failures: it raises ExecutorException with the
    // caller's 5202, and -20 itself does not show in the JSON.
    CheckLibraryResult(usb, -20, "f", 5202);
    FAIL() << "no throw";
  } catch (const ExecutorException& e) {
    EXPECT_EQ(e.ToJsonText(), R"({"class":"error","code1":5202,"type":"COM_EMPTY_RECDATA"})");
  }
  EXPECT_THROW(CheckLibraryResult(usb, -21, "f", 1), mirel::cef::JsCancelException);

  LibraryResultRule display = usb;
  // The same -20 now raises JsExecuteException, with errTag 3 instead of the 6 of an ordinary
  // failure.
  display.noDataAsExecute = true;
  try {
    CheckLibraryResult(display, -20, "f", 6001);
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(e.errTag, 3);
    EXPECT_EQ(e.code1, 6001);
    EXPECT_EQ(e.code2, -20);
    EXPECT_EQ(e.message, L"f : UNKNOWN(-20)");
  }

  // Copied from usb, not display, so noDataAsExecute stays off. The family's 7300 replaces the
  // caller's number 1 as the code.
  LibraryResultRule family = usb;
  family.failure = LibraryResultRule::Failure::FamilyException;
  family.familyErrorCode = 7300;
  try {
    CheckLibraryResult(family, -5, "W_Get", 1);
    // Caught ahead of mirel::Exception so that this kind cannot pass for the plain one expected.
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException&) {
    FAIL() << "wrong kind";
  } catch (const mirel::Exception& e) {
    EXPECT_EQ(e.code, 7300);
    EXPECT_EQ(e.message, L"W_Get : UNKNOWN(-5)");
  }
}

TEST(JobsSerialCancel, ACancelGoesOutOnceItsSerialIsKnown) {
  // Steps: a serial stored by the job (> 0 or 0), or the page's cancel (-1).
  // Expected: (step, serial) of each cancel sent to the library.
  struct Case {
    const char* what;
    std::vector<int64_t> steps;
    std::vector<std::pair<size_t, uint32_t>> sent;
  };
  const Case cases[] = {
      {"cancel of a known serial", {7, -1}, {{1, 7}}},
      {"cancel first: held, sent by the store", {-1, 7}, {{1, 7}}},
      {"cancel first, twice: sent once", {-1, -1, 7}, {{2, 7}}},
      {"a store without a cancel sends nothing", {7}, {}},
      {"a serial of 0 sends nothing", {-1, 0}, {}},
      {"a later cancel goes out again", {-1, 7, -1}, {{1, 7}, {2, 7}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::pair<size_t, uint32_t>> sent;
    size_t step = 0;
    // The callback runs inside Cancel or Store, so the captured step tells which call sent the
    // cancel. For -1, -1, 7 the first two steps send nothing and step 2 sends once.
    SerialCancel cancel([&](uint32_t serial) { sent.emplace_back(step, serial); });
    for (; step < c.steps.size(); ++step) {
      if (c.steps[step] < 0)
        cancel.Cancel();
      else
        cancel.Store(static_cast<uint32_t>(c.steps[step]));
    }
    EXPECT_EQ(sent, c.sent);
  }
}

// Whichever thread comes first, the other must do the sending: Cancel if the serial is already
// stored, Store if a cancel is waiting. Many rounds, each with a fresh object, give both orders a
// chance to occur.
TEST(JobsSerialCancel, ACancelRacingTheStoreIsSentExactlyOnce) {
  for (int round = 0; round < 500; ++round) {
    std::mutex mutex;
    std::vector<uint32_t> sent;
    SerialCancel cancel([&](uint32_t serial) {
      // The callback may run on the job's thread or on this one.
      std::lock_guard<std::mutex> lock(mutex);
      sent.push_back(serial);
    });
    std::thread job([&] { cancel.Store(0x00120101); });
    cancel.Cancel();
    // Joined before the check, so that no send is still to come and an ASSERT that returns early
    // does not destroy a running thread.
    job.join();
    ASSERT_EQ(sent, std::vector<uint32_t>{0x00120101}) << "round " << round;
  }
}
