#include "base/ModelTable.h"

#include <map>

namespace quorvel::com {
namespace {

using ModelNameTable = std::map<uint32_t, std::wstring>;

// The designations of the models of the device families' rows
// (com/jobs/FamilyRows.h, written here by the build), then those of the
// models no family row holds. Filled once on first use; a function-local
// static is initialised exactly once even when several threads ask at the
// same time, and never changes.
const ModelNameTable& Table() {
  static const ModelNameTable table = [] {
    ModelNameTable names = {
#include "families/ModelNames.inc"
    };
    names.insert({
        {3, L"KL-39Ui"},      {32, L"KL24A"},      {33, L"KL28A"},       {47, L"NQ4"},
        {55, L"GEX-87BT"},    {62, L"WKL-064I"},   {63, L"WKL-064"},     {79, L"WKL-766GSM"},
        {92, L"WKL-764"},     {93, L"WKL-768"},    {94, L"WKL-769"},     {97, L"WKL-767"},
        {99, L"WKL-763"},     {258, L"WKL767B"},   {265, L"WKL-767-TC"}, {266, L"WKL-767-Pt"},
        {267, L"WKL-767-mA"}, {268, L"WKL-767-V"}, {269, L"WKL-767-P"},  {276, L"WKL-068"},
    });
    return names;
  }();
  return table;
}

}  // namespace

uint32_t ToModelCodeWithSubType(uint32_t serial, uint8_t subType) {
  const uint32_t code = ToModelCode(serial);
  switch (code) {
    case 21:
      if (subType >= 177 && subType <= 181) return 260 + (subType - 177u);
      break;
    case 97:
      if (subType >= 161 && subType <= 165) return 265 + (subType - 161u);
      break;
    case 258:
      if (subType >= 161 && subType <= 166) return 270 + (subType - 161u);
      break;
    default:
      break;
  }
  return code;
}

std::wstring ModelNameOfCode(uint32_t code) {
  const auto& table = Table();
  const auto it = table.find(code);
  return it == table.end() ? std::wstring(L"UNKOWN") : it->second;
}

std::wstring ToStrModel(uint32_t serial, uint8_t subType) {
  return ModelNameOfCode(ToModelCodeWithSubType(serial, subType));
}

std::wstring ToStrModelKL3U(uint32_t serial, uint16_t unitCode) {
  switch (unitCode) {
    case 1079:
      return L"KL-34U";
    case 1080:
      return L"KL-38U";
    case 1096:
      return L"KL-39U";
    default:
      // The unit code stands for the sub-type. A code wider than one byte
      // cannot be a sub-type: cutting it down would name an unrelated
      // variant, so it leaves the model unrefined.
      return ToStrModel(serial, unitCode <= 0xFF ? static_cast<uint8_t>(unitCode) : 0);
  }
}

std::size_t ModelTableSize() {
  return Table().size();
}

}  // namespace quorvel::com
