#include "com/jobs/DeviceJobs.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsManager.h"
#include "com/jobs/GetRecordScript.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace mirel::com;
using quorvel::com::ExecResult;

namespace {

picojson::value Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err;
  return v;
}

ComInfoUsb Device(uint32_t code, uint32_t low, const std::wstring& model, const std::wstring& name = L"n") {
  ComInfoUsb d;
  d.serial = (code << 17) | low;
  d.model = model;
  d.name = name;
  d.descr = L"d";
  d.port = 1;
  return d;
}

// A family searcher over a fake library: `connected` is what the library
// sees; a rescan happens when the count differs from the cached list.
class FakeSearcher : public SearchUsbBase {
 public:
  std::vector<ComInfoUsb> connected;
  int identified = 0;                    // devices identified (opened and asked) so far
  std::map<uint32_t, uint32_t> windows;  // base station serial -> logger serial in its window
  std::vector<uint32_t> probed;
  std::function<void()> onSearch;
  std::thread::id searchThread;
  std::string name;
  std::vector<std::string>* log = nullptr;

  std::vector<ComInfoUsb>& Search() override {
    searchThread = std::this_thread::get_id();
    if (log) log->push_back(name);
    if (onSearch) onSearch();
    if (connected.size() != m_result.size()) {
      ClearLists();
      m_result = connected;
      identified += static_cast<int>(connected.size());
      std::sort(m_result.begin(), m_result.end());
    }
    return m_result;
  }

  std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& device) override {
    probed.push_back(device.serial);
    const auto it = windows.find(device.serial);
    if (it == windows.end()) return nullptr;
    auto result = SearchLoggerResult::Create();
    result->Set(ComInfo(device), it->second, 0, L"in window");
    return result;
  }
};

class Sink : public mirel::cef::AnswerSink {
 public:
  int answers = 0;
  bool success = false;
  int32_t code = 0;
  std::string text;
  void Deliver(bool ok, int32_t c, const std::string& t) override {
    ++answers;
    success = ok;
    code = c;
    text = t;
  }
  void EndWithoutAnswer() override { ++answers; }
};

template <typename Job>
struct Runner : Job {
  using Job::DoQuery;
  using Job::Job;
};

// Runs DoQuery like the bridge's task does and returns what the page gets
// ("ok:<text>" or "fail:<text>").
template <typename Job>
std::string Ask(Job& job, const std::string& request) {
  auto sink = std::make_shared<Sink>();
  auto callback = std::make_shared<mirel::cef::JsQueryCallback>(sink, 1);
  try {
    job.DoQuery(nullptr, Json(request), callback);
  } catch (const mirel::cef::JsCancelException&) {
    return "cancel";
  } catch (const mirel::Exception& e) {
    return "fail:" + WStringToUtf8(e.message);
  }
  return (sink->success ? "ok:" : "fail:") + sink->text;
}

class JobsDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ComRegistry::Instance().Reset();
    // The search's answers hold what the fake searchers found alone: USB ids
    // are set (no note that none are), and no serial device of this
    // computer is there to list.
    quorvel::serial::SetBridgeIds("QvWKL766Comm", {0x0F76, 0});
    quorvel::serial::SetPortEnumerator([] { return std::vector<quorvel::serial::FoundPort>{}; });
    frame = std::thread::id();
    // Hand-over to a dedicated "frame" thread, as the shell does.
    SetFrameThreadRunner([this](const std::function<void()>& work) {
      std::exception_ptr error;
      std::thread t([&] {
        frame = std::this_thread::get_id();
        try {
          work();
        } catch (...) {
          error = std::current_exception();
        }
      });
      t.join();
      if (error) std::rethrow_exception(error);
    });
  }
  void TearDown() override {
    SetFrameThreadRunner(nullptr);
    ComRegistry::Instance().Reset();
    quorvel::serial::SetPortEnumerator({});
    quorvel::serial::ClearBridgeIds();
  }

  // A fake in place of the searcher of the family (and of the families that share it).
  std::shared_ptr<FakeSearcher> Add(FamilyId family, const std::string& name,
                                    std::vector<ComInfoUsb> devices = {}) {
    auto s = std::make_shared<FakeSearcher>();
    s->connected = std::move(devices);
    s->name = name;
    s->log = &searchLog;
    ComRegistry::Instance().EnsureSearcher(SearcherSlotOf(family), [&] { return s; });
    return s;
  }

  std::thread::id frame;
  std::vector<std::string> searchLog;
};

}  // namespace

