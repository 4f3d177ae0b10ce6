/*
 * Pins the codes and exact JSON texts that thrown errors turn into when a query fails. The main
 * table throws one exception per row, keeps it as an exception_ptr and passes that to
 * QueryFailureOf, which picks the form of the answer by the type that was thrown. The other tests
 * take the exception classes by themselves: their fields, their own JSON form, a copy, the names
 * behind errTag, and the helpers that throw argument errors with ready-made messages. Cancelling
 * stands apart, as it gives no answer at all.
 */
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"

#include <gtest/gtest.h>

#include <functional>

using mirel::cef::JsArgumentException;
using mirel::cef::JsCancelException;
using mirel::cef::JsExecuteException;
using quorvel::detail::SeriousError;

namespace {

// The value is stored as an int64_t so that it is written as 1. An exception built from this
// object adds its code as a member and keeps the serialized object as its message, which is why
// the expected texts hold escaped JSON inside a JSON string.
picojson::object ObjectA1() {
  picojson::object o;
  o["a"] = picojson::value(static_cast<int64_t>(1));
  return o;
}

// What ended a query, and the failure answer it must give (code, exact text).
TEST(UtilScriptErrors, QueryFailureShapes) {
  struct Case {
    const char* what;
    // Each row throws inside its own function, so the exception keeps its exact type until it is
    // caught below.
    std::function<void()> thrower;
    int32_t code;
    // The members stand in alphabetical order because picojson keeps an object in a std::map.
    // Codes that are zero and, in execute errors, empty messages are left out: the values (2,
    // 7300, 0, "") give code1 but neither code2 nor message.
    const char* text;
  } cases[] = {
      {"argument error", [] { throw JsArgumentException(NotFoundText(L"x")); }, 0,
       R"({"errTag":"OTHER","msg":"'x' is not found."})"},
      {"argument error with code and no message", [] { throw JsArgumentException(254, L""); }, 254,
       R"({"errTag":"OTHER","msg":"class mirel::cef::JsArgumentException"})"},
      {"base exception", [] { throw mirel::Exception(12, L"\u3042 failed"); }, 12,
       "{\"errTag\":\"OTHER\",\"msg\":\"\xE3\x81\x82 failed\"}"},
      {"base exception with codes",
       [] {
         mirel::Exception e(5, L"m");
         // Tag 3 is written by its name, COM_EMPTY_RECDATA. The two codes appear in the text only
         // because they are set here; the base exception above has neither.
         e.errTag = 3;
         e.code1 = 5;
         e.code2 = -6;
         throw e;
       },
       5, R"({"code1":5,"code2":-6,"errTag":"COM_EMPTY_RECDATA","msg":"m"})"},
      {"object constructor", [] { throw mirel::Exception(7, ObjectA1()); }, 7,
       R"({"errTag":"OTHER","msg":"{\"a\":1,\"code\":7}"})"},
      {"execute error, four values", [] { throw JsExecuteException(6, -4, 0, L"m"); }, -4,
       R"({"api":"app.com.J","class":"error","code1":-4,"message":"m","type":"COM_USB"})"},
      {"execute error, empty message", [] { throw JsExecuteException(2, 7300, 0, L""); }, 7300,
       R"({"api":"app.com.J","class":"error","code1":7300,"type":"API_EXECUTE"})"},
      {"execute error, both codes", [] { throw JsExecuteException(9, 1, 2, L""); }, 1,
       R"({"api":"app.com.J","class":"error","code1":1,"code2":2,"type":"OTHER"})"},
      {"execute error, code and message", [] { throw JsExecuteException(9999, L""); }, 9999,
       R"({"api":"app.com.J","class":"error","type":"OTHER"})"},
      {"execute error, message only", [] { throw JsExecuteException(L"boom"); }, 0,
       R"({"api":"app.com.J","class":"error","message":"boom","type":"OTHER"})"},
      {"execute error, object", [] { throw JsExecuteException(3, ObjectA1()); }, 3,
       R"({"api":"app.com.J","class":"error","message":"{\"a\":1,\"code\":3}","type":"OTHER"})"},
      {"serious error", [] { throw SeriousError("/src/com/Cmd.cpp", 12); }, 999,
       R"({"code1":999,"file":"Cmd.cpp","line":12})"},
      {"serious error with detail", [] { throw SeriousError("C:\\src\\QvChType", 40, "illegal value."); },
       999, R"({"code1":999,"file":"QvChType","line":40,"msg":"illegal value."})"},
      {"standard exception", [] { throw std::out_of_range("stoull argument out of range"); }, 999, "null"},
      {"anything else", [] { throw 42; }, 999, "null"},
  };
  for (const auto& c : cases) {
    std::exception_ptr error;
    try {
      c.thrower();
    } catch (...) {
      // An exception_ptr holds whatever was thrown, even the plain int of the last row, which no
      // handler for std::exception would catch.
      error = std::current_exception();
    }
    auto failure = quorvel::QueryFailureOf(error, "app.com.J");
    ASSERT_TRUE(failure.has_value()) << c.what;
    EXPECT_EQ(failure->code, c.code) << c.what;
    EXPECT_EQ(failure->text, c.text) << c.what;
    picojson::value parsed;
    // picojson::parse returns an empty string on success. The bare null given for foreign
    // exceptions passes too, since it is a complete JSON value.
    EXPECT_EQ(picojson::parse(parsed, failure->text), "") << c.what;
  }
}

TEST(UtilScriptErrors, CancelHasNoFailureAnswer) {
  std::exception_ptr error;
  try {
    throw JsCancelException();
  } catch (...) {
    error = std::current_exception();
  }
  // The empty optional tells a cancelled query from a failed one, so a caller must test it before
  // reading a code or text.
  EXPECT_FALSE(quorvel::QueryFailureOf(error, "app.x").has_value());
  JsCancelException cancel;
  EXPECT_EQ(cancel.code, 0);
  // The exception can still be written as JSON. Its message is empty, so the class name takes its
  // place.
  EXPECT_EQ(WStringToUtf8(cancel.ToJson()),
            R"({"errTag":"OTHER","msg":"class mirel::cef::JsCancelException"})");
}

TEST(UtilScriptErrors, CaughtAsBaseKeepsItsFormAndFields) {
  try {
    throw JsExecuteException(8, 11, 22, L"ble");
  } catch (const mirel::Exception& e) {
    // ToJson is called through the base class and still gives the execute form. The api member is
    // empty here, whereas QueryFailureOf fills in the name it is given.
    EXPECT_EQ(WStringToUtf8(e.ToJson()),
              R"({"api":"","class":"error","code1":11,"code2":22,"message":"ble","type":"COM_BLE"})");
    const auto& original = dynamic_cast<const JsExecuteException&>(e);
    JsExecuteException copy(original);
    EXPECT_EQ(copy.code, 11);
    EXPECT_EQ(copy.errTag, 8);
    EXPECT_EQ(copy.code1, 11);
    EXPECT_EQ(copy.code2, 22);
    EXPECT_EQ(copy.message, L"ble");
  }
  // The object constructor replaces a member called "code".
  picojson::object o;
  o["code"] = picojson::value("old");
  o["z"] = picojson::value(true);
  EXPECT_EQ(WStringToUtf8(mirel::Exception(-2, o).message), R"({"code":-2,"z":true})");
}

TEST(UtilScriptErrors, SeriousErrorText) {
  SeriousError plain("/a/b/File.cpp", 12);
  EXPECT_STREQ(plain.what(), "serious error:/a/b/File.cpp(12)");
  // The exception keeps the whole path. Only the failure answer cuts it to the last element, after
  // either kind of slash, as in "/src/com/Cmd.cpp" to "Cmd.cpp".
  EXPECT_EQ(plain.file, "/a/b/File.cpp");
  EXPECT_EQ(plain.line, 12);
  EXPECT_EQ(plain.detail, "");
  SeriousError detailed("QvChType", 3, "illegal value.");
  EXPECT_STREQ(detailed.what(), "serious error:QvChType(3) illegal value.");
  EXPECT_THROW(quorvel::detail::ThrowSeriousError("f", 1), SeriousError);
  try {
    quorvel::detail::ThrowSeriousError("f", 1, "illegal value.");
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "serious error:f(1) illegal value.");
  }
}

