/*
 * Checks how the JSON request of a download job becomes a record count, passwords, file names and
 * a save path, and how local time is derived from the zone. Json builds a request, Parse reads it
 * into an argument object, and ErrorOf turns a thrown script error into text that a table row can
 * hold, with an empty text for success. The save tests follow a fixed order: Parse, then
 * SetMacroInputs, then MakePath, which expands the macros, creates folders and refuses a target it
 * cannot use. They work on the real file system below a TempFolder, so later steps of a test can
 * rest on folders made by earlier ones.
 */
#include "com/records/JobArgs.h"

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "platform/TimeZone.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>

using namespace mirel::com;
namespace fs = std::filesystem;

namespace {

// The text must hold a JSON object at its top level, because the result is taken out with
// get<object>. A syntax error is recorded by EXPECT_TRUE, which does not stop the helper.
picojson::object Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err;
  return v.get<picojson::object>();
}

// The message of the script error that f throws ("" when none).
std::string ErrorOf(const std::function<void()>& f) {
  // Only mirel::Exception is caught. Another exception type passes through to the test framework
  // and fails the test, so it cannot be mistaken for an expected message.
  try {
    f();
  } catch (const mirel::Exception& e) {
    return WStringToUtf8(e.message);
  }
  return "";
}

// 2024-03-05 07:08:09 as local wall-clock seconds.
constexpr int64_t kTime = 1709622489;

}  // namespace

TEST(JobsArgs, RecordRangeAndCount) {
  struct Case {
    const char* request;
    const char* error;
    int32_t mode;
    int32_t range;
  };
  // With mode "all" the range is not looked at, so even the text "x" passes and range stays 0. The
  // modes "count" and "hour" need at least 1, while "dataID" also takes 0. A number beyond 32
  // bits, such as 2147483648, is reported as a wrong type, whereas 0 or -1 is reported as a wrong
  // value. Mode names are case-sensitive.
  const Case cases[] = {
      {R"({"mode":"all","range":"x"})", "", 0, 0},
      {R"({"mode":"hour","range":2})", "", 2, 2},
      {R"({"mode":"count","range":5,"rawdata":true,"serial":"ff"})", "", 1, 5},
      {R"({"mode":"dataID","range":0})", "", 3, 0},
      {R"({})", "'mode' is not found.", 0, 0},
      {R"({"mode":1})", "'mode' type is invalid.", 0, 0},
      {R"({"mode":"count"})", "'range' is not found.", 0, 0},
      {R"({"mode":"count","range":"5"})", "'range' type is invalid.", 0, 0},
      {R"({"mode":"count","range":2147483648})", "'range' type is invalid.", 0, 0},
      {R"({"mode":"count","range":0})", "'range' value is invalid.", 0, 0},
      {R"({"mode":"hour","range":-1})", "'range' value is invalid.", 0, 0},
      {R"({"mode":"dataID","range":-1})", "'range' value is invalid.", 0, 0},
      {R"({"mode":"All","range":1})", "'mode' value is invalid.", 0, 0},
  };
  for (const auto& c : cases) {
    ArgGetRecord arg;
    EXPECT_EQ(ErrorOf([&] { arg.Parse(Json(c.request)); }), c.error) << c.request;
    // The mode and range columns count only for accepted requests; the zeros in the error rows are
    // fillers.
    if (*c.error == 0) {
      EXPECT_EQ(arg.mode, c.mode) << c.request;
      EXPECT_EQ(arg.range, c.range) << c.request;
    }
  }
  ArgGetRecord withExtras;
  withExtras.Parse(Json(R"({"mode":"count","range":5,"rawdata":true,"serial":"ff"})"));
  EXPECT_TRUE(withExtras.rawdata);
  // The serial text is read as hexadecimal: "ff" gives 255.
  EXPECT_EQ(withExtras.serial, 0xFFu);

  struct Count {
    int32_t mode;
    int32_t range;
    int32_t interval;
    int32_t count;
  };
  // Hour mode gives range * 3600 / interval rounded up: 2 hours at 7 seconds are 7200 / 7 =
  // 1028.57, so 1029, and one hour at 7201 seconds still gives 1. All gives -1 and accepts an
  // interval of 0. The range 596524 is the first whose seconds pass the signed 32-bit maximum:
  // 596524 * 3600 = 2147486400, against 2147483647.
  const Count counts[] = {
      {ArgGetRecord::All, 0, 0, -1},
      {ArgGetRecord::Count, 7, 600, 7},
      {ArgGetRecord::Hour, 2, 600, 12},
      {ArgGetRecord::Hour, 2, 7, 1029},
      {ArgGetRecord::Hour, 1, 3600, 1},
      {ArgGetRecord::Hour, 1, 7201, 1},
      // A page-given range whose record count does not fit 32 bits is held
      // to the limit instead of wrapping negative.
      {ArgGetRecord::Hour, 2147483647, 1, ArgGetRecord::kMaxRecordCount},
      {ArgGetRecord::Hour, 596524, 1, ArgGetRecord::kMaxRecordCount},
      {ArgGetRecord::Count, 2147483647, 1, ArgGetRecord::kMaxRecordCount},
  };
  for (const auto& c : counts) {
    ArgGetRecord arg;
    arg.mode = c.mode;
    arg.range = c.range;
    EXPECT_EQ(arg.GetRecordCount(c.interval), c.count) << c.range << "/" << c.interval;
  }
  ArgGetRecord hour;
  hour.mode = ArgGetRecord::Hour;
  hour.range = 2;
  // In hour mode the interval is the divisor, so 0 has to end in a script error rather than a
  // division by zero.
  EXPECT_THROW(hour.GetRecordCount(0), mirel::cef::JsExecuteException);
  ArgGetRecord dataId;
  dataId.mode = ArgGetRecord::DataId;
  // A data ID says where to start, not how many records follow, so no count can be worked out even
  // with a valid interval.
  EXPECT_EQ(ErrorOf([&] { dataId.GetRecordCount(60); }), "'range' value is invalid.");
}