TEST(JobsSearchUsb, RequestKeysToFamilies) {
  // Every family a USB search can find, in row order. The answers below name
  // these alone: a family added to the table is checked by FamiliesTest.
  const std::string searchable =
      "WKL766C WKL766NW WKL766AW WKL766MBS WKL766DC WKL766BC WKL766BW WKL766BM WKL732 WKL730 KL3wf KL3nw "
      "KL3wb KL366W KL3Ui KL39U KL32Ui KL30Ui KL76U8 KL73DCi KL3A";
  std::set<std::string> pinned;
  std::istringstream names(searchable);
  for (std::string name; names >> name;) pinned.insert(name);
  auto familiesOf = [&](const std::string& request) {
    const SearchUSBPrm p = JsSearchUSB::ParseArg(Json(request));
    std::string set = p.force ? "force" : "";
    for (const DeviceFamily& family : Families()) {
      if (p.families.Has(family.id) && pinned.count(family.name))
        set += std::string(set.empty() ? "" : " ") + family.name;
    }
    return set;
  };
  struct Case {
    const char* request;
    const char* families;
  };
  const Case cases[] = {
      {"{}", ""},
      {"[1]", ""},
      {R"({"force":"yes","WKL732":1})", ""},
      {R"({"force":true,"serial":"x"})", "force"},
      {R"({"all":true})", searchable.c_str()},
      {R"({"all":true,"KL34wf":false,"WKL766AW":false,"KL3Ui":false,"force":true})",
       "force WKL766C WKL766NW WKL766MBS WKL766DC WKL766BC WKL766BW WKL766BM WKL732 WKL730 KL3nw KL3wb "
       "KL366W "
       "KL39U KL32Ui KL30Ui KL76U8 KL73DCi KL3A"},
      {R"({"KL34wf":true,"KL37wf":false})", ""},
      {R"({"KL34wf":false,"KL37wf":true})", "KL3wf"},
      {R"({"KL38nw":true,"KL37wb":true,"KL34A":true,"KL368Nw":true})", "KL3nw KL3wb KL366W KL3A"},
      // "WKL0bd" asks for no family.
      {R"({"WKL766C":true,"WKL766DC":true,"WKL0bd":true,"KL39U":true,"KL30Ui":true})",
       "WKL766C WKL766DC KL39U KL30Ui"},
      // The families only "all" asks for have no key of their own.
      {R"({"WKL766BC":true,"WKL766BW":true,"WKL766BM":true,"KL76U8":true,"KL73DCi":true,"KL3wf":true})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(familiesOf(c.request), c.families) << c.request;
}

TEST_F(JobsDeviceTest, SearchUsbListsFiltersAndCaches) {
  auto wkl766 = Add(FamilyId::WKL766C, "766",
                    {Device(79, 1, L"WKL-766GSM"), Device(77, 2, L"WKL-766C"), Device(80, 3, L"WKL-766AW")});
  auto kl3wf = Add(FamilyId::KL3wf, "3wf",
                   {Device(9, 5, L"KL-34wf"), Device(11, 4, L"KL-34nw"), Device(29, 6, L"KL34A")});
  auto wkl732 = Add(FamilyId::WKL732, "732", {Device(96, 7, L"WKL-732")});
  auto kl39u = Add(FamilyId::KL39U, "39U", {Device(3, 8, L"KL-39U")});
  Runner<JsSearchUSB> job("app.com.searchUSB");

  // Everything, sorted by serial within a family; model 79 is never listed;
  // families without a block in the answer are still searched.
  const std::string all = Ask(job, R"({"all":true})");
  EXPECT_EQ(all, "ok:[" + Device(77, 2, L"WKL-766C").ToJson() + "," + Device(80, 3, L"WKL-766AW").ToJson() +
                     "," + Device(96, 7, L"WKL-732").ToJson() + "," + Device(9, 5, L"KL-34wf").ToJson() +
                     "," + Device(11, 4, L"KL-34nw").ToJson() + "," + Device(29, 6, L"KL34A").ToJson() + "]");
  EXPECT_EQ(kl39u->identified, 1);
  EXPECT_EQ(wkl766->searchThread, frame);
  EXPECT_NE(frame, std::this_thread::get_id());

  // A model key false leaves its models out but the family is still searched.
  EXPECT_EQ(
      Ask(job,
          R"({"all":true,"KL34wf":false,"KL34nw":false,"KL34A":false,"WKL766C":false,"WKL766AW":false,"WKL732":false})"),
      "ok:[]");
  // Cached: a repeated search identifies nothing again; force does. (The
  // search just before did not ask for WKL732, so its cache was dropped.)
  EXPECT_EQ(wkl732->identified, 1);
  Ask(job, R"({"WKL732":true})");
  Ask(job, R"({"WKL732":true})");
  EXPECT_EQ(wkl732->identified, 2);
  EXPECT_EQ(Ask(job, R"({"WKL732":true,"force":true})"), "ok:[" + Device(96, 7, L"WKL-732").ToJson() + "]");
  EXPECT_EQ(wkl732->identified, 3);
  // The families this search did not ask for lost their caches.
  EXPECT_TRUE(kl3wf->m_result.empty());
  EXPECT_TRUE(wkl766->m_result.empty());
  // A changed device count rescans.
  wkl732->connected.push_back(Device(96, 1, L"WKL-732"));
  EXPECT_EQ(Ask(job, R"({"WKL732":true})"),
            "ok:[" + Device(96, 1, L"WKL-732").ToJson() + "," + Device(96, 7, L"WKL-732").ToJson() + "]");
  // An empty request answers nothing and empties every cache.
  EXPECT_EQ(Ask(job, "{}"), "ok:[]");
  EXPECT_TRUE(wkl732->m_result.empty());
}

TEST_F(JobsDeviceTest, RegistrySearchOrderAndForce) {
  const std::pair<FamilyId, const char*> order[] = {
      {FamilyId::WKL766C, "766"},    {FamilyId::WKL766DC, "766DC"}, {FamilyId::WKL766BC, "766BC"},
      {FamilyId::WKL766BW, "766BW"}, {FamilyId::WKL766BM, "766BM"}, {FamilyId::WKL732, "732"},
      {FamilyId::WKL730, "730"},     {FamilyId::KL3wf, "3wf"},      {FamilyId::KL366W, "366W"},
      {FamilyId::KL3Ui, "3Ui"},      {FamilyId::KL39U, "39U"},      {FamilyId::KL32Ui, "32Ui"},
      {FamilyId::KL30Ui, "30Ui"},    {FamilyId::KL76U8, "76U8"},    {FamilyId::KL73DCi, "73DCi"}};
  // Fifteen searchers of their own (a family added to the table may bring
  // another, which stays empty here).
  std::set<int> slots;
  for (const auto& [family, name] : order) slots.insert(SearcherSlotOf(family));
  ASSERT_EQ(slots.size(), 15u);
  std::vector<std::string> names;
  for (uint32_t i = 0; i < 15; ++i) {
    Add(order[i].first, order[i].second, {Device(1, i, L"x")});
    names.push_back(order[i].second);
  }
  SearchUSBPrm all = JsSearchUSB::ParseArg(Json(R"({"all":true})"));
  const auto found = ComRegistry::Instance().Search(all);
  EXPECT_EQ(searchLog, names);
  ASSERT_EQ(found.size(), 15u);
  for (uint32_t i = 0; i < 15; ++i) EXPECT_EQ(found[i].serial & 0xFFFF, i);

  // A second registration keeps the first searchers and their lists.
  auto kept = ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL3Ui));
  ComRegistry::Instance().EnsureSearcher(SearcherSlotOf(FamilyId::KL3Ui),
                                         [] { return std::make_shared<FakeSearcher>(); });
  EXPECT_EQ(ComRegistry::Instance().Searcher(SearcherSlotOf(FamilyId::KL3Ui)), kept);
  EXPECT_EQ(kept->m_result.size(), 1u);
}

