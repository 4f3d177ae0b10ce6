// Collector-family jobs: the header helpers, the port scans against a fake
// port provider, the optical probes, and the two download jobs against
// simulated loggers (an optical cable and a collector) on simulated serial
// ports through the real libraries, and on ptys through the real backend.
#include "com/jobs/CollectorJobs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <span>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/tests/JobHarness.h"
#include "file/KlxFile.h"
#include "file/Pv5File.h"
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/TimeZone.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/KL7xLumCom/OpticalCable.h"
#include "sim/SerialServer.h"
#include "sim/collector/SerialCollector.h"
#include "tests/support/TestSupport.h"

namespace mirel::com {
namespace {

using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::LoggerFault;
using qvtest::Hex8;
using testing::Json;
using testing::Query;

// GoogleTest takes ownership of the environment and sets it up before the first test. Registering
// it from a namespace-scope initializer gets it in place before the tests are run; the pointer
// itself is not needed afterwards.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new testing::GlibTypes);

// The model code sits from bit 17 upwards and the unit's own number below it: 20 << 17 is
// 0x280000, so this serial is 0x283A11. Config() takes the code back out with the same shift, so
// serial and model cannot disagree.
constexpr uint32_t kCableSerial = (20u << 17) | 0x3A11;      // KL-78i behind the optical cable
constexpr uint32_t kCollectorSerial = (21u << 17) | 0x1234;  // KL-77i behind the collector
// The two bridges differ in the product id alone. That is what lets each family's scan pick out
// its own port when both are attached.
constexpr quorvel::serial::BridgeIds kCableIds{0x1A2B, 0x0734};
constexpr quorvel::serial::BridgeIds kCollectorIds{0x1A2B, 0x0733};

// Builds a simulated logger whose memory can be predicted. Kinds from 179 up get channel type 146,
// the rest 13; in these tests kind 180 ends in a pvx file and kind 80 in a klx file.
CollectorLoggerConfig Config(uint32_t serial, size_t readings, uint8_t kind, const std::string& name) {
  CollectorLoggerConfig c;
  c.serial = serial;
  c.modelCode = static_cast<uint16_t>((serial >> 17) & 0x7F);
  c.name = name;
  c.interval = 60;
  c.start = "20240305070809";
  c.kind = kind;
  c.chType = kind >= 179 ? 146 : 13;
  // Four lines: the save turns the first into the scale, the second into the offset and the fourth
  // into the unit of a pvx file. Tests that need another memo overwrite this field after the call.
  c.aplMemo = "2\n-1.5\n1\nkPa";
  for (size_t i = 0; i < readings; ++i) {
    // Values run from 1000 to 1299 and repeat after 300 readings: reading 1 is 1007, and reading
    // 43 is 1000 + 301 % 300 = 1001. Neighbouring readings differ, so a lost or shifted one shows
    // up in a comparison.
    const uint16_t v = static_cast<uint16_t>(1000 + (i * 7) % 300);
    c.data.push_back(static_cast<uint8_t>(v));
    c.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return c;
}

// Joins byte pairs, low byte first, the order in which Config() stores them. A trailing odd byte
// is dropped by the division, so compare sizes separately where that could matter.
std::vector<uint16_t> Samples(std::span<const uint8_t> bytes) {
  std::vector<uint16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return out;
}

// ---------------------------------------------------------------- header helpers

TEST(CollectorHeader, NameStartTimeLastTimeAndExtension) {
  quorvel::platform::TimeZoneInformation tz;
  tz.bias = -540;  // nine hours east
  // The time zone provider is shared by the whole process. The old one is kept here and put back
  // at the end of the test; the checks in between are EXPECTs, so a failed one still reaches that
  // line.
  auto previous = quorvel::platform::SetTimeZoneProvider(
      std::make_shared<quorvel::platform::FixedTimeZone>(tz, quorvel::platform::TimeZoneState::Unknown));
  Header7s h{};
  // Seven characters and two written zeros make up the nine bytes copied, so the name has to end
  // at the first zero and not at the end of the field.
  std::memcpy(h.data() + 2, "Stall 4\0\0", 9);
  std::memcpy(h.data() + 20, "20240305070809", 14);
  h[37] = 80;
  EXPECT_EQ(KL76U8Stuff::HeaderName(h.data()), "Stall 4");
  std::memcpy(h.data() + 2, "ABCDEFGHI", 9);  // nine characters at most
  EXPECT_EQ(KL76U8Stuff::HeaderName(h.data()), "ABCDEFGHI");

  const int64_t start = 1709622489 - 9 * 3600;  // 2024-03-05 07:08:09 at UTC+9
  EXPECT_EQ(KL76U8Stuff::StartTime(h.data()), start);
  h[0] = 60;
  // Bytes 68 and 69 hold the size of the data in bytes, low byte first, and a reading takes two.
  // The last of 100 readings lies 99 intervals after the first: 99 * 60 = 5940 seconds.
  h[68] = 200;  // 100 readings
  h[49] = 0x80;
  EXPECT_EQ(KL76U8Stuff::LastDataTime(h.data(), 5000000000), start + 5940);
  // A full memory of a logger that overwrote: now minus the seconds count.
  h[49] = 0;
  // 32000 is 0x7D00, so the low byte becomes 0 and the high byte 125. Here the start time no
  // longer counts: the answer is the given current time less the 100 seconds in byte 52.
  h[68] = 32000 & 0xFF;
  h[69] = 32000 >> 8;
  h[52] = 100;
  EXPECT_EQ(KL76U8Stuff::LastDataTime(h.data(), 5000000000), 5000000000 - 100);
  // One digit short, dashes among the digits, and month 13. Each has to give 0 and not a time near
  // the right one.
  for (const char* bad : {"2024030507080", "2024-3-0507080", "20241305070809"}) {
    // The field is cleared first because the 13-digit text would otherwise keep the last digit of
    // the text before it: "2024030507080" followed by the old "9" is a valid time again.
    std::memset(h.data() + 20, 0, 15);
    std::memcpy(h.data() + 20, bad, std::strlen(bad));
    EXPECT_EQ(KL76U8Stuff::StartTime(h.data()), 0) << bad;
  }
  // The file type hangs on byte 37. A kind without a file type raises an error instead of falling
  // back to some default extension.
  h[37] = 179;
  EXPECT_EQ(KL76U8Stuff::FileExtension(h.data()), L"pvx");
  h[37] = 90;
  EXPECT_THROW(KL76U8Stuff::FileExtension(h.data()), quorvel::detail::SeriousError);
  quorvel::platform::SetTimeZoneProvider(previous);
}

// ---------------------------------------------------------------- port scans

class FakePorts : public PortProvider {
 public:
  // Only the optical cable's family has ids here. A scan for another family gets an empty
  // selection and must list nothing, even while ports are present.
  std::string Selection(const std::string& family) override { return family == "KL76U8" ? "1a2b-0734" : ""; }
  int32_t CheckPort(const char*, uint8_t present[256]) override {
    std::fill(present, present + 256, 0);
    // The table is indexed from 0 and port numbers from 1, so port 3 sets present[2]. The list a
    // scan returns uses the same indexes.
    for (const auto& [port, result] : ports) present[port - 1] = 1;
    return ports.empty() ? 1 : 0;
  }
  int32_t OpenComm(int32_t port, int32_t, int32_t, int32_t baud, int32_t* handle) override {
    // Counted before the result is known, so refused tries count too. The tests read this to see
    // how often a port was tried.
    ++opens[port];
    EXPECT_EQ(baud, 38400);
    // at() throws for a port that was not declared, so a scan that opens a port missing from the
    // presence table does not go unnoticed.
    int32_t result = ports.at(port);
    // -7 for the first `busyFor` tries of a port.
    if (busyFor.count(port) && opens[port] <= busyFor[port]) result = -7;
    if (result == 0) {
      *handle = 100 + port;
      // Handles are 100 plus the port number, so a handle cannot be mistaken for a port. The set
      // holds what is open now; CloseComm takes it out again.
      open.insert(*handle);
    }
    return result;
  }
  int32_t CloseComm(int32_t handle) override {
    // erase() gives 0 for a handle that is not open, so closing twice or closing a wrong handle
    // fails the test.
    EXPECT_EQ(open.erase(handle), 1u);
    return 0;
  }
  std::map<int32_t, int32_t> ports;  // port -> open result
  std::map<int32_t, int32_t> busyFor;
  std::map<int32_t, int32_t> opens;
  std::set<int32_t> open;
};

class CollectorScan : public ::testing::Test {
 protected:
  // A new provider for each test, so counts and open handles start empty. It is installed globally
  // and has to be taken out again in TearDown, or later tests would scan the fake.
  void SetUp() override {
    fake = std::make_shared<FakePorts>();
    SetPortProviderForTesting(fake);
  }
  void TearDown() override { SetPortProviderForTesting(nullptr); }
  quorvel::platform::ScopedTimeScale scale{0};
  std::shared_ptr<FakePorts> fake;
};

TEST_F(CollectorScan, UsableBusyAndFailingPorts) {
  // An open that succeeds and one that stays busy (-7) both count as usable; -4 and -1 drop the
  // port. That leaves 3, 5 and 11 of the five, listed as 2, 4 and 10.
  fake->ports = {{3, 0}, {5, -7}, {7, -4}, {9, -1}, {11, 0}};
  fake->busyFor[11] = 3;  // busy three times, then opens
  uint8_t list[256] = {};
  ASSERT_EQ(ScanKL76U8Ports(list), 3);
  EXPECT_EQ(std::vector<int>(list, list + 3), (std::vector<int>{2, 4, 10}));
  EXPECT_EQ(fake->opens[5], 10);  // busy ten times: usable
  EXPECT_EQ(fake->opens[7], 1);
  // Three busy answers and then the successful one. A busy port is tried again, whereas the -4 of
  // port 7 ends its turn after a single try.
  EXPECT_EQ(fake->opens[11], 4);
  EXPECT_TRUE(fake->open.empty());       // every opened port closed again
  EXPECT_EQ(ScanKL73DCiPorts(list), 0);  // no ids for that family: nothing
}

TEST_F(CollectorScan, TheListFollowsThePortsAndNotOnlyTheirCount) {
  KL76U8SearchUsb searcher;
  fake->ports = {{3, 0}};
  const auto& first = searcher.Search();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].port, 3);
  EXPECT_EQ(first[0].model, L"KL-76U8");
  EXPECT_EQ(first[0].ToJson(), R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})");
  searcher.m_result[0].name = L"kept";  // marks the list: a rebuild would lose it
  EXPECT_EQ(searcher.Search()[0].name, L"kept");
  // The bridge moved to another port: one port still, but not the same one.
  fake->ports = {{4, 0}};
  // The count is 1 before and after, so a searcher that compared counts alone would keep port 3
  // and the marked name.
  ASSERT_EQ(searcher.Search().size(), 1u);
  EXPECT_EQ(searcher.m_result[0].port, 4);
  EXPECT_EQ(searcher.m_result[0].name, L"");
  fake->ports.clear();
  EXPECT_TRUE(searcher.Search().empty());

