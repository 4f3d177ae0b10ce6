#include "com/jobs/Families.h"

#include "base/TextUtil.h"
#include "com/jobs/BaseStationJobs.h"
#include "com/jobs/CollectorJobs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/DisplayJobs.h"
#include "com/jobs/KL3wfJobs.h"
#include "com/jobs/Registration.h"
#include "com/jobs/UsbJobs.h"

#include <picojson.h>

#include <array>
#include <vector>

namespace mirel::com {
namespace {

using namespace models;

template <typename Searcher>
std::shared_ptr<SearchUsbBase> Make() {
  return std::make_shared<Searcher>();
}

using Keys = const char* const[];

constexpr Model kWKL766CModels[] = {kWKL766C};
constexpr Model kWKL766NWModels[] = {kWKL766NW};
constexpr Model kWKL766AWModels[] = {kWKL766AW};
constexpr Model kWKL766MBSModels[] = {kWKL766MBS};
constexpr Model kWKL766DCModels[] = {kWKL766DC, kWKL766DCF};
constexpr Model kWKL766BCModels[] = {kWKL766BC};
constexpr Model kWKL766BWModels[] = {kWKL766BW};
constexpr Model kWKL766BMModels[] = {kWKL766BM};
constexpr Model kWKL732Models[] = {kWKL732};
constexpr Model kWKL730Models[] = {kWKL730};
constexpr Model kKL3wfModels[] = {kKL34wf, kKL38wf, kKL37wf};
constexpr Model kKL3nwModels[] = {kKL34nw, kKL38nw, kKL37nw};
constexpr Model kKL3wbModels[] = {kKL34wb, kKL38wb, kKL37wb};
constexpr Model kKL366WModels[] = {kKL364NW, kKL364AW, kKL368NW, kKL368AW};
constexpr Model kKL3UiModels[] = {kKL34Ui, kKL38Ui, kKL33Ui};
constexpr Model kKL39UModels[] = {kKL39U};
constexpr Model kKL32UiModels[] = {kKL32Ui};
constexpr Model kKL30UiModels[] = {kKL30Ui};
constexpr Model kKL76U8Models[] = {kKL76U8};
constexpr Model kKL73DCiModels[] = {kKL73DCi};
constexpr Model kKL3AModels[] = {kKL34A, kKL38A};
constexpr Model kKL2Models[] = {kKL24, kKL28, kKL27};
constexpr Model kKL29Models[] = {kKL29};
constexpr Model kWKL766BModels[] = {kWKL764B,   kWKL768B,   kWKL769B,  kWKL763B,  kWKL767BTC,
                                    kWKL767BPt, kWKL767BmA, kWKL767BV, kWKL767BP, kWKL767BLx};

constexpr Keys kWKL766CKeys = {"WKL766C"};
constexpr Keys kWKL766NWKeys = {"WKL766NW"};
constexpr Keys kWKL766AWKeys = {"WKL766AW"};
constexpr Keys kWKL766MBSKeys = {"WKL766MBS"};
constexpr Keys kWKL766DCKeys = {"WKL766DC"};
constexpr Keys kWKL732Keys = {"WKL732"};
constexpr Keys kWKL730Keys = {"WKL730"};
constexpr Keys kKL3wfKeys = {"KL34wf", "KL38wf", "KL37wf"};
constexpr Keys kKL3nwKeys = {"KL34nw", "KL38nw", "KL37nw"};
constexpr Keys kKL3wbKeys = {"KL34wb", "KL38wb", "KL37wb"};
constexpr Keys kKL366WKeys = {"KL364Aw", "KL364Nw", "KL368Aw", "KL368Nw"};
constexpr Keys kKL3UiKeys = {"KL3Ui"};
constexpr Keys kKL39UKeys = {"KL39U"};
constexpr Keys kKL32UiKeys = {"KL32Ui"};
constexpr Keys kKL30UiKeys = {"KL30Ui"};
constexpr Keys kKL3AKeys = {"KL34A", "KL38A"};

// What a logger of the collector family in front of a cable or collector is
// saved as: the klx layout, or pv5 ("pvx") for the KL-77i's current, voltage
// and pulse variants (their logger type bytes 179 to 181).
constexpr WindowModel kCollectorLoggers[] = {
    {kKL74i, "klx"},   {kKL78i, "klx"},   {kKL77i, "klx"},  {kKL77iTC, "klx"},
    {kKL77iPt, "klx"}, {kKL77imA, "pvx"}, {kKL77iV, "pvx"}, {kKL77iP, "pvx"},
};

// Bridges that several families share: the WKL-766 stations' product, and
// the Wi-Fi/LAN loggers' bridge.
constexpr UsbBridge kWKL766Bridge{"WKL766", "WKL-766", false};
constexpr UsbBridge kWifiBridge{"QvKL3wfCom", "Wi-Fi/LAN logger", false};

using F = FamilyId;
using R = Reach;
constexpr const char* kGetRecord = "getRecord";
constexpr const char* kViaOptical = "getRecordViaOptical";
constexpr const char* kViaBle = "getRecordViaBle";

// One row per family, in the order the registry searches their searchers
// (which gives the searcher slots) and registers their jobs (each
// registration at its first row). Columns: id, name, namespace, models,
// reach, job, Bluetooth LE job, searchUSB keys, listed by searchUSB,
// searcher, searchLogger step, registration, extension, window models,
// always password, USB-serial bridge.
constexpr DeviceFamily kTable[] = {
    {F::WKL766C,
     "WKL766C",
     "WKL766",
     kWKL766CModels,
     R::Station,
     kViaOptical,
     nullptr,
     kWKL766CKeys,
     true,
     Make<SearchUsbWKL766>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     kWKL766Bridge},
    {F::WKL766NW,
     "WKL766NW",
     "WKL766",
     kWKL766NWModels,
     R::Station,
     kViaOptical,
     nullptr,
     kWKL766NWKeys,
     true,
     Make<SearchUsbWKL766>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     kWKL766Bridge},
    {F::WKL766AW,
     "WKL766AW",
     "WKL766",
     kWKL766AWModels,
     R::Station,
     kViaOptical,
     nullptr,
     kWKL766AWKeys,
     true,
     Make<SearchUsbWKL766>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     kWKL766Bridge},
    {F::WKL766MBS,
     "WKL766MBS",
     "WKL766",
     kWKL766MBSModels,
     R::Station,
     kViaOptical,
     nullptr,
     kWKL766MBSKeys,
     true,
     Make<SearchUsbWKL766>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     kWKL766Bridge},
    {F::WKL766DC,
     "WKL766DC",
     "WKL766",
     kWKL766DCModels,
     R::Station,
     kViaOptical,
     nullptr,
     kWKL766DCKeys,
     false,
     Make<SearchUsbWKL766DC>,
     2,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     {"WKL766DC", "WKL-766DC", false}},
    {F::WKL766BC,
     "WKL766BC",
     "WKL766",
     kWKL766BCModels,
     R::Station,
     kViaOptical,
     nullptr,
     {},
     false,
     Make<SearchUsbWKL766BC>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     {"WKL766BC", "WKL766BC", false}},
    {F::WKL766BW,
     "WKL766BW",
     "WKL766",
     kWKL766BWModels,
     R::Station,
     kViaOptical,
     nullptr,
     {},
     false,
     Make<SearchUsbWKL766BW>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     {"WKL766BW", "WKL766BW", false}},
    {F::WKL766BM,
     "WKL766BM",
     "WKL766",
     kWKL766BMModels,
     R::Station,
     kViaOptical,
     nullptr,
     {},
     false,
     Make<SearchUsbWKL766BM>,
     1,
     RegisterWKL766JsFunctions,
     "klz",
     {},
     false,
     {"WKL766BM", "WKL766BM", false}},
    {F::WKL732,
     "WKL732",
     "WKL732",
     kWKL732Models,
     R::Usb,
     kGetRecord,
     nullptr,
     kWKL732Keys,
     true,
     Make<SearchUsbWKL732>,
     5,
     RegisterWKL732JsFunctions,
     "klz",
     {},
     false,
     {"QvWKL732Com", "WKL-732", true}},
    {F::WKL730,
     "WKL730",
     "WKL730",
     kWKL730Models,
     R::Usb,
     kGetRecord,
     nullptr,
     kWKL730Keys,
     true,
     Make<SearchUsbWKL730>,
     6,
     RegisterWKL730JsFunctions,
     "klz",
     {},
     false,
     {"QvWKL730Com", "WKL-730", true}},
    {F::KL3wf,
     "KL3wf",
     "KL3wf",
     kKL3wfModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL3wfKeys,
     true,
     Make<KL3wfSearchUsb>,
     7,
     RegisterKL3wfJsFunctions,
     "klz",
     {},
     false,
     kWifiBridge},
    {F::KL3nw,
     "KL3nw",
     "KL3wf",
     kKL3nwModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL3nwKeys,
     true,
     Make<KL3wfSearchUsb>,
     7,
     RegisterKL3wfJsFunctions,
     "klz",
     {},
     false,
     kWifiBridge},
    {F::KL3wb,
     "KL3wb",
     "KL3wf",
     kKL3wbModels,
     R::Usb,
     kGetRecord,
     kViaBle,
     kKL3wbKeys,
     true,
     Make<KL3wfSearchUsb>,
     7,
     RegisterKL3wfJsFunctions,
     "klz",
     {},
     false,
     kWifiBridge,
     PasswordForm::EightDigits},
    {F::KL366W,
     "KL366W",
     "KL366W",
     kKL366WModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL366WKeys,
     true,
     Make<KL366WSearchUsb>,
     12,
     RegisterKL366WJsFunctions,
     "klz",
     {},
     false,
     {"KL366W", "KL366W", false}},
    {F::KL3Ui,
     "KL3Ui",
     "KL3Ui",
     kKL3UiModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL3UiKeys,
     true,
     Make<KL3UiSearchUsb>,
     8,
     RegisterKL3UiJsFunctions,
     "klx",
     {},
     false,
     {}},
    {F::KL39U,
     "KL39U",
     "KL39U",
     kKL39UModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL39UKeys,
     false,
     Make<KL39USearchUsb>,
     9,
     RegisterKL39UJsFunctions,
     "thp",
     {},
     false,
     {}},
    {F::KL32Ui,
     "KL32Ui",
     "KL32Ui",
     kKL32UiModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL32UiKeys,
     true,
     Make<KL32UiSearchUsb>,
     10,
     RegisterKL32UiJsFunctions,
     "iur",
     {},
     false,
     {"QvKL32UICom", "KL-32Ui", true}},
    {F::KL30Ui,
     "KL30Ui",
     "KL30Ui",
     kKL30UiModels,
     R::Usb,
     kGetRecord,
     nullptr,
     kKL30UiKeys,
     true,
     Make<KL30UiSearchUsb>,
     11,
     RegisterKL30UiJsFunctions,
     "thc",
     {},
     false,
     {"QvKL30UiCom", "KL-30Ui", true}},
    {F::KL76U8,
     "KL76U8",
     "KL76U8",
     kKL76U8Models,
     R::Cable,
     kGetRecord,
     nullptr,
     {},
     true,
     Make<KL76U8SearchUsb>,
     3,
     RegisterKL76U8JsFunctions,
     nullptr,
     kCollectorLoggers,
     false,
     {"KL76U8", "KL-76U8", false}},
    {F::KL73DCi,
     "KL73DCi",
     "KL73DCi",
     kKL73DCiModels,
     R::Cable,
     kGetRecord,
     nullptr,
     {},
     false,
     Make<KL73DCiSearchUsb>,
     4,
     RegisterKL73DCiJsFunctions,
     nullptr,
     kCollectorLoggers,
     false,
     {"KL73DCi", "KL-73DCi", false}},
    {F::KL3A,
     "KL3A",
     "KL3A",
     kKL3AModels,
     R::Usb,
     kGetRecord,
     kViaBle,
     kKL3AKeys,
     true,
     Make<KL3wfSearchUsb>,
     7,
     RegisterBleJsFunctions,
     "klz",
     {},
     false,
     kWifiBridge,
     PasswordForm::EightDigits},
    {F::KL2,
     "KL2",
     "KL2",
     kKL2Models,
     R::Bluetooth,
     kGetRecord,
     nullptr,
     {},
     false,
     nullptr,
     0,
     RegisterBleJsFunctions,
     "klz",
     {},
     true,
     {},
     PasswordForm::FourDigits},
    {F::KL29,
     "KL29",
     "KL29",
     kKL29Models,
     R::Bluetooth,
     kGetRecord,
     nullptr,
     {},
     false,
     nullptr,
     0,
     RegisterBleJsFunctions,
     "klz",
     {},
     true,
     {},
     PasswordForm::Number},
    {F::WKL766B,
     "WKL766B",
     "WKL766",
     kWKL766BModels,
     R::Bluetooth,
     nullptr,
     kViaBle,
     {},
     false,
     nullptr,
     0,
     RegisterBleJsFunctions,
     "klz",
     {},
     false,
     {},
     PasswordForm::EightDigits},
};
static_assert(std::size(kTable) == kFamilyCount, "one row per family");

// Each family has exactly one row; FamilyOf finds it by its index here.
constexpr std::array<int, kFamilyCount> RowIndex() {
  std::array<int, kFamilyCount> index{};
  index.fill(-1);
  for (int row = 0; row < static_cast<int>(std::size(kTable)); ++row) {
    auto& at = index[static_cast<std::size_t>(kTable[row].id)];
    if (at != -1) throw "a family with two rows";
    at = row;
  }
  return index;
}
constexpr std::array<int, kFamilyCount> kRowOf = RowIndex();

// The slot of each row's searcher (-1 none) and the number of slots.
struct Slots {
  std::array<int, kFamilyCount> ofRow{};
  int count = 0;
};
Slots MakeSlots() {
  Slots slots;
  std::vector<SearcherFactory> seen;
  for (std::size_t row = 0; row < std::size(kTable); ++row) {
    const SearcherFactory make = kTable[row].searcher;
    slots.ofRow[row] = -1;
    if (!make) continue;
    std::size_t at = 0;
    while (at < seen.size() && seen[at] != make) ++at;
    if (at == seen.size()) seen.push_back(make);
    slots.ofRow[row] = static_cast<int>(at);
  }
  slots.count = static_cast<int>(seen.size());
  return slots;
}
const Slots& TheSlots() {
  static const Slots slots = MakeSlots();
  return slots;
}

const char* ReachText(Reach reach) {
  switch (reach) {
    case Reach::Usb:
      return "usb";
    case Reach::Station:
      return "station";
    case Reach::Cable:
      return "cable";
    case Reach::Bluetooth:
      break;
  }
  return "bluetooth";
}

picojson::value PasswordFormText(PasswordForm form) {
  switch (form) {
    case PasswordForm::FourDigits:
      return picojson::value("fourDigits");
    case PasswordForm::Number:
      return picojson::value("number");
    case PasswordForm::EightDigits:
      return picojson::value("eightDigits");
    case PasswordForm::None:
      break;
  }
  return picojson::value();
}

}  // namespace

bool DeviceFamily::HasModelCode(uint32_t code) const {
  if (code == 0) return false;
  for (const Model& m : models)
    if (m.code == code) return true;
  return false;
}

bool DeviceFamily::HasModel(const std::wstring& designation) const {
  for (const Model& m : models)
    if (m.Is(designation)) return true;
  return false;
}

bool DeviceFamily::Covers(uint32_t code, const std::wstring& designation) const {
  for (const Model& m : models) {
    if (m.code != 0 ? m.code == code : m.Is(designation)) return true;
  }
  return false;
}

const char* DeviceFamily::ExtensionOf(std::string_view windowModel) const {
  for (const WindowModel& w : windowModels)
    if (w.model.Is(windowModel)) return w.extension;
  return extension;
}

std::span<const DeviceFamily> Families() {
  return kTable;
}

const DeviceFamily& FamilyOf(FamilyId id) {
  return kTable[kRowOf[static_cast<std::size_t>(id)]];
}

const DeviceFamily* FamilyOfCode(uint32_t code) {
  for (const DeviceFamily& f : kTable)
    if (f.HasModelCode(code)) return &f;
  return nullptr;
}

std::wstring ExtensionOfCode(uint32_t code, const wchar_t* fallback) {
  const DeviceFamily* family = FamilyOfCode(code);
  return family && family->extension ? Utf8ToWString(family->extension) : std::wstring(fallback);
}

std::string JsNameOf(FamilyId id, const char* function) {
  return std::string("app.com.") + FamilyOf(id).ns + "." + function;
}

std::string JobNameOf(FamilyId id) {
  return JsNameOf(id, FamilyOf(id).job);
}

void AppendNamespace(cef::JsRegistrar& registrar, FamilyId id) {
  const std::string ns = std::string("app.com.") + FamilyOf(id).ns;
  registrar.AppendCode("app.com=app.com||{};");
  registrar.AppendCode(ns + "=" + ns + "||{};");
}

int SearcherSlotCount() {
  return TheSlots().count;
}

int SearcherSlotOf(FamilyId id) {
  return TheSlots().ofRow[static_cast<std::size_t>(kRowOf[static_cast<std::size_t>(id)])];
}

std::string FamiliesJson() {
  picojson::array rows;
  for (const DeviceFamily& f : kTable) {
    picojson::object o;
    o["name"] = picojson::value(f.name);
    o["ns"] = picojson::value(f.ns);
    picojson::array models;
    for (const Model& m : f.models) models.emplace_back(m.name);
    o["models"] = picojson::value(models);
    o["reach"] = picojson::value(ReachText(f.reach));
    o["bluetooth"] = picojson::value(f.reach == Reach::Bluetooth || f.bleJob != nullptr);
    o["extension"] = f.extension ? picojson::value(f.extension) : picojson::value();
    picojson::object windows;
    for (const WindowModel& w : f.windowModels) windows[w.model.name] = picojson::value(w.extension);
    o["windows"] = picojson::value(windows);
    o["password"] = picojson::value(f.alwaysPassword);
    o["passwordForm"] = PasswordFormText(f.passwordForm);
    rows.emplace_back(o);
  }
  return picojson::value(rows).serialize();
}

// ---------------------------------------------------------------- registration

void RegisterDeviceJsFunctions(cef::JsRegistrar& registrar) {
  RegisterComJsFunctions(registrar);
  // The searchers first, slot by slot (a second registration keeps them),
  // then each registration once, at its first row.
  auto& registry = ComRegistry::Instance();
  for (std::size_t row = 0; row < std::size(kTable); ++row) {
    const int slot = TheSlots().ofRow[row];
    if (slot >= 0) registry.EnsureSearcher(slot, kTable[row].searcher);
  }
  std::vector<FamilyRegistrar> done;
  for (const DeviceFamily& f : kTable) {
    if (!f.registrar || std::find(done.begin(), done.end(), f.registrar) != done.end()) continue;
    done.push_back(f.registrar);
    f.registrar(registrar);
  }
}

}  // namespace mirel::com
