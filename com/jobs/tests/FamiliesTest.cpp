// Walks the family table and checks that every list derived from it covers
// each row: the searcher slots and their order, the USB search's keys and
// "all", its answer's model filters, the logger search's steps and optical
// probes, the download dispatch, the registration, the file types the
// pages read, the lists the build writes for the lower layers and the udev
// script, and the simulators of libQvSim.so.
#include "com/jobs/Families.h"

#include "base/ModelTable.h"
#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/DeviceJobs.h"
#include "com/jobs/GetRecordScript.h"
#include "com/jobs/Registration.h"
#include "com/records/UsbRecords.h"
#include "platform/UsbIds.h"
#include "sim/Scenario.h"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

using namespace mirel::com;
using quorvel::platform::IdKeys;

namespace {

picojson::value Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err;
  return v;
}

// A serial whose model code is `code` (extended codes through bit 16).
uint32_t SerialOfCode(uint32_t code) {
  const std::map<uint32_t, uint32_t> extended = {{257, 81}, {258, 97}, {259, 99}, {276, 63}};
  const auto it = extended.find(code);
  const uint32_t serial = it == extended.end() ? code << 17 : (it->second << 17) | 0x10000;
  EXPECT_EQ(quorvel::com::ToModelCode(serial), code);
  return serial | 0x12;
}

// One device of each model of the family, as its searcher would list it.
std::vector<ComInfoUsb> DevicesOf(const DeviceFamily& family) {
  std::vector<ComInfoUsb> devices;
  for (const Model& m : family.models) {
    ComInfoUsb d;
    d.serial = m.code == 0 ? 0 : SerialOfCode(m.code);
    d.model = Utf8ToWString(m.name);
    d.port = 3;
    devices.push_back(d);
  }
  return devices;
}

class Fake : public SearchUsbBase {
 public:
  explicit Fake(int slot, std::vector<int>* log) : m_slot(slot), m_log(log) {}
  std::vector<ComInfoUsb> connected;
  std::vector<uint32_t> probed;
  std::vector<ComInfoUsb>& Search() override {
    m_log->push_back(m_slot);
    m_result = connected;
    return m_result;
  }
  std::shared_ptr<SearchLoggerResult> SearchLoggerViaOptical(const ComInfoUsb& device) override {
    probed.push_back(device.serial);
    return nullptr;
  }

 private:
  int m_slot;
  std::vector<int>* m_log;
};

class FamilyTable : public ::testing::Test {
 protected:
  void SetUp() override {
    ComRegistry::Instance().Reset();
    SetFrameThreadRunner(nullptr);
    for (int slot = 0; slot < SearcherSlotCount(); ++slot) {
      fakes.push_back(std::make_shared<Fake>(slot, &log));
      ComRegistry::Instance().EnsureSearcher(slot, [&] { return fakes.back(); });
    }
  }
  void TearDown() override { ComRegistry::Instance().Reset(); }

  std::vector<std::shared_ptr<Fake>> fakes;
  std::vector<int> log;
};

TEST_F(FamilyTable, EveryRowIsWellFormed) {
  std::set<FamilyId> ids;
  std::set<std::string> names, models;
  std::map<std::string, UsbBridge> bridges;
  for (const DeviceFamily& f : Families()) {
    SCOPED_TRACE(f.name);
    EXPECT_TRUE(ids.insert(f.id).second);
    EXPECT_TRUE(names.insert(f.name).second);
    EXPECT_EQ(&FamilyOf(f.id), &f);
    EXPECT_FALSE(f.models.empty());
    for (const Model& m : f.models) EXPECT_TRUE(models.insert(m.name).second) << m.name << " in two families";
    EXPECT_TRUE(f.job || f.bleJob);
    EXPECT_TRUE(f.registrar);
    // Every download has its file type.
    EXPECT_TRUE(f.extension || !f.windowModels.empty());
    // Found on USB: a searcher and a logger-search step; over Bluetooth LE only: neither.
    EXPECT_EQ(f.searcher != nullptr, f.reach != Reach::Bluetooth);
    EXPECT_EQ(f.searchStep > 0, f.searcher != nullptr);
    EXPECT_EQ(SearcherSlotOf(f.id) >= 0, f.searcher != nullptr);
    // Its bridge is a section of usb-ids.ini with its own product, shown by
    // a name; rows that share a section share all of it.
    if (f.bridge.section) {
      EXPECT_TRUE(f.bridge.keys == IdKeys::VendorAndProduct || f.bridge.keys == IdKeys::Product);
      EXPECT_TRUE(f.searcher);
      ASSERT_TRUE(f.bridge.shown && f.bridge.device);
      const auto [it, added] = bridges.emplace(f.bridge.section, f.bridge);
      EXPECT_TRUE(added || (std::string(it->second.shown) == f.bridge.shown &&
                            std::string(it->second.device) == f.bridge.device &&
                            it->second.latch == f.bridge.latch && it->second.keys == f.bridge.keys))
          << f.bridge.section;
    }
  }
  EXPECT_EQ(ids.size(), kFamilyCount);
}