TEST_F(JobsDeviceTest, SearchLoggerStepsAndOpticalWindows) {
  // Two base stations with loggers in both windows, one empty cable window,
  // a logger on USB; the other families empty.
  auto wkl766 = Add(FamilyId::WKL766C, "766", {Device(77, 2, L"WKL-766C"), Device(78, 1, L"WKL-766NW")});
  wkl766->windows = {{(77u << 17) | 2, 0x00020011}, {(78u << 17) | 1, 0x00C30022}};
  auto cable = Add(FamilyId::KL76U8, "76U8", {Device(0, 0, L"KL-76U8")});
  auto kl3ui = Add(FamilyId::KL3Ui, "3Ui", {Device(1, 0x33, L"KL-34Ui", L"  Lab ")});
  for (auto slot : {FamilyId::WKL766DC, FamilyId::KL73DCi, FamilyId::WKL732, FamilyId::WKL730,
                    FamilyId::KL3wf, FamilyId::KL39U, FamilyId::KL32Ui, FamilyId::KL30Ui, FamilyId::KL366W}) {
    Add(slot, "other");
  }
  Runner<JsSearchLogger> job("app.com.searchLogger");
  const std::string answer = Ask(job, R"({"force":"text","serial":"ignored"})");

  const std::string station1 = Device(78, 1, L"WKL-766NW").ToJson();
  const std::string station2 = Device(77, 2, L"WKL-766C").ToJson();
  const std::string usb = Device(1, 0x33, L"KL-34Ui", L"  Lab ").ToJson();
  EXPECT_EQ(answer,
            "ok:[{\"comInfo\":" + station2 +
                R"(,"model":"KL-34Ui","name":"in window","optical":true,"serial":"00020011","usb":false},)" +
                "{\"comInfo\":" + station1 +
                R"(,"model":"WKL767B","name":"in window","optical":true,"serial":"00C30022","usb":false},)" +
                "{\"comInfo\":" + usb +
                R"(,"model":"KL-34Ui","name":"Lab","optical":false,"serial":"00020033","usb":true}])");
  // Base stations sorted by serial are probed in list order; the cable too.
  EXPECT_EQ(wkl766->probed, (std::vector<uint32_t>{(77u << 17) | 2, (78u << 17) | 1}));
  EXPECT_EQ(cable->probed.size(), 1u);
  EXPECT_EQ(kl3ui->searchThread, frame);

  // The comInfo of a logger found on USB equals what searchUSB lists for it.
  Runner<JsSearchUSB> usbJob("app.com.searchUSB");
  EXPECT_EQ(Ask(usbJob, R"({"KL3Ui":true})"), "ok:[" + usb + "]");

  // A probe that cannot talk to its base station ends the whole query:
  // what earlier steps found is not answered.
  struct Throwing : FakeSearcher {
    std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb&) override {
      throw mirel::cef::JsExecuteException(7, 1, 2, L"optical failed");
    }
  };
  auto throwing = std::make_shared<Throwing>();
  throwing->connected = {Device(0, 0, L"KL-73DCi")};
  ComRegistry::Instance().Reset();
  Add(FamilyId::KL3Ui, "3Ui", {Device(1, 0x33, L"KL-34Ui")});
  ComRegistry::Instance().EnsureSearcher(SearcherSlotOf(FamilyId::KL73DCi), [&] { return throwing; });
  EXPECT_EQ(Ask(job, "{}"), "fail:optical failed");

  // A searcher whose scan fails ends the query with its error.
  ComRegistry::Instance().Reset();
  auto broken = Add(FamilyId::WKL732, "732", {Device(96, 7, L"WKL-732")});
  broken->onSearch = [] { throw mirel::cef::JsExecuteException(L"scan failed"); };
  EXPECT_EQ(Ask(usbJob, R"({"WKL732":true})"), "fail:scan failed");

  // Nothing connected.
  ComRegistry::Instance().Reset();
  EXPECT_EQ(Ask(job, "{}"), "ok:[]");
}

