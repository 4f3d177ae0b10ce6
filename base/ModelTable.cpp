#include "base/ModelTable.h"

#include <map>

namespace quorvel::com {
namespace {

using ModelNameTable = std::map<uint32_t, std::wstring>;

// Filled once on first use; a function-local static is initialised exactly
// once even when several threads ask at the same time, and never changes.
const ModelNameTable& Table() {
  static const ModelNameTable table = {
      {1, L"KL-34Ui"},      {2, L"KL-38Ui"},      {3, L"KL-39Ui"},      {4, L"KL-33Ui"},
      {5, L"KL-32Ui"},      {7, L"KL-30Ui"},      {9, L"KL-34wf"},      {10, L"KL-38wf"},
      {11, L"KL-34nw"},     {12, L"KL-38nw"},     {13, L"KL-37wf"},     {14, L"KL-37nw"},
      {19, L"KL-74i"},      {20, L"KL-78i"},      {21, L"KL-77i"},      {22, L"KL24"},
      {23, L"KL28"},        {24, L"KL27"},        {26, L"KL-34wb"},     {27, L"KL-38wb"},
      {28, L"KL-37wb"},     {29, L"KL34A"},       {30, L"KL38A"},       {32, L"KL24A"},
      {33, L"KL28A"},       {34, L"KL29"},        {41, L"WKL-766DC"},   {42, L"WKL-766DCF"},
      {43, L"WKL766BC"},    {44, L"WKL766BW"},    {47, L"NQ4"},         {55, L"GEX-87BT"},
      {56, L"KL-364NW"},    {57, L"KL-364AW"},    {58, L"KL-368NW"},    {59, L"KL-368AW"},
      {62, L"WKL-064I"},    {63, L"WKL-064"},     {64, L"WKL764B"},     {65, L"WKL768B"},
      {66, L"WKL769B"},     {77, L"WKL-766C"},    {78, L"WKL-766NW"},   {79, L"WKL-766GSM"},
      {80, L"WKL-766AW"},   {81, L"WKL-766MBS"},  {92, L"WKL-764"},     {93, L"WKL-768"},
      {94, L"WKL-769"},     {96, L"WKL-732"},     {97, L"WKL-767"},     {98, L"WKL-730"},
      {99, L"WKL-763"},     {257, L"WKL766BM"},   {258, L"WKL767B"},    {259, L"WKL763B"},
      {260, L"KL-77i-TC"},  {261, L"KL-77i-Pt"},  {262, L"KL-77i-mA"},  {263, L"KL-77i-V"},
      {264, L"KL-77i-P"},   {265, L"WKL-767-TC"}, {266, L"WKL-767-Pt"}, {267, L"WKL-767-mA"},
      {268, L"WKL-767-V"},  {269, L"WKL-767-P"},  {270, L"WKL767B-TC"}, {271, L"WKL767B-Pt"},
      {272, L"WKL767B-mA"}, {273, L"WKL767B-V"},  {274, L"WKL767B-P"},  {275, L"WKL767B-Lx"},
      {276, L"WKL-068"},
  };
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