// What the build writes from the rows for the code that cannot read them:
// the designations of base/ModelTable.cpp, the sections of usb-ids.ini and
// the section lists of the udev script.
TEST(FamilyTableBuilt, TheLowerLayersListsCarryEveryRow) {
  std::ifstream in(QV_USB_ID_SECTIONS);
  ASSERT_TRUE(in) << QV_USB_ID_SECTIONS;
  std::set<std::string> udev;
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') udev.insert(line);
  for (const DeviceFamily& f : Families()) {
    SCOPED_TRACE(f.name);
    for (const Model& m : f.models)
      if (m.code != 0) {
        EXPECT_EQ(WStringToUtf8(quorvel::com::ModelNameOfCode(m.code)), m.name);
      }
    for (const WindowModel& w : f.windowModels)
      if (w.model.code != 0) {
        EXPECT_EQ(WStringToUtf8(quorvel::com::ModelNameOfCode(w.model.code)), w.model.name);
      }
    if (!f.bridge.section) continue;
    const auto* section = quorvel::platform::FindUsbIdSection(f.bridge.section);
    ASSERT_NE(section, nullptr) << f.bridge.section;
    EXPECT_STREQ(section->name, f.bridge.section);
    EXPECT_EQ(section->keys, f.bridge.keys);
    EXPECT_STREQ(section->device, f.bridge.device);
    const bool product = f.bridge.keys == IdKeys::Product;
    EXPECT_TRUE(udev.count(std::string(f.bridge.section) + (product ? " product" : " vendor-product")))
        << f.bridge.section << " is not in " << QV_USB_ID_SECTIONS;
  }
}

// The build line of a family builds its simulators into libQvSim.so; one
// left out leaves the scenario family unknown.
TEST(FamilyTableBuilt, EveryRowsSimulatorsAreInTheSimulatorLibrary) {
  for (const DeviceFamily& f : Families()) {
    EXPECT_FALSE(f.simulators.empty()) << f.name << " names no simulator";
    for (const char* name : f.simulators)
      EXPECT_NE(quorvel::sim::FindFamily(name), nullptr)
          << "the simulator \"" << name << "\" of the family " << f.name
          << " is not in libQvSim.so: its build line (com/jobs/CMakeLists.txt) names its sources under SIM";
  }
}

// A display family's failures carry codes of its own: no two rows share the
// first code.
TEST(FamilyTableBuilt, DisplayFamiliesHaveErrorCodesOfTheirOwn) {
  std::map<int32_t, std::string> bases;
  for (const DeviceFamily& f : Families()) {
    if (f.display.errorBase == 0) continue;
    EXPECT_FALSE(f.display.own.empty()) << f.name;
    const auto [it, added] = bases.emplace(f.display.errorBase, f.name);
    EXPECT_TRUE(added) << f.name << " reports the error codes of " << it->second;
  }
}

TEST_F(FamilyTable, SlotsFollowTheRowsAndTheRegistrySearchVisitsEach) {
  std::map<SearcherFactory, int> slotOf;
  int next = 0;
  for (const DeviceFamily& f : Families()) {
    if (!f.searcher) continue;
    const auto [it, made] = slotOf.emplace(f.makeSearcher, next);
    if (made) ++next;
    EXPECT_EQ(SearcherSlotOf(f.id), it->second) << f.name;
  }
  EXPECT_EQ(SearcherSlotCount(), next);

  // Each family alone searches its own searcher and empties the others.
  for (const DeviceFamily& f : Families()) {
    if (!f.searcher) continue;
    log.clear();
    SearchUSBPrm prm;
    prm.families.Set(f.id);
    ComRegistry::Instance().Search(prm);
    EXPECT_EQ(log, std::vector<int>{SearcherSlotOf(f.id)}) << f.name;
  }
  // All of them: every slot once, in slot order.
  log.clear();
  ComRegistry::Instance().Search(JsSearchUSB::ParseArg(Json(R"({"all":true})")));
  std::vector<int> all(static_cast<size_t>(SearcherSlotCount()));
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  EXPECT_EQ(log, all);
}