  // While the command library is in use no port is opened: the list stays.
  fake->ports = {{6, 0}};
  {
    // The search runs on the thread that holds the lock, so it has to give up at once and not wait
    // for it. The list was emptied just before, so keeping it means staying empty although port 6
    // is present.
    std::lock_guard<CollectorLibraryLock> use(CollectorFamilyLock());
    EXPECT_TRUE(searcher.Search().empty());
    EXPECT_EQ(fake->opens[6], 0);
  }
  // The lock ended with the block above, and the same port is now opened and listed. The skipped
  // scan must not have been remembered as a result.
  EXPECT_EQ(searcher.Search().size(), 1u);
}

TEST_F(CollectorScan, TheOpticalProbesRefuseAnotherModelAndPortZero) {
  struct Case {
    std::shared_ptr<SearchUsbBase> searcher;
    const wchar_t* model;
    int32_t port;
    int32_t code;
  };
  // Each family has its own base code for a wrong model, and the next code stands for port 0: 7100
  // and 7101 for the cable, 22000 and 22001 for the collector.
  const Case cases[] = {
      {std::make_shared<KL76U8SearchUsb>(), L"KL-73DCi", 3, 7100},
      {std::make_shared<KL76U8SearchUsb>(), L"KL-76U8", 0, 7101},
      {std::make_shared<KL73DCiSearchUsb>(), L"KL-76U8", 3, 22000},
      {std::make_shared<KL73DCiSearchUsb>(), L"KL-73DCi", 0, 22001},
  };
  for (const auto& c : cases) {
    ComInfoUsb device;
    device.model = c.model;
    device.port = c.port;
    try {
      c.searcher->SearchLoggerViaOptical(device);
      // Reached only when the probe did not throw; without it a probe that accepts the device
      // would pass unseen.
      ADD_FAILURE() << c.code;
    } catch (const cef::JsExecuteException& e) {
      EXPECT_EQ(e.code, c.code);
    }
  }
}

