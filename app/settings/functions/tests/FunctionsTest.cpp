// The script functions called directly: argument errors, answers and their
// effects, with private folders and a recording stand-in for the desktop.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <vector>

#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/Functions.h"
#include "app/settings/functions/ProgramActions.h"
#include "app/settings/functions/Services.h"
#include "app/settings/functions/tests/FunctionsTestSupport.h"
#include "base/TextUtil.h"
#include "platform/Folders.h"

using namespace mirel::cef;
using functionstest::CallNative;
using functionstest::Env;
using functionstest::NewFolder;
using functionstest::ReadFile;
using functionstest::Record;
using functionstest::WriteFile;

namespace {

// The message of an error made from code 0 and an object.
std::string ErrorObject(const char* key, const std::string& path, const char* msg) {
  // picojson keeps an object's members in a sorted map, so the order of these assignments does not
  // matter. The key "path" gives code, msg, path, and "name" gives code, msg, name. The result is
  // compared as text with what CallNative gives for a thrown error.
  picojson::object o;
  o["code"] = picojson::value(int64_t(0));
  o["msg"] = picojson::value(std::string(msg));
  o[key] = picojson::value(path);
  return "throw:" + picojson::value(o).serialize();
}

// Builds a function ready to be called. Only types derived from JsFileFolderArguments have
// SetFolders, so the call sits under if constexpr and other types still compile. Env() runs before
// the constructor, so the environment is in place when F is made.
template <typename F>
F Make(const std::string& jsName) {
  Env();
  F f(jsName);
  const auto& folders = Env();
  if constexpr (std::is_base_of_v<JsFileFolderArguments, F>)
    f.SetFolders(Utf8ToWString(folders.doc), Utf8ToWString(folders.share));
  return f;
}

}  // namespace

// ---------------------------------------------------------------- argument errors of the native functions