TEST(JobsArgs, Passwords) {
  // wb: the second-generation reading; its hexadecimal value must fit 32 bits.
  struct Case {
    const char* password;
    int kl2Result;
    uint32_t kl2;
    uint32_t base;
    uint32_t wb;
    const char* wbError;
  };
  // The same password gives three values. kl2 is the decimal number. base takes the first eight
  // digits as hexadecimal digits and fills up with F from the right: "1234" gives 0x1234FFFF, and
  // "123456789" loses its 9. wb reads the digits as one hexadecimal number, so "123456789" needs
  // 33 bits and is refused. A JSON number such as 77 is taken unchanged by all three. kl2Result is
  // 0 for a value, -1 for no password and -2 for an empty one.
  const Case cases[] = {
      {nullptr, -1, 0, 0, 0, ""},
      {R"("")", -2, 0, 0, 0, ""},
      {R"("1")", 0, 1, 0x1FFFFFFF, 0x1, ""},
      {R"("1234")", 0, 1234, 0x1234FFFF, 0x1234, ""},
      {R"("0000")", 0, 0, 0x0000FFFF, 0, ""},
      {R"("12345678")", 0, 12345678, 0x12345678, 0x12345678, ""},
      {R"("123456789")", 0, 123456789, 0x12345678, 0, "'comInfo.password' value is invalid."},
      {R"("4294967295")", 0, 4294967295u, 0x42949672, 0, "'comInfo.password' value is invalid."},
      // Leading zeros count for nothing in the value's range.
      {R"("00000000001")", 0, 1, 0x00000000, 0x1, ""},
      {"77", 0, 77, 77, 77, ""},
  };
  for (const auto& c : cases) {
    // The column is pasted in as raw JSON, so the quotes inside a row decide whether the password
    // arrives as a string or as a number.
    const auto request = Json(c.password ? std::string(R"({"comInfo":{"password":)") + c.password + "}}"
                                         : std::string(R"({"comInfo":{}})"));
    const char* label = c.password ? c.password : "absent";
    ArgKL2Password kl2;
    EXPECT_EQ(kl2.Parse(request), c.kl2Result) << label;
    EXPECT_EQ(kl2.value, c.kl2) << label;
    ArgWKL766BPassword base;
    base.Parse(request);
    EXPECT_EQ(base.value, c.base) << label;
    ArgKL3wbPassword wb;
    EXPECT_EQ(ErrorOf([&] { wb.Parse(request); }), c.wbError) << label;
    // Also checked after a refused parse, where the value must still be 0.
    EXPECT_EQ(wb.value, c.wb) << label;
  }

  struct Bad {
    const char* password;
    const char* kl2;
    const char* wb;
  };
  // A string with unusable content is a wrong value; a number out of range or another JSON type is
  // a wrong type. The string "4294967296" fails in both readings: in decimal it is one above the
  // 32-bit maximum, and as ten hexadecimal digits it is wider still.
  const Bad bad[] = {
      {R"("12a4")", "'comInfo.password' value is invalid.", "'comInfo.password' value is invalid."},
      {R"("4294967296")", "'comInfo.password' value is invalid.", "'comInfo.password' value is invalid."},
      {R"("-1")", "'comInfo.password' value is invalid.", "'comInfo.password' value is invalid."},
      {"-1", "'comInfo.password' type is invalid.", "'comInfo.password' type is invalid."},
      {"true", "'comInfo.password' type is invalid.", "'comInfo.password' type is invalid."},
      {"4294967296", "'comInfo.password' type is invalid.", "'comInfo.password' type is invalid."},
  };
  for (const auto& c : bad) {
    const auto request = Json(std::string(R"({"comInfo":{"password":)") + c.password + "}}");
    EXPECT_EQ(ErrorOf([&] { ArgKL2Password().Parse(request); }), c.kl2) << c.password;
    EXPECT_EQ(ErrorOf([&] { ArgKL3wbPassword().Parse(request); }), c.wb) << c.password;
  }
}