TEST(UtilScriptErrors, TagNames) {
  const char* names[] = {"OTHER",    "API_ARGUMENTS", "API_EXECUTE", "COM_EMPTY_RECDATA", "AUTH_BLE",
                         "AUTH_LAN", "COM_USB",       "COM_OPTICAL", "COM_BLE",           "OTHER"};
  // The array index is the tag, so the order of the names matters. Tags outside 0 to 8 read as
  // OTHER, which 9 and -1 check at both ends.
  for (int tag = 0; tag <= 9; ++tag) EXPECT_EQ(ErrTagName(tag), names[tag]) << tag;
  EXPECT_EQ(ErrTagName(-1), "OTHER");
}

TEST(UtilScriptErrors, ThrowHelpers) {
  // Gives the message of the argument error that f throws, or "(no throw)" if f returns. An
  // exception of another type passes through and fails the test.
  auto messageOf = [](const std::function<void()>& f) -> std::string {
    try {
      f();
    } catch (const JsArgumentException& e) {
      EXPECT_EQ(e.code, 0);
      return WStringToUtf8(e.message);
    }
    return "(no throw)";
  };
  EXPECT_EQ(messageOf([] { ThrowNotFound(L"n"); }), "'n' is not found.");
  // The second argument is added as it stands, so it must bring its own leading space.
  EXPECT_EQ(messageOf([] { ThrowInvalidValue(L"n", L" (1-9)"); }), "'n' value is invalid. (1-9)");
  EXPECT_EQ(messageOf([] { RequireValid(false, L"n"); }), "'n' value is invalid.");
  EXPECT_EQ(messageOf([] { RequireValid(true, L"n"); }), "(no throw)");
  EXPECT_EQ(messageOf([] { ThrowTypeInvalid(L"a.b"); }), "'a.b' type is invalid.");
  EXPECT_EQ(messageOf([] { ThrowUnlessArray(false, "list"); }), "'list' must have type array.");
  EXPECT_EQ(messageOf([] { ThrowUnlessArray(true, "list"); }), "(no throw)");
  EXPECT_EQ(messageOf([] { ThrowUndefinedMacro(L"%Q%"); }), "未定義のマクロ %Q% が見つかりました。");
}

}  // namespace