TEST(FunctionsNative, ArgumentErrorTable) {
  // Each row must fail with exactly the given message. The functions are locals that the table
  // points to, so they have to outlive the loop.
  const auto& folders = Env();
  auto load = Make<JsFileLoadText>("app.loadText");
  auto save = Make<JsFileSaveText>("app.saveText");
  JsGetFolderPath folderPath("app.getFolderPath");
  JsOpenFolder openFolder("app.openFolder");
  JsPlotLauncher launcher("app.plotLauncher");
  JsExecute execute("app.execute");
  mirel::js::JsOpenBrowser browser("app.openBrowser");
  JsStrToMbsArray mbs("app.strToMbsArray");
  mirel::js::JsToStrModel model("app.toStrModel");
  // The record has to exist so that the launcher rows fail on the argument they are about and not
  // on a missing file.
  WriteFile(folders.program + "/record.klz", "x");
  const std::string record = "'" + folders.program + "/record.klz'";
  struct Case {
    JsNativeFunction* function;
    std::string args;
    std::string error;
  } cases[] = {
      {&load, "['doc', 'a.txt']", "'option' is not found."},
      {&load, "[]", "'tag' is not found."},
      {&load, "[1, 'a.txt', {}]", "'tag' must have type string."},
      {&load, "['doc', 'a.txt', 5]", "'option' must have type object."},
      {&load, "['doc', 'a.txt', {encrypt: 1}]", "'option.encrypt' must have type bool."},
      {&load, "['doc', 'a.txt', {encode: true}]", "'option.encode' must have type string."},
      {&load, "['docs', 'a.txt', {}]", "'tag' value is invalid."},
      {&load, "['doc', '', {}]", "'path' value is invalid."},
      {&load, "['doc', '../a.txt', {}]", "'path' value is invalid."},
      {&load, "['share', '/etc/passwd', {}]", "'path' value is invalid."},
      {&load, "['doc', 'missing.txt', {}]", "指定されたファイルが見つかりませんでした。"},
      {&save, "['doc', 'a.txt', 'x']", "'option' is not found."},
      {&save, "['doc', 'a.txt', 5, {}]", "'data' must have type string."},
      {&save, "['doc', 'a.txt', 'x', {overwrite: 'yes'}]", "'option.overwrite' must have type bool."},
      {&save, "['doc', 'a\\\\..\\\\..\\\\b', 'x', {}]", "'path' value is invalid."},
      {&save, "['doc', 'bad-encode.txt', 'x', {encode: 'utf32'}]", "'encode' value is invalid."},
      {&folderPath, "['userdoc']", "'key' value is invalid."},
      {&folderPath, "[]", "'key' is not found."},
      {&openFolder, "[3]", "'path' must have type string."},
      {&launcher, "[" + record + ", 'true']", "'apppend' must have type bool."},
      {&launcher, "[" + record + ", true, 1]", "'lang' must have type string."},
      {&launcher, "[" + record + ", true, 'eng arg=/etc/passwd']", "'lang' value is invalid."},
      {&execute, "['../bin/sh']", "'name' value is invalid."},
      {&execute, "['/bin/sh']", "'name' value is invalid."},
      {&execute, "['..']", "'name' value is invalid."},
      {&browser, "['ftp://example.com']", "'url' value is invalid."},
      {&browser, "['file:///etc/passwd']", "'url' value is invalid."},
      {&browser, "[]", "'url' is not found."},
      {&mbs, "[]", "'str' is not found."},
      {&mbs, "[5]", "'str' must have type string."},
      {&model, "['12G4']", "'serial' value is invalid."},
      {&model, "['5A000001', 'x1']", "'unitCode' value is invalid."},
      {&model, "['5A000001', 256]", "'unitCode' value is invalid."},
      // A NUL inside a string would cut a name short: refused, nothing done.
      {&save, "['doc', 'nul\\u0000b.txt', 'x', {}]", "'path' value is invalid."},
      {&save, "['doc\\u0000', 'a.txt', 'x', {}]", "'tag' value is invalid."},
      {&save, "['doc', 'b.txt', 'x', {encode: 'utf8\\u0000'}]", "'option.encode' value is invalid."},
      {&load, "['doc', 'a.txt\\u0000', {}]", "'path' value is invalid."},
      {&execute, "['Tool\\u0000x']", "'name' value is invalid."},
      {&launcher, "[" + record + ", true, 'eng\\u0000']", "'lang' value is invalid."},
      {&launcher, "['" + folders.program + "/record.klz\\u0000.x']", "'path' value is invalid."},
      {&browser, "['https://example.com/\\u0000x']", "'url' value is invalid."},
      {&folderPath, "['AppDoc\\u0000']", "'key' value is invalid."},
      {&model, "['5A000001', '12\\u0000x']", "'unitCode' value is invalid."},
  };
  // The arguments are printed on a mismatch, since the line number is the same for every row.
  for (const auto& c : cases) EXPECT_EQ(CallNative(*c.function, c.args), "throw:" + c.error) << c.args;
  // A bad encode is found after the folder is made, and no file is written.
  struct stat st {};
  EXPECT_NE(stat((folders.doc + "/bad-encode.txt").c_str(), &st), 0);
  // Had the path been cut at its NUL, the save would have left a file named "nul".
  EXPECT_NE(stat((folders.doc + "/nul").c_str(), &st), 0);
  // This row has a valid path and only its encode carries a NUL. Had that been read as plain utf8,
  // b.txt would exist.
  EXPECT_NE(stat((folders.doc + "/b.txt").c_str(), &st), 0);
}

