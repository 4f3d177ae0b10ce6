// The Bluetooth LE search and download jobs against simulated loggers on the
// simulated radio, driven as the bridge drives a query: answers, progress
// events, cancels, refused passcodes, loggers that go away, and the saved
// files (read back by xmllint).
#include "com/jobs/BleJobs.h"

#include "base/TextUtil.h"
#include "bridge/ListValue.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/tests/JobHarness.h"
#include "platform/Clock.h"
#include "platform/TimeZone.h"
#include "platform/ble/SimRadio.h"
#include "sim/ble/BleLogger.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

namespace mirel::com {
namespace {

using quorvel::sim::BleFault;
using quorvel::sim::BleLogger;
using quorvel::sim::BleLoggerConfig;
using qvtest::Hex8;
using testing::Json;
using testing::Query;

// The process's radio is the simulated one: QUORVEL_SIM names a scenario
// without devices, and the tests put their loggers in range themselves.
class SimulatedRadio : public ::testing::Environment {
 public:
  // Runs once, before the first test. The scenario file has to exist and QUORVEL_SIM has to name
  // it before anything asks for the radio. A time scale of 0 and an empty device list leave every
  // test to start from a radio that hears nothing.
  void SetUp() override {
    folder_.emplace("jobs-ble");
    ASSERT_FALSE(folder_->path().empty());
    const std::string scenario = *folder_ / "empty.json";
    std::ofstream(scenario) << R"({"timeScale": 0, "devices": []})";
    env_.emplace();
    env_->Set("QUORVEL_SIM", scenario);
    env_->Set("QUORVEL_RUNTIME_DIR", folder_->path());
  }
  void TearDown() override {
    // The environment guard goes before the folder, so the variables stop naming the folder before
    // it is dropped.
    env_.reset();
    folder_.reset();
  }

 private:
  // Optional because the object itself is built during static initialisation; the folder and the
  // guard are made only when GoogleTest calls SetUp.
  std::optional<qvtest::TempFolder> folder_;
  std::optional<qvtest::EnvGuard> env_;
};
// GoogleTest takes ownership of the environment and deletes it. The pointer is kept only so that
// the registration runs as a static initialiser, before main.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new SimulatedRadio);
const auto* const kGlib = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

// The texts the search posted as progress (one per logger heard).
std::vector<std::string> Texts(testing::FakeBrowser& browser) {
  // The messages are read under the browser's own mutex because a test may call this while its
  // search is still running, as the cancel test does in its polling loop.
  std::lock_guard lock(browser.mutex);
  std::vector<std::string> values;
  for (const auto& [name, v] : browser.messages) {
    // Other messages and payloads that are not arrays are passed over. What counts is a pair whose
    // second element is a string; an event carrying a number there is left out.
    if (name != cef::kMsgEventB2R || !v.is<picojson::array>()) continue;
    const auto& a = v.get<picojson::array>();
    if (a.size() == 2 && a[1].is<std::string>()) values.push_back(a[1].get<std::string>());
  }
  return values;
}

// Puts the model code in the bits from 17 up and the caller's number below them: code 26 with low
// 0x400 gives 0x340400. Code 258 is instead written as 97 with bit 16 set, so low 3 gives
// 0xC30003. The low part has to stay under 16 bits or it would run into these; Add passes at most
// 12.
uint32_t SerialOf(uint32_t code, uint32_t low) {
  if (code == 258) return (97u << 17) | 0x10000u | low;
  return (code << 17) | low;
}

// Each test gets its own jobs and save folder, but the radio and the registry are single instances
// shared by the whole process, so the fixture empties them around every test. A download test
// follows a fixed order: Add puts a logger in range, Search makes it known, and a Query on a job
// then names it by address.
class BleJobs : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    // Scale 0 is the default here. Tests that pause a logger or cancel in mid-flight set a scale
    // of 1 for themselves.
    quorvel::platform::SetTimeScale(0);
    radio().Clear();
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    radio().Clear();
    // Without this, a logger heard in one test would still be known by address in the next.
    ComRegistry::Instance().Reset();
  }
  static quorvel::ble::SimRadio& radio() { return quorvel::ble::SimRadio::Instance(); }

