/*
 * Maps an encoding name given by a caller to the converter for writing XML. FindXmlEncoder checks
 * the spelling, asks the table through TableIconvName, and goes to libxml2's own lookup if the
 * table has no row.
 */
#include "lib/QvFl/XmlEncoding.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/CodePage.h"

namespace qvfl {
namespace {

struct NameRow {
  const char* name;  // lower case
  uint32_t codePage;
};

// Every spelling the callers use for the two encodings of record files.
constexpr NameRow kNames[] = {
    {"utf-8", 65001}, {"utf8", 65001},   {"shift_jis", 932},  {"shift-jis", 932},   {"sjis", 932},
    {"x-sjis", 932},  {"ms_kanji", 932}, {"csshiftjis", 932}, {"windows-31j", 932}, {"cswindows31j", 932},
    {"cp932", 932},   {"ms932", 932},    {"ibm-943", 932},    {"x-ms-cp932", 932},
};

std::string Lower(const std::string& s) {
  std::string out = s;
  // The lambda takes unsigned char because tolower is undefined for the negative values that bytes
  // from 0x80 up can have as plain char.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool IsEncName(const std::string& s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '_' || c == '-'; });
}

}  // namespace

const char* TableIconvName(const std::string& name) {
  const std::string key = Lower(name);
  for (const NameRow& row : kNames)
    if (key == row.name) return quorvel::platform::CodePageIconvName(row.codePage);
  return nullptr;
}

XmlEncoder FindXmlEncoder(const std::string& name) {
  XmlEncoder enc;
  // Checked before any lookup, so a name holding a quote leaves ok false.
  if (!IsEncName(name)) return enc;
  const char* iconvName = TableIconvName(name);
  // UTF-8 succeeds with a null handler; callers must therefore test ok, not the pointer.
  if (iconvName && std::strcmp(iconvName, "UTF-8") == 0) {
    enc.ok = true;
    return enc;
  }
  enc.handler = xmlFindCharEncodingHandler(iconvName ? iconvName : name.c_str());
  enc.ok = enc.handler != nullptr;
  return enc;
}

}  // namespace qvfl