// Saves and loads the same text with the same options, then looks at the stored bytes and at what
// happens when the two sides disagree about scrambling.
TEST(FunctionsNative, TextRoundTripsInEveryForm) {
  auto load = Make<JsFileLoadText>("app.loadText");
  auto save = Make<JsFileSaveText>("app.saveText");
  // The characters take one, three, two, four and one bytes in UTF-8, and the fourth is a
  // surrogate pair in UTF-16, so a loss in any of these lengths shows up in the comparison.
  const std::string text = "'A\\u3042\\u00e9\\ud83d\\ude00z'";
  for (const char* options : {"{encode:'utf8'}", "{encode:'utf16'}", "{encode:'utf8', encrypt:true}",
                              "{encode:'utf16', encrypt:true}"}) {
    // The hash of the options gives every round a file of its own. The saves do not ask to
    // overwrite, so a shared name would make the second round fail. The rt folder is made by the
    // first save.
    const std::string name =
        std::string("'rt/") + std::to_string(std::hash<std::string>()(options)) + ".txt'";
    // An assertion, because loading says nothing once the save has failed.
    ASSERT_EQ(CallNative(save, "['share', " + name + ", " + text + ", " + options + "]"), "undefined")
        << options;
    EXPECT_EQ(CallNative(load, "['share', " + name + ", " + options + "]"), "\"Aあé😀z\"") << options;
  }
  // The legacy code page keeps what it can hold.
  ASSERT_EQ(CallNative(save, "['doc', 'mb.txt', 'A\\u3042', {}]"), "undefined");
  // With empty options the text is stored in the legacy code page, where the second character is
  // the two bytes 82 A0. The file has three bytes and no marker.
  EXPECT_EQ(ReadFile(Env().doc + "/mb.txt"), "A\x82\xA0");
  EXPECT_EQ(CallNative(load, "['doc', 'mb.txt', {}]"), "\"Aあ\"");
  // A scrambled file read plainly gives the scrambled bytes; a plain one read scrambled fails.
  ASSERT_EQ(CallNative(save, "['share', 'scr.txt', 'A\\u3042', {encrypt:true}]"), "undefined");
  EXPECT_EQ(CallNative(load, "['share', 'scr.txt', {encrypt:true}]"), "\"Aあ\"");
  // Read without encrypt, the file is decoded as it lies on the disk. The next two checks ask only
  // that this is no error and that the text cannot be read in it, without fixing the scrambled
  // form.
  const std::string scrambled = CallNative(load, "['share', 'scr.txt', {encode:'utf8'}]");
  EXPECT_EQ(scrambled.rfind("throw:", 0), std::string::npos);
  EXPECT_EQ(scrambled.find("Aあ"), std::string::npos);
  // mb.txt holds plain bytes, so unscrambling fails. Only the start of the message is compared:
  // the scrambler's result must be negative, but its value is left open.
  const std::string failed = CallNative(load, "['doc', 'mb.txt', {encrypt:true}]");
  EXPECT_EQ(failed.rfind("throw:JsFileLoadText::LoadData #1(-", 0), 0u) << failed;
}

// Follows one file through create, refuse and overwrite, reading its bytes after each step, and
// then goes through the ways a save can fail.
TEST(FunctionsNative, SaveKeepsExistingFilesAndReportsFailures) {
  const auto& folders = Env();
  auto save = Make<JsFileSaveText>("app.saveText");
  ASSERT_EQ(CallNative(save, "['share', 'sub/one.txt', 'A', {encode:'utf16'}]"), "undefined");
  // The length is given because the bytes contain a zero. Without it the expected string would end
  // after FF FE 41.
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x41\x00", 4));
  EXPECT_EQ(CallNative(save, "['share', 'sub/one.txt', 'B', {encode:'utf16'}]"),
            "throw:指定したファイルは既に存在します。");
  // The refused save must leave the old bytes, so the letter is still 41 and not 42.
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x41\x00", 4));
  ASSERT_EQ(CallNative(save, "['share', 'sub/one.txt', 'B', {encode:'utf16', overwrite:true}]"), "undefined");
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x42\x00", 4));
  // UTF-16 keeps every character, NUL included; the other encodings end the text there.
  ASSERT_EQ(CallNative(save, "['share', 'sub/nul16.txt', 'A\\u0000B', {encode:'utf16'}]"), "undefined");
  // Eight bytes: two for the marker and two for each of the three characters, the NUL in the
  // middle included.
  EXPECT_EQ(ReadFile(folders.share + "/sub/nul16.txt"), std::string("\xFF\xFE\x41\x00\x00\x00\x42\x00", 8));
  auto load = Make<JsFileLoadText>("app.loadText");
  EXPECT_EQ(CallNative(load, "['share', 'sub/nul16.txt', {encode:'utf16'}]"), "\"A\\u0000B\"");
  // The same text as above, but here everything from the NUL on is dropped and a single byte is
  // left.
  ASSERT_EQ(CallNative(save, "['share', 'sub/nul8.txt', 'A\\u0000B', {encode:'utf8'}]"), "undefined");
  EXPECT_EQ(ReadFile(folders.share + "/sub/nul8.txt"), "A");
  // A write that cannot happen is reported, not answered as success.
  mkdir((folders.share + "/sub/taken").c_str(), 0700);
  // A folder already has this name. overwrite lets a file be replaced, but a file cannot be
  // renamed over a folder, so the save has to report the failure.
  EXPECT_EQ(CallNative(save, "['share', 'sub/taken', 'B', {overwrite:true}]"),
            "throw:ファイルを作成できませんでした。");
  // A file where a folder should be.
  EXPECT_EQ(CallNative(save, "['share', 'sub/one.txt/x.txt', 'B', {}]"),
            "throw:フォルダを作成できませんでした。'" + folders.share + "/sub/one.txt'");
  // No base folder.
  JsFileSaveText bare("app.saveText");
  // This function is built directly and not through Make, so it has no folders set. The number in
  // the message tells which one is missing: #1 for doc, #2 for share.
  EXPECT_EQ(CallNative(bare, "['doc', 'a.txt', 'x', {}]"), "throw:JsFileFolderArguments::GetFilePath #1");
  EXPECT_EQ(CallNative(bare, "['share', 'a.txt', 'x', {}]"), "throw:JsFileFolderArguments::GetFilePath #2");
}

