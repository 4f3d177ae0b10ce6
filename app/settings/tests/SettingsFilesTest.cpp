/*
 * Checks the three scrambled JSON settings files in temporary folders: defaults written on first
 * open, private modes, save and load codes, content checks and reloading by file time. Content
 * tests hand plain JSON to DoParseFile through ParseError; file tests go through Open, Replace and
 * SaveAndStamp, with WriteScrambled planting content made outside the classes. Replace changes
 * memory alone, so new values reach the disk, or a second object on the same path, after a save.
 * Open comes before SaveAndStamp and LoadIfChanged, which take no path of their own.
 */
#include "app/settings/SettingsFiles.h"

#include "base/Scrambler.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace {

using qvtest::ReadFile;
using qvtest::TempFolder;
using qvtest::WriteFile;

// Writes `json` scrambled with the settings key, as the program would.
void WriteScrambled(const std::string& p, const std::string& json,
                    const std::string& key = kSettingsFileKey) {
  // The 64 spare bytes leave room for scrambled output that is longer than the JSON; the buffer is
  // cut back to the returned length below.
  std::string out(json.size() + 64, '\0');
  int n = quorvel::ScrambleData(reinterpret_cast<const uint8_t*>(json.data()), json.size(),
                                reinterpret_cast<uint8_t*>(out.data()), out.size(), key);
  // A failed ASSERT leaves this helper but not the calling test, which then goes on without the
  // file.
  ASSERT_GT(n, 0);
  out.resize(static_cast<size_t>(n));
  WriteFile(p, out);
}

// Runs the envelope and data checks on plain JSON, with no file or scrambling involved, and turns
// the result into text: the exception's message in UTF-8, or "ok". An accepted text stays loaded
// in `file`, so callers can look at it afterwards.
std::string ParseError(EncryptFileBase& file, const std::string& json) {
  picojson::value v;
  std::string err = picojson::parse(v, json);
  // The text must be well-formed JSON, or the result would say nothing about the checks in
  // DoParseFile.
  EXPECT_TRUE(err.empty()) << json;
  try {
    // The empty string is the path of the root value, which is why a wrong root type is reported
    // with '' as its name.
    file.DoParseFile(v, "");
  } catch (const mirel::Exception& e) {
    return WStringToUtf8(e.message);
  }
  return "ok";
}

}  // namespace

