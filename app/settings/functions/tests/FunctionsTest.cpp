// The script functions called directly: argument errors, answers and their
// effects, with private folders and a recording stand-in for the desktop.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <mutex>
#include <vector>

#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Services.h"
#include "app/settings/functions/tests/FunctionsTestSupport.h"
#include "app/util/TextUtil.h"
#include "platform/Folders.h"

using namespace mirel::cef;
using functionstest::Answer;
using functionstest::CallNative;
using functionstest::NewFolder;
using functionstest::ReadFile;
using functionstest::RunQuery;
using functionstest::WriteFile;

namespace {

struct Recorded {
  std::mutex m;
  std::vector<std::string> uris;
  std::vector<bool> closes;
};
Recorded& Record() {
  static Recorded r;
  return r;
}

struct Folders {
  std::string program, doc, share;
};

// One set of folders and services for the whole test program.
const Folders& Env() {
  static Folders f = [] {
    Folders folders{NewFolder("program"), NewFolder("home") + "/Documents/App", ""};
    folders.share = folders.doc + "/../Share";
    quorvel::functions::Services s;
    s.programFolder = folders.program;
    s.documentFolder = folders.doc;
    s.shareFolder = NewFolder("share") + "/Share";
    folders.share = s.shareFolder;
    s.appName = "Desk";
    s.appVersion = "1.2.3";
    s.runOnUi = [](std::function<void()> fn) { fn(); };
    s.mainWindow = []() -> GtkWindow* { return nullptr; };
    s.closeMain = [](bool force) {
      std::lock_guard<std::mutex> lock(Record().m);
      Record().closes.push_back(force);
    };
    s.openUri = [](const std::string& uri) {
      std::lock_guard<std::mutex> lock(Record().m);
      Record().uris.push_back(uri);
      return true;
    };
    s.launcherGraceMs = 300;
    quorvel::functions::SetServices(s);
    JsSettingsSaveBase::SetRetryDelayForTesting(20);
    // A stand-in launcher that writes its arguments, one a line, and takes a moment.
    const std::string launcher = folders.program + "/PlotLauncher";
    WriteFile(launcher, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/argv.txt\"\nsleep 0.2\n");
    chmod(launcher.c_str(), 0755);
    return folders;
  }();
  return f;
}

// The message of an error made from code 0 and an object.
std::string ErrorObject(const char* key, const std::string& path, const char* msg) {
  picojson::object o;
  o["code"] = picojson::value(int64_t(0));
  o["msg"] = picojson::value(std::string(msg));
  o[key] = picojson::value(path);
  return "throw:" + picojson::value(o).serialize();
}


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
  };
  for (const auto& c : cases) EXPECT_EQ(CallNative(*c.function, c.args), "throw:" + c.error) << c.args;
  // A bad encode is found after the folder is made, and no file is written.
  struct stat st {};
  EXPECT_NE(stat((folders.doc + "/bad-encode.txt").c_str(), &st), 0);
}