// What is at the path and which check comes first decide the error.
TEST(FunctionsNative, TextFileErrorsFollowWhatIsAtThePath) {
  const auto& folders = Env();
  auto load = Make<JsFileLoadText>("app.loadText");
  auto save = Make<JsFileSaveText>("app.saveText");
  // A folder with a file-like name, so that the rows using it pass the path checks and fail only
  // on what is found there.
  std::filesystem::create_directories(folders.doc + "/order/dir.txt");
  WriteFile(folders.doc + "/order/plain.txt", "x");
  // Where a row has several faults, the answer shows which check comes first. The save row with
  // three bad options lists encode first yet gets the overwrite error, so the order is the
  // function's and not that of the object. answer includes the "throw:" prefix, unlike the error
  // column of the argument table.
  const struct {
    JsNativeFunction* function;
    std::string args, answer;
  } cases[] = {
      // A folder at the path exists but cannot be read as a file, nor written over without overwrite.
      {&load, "['doc', 'order/dir.txt', {}]",
       "throw:ファイルオープンできませんでした。'" + folders.doc + "/order/dir.txt'"},
      {&save, "['doc', 'order/dir.txt', 'x', {}]", "throw:指定したファイルは既に存在します。"},
      // Options are checked in order and before the path; the file before the encoding.
      {&load, "['docs', 'a.txt', {encrypt: 1, encode: 2}]", "throw:'option.encrypt' must have type bool."},
      {&save, "['doc', 'a.txt', 'x', {encode: 2, encrypt: 1, overwrite: 0}]",
       "throw:'option.overwrite' must have type bool."},
      {&load, "['doc', 'order/none.txt', {encode: 'utf32'}]",
       "throw:指定されたファイルが見つかりませんでした。"},
      {&load, "['doc', 'order/plain.txt', {encode: 'utf32'}]", "throw:'encode' value is invalid."},
      {&save, "['doc', 'order/plain.txt', 'x', {encode: 'utf32'}]",
       "throw:指定したファイルは既に存在します。"},
      // The file's folder is made before the encoding is looked at.
      {&save, "['doc', 'order/new/a.txt', 'x', {encode: 'utf32'}]", "throw:'encode' value is invalid."},
  };
  for (const auto& c : cases) EXPECT_EQ(CallNative(*c.function, c.args), c.answer) << c.args;
  struct stat st {};
  // The save that failed on its encoding has already made the folder, and it stays. Only the file
  // is missing.
  EXPECT_EQ(stat((folders.doc + "/order/new").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat((folders.doc + "/order/new/a.txt").c_str(), &st), 0);
  // One row tried to save over this file without overwrite, so its content must be unchanged.
  EXPECT_EQ(ReadFile(folders.doc + "/order/plain.txt"), "x");
}

TEST(FunctionsNative, FolderFunctions) {
  const auto& folders = Env();
  JsGetFolderPath folderPath("app.getFolderPath");
  // Two of the three keys are given their folder here. UserDoc is not set, and its answer must
  // equal what the platform reports as the documents folder.
  folderPath.SetFolder(L"AppDoc", Utf8ToWString(folders.doc));
  folderPath.SetFolder(L"ModuleDir", Utf8ToWString(folders.program));
  const std::string documents = quorvel::platform::DocumentsFolder();
  EXPECT_EQ(CallNative(folderPath, "['UserDoc']"), "\"" + documents + "\"");
  EXPECT_EQ(CallNative(folderPath, "['AppDoc']"), "\"" + folders.doc + "\"");
  EXPECT_EQ(CallNative(folderPath, "['ModuleDir']"), "\"" + folders.program + "\"");

  JsOpenFolder openFolder("app.openFolder");
  WriteFile(folders.program + "/file.txt", "x");
  // The file exists but is not a folder, and it is reported just like a path that is not there.
  EXPECT_EQ(CallNative(openFolder, "['" + folders.program + "/file.txt']"),
            ErrorObject("path", folders.program + "/file.txt", "指定されたパスが見つかりませんでした。"));
  EXPECT_EQ(CallNative(openFolder, "['" + folders.program + "']"), "undefined");
  std::lock_guard<std::mutex> lock(Record().m);
  // Stops the test before back() is called on an empty list, which would be undefined.
  ASSERT_FALSE(Record().uris.empty());
  EXPECT_EQ(Record().uris.back(), "file://" + folders.program);
}

// Checks the exact arguments the launcher program receives, one per line in argv.txt, and that the
// call does not return before the launcher has ended.
TEST(FunctionsNative, LauncherGetsItsExactArgumentsAndIsWaitedFor) {
  const auto& folders = Env();
  JsPlotLauncher launcher("app.plotLauncher");
  // Spaces and quotes in the name show that the path arrives as one argument, neither split nor
  // unquoted on the way.
  const std::string record = folders.program + "/a record \"file\".klz";
  WriteFile(record, "x");
  // extra is appended after the record in the argument list. Left empty, it shows the defaults:
  // eng and append=true. The second row also shows that the language is passed on in lower case.
  struct Case {
    std::string extra;
    std::string argv;
  } cases[] = {
      {"", "lang=eng\nappend=true\narg=" + record + "\n"},
      {", false, 'JPN'", "lang=jpn\nappend=false\narg=" + record + "\n"},
  };
  // Serializing escapes the quotes in the name, and the JSON string is also a valid JavaScript
  // literal.
  const std::string recordJson = picojson::value(record).serialize();
  for (const auto& c : cases) {
    // The file of the round before must go, or a launcher that never ran could pass with old
    // arguments.
    std::remove((folders.program + "/argv.txt").c_str());
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(CallNative(launcher, "[" + recordJson + c.extra + "]"), "undefined");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ReadFile(folders.program + "/argv.txt"), c.argv);
    // Only a lower bound, at least 500 ms in total, so a slow machine cannot fail it. A call that
    // returned without waiting would be far quicker.
    EXPECT_GE(took, std::chrono::milliseconds(200 + 300));  // the launcher's life, then the pause
  }
  EXPECT_EQ(CallNative(launcher, "['" + folders.program + "/none.klz']"),
            ErrorObject("path", folders.program + "/none.klz", "指定されたファイルが見つかりませんでした。"));
}

