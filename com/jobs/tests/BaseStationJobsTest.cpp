// Base-station and KL366W searchers and download jobs against simulated
// stations on simulated serial ports, through the shipped link library:
// searches with ports held elsewhere, the optical probe, downloads with
// progress and saved klz files, the mode rules, cancels and the codes of
// every failure.
#include "com/jobs/BaseStationJobs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/JobAnswers.h"
#include "com/jobs/tests/JobHarness.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/QvWKL766Comm/BaseStationSerial.h"
#include "sim/SerialServer.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::sim::BaseStation;
using quorvel::sim::KL366WLogger;
using quorvel::sim::SerialTFrameDevice;
using quorvel::sim::SimRemoteUnit;
using quorvel::sim::SimTFault;
using qvtest::Hex8;
using testing::Json;
using testing::Query;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

constexpr uint16_t kVendor = 0x0F76;
constexpr uint32_t kStationA = (77u << 17) | 1, kStationB = (77u << 17) | 2, kStationC = (77u << 17) | 3;
constexpr uint32_t kUnit = (66u << 17) | 1;     // WKL769B: two channels, a device name
constexpr uint32_t kUnit767 = (97u << 17) | 5;  // WKL-767
constexpr uint32_t kKL366W = (56u << 17) | 1;   // KL-364NW

SimRemoteUnit Unit(uint32_t serial, int32_t records, const std::string& deviceName = "Cold room") {
  SimRemoteUnit unit;
  unit.serial = serial;
  unit.name = "Cold";
  unit.deviceName = deviceName;
  unit.ch2Type = 208;
  unit.Generate(records);
  return unit;
}

class JobsBaseStation : public ::testing::Test {
 protected:
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    quorvel::platform::SetTimeScale(0);
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::serial::SetBridgeIds("QvWKL766Comm", {kVendor, 0});
    quorvel::serial::SetBridgeIds("WKL766", {kVendor, 0x0766});
    quorvel::serial::SetBridgeIds("KL366W", {kVendor, 0x0366});
    auto& registry = ComRegistry::Instance();
    registry.Reset();
    registry.EnsureExecutorFactory([] { return std::make_shared<ExecutorFactory766>(); });
    registry.EnsureSearcher(SearcherSlotOf(FamilyId::WKL766C), [this] { return searcher; });
    registry.EnsureSearcher(SearcherSlotOf(FamilyId::KL366W), [this] { return kl366wSearcher; });