// ---------------------------------------------------------------- the jobs

class CollectorJobs : public ::testing::Test {
 protected:
  // Simulated ports and bridge ids are process-wide, so both are cleared before use. The ids must
  // be set before a search, since the scans match ports by them.
  void SetUp() override {
    cef::JsQueryFunction::Progress::SetPeriodsForTesting(1, 1);
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::serial::SetBridgeIds("KL76U8", kCableIds);
    quorvel::serial::SetBridgeIds("KL73DCi", kCollectorIds);
    ASSERT_FALSE(folder.empty());
  }
  void TearDown() override {
    // The collector's library keeps its port open after a probe. It is closed before the ports are
    // cleared, so the next test does not start with a library that still holds a port.
    QvKLCOMMON_CloseCom();
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
  }
  static quorvel::serial::SimSerialPorts& Ports() { return quorvel::serial::SimSerialPorts::Instance(); }

  // The logger is shared between the simulated cable and the caller, so a test can inject faults
  // and read the received commands while a download runs. Attach must give back the number asked
  // for, as the tests use fixed ports.
  std::shared_ptr<CollectorLogger> AttachCable(int32_t port, CollectorLoggerConfig config) {
    auto logger = std::make_shared<CollectorLogger>(std::move(config));
    EXPECT_EQ(Ports().Attach(std::make_shared<quorvel::sim::SerialOpticalCable>(logger), kCableIds.vendorId,
                             kCableIds.productId, port),
              port);
    return logger;
  }
  std::shared_ptr<CollectorLogger> AttachCollector(int32_t port, CollectorLoggerConfig config) {
    auto logger = std::make_shared<CollectorLogger>(std::move(config));
    EXPECT_EQ(Ports().Attach(std::make_shared<quorvel::sim::SerialCollector>(logger), kCollectorIds.vendorId,
                             kCollectorIds.productId, port),
              port);
    return logger;
  }