// Which searchers each of the twelve steps runs, in order: the first step
// takes the four base-station families together (their stations probed by
// their own searchers), the cables come before every USB family and the
// KL366W family comes last.
TEST_F(JobsDeviceTest, SearchLoggerStepsRunTheirFamiliesInOrder) {
  const std::pair<FamilyId, const char*> slots[] = {
      {FamilyId::WKL766C, "766"},    {FamilyId::WKL766DC, "766DC"}, {FamilyId::WKL766BC, "766BC"},
      {FamilyId::WKL766BW, "766BW"}, {FamilyId::WKL766BM, "766BM"}, {FamilyId::WKL732, "732"},
      {FamilyId::WKL730, "730"},     {FamilyId::KL3wf, "3wf"},      {FamilyId::KL366W, "366W"},
      {FamilyId::KL3Ui, "3Ui"},      {FamilyId::KL39U, "39U"},      {FamilyId::KL32Ui, "32Ui"},
      {FamilyId::KL30Ui, "30Ui"},    {FamilyId::KL76U8, "76U8"},    {FamilyId::KL73DCi, "73DCi"},
  };
  std::map<std::string, std::shared_ptr<FakeSearcher>> s;
  for (const auto& [slot, name] : slots) s[name] = Add(slot, name);
  const uint32_t bc = (43u << 17) | 1, bm = (81u << 17) | 0x10000 | 2;  // model codes 43 and 257
  s["766BC"]->connected = {Device(43, 1, L"WKL766BC")};
  s["766BC"]->windows = {{bc, 0x00020005}};
  s["766BM"]->connected = {Device(81, 0x10000 | 2, L"WKL766BM")};
  s["766BM"]->windows = {{bm, 0x00020006}};
  s["366W"]->connected = {Device(56, 9, L"KL-364Aw")};
  s["3wf"]->connected = {Device(29, 8, L"KL-34A")};
  Runner<JsSearchLogger> job("app.com.searchLogger");

  const std::string answer = Ask(job, R"({"force":true})");
  EXPECT_EQ(searchLog, (std::vector<std::string>{"766", "766BC", "766BW", "766BM", "766DC", "76U8", "73DCi",
                                                 "732", "730", "3wf", "3Ui", "39U", "32Ui", "30Ui", "366W"}));
  EXPECT_EQ(s["766BC"]->probed, std::vector<uint32_t>{bc});
  EXPECT_EQ(s["766BM"]->probed, std::vector<uint32_t>{bm});
  EXPECT_TRUE(s["766"]->probed.empty());
  // Results in step order; the KL3wf list is reported whole (a KL3A too).
  std::vector<std::string> serials;
  for (size_t at = answer.find("\"serial\":\""); at != std::string::npos;
       at = answer.find("\"serial\":\"", at + 1)) {
    serials.push_back(answer.substr(at + 10, 8));
  }
  // Each result names its serial twice (its comInfo's, then its own) except
  // the optical ones, whose comInfo is the station's.
  using qvtest::Hex8;
  const std::string kl3a = Hex8((29u << 17) | 8), kl366w = Hex8((56u << 17) | 9);
  EXPECT_EQ(serials, (std::vector<std::string>{Hex8(bc), "00020005", Hex8(bm), "00020006", kl3a, kl3a, kl366w,
                                               kl366w}));
}