TEST(JobsArgs, Macros) {
  struct Case {
    const wchar_t* pattern;
    const wchar_t* out;
  };
  // A percent sign that is followed by another one, or that ends the pattern, stays as text. Any
  // other opens a macro, and without a closing sign the rest of the pattern is dropped. So in
  // "50%%.klz" the first sign is kept, the second opens ".klz" and takes it away, leaving "50%".
  // Case matters: %MM% is the month and %mm% the minute.
  const Case cases[] = {
      {L"%LoggerName%_%yyyy%%MM%%dd%.klz", L"Room1_20240305.klz"},
      {L"%MMM%-%MMMM%.x", L"Mar-March.x"},
      {L"%Serial%", L"00001A2B"},
      {L"%HH%:%mm%:%ss%", L"07:08:09"},
      {L"report%.klz", L"report"},
      {L"%yyyy.klz", L""},
      {L"50%%.klz", L"50%"},
      {L"%%%Serial%.klz", L"%%00001A2B.klz"},
      {L"a%%", L"a%%"},
      {L"100%", L"100%"},
      {L"plain", L"plain"},
  };
  for (const auto& c : cases) {
    MacroEngine engine;
    // The serial 6699 is 0x1A2B, which %Serial% writes as eight hexadecimal digits, 00001A2B.
    engine.Set(L"Room1", 6699, kTime);
    EXPECT_EQ(engine.Expand(c.pattern), c.out) << WStringToUtf8(c.pattern);
  }
  MacroEngine engine;
  engine.Set(L"Room1", 6699, kTime);
  EXPECT_EQ(ErrorOf([&] { engine.Expand(L"%unknown%"); }), "未定義のマクロ %unknown% が見つかりました。");
  EXPECT_EQ(ErrorOf([&] { engine.Expand(L"%loggername%"); }),
            "未定義のマクロ %loggername% が見つかりました。");

  // Every month name, in English whatever the locale.
  const wchar_t* months[] = {L"January", L"February", L"March",     L"April",   L"May",      L"June",
                             L"July",    L"August",   L"September", L"October", L"November", L"December"};
  for (int m = 0; m < 12; ++m) {
    struct tm tm {};
    tm.tm_year = 124;
    tm.tm_mon = m;
    // A day in the middle of the month keeps a shift of some hours from moving the date into a
    // neighbouring month.
    tm.tm_mday = 15;
    engine.Set(L"", 0, static_cast<int64_t>(timegm(&tm)));
    EXPECT_EQ(engine.Expand(L"%MMMM%"), months[m]);
    EXPECT_EQ(engine.Expand(L"%MMM%"), std::wstring(months[m]).substr(0, 3));
  }
}

