/*
 * Turns an ID word into a model type and then into a display name by scanning one static table
 * from top to bottom. The channel path first tests the settings block for the light sensor, whose
 * row the ordinary scan skips, and otherwise takes the sub-type byte and joins the ordinary
 * lookup. The table never changes once built; the column index is the only shared state that
 * changes, and it is atomic, so names may be looked up while another thread switches the column.
 */
#include "lib/QvFl/ModelName.h"

#include "base/ModelCode.h"
#include "file/RemoteUnitBlock.h"

#include <atomic>

namespace qvfl {
namespace {

// Tells Matches what a row needs besides an equal type. Types 77, 97 and 258 have several rows,
// and their selectors keep those rows from matching together.
enum class Select : uint8_t {
  Any,      // one entry for the type
  IdBits5,  // type 77 with (id & 0xF000) == 0x5000
  IdBitsOther,
  SubType,  // types 97 and 258, chosen by the sub-type byte
  Lux,      // the light-sensor remote unit, reached only by ChannelModelName
};

// subType counts only in SubType rows; the 0 elsewhere is a filler. Rows without a separate OEM
// name repeat the standard one, so both columns are filled.
struct Entry {
  int type;
  Select select;
  uint8_t subType;
  const wchar_t* names[2];  // standard, OEM
};

// Negative, so it differs from the type numbers of the other rows.
constexpr int kLuxType = -1;

// Built once, then only read; the OEM index is an atomic of its own.
const std::vector<Entry>& Table() {
  // A function-local static is initialised once even when several threads arrive together.
  static const std::vector<Entry> table = {
      {5, Select::Any, 0, {L"KL-32Ui", L"KL-32Ui"}},
      {7, Select::Any, 0, {L"KL-30Ui", L"KL-30Ui"}},
      {9, Select::Any, 0, {L"KL-34wf", L"WK-42"}},
      {10, Select::Any, 0, {L"KL-38wf", L"WN-42"}},
      {11, Select::Any, 0, {L"KL-34nw", L"WK-42N"}},
      {12, Select::Any, 0, {L"KL-38nw", L"WN-42N"}},
      {13, Select::Any, 0, {L"KL-37wf", L"KL-37wf"}},
      {14, Select::Any, 0, {L"KL-37nw", L"KL-37nw"}},
      {22, Select::Any, 0, {L"KL24", L"KL24"}},
      {23, Select::Any, 0, {L"KL28", L"KL28"}},
      {24, Select::Any, 0, {L"KL27", L"KL27"}},
      {26, Select::Any, 0, {L"KL-34wb", L"KL-34wb"}},
      {27, Select::Any, 0, {L"KL-38wb", L"KL-38wb"}},
      {28, Select::Any, 0, {L"KL-37wb", L"KL-37wb"}},
      {29, Select::Any, 0, {L"KL34A", L"KL34A"}},
      {30, Select::Any, 0, {L"KL38A", L"KL38A"}},
      {41, Select::Any, 0, {L"WKL-766DC", L"WKJ-88"}},
      {43, Select::Any, 0, {L"WKL766B", L"WKL766B"}},
      {44, Select::Any, 0, {L"WKL766BW", L"WKL766BW"}},
      {56, Select::Any, 0, {L"KL-364NW", L"KL-364NW"}},
      {57, Select::Any, 0, {L"KL-364AW", L"KL-364AW"}},
      {58, Select::Any, 0, {L"KL-368NW", L"KL-368NW"}},
      {59, Select::Any, 0, {L"KL-368AW", L"KL-368AW"}},
      {64, Select::Any, 0, {L"WKL764B", L"WKL764B"}},
      {65, Select::Any, 0, {L"WKL768B", L"WKL768B"}},
      {66, Select::Any, 0, {L"WKL769B", L"WKL769B"}},
      {77, Select::IdBits5, 0, {L"WKL-766", L"WK-89BW"}},
      {77, Select::IdBitsOther, 0, {L"WKL-766C", L"WK-89BW"}},
      {78, Select::Any, 0, {L"WKL-766NW", L"WK-89BN"}},
      {79, Select::Any, 0, {L"WKL-766GSM", L"WKL-766GSM"}},
      {80, Select::Any, 0, {L"WKL-766AW", L"WK-89BM"}},
      {81, Select::Any, 0, {L"WKL-766MBS", L"WKL-766MBS"}},
      {92, Select::Any, 0, {L"WKL-764", L"WKV-84S"}},
      {93, Select::Any, 0, {L"WKL-768", L"WKV-94S"}},
      {94, Select::Any, 0, {L"WKL-769", L"WNV-84S"}},
      {96, Select::Any, 0, {L"WKL-732", L"WKL-732"}},
      {97, Select::SubType, 161, {L"WKL-767-TC", L"WMV-84-TC"}},
      {97, Select::SubType, 162, {L"WKL-767-Pt", L"WMV-84-Pt"}},
      {97, Select::SubType, 163, {L"WKL-767-mA", L"WMV-84-mA"}},
      {97, Select::SubType, 164, {L"WKL-767-V", L"WMV-84-V"}},
      {97, Select::SubType, 165, {L"WKL-767-P", L"WMV-84-P"}},
      {98, Select::Any, 0, {L"WKL-730", L"WKL-730"}},
      {99, Select::Any, 0, {L"WKL-763", L"WKL-763"}},
      {257, Select::Any, 0, {L"WKL766BM", L"WKL766BM"}},
      {258, Select::SubType, 161, {L"WKL767B-TC", L"WKL767B-TC"}},
      {258, Select::SubType, 162, {L"WKL767B-Pt", L"WKL767B-Pt"}},
      {258, Select::SubType, 163, {L"WKL767B-mA", L"WKL767B-mA"}},
      {258, Select::SubType, 164, {L"WKL767B-V", L"WKL767B-V"}},
      {258, Select::SubType, 165, {L"WKL767B-P", L"WKL767B-P"}},
      {259, Select::Any, 0, {L"WKL763B", L"WKL763B"}},
      {kLuxType, Select::Lux, 0, {L"WKL767B-Lx", L"WKL767B-Lx"}},
  };
  return table;
}

std::atomic<int> g_oemIndex{0};

// The type is compared first; id and subType then only choose among rows of that type.
bool Matches(const Entry& e, int type, uint32_t id, uint8_t subType) {
  if (e.type != type) return false;
  switch (e.select) {
    case Select::Any:
      return true;
    case Select::IdBits5:
      // Only bits 12 to 15 count: an id ending in 0x5123 matches here, one ending in 0x6123
      // matches the IdBitsOther row.
      return (id & 0xF000u) == 0x5000u;
    case Select::IdBitsOther:
      return (id & 0xF000u) != 0x5000u;
    case Select::SubType:
      return e.subType == subType;
    case Select::Lux:
      // A light-sensor unit is also of type 258, so the general scan must not answer with this
      // row; ChannelModelName picks it by its selector.
      return false;
  }
  return false;
}

// Relaxed order is enough because the index guards no other data. The range test keeps the array
// access within the two columns.
std::wstring NameOf(const Entry& e) {
  const int column = g_oemIndex.load(std::memory_order_relaxed);
  const wchar_t* name = (column == 0 || column == 1) ? e.names[column] : nullptr;
  return name ? std::wstring(name) : std::wstring();
}

}  // namespace

int ModelTypeFromId(uint32_t id) {
  return static_cast<int>(quorvel::com::ToModelCode(id));
}

// The rows of one type exclude each other, so their order in the table does not matter. Type 97
// with sub-type 0, for instance, matches no row and gives an empty name.
std::wstring LookupModelName(uint32_t id, uint8_t subType) {
  const int type = ModelTypeFromId(id);
  for (const Entry& e : Table())
    if (Matches(e, type, id, subType)) return NameOf(e);
  return {};
}

bool IsLuxRemoteUnit(const std::vector<uint8_t>& prm) {
  using B = quorvel::file::RemoteUnitBlock;
  // The size is tested before the view reads fields at fixed offsets.
  if (prm.size() != B::kSize) return false;
  const quorvel::file::RemoteUnitView unit(prm.data(), prm.size());
  // The type comes from the ID word inside the block, not from an id handed in by the caller.
  if (ModelTypeFromId(unit.Serial()) != 258) return false;
  return (unit.U8(B::kLuxMark1) & 0x0F) != 0 && unit.IsLux();
}

std::wstring ChannelModelName(uint32_t id, const std::vector<uint8_t>& prm) {
  // This test must come first: the unit's type and sub-type alone would lead to an ordinary type
  // 258 row.
  if (IsLuxRemoteUnit(prm)) {
    for (const Entry& e : Table())
      if (e.select == Select::Lux) return NameOf(e);
    return {};
  }
  const int type = ModelTypeFromId(id);
  // Stays 0 for types whose rows ignore the sub-type.
  uint8_t subType = 0;
  if (type == 97 || type == 258)
    subType =
        quorvel::file::RemoteUnitView(prm.data(), prm.size()).U8(quorvel::file::RemoteUnitBlock::kSubType);
  return LookupModelName(id, subType);
}

// Stores only 0 or 1, the two valid columns, and builds the table early so that the first lookup
// need not.
void SetOemIndex(int32_t value) {
  g_oemIndex.store(value == 1 ? 1 : 0, std::memory_order_relaxed);
  (void)Table();
}

int OemIndex() {
  return g_oemIndex.load(std::memory_order_relaxed);
}

}  // namespace qvfl