TEST_F(JobsDeviceTest, SearchLoggerBehindOneConnection) {
  auto wkl766 = Add(FamilyId::WKL766C, "766");
  wkl766->windows = {{(80u << 17) | 5, 0x00020001}};
  auto bm = Add(FamilyId::WKL766BM, "766BM");
  auto dc = Add(FamilyId::WKL766DC, "766DC");
  auto bc = Add(FamilyId::WKL766BC, "766BC");
  auto bw = Add(FamilyId::WKL766BW, "766BW");
  auto cable = Add(FamilyId::KL76U8, "76U8");
  Runner<JsSearchLogger> job("app.com.searchLogger");

  auto request = [](const std::string& model, const std::string& serial) {
    return R"({"force":true,"comInfo":{"com":1,"descr":"d","name":"n","model":")" + model + R"(")" +
           (serial.empty() ? "" : R"(,"serial":")" + serial + R"(")") + "}}";
  };
  const std::string unsupported = "fail:\u3053\u306EAPI\u306F\u6307\u5B9A\u3057\u305FcomInfo(";
  struct Case {
    std::string model;
    std::string serial;
    FakeSearcher* probed;
  };
  const Case cases[] = {
      {"WKL-766AW", "00A00005", wkl766.get()},   // 80
      {"WKL-766C", "009A0000", wkl766.get()},    // 77
      {"WKL-766NW", "009C0000", wkl766.get()},   // 78
      {"WKL-766MBS", "00A20000", wkl766.get()},  // 81
      {"WKL766BM", "00A30000", bm.get()},        // 257
      {"WKL-766DC", "00520000", dc.get()},       // 41
      {"WKL-766DCF", "00540000", dc.get()},      // 42: listed by the same searcher
      {"WKL766BC", "00560000", bc.get()},        // 43
      {"WKL766BW", "00580000", bw.get()},        // 44
      {"KL-76U8", "", cable.get()},
  };
  for (const auto& c : cases) {
    const size_t before = c.probed->probed.size();
    const std::string answer = Ask(job, request(c.model, c.serial));
    EXPECT_EQ(c.probed->probed.size(), before + 1) << c.model;
    if (c.model == "WKL-766AW") {
      EXPECT_NE(answer.find(R"("optical":true,"serial":"00020001")"), std::string::npos) << answer;
    } else {
      EXPECT_EQ(answer, "ok:[]") << c.model;  // empty window
    }
  }
  // No registry search runs for a named connection.
  EXPECT_TRUE(searchLog.empty());

  // Models outside the table, a cable whose searcher is missing, a cable
  // model text that matches neither.
  for (const auto& [model, serial] : std::vector<std::pair<std::string, std::string>>{
           {"KL-34Ui", "00020000"}, {"KL-73DCi", ""}, {"KL-76u8", "00000001"}, {"WKL-766GSM", "009E0000"}}) {
    EXPECT_EQ(Ask(job, request(model, serial)),
              unsupported + model + ")\u306B\u5BFE\u5FDC\u3057\u3066\u3044\u307E\u305B\u3093\u3002")
        << model;
  }
  EXPECT_EQ(Ask(job, R"({"comInfo":{"com":3}})"), "fail:'comInfo.com' value is invalid.");
}