TEST(JobsArgs, HostileNamesStayInsideTheirFolder) {
  struct Case {
    const wchar_t* name;
    const wchar_t* value;
  };
  // Separators become "_", a pair of dots becomes one "_", and control or invisible format
  // characters are removed without a substitute. "../../etc" therefore starts with four
  // underscores, one for each pair and each slash. In "..." the first two dots form the pair and
  // the third stays. A name that is just "." is replaced too, since it would mean the folder
  // itself.
  const Case cases[] = {
      {L"../../etc/passwd", L"____etc_passwd"},
      {L"..", L"_"},
      {L".", L"_"},
      {L"...", L"_."},
      {L"a\\b/c", L"a_b_c"},
      {L"line\nbreak\t\x7f\x85", L"linebreak"},
      // Text-direction overrides and isolates would make the name read otherwise.
      {L"report\u202Eplx.klz", L"reportplx.klz"},
      {L"\u202A\u202B\u202C\u202Dx\u2066\u2067\u2068\u2069", L"x"},
      // So would direction marks, and the other invisible format characters
      // leave a name that looks like another.
      {L"Lab\u200F 2\u200E\u061C", L"Lab 2"},
      {L"a\u00ADb\u200Dc\uFEFF\U000E0041", L"abc"},
      {L"\u2029\u200A\u2070", L"\u2029\u200A\u2070"},  // neighbours of the ranges stay
      {L"Room 1", L"Room 1"},
      {L"\u6e29\u5ea6", L"\u6e29\u5ea6"},
  };
  for (const auto& c : cases) EXPECT_EQ(SanitizeMacroValue(c.name), c.value) << WStringToUtf8(c.name);
  // ".." in the middle of a name is kept from forming a path element.
  EXPECT_EQ(SanitizeMacroValue(L"/.."), L"__");

  qvtest::TempFolder dir("job-args");
  const std::wstring base = Utf8ToWString(dir.path());
  // The same names go through the whole path building here: whatever the logger is called, the
  // file must land directly in the folder that the pattern names.
  for (const wchar_t* name : {L"../../escape", L"..", L"a/../../b", L"\\..\\x"}) {
    ArgSaveFile arg;
    arg.Parse(Json(R"({"save":{"path":")" + dir.path() + R"(/%LoggerName%"}})"));
    arg.extension = L"klz";
    arg.SetMacroInputs(name, 1, kTime);
    arg.MakePath();
    EXPECT_EQ(GetParentFolder(arg.path), base) << WStringToUtf8(name);
  }
}