TEST(FunctionsNative, TextRoundTripsInEveryForm) {
  auto load = Make<JsFileLoadText>("app.loadText");
  auto save = Make<JsFileSaveText>("app.saveText");
  const std::string text = "'A\\u3042\\u00e9\\ud83d\\ude00z'";
  for (const char* options : {"{encode:'utf8'}", "{encode:'utf16'}", "{encode:'utf8', encrypt:true}",
                              "{encode:'utf16', encrypt:true}"}) {
    const std::string name = std::string("'rt/") + std::to_string(std::hash<std::string>()(options)) + ".txt'";
    ASSERT_EQ(CallNative(save, "['share', " + name + ", " + text + ", " + options + "]"), "undefined") << options;
    EXPECT_EQ(CallNative(load, "['share', " + name + ", " + options + "]"), "\"Aあé😀z\"") << options;
  }
  // The legacy code page keeps what it can hold.
  ASSERT_EQ(CallNative(save, "['doc', 'mb.txt', 'A\\u3042', {}]"), "undefined");
  EXPECT_EQ(ReadFile(Env().doc + "/mb.txt"), "A\x82\xA0");
  EXPECT_EQ(CallNative(load, "['doc', 'mb.txt', {}]"), "\"Aあ\"");
  // A scrambled file read plainly gives the scrambled bytes; a plain one read scrambled fails.
  ASSERT_EQ(CallNative(save, "['share', 'scr.txt', 'A\\u3042', {encrypt:true}]"), "undefined");
  EXPECT_EQ(CallNative(load, "['share', 'scr.txt', {encrypt:true}]"), "\"Aあ\"");
  const std::string scrambled = CallNative(load, "['share', 'scr.txt', {encode:'utf8'}]");
  EXPECT_EQ(scrambled.rfind("throw:", 0), std::string::npos);
  EXPECT_EQ(scrambled.find("Aあ"), std::string::npos);
  const std::string failed = CallNative(load, "['doc', 'mb.txt', {encrypt:true}]");
  EXPECT_EQ(failed.rfind("throw:JsFileLoadText::LoadData #1(-", 0), 0u) << failed;
}

TEST(FunctionsNative, SaveKeepsExistingFilesAndReportsFailures) {
  const auto& folders = Env();
  auto save = Make<JsFileSaveText>("app.saveText");
  ASSERT_EQ(CallNative(save, "['share', 'sub/one.txt', 'A', {encode:'utf16'}]"), "undefined");
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x41\x00", 4));
  EXPECT_EQ(CallNative(save, "['share', 'sub/one.txt', 'B', {encode:'utf16'}]"),
            "throw:指定したファイルは既に存在します。");
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x41\x00", 4));
  ASSERT_EQ(CallNative(save, "['share', 'sub/one.txt', 'B', {encode:'utf16', overwrite:true}]"), "undefined");
  EXPECT_EQ(ReadFile(folders.share + "/sub/one.txt"), std::string("\xFF\xFE\x42\x00", 4));
  // A write that cannot happen is reported, not answered as success.
  mkdir((folders.share + "/sub/taken").c_str(), 0700);
  EXPECT_EQ(CallNative(save, "['share', 'sub/taken', 'B', {overwrite:true}]"), "throw:ファイルを作成できませんでした。");
  // A file where a folder should be.
  EXPECT_EQ(CallNative(save, "['share', 'sub/one.txt/x.txt', 'B', {}]"),
            "throw:フォルダを作成できませんでした。'" + folders.share + "/sub/one.txt'");
  // No base folder.
  JsFileSaveText bare("app.saveText");
  EXPECT_EQ(CallNative(bare, "['doc', 'a.txt', 'x', {}]"), "throw:JsFileFolderArguments::GetFilePath #1");
  EXPECT_EQ(CallNative(bare, "['share', 'a.txt', 'x', {}]"), "throw:JsFileFolderArguments::GetFilePath #2");
}

TEST(FunctionsNative, FolderFunctions) {
  const auto& folders = Env();
  JsGetFolderPath folderPath("app.getFolderPath");
  folderPath.SetFolder(L"AppDoc", Utf8ToWString(folders.doc));
  folderPath.SetFolder(L"ModuleDir", Utf8ToWString(folders.program));
  EXPECT_EQ(CallNative(folderPath, "['UserDoc']"), "\"" + quorvel::platform::DocumentsFolder() + "\"");
  EXPECT_EQ(CallNative(folderPath, "['AppDoc']"), "\"" + folders.doc + "\"");
  EXPECT_EQ(CallNative(folderPath, "['ModuleDir']"), "\"" + folders.program + "\"");

  JsOpenFolder openFolder("app.openFolder");
  WriteFile(folders.program + "/file.txt", "x");
  EXPECT_EQ(CallNative(openFolder, "['" + folders.program + "/file.txt']"),
            ErrorObject("path", folders.program + "/file.txt", "指定されたパスが見つかりませんでした。"));
  EXPECT_EQ(CallNative(openFolder, "['" + folders.program + "']"), "undefined");
  std::lock_guard<std::mutex> lock(Record().m);
  ASSERT_FALSE(Record().uris.empty());
  EXPECT_EQ(Record().uris.back(), "file://" + folders.program);
}