TEST_F(FamilyTable, SearchKeysAllAndTheAnswersFilters) {
  const SearchUSBPrm everything = JsSearchUSB::ParseArg(Json(R"({"all":true})"));
  for (const DeviceFamily& f : Families()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(everything.families.Has(f.id), f.searcher != nullptr);
    // Each key asks for its family alone.
    for (const char* key : f.searchKeys) {
      FamilySet only;
      only.Set(f.id);
      EXPECT_EQ(JsSearchUSB::ParseArg(Json(std::string("{\"") + key + "\":true}")).families, only) << key;
    }
    if (!f.searcher) continue;
    // Its searcher lists one device of each model: the answer shows them
    // when the family is asked for and it is a listed family, never else.
    fakes[static_cast<size_t>(SearcherSlotOf(f.id))]->connected = DevicesOf(f);
    SearchUSBPrm prm;
    prm.families.Set(f.id);
    ComRegistry::Instance().Search(prm);
    std::string expected = "[";
    if (f.listed)
      for (const auto& d : DevicesOf(f)) {
        if (expected.size() > 1) expected += ',';
        expected += d.ToJson();
      }
    EXPECT_EQ(JsSearchUSB::ToJson(prm), expected + "]");
    fakes[static_cast<size_t>(SearcherSlotOf(f.id))]->connected.clear();
  }
}

TEST_F(FamilyTable, LoggerSearchStepsAndOpticalProbes) {
  // The steps run in their order, each with its families' searchers, the
  // optical ones probing every device their searchers list.
  for (const DeviceFamily& f : Families()) {
    if (!f.Optical()) continue;
    auto& connected = fakes[static_cast<size_t>(SearcherSlotOf(f.id))]->connected;
    for (const auto& d : DevicesOf(f)) connected.push_back(d);
  }
  JsSearchLogger job("app.com.searchLogger");
  job.DoSearch(false);
  std::vector<int> expected;
  for (int step = 1; step <= static_cast<int>(kFamilyCount); ++step) {
    std::set<int> slots;
    bool optical = false, usb = false;
    for (const DeviceFamily& f : Families()) {
      if (f.searchStep != step) continue;
      slots.insert(SearcherSlotOf(f.id));
      (f.Optical() ? optical : usb) = true;
    }
    EXPECT_FALSE(optical && usb) << "step " << step << " mixes optical and USB families";
    expected.insert(expected.end(), slots.begin(), slots.end());
  }
  EXPECT_EQ(log, expected);
  std::vector<std::vector<uint32_t>> probedBySearch;
  for (const auto& fake : fakes) probedBySearch.push_back(fake->probed);
  for (const DeviceFamily& f : Families()) {
    if (!f.Optical()) continue;
    SCOPED_TRACE(f.name);
    auto& fake = *fakes[static_cast<size_t>(SearcherSlotOf(f.id))];
    for (const auto& d : DevicesOf(f)) {
      const auto& probed = probedBySearch[static_cast<size_t>(SearcherSlotOf(f.id))];
      EXPECT_NE(std::count(probed.begin(), probed.end(), d.serial), 0) << WStringToUtf8(d.model);
      // A connection to it, named alone, is probed by its own searcher.
      fake.probed.clear();
      EXPECT_TRUE(job.DoSearchComInfo(ComInfo(d)).empty());
      EXPECT_EQ(fake.probed, std::vector<uint32_t>{d.serial}) << WStringToUtf8(d.model);
    }
  }
}

// The dispatcher in a script engine, with stubs of every family function.
TEST_F(FamilyTable, DispatchReachesEachFamilysFunctions) {
  JSCContext* context = jsc_context_new();
  auto run = [&](const std::string& code) {
    JSCValue* value = jsc_context_evaluate(context, code.c_str(), static_cast<gssize>(code.size()));
    std::string text;
    if (JSCException* e = jsc_context_get_exception(context)) {
      text = std::string("exception:") + jsc_exception_get_message(e);
      jsc_context_clear_exception(context);
    } else if (!jsc_value_is_undefined(value)) {
      char* s = jsc_value_to_string(value);
      text = s;
      g_free(s);
    }
    g_object_unref(value);
    return text;
  };
  run("var app = {com: {}}; function stub(n) { return function() { return n; }; }");
  for (const DeviceFamily& f : Families()) {
    std::string ns = std::string("app.com.") + f.ns;
    run(ns + " = " + ns + " || {};");
    for (const char* fn : {f.job, f.bleJob})
      if (fn) run(ns + "." + fn + " = stub('" + f.ns + "." + fn + "');");
  }
  run(MakeGetRecordScript());
  for (const DeviceFamily& f : Families()) {
    for (const Model& m : f.models) {
      SCOPED_TRACE(std::string(f.name) + " " + m.name);
      auto call = [&](int com) {
        return run(std::string("(function(){ try { return app.com.getRecord({comInfo: {model: '") + m.name +
                   "', com: " + std::to_string(com) + "}}); } catch (e) { return 'error'; } })()");
      };
      const std::string usb = f.job ? std::string(f.ns) + "." + f.job : "error";
      const std::string ble = f.bleJob ? std::string(f.ns) + "." + f.bleJob : usb;
      EXPECT_EQ(call(1), usb);
      EXPECT_EQ(call(4), ble);
    }
  }
  g_object_unref(context);
}