    a = Attach(kStationA, 2, 0x0766);
    a->SetWindowUnit(Unit(kUnit, 600));
    SimRemoteUnit air = Unit((64u << 17) | 7, 10, "");
    a->AddAirUnit(air);
    b = Attach(kStationB, 4, 0x0766);
    Ports().SetHeldElsewhere(4, true);
    c = Attach(kStationC, 5, 0x0766);
    // The link library knows a station's port once a scan found it.
    searcher->Search();
    a->ClearTranscript();
    c->ClearTranscript();
  }
  void TearDown() override {
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    ComRegistry::Instance().Reset();
    quorvel::platform::SetTimeScale(1);
  }
  static quorvel::serial::SimSerialPorts& Ports() { return quorvel::serial::SimSerialPorts::Instance(); }

  std::shared_ptr<BaseStation> Attach(uint32_t serial, int32_t port, uint16_t product) {
    auto station = std::make_shared<BaseStation>(serial, "Station " + std::to_string(port), "floor");
    EXPECT_EQ(Ports().Attach(std::make_shared<SerialTFrameDevice>(station), kVendor, product, port), port);
    return station;
  }
  std::shared_ptr<KL366WLogger> AttachKL366W(int32_t port, int32_t records) {
    auto logger = std::make_shared<KL366WLogger>(kKL366W, "Office", "Temp", "Humid");
    logger->Generate(records);
    auto adapter = std::make_shared<SerialTFrameDevice>(logger);
    EXPECT_EQ(Ports().Attach(adapter, kVendor, 0x0366, port), port);
    kl366wAdapter = adapter;
    return logger;
  }

  static std::string StationInfo(uint32_t serial, int32_t port) {
    return R"({"com":1,"serial":")" + Hex8(serial) + R"(","model":"WKL-766C","name":"","descr":"","port":)" +
           std::to_string(port) + "}";
  }
  std::string Request(const std::string& comInfo, const std::string& mode = R"("mode":"all")",
                      bool save = true) const {
    std::string r = R"({"comInfo":)" + comInfo + "," + mode + R"(,"onProgressID":"p1")";
    if (save) r += R"(,"save":{"path":")" + folder.path() + R"(/%LoggerName%_%Serial%"})";
    return r + "}";
  }
  static picojson::object Run(cef::JsQueryFunction& job, const std::string& request, bool* ok = nullptr,
                              Query** keep = nullptr) {
    static std::unique_ptr<Query> last;
    last = std::make_unique<Query>(&job, request);
    EXPECT_TRUE(last->answer->Wait());
    if (ok) *ok = last->answer->success;
    if (keep) *keep = last.get();
    const picojson::value v = Json(last->answer->text);
    return v.is<picojson::object>() ? v.get<picojson::object>() : picojson::object();
  }
  // The parameters of the station's requests named `name`.
  static std::vector<std::map<std::string, quorvel::sim::ByteVector>> Sent(
      const quorvel::sim::TFrameDevice& d, const std::string& name) {
    std::vector<std::map<std::string, quorvel::sim::ByteVector>> out;
    const auto commands = d.Commands();
    const auto requests = d.Requests();
    for (size_t i = 0; i < commands.size(); ++i)
      if (commands[i] == name) out.push_back(requests[i]);
    return out;
  }
  static std::string Value(const std::map<std::string, quorvel::sim::ByteVector>& r, const std::string& key) {
    const auto it = r.find(key);
    return it == r.end() ? std::string() : std::string(it->second.begin(), it->second.end());
  }
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder.path()))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::shared_ptr<SearchUsbWKL766> searcher = std::make_shared<SearchUsbWKL766>();
  std::shared_ptr<KL366WSearchUsb> kl366wSearcher = std::make_shared<KL366WSearchUsb>();
  std::shared_ptr<BaseStation> a, b, c;
  std::shared_ptr<SerialTFrameDevice> kl366wAdapter;
  WKL766GetRecordViaOptical optical{"app.com.WKL766.getRecordViaOptical"};
  KL366WGetRecord kl366w{"app.com.KL366W.getRecord"};
  JsSearchLogger searchLogger{"app.com.searchLogger"};
  qvtest::TempFolder folder{"basestation-saves"};
};

// ---------------------------------------------------------------- searches

TEST_F(JobsBaseStation, SearchPairsStationsWithTheirPortsAndNoticesChanges) {
  searcher->ClearLists();
  const auto list = searcher->Search();
  ASSERT_EQ(list.size(), 2u);  // the station held by another program is not listed
  EXPECT_EQ(
      list[0].ToJson(),
      R"({"com":1,"descr":"floor","model":"WKL-766C","name":"Station 2","port":2,"serial":"009A0001"})");
  EXPECT_EQ(list[1].serial, kStationC);
  EXPECT_EQ(list[1].port, 5);  // not shifted onto the busy port

  // Same stations: the cached list; the scan asks each station once only.
  const size_t before = a->Commands().size();
  EXPECT_EQ(searcher->Search(), list);
  EXPECT_EQ(a->Commands().size(), before + 1);

  // The station on port 5 swapped for another: the list follows.
  Ports().Detach(5);
  Attach((77u << 17) | 9, 5, 0x0766);
  const auto changed = searcher->Search();
  ASSERT_EQ(changed.size(), 2u);
  EXPECT_EQ(changed[1].serial, (77u << 17) | 9u);
  EXPECT_EQ(changed[1].port, 5);

  // A station that answers the searcher's own RUINF with 5.0 ends the
  // rebuild: the stations after it are not listed, and the next search
  // scans again since the list holds fewer stations than were found.
  a->InjectFault({SimTFault::Kind::kDelay, 0, "RUINF"});  // passes the scan's RUINF
  a->InjectFault({SimTFault::Kind::kStatus, 50000, "RUINF"});
  searcher->ClearLists();
  EXPECT_TRUE(searcher->Search().empty());
  EXPECT_EQ(searcher->Search().size(), 2u);
}