  // Search and probe as the logger search does; the found comInfo text.
  std::string Find(SearchUsbBase& searcher, int32_t port) {
    // Gives an empty text both when the port is not listed and when the probe finds no logger. In
    // these cases `probed` keeps its value from an earlier call.
    for (const auto& device : searcher.Search()) {
      if (device.port != port) continue;
      const auto found = searcher.SearchLoggerViaOptical(device);
      if (!found) return "";
      probed = found;
      return found->comInfo.usb->ToJson();
    }
    return "";
  }
  std::string Request(const std::string& comInfo, const std::string& mode = R"("mode":"all")",
                      const std::string& file = "%Serial%") const {
    // The comInfo goes in as ready JSON and the mode as bare members, such as
    // "mode":"count","range":100, so neither may be quoted again. The file name may hold
    // placeholders like %Serial%, and the save adds the extension.
    return R"({"comInfo":)" + comInfo + "," + mode + R"(,"onProgressID":"p1","save":{"path":")" + folder +
           "/" + file + R"("}})";
  }
  // lstat does not follow links, so a dangling link left at the path counts as existing too.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
  template <typename File>
  static File Read(const std::string& path) {
    File file;
    std::ifstream in(path, std::ios::binary);
    file.read(in);
    return file;
  }
  // The answer, once the query ended.
  static picojson::object Run(cef::JsQueryFunction& job, const std::string& request, bool* success = nullptr,
                              std::vector<double>* progress = nullptr) {
    Query q(&job, request);
    EXPECT_TRUE(q.answer->Wait());
    // The flag, the progress and the text are read only after the wait, when the query has ended.
    // They are copied out because the query object goes away with this function.
    if (success) *success = q.answer->success;
    if (progress) *progress = q.browser->Progress();
    return Json(q.answer->text).get<picojson::object>();
  }
  static int64_t Code1(const picojson::object& failure) {
    // A failure without a code gives 0, which none of the expected codes equals, so a missing code
    // fails the comparison instead of throwing.
    const auto it = failure.find("code1");
    return it == failure.end() ? 0 : it->second.get<int64_t>();
  }

  quorvel::platform::ScopedTimeScale scale{0};
  KL76U8SearchUsb cableSearch;
  KL73DCiSearchUsb collectorSearch;
  CollectorGetRecord cableJob{kKL76U8Family, "app.com.KL76U8.getRecord"};
  CollectorGetRecord collectorJob{kKL73DCiFamily, "app.com.KL73DCi.getRecord"};
  std::shared_ptr<SearchLoggerResult> probed;
  // Must stay declared before `folder`, which is a reference to this object's path; members are
  // initialized in the order of their declaration.
  qvtest::TempFolder saves{"jobs-collector"};
  const std::string& folder = saves.path();
};

TEST_F(CollectorJobs, TheSearchFindsBothLoggersBehindTheirPorts) {
  AttachCable(3, Config(kCableSerial, 1250, 80, "Freezer"));
  AttachCollector(4, Config(kCollectorSerial, 100, 180, "Press 2"));
  EXPECT_EQ(Find(cableSearch, 3), R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})");
  EXPECT_EQ(probed->serial, kCableSerial);
  EXPECT_EQ(probed->model, L"KL-78i");
  EXPECT_EQ(probed->name, L"Freezer");
  EXPECT_TRUE(probed->optical);
  EXPECT_FALSE(QvKLCOMMON_CloseCom());  // the probe gave the cable's port back
  EXPECT_FALSE(Find(collectorSearch, 4).empty());
  EXPECT_EQ(probed->serial, kCollectorSerial);
  EXPECT_EQ(probed->model, L"KL-77i-V");
  // The collector's port is kept by its library; the next scan still lists it.
  EXPECT_EQ(collectorSearch.Search().size(), 1u);
}

TEST_F(CollectorJobs, TheCableLoggerDownloadsWithRisingProgressAndSavesKlx) {
  auto logger = AttachCable(3, Config(kCableSerial, 1250, 80, "Freezer"));
  bool ok = false;
  std::vector<double> progress;
  // The search and probe run while the request is being built, so they are finished before the job
  // starts to use the port.
  const auto answer = Run(cableJob, Request(Find(cableSearch, 3)), &ok, &progress);
  ASSERT_TRUE(ok) << picojson::value(answer).serialize();
  EXPECT_EQ(answer.at("isSuccess").get<bool>(), true);
  EXPECT_EQ(answer.count("error"), 0u);
  const std::string path = folder + "/" + Hex8(kCableSerial) + ".klx";
  const auto& save = answer.at("save").get<picojson::object>();
  EXPECT_EQ(save.at("path").get<std::string>(), path);
  EXPECT_TRUE(save.at("isSuccess").get<bool>());
  EXPECT_EQ(answer.at("comInfo").serialize(), R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})");
  // Equal neighbours pass: the progress may stand still but not fall back, and it has to end at
  // exactly 100.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  const auto file = Read<quorvel::file::KlxFile>(path);
  ASSERT_EQ(file.channels.size(), 1u);
  EXPECT_EQ(Samples(file.channels[0].data), Samples(logger->Config().data));
  EXPECT_EQ(file.channels[0].header.Text(quorvel::file::klx::kName, quorvel::file::klx::kNameSize),
            "Freezer");
  EXPECT_EQ(logger->SpeedCode(), 1);
  EXPECT_FALSE(QvKLCOMMON_CloseCom());  // the last block gave the port back
}