// The launcher used here ends with the status written in the exit-status file, so each status can
// be tried without another program.
TEST(FunctionsNative, LauncherThatEndsInFailureIsReportedWithItsStatus) {
  const auto& folders = Env();
  JsPlotLauncher launcher("app.plotLauncher");
  const std::string record = folders.program + "/failing.klz";
  WriteFile(record, "x");
  const std::string args = picojson::value(picojson::array{picojson::value(record)}).serialize();
  for (int status : {1, 2, 4}) {
    WriteFile(folders.program + "/exit-status", std::to_string(status));
    // Built by hand because ErrorObject has no place for exitStatus. Sorted by key, the text reads
    // code, exitStatus, msg, path.
    picojson::object o;
    o["code"] = picojson::value(int64_t(0));
    o["msg"] = picojson::value(std::string("グラフランチャーがエラーで終了しました。"));
    o["path"] = picojson::value(record);
    o["exitStatus"] = picojson::value(int64_t(status));
    EXPECT_EQ(CallNative(launcher, args), "throw:" + picojson::value(o).serialize()) << status;
  }
  // Without the file the launcher ends normally again, as the last check confirms. Left in place,
  // it would make later launcher calls fail too.
  std::remove((folders.program + "/exit-status").c_str());
  EXPECT_EQ(CallNative(launcher, args), "undefined");
}