  // Builds a logger and puts it in range at once. The serial takes the low 12 bits of the address,
  // so loggers of one code need addresses that differ there. The password is set even when the
  // logger is not locked; only the locked flag differs.
  std::shared_ptr<BleLogger> Add(uint32_t code, uint64_t address, int records, bool locked = false,
                                 uint8_t sensor = 0) {
    BleLoggerConfig c;
    c.address = address;
    c.serial = SerialOf(code, static_cast<uint32_t>(address & 0xFFF));
    c.name = "Logger" + std::to_string(code);
    c.locked = locked;
    c.password = "1234";
    c.interval = 60;
    c.start = 1765000000;
    c.sensor = sensor;
    c.channelNames = {"Inside", "Outside"};
    c.scaleText = "1\n0\nkWh\n2\n";
    // The number of channels follows from the configuration, so a throwaway logger is made from
    // the unfinished one to ask for it. The real logger is built afterwards, once the samples
    // match that count.
    BleLogger probe(c);
    c.samples = BleLogger::MakeSamples(probe.Channels(), records);
    auto logger = std::make_shared<BleLogger>(c);
    radio().Add(logger);
    return logger;
  }

  // A search that hears every logger in range (the registry then knows them).
  picojson::array Search(const std::string& request = R"({"timeout":1,"onProgressID":"s"})") {
    Query q(&search, request);
    // EXPECT rather than ASSERT: the fatal form returns without a value and cannot be used in a
    // function that returns the list.
    EXPECT_TRUE(q.answer->Wait());
    EXPECT_TRUE(q.answer->success) << q.answer->text;
    return Json(q.answer->text).get<picojson::array>();
  }

  // The password and the mode are pasted in as raw JSON, so a caller passes the quotes too: "1234"
  // with its quotes. An empty password leaves the key out altogether, which is how the tests ask
  // for a download without one.
  std::string Request(const BleLogger& logger, const std::string& password = R"("1234")",
                      const std::string& mode = R"("mode":"all")", bool save = true) {
    std::string r = R"({"comInfo":{"com":4,"bluetoothAddress":)" + std::to_string(logger.Address());
    if (!password.empty()) r += R"(,"password":)" + password;
    r += "}," + mode + R"(,"onProgressID":"p1")";
    // The job fills in the two placeholders: for code 26 at an address ending in 400 the name
    // becomes Logger26_, the serial 0x340400 as Hex8 writes it, and .klz.
    if (save) r += R"(,"save":{"path":")" + folder + R"(/%LoggerName%_%Serial%","author":"tester"})";
    return r + "}";
  }

  static bool Exists(const std::string& path) {
    struct stat st {};
    // lstat does not follow links, so even a dangling link under the name counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
  }

  // Pins the time zone for the life of the fixture, so results do not depend on the zone of the
  // machine running the tests.
  quorvel::platform::ScopedTimeZone zone{{-540, 0, 0, L"JST", L"", false},
                                         quorvel::platform::TimeZoneState::Unknown};
  JsSearchBLE search{"app.com.searchBLE"};
  KL2GetRecord kl2{"app.com.KL2.getRecord"};
  KL29GetRecord kl29{"app.com.KL29.getRecord"};
  KL3wbGetRecordViaBle kl3wb{"app.com.KL3wf.getRecordViaBle"};
  KL3AGetRecordViaBle kl3a{"app.com.KL3A.getRecordViaBle"};
  WKL766BGetRecordViaBle wkl766b{"app.com.WKL766.getRecordViaBle"};
  qvtest::TempFolder saves{"jobs-ble-save"};
  // A reference into saves, so it must stay declared after it: members are initialised in the
  // order of declaration.
  const std::string& folder = saves.path();
};

}  // namespace