TEST_F(CollectorJobs, EveryStepBeforeTheFirstDataBlockIsToldAsAPhase) {
  // The percentage counts data bytes only; the steps before the first block
  // (a good part of a short download) are told one by one, each before any
  // value above 0: the logger read, the change to the download speed, and
  // the fresh record header when the family reads one.
  struct Case {
    const char* what;
    CollectorGetRecord* job;
    bool cable;
    std::string mode;
    std::vector<std::string> phases;
  };
  const Case cases[] = {
      {"cable, all", &cableJob, true, R"("mode":"all")", {"logger", "speed"}},
      {"cable, count", &cableJob, true, R"("mode":"count","range":100)", {"logger", "speed", "header"}},
      {"collector", &collectorJob, false, R"("mode":"all")", {"logger", "speed", "header"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Ports().Clear();
    if (c.cable)
      AttachCable(3, Config(kCableSerial, 1500, 80, "Freezer"));
    else
      AttachCollector(4, Config(kCollectorSerial, 1500, 80, "Press 2"));
    // Each case saves under its own name, so one case's file does not stand in the way of the
    // next.
    Query q(c.job, Request(c.cable ? Find(cableSearch, 3) : Find(collectorSearch, 4), c.mode,
                           std::string("phases ") + c.what));
    ASSERT_TRUE(q.answer->Wait());
    ASSERT_TRUE(q.answer->success) << q.answer->text;
    std::vector<std::string> phases;
    bool data = false;
    // The messages are shared with the code that posts them, so they are read under the browser's
    // mutex.
    std::lock_guard lock(q.browser->mutex);
    for (const auto& [name, v] : q.browser->messages) {
      if (name != cef::kMsgEventB2R) continue;
      // The second argument is either a number, the percentage, or a text holding a JSON object
      // with the phase. A percentage of 0 does not count as data, so phases may still follow it.
      const picojson::value& posted = v.get<picojson::array>()[1];
      if (posted.is<double>()) {
        data = data || posted.get<double>() > 0;
      } else {
        EXPECT_FALSE(data) << "a phase after the data began: " << posted.serialize();
        phases.push_back(Json(posted.get<std::string>()).get<picojson::object>().at("phase").get<std::string>());
      }
    }
    EXPECT_TRUE(data);
    EXPECT_EQ(phases, c.phases);
    QvKLCOMMON_CloseCom();
  }
}

TEST_F(CollectorJobs, ACountKeepsTheNewestReadingsFromAFreshHeader) {
  auto logger = AttachCable(3, Config(kCableSerial, 1500, 80, "Freezer"));
  const auto answer = Run(cableJob, Request(Find(cableSearch, 3), R"("mode":"count","range":100)"));
  ASSERT_EQ(answer.at("isSuccess").get<bool>(), true) << picojson::value(answer).serialize();
  // The fresh header asked for 200 bytes.
  uint16_t asked = 0;
  // Keeps the last two-byte request for the header, low byte first: 100 readings of two bytes are
  // 200, sent as C8 00.
  for (const auto& f : logger->Received())
    if (f.command == 0x40 && f.data.size() == 2) asked = static_cast<uint16_t>(f.data[0] | f.data[1] << 8);
  EXPECT_EQ(asked, 200);
  const auto file = Read<quorvel::file::KlxFile>(folder + "/" + Hex8(kCableSerial) + ".klx");
  const auto samples = Samples(file.channels[0].data);
  ASSERT_EQ(samples.size(), 100u);
  const auto all = Samples(logger->Config().data);
  EXPECT_EQ(samples, std::vector<uint16_t>(all.end() - 100, all.end()));
  // First time = last time - 99 intervals.
  Header7s h{};
  // Only the start text is needed to get the expected time, and StartTime() applies the same time
  // zone as the job. With 1500 readings the first one kept is number 1400 counted from 0, so the
  // file starts 84000 seconds after the logger did.
  std::memcpy(h.data() + 20, "20240305070809", 14);
  const int64_t start = KL76U8Stuff::StartTime(h.data());
  EXPECT_EQ(file.channels[0].header.U32(quorvel::file::klx::kFirstTime),
            static_cast<uint32_t>(start + (1500 - 1) * 60 - 99 * 60));
}

TEST_F(CollectorJobs, TheCollectorLoggerSavesPv5WithTheScaleFromItsMemo) {
  // A unit that fills the file's 8-byte field is saved whole.
  for (const char* unit : {"kPa", "kgf/cm^2"}) {
    SCOPED_TRACE(unit);
    CollectorLoggerConfig config = Config(kCollectorSerial, 3000, 180, "Press 2");
    config.aplMemo = std::string("2\n-1.5\n1\n") + unit;
    auto logger = AttachCollector(4, config);
    const auto answer = Run(collectorJob, Request(Find(collectorSearch, 4)));
    ASSERT_EQ(answer.at("isSuccess").get<bool>(), true) << picojson::value(answer).serialize();
    const auto& save = answer.at("save").get<picojson::object>();
    ASSERT_TRUE(save.at("isSuccess").get<bool>()) << picojson::value(answer).serialize();
    const auto file = Read<quorvel::file::Pv5File>(save.at("path").get<std::string>());
    ASSERT_EQ(file.channels.size(), 1u);
    EXPECT_EQ(Samples(file.channels[0].data), Samples(logger->Config().data));
    const auto& h = file.channels[0].header;
    // The file stores a decimal as a whole number and a power of ten, for instance -15 and 1 for
    // -1.5. Comparing the quotient leaves the choice of the pair open.
    EXPECT_DOUBLE_EQ(
        h.S16(quorvel::file::pv5::kScaleMantissa) / std::pow(10.0, h.U8(quorvel::file::pv5::kScaleExponent)),
        2.0);
    EXPECT_DOUBLE_EQ(h.S16(quorvel::file::pv5::kOffsetMantissa) /
                         std::pow(10.0, h.U8(quorvel::file::pv5::kOffsetExponent)),
                     -1.5);
    EXPECT_EQ(h.Text(quorvel::file::pv5::kUnit, quorvel::file::pv5::kUnitSize), unit);
    // Both rounds save under the same serial number, so the first file is removed lest the second
    // round be judged by it.
    std::filesystem::remove(save.at("path").get<std::string>());
    QvKLCOMMON_CloseCom();
    Ports().Clear();
  }
}

TEST_F(CollectorJobs, AMemoThatIsNoScaleSettingFailsTheSaveOnly) {
  // The download stays the query's answer; the save answers 901 with the
  // reason, and no file is left.
  struct Case {
    const char* memo;
    // 9999 comes with a memo of the wrong shape, 2300 with a unit too long for its field:
    // "kilopascal" has ten characters.
    int64_t code2;
    std::string reasonHas;
  } cases[] = {
      {"no scale here", 9999, "memo is not four lines"},
      {"2\n0\n1\nkilopascal", 2300, "\"kilopascal\""},
      {"2\n0\n1\nkgf/cm^2s", 2300, "longer than 8 bytes"},  // one byte more than the field
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memo);
    CollectorLoggerConfig config = Config(kCollectorSerial, 100, 180, "Press 2");
    config.aplMemo = c.memo;
    AttachCollector(4, config);
    bool ok = false;
    const auto answer = Run(collectorJob, Request(Find(collectorSearch, 4)), &ok);
    ASSERT_TRUE(ok) << picojson::value(answer).serialize();
    EXPECT_TRUE(answer.at("isSuccess").get<bool>());
    const auto& save = answer.at("save").get<picojson::object>();
    EXPECT_FALSE(save.at("isSuccess").get<bool>());
    EXPECT_EQ(save.at("code1").get<int64_t>(), 901);
    EXPECT_EQ(save.at("code2").get<int64_t>(), c.code2);
    ASSERT_EQ(save.count("reason"), 1u);
    EXPECT_NE(save.at("reason").get<std::string>().find(c.reasonHas), std::string::npos)
        << save.at("reason").get<std::string>();
    // The answer names the path even though the save failed, which is how the test knows where to
    // look.
    EXPECT_FALSE(Exists(save.at("path").get<std::string>()));
    QvKLCOMMON_CloseCom();
    Ports().Clear();
  }
}

TEST_F(CollectorJobs, FailuresGiveTheirCodesAndLeaveNoFile) {
  struct Case {
    const char* name;
    bool cable;
    std::vector<LoggerFault> faults;
    int32_t code;
  };
  LoggerFault wrongBlock{LoggerFault::kStatus, 0x41, 9};
  // Blocks count from 0, so this fault strikes after one block has arrived well. The download then
  // has to throw away data it already holds.
  wrongBlock.block = 1;
  LoggerFault badBlock{LoggerFault::kBadSum, 0x41};
  badBlock.block = 2;
  // The families share their last two digits for the same trouble, 7207 and 22107 or 7208 and
  // 22108. A bad block is injected twice because a single one is recovered from, as the end of
  // this test shows.
  const Case cases[] = {
      {"block number, cable", true, {wrongBlock}, 7207},
      {"block number, collector", false, {wrongBlock}, 22107},
      {"two failed blocks, cable", true, {badBlock, badBlock}, 7208},
      {"two failed blocks, collector", false, {badBlock, badBlock}, 22108},
      {"no serial number, cable", true, {{LoggerFault::kSilent, 0xB3}}, 7201},
      {"speed change, collector", false, {{LoggerFault::kStatus, 0xE0, 0x15}}, 22100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Ports().Clear();
    auto logger = c.cable ? AttachCable(3, Config(kCableSerial, 2000, 80, "Freezer"))
                          : AttachCollector(4, Config(kCollectorSerial, 2000, 180, "Press 2"));
    // Written out by hand, so no search or probe runs in these cases. The collector's library,
    // which a probe would have left open, is therefore opened explicitly below.
    const std::string comInfo = c.cable ? R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})"
                                        : R"({"com":1,"descr":"","model":"KL-73DCi","name":"","port":4})";
    QvKL73C_DLLInit(4, 38400);  // as the collector's optical probe leaves it
    for (const auto& f : c.faults) logger->InjectFault(f);
    // Starts as the opposite of what is expected, so the check cannot pass on an untouched value.
    bool ok = true;
    const auto failure = Run(c.cable ? cableJob : collectorJob, Request(comInfo), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Code1(failure), c.code) << picojson::value(failure).serialize();
    EXPECT_TRUE(std::filesystem::is_empty(folder));
  }
  // One failed block followed by good ones goes on.
  Ports().Clear();
  auto logger = AttachCable(3, Config(kCableSerial, 2000, 80, "Freezer"));
  logger->InjectFault(badBlock);
  const auto answer = Run(cableJob, Request(R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})"));
  EXPECT_EQ(answer.at("isSuccess").get<bool>(), true);
}