TEST(FunctionsNative, ExecuteStartsOnlyProgramsOfTheProgramFolder) {
  const auto& folders = Env();
  JsExecute execute("app.execute");
  // The page gives only a name. The error carries the full path under "name", which shows that the
  // program folder was put in front.
  EXPECT_EQ(CallNative(execute, "['Missing']"),
            ErrorObject("name", folders.program + "/Missing", "指定されたファイルが見つかりませんでした。"));
  // The script leaves its mark beside itself, found through $0, so the check does not depend on
  // the folder it is started in.
  WriteFile(folders.program + "/Tool", "#!/bin/sh\ntouch \"$(dirname \"$0\")/tool-ran\"\n");
  // The script can only be started once it has the execute permission.
  chmod((folders.program + "/Tool").c_str(), 0755);
  EXPECT_EQ(CallNative(execute, "['Tool']"), "undefined");
  struct stat st {};
  // The call may return before the script has run, so the mark is polled for: at most 6000 waits
  // of 10 ms, about a minute, ending as soon as the file is there.
  for (int i = 0; i < 6000 && stat((folders.program + "/tool-ran").c_str(), &st) != 0; ++i) usleep(10000);
  EXPECT_EQ(stat((folders.program + "/tool-ran").c_str(), &st), 0);
}