TEST(JobsArgs, MakePath) {
  qvtest::TempFolder dir("job-args");
  const std::string root = dir.path();
  // Takes the save member as raw JSON text and returns the finished path in UTF-8. Script errors
  // pass through, so failing calls are wrapped in ErrorOf.
  auto make = [&](const std::string& save) {
    ArgSaveKlzFile arg;
    arg.Parse(Json(R"({"save":)" + save + "}"));
    arg.SetMacroInputs(L"Room1", 6699, kTime);
    arg.MakePath();
    return WStringToUtf8(arg.path);
  };

  // A missing folder two levels deep is created with its parent.
  EXPECT_EQ(make(R"({"path":")" + root + R"(/a/b/%LoggerName%_%yyyy%%MM%%dd%"})"),
            root + "/a/b/Room1_20240305.klz");
  EXPECT_TRUE(fs::is_directory(root + "/a/b"));
  // The path is normalised.
  EXPECT_EQ(make(R"({"path":")" + root + R"(//a/./b/x"})"), root + "/a/b/x.klz");

  // An existing file: refused without overwrite, with the path in the message.
  const std::string existing = root + "/a/b/x.klz";
  {
    // Opening the file works because the first call above has already created a/b.
    FILE* f = fopen(existing.c_str(), "w");
    fclose(f);
  }
  // The request names "x" without an extension; the clash arises only once ".klz" has been added.
  std::string message = ErrorOf([&] { make(R"({"path":")" + root + R"(/a/b/x"})"); });
  picojson::value parsed;
  ASSERT_TRUE(picojson::parse(parsed, message).empty()) << message;
  // Compact JSON text; the serialiser writes "/" as "\/".
  std::string escaped;
  for (char ch : existing) escaped += ch == '/' ? std::string("\\/") : std::string(1, ch);
  EXPECT_EQ(message, R"({"msg":"指定したファイルは既に存在します。","path":")" + escaped + R"("})");
  EXPECT_EQ(parsed.get("path").get<std::string>(), existing);
  EXPECT_EQ(make(R"({"path":")" + root + R"(/a/b/x","overwrite":true})"), existing);

  // A folder that cannot be made (its parent is a file).
  EXPECT_EQ(ErrorOf([&] { make(R"({"path":")" + existing + R"(/sub/x"})"); }),
            "フォルダを作成できませんでした。'" + existing + "/sub'");

  // A pattern ending in a percent sign loses the extension with the unclosed macro.
  EXPECT_EQ(make(R"({"path":")" + root + R"(/report%"})"), root + "/report");

  struct Bad {
    std::string save;
    std::string error;
  };
  const Bad bad[] = {
      {R"({"path":"relative/x"})", "'save.path' value is invalid."},
      {R"({"path":"C:\\data\\x"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/../x"})", "'save.path' value is invalid."},
      {R"({"path":"%yyyy"})", "'save.path' value is invalid."},
      // What is left names a folder, not a file.
      {R"({"path":")" + root + R"(/%yyyy"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/a/.%yyyy"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/x\u0000y"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/x\u202ey"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/x\u2067y"})", "'save.path' value is invalid."},
      {R"({"path":")" + root + R"(/%nope%"})", "未定義のマクロ %nope% が見つかりました。"},
      {R"({"overwrite":true})", "'save.path' is not found."},
      {R"(5)", "'save.path' is not found."},
      {R"({"path":3})", "'save.path' type is invalid."},
  };
  for (const auto& c : bad) EXPECT_EQ(ErrorOf([&] { make(c.save); }), c.error) << c.save;

  // No save member: nothing to do.
  ArgSaveKlzFile none;
  // The key is a single name containing a dot, not a path member inside save, so the request has
  // no save part.
  none.Parse(Json(R"({"save.path":"x"})"));
  none.MakePath();
  EXPECT_FALSE(none.hasSave);
  EXPECT_TRUE(none.path.empty());

  ArgSaveKlzFile klz;
  // Only Parse runs here, so the path "/x" is neither checked nor created. The encoding is not
  // given and shows its default.
  klz.Parse(Json(R"({"save":{"path":"/x","author":"me","baseSerial":"1F","baseName":"b"}})"));
  EXPECT_EQ(klz.author, L"me");
  EXPECT_EQ(klz.baseSerial, 0x1Fu);
  EXPECT_EQ(klz.baseName, L"b");
  EXPECT_EQ(klz.encoding, L"UTF-8");
}

TEST(JobsArgs, MakePathTriesTheFileBeforeAnythingIsDownloaded) {
  qvtest::TempFolder dir("job-args");
  auto error = [&](const std::string& pattern, std::wstring* attempted = nullptr) {
    ArgSaveKlzFile arg;
    arg.Parse(Json(R"({"save":{"path":)" + picojson::value(pattern).serialize() + "}}"));
    arg.SetMacroInputs(L"Room1", 6699, kTime);
    const std::string message = ErrorOf([&] { arg.MakePath(); });
    // Read after the error has been caught: attemptedPath holds the expanded path with its
    // extension even though MakePath failed.
    if (attempted) *attempted = arg.attemptedPath;
    return message;
  };
  // A name of 255 bytes with its extension fits; one more byte does not.
  EXPECT_EQ(error(dir.path() + "/" + std::string(251, 'n')), "");
  std::wstring attempted;
  const std::string tooLong = dir.path() + "/" + std::string(252, 'n');
  const std::string message = error(tooLong, &attempted);
  picojson::value parsed;
  ASSERT_TRUE(picojson::parse(parsed, message).empty()) << message;
  EXPECT_EQ(parsed.get("msg").to_str(), "ファイルを作成できませんでした。");
  EXPECT_EQ(parsed.get("path").to_str(), tooLong + ".klz");
  EXPECT_EQ(parsed.get("cause").to_str(), "nameTooLong");
  EXPECT_EQ(parsed.get("reason").to_str(), "File name too long");
  EXPECT_EQ(WStringToUtf8(attempted), tooLong + ".klz");

  // A folder the program may not write in (for root, the kernel's folder).
  std::string readOnly = dir.path() + "/read-only";
  ASSERT_EQ(mkdir(readOnly.c_str(), 0500), 0);
  // Root is not held back by the permission bits set above, so the refusal is sought in /sys
  // instead, provided that folder exists.
  if (geteuid() == 0) readOnly = "/sys";
  if (fs::is_directory(readOnly)) {
    const std::string refused = error(readOnly + "/%Serial%");
    ASSERT_TRUE(picojson::parse(parsed, refused).empty()) << refused;
    EXPECT_EQ(parsed.get("cause").to_str(), "notWritable");
    EXPECT_EQ(parsed.get("path").to_str(), readOnly + "/00001A2B.klz");
  }
  // The path is spelled out again because readOnly may name /sys by now, whose mode must not be
  // touched.
  chmod((dir.path() + "/read-only").c_str(), 0700);
  // The tries leave nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(JobsArgs, ARefusedSaveTakesAwayTheFoldersItMadeAndNoOther) {
  qvtest::TempFolder dir("job-args");
  const std::string there = dir.path() + "/there";
  const std::string longName(300, 'n');
  struct Case {
    const char* what;
    std::string pattern;
    std::string kept;  // there before: stays
    std::string gone;  // the first folder the check made
  } cases[] = {
      {"a name too long below missing folders", there + "/a/b/c/" + longName, there, there + "/a"},
      {"a folder name too long", there + "/a/b/" + longName + "/x", there, there + "/a"},
      {"missing folders below one that was there", there + "/kept/new/deeper/" + longName, there + "/kept",
       there + "/kept/new"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The order of the rows matters: the last one creates "kept" inside "there", which the first
    // two rows expect to be empty at their end.
    fs::create_directories(c.kept);
    ArgSaveKlzFile arg;
    arg.Parse(Json(R"({"save":{"path":)" + picojson::value(c.pattern).serialize() + "}}"));
    arg.SetMacroInputs(L"Room1", 6699, kTime);
    EXPECT_NE(ErrorOf([&] { arg.MakePath(); }), "");
    EXPECT_TRUE(arg.path.empty());
    EXPECT_FALSE(fs::exists(c.gone));
    EXPECT_TRUE(fs::is_directory(c.kept));
    EXPECT_TRUE(fs::is_empty(c.kept));
  }
}

TEST(JobsArgs, ALinkAtTheSavePathCountsAsAnExistingFile) {
  qvtest::TempFolder dir("job-args");
  const std::string target = dir.path() + "/target";
  const std::string link = dir.path() + "/link.klz";
  {
    FILE* f = fopen(target.c_str(), "w");
    fputs("keep", f);
    fclose(f);
  }
  // Without the link the save path would be free and the refusal below could not come from it, so
  // the test stops here on failure.
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  // A link at the save path counts as an existing file.
  ArgSaveFile arg;
  arg.Parse(Json(R"({"save":{"path":")" + dir.path() + R"(/link"}})"));
  arg.extension = L"klz";
  EXPECT_NE(ErrorOf([&] { arg.MakePath(); }), "");
}

TEST(JobsArgs, LocalNow) {
  using namespace quorvel::platform;
  TimeZoneInformation info;
  info.bias = -60;
  info.standardBias = 0;
  info.daylightBias = -60;
  info.hasDaylight = true;
  struct Case {
    TimeZoneState state;
    int64_t offset;
  };
  // The biases are minutes to add to local time to reach UTC, so their sign turns round: daylight
  // is -(-60 - 60) * 60 = 7200 seconds and standard is -(-60 + 0) * 60 = 3600. An unknown state
  // gets no daylight part.
  const Case cases[] = {
      {TimeZoneState::Daylight, 7200},
      {TimeZoneState::Standard, 3600},
      {TimeZoneState::Unknown, 3600},
  };
  for (const auto& c : cases) {
    ScopedTimeZone zone(info, c.state);
    // The clock may tick between the calls, so the result is held between two readings instead of
    // being compared with one.
    const int64_t before = UtcNowSeconds();
    const int64_t now = GetLocalNow();
    const int64_t after = UtcNowSeconds();
    EXPECT_GE(now, before + c.offset);
    EXPECT_LE(now, after + c.offset);
  }
  ScopedTimeZone broken(info, TimeZoneState::Invalid);
  EXPECT_THROW(GetLocalNow(), quorvel::detail::SeriousError);
}