TEST_F(CollectorJobs, ARefusedModelAComInfoWithoutAPortAndNoData) {
  AttachCable(3, Config((22u << 17) | 1, 100, 80, "Other"));
  bool ok = true;
  // Names a port and no serial number, so the same text still fits after another logger has been
  // attached to port 3 further down.
  const std::string comInfo = R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})";
  auto failure = Run(cableJob, Request(comInfo), &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(picojson::value(failure).serialize().find("comInfo(KL24)"), std::string::npos)
      << picojson::value(failure).serialize();
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // A Bluetooth LE comInfo reaches the job without a port: an argument error.
  auto advertisement = std::make_shared<quorvel::com::BleAdvertisement>();
  advertisement->address = 0xA1B2C3D4E5F6;
  advertisement->serial = kCableSerial;
  // The device has to be registered before the request is sent, since the request carries just its
  // address. The address has 48 bits and so passes through a JSON number without loss.
  ComRegistry::Instance().PutBleDevice(std::make_shared<ComInfoBLE>(advertisement));
  failure = Run(cableJob,
                Request(R"({"com":4,"bluetoothAddress":)" + std::to_string(0xA1B2C3D4E5F6ull) +
                        R"(,"model":"KL-76U8"})"),
                &ok);
  EXPECT_FALSE(ok);
  EXPECT_NE(picojson::value(failure).serialize().find("comInfo.com"), std::string::npos)
      << picojson::value(failure).serialize() << "|" << ok;

  // A logger that holds nothing: no data, and the save says 905.
  Ports().Clear();
  AttachCable(3, Config(kCableSerial, 0, 80, "Empty"));
  const auto empty = Run(cableJob, Request(comInfo), &ok);
  // Holding no data is not a failed query: the query succeeds, and its answer carries isSuccess
  // false with the error inside.
  EXPECT_TRUE(ok);
  EXPECT_EQ(empty.at("isSuccess").get<bool>(), false);
  EXPECT_EQ(empty.at("error").serialize(), R"({"class":"error","code1":7220,"type":"COM_EMPTY_RECDATA"})");
  EXPECT_EQ(empty.at("save").get<picojson::object>().at("code1").get<int64_t>(), 905);
}

