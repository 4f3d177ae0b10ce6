/*
 * Joins the constant family rows with each row's searcher factory and job registrar into one
 * compile-time table, and answers questions about device families from it. A FamilyId is an index
 * into that table, while lookups by model code walk it in row order. Searcher slots are worked out
 * from the factories on first use and stay fixed afterwards, so the slot count, the slot of a
 * family and the registration agree. Registration runs the general functions first, then fills the
 * searcher slots, then runs the families' registrars.
 */
#include "com/jobs/Families.h"

#include "base/TextUtil.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/FamilyRows.h"
#include "com/jobs/Registration.h"
#include "com/jobs/SearchUsb.h"

#include <picojson.h>

#include <array>
#include <utility>
#include <vector>

namespace mirel::com {

// The functions each row names (declared here, defined by the family's
// jobs), by row.
struct FamilyCode {
  SearcherFactory makeSearcher;
  FamilyRegistrar registerJobs;
};
#include "families/FamilyCode.inc"

namespace {

constexpr std::size_t kRows = std::size(kFamilyRows);
// This compares counts only: rows, ids and function entries must also stand in the same order,
// since they are paired purely by index.
static_assert(kRows == kFamilyCount && std::size(kFamilyCode) == kRows, "one id and one entry per row");

template <std::size_t... Row>
constexpr std::array<DeviceFamily, kRows> MakeTable(std::index_sequence<Row...>) {
  return {DeviceFamily{kFamilyRows[Row], static_cast<FamilyId>(Row), kFamilyCode[Row].makeSearcher,
                       kFamilyCode[Row].registerJobs}...};
}
// The rows with their ids: FamilyId::<name> is the row's index.
constexpr std::array<DeviceFamily, kRows> kTable = MakeTable(std::make_index_sequence<kRows>());

// The slot of each row's searcher (-1 none) and the number of slots.
struct Slots {
  std::array<int, kFamilyCount> ofRow{};
  int count = 0;
};
// Rows with the same factory share a slot, numbered by first appearance: factories A, B, none, A
// give slots 0, 1, -1, 0 and a count of 2.
Slots MakeSlots() {
  Slots slots;
  std::vector<SearcherFactory> seen;
  for (std::size_t row = 0; row < std::size(kTable); ++row) {
    const SearcherFactory make = kTable[row].makeSearcher;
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
// Built once, on the first call, so the slot numbers cannot change between registration and later
// lookups.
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

// A family without a password form gives JSON null, not a string.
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
  // Models without a code carry 0, so a request for 0 must not match them.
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

// A model that has a code is compared by code alone, and its designation counts only when its code
// is 0. With a model of code 5, a request for code 7 does not match it even under the right
// designation.
bool DeviceFamily::Covers(uint32_t code, const std::wstring& designation) const {
  for (const Model& m : models) {
    if (m.code != 0 ? m.code == code : m.Is(designation)) return true;
  }
  return false;
}

// A matching window model's own extension goes before the family's, which may be null.
const char* DeviceFamily::ExtensionOf(std::string_view windowModel) const {
  for (const WindowModel& w : windowModels)
    if (w.model.Is(windowModel)) return w.extension;
  return extension;
}

std::span<const DeviceFamily> Families() {
  return kTable;
}

const DeviceFamily& FamilyOf(FamilyId id) {
  return kTable[static_cast<std::size_t>(id)];
}

// The first row in table order wins if two families list the same code; code 0 gives null.
const DeviceFamily* FamilyOfCode(uint32_t code) {
  for (const DeviceFamily& f : kTable)
    if (f.HasModelCode(code)) return &f;
  return nullptr;
}

// The fallback serves both an unknown code and a family without an extension, and it must not be
// null.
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
  // The parent object has to exist before a member is assigned to it, hence the order below. The
  // "||{}" keeps an object that is already there, so families sharing a namespace do not wipe each
  // other's functions.
  const std::string ns = std::string("app.com.") + FamilyOf(id).ns;
  registrar.AppendCode("app.com=app.com||{};");
  registrar.AppendCode(ns + "=" + ns + "||{};");
}

int SearcherSlotCount() {
  return TheSlots().count;
}

int SearcherSlotOf(FamilyId id) {
  return TheSlots().ofRow[static_cast<std::size_t>(id)];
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
    // True also for a family with another main reach that has a Bluetooth job besides.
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
    // Rows sharing a factory reach the same slot here more than once, each time with that same
    // factory.
    const int slot = TheSlots().ofRow[row];
    if (slot >= 0) registry.EnsureSearcher(slot, kTable[row].makeSearcher);
  }
  std::vector<FamilyRegistrar> done;
  for (const DeviceFamily& f : kTable) {
    if (!f.registerJobs || std::find(done.begin(), done.end(), f.registerJobs) != done.end()) continue;
    done.push_back(f.registerJobs);
    f.registerJobs(registrar);
  }
}

}  // namespace mirel::com