TEST_F(JobsBaseStation, OpticalProbeFindsTheUnitInTheWindow) {
  const ComInfoUsb station = searcher->m_result[0];
  const auto found = searcher->SearchLoggerViaOptical(station);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->serial, kUnit);
  EXPECT_EQ(WStringToUtf8(found->name), "Cold room");
  EXPECT_EQ(WStringToUtf8(found->model), "WKL769B");
  EXPECT_TRUE(found->optical);
  EXPECT_EQ(found->comInfo.usb->serial, kStationA);
  EXPECT_EQ(a->Commands(), (std::vector<std::string>{"EISET", "EISOH"}));
  // The link the probe opened is closed again.
  EXPECT_FALSE(std::static_pointer_cast<SerialTFrameDevice>(Ports().Device(2))->IsOpen());

  // An empty window: nothing, and the link closed.
  const auto empty = searcher->SearchLoggerViaOptical(searcher->m_result[1]);
  EXPECT_EQ(empty, nullptr);
  EXPECT_FALSE(std::static_pointer_cast<SerialTFrameDevice>(Ports().Device(5))->IsOpen());

  // The logger search: one optical result per unit in a window, none for
  // the units heard over the air, the KL366W logger on USB, and the station
  // held by another program as busy.
  AttachKL366W(7, 10);
  Query* query = nullptr;
  bool ok = false;
  Run(searchLogger, R"({})", &ok, &query);
  ASSERT_TRUE(ok);
  const auto list = Json(query->answer->text).get<picojson::array>();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(
      list[2].serialize(),
      R"({"comInfo":{"com":1,"descr":"","model":"WKL-766","name":"","port":4},"model":"WKL-766","name":"",)"
      R"("optical":false,"serial":"","state":"busy","usb":true})");
  const auto& first = list[0].get<picojson::object>();
  EXPECT_EQ(first.at("serial").get<std::string>(), Hex8(kUnit));
  EXPECT_TRUE(first.at("optical").get<bool>());
  EXPECT_EQ(first.at("comInfo").get<picojson::object>().at("port").get<int64_t>(), 2);
  const auto& second = list[1].get<picojson::object>();
  EXPECT_EQ(second.at("serial").get<std::string>(), Hex8(kKL366W));
  EXPECT_EQ(second.at("model").get<std::string>(), "KL-364NW");
  EXPECT_EQ(second.at("comInfo").get<picojson::object>().at("port").get<int64_t>(), 7);
}