TEST_F(BleJobs, SearchReportsWhatItHearsAsItHearsIt) {
  Add(22, 0xC0FFEE000001, 0, true);  // model 22, locked: its 26 bytes tell the lock
  Add(26, 0xC0FFEE000002, 0);
  Add(258, 0xC0FFEE000003, 0);
  // Three loggers are in range. Only KL24 carries a real false, so two remain in the answer.
  Query q(&search, R"({"timeout":1,"KL24":false,"KL34wb":"no","onProgressID":"s"})");
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const auto list = Json(q.answer->text).get<picojson::array>();
  ASSERT_EQ(list.size(), 2u);  // KL24 hidden; a wrongly typed key counts as absent
  const auto& first = list[0].get<picojson::object>();
  EXPECT_EQ(first.at("model").get<std::string>(), "KL-34wb");
  EXPECT_EQ(first.at("com").get<int64_t>(), 4);
  EXPECT_EQ(first.at("rssi").get<int64_t>(), -60);
  EXPECT_EQ(first.at("bluetoothAddress").get<int64_t>(), 0xC0FFEE000002);
  EXPECT_EQ(first.at("isSecurityLock").get<bool>(), false);
  EXPECT_EQ(list[1].get<picojson::object>().at("model").get<std::string>(), "WKL767B");
  // Heard as heard: each record went out as an event before the answer.
  const auto texts = Texts(*q.browser);
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(Json(texts[0]).get<picojson::object>().at("serial").get<std::string>(),
            first.at("serial").get<std::string>());
  EXPECT_TRUE(ComRegistry::Instance().FindBleDevice(0xC0FFEE000003));
  // A model the page hides is kept out of the registry as well, not just out of the list.
  EXPECT_FALSE(ComRegistry::Instance().FindBleDevice(0xC0FFEE000001));

  // The same locked logger shows up once the filter is gone, so it was the filter that held it
  // back and not the lock.
  Query locked(&search, R"({"timeout":1})");
  ASSERT_TRUE(locked.answer->Wait());
  EXPECT_NE(locked.answer->text.find(R"("isSecurityLock":true,"model":"KL24")"), std::string::npos)
      << locked.answer->text;
}