TEST(AppSettingsFiles, FirstOpenWritesPrivateScrambledDefaultsThatRoundTrip) {
  TempFolder dir;
  const std::string share = dir.path() + "/share/sub";
  // Neither "share" nor "sub" exists yet, so this also covers creating the parent level.
  ASSERT_TRUE(EnsureSettingsFolder(share));
  struct stat st {};
  ASSERT_EQ(::stat(share.c_str(), &st), 0);
  // The mask drops the file-type bits that stat puts in st_mode and leaves the permission bits to
  // compare.
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ProxySettingsFile proxy;
  std::string reported;
  // The folder exists but the file does not, so Open writes the defaults itself. That counts as
  // success and the error callback stays silent.
  ASSERT_TRUE(proxy.Open(share + "/AppData3.dat", [&](const std::string& p) { reported = p; }));
  EXPECT_TRUE(reported.empty());
  ASSERT_EQ(::stat((share + "/AppData3.dat").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  proxy.Replace({true, "10.0.0.1", 3128, true, "alice", "s3cret-pw"});
  ASSERT_EQ(proxy.SaveAndStamp(), 0);
  ASSERT_EQ(::stat((share + "/AppData3.dat").c_str(), &st), 0);
  // Checked a second time because a save that puts a new file in place of the old one could lose
  // the mode set at the first write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Scrambled: neither the envelope nor the secret is readable in the file.
  std::string bytes = ReadFile(share + "/AppData3.dat");
  EXPECT_EQ(bytes.find("format"), std::string::npos);
  EXPECT_EQ(bytes.find("s3cret-pw"), std::string::npos);

  picojson::value loaded;
  ASSERT_EQ(LoadEncryptedJson(share + "/AppData3.dat", loaded), 0);
  // The picojson object is a sorted map, so the members come out in ascending key order whatever
  // order they were stored in, and the text can be compared as a whole.
  EXPECT_EQ(
      loaded.serialize(),
      R"({"data":{"auth":true,"enable":true,"host":"10.0.0.1","password":"s3cret-pw","port":3128,"user":"alice"},)"
      R"("format":"QuorvelDesk-ProxySettings","version":1})");

  ProxySettingsFile again;
  // A second object has nothing but the file to read from, so the values below must have come from
  // disk.
  ASSERT_TRUE(again.Open(share + "/AppData3.dat", nullptr));
  auto d = again.Copy();
  EXPECT_TRUE(d.enable && d.auth);
  EXPECT_EQ(d.host, "10.0.0.1");
  EXPECT_EQ(d.port, 3128u);
  EXPECT_EQ(d.password, "s3cret-pw");

  // No temporary files are left beside the settings file.
  DIR* dp = ::opendir(share.c_str());
  // Names that begin with a dot are skipped, "." and ".." among them, which leaves 1 for the
  // settings file.
  int entries = 0;
  while (auto* e = ::readdir(dp)) entries += e->d_name[0] != '.';
  ::closedir(dp);
  EXPECT_EQ(entries, 1);
}

TEST(AppSettingsFiles, DefaultFilesHoldExactlyTheScrambledCompactEnvelope) {
  // The bytes on disk, not a re-serialised reading of them: compact JSON with
  // keys in ascending order, scrambled with the key text every build uses.
  TempFolder dir;
  CommonSettingsFile common;
  DevicePasswordsFile passwords;
  ProxySettingsFile proxy;
  // The table points at the three objects above, so they have to outlive it.
  struct Case {
    EncryptFileBase* file;
    const char* name;
    std::string json;
  } cases[] = {
      {&common, "AppData1.dat",
       R"({"data":{"autoSaveDevicePassword":true,"receiveVersionUpInfo":true,"sendErrorInfo":true,"sendUsageInfo":true},)"
       R"("format":"QuorvelDesk-Settings","version":1})"},
      {&passwords, "AppData2.dat", R"({"data":[],"format":"QuorvelDesk-DevicePasswords","version":1})"},
      {&proxy, "AppData3.dat",
       R"({"data":{"auth":false,"enable":false,"host":"","password":"","port":0,"user":""},)"
       R"("format":"QuorvelDesk-ProxySettings","version":1})"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/" + c.name;
    ASSERT_TRUE(c.file->Open(path, nullptr)) << c.name;
    // The key is spelled out here instead of using the helper's default, so a change of the
    // constant makes this test fail rather than move along with it. Comparing bytes works because
    // the same text and key give the same scrambled output.
    WriteScrambled(dir.path() + "/expected", c.json, "qvset");
    EXPECT_EQ(ReadFile(path), ReadFile(dir.path() + "/expected")) << c.name;
  }
}

TEST(AppSettingsFiles, MissingShareFolderKeepsDefaultsInMemoryAndFirstSaveCreatesIt) {
  TempFolder dir;
  const std::string share = dir.path() + "/not-yet";
  CommonSettingsFile common;
  // With no folder to write to, Open still succeeds and leaves the defaults in memory; the access
  // check below confirms that nothing was created.
  ASSERT_TRUE(common.Open(share + "/AppData1.dat", nullptr));
  EXPECT_TRUE(common.Copy().autoSaveDevicePassword);
  EXPECT_NE(::access((share + "/AppData1.dat").c_str(), F_OK), 0);
  // A plain save does not create the folder and gives -3, the code for a file that cannot be
  // opened for writing. This has to run before the save with `true`, which creates the folder and
  // would make it succeed.
  EXPECT_EQ(common.SaveAndStamp(), -3);
  EXPECT_EQ(common.SaveAndStamp(true), 0);
  EXPECT_EQ(::access((share + "/AppData1.dat").c_str(), F_OK), 0);
  // A folder where the file belongs cannot be opened for writing either.
  ASSERT_EQ(::mkdir((share + "/AppData2.dat").c_str(), 0700), 0);
  EXPECT_EQ(SaveEncryptedJson(share + "/AppData2.dat", picojson::value(picojson::array())), -3);
}

TEST(AppSettingsFiles, FailedSaveKeepsTheOldFile) {
  TempFolder dir;
  const std::string path = dir.path() + "/AppData2.dat";
  DevicePasswordsFile passwords;
  ASSERT_TRUE(passwords.Open(path, nullptr));
  // One small entry is saved first, so that there is an old file to lose.
  passwords.Replace({{"WKL732", 0x1F, "pw"}});
  ASSERT_EQ(passwords.SaveAndStamp(), 0);
  const std::string before = ReadFile(path);

  // A real write failure: the file-size limit stops the write part way.
  std::vector<DevicePasswordsFile::Item> many(200, {"WKL732", 1, std::string(100, 'x')});
  passwords.Replace(many);
  // Going over the file-size limit raises SIGXFSZ, which ends the process by default. When it is
  // ignored, the write fails with an error that the save can return.
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit old {
  }, small{};
  ::getrlimit(RLIMIT_FSIZE, &old);
  // Starting from a copy keeps the hard limit as it was. Lowering just the soft limit lets the
  // process raise it again afterwards.
  small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked later, after the limit and the signal handler are restored,
  // because both apply to the whole process and would affect other tests.
  int rc = passwords.SaveAndStamp();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  // -4 is a failed write, as against -3 for a file that could not be opened.
  EXPECT_EQ(rc, -4);
  // Identical bytes show that the failed save did not write over the old file in place.
  EXPECT_EQ(ReadFile(path), before);
  DevicePasswordsFile reread;
  ASSERT_TRUE(reread.Open(path, nullptr));
  ASSERT_EQ(reread.Copy().size(), 1u);
  EXPECT_EQ(reread.Copy()[0].serial, 0x1Fu);
}

TEST(AppSettingsFiles, UnreadableFilesAreReportedWithTheirPath) {
  TempFolder dir;
  // The first flag is false while its default is true. That one value tells a loaded file from
  // kept defaults in the checks below.
  const std::string good =
      R"({"data":{"autoSaveDevicePassword":false,"receiveVersionUpInfo":true,)"
      R"("sendErrorInfo":true,"sendUsageInfo":true},"format":"QuorvelDesk-Settings","version":1})";
  // The cases fail at different stages: unscrambling, JSON parsing, and for "wrong format" the
  // envelope check, where a valid file of another kind is refused.
  struct Case {
    const char* what;
    std::function<void(const std::string&)> write;
  } cases[] = {
      {"other key", [&](const std::string& p) { WriteScrambled(p, good, "other"); }},
      {"truncated",
       [&](const std::string& p) {
         WriteScrambled(p, good);
         ::truncate(p.c_str(), 20);
       }},
      {"empty", [&](const std::string& p) { WriteFile(p, ""); }},
      {"not json", [&](const std::string& p) { WriteScrambled(p, "{nope"); }},
      {"wrong format",
       [&](const std::string& p) {
         WriteScrambled(p, R"({"data":[],"format":"QuorvelDesk-DevicePasswords","version":1})");
       }},
  };
  for (const auto& c : cases) {
    const std::string path = dir.path() + "/AppData1.dat";
    c.write(path);
    // A fresh object per case, so that no value or file time carries over from the case before.
    CommonSettingsFile file;
    std::string reported;
    EXPECT_FALSE(file.Open(path, [&](const std::string& p) { reported = p; })) << c.what;
    EXPECT_EQ(reported, path) << c.what;
    EXPECT_TRUE(file.Copy().autoSaveDevicePassword) << c.what;  // defaults kept
  }
  // The same content under the right key loads, so the failures above come from the damage and not
  // from `good` itself.
  WriteScrambled(dir.path() + "/AppData1.dat", good);
  CommonSettingsFile file;
  ASSERT_TRUE(file.Open(dir.path() + "/AppData1.dat", nullptr));
  EXPECT_FALSE(file.Copy().autoSaveDevicePassword);
}

TEST(AppSettingsFiles, LoadCodesAndNumbersBeyondDouble) {
  TempFolder dir;
  const std::string path = dir.path() + "/AppData3.dat";
  picojson::value v;
  // The codes follow the stages of loading: -1 for a missing file, -2 for an empty one, -3 for
  // content that unscrambles but is no usable JSON.
  EXPECT_EQ(LoadEncryptedJson(dir.path() + "/missing.dat", v), -1);
  WriteFile(path, "");
  EXPECT_EQ(LoadEncryptedJson(path, v), -2);
  WriteScrambled(path, "{nope");
  EXPECT_EQ(LoadEncryptedJson(path, v), -3);
  // A number no double can hold is not JSON this program can read: -3, and
  // the reload reports it as an argument error like any other bad content.
  const std::string huge = R"({"data":{"auth":false,"enable":true,"host":"h","port":1e999},)"
                           R"("format":"QuorvelDesk-ProxySettings","version":1})";
  WriteScrambled(path, huge);
  // Starts at 0 so that an exception, which would skip the assignment, also fails the check for
  // -3.
  int rc = 0;
  EXPECT_NO_THROW(rc = LoadEncryptedJson(path, v));
  EXPECT_EQ(rc, -3);
  ProxySettingsFile proxy;
  bool reported = false;
  EXPECT_FALSE(proxy.Open(path, [&](const std::string&) { reported = true; }));
  EXPECT_TRUE(reported);
  // Open turns bad content into a callback and a false result, while LoadIfChanged throws. The
  // failed Open has not marked the file as read, so it is tried again here.
  EXPECT_THROW(proxy.LoadIfChanged(), mirel::cef::JsArgumentException);
}

// Also fixes the order of the checks. Data of {} lacks its flags, yet a bad version, format or
// unknown envelope key is reported first. Of the unknown keys "b" and "A", the one that sorts
// first is named. With "auth" true, "user" is required; with it false, even a numeric "user" is
// accepted.
TEST(AppSettingsFiles, EnvelopeAndDataChecksNameTheOffendingKey) {
  CommonSettingsFile common;
  DevicePasswordsFile passwords;
  ProxySettingsFile proxy;
  // Three of the four flags, without braces or a trailing comma, so a case can leave out the
  // fourth, give it a wrong type or add an extra member.
  const std::string flags = R"("receiveVersionUpInfo":true,"sendErrorInfo":true,"sendUsageInfo":true)";
  struct Case {
    EncryptFileBase* file;
    std::string json;
    // The full message, or "ok" for accepted text. The Japanese one says that an undefined
    // parameter was found.
    std::string expected;
  } cases[] = {
      {&common, "[]", "'' must have type object."},
      {&common, R"({"data":{},"format":"QuorvelDesk-Settings","version":2})", "'version' value is invalid."},
      {&common, R"({"data":{},"format":"QuorvelDesk-Settings"})", "'version' is not found."},
      {&common, R"({"data":{},"format":5,"version":1})", "'format' type is invalid."},
      {&common, R"({"format":"QuorvelDesk-Settings","version":1})", "'data' is not found."},
      {&common, R"({"b":1,"A":2,"data":{},"format":"QuorvelDesk-Settings","version":1})",
       "未定義のパラメータ 'A' が見つかりました。"},
      {&common, R"({"data":{)" + flags + R"(},"format":"QuorvelDesk-Settings","version":1})",
       "'data.autoSaveDevicePassword' is not found."},
      {&common,
       R"({"data":{)" + flags +
           R"(,"autoSaveDevicePassword":1},"format":"QuorvelDesk-Settings","version":1})",
       "'data.autoSaveDevicePassword' type is invalid."},
      {&common,
       R"({"data":{)" + flags +
           R"(,"autoSaveDevicePassword":true,"x":1},"format":"QuorvelDesk-Settings","version":1})",
       "未定義のパラメータ 'data.x' が見つかりました。"},
      {&passwords, R"({"data":{},"format":"QuorvelDesk-DevicePasswords","version":1})",
       "'data' must have type array."},
      {&passwords,
       R"({"data":[{"model":"A","serial":12,"password":""}],"format":"QuorvelDesk-DevicePasswords","version":1})",
       "'serial' type is invalid."},
      {&passwords,
       R"({"data":[{"model":"A","serial":"0x12","password":""}],"format":"QuorvelDesk-DevicePasswords","version":1})",
       "'serial' type is invalid."},
      {&passwords,
       R"({"data":[{"model":"A","serial":"1","password":""},{"model":"","serial":"2","password":""}],"format":"QuorvelDesk-DevicePasswords","version":1})",
       "'data[1].model' value is invalid."},
      {&passwords, R"({"data":[5],"format":"QuorvelDesk-DevicePasswords","version":1})",
       "'data[0]' must have type object."},
      {&proxy,
       R"({"data":{"enable":true,"host":"h","port":1.5,"auth":false},"format":"QuorvelDesk-ProxySettings","version":1})",
       "'port' type is invalid."},
      {&proxy,
       R"({"data":{"enable":true,"host":"h","port":8080,"auth":true,"password":"p"},"format":"QuorvelDesk-ProxySettings","version":1})",
       "'user' is not found."},
      {&proxy,
       R"({"data":{"enable":true,"host":"h","port":8080,"auth":false,"user":7},"format":"QuorvelDesk-ProxySettings","version":1})",
       "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseError(*c.file, c.json), c.expected) << c.json;
}

TEST(AppSettingsFiles, SerialsAreReadAsHexAndWrittenAsEightUpperDigits) {
  DevicePasswordsFile passwords;
  ASSERT_EQ(ParseError(passwords, R"({"data":[{"model":"A","serial":"abc1f","password":""}],)"
                                  R"("format":"QuorvelDesk-DevicePasswords","version":1})"),
            "ok");
  // ToJson gives the data part without the envelope. "abc1f" is read as 0xABC1F and padded to
  // eight digits, "000ABC1F".
  EXPECT_EQ(passwords.ToJson().serialize(), R"([{"model":"A","password":"","serial":"000ABC1F"}])");
  // Leading zeros do not count; a number beyond 32 bits is refused instead
  // of naming logger FFFFFFFF.
  const char* envelope = R"({"data":[{"model":"A","serial":"%s","password":""}],)"
                         R"("format":"QuorvelDesk-DevicePasswords","version":1})";
  // Swaps the two characters "%s" for the serial; no printf formatting takes place.
  auto withSerial = [&](const std::string& serial) {
    std::string json = envelope;
    return json.replace(json.find("%s"), 2, serial);
  };
  ASSERT_EQ(ParseError(passwords, withSerial("00FFFFFFFF")), "ok");
  EXPECT_EQ(passwords.Copy()[0].serial, 0xFFFFFFFFu);
  // Nine significant digits, then 2^32 as the smallest value that does not fit in 32 bits, then no
  // digits at all.
  for (const char* serial : {"123456789", "100000000", ""})
    EXPECT_EQ(ParseError(passwords, withSerial(serial)), "'serial' type is invalid.") << serial;
  EXPECT_EQ(passwords.Copy()[0].serial, 0xFFFFFFFFu);  // a refused file changes nothing
}

TEST(AppSettingsFiles, LoadIfChangedReloadsOnlyWhenTheFileTimeChanges) {
  TempFolder dir;
  const std::string path = dir.path() + "/AppData1.dat";
  CommonSettingsFile a, b;
  ASSERT_TRUE(a.Open(path, nullptr));
  // The first Open wrote the defaults, so this one reads them and b starts from the same file
  // time.
  ASSERT_TRUE(b.Open(path, nullptr));
  // The defaults are all true, so false in b can only come from the file that a saves.
  a.Replace({false, false, false, false});
  ASSERT_EQ(a.SaveAndStamp(), 0);
  // Another instance saved: b picks it up.
  b.LoadIfChanged();
  EXPECT_FALSE(b.Copy().sendUsageInfo);
  // Its own changes are not overwritten while the file stays the same.
  b.Replace({true, true, true, true});
  b.LoadIfChanged();
  EXPECT_TRUE(b.Copy().sendUsageInfo);
}