TEST(FunctionsNative, LauncherGetsItsExactArgumentsAndIsWaitedFor) {
  const auto& folders = Env();
  JsPlotLauncher launcher("app.plotLauncher");
  const std::string record = folders.program + "/a record \"file\".klz";
  WriteFile(record, "x");
  struct Case {
    std::string extra;
    std::string argv;
  } cases[] = {
      {"", "lang=eng\nappend=true\narg=" + record + "\n"},
      {", false, 'JPN'", "lang=jpn\nappend=false\narg=" + record + "\n"},
  };
  for (const auto& c : cases) {
    std::remove((folders.program + "/argv.txt").c_str());
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(CallNative(launcher, "[" + picojson::value(record).serialize() + c.extra + "]"), "undefined");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(ReadFile(folders.program + "/argv.txt"), c.argv);
    EXPECT_GE(took, std::chrono::milliseconds(200 + 300));  // the launcher's life, then the pause
  }
  EXPECT_EQ(CallNative(launcher, "['" + folders.program + "/none.klz']"),
            ErrorObject("path", folders.program + "/none.klz", "指定されたファイルが見つかりませんでした。"));
}

TEST(FunctionsNative, ExecuteStartsOnlyProgramsOfTheProgramFolder) {
  const auto& folders = Env();
  JsExecute execute("app.execute");
  EXPECT_EQ(CallNative(execute, "['Missing']"),
            ErrorObject("name", folders.program + "/Missing", "指定されたファイルが見つかりませんでした。"));
  WriteFile(folders.program + "/Tool", "#!/bin/sh\ntouch \"$(dirname \"$0\")/tool-ran\"\n");
  chmod((folders.program + "/Tool").c_str(), 0755);
  EXPECT_EQ(CallNative(execute, "['Tool']"), "undefined");
  struct stat st {};
  for (int i = 0; i < 200 && stat((folders.program + "/tool-ran").c_str(), &st) != 0; ++i) usleep(10000);
  EXPECT_EQ(stat((folders.program + "/tool-ran").c_str(), &st), 0);
}

TEST(FunctionsNative, SystemAndTextAnswers) {
  Env();
  JsStrToMbsArray mbs("app.strToMbsArray");
  EXPECT_EQ(CallNative(mbs, "['A']"), "[65]");
  EXPECT_EQ(CallNative(mbs, "['\\u3042']"), "[130,160]");  // lead byte first
  EXPECT_EQ(CallNative(mbs, "['']"), "[]");
  mirel::js::JsOpenBrowser browser("app.openBrowser");
  EXPECT_EQ(CallNative(browser, "['HTTPS://example.com/x']"), "undefined");
  {
    std::lock_guard<std::mutex> lock(Record().m);
    EXPECT_EQ(Record().uris.back(), "HTTPS://example.com/x");
  }
  mirel::js::JsWinVer winVer("app.winVer");
  const std::string version = CallNative(winVer, "[]");
  EXPECT_NE(version.find("-bit\""), std::string::npos) << version;
  mirel::js::JsToStrModel model("app.toStrModel");
  EXPECT_EQ(CallNative(model, "['00000000']"), "\"UNKOWN\"");
  EXPECT_EQ(CallNative(model, "['00000000', '161']"), CallNative(model, "['00000000', 161]"));
}