TEST_F(BleJobs, SearchArgumentsCancelAndAnAdapterThatIsOff) {
  Query zero(&search, R"({"timeout":0})");
  ASSERT_TRUE(zero.answer->Wait());
  EXPECT_FALSE(zero.answer->success);
  EXPECT_NE(zero.answer->text.find("timeout"), std::string::npos);
  // The string "5" is not converted to a number; the result is 10, as for a key that is absent.
  EXPECT_EQ(JsSearchBLE::ParseArg(Json(R"({"timeout":"5"})"))->timeout, 10);

  // Real time: the page cancels a long search once it listens (it has
  // heard the logger in range).
  {
    // The scope ends with the braces, so the search with the adapter off runs at the fixture's
    // scale again.
    quorvel::platform::ScopedTimeScale realTime(1);
    Add(26, 0xC0FFEE000002, 0);
    Query q(&search, R"({"timeout":30,"onProgressID":"s"})");
    // Polls for at most 2000 times 5 ms, about 10 s, which is well inside the search's 30 s. If
    // nothing is heard the test fails here instead of cancelling a search that may not be
    // listening yet.
    for (int i = 0; i < 2000 && Texts(*q.browser).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(Texts(*q.browser).empty()) << "the search heard nothing";
    q.CancelByPage();
    // Ended by the cancel, long before the search's own 30 s.
    ASSERT_TRUE(q.answer->Wait());
    EXPECT_TRUE(q.answer->ended);
  }

  radio().SetPowered(false);
  Query off(&search, R"({"timeout":1})");
  ASSERT_TRUE(off.answer->Wait());
  // Power comes back as soon as the answer is in; the checks below read only the stored answer.
  radio().SetPowered(true);
  EXPECT_FALSE(off.answer->success);
  EXPECT_NE(
      off.answer->text.find(R"("code1":5122,"message":"the Bluetooth adapter is off","type":"COM_BLE")"),
      std::string::npos)
      << off.answer->text;
}

TEST_F(BleJobs, EveryFamilyDownloadsAndSavesItsFile) {
  struct Family {
    uint32_t code;
    cef::JsQueryFunction* job;
    bool locked;
    int records;
    uint8_t sensor;
  };
  // Codes 65 and 258 share one job, and 258 is both the unlocked case and the one with sensor
  // 0x60, so the table covers each side of the checks on commands below.
  const Family families[] = {
      {23, &kl2, true, 300, 0},     {27, &kl3wb, true, 300, 0},        {30, &kl3a, true, 300, 0},
      {65, &wkl766b, true, 300, 0}, {258, &wkl766b, false, 300, 0x60}, {34, &kl29, true, 300, 0},
  };
  uint64_t address = 0xC0FFEE000100;
  // The address is raised before each use, so every family gets its own serial: code 23 comes
  // first, at an address ending in 101, with serial 0x2E0101.
  for (const auto& f : families) {
    SCOPED_TRACE(f.code);
    auto logger = Add(f.code, ++address, f.records, f.locked, f.sensor);
    Search();
    Query q(f.job, Request(*logger));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    const auto answer = q.answer->Object();
    EXPECT_TRUE(answer.at("isSuccess").get<bool>());
    const auto& save = answer.at("save").get<picojson::object>();
    ASSERT_TRUE(save.at("isSuccess").get<bool>()) << q.answer->text;
    const std::string path = save.at("path").get<std::string>();
    EXPECT_EQ(path, folder + "/Logger" + std::to_string(f.code) + "_" +
                        Hex8(SerialOf(f.code, address & 0xFFF)) + ".klz");
    EXPECT_TRUE(qvtest::XmlWellFormed(path)) << path;
    EXPECT_EQ(answer.at("comInfo").get<picojson::object>().at("com").get<int64_t>(), 4);
    const auto progress = q.browser->Progress();
    ASSERT_FALSE(progress.empty());
    // Equal neighbours pass this check; what it rules out is progress that moves backwards.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
    // Authentication only for a locked logger, with the family's passcode.
    const auto commands = logger->Commands();
    const bool authenticated = std::find(commands.begin(), commands.end(), 0x76) != commands.end();
    // Code 23 is locked too but must not send 0x76. Its passcode still reaches the logger, as the
    // check on the offered passcodes shows.
    EXPECT_EQ(authenticated, f.locked && f.code != 23);
    // Scale expressions only for the sensors that have them.
    EXPECT_EQ(std::find(commands.begin(), commands.end(), 0x6C) != commands.end(), f.sensor == 0x60);
    if (f.locked) {
      // Fatal on purpose: back() on an empty list is undefined behaviour.
      ASSERT_FALSE(logger->OfferedPasscodes().empty());
      EXPECT_EQ(logger->OfferedPasscodes().back(), logger->ExpectedPasscode());
    }
    // Taken out of range so that the next round's search hears only its own logger.
    radio().Remove(logger->Address());
  }
}

TEST_F(BleJobs, RefusedAndMissingPasswords) {
  auto wb = Add(26, 0xC0FFEE000200, 10, true);
  auto a = Add(29, 0xC0FFEE000201, 10, true);
  auto k2 = Add(22, 0xC0FFEE000202, 10, true);
  auto k29 = Add(34, 0xC0FFEE000203, 10, true);
  Search();
  // A code of 0 stands for a key that must be missing from the error object. No password at all
  // gives neither code, while a wrong one gives codes that differ from job to job.
  struct Case {
    cef::JsQueryFunction* job;
    std::shared_ptr<BleLogger> logger;
    std::string password;
    int64_t code1;
    int64_t code2;
  } cases[] = {
      {&kl3wb, wb, R"("9999")", 17002, 0},
      {&kl3a, a, R"("9999")", 9999, 0},
      {&kl2, k2, R"("9999")", 18002, 5110},  // the logger refuses the frame's passcode
      {&kl29, k29, "", 0, 0},                // no password: refused before the logger is touched
      {&kl2, k2, "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password + " " + c.job->GetJsName());
    // Counted before each query because k2 serves two cases, and the earlier one may already have
    // connected. The check is that the number does not grow, not that it is zero.
    const int connects = c.logger->ConnectCount();
    Query q(c.job, Request(*c.logger, c.password));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_FALSE(q.answer->success);
    const auto o = q.answer->Object();
    ASSERT_TRUE(o.count("type")) << q.answer->text;
    EXPECT_EQ(o.at("type").get<std::string>(), "COM_AUTH") << q.answer->text;
    // at() throws for a missing key, so count() is asked first and absence is read as 0.
    EXPECT_EQ(o.count("code1") ? o.at("code1").get<int64_t>() : 0, c.code1);
    EXPECT_EQ(o.count("code2") ? o.at("code2").get<int64_t>() : 0, c.code2);
    if (c.code1 == 0) {
      EXPECT_EQ(c.logger->ConnectCount(), connects);
      EXPECT_EQ(o.at("src").get<std::string>(), "errorAuth");
    }
  }
  // A KL3wb logger that is not locked is never sent its password.
  auto open = Add(27, 0xC0FFEE000204, 10, false);
  Search();
  Query q(&kl3wb, Request(*open, R"("5555")"));
  ASSERT_TRUE(q.answer->Wait());
  EXPECT_TRUE(q.answer->success);
  EXPECT_TRUE(open->OfferedPasscodes().empty());
}

TEST_F(BleJobs, NoRecordsAndNothingToRead) {
  auto empty = Add(28, 0xC0FFEE000300, 0);
  Search();
  Query q(&kl3wb, Request(*empty));
  ASSERT_TRUE(q.answer->Wait());
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const auto o = q.answer->Object();
  // The query itself succeeds although nothing was read: the failure sits inside the answer, once
  // as the error and once under save, and no file is made.
  EXPECT_FALSE(o.at("isSuccess").get<bool>());
  EXPECT_EQ(o.at("error").serialize(), R"({"class":"error","code1":17010,"type":"COM_EMPTY_RECDATA"})");
  EXPECT_EQ(o.at("save").get<picojson::object>().at("code1").get<int64_t>(), 905);
  EXPECT_FALSE(Exists(folder + "/Logger28_" + Hex8(SerialOf(28, 0x300)) + ".klz"));

  // Built by hand because Add has no parameter for the record state. The samples are there, so the
  // refusal comes from the state and not from an empty memory.
  BleLoggerConfig c;
  c.address = 0xC0FFEE000301;
  c.serial = SerialOf(24, 0x301);
  c.name = "Nothing";
  c.locked = false;
  c.recordState = 2;
  c.samples = BleLogger::MakeSamples(1, 10);
  auto nothing = std::make_shared<BleLogger>(c);
  radio().Add(nothing);
  Search();
  Query k(&kl2, Request(*nothing));
  ASSERT_TRUE(k.answer->Wait());
  // Unlike the empty logger above, this one fails the whole query.
  ASSERT_FALSE(k.answer->success);
  EXPECT_EQ(k.answer->Object().at("code1").get<int64_t>(), 18003);
  const auto commands = nothing->Commands();
  EXPECT_EQ(std::find(commands.begin(), commands.end(), 0x49), commands.end());  // no record request
}

TEST_F(BleJobs, CancelAndLoggersThatGoAway) {
  quorvel::platform::ScopedTimeScale realTime(1);
  // A cancel in the middle of the record command: COM_CANCEL at the record step, no file.
  auto slow = Add(26, 0xC0FFEE000400, 300);
  // Set before the download starts, so the logger is certain to stop at this block however fast
  // the job runs.
  slow->PauseBeforeBlock(3);
  Search(R"({"timeout":1})");
  Query q(&kl3wb, Request(*slow));
  ASSERT_TRUE(slow->WaitUntilPaused(std::chrono::seconds(10)));
  // The cancel has to come before Resume. The other way round, the remaining blocks could arrive
  // and the download finish before the cancel was seen.
  q.CancelByPage();
  slow->Resume();
  ASSERT_TRUE(q.answer->Wait());
  const auto o = q.answer->Object();
  EXPECT_EQ(o.at("type").get<std::string>(), "COM_CANCEL");
  EXPECT_EQ(o.at("code1").get<int64_t>(), 17004);
  EXPECT_FALSE(slow->IsConnected());  // the link is closed whatever the end
  const std::string saved = folder + "/Logger26_" + Hex8(SerialOf(26, 0x400)) + ".klz";
  EXPECT_FALSE(Exists(saved));

  // Gone in the middle of the download.
  quorvel::platform::ScopedTimeScale virtualTime(0);
  auto leaving = Add(66, 0xC0FFEE000401, 300);
  leaving->InjectFault({BleFault::kGoneAtBlock, 2});
  Search();
  Query g(&wkl766b, Request(*leaving));
  ASSERT_TRUE(g.answer->Wait());
  const auto go = g.answer->Object();
  EXPECT_EQ(go.at("type").get<std::string>(), "COM_ERROR");
  // The same code1 as for the cancel above, since both end at the record step; the type and code2
  // tell a lost logger from a cancelled download.
  EXPECT_EQ(go.at("code1").get<int64_t>(), 17004);
  EXPECT_EQ(go.at("code2").get<int64_t>(), 5111);

  // Gone before the open.
  auto away = Add(29, 0xC0FFEE000402, 10);
  Search();
  // Removed only after the search, so the registry still knows the address. The job therefore gets
  // past its argument check and fails on opening the link.
  radio().Remove(away->Address());
  Query n(&kl3a, Request(*away));
  ASSERT_TRUE(n.answer->Wait());
  const auto no = n.answer->Object();
  EXPECT_EQ(no.at("type").get<std::string>(), "COM_OPEN");
  // This job also gives 9999 for a refused password, so the type has to be checked along with the
  // code.
  EXPECT_EQ(no.at("code1").get<int64_t>(), 9999);
  EXPECT_EQ(no.at("code2").get<int64_t>(), 5101);
}

TEST_F(BleJobs, ArgumentsAndPathsAreCheckedBeforeTheLoggerIsTouched) {
  auto logger = Add(26, 0xC0FFEE000500, 10);
  Search();
  // Another family's model.
  Query wrong(&kl3a, Request(*logger));
  ASSERT_TRUE(wrong.answer->Wait());
  EXPECT_FALSE(wrong.answer->success);
  EXPECT_NE(wrong.answer->text.find("KL-34wb"), std::string::npos);
  // A file under the path: refused before any exchange.
  const std::string path = folder + "/Logger26_" + Hex8(SerialOf(26, 0x500)) + ".klz";
  std::ofstream(path) << "keep";
  Query clash(&kl3wb, Request(*logger));
  ASSERT_TRUE(clash.answer->Wait());
  EXPECT_FALSE(clash.answer->success);
  // Covers the query for the wrong family as well, since both were aimed at this logger: neither
  // sent it a single command.
  EXPECT_TRUE(logger->Commands().empty());
  std::ifstream in(path);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "keep");
  // A logger no search heard.
  Query unheard(&kl3wb, R"({"comInfo":{"com":4,"bluetoothAddress":"1234"},"mode":"all"})");
  ASSERT_TRUE(unheard.answer->Wait());
  EXPECT_NE(unheard.answer->text.find("bluetoothAddress"), std::string::npos);
}

TEST_F(BleJobs, ASaveRefusedAfterTheDownloadNamesItsPathAndCause) {
  // Another program takes the file's name while the records come in: the
  // path checked before the download was free, by the save it is not.
  // (Real time: the job waits for the paused block as for a slow logger.)
  quorvel::platform::ScopedTimeScale realTime(1);
  auto logger = Add(65, 0xC0FFEE000600, 200);
  // The pause opens the gap this test needs, after the job has checked the path and before it
  // saves.
  logger->PauseBeforeBlock(2);
  Search();
  Query q(&wkl766b, Request(*logger));
  ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(10)));
  const std::string path = folder + "/Logger65_" + Hex8(SerialOf(65, 0x600)) + ".klz";
  // Written only once the logger is known to be paused. Any earlier, and the check before the
  // download could find the file and refuse the request, as in the test above.
  std::ofstream(path) << "keep";
  logger->Resume();
  ASSERT_TRUE(q.answer->Wait());
  // A failed save does not fail the query, because the records were read; only the save object
  // reports it.
  ASSERT_TRUE(q.answer->success) << q.answer->text;
  const auto save = q.answer->Object().at("save").get<picojson::object>();
  EXPECT_FALSE(save.at("isSuccess").get<bool>());
  EXPECT_EQ(save.at("path").get<std::string>(), path);
  EXPECT_EQ(save.at("code1").get<int64_t>(), 901);
  // errMsg is a string that itself holds JSON, so it is parsed a second time. Its msg says in
  // Japanese that the specified file already exists.
  const picojson::value detail = Json(save.at("errMsg").get<std::string>());
  EXPECT_EQ(detail.get("path").to_str(), path);
  EXPECT_EQ(detail.get("msg").to_str(), "指定したファイルは既に存在します。");
  std::ifstream in(path);
  std::string kept;
  in >> kept;
  // The other program's content is still there, so the job neither replaced nor emptied the file.
  EXPECT_EQ(kept, "keep");
}

}  // namespace mirel::com