TEST_F(CollectorJobs, TheLoggersNameMakesNoPathOfItsOwn) {
  AttachCable(3, Config(kCableSerial, 100, 80, "../x/y"));
  const auto answer = Run(cableJob, Request(Find(cableSearch, 3), R"("mode":"all")", "%LoggerName%"));
  ASSERT_EQ(answer.at("isSuccess").get<bool>(), true) << picojson::value(answer).serialize();
  const std::string path = answer.at("save").get<picojson::object>().at("path").get<std::string>();
  // The name would climb out of the folder if it were pasted into the path as it is. Both checks
  // matter: the file lies directly in the folder, and no ".." is left in its name.
  EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(folder));
  EXPECT_EQ(path.find(".."), std::string::npos);
}

TEST_F(CollectorJobs, ACancelBetweenBlocksAnswersTheCancelAndLeavesNoFile) {
  // Replaces the fixture's scale of 0 for this test, so that the delay put on block 1 takes real
  // time and leaves room for the cancel.
  quorvel::platform::ScopedTimeScale realTime(1);
  auto logger = AttachCable(3, Config(kCableSerial, 4000, 80, "Freezer"));
  LoggerFault slow{LoggerFault::kDelay, 0x41, 400};
  slow.block = 1;
  logger->InjectFault(slow);
  Query q(&cableJob, Request(R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})"));
  // Once block 1 was asked for, the page cancels.
  for (int i = 0; i < 500; ++i) {
    int asked = 0;
    for (const auto& f : logger->Received()) asked += f.command == 0x41;
    // Two requests mean blocks 0 and 1 were asked for, so the job is now waiting for the slow
    // answer. The loop gives up after 500 waits of 5 ms, about 2.5 seconds.
    if (asked >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  q.CancelByPage();
  q.answer->Wait();
  EXPECT_NE(q.browser->EvalsWith("cancel").find("app.com.KL76U8.getRecord"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  int blocks = 0;
  for (const auto& f : logger->Received()) blocks += f.command == 0x41;
  EXPECT_LT(blocks, 4);
}

TEST_F(CollectorJobs, TwoDownloadsAtOnceTakeTurns) {
  auto first = AttachCable(3, Config(kCableSerial, 3000, 80, "One"));
  auto second = AttachCollector(4, Config(kCollectorSerial, 3000, 80, "Two"));
  // No probe runs here, so the collector's library is opened by hand before its job starts.
  QvKL73C_DLLInit(4, 38400);
  // Both queries exist before either is waited for, so the downloads overlap. Each needs its own
  // file name, and as both loggers are of kind 80 the two files end in klx.
  Query a(&cableJob,
          Request(R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})", R"("mode":"all")", "a"));
  Query b(&collectorJob,
          Request(R"({"com":1,"descr":"","model":"KL-73DCi","name":"","port":4})", R"("mode":"all")", "b"));
  ASSERT_TRUE(a.answer->Wait());
  ASSERT_TRUE(b.answer->Wait());
  EXPECT_TRUE(a.answer->success) << a.answer->text;
  EXPECT_TRUE(b.answer->success) << b.answer->text;
  EXPECT_TRUE(Exists(folder + "/a.klx"));
  EXPECT_TRUE(Exists(folder + "/b.klx"));
}

// ---------------------------------------------------------------- on ptys

TEST_F(CollectorJobs, TheSameDownloadsThroughTheRealSerialBackend) {
  Ports().Clear();
  // Real descriptors: the library's waits still give the simulated devices
  // behind the ptys time to answer, at a quarter of real time.
  quorvel::platform::ScopedTimeScale quarterTime(0.25);
  auto cableLogger = std::make_shared<CollectorLogger>(Config(kCableSerial, 3000, 80, "Freezer"));
  auto collectorLogger = std::make_shared<CollectorLogger>(Config(kCollectorSerial, 3000, 180, "Press 2"));
  quorvel::sim::SerialServer cable(std::make_shared<quorvel::sim::SerialOpticalCable>(cableLogger));
  quorvel::sim::SerialServer collector(std::make_shared<quorvel::sim::SerialCollector>(collectorLogger));
  ASSERT_TRUE(cable.IsServing() && collector.IsServing());
  // The port number is assigned by the declaration, so the test uses what comes back instead of
  // the fixed 3 and 4. The ids given here are what lets the family scans find the ptys.
  const int32_t cablePort =
      quorvel::serial::DeclarePort(cable.Node(), kCableIds.vendorId, kCableIds.productId);
  const int32_t collectorPort =
      quorvel::serial::DeclarePort(collector.Node(), kCollectorIds.vendorId, kCollectorIds.productId);
  ASSERT_GT(cablePort, 0);
  ASSERT_GT(collectorPort, 0);

  const std::string cableInfo = Find(cableSearch, cablePort);
  ASSERT_FALSE(cableInfo.empty());
  const auto cableAnswer = Run(cableJob, Request(cableInfo));
  ASSERT_EQ(cableAnswer.at("isSuccess").get<bool>(), true) << picojson::value(cableAnswer).serialize();
  EXPECT_EQ(
      Samples(Read<quorvel::file::KlxFile>(folder + "/" + Hex8(kCableSerial) + ".klx").channels[0].data),
      Samples(cableLogger->Config().data));

  const std::string collectorInfo = Find(collectorSearch, collectorPort);
  ASSERT_FALSE(collectorInfo.empty());
  const auto collectorAnswer = Run(collectorJob, Request(collectorInfo));
  ASSERT_EQ(collectorAnswer.at("isSuccess").get<bool>(), true)
      << picojson::value(collectorAnswer).serialize();
  // Kind 180 makes this a pvx file, while the cable's logger of kind 80 gave a klx file. In both,
  // the samples must equal the simulated memory.
  EXPECT_EQ(
      Samples(Read<quorvel::file::Pv5File>(folder + "/" + Hex8(kCollectorSerial) + ".pvx").channels[0].data),
      Samples(collectorLogger->Config().data));
}

}  // namespace
}  // namespace mirel::com