TEST_F(JobsBaseStation, AUnitThatRefusesItsDeviceNameIsListedAndSavedWithItsStoredName) {
  // The unit behind station C keeps a device name but refuses to give it:
  // the station answers the request with a failure status, or passes on the
  // unit's refusal (a unit without a device name). The search lists it, and
  // its download saves it, under the name of its settings block.
  constexpr uint32_t kNamedUnit = (64u << 17) | 9;  // WKL764B: it has a device name
  struct Case {
    const char* what;
    std::string deviceName;
    std::vector<SimTFault> faults;
  };
  const Case cases[] = {
      {"station refuses", "Loading bay",
       {SimTFault{SimTFault::Kind::kStatus, 20001, "EISOH"}, SimTFault{SimTFault::Kind::kStatus, 20001, "EISOH"}}},
      {"unit refuses", "", {}},
  };
  for (const Case& e : cases) {
    SCOPED_TRACE(e.what);
    c->SetWindowUnit(Unit(kNamedUnit, 10, e.deviceName));
    for (const SimTFault& fault : e.faults) c->InjectFault(fault);
    bool ok = false;
    Query* query = nullptr;
    Run(searchLogger, R"({})", &ok, &query);
    ASSERT_TRUE(ok) << query->answer->text;
    // The loggers, then the station another program holds, listed as busy.
    const auto list = Json(query->answer->text).get<picojson::array>();
    ASSERT_EQ(list.size(), 3u) << query->answer->text;
    EXPECT_EQ(list[2].get<picojson::object>().at("state").get<std::string>(), "busy");
    EXPECT_EQ(list[0].get<picojson::object>().at("name").get<std::string>(), "Cold room");
    const auto& second = list[1].get<picojson::object>();
    EXPECT_EQ(second.at("serial").get<std::string>(), Hex8(kNamedUnit));
    EXPECT_EQ(second.at("name").get<std::string>(), "Cold");
    EXPECT_TRUE(second.at("optical").get<bool>());

    const auto answer = Run(optical, Request(StationInfo(kStationC, 5)), &ok, &query);
    ASSERT_TRUE(ok) << query->answer->text;
    const std::string path = folder / ("Cold_" + Hex8(kNamedUnit) + ".klz");
    EXPECT_EQ(answer.at("save").get<picojson::object>().at("path").get<std::string>(), path);
    EXPECT_TRUE(answer.at("save").get<picojson::object>().at("isSuccess").get<bool>());
    EXPECT_TRUE(qvtest::XmlWellFormed(path));
    std::filesystem::remove(path);
  }

  // A station that does not answer the request at all: listed all the same,
  // but the download fails, naming the unit, and saves nothing.
  c->SetWindowUnit(Unit(kNamedUnit, 10, "Loading bay"));
  c->InjectFault({SimTFault::Kind::kSilent, 0, "EISOH"});
  bool ok = false;
  Query* query = nullptr;
  Run(searchLogger, R"({})", &ok, &query);
  ASSERT_TRUE(ok) << query->answer->text;
  EXPECT_EQ(Json(query->answer->text).get<picojson::array>()[1].get<picojson::object>().at("name").get<std::string>(),
            "Cold");
  c->InjectFault({SimTFault::Kind::kSilent, 0, "EISOH"});
  c->ClearTranscript();
  const auto failed = Run(optical, Request(StationInfo(kStationC, 5)), &ok, &query);
  ASSERT_FALSE(ok) << query->answer->text;
  EXPECT_EQ(failed.at("type").get<std::string>(), "COM_ERROR") << query->answer->text;
  const auto detail = Json(failed.at("message").get<std::string>()).get<picojson::object>();
  EXPECT_EQ(detail.at("unit").get<std::string>(), Hex8(kNamedUnit));
  EXPECT_TRUE(Sent(*c, "EISUC").empty());
  EXPECT_TRUE(Files().empty());
}

// ---------------------------------------------------------------- optical job

TEST_F(JobsBaseStation, OpticalDownloadSavesKlzWithProgress) {
  Query* query = nullptr;
  bool ok = false;
  const auto answer = Run(optical, Request(StationInfo(kStationA, 2)), &ok, &query);
  ASSERT_TRUE(ok) << query->answer->text;
  EXPECT_TRUE(answer.at("isSuccess").get<bool>());
  const auto& save = answer.at("save").get<picojson::object>();
  const std::string path = folder / ("Cold room_" + Hex8(kUnit) + ".klz");
  EXPECT_EQ(save.at("path").get<std::string>(), path);
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  EXPECT_TRUE(qvtest::XmlWellFormed(path));
  EXPECT_EQ(answer.at("comInfo").get<picojson::object>().at("serial").get<std::string>(), Hex8(kStationA));
  const auto progress = query->browser->Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_LE(progress.back(), 100.0);
  EXPECT_EQ(a->Commands()[0], "EISET");
  EXPECT_EQ(a->Commands()[1], "EISOH");
  EXPECT_EQ(Value(Sent(*a, "EISUC")[0], "MODE"), "2");
  EXPECT_EQ(Value(Sent(*a, "EISUC")[0], "RANGE"), "0");
  EXPECT_EQ(Sent(*a, "EISUC").size(), 1u + (600u * 4 + 255) / 256);  // the first request, then the parts
  EXPECT_FALSE(std::static_pointer_cast<SerialTFrameDevice>(Ports().Device(2))->IsOpen());
}