TEST_F(FamilyTable, RegistrationAndThePagesFileTypes) {
  ComRegistry::Instance().Reset();
  mirel::cef::JsManager manager;
  mirel::cef::JsRegistrar registrar(manager);
  RegisterDeviceJsFunctions(registrar);
  std::set<std::string> queries;
  for (const auto& [name, query] : manager.Queries()) queries.insert(query->GetJsName());

  // The file types as the page reads them: app.com.getFamilies' value.
  const auto& natives = manager.Natives();
  ASSERT_TRUE(natives.count("MirelCom.JsGetFamilies"));
  const std::string code = natives.at("MirelCom.JsGetFamilies")->GetJsCode();
  const std::string prefix = "app.com.getFamilies = function(){ return ";
  ASSERT_EQ(code.rfind(prefix, 0), 0u);
  const picojson::value served = Json(code.substr(prefix.size(), code.size() - prefix.size() - 3));
  std::map<std::string, picojson::object> rows;
  for (const auto& row : served.get<picojson::array>())
    rows[row.get<picojson::object>().at("name").get<std::string>()] = row.get<picojson::object>();

  for (const DeviceFamily& f : Families()) {
    SCOPED_TRACE(f.name);
    for (const char* fn : {f.job, f.bleJob})
      if (fn) {
        EXPECT_TRUE(queries.count(JsNameOf(f.id, fn))) << JsNameOf(f.id, fn);
      }
    if (f.searcher) {
      EXPECT_TRUE(ComRegistry::Instance().Searcher(SearcherSlotOf(f.id)));
    }

    ASSERT_TRUE(rows.count(f.name));
    const auto& row = rows[f.name];
    EXPECT_EQ(row.at("ns").get<std::string>(), f.ns);
    std::vector<std::string> models;
    for (const auto& m : row.at("models").get<picojson::array>()) models.push_back(m.get<std::string>());
    ASSERT_EQ(models.size(), f.models.size());
    for (size_t i = 0; i < models.size(); ++i) EXPECT_EQ(models[i], f.models[i].name);
    EXPECT_EQ(row.at("extension").is<picojson::null>(), f.extension == nullptr);
    if (f.extension) {
      EXPECT_EQ(row.at("extension").get<std::string>(), f.extension);
    }
    EXPECT_EQ(row.at("bluetooth").get<bool>(), f.reach == Reach::Bluetooth || f.bleJob != nullptr);
    EXPECT_EQ(row.at("password").get<bool>(), f.alwaysPassword);
    // Every family that downloads over Bluetooth LE says what its password
    // looks like, so the page can check it before the logger is touched.
    const bool bluetooth = f.reach == Reach::Bluetooth || f.bleJob != nullptr;
    EXPECT_EQ(f.passwordForm != PasswordForm::None, bluetooth);
    static const char* const kForms[] = {nullptr, "fourDigits", "number", "eightDigits"};
    const char* form = kForms[static_cast<int>(f.passwordForm)];
    EXPECT_EQ(row.at("passwordForm").is<picojson::null>(), form == nullptr);
    if (form) {
      EXPECT_EQ(row.at("passwordForm").get<std::string>(), form);
    }
    const auto& windows = row.at("windows").get<picojson::object>();
    EXPECT_EQ(windows.size(), f.windowModels.size());
    for (const WindowModel& w : f.windowModels)
      EXPECT_EQ(windows.at(w.model.name).get<std::string>(), w.extension);
  }
  EXPECT_EQ(rows.size(), kFamilyCount);
  ComRegistry::Instance().Reset();
}

// A collector-family logger's file type in the table is the one its job
// takes from the header's logger type.
TEST(FamilyTableFiles, WindowModelsMatchTheLoggerTypes) {
  const struct {
    uint32_t code;
    uint8_t type;
  } loggers[] = {{19, 80},  {20, 80},  {19, 82},  {20, 82},  {21, 80},
                 {21, 177}, {21, 178}, {21, 179}, {21, 180}, {21, 181}};
  for (const DeviceFamily& f : Families()) {
    if (f.windowModels.empty()) continue;
    for (const auto& l : loggers) {
      uint8_t header[80] = {};
      header[KL76U8Stuff::kLoggerType] = l.type;
      const std::string model = WStringToUtf8(quorvel::com::ToStrModel(l.code << 17, l.type));
      EXPECT_EQ(Utf8ToWString(f.ExtensionOf(model)), KL76U8Stuff::GetFileExtension(header))
          << f.name << " " << model;
    }
  }
}

}  // namespace
