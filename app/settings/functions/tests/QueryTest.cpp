// The saving, window and message queries called directly: argument errors,
// answers, the files they write, and saves running side by side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/settings/SettingsFiles.h"
#include "app/settings/functions/Functions.h"
#include "app/settings/functions/Services.h"
#include "app/settings/functions/tests/FunctionsTestSupport.h"
#include "platform/Clock.h"

using namespace mirel::cef;
using functionstest::Answer;
using functionstest::Env;
using functionstest::ReadFile;
using functionstest::Record;
using functionstest::RunQuery;

// Each row runs one query with a bad argument and no browser. The services must be set first,
// which is why Env() is called although its folders are not used.
TEST(FunctionsQuery, ArgumentErrorTable) {
  Env();
  struct Case {
    JsQueryFunctionRef function;
    std::string arg;
    int32_t code;
    std::string text;
  } cases[] = {
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"), "[]", 0, "'arg' must have type object."},
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"), "{\"receiveVersionUpInfo\":true}", 0,
       "is not found"},
      {std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "{}", 0,
       "'arg' must have type array."},
      {std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords"),
       "[{\"model\":\"\",\"serial\":\"1\",\"password\":\"p\"}]", 0, "'arg[0].model' value is invalid."},
      {std::make_shared<JsProxySettingsSave>("app.saveProxySettings"), "5", 0,
       "'arg' must have type object."},
      {std::make_shared<JsBrowseForFolder>("app.browseForFolder"), "5", -1, "'arg' must have type object."},
      {std::make_shared<JsSetWindowText>("app.setWindowText"), "5", 0, "'title' must have type string."},
      {std::make_shared<JsExit>("app.exit"), "1", 0, "'arg' must have type boolean."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "[]", 0, "'arg' must have type object."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{\"btn\":\"retry\"}", 0,
       "'btn' value is invalid."},
      {std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{\"icon\":\"stop\"}", 0,
       "'icon' value is invalid."},
  };
  for (const auto& c : cases) {
    Answer a = RunQuery(c.function, c.arg);
    EXPECT_FALSE(a.success) << c.arg;
    EXPECT_EQ(a.code, c.code) << c.arg;
    // The message is searched for inside the text rather than compared whole, because an error
    // answer can be JSON wrapped around the message.
    EXPECT_NE(a.text.find(c.text), std::string::npos) << c.arg << " → " << a.text;
  }
  // Nothing was closed by the refused app.exit.
  std::lock_guard<std::mutex> lock(Record().m);
  // Record() outlives each test, so this also relies on AnswerShapes clearing the closes it
  // causes.
  EXPECT_TRUE(Record().closes.empty());
}

// Successful queries do not share one answer: the settings and password saves give the result code
// "0", while the proxy save and the window title give "null".
TEST(FunctionsQuery, AnswerShapes) {
  Env();
  struct Case {
    JsQueryFunctionRef function;
    std::string arg, text;
  } cases[] = {
      {std::make_shared<JsCommonSettingsSave>("app.saveSettings"),
       R"({"receiveVersionUpInfo":false,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})",
       "0"},
      {std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "[]", "0"},
      {std::make_shared<JsProxySettingsSave>("app.saveProxySettings"),
       R"({"enable":true,"host":"proxy","port":8080,"auth":false})", "null"},
      {std::make_shared<JsSetWindowText>("app.setWindowText"), "\"title\"", "null"},
  };
  for (const auto& c : cases) {
    Answer a = RunQuery(c.function, c.arg);
    EXPECT_TRUE(a.success) << c.arg << " → " << a.code << " " << a.text;
    EXPECT_EQ(a.text, c.text) << c.arg;
  }
  // app.exit answers "null", then asks for the close: null and true close
  // without asking the page, false asks it. The answer is out by then.
  for (const auto& [arg, force] : {std::pair<std::string, bool>{"null", true}, {"false", false}}) {
    Answer a = RunQuery(std::make_shared<JsExit>("app.exit"), arg);
    EXPECT_TRUE(a.success) << arg;
    EXPECT_EQ(a.text, "null") << arg;
    bool closed = false;
    // The close may be asked for on another thread after RunQuery has returned, so it is polled
    // for: 500 rounds of 10 ms give it about five seconds.
    for (int i = 0; i < 500 && !closed; ++i) {
      {
        // The lock ends with this block, before the sleep. Held across the sleep, it would keep
        // closeMain from recording the close being waited for.
        std::lock_guard<std::mutex> lock(Record().m);
        closed = !Record().closes.empty();
        if (closed) {
          // Comparing the whole vector also proves that exactly one close was asked for.
          EXPECT_EQ(Record().closes, std::vector<bool>{force}) << arg;
          // Had the close come first, its snapshot would be one short: with 5 answers out now it
          // would hold 4.
          EXPECT_EQ(Record().answersAtClose, std::vector<int>{Record().answers}) << arg;
          // Emptied for the next round and for other tests that expect no closes.
          Record().closes.clear();
          Record().answersAtClose.clear();
        }
      }
      if (!closed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(closed) << arg;
  }
  // Without a main window no box is shown.
  Answer box = RunQuery(std::make_shared<mirel::js::JsMessageBox>("app.showMessage"), "{}");
  EXPECT_FALSE(box.success);
  EXPECT_EQ(box.code, -1);
}

// The test program shares one set of files, so three saves first bring all of them to known
// values, whatever ran before.
TEST(FunctionsQuery, SettingsScriptFollowsTheFiles) {
  const auto& folders = Env();
  RunQuery(std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords"), "[]");
  RunQuery(std::make_shared<JsProxySettingsSave>("app.saveProxySettings"),
           R"({"enable":false,"host":"","port":0,"auth":false,"user":"","password":""})");
  RunQuery(
      std::make_shared<JsCommonSettingsSave>("app.saveSettings"),
      R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})");
  // The keys come out in alphabetical order, not in the order they were sent, because picojson
  // keeps an object's members in a sorted map. That makes an exact text comparison possible.
  EXPECT_EQ(
      JsInitAppSettings::BuildSettingsScript(),
      "app.settings=app.settings||{};app.settings.env={\"title\":\"Desk\",\"version\":\"1.2.3\"};"
      "app.settings.common={\"autoSaveDevicePassword\":true,\"receiveVersionUpInfo\":true,\"sendErrorInfo\":"
      "true,"
      "\"sendUsageInfo\":true};app.settings.password=[];app.settings.proxy={\"auth\":false,\"enable\":false,"
      "\"host\":\"\",\"password\":\"\",\"port\":0,\"user\":\"\"};");
  // Another process changes the file: the next script shows the change.
  DevicePasswordsFile other;
  // A second file object on the same path plays the other process; the object behind the services
  // is not told of its change.
  ASSERT_TRUE(other.Open(folders.share + "/AppData2.dat", nullptr));
  // The serial is a number here and eight hexadecimal digits in the script: 0x12 becomes
  // "00000012".
  other.Replace({{"KL-1", 0x12, "pw"}});
  ASSERT_EQ(other.SaveAndStamp(), 0);
  EXPECT_NE(JsInitAppSettings::BuildSettingsScript().find(
                "app.settings.password=[{\"model\":\"KL-1\",\"password\":\"pw\",\"serial\":\"00000012\"}];"),
            std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat((folders.share + "/AppData2.dat").c_str(), &st), 0);
  // The file holds passwords, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Serials are compared as hexadecimal numbers, not as text, and an upsert that leaves the list as
// it was must not touch the file.
TEST(FunctionsQuery, UpsertMergesBySerialAndWritesOnlyChanges) {
  const auto& folders = Env();
  auto save = std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords");
  auto upsert = std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords");
  ASSERT_TRUE(RunQuery(save, R"([{"model":"A","serial":"10","password":"p"}])").success);
  const std::string path = folders.share + "/AppData2.dat";
  struct stat before {
  }, after{};
  ASSERT_EQ(stat(path.c_str(), &before), 0);
  // The empty list brings nothing to merge. In the second request "0010" is the number 0x10, the
  // same as the stored "10", with the same model and password, so it changes nothing either.
  for (const char* same : {"[]", R"([{"model":"A","serial":"0010","password":"p"}])"}) {
    Answer a = RunQuery(upsert, same);
    EXPECT_TRUE(a.success);
    EXPECT_EQ(a.text, "0");
  }
  ASSERT_EQ(stat(path.c_str(), &after), 0);
  // A new inode would show that the file was replaced by another; the modification time below
  // would show a rewrite in place.
  EXPECT_EQ(before.st_ino, after.st_ino) << "nothing changed, nothing written";
  EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);

  // Both items carry serial 20, so the second overrides the first within one request: model C with
  // password y is stored and B is gone. The entry for serial 10 was not mentioned and stays.
  Answer a = RunQuery(
      upsert, R"([{"model":"B","serial":"20","password":"x"},{"model":"C","serial":"20","password":"y"}])");
  EXPECT_TRUE(a.success);
  picojson::value stored;
  // Read from the disk, not from the list in memory, so the merge is known to have been written.
  ASSERT_EQ(LoadEncryptedJson(path, stored), 0);
  EXPECT_EQ(
      stored.get("data").serialize(),
      R"([{"model":"A","password":"p","serial":"00000010"},{"model":"C","password":"y","serial":"00000020"}])");
}

// Provokes write errors with a file size limit. SIGXFSZ has to be ignored for that, because by
// default it ends the process; ignored, it lets the write return an error that the save can
// handle.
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
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tiny = saved;
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again afterwards without special rights.
  tiny.rlim_cur = 8;
  setrlimit(RLIMIT_FSIZE, &tiny);
  // The pauses between the runs are waits of the platform clock: none is
  // slept at scale 0, and the clock counts each.
  const quorvel::platform::ScopedTimeScale noWaiting(0);
  // The clock runs on from earlier tests, so only the difference across this one query counts.
  const int64_t waitedBefore = quorvel::platform::VirtualMillis();
  Answer a = RunQuery(
      save,
      R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})");
  const int64_t waited = quorvel::platform::VirtualMillis() - waitedBefore;
  // Restored before the first expectation, since the limit holds for the whole process and would
  // also cut off failure messages going to a log file.
  setrlimit(RLIMIT_FSIZE, &saved);
  EXPECT_FALSE(a.success);
  EXPECT_EQ(a.code, -4);
  EXPECT_EQ(a.text, "-4");
  // Two pauses of 500 ms make 1000. It is a lower bound because time really spent in the saves may
  // add to it.
  EXPECT_GE(waited, 2 * 500);  // two pauses between three runs
  EXPECT_EQ(ReadFile(path), old);
}

// Swaps the share folder for a plain file, saves, and swaps it back. The folder serves the other
// tests too, so it has to return with its contents.
TEST(FunctionsQuery, FolderThatCannotBeMadeKeepsTheDataAndFreesTheFunction) {
  const auto& folders = Env();
  auto save = std::make_shared<JsCommonSettingsSave>("app.saveSettings");
  // Creates the share folder, without which the rename below would fail, and sets
  // receiveVersionUpInfo to true, so that a false seen later can only come from the refused save.
  ASSERT_TRUE(
      RunQuery(
          save,
          R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})")
          .success);
  // A plain file where the share folder should be: the folder cannot be made.
  const std::string aside = folders.share + ".aside";
  // Moved aside rather than deleted, which keeps the settings files in it.
  ASSERT_EQ(std::rename(folders.share.c_str(), aside.c_str()), 0);
  functionstest::WriteFile(folders.share, "x");
  Answer a = RunQuery(
      save,
      R"({"receiveVersionUpInfo":false,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})");
  EXPECT_FALSE(a.success);
  // This failure is answered with a JSON object holding the message, unlike a failed write, whose
  // answer text is the bare code.
  picojson::value error;
  picojson::parse(error, a.text);
  EXPECT_EQ(error.get("message").to_str(), "フォルダを作成できませんでした。'" + folders.share + "'")
      << a.text;
  // The new flags were stored before the folder was tried.
  EXPECT_FALSE(quorvel::functions::CommonSettings().Copy().receiveVersionUpInfo);
  // The plain file has to go first: a folder cannot be renamed onto an existing file.
  std::remove(folders.share.c_str());
  ASSERT_EQ(std::rename(aside.c_str(), folders.share.c_str()), 0);
  // The function is free again: the next save runs and answers.
  EXPECT_TRUE(
      RunQuery(
          save,
          R"({"receiveVersionUpInfo":true,"sendUsageInfo":true,"sendErrorInfo":true,"autoSaveDevicePassword":true})")
          .success);
}

// The upsert has to take in the changed file before it merges. When that fails, neither the file
// nor the list in memory may change.
TEST(FunctionsQuery, UpsertOverADamagedFileMergesNothing) {
  const auto& folders = Env();
  auto save = std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords");
  auto upsert = std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords");
  ASSERT_TRUE(RunQuery(save, R"([{"model":"A","serial":"10","password":"p"}])").success);
  const std::string path = folders.share + "/AppData2.dat";
  functionstest::WriteFile(path, "not scrambled json");
  // The access time is left alone and the modification time is set to a fixed value far from the
  // save just made. Without it, both writes could fall into one tick of the file clock and the
  // change might go unnoticed.
  const timespec later[2] = {{0, UTIME_OMIT}, {1234567, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  Answer a = RunQuery(upsert, R"([{"model":"B","serial":"20","password":"x"}])");
  EXPECT_FALSE(a.success);
  // The complaint is about the file's content: the argument itself is a valid array.
  EXPECT_NE(a.text.find("must have type object."), std::string::npos) << a.text;
  EXPECT_EQ(ReadFile(path), "not scrambled json");
  const auto items = quorvel::functions::DevicePasswords().Copy();
  // Still the one entry with serial 0x10 from the first save; the new item with serial 20 was not
  // added.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].serial, 0x10u);
  // A whole save writes a good file again.
  ASSERT_TRUE(RunQuery(save, "[]").success);
}

namespace {
// A page that keeps the scripts it was sent, in order. The first sender is
// held up a moment, as a thread may be anywhere between saving and sending.
class ScriptPage : public Browser {
 public:
  // Guards scripts, since several query threads may send to the page at once.
  std::mutex m;
  std::vector<std::string> scripts;
  std::atomic<bool> first{true};
  int64_t GetIdentifier() const override { return 1; }
  size_t RunningQueryCount() const override { return 0; }
  void SendProcessMessage(const std::string&, GVariant* args) override {
    // The exchange lets exactly one sender see true. It sleeps before taking the lock, so that
    // others can overtake it if nothing upstream keeps them in order. Sleeping under the lock
    // would hold them back and hide a wrong order.
    if (first.exchange(false)) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Takes over a floating reference, or adds one to a normal reference; the unref at the end
    // matches it either way.
    g_variant_ref_sink(args);
    // The script is the first child, boxed in a variant of its own, hence the second step to
    // unwrap it. Both calls return references that are released below.
    GVariant* entry = g_variant_get_child_value(args, 0);
    GVariant* text = g_variant_get_variant(entry);
    std::lock_guard<std::mutex> lock(m);
    // The string belongs to the variant, so it is copied into the vector before the variant is
    // released.
    scripts.push_back(g_variant_get_string(text, nullptr));
    g_variant_unref(text);
    g_variant_unref(entry);
    g_variant_unref(args);
  }
};
}  // namespace

// Checks two things at once: no upsert may lose the entry of another, and the scripts must reach
// the page in the order of the saves.
TEST(FunctionsQuery, UpsertsSideBySideLeaveThePageWithTheSavedList) {
  const auto& folders = Env();
  auto save = std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords");
  auto upsert = std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords");
  ASSERT_TRUE(RunQuery(save, "[]").success);
  auto page = std::make_shared<ScriptPage>();
  std::vector<std::thread> threads;
  // The serials 200 to 207 all differ, so each thread adds an entry of its own and no two merge.
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      RunQuery(upsert, R"([{"model":"M","serial":")" + std::to_string(200 + i) + R"(","password":"p"}])",
               page);
    });
  // All threads must be done before the file and the page are read, and before the locals they
  // captured by reference go away.
  for (auto& t : threads) t.join();
  picojson::value stored;
  ASSERT_EQ(LoadEncryptedJson(folders.share + "/AppData2.dat", stored), 0);
  // Two upserts that both started from the same old list would leave fewer than eight.
  EXPECT_EQ(stored.get("data").get<picojson::array>().size(), 8u);
  std::lock_guard<std::mutex> lock(page->m);
  // Each upsert changes the list, and so each sends one script.
  ASSERT_EQ(page->scripts.size(), 8u);
  // The last script the page runs holds the list that is on disk.
  EXPECT_EQ(page->scripts.back(), "app.settings.password=" + stored.get("data").serialize() + ";");
}

// Calls the static conversion functions directly, without services or a dialog. The names are
// matched exactly, so "OK" is refused while "ok" is known, and an empty icon name is accepted with
// style 0.
TEST(FunctionsQuery, MessageBoxStylesAndAnswers) {
  struct Style {
    const char* text;
    bool button;
    int style;  // -1: refused
  } styles[] = {
      {"ok", true, 0},           {"okcancel", true, 1},
      {"yesno", true, 4},        {"retry", true, -1},
      {"OK", true, -1},          {"", false, 0},
      {"warning", false, 0x30},  {"information", false, 0x40},
      {"question", false, 0x20}, {"error", false, 0x10},
      {"stop", false, -1},
  };
  for (const auto& s : styles) {
    int style = -1;
    const bool known = s.button ? mirel::js::JsMessageBox::ButtonStyle(s.text, style)
                                : mirel::js::JsMessageBox::IconStyle(s.text, style);
    EXPECT_EQ(known, s.style >= 0) << s.text;
    // For a refused name only the return value counts; the style is not looked at.
    if (known) {
      EXPECT_EQ(style, s.style) << s.text;
    }
  }
  // Results without a name of their own, here 3 and 0, give an empty text.
  const std::pair<int, const char*> answers[] = {{1, "ok"}, {2, "cancel"}, {6, "yes"},
                                                 {7, "no"}, {3, ""},       {0, ""}};
  for (const auto& [result, text] : answers)
    EXPECT_EQ(mirel::js::JsMessageBox::AnswerText(result), text) << result;
}

// Mixes two functions on one file: even threads save a whole list of one item, odd threads upsert
// one. Every call must succeed, whichever order they fall into.
TEST(FunctionsQuery, SavesOfOneFileFromSeveralFunctionsRunSideBySide) {
  const auto& folders = Env();
  auto save = std::make_shared<JsDevicePasswordsSave>("app.saveDevicePasswords");
  auto upsert = std::make_shared<JsDevicePasswordsUpsert>("app.upsertDevicePasswords");
  ASSERT_TRUE(RunQuery(save, "[]").success);
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element and needs no lock.
  std::vector<Answer> answers(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      const std::string item =
          R"([{"model":"M","serial":")" + std::to_string(100 + i) + R"(","password":"p"}])";
      // The two pointers have different types, so both are converted to the common one for the
      // conditional to compile.
      answers[size_t(i)] = RunQuery(i % 2 ? JsQueryFunctionRef(upsert) : JsQueryFunctionRef(save), item);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& a : answers) EXPECT_TRUE(a.success) << a.text;
  // Whatever the order, the file holds one whole list that the last save wrote.
  picojson::value stored;
  ASSERT_EQ(LoadEncryptedJson(folders.share + "/AppData2.dat", stored), 0);
  EXPECT_TRUE(stored.get("data").is<picojson::array>());
  // The count depends on the order. A save leaves just its own item, so 1 remains if a save comes
  // last, and 5 if all four upserts follow the last save.
  EXPECT_GE(stored.get("data").get<picojson::array>().size(), 1u);
}