TEST(FunctionsNative, SystemDescriptionTable) {
  struct Case {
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

// ---------------------------------------------------------------- queries

TEST(FunctionsQuery, ArgumentErrorTable) {
  Env();
  struct Case {
    JsQueryFunctionRef function;
    std::string arg;
    int32_t code;
    std::string text;
  } cases[] = {
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"), "[]", 0, "'arg' must have type object."},
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"), "{\"receiveVersionUpInfo\":true}", 0, "is not found"},
      {std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "{}", 0, "'arg' must have type array."},
      {std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords"),
       "[{\"model\":\"\",\"serial\":\"1\",\"password\":\"p\"}]", 0, "'arg[0].model' value is invalid."},
      {std::make_shared<JsProxySettingsSave>("app.saveProxySettings"), "5", 0, "'arg' must have type object."},
      {std::make_shared<JsBrowseForFolder>("app.browseForFolder"), "5", -1, "'arg' must have type object."},
      {std::make_shared<JsSetWindowText>("app.setWindowText"), "5", 0, "'title' must have type string."},
      {std::make_shared<JsExit>("app.exit"), "1", 0, "'arg' must have type boolean."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "[]", 0, "'arg' must have type object."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{\"btn\":\"retry\"}", 0, "'btn' value is invalid."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{\"icon\":\"stop\"}", 0, "'icon' value is invalid."},
  };
  for (const auto& c : cases) {
    Answer a = RunQuery(c.function, c.arg);
    EXPECT_FALSE(a.success) << c.arg;
    EXPECT_EQ(a.code, c.code) << c.arg;
    EXPECT_NE(a.text.find(c.text), std::string::npos) << c.arg << " → " << a.text;
  }
  // Nothing was closed by the refused app.exit.
  std::lock_guard<std::mutex> lock(Record().m);
  EXPECT_TRUE(Record().closes.empty());
}

TEST(FunctionsQuery, AnswerShapes) {
  Env();
  struct Case {
    JsQueryFunctionRef function;
    std::string arg, text;
  } cases[] = {
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"),
       R"({"receiveVersionUpInfo":false,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})", "0"},
      {std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "[]", "0"},
      {std::make_shared<JsProxySettingsSave>("app.saveProxySettings"),
       R"({"enable":true,"host":"proxy","port":8080,"auth":false})", "null"},
      {std::make_shared<JsSetWindowText>("app.setWindowText"), "\"title\"", "null"},
      {std::make_shared<JsExit>("app.exit"), "null", "null"},
      {std::make_shared<JsExit>("app.exit"), "false", "null"},
  };
  for (const auto& c : cases) {
    Answer a = RunQuery(c.function, c.arg);
    EXPECT_TRUE(a.success) << c.arg << " → " << a.code << " " << a.text;
    EXPECT_EQ(a.text, c.text) << c.arg;
  }
  std::lock_guard<std::mutex> lock(Record().m);
  EXPECT_EQ(Record().closes, (std::vector<bool>{true, false}));
  // Without a main window no box is shown.
  Answer box = RunQuery(std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{}");
  EXPECT_FALSE(box.success);
  EXPECT_EQ(box.code, -1);
}

TEST(FunctionsQuery, SettingsScriptFollowsTheFiles) {
  const auto& folders = Env();
  RunQuery(std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "[]");
  RunQuery(std::make_shared<JsProxySettingsSave>("app.saveProxySettings"),
           R"({"enable":false,"host":"","port":0,"auth":false,"user":"","password":""})");
  RunQuery(std::make_shared<JsCommonSettingsSave>("app.saveSettings"),
           R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})");
  EXPECT_EQ(JsInitAppSettings::BuildSettingsScript(),
            "app.settings=app.settings||{};app.settings.env={\"title\":\"Desk\",\"version\":\"1.2.3\"};"
            "app.settings.common={\"autoSaveDevicePassword\":true,\"receiveVersionUpInfo\":true,\"sendErrorInfo\":true,"
            "\"sendUsageInfo\":true};app.settings.password=[];app.settings.proxy={\"auth\":false,\"enable\":false,"
            "\"host\":\"\",\"password\":\"\",\"port\":0,\"user\":\"\"};");
  // Another process changes the file: the next script shows the change.
  DevicePasswordsFile other;
  ASSERT_TRUE(other.Open(folders.share + "/AppData2.dat", nullptr));
  other.Replace({{"KL-1", 0x12, "pw"}});
  ASSERT_EQ(other.SaveAndStamp(), 0);
  EXPECT_NE(JsInitAppSettings::BuildSettingsScript().find(
                "app.settings.password=[{\"model\":\"KL-1\",\"password\":\"pw\",\"serial\":\"00000012\"}];"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((folders.share + "/AppData2.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FunctionsQuery, UpsertMergesBySerialAndWritesOnlyChanges) {
  const auto& folders = Env();
  auto save = std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords");
  auto upsert = std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords");
  ASSERT_TRUE(RunQuery(save, R"([{"model":"A","serial":"10","password":"p"}])").success);
  const std::string path = folders.share + "/AppData2.dat";
  struct stat before {}, after {};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  for (const char* same : {"[]", R"([{"model":"A","serial":"0010","password":"p"}])"}) {
    Answer a = RunQuery(upsert, same);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.text, "0");
  }
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino) << "nothing changed, nothing written";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  Answer a = RunQuery(upsert, R"([{"model":"B","serial":"20","password":"x"},{"model":"C","serial":"20","password":"y"}])");
  EXPECT_TRUE(a.success);
  picojson::value stored;
  ASSERT_EQ(LoadEncryptedJson(path, stored), 0);
  EXPECT_EQ(stored.get("data").serialize(),
            R"([{"model":"A","password":"p","serial":"00000010"},{"model":"C","password":"y","serial":"00000020"}])");
}

TEST(FunctionsQuery, FailedSaveRetriesAndKeepsTheOldFile) {
  const auto& folders = Env();
  auto save = std::make_shared<JsCommonSettingsSave>("app.saveSettings");
  const std::string flags =
      R"({"receiveVersionUpInfo":false,"sendUsageInfo":false,"sendErrorInfo":false,"autoSaveDevicePassword":false})";
  ASSERT_TRUE(RunQuery(save, flags).success);
  const std::string path = folders.share + "/AppData1.dat";
  const std::string old = ReadFile(path);
  // No file may grow beyond a few bytes: every save run fails while writing.
  signal(SIGXFSZ, SIG_IGN);
  rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  auto start = std::chrono::steady_clock::now();
  Answer a = RunQuery(save, R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})");
  auto took = std::chrono::steady_clock::now() - start;
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(a.success);
  EXPECT_EQ(a.code, -4);
  EXPECT_EQ(a.text, "-4");
  EXPECT_GE(took, std::chrono::milliseconds(2 * 20));  // two waits between three runs
  EXPECT_EQ(ReadFile(path), old);
}

TEST(FunctionsQuery, MessageBoxStylesAndAnswers) {
  struct Style {
    const char* text;
    bool button;
    int style;  // -1: refused
  } styles[] = {
      {"ok", true, 0},        {"okcancel", true, 1},  {"yesno", true, 4},      {"retry", true, -1},
      {"OK", true, -1},       {"", false, 0},         {"warning", false, 0x30}, {"information", false, 0x40},
      {"question", false, 0x20}, {"error", false, 0x10}, {"stop", false, -1},
  };
  for (const auto& s : styles) {
    int style = -1;
    const bool known = s.button ? mirel::js::JsMessageBox::ButtonStyle(s.text, style)
                                : mirel::js::JsMessageBox::IconStyle(s.text, style);
    EXPECT_EQ(known, s.style >= 0) << s.text;
    if (known) {
      EXPECT_EQ(style, s.style) << s.text;
    }
  }
  const std::pair<int, const char*> answers[] = {{1, "ok"}, {2, "cancel"}, {6, "yes"}, {7, "no"}, {3, ""}, {0, ""}};
  for (const auto& [result, text] : answers) EXPECT_EQ(mirel::js::JsMessageBox::AnswerText(result), text) << result;
}