TEST_F(JobsDeviceTest, SearchLoggerCancelAndOwnRunState) {
  Add(FamilyId::WKL766C, "766");
  Add(FamilyId::WKL766DC, "766DC");
  auto cable = Add(FamilyId::KL76U8, "76U8", {Device(0, 0, L"KL-76U8"), Device(0, 0, L"KL-76U8", L"m")});
  Add(FamilyId::KL73DCi, "73DCi");
  Runner<JsSearchLogger> job("app.com.searchLogger");

  // A cancel during step 3 (its registry search) ends the query before its
  // probes and before step 4.
  cable->onSearch = [&] { job.SetRunState(mirel::cef::JsQueryFunction::kCancelled); };
  EXPECT_EQ(Ask(job, "{}"), "cancel");
  EXPECT_EQ(searchLog, (std::vector<std::string>{"766", "766DC", "76U8"}));
  EXPECT_TRUE(cable->probed.empty());

  // Each query runs on its own object: one query's state does not reach another.
  std::unique_ptr<mirel::cef::JsQueryFunction> a(job.Clone());
  std::unique_ptr<mirel::cef::JsQueryFunction> b(job.Clone());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->GetJsName(), "app.com.searchLogger");
  a->SetRunState(mirel::cef::JsQueryFunction::kCancelled);
  b->SetRunState(mirel::cef::JsQueryFunction::kFinished);
  EXPECT_TRUE(a->IsCancelled());
  EXPECT_FALSE(b->IsCancelled());
}

namespace {

// A shared base-station link that counts its users and complains when it is
// closed while a job is using it.
class FakeLink : public quorvel::com::Executor {
 public:
  std::atomic<bool> open{false};
  bool isOpen() override { return open.load(); }
  void close() override { open = false; }
  void send(const quorvel::com::Bytes&) override {}
};

class FakeExecutorComInfo : public ExecutorComInfo {
 public:
  FakeLink link;
  std::atomic<int> opens{0};
  quorvel::com::Executor& GetExecutor() override { return link; }
  ExecResult Open() override {
    ++opens;
    link.open = true;
    return ExecResult::Success();
  }
};

class FakeFactory : public ExecutorFactory {
 public:
  std::atomic<int> created{0};
  std::shared_ptr<ExecutorComInfo> Create(const ComInfo&) override {
    ++created;
    return std::make_shared<FakeExecutorComInfo>();
  }
  bool Accepts(const ComInfo& c) override { return quorvel::com::ToModelCode(c.GetSerial()) == 77; }
};

class FakeDownload : public JsExecutor {
 public:
  using JsExecutor::DoQuery;
  FakeDownload() : JsExecutor("MirelCom.FakeGetRecord", "app.com.Fake.getRecord") {}
  std::function<void(const std::shared_ptr<Prms>&)> body;
  void DoExec(const std::shared_ptr<Prms>& prms) override {
    if (body) body(prms);
    prms->Request();
  }
  bool HasPrms() const { return m_prms != nullptr; }
};

const char* kStation =
    R"({"comInfo":{"com":1,"descr":"d","name":"n","model":"WKL-766C","serial":"009A0001","port":%d}})";

std::string StationRequest(int port) {
  char text[256];
  std::snprintf(text, sizeof text, kStation, port);
  return text;
}

}  // namespace

