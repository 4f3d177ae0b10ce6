// Writes what the build derives from the family rows (com/jobs/FamilyRows.h)
// for the code that cannot include them: the layers below the jobs, the
// udev script, and the declarations of the functions the rows name. CMake
// compiles and runs it while it configures (cmake/FamilyLists.cmake), and
// again whenever the rows change.
//
//   family_lists <generated folder> <program folder>
//
// <generated folder>/families/ gets
//   FamilyIds.inc       the enumerators of FamilyId, one per row, in row order
//   FamilyCode.inc      the declarations of the searcher and registration
//                       functions the rows name, and their table by row
//   ModelNames.inc      {code, L"designation"} of every model of a row that
//                       has a code (base/ModelTable.cpp)
//   UsbIdSections.inc   the usb-ids.ini section of every row's bridge
//                       (platform/UsbIds.cpp)
// and <program folder>/usb-id-sections.txt the same sections for
// scripts/install-udev-rules.sh: "<section> vendor-product" or
// "<section> product", one a line.
// A file is rewritten only when its text changes, so that an unchanged
// table rebuilds nothing.
#include "com/jobs/FamilyRows.h"

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace {

using mirel::com::FamilyRow;
using mirel::com::kFamilyRows;
using mirel::com::Model;
using quorvel::platform::IdKeys;

// A C++ string literal of the text.
std::string Literal(const char* text) {
  std::string out = "\"";
  for (const char* p = text; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* const kHead =
    "// Written by the build from com/jobs/FamilyRows.h (com/jobs/gen/FamilyLists.cpp).\n";

bool Write(const std::string& path, const std::string& text) {
  {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream old;
    old << in.rdbuf();
    if (in && old.str() == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) std::fprintf(stderr, "family_lists: cannot write %s\n", path.c_str());
  return static_cast<bool>(out);
}

std::string FamilyIds() {
  std::string text = kHead;
  for (const FamilyRow& row : kFamilyRows) text += std::string(row.name) + ",\n";
  return text;
}

std::string FamilyCode() {
  std::string declarations = kHead, table;
  std::set<std::string> declared;
  for (const FamilyRow& row : kFamilyRows) {
    if (row.searcher && declared.insert(row.searcher).second)
      declarations += "std::shared_ptr<SearchUsbBase> " + std::string(row.searcher) + "();\n";
    if (row.registrar && declared.insert(row.registrar).second)
      declarations += "void " + std::string(row.registrar) + "(cef::JsRegistrar& registrar);\n";
    table += std::string("    {") + (row.searcher ? row.searcher : "nullptr") + ", " +
             (row.registrar ? row.registrar : "nullptr") + "},  // " + row.name + "\n";
  }
  return declarations + "inline constexpr FamilyCode kFamilyCode[] = {\n" + table + "};\n";
}

std::string ModelNames() {
  std::string text = kHead;
  std::set<uint32_t> codes;
  auto add = [&](const Model& m) {
    if (m.code != 0 && codes.insert(m.code).second)
      text += "{" + std::to_string(m.code) + ", L" + Literal(m.name) + "},\n";
  };
  for (const FamilyRow& row : kFamilyRows) {
    for (const Model& m : row.models) add(m);
    for (const auto& w : row.windowModels) add(w.model);
  }
  return text;
}

// The rows' sections, each once, in row order.
template <typename Each>
void Sections(Each each) {
  std::set<std::string> seen;
  for (const FamilyRow& row : kFamilyRows)
    if (row.bridge.section && seen.insert(row.bridge.section).second) each(row.bridge);
}

std::string UsbIdSections() {
  std::string text = kHead;
  Sections([&](const mirel::com::UsbBridge& b) {
    text += std::string("{") + Literal(b.section) +
            ", IdKeys::" + (b.keys == IdKeys::Product ? "Product" : "VendorAndProduct") + ", " +
            Literal(b.device ? b.device : b.section) + "},\n";
  });
  return text;
}

std::string UdevSections() {
  std::string text =
      "# The usb-ids.ini sections of the device families and the keys they take,\n"
      "# read by scripts/install-udev-rules.sh. Written by the build.\n";
  Sections([&](const mirel::com::UsbBridge& b) {
    text += std::string(b.section) + (b.keys == IdKeys::Product ? " product\n" : " vendor-product\n");
  });
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: family_lists <generated folder> <program folder>\n");
    return 2;
  }
  const std::string gen = std::string(argv[1]) + "/families/";
  bool ok = Write(gen + "FamilyIds.inc", FamilyIds());
  ok = Write(gen + "FamilyCode.inc", FamilyCode()) && ok;
  ok = Write(gen + "ModelNames.inc", ModelNames()) && ok;
  ok = Write(gen + "UsbIdSections.inc", UsbIdSections()) && ok;
  ok = Write(std::string(argv[2]) + "/usb-id-sections.txt", UdevSections()) && ok;
  return ok ? 0 : 1;
}