TEST_F(JobsBaseStation, OpticalModesTargetSerialAndEmptyUnits) {
  // "all" without a save or a target serial: no identification exchange.
  bool ok = false;
  auto answer = Run(optical, Request(StationInfo(kStationA, 2), R"("mode":"all")", false), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(answer.count("save"), 0u);
  EXPECT_EQ(a->Commands().front(), "EISUC");

  // "hour" 3: MODE 2, RANGE 180.
  a->ClearTranscript();
  Run(optical, Request(StationInfo(kStationA, 2), R"("mode":"hour","range":3)", false), &ok);
  EXPECT_EQ(Value(Sent(*a, "EISUC")[0], "RANGE"), "180");

  // Another logger in the window than the one asked for: 10001, nothing downloaded.
  a->ClearTranscript();
  answer = Run(optical, Request(StationInfo(kStationA, 2), R"("mode":"all","serial":"00840009")"), &ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(Sent(*a, "EISUC").empty());
  const auto mismatch = Json(answer.at("message").get<std::string>()).get<picojson::object>();
  EXPECT_EQ(mismatch.at("code").get<int64_t>(), 10001);
  EXPECT_EQ(mismatch.at("findSerial").get<std::string>(), Hex8(kUnit));

  // A unit without records: no sample, 17010, and a save answered with 905.
  c->SetWindowUnit(Unit((66u << 17) | 2, 0));
  answer = Run(optical, Request(StationInfo(kStationC, 5)), &ok);
  ASSERT_TRUE(ok);
  EXPECT_FALSE(answer.at("isSuccess").get<bool>());
  EXPECT_EQ(answer.at("error").get<picojson::object>().at("code1").get<int64_t>(), 17010);
  EXPECT_EQ(answer.at("save").get<picojson::object>().at("code1").get<int64_t>(), 905);
  EXPECT_TRUE(Files().empty());

  // A WKL-767 unit of a scale sub-type: its scale text is read before the save.
  SimRemoteUnit scaled = Unit(kUnit767, 20, "");
  scaled.ch2Type = 0;
  scaled.subType = 164;
  scaled.scale = "x*2\n";
  scaled.Generate(20);
  c->SetWindowUnit(scaled);
  c->ClearTranscript();
  answer = Run(optical, Request(StationInfo(kStationC, 5)), &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c->Commands().back(), "EISCL");
  scaled.subType = 161;
  c->SetWindowUnit(scaled);
  c->ClearTranscript();
  Run(optical, Request(StationInfo(kStationC, 5), R"("mode":"all")", false), &ok);
  EXPECT_EQ(Sent(*c, "EISCL").size(), 0u);
}

TEST_F(JobsBaseStation, OpticalFailuresAndCancel) {
  // The station refuses the download command: 10000 with its status.
  a->InjectFault({SimTFault::Kind::kStatus, 20001, "EISUC"});
  bool refused = true;
  const auto status = Run(optical, Request(StationInfo(kStationA, 2)), &refused);
  EXPECT_FALSE(refused);
  const auto detail = Json(status.at("message").get<std::string>()).get<picojson::object>();
  EXPECT_EQ(detail.at("code").get<int64_t>(), 10000);
  EXPECT_EQ(detail.at("status").get<int64_t>(), 20001);

  // Failed exchanges are execute errors with the link's codes, not 999.
  struct Case {
    const char* what;
    SimTFault fault;
    int64_t code1, code2;
  };
  const Case cases[] = {
      {"silent download", {SimTFault::Kind::kSilent, 0, "EISUC"}, 1028, 103},
      {"garbled download", {SimTFault::Kind::kBadCheck, 0, "EISUC"}, 1, 0},
  };
  for (const auto& e : cases) {
    SCOPED_TRACE(e.what);
    a->InjectFault(e.fault);
    bool ok = true;
    Query* query = nullptr;
    const auto answer = Run(optical, Request(StationInfo(kStationA, 2)), &ok, &query);
    EXPECT_FALSE(ok) << query->answer->text;
    EXPECT_EQ(answer.at("type").get<std::string>(), "COM_ERROR") << query->answer->text;
    EXPECT_EQ(answer.at("code1").get<int64_t>(), e.code1) << query->answer->text;
    EXPECT_EQ(answer.count("code2") ? answer.at("code2").get<int64_t>() : 0, e.code2);
  }
  EXPECT_TRUE(Files().empty());

  // A station gone from its port: its link does not open.
  Ports().Detach(5);
  bool ok = true;
  auto answer = Run(optical, Request(StationInfo(kStationC, 5)), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer.at("code1").get<int64_t>(), 1022);

  // A cancel while the download runs: the exchange ends, no file is saved.
  // Real time here, so that the host waits for the held reply.
  quorvel::platform::SetTimeScale(1);
  a->SetWindowUnit(Unit(kUnit, 40));
  a->ClearTranscript();
  a->InjectFault({SimTFault::Kind::kPauseBefore, 1, "EISUC"});
  auto query = std::make_unique<Query>(&optical, Request(StationInfo(kStationA, 2)));
  ASSERT_TRUE(a->WaitUntilPaused(std::chrono::seconds(10)));
  query->CancelByPage();
  a->Resume();
  ASSERT_TRUE(query->answer->Wait());
  EXPECT_FALSE(query->answer->success);
  EXPECT_NE(query->browser->EvalsWith("cancel").find("cancel"), std::string::npos);
  EXPECT_EQ(Sent(*a, "EISUC").size(), 2u);  // the running exchange was not interrupted
  EXPECT_TRUE(Files().empty());
}

TEST_F(JobsBaseStation, TheOpticalDownloadEndsAtItsDeadline) {
  // The first request and ten parts, each reply 200 ms late (protocol time):
  // past a deadline of one second, well within the ten minutes.
  struct Restore {
    ~Restore() { WKL766GetRecordViaOptical::SetDownloadDeadlineForTesting(0); }
  } restore;
  EXPECT_EQ(WKL766GetRecordViaOptical::DownloadDeadlineMs(), 600000);
  auto lateParts = [&] {
    for (int i = 0; i < 11; ++i) a->InjectFault({SimTFault::Kind::kDelay, 200, "EISUC"});
  };
  lateParts();
  WKL766GetRecordViaOptical::SetDownloadDeadlineForTesting(1000);
  bool ok = true;
  Query* query = nullptr;
  const auto answer = Run(optical, Request(StationInfo(kStationA, 2), R"("mode":"all")", false), &ok, &query);
  EXPECT_FALSE(ok) << query->answer->text;
  EXPECT_EQ(answer.at("type").get<std::string>(), "COM_TIMEOUT") << query->answer->text;
  EXPECT_LT(Sent(*a, "EISUC").size(), 11u);  // it stopped before the last part
  EXPECT_FALSE(std::static_pointer_cast<SerialTFrameDevice>(Ports().Device(2))->IsOpen());

  WKL766GetRecordViaOptical::SetDownloadDeadlineForTesting(0);
  a->ClearTranscript();
  lateParts();
  Run(optical, Request(StationInfo(kStationA, 2), R"("mode":"all")", false), &ok, &query);
  EXPECT_TRUE(ok) << query->answer->text;
  EXPECT_EQ(Sent(*a, "EISUC").size(), 11u);
}

TEST_F(JobsBaseStation, TheOpticalProbeRefusesWhatItCannotReach) {
  // A record whose serial names no base station: no executor factory takes it.
  ComInfoUsb notAStation = searcher->m_result[0];
  notAStation.serial = kUnit;
  EXPECT_THROW(searcher->SearchLoggerViaOptical(notAStation), cef::JsExecuteException);
  // A station whose link does not open: the open's failure, as an exchange failure.
  Ports().Detach(5);
  try {
    searcher->SearchLoggerViaOptical(searcher->m_result[1]);
    ADD_FAILURE() << "no failure";
  } catch (const ExecutorException& e) {
    EXPECT_EQ(e.ToJsonObject().at("code1").get<int64_t>(), 1022);
  }
  EXPECT_TRUE(c->Commands().empty());
}

TEST(JobsBaseStationHelpers, ProgressAndSaveRetries) {
  EXPECT_EQ(OpticalProgress(0, 0), 0);
  EXPECT_EQ(OpticalProgress(1, 3000), 0.1);  // rounded up to a tenth
  EXPECT_EQ(OpticalProgress(4000, 3000), 100);
  EXPECT_EQ(KL366WProgress(1, 3), 100.0 / 3);
  EXPECT_EQ(KL366WProgress(5, 0), 0);

  quorvel::platform::ScopedTimeScale virtualTime(0);
  int calls = 0;
  const int64_t before = quorvel::platform::VirtualMillis();
  EXPECT_EQ(WriteKlzWithRetries([&] { return ++calls < 3 ? 1001 : 0; }), 0);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 1000);  // two half-second waits
  calls = 0;
  EXPECT_EQ(WriteKlzWithRetries([&] { return ++calls, 10003; }), 10003);
  EXPECT_EQ(calls, 3);
}

// ---------------------------------------------------------------- KL366W

TEST_F(JobsBaseStation, KL366WSearchAndDownload) {
  auto logger = AttachKL366W(7, 300);
  const auto list = kl366wSearcher->Search();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ToJson(),
            R"({"com":1,"descr":"KL366W","model":"KL-364NW","name":"Office","port":7,"serial":"00700001"})");
  const std::string comInfo = list[0].ToJson();

  Query* query = nullptr;
  bool ok = false;
  auto answer = Run(kl366w, Request(comInfo), &ok, &query);
  ASSERT_TRUE(ok) << query->answer->text;
  const std::string path = folder / "Office_00700001.klz";
  EXPECT_EQ(answer.at("save").get<picojson::object>().at("path").get<std::string>(), path);
  EXPECT_TRUE(qvtest::XmlWellFormed(path));
  const auto progress = query->browser->Progress();
  ASSERT_FALSE(progress.empty());
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_FALSE(kl366wAdapter->IsOpen());

  // "count" 10000: RANGE 8000. "hour" 2 at 60 s: one record first, then RANGE 120.
  logger->ClearTranscript();
  Run(kl366w, Request(comInfo, R"("mode":"count","range":10000)", false), &ok);
  EXPECT_EQ(Value(Sent(*logger, "EISUC")[0], "RANGE"), "8000");
  logger->ClearTranscript();
  Run(kl366w, Request(comInfo, R"("mode":"hour","range":2)", false), &ok);
  const auto eisuc = Sent(*logger, "EISUC");
  ASSERT_GE(eisuc.size(), 3u);
  EXPECT_EQ(Value(eisuc[0], "RANGE"), "1");
  EXPECT_EQ(Value(eisuc.back(), "MODE"), "9");
  const auto finals =
      std::count_if(eisuc.begin(), eisuc.end(), [](const auto& r) { return Value(r, "MODE") == "0"; });
  EXPECT_EQ(finals, 2);
  EXPECT_EQ(Value(*std::find_if(eisuc.begin() + 1, eisuc.end(),
                                [](const auto& r) { return Value(r, "MODE") == "0"; }),
                  "RANGE"),
            "120");

  // A final exchange with no reply at all is tried once more.
  logger->ClearTranscript();
  logger->InjectFault({SimTFault::Kind::kSilent, 0, "EISUC"});
  Run(kl366w, Request(comInfo, R"("mode":"all")", false), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(Value(Sent(*logger, "EISUC")[1], "MODE"), "0");
}

TEST_F(JobsBaseStation, KL366WFailures) {
  auto logger = AttachKL366W(7, 30);
  ASSERT_EQ(kl366wSearcher->Search().size(), 1u);
  const std::string comInfo =
      R"({"com":1,"serial":"00700001","model":"KL-364NW","name":"Office","descr":"","port":7})";
  bool ok = true;
  // A refused download: 15203 with the reply's status.
  logger->InjectFault({SimTFault::Kind::kStatus, 30002, "EISUC"});
  auto answer = Run(kl366w, Request(comInfo), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer.at("code1").get<int64_t>(), 15203);
  EXPECT_EQ(answer.at("code2").get<int64_t>(), 30002);
  // No interval for "hour": 15202.
  logger->interval = 0;
  answer = Run(kl366w, Request(comInfo, R"("mode":"hour","range":1)"), &ok);
  EXPECT_EQ(answer.at("code1").get<int64_t>(), 15202);
  logger->interval = 60;
  // No samples: 15204.
  logger->ch1.clear();
  logger->ch2.clear();
  answer = Run(kl366w, Request(comInfo), &ok);
  EXPECT_EQ(answer.at("type").get<std::string>(), "COM_EMPTY_RECDATA");
  EXPECT_EQ(answer.at("code1").get<int64_t>(), 15204);
  // A logger whose link does not open is reported.
  kl366wAdapter->SetOpenFails(true);
  answer = Run(kl366w, Request(comInfo), &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(answer.at("code1").get<int64_t>(), 1022);
  // A base station's comInfo is not for this job.
  answer = Run(kl366w, Request(StationInfo(kStationA, 2)), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(WStringToUtf8(Utf8ToWString(answer.at("msg").get<std::string>())).find("WKL-766C"),
            std::string::npos);
  EXPECT_TRUE(Files().empty());
}

}  // namespace
}  // namespace mirel::com

namespace mirel::com {
namespace {

// The same search and an optical download through the real serial backend:
// the station answers on a pty that the port map declares as a bridge port.
TEST_F(JobsBaseStation, SearchAndDownloadOnAPtyThroughTheRealBackend) {
  Ports().Clear();  // no simulated port: the system's ports (the pty among them)
  quorvel::platform::SetTimeScale(1);
  auto station = std::make_shared<BaseStation>((77u << 17) | 0x77, "Pty station", "");
  station->SetWindowUnit(Unit(kUnit, 40));
  quorvel::sim::SerialServer server(std::make_shared<SerialTFrameDevice>(station));
  ASSERT_TRUE(server.IsServing());
  const int32_t port = quorvel::serial::DeclarePort(server.Node(), kVendor, 0x0766, 0x0008);
  ASSERT_GT(port, 0);
  struct Forget {
    std::string node;
    ~Forget() { quorvel::serial::ForgetPort(node); }
  } forget{server.Node()};

  searcher->ClearLists();
  const auto list = searcher->Search();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].serial, (77u << 17) | 0x77u);
  EXPECT_EQ(list[0].port, port);

  Query* query = nullptr;
  bool ok = false;
  const auto answer = Run(optical, Request(list[0].ToJson()), &ok, &query);
  ASSERT_TRUE(ok) << query->answer->text;
  const std::string path = folder / ("Cold room_" + Hex8(kUnit) + ".klz");
  EXPECT_EQ(answer.at("save").get<picojson::object>().at("path").get<std::string>(), path);
  EXPECT_TRUE(qvtest::XmlWellFormed(path));
  EXPECT_EQ(Sent(*station, "EISUC").size(), 2u);
}

}  // namespace
}  // namespace mirel::com
