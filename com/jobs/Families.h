#pragma once
// The device families: their rows (FamilyRows.h, one per family; README.md
// says how a family is added) and what is derived from them: the code's
// names of the families, the searcher slots and their order, the families a
// USB search asks for and its request keys, the answer's model filters, the
// logger search's steps and optical probes, the download dispatch of
// app.com.getRecord, the registration and the file types the pages show.

#include "bridge/JsManager.h"
#include "com/jobs/FamilyRow.h"

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mirel::com {

class SearchUsbBase;

// The names by which code refers to a family: one per row, in row order,
// each the row's name (written by the build from the rows).
enum class FamilyId : uint8_t {
#include "families/FamilyIds.inc"
  kCount
};
inline constexpr std::size_t kFamilyCount = static_cast<std::size_t>(FamilyId::kCount);

using SearcherFactory = std::shared_ptr<SearchUsbBase> (*)();
using FamilyRegistrar = void (*)(cef::JsRegistrar&);

// A row with its id and the functions it names.
struct DeviceFamily : FamilyRow {
  FamilyId id = FamilyId::kCount;
  SearcherFactory makeSearcher = nullptr;
  FamilyRegistrar registerJobs = nullptr;

  bool Optical() const { return reach == Reach::Station || reach == Reach::Cable; }
  // One of its models has the code (0 is no code) or, for a model known by
  // its designation alone, the designation.
  bool HasModelCode(uint32_t code) const;
  bool HasModel(const std::wstring& designation) const;
  // A device of its searcher's list is one of its models: by code, or by
  // designation for a model without one.
  bool Covers(uint32_t code, const std::wstring& designation) const;
  // The extension of a file of a logger in front of it (Cable), by its model.
  const char* ExtensionOf(std::string_view windowModel) const;
};

// The table, in row order.
std::span<const DeviceFamily> Families();
const DeviceFamily& FamilyOf(FamilyId id);
// The family one of whose models has the code, or null (0 is no code).
const DeviceFamily* FamilyOfCode(uint32_t code);
// The extension of the files of the family with a model of the code;
// `fallback` when no family has one.
std::wstring ExtensionOfCode(uint32_t code, const wchar_t* fallback);

// "app.com.<ns>.<function>"; JobNameOf names the family's own job (the
// row's job); AppendNamespace adds the lines that make sure app.com and
// app.com.<ns> exist, as a family's registration does before its jobs.
std::string JsNameOf(FamilyId id, const char* function);
std::string JobNameOf(FamilyId id);
void AppendNamespace(cef::JsRegistrar& registrar, FamilyId id);

// The searcher slots: one per distinct searcher factory, in row order.
int SearcherSlotCount();
// The slot of the family's searcher; -1 when it has none.
int SearcherSlotOf(FamilyId id);

// A set of families (the families a search asks for).
class FamilySet {
 public:
  bool Has(FamilyId id) const { return m_bits.test(static_cast<std::size_t>(id)); }
  void Set(FamilyId id, bool on = true) { m_bits.set(static_cast<std::size_t>(id), on); }
  bool Empty() const { return m_bits.none(); }
  bool operator==(const FamilySet&) const = default;

 private:
  std::bitset<kFamilyCount> m_bits;
};

// The file types of the families as the pages read them: a JSON array with,
// per family in row order, {"name", "ns", "models": [designations], "reach":
// "usb" | "station" | "cable" | "bluetooth", "bluetooth": downloads over
// Bluetooth LE, "extension": text or null, "windows": {model: extension},
// "password": its download always takes the logger's password,
// "passwordForm": "fourDigits" | "number" | "eightDigits" | null}.
std::string FamiliesJson();

}  // namespace mirel::com