TEST_F(JobsDeviceTest, ExecutorJobsShareOneLinkSafely) {
  auto factory = std::make_shared<FakeFactory>();
  ComRegistry::Instance().EnsureExecutorFactory([&] { return factory; });

  // No factory accepts a KL-34Ui: the execute error with 9999.
  FakeDownload job;
  EXPECT_EQ(Ask(job, R"({"comInfo":{"com":1,"descr":"d","name":"n","model":"KL-34Ui","serial":"00020000"}})"),
            "fail:");
  try {
    job.DoQuery(nullptr, Json(R"({"comInfo":{"com":1,"descr":"d","name":"n","model":"x","serial":"1"}})"),
                std::make_shared<mirel::cef::JsQueryCallback>(std::make_shared<Sink>(), 1));
    FAIL() << "no throw";
  } catch (const mirel::cef::JsExecuteException& e) {
    EXPECT_EQ(e.errTag, 2);
    EXPECT_EQ(e.code1, 9999);
    EXPECT_EQ(e.code2, 0);
  }

  // Two requests that differ in port share one executor; the link is
  // opened for the job and closed after it, also when the job throws.
  std::shared_ptr<ExecutorComInfo> seen;
  job.body = [&](const std::shared_ptr<JsExecutor::Prms>& prms) {
    EXPECT_TRUE(prms->executor->GetExecutor().isOpen());
    if (!seen) seen = prms->executor;
    EXPECT_EQ(seen, prms->executor);
  };
  Ask(job, StationRequest(1));
  Ask(job, StationRequest(9));
  EXPECT_EQ(factory->created, 1);
  auto* link = static_cast<FakeExecutorComInfo*>(seen.get());
  EXPECT_EQ(link->opens, 2);
  EXPECT_FALSE(link->link.isOpen());
  EXPECT_FALSE(job.HasPrms());

  job.body = [](const std::shared_ptr<JsExecutor::Prms>&) { throw mirel::cef::JsExecuteException(L"boom"); };
  EXPECT_EQ(Ask(job, StationRequest(1)), "fail:boom");
  EXPECT_FALSE(link->link.isOpen());
  EXPECT_FALSE(job.HasPrms());

  // A link someone else opened stays open after the job.
  link->link.open = true;
  job.body = nullptr;
  Ask(job, StationRequest(1));
  EXPECT_TRUE(link->link.isOpen());
  link->link.open = false;

  // Concurrent jobs on one base station: never closed under a running job.
  std::atomic<int> inside{0};
  std::atomic<bool> closedUnderJob{false};
  auto body = [&](const std::shared_ptr<JsExecutor::Prms>& prms) {
    ++inside;
    for (int i = 0; i < 200; ++i) {
      if (!prms->executor->GetExecutor().isOpen()) closedUnderJob = true;
      std::this_thread::yield();
    }
    --inside;
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      FakeDownload mine;
      mine.body = body;
      for (int i = 0; i < 20; ++i) Ask(mine, StationRequest(i));
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(closedUnderJob);
  EXPECT_FALSE(link->link.isOpen());
}

TEST_F(JobsDeviceTest, Registration) {
  mirel::cef::JsManager manager;
  mirel::cef::JsRegistrar registrar(manager);
  RegisterComJsFunctions(registrar);
  EXPECT_NE(manager.extraCode.find("app.com=app.com||{};"), std::string::npos);

  const auto usb = manager.FindQuery("jsquery:MirelCom.JsSearchUSB");
  ASSERT_TRUE(usb);
  EXPECT_EQ(usb->GetJsName(), "app.com.searchUSB");
  EXPECT_FALSE(usb->IsCancellable());

  const auto first = manager.FindQuery("jsquery:MirelCom.JsSearchLogger");
  const auto second = manager.FindQuery("jsquery:MirelCom.JsSearchLogger");
  ASSERT_TRUE(first && second);
  EXPECT_NE(first, second);  // one object per query
  EXPECT_EQ(first->GetJsName(), "app.com.searchLogger");
  EXPECT_TRUE(first->IsCancellable());

  const auto native = manager.FindNative("MirelCom.JsGetRecord");
  ASSERT_TRUE(native);
  EXPECT_EQ(native->GetJsName(), "app.com.getRecord");
  EXPECT_EQ(native->GetJsCode(), MakeGetRecordScript());
  EXPECT_NE(manager.GetExtensionCode().find(MakeGetRecordScript()), std::string::npos);
}