// Calls RunProgramAction directly with raw JSON, going past the checks of the page functions. Bad
// input must be refused here as well, and a well-formed request for something that does not exist
// gets "notfound".
TEST(FunctionsNative, TheProgramChecksEveryActionAPageAsksOfItAgain) {
  // What a web process asks is checked as if it came from anyone.
  const auto& folders = Env();
  // With an existing record, the rows with a bad lang or append can only be refused for that
  // member.
  WriteFile(folders.program + "/record.klz", "x");
  const std::string record = folders.program + "/record.klz";
  using quorvel::functions::RunProgramAction;
  // The recorder may already hold URIs from other tests, so the count before the calls is kept and
  // compared, not expected to be zero.
  const size_t opened = Record().uris.size();
  // argument is the JSON text as the program receives it. The record path is pasted in unescaped,
  // which works as long as it holds no quote or backslash. The rows near the end cover an unknown
  // action, text that is not JSON, and JSON that is not an object.
  struct Case {
    const char* action;
    std::string argument;
    const char* answer;
  } cases[] = {
      {"execute", R"({"name":"../bin/sh"})", "refused"},
      {"execute", R"({"name":"/bin/sh"})", "refused"},
      {"execute", R"({"name":"Tool\u0000x"})", "refused"},
      {"execute", R"({"name":"NoSuchTool"})", "notfound"},
      {"plotLauncher", R"({"path":")" + record + R"(","append":true,"lang":"eng arg=/etc/passwd"})",
       "refused"},
      {"plotLauncher", R"({"path":")" + record + R"(","append":"yes","lang":"eng"})", "refused"},
      {"plotLauncher", R"({"path":"/no/such.klz","append":true,"lang":"eng"})", "notfound"},
      {"openBrowser", R"({"url":"file:///etc/passwd"})", "refused"},
      {"openBrowser", R"({"url":"javascript:x"})", "refused"},
      {"openFolder", R"({"path":"/no/such/folder"})", "notfound"},
      {"openFolder", R"({"path":""})", "refused"},
      {"format", R"({})", "refused"},
      {"execute", "not json", "refused"},
      {"execute", "[]", "refused"},
      {"execute", R"({"name":"Tool","n":1e999})", "refused"},  // the JSON library throws on it
  };
  for (const auto& c : cases) EXPECT_EQ(RunProgramAction(c.action, c.argument), c.answer) << c.argument;
  EXPECT_EQ(Record().uris.size(), opened);  // nothing reached the desktop
}

TEST(FunctionsNative, SystemAndTextAnswers) {
  Env();
  JsStrToMbsArray mbs("app.strToMbsArray");
  EXPECT_EQ(CallNative(mbs, "['A']"), "[65]");
  // The lead byte 0x82 is 130 and the second byte 0xA0 is 160, both as unsigned values.
  EXPECT_EQ(CallNative(mbs, "['\\u3042']"), "[130,160]");  // lead byte first
  EXPECT_EQ(CallNative(mbs, "['']"), "[]");
  mirel::js::JsOpenBrowser browser("app.openBrowser");
  // The scheme is accepted in capitals, and the address must reach the desktop exactly as written,
  // not in lower case.
  EXPECT_EQ(CallNative(browser, "['HTTPS://example.com/x']"), "undefined");
  {
    // The block ends the lock before the functions below are called.
    std::lock_guard<std::mutex> lock(Record().m);
    EXPECT_EQ(Record().uris.back(), "HTTPS://example.com/x");
  }
  mirel::js::JsWinVer winVer("app.winVer");
  const std::string version = CallNative(winVer, "[]");
  // The system's name depends on the machine running the test, so only the end is checked. The
  // closing quote in the pattern makes sure that nothing follows "-bit".
  EXPECT_NE(version.find("-bit\""), std::string::npos) << version;
  mirel::js::JsToStrModel model("app.toStrModel");
  EXPECT_EQ(CallNative(model, "['00000000']"), "\"UNKOWN\"");
  // The unit code picks the sub-type row, given as a number or as decimal digits (leading zeros allowed).
  const std::pair<const char*, const char*> models[] = {
      {"['00C20000', 163]", "\"WKL-767-mA\""},
      {"['00c20000', '166']", "\"WKL-767\""},
      {"['002A0000', '0181']", "\"KL-77i-P\""},
      {"['002A0000', '181']", "\"KL-77i-P\""},
      {"['002A0000']", "\"KL-77i\""},
      {"['002A0000', null]", "\"KL-77i\""},
      {"['002A0000', '0xB5']", "throw:'unitCode' value is invalid."},
      {"['002A0000', '00256']", "throw:'unitCode' value is invalid."},
      {"['002A0000', 1.5]", "throw:'unitCode' value is invalid."},
  };
  // 181 is 0xB5, yet '0xB5' is refused because only decimal digits count. '00256' loses its zeros
  // and is still above 255. A null unit code gives the same model as none at all.
  for (const auto& [args, answer] : models) EXPECT_EQ(CallNative(model, args), answer) << args;
}

// DescribeSystem is static and takes all its input as arguments, so this table needs neither the
// environment nor a particular machine.
TEST(FunctionsNative, SystemDescriptionTable) {
  struct Case {
    // In the first row NAME comes before PRETTY_NAME and must still lose to it. The second has an
    // unquoted value and a machine without "64". The third has no name, so the kernel stands
    // without brackets. In the last only the machine is known, and the text stays empty.
    std::string osRelease, sysname, release, machine, text;
  } cases[] = {
      {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Linux", "6.1.0", "x86_64",
       "Debian GNU/Linux 12 (bookworm) (Linux 6.1.0), 64-bit"},
      {"NAME=Alpine\n", "Linux", "5.10", "armv7l", "Alpine (Linux 5.10), 32-bit"},
      {"", "Linux", "6.1.0", "aarch64", "Linux 6.1.0, 64-bit"},
      {"", "", "", "i686", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(mirel::js::JsWinVer::DescribeSystem(c.osRelease, c.sysname, c.release, c.machine), c.text);
}
