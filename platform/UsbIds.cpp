/*
 * Turns two hand-written ini files into checked values and into sentences for the user, collecting
 * problems instead of stopping at the first. Both readers start from ReadIni, which yields
 * numbered, classified lines. ReadUsbIds groups those lines by section, looks each header up in
 * the table of known sections and lets ReadSection store the result, all or nothing.
 * CheckCmnUsbIni returns sentences only and judges values the way the transport parses them, so
 * its rules differ from those for usb-ids.ini. Nothing is kept between calls except the constant
 * section table.
 */
#include "platform/UsbIds.h"

#include <cctype>
#include <cstdlib>
#include <set>
#include <sstream>
#include <utility>

#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/PrivateProfile.h"

namespace quorvel::platform {
namespace {

std::string Lower(std::string text) {
  // tolower is undefined for negative values, which a plain char above 0x7F can be, hence the cast
  // to unsigned char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// What a message may quote of a line: printable ASCII, at most 40 characters.
std::string Quoted(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The test comes before the append, so a text of exactly 40 characters stays whole and only a
    // 41st brings the "...". Each byte of a multi-byte UTF-8 character becomes its own '?'.
    if (out.size() == 40) {
      out += "...";
      break;
    }
    out += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return "\"" + out + "\"";
}

// One line of an ini file as the private-profile reader splits it, held to
// a stricter form: a section header is the whole line, a key has a name;
// anything else is Other (comments and blank lines are left out).
struct IniLine : ProfileLine {
  IniLine(ProfileLine parsed, int at) : ProfileLine(std::move(parsed)), number(at) {}
  int number;
};

// The lines of the file; none when nothing is at the path, or when what is
// there cannot be read as a settings file (`problem` then says why).
std::optional<std::vector<IniLine>> ReadIni(const std::string& path, std::string& problem) {
  std::string text;
  const SettingsFileRead read = ReadSettingsFile(path, text);
  if (!read.Read()) {
    problem = read.problem;
    return std::nullopt;
  }
  std::istringstream in(text);
  std::vector<IniLine> lines;
  std::string raw;
  int number = 0;
  while (std::getline(in, raw)) {
    // The number is raised before blank lines are skipped, so messages give the line number an
    // editor shows, counted from 1.
    IniLine line(ParseProfileLine(raw), ++number);
    if (line.kind == IniLine::Kind::Blank) continue;
    // "[Bluetooth] x" has its ']' at 10, and 11 is not the size 13, so it becomes Other. Without a
    // ']' find gives npos, and npos + 1 wraps to 0, which is not the size of a nonempty text
    // either. A header demoted this way opens no section: it counts as a bad line of the section
    // before it and makes that one unusable.
    if ((line.kind == IniLine::Kind::Section && line.text.find(']') + 1 != line.text.size()) ||
        (line.kind == IniLine::Kind::Key && line.name.empty()))
      line.kind = IniLine::Kind::Other;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The sentence for a file that is there but is no settings file to read.
std::string Unreadable(const char* name, const std::string& path, const std::string& problem,
                       const char* consequence) {
  return std::string(name) + " (" + ShownPath(path) + ") " + problem + ": it is not read, so " + consequence +
         ".";
}

// Accepts hci0 to hci99999: lower case only, with one to five digits.
bool IsAdapterName(const std::string& text) {
  if (text.size() < 4 || text.compare(0, 3, "hci") != 0) return false;
  for (size_t i = 3; i < text.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return text.size() <= 8;
}

bool IsAddress(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    // Indexes 2, 5, 8, 11 and 14 must be colons and the other twelve hex digits of either case,
    // which makes six pairs in 17 characters.
    if (i % 3 == 2 ? text[i] != ':' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

const char* KeysText(IdKeys keys) {
  switch (keys) {
    case IdKeys::VendorAndProduct:
      return "vendor= and product=";
    case IdKeys::Vendor:
      return "vendor=";
    case IdKeys::Product:
      return "product= only";
    case IdKeys::Bluetooth:
      return "company= and adapter=";
  }
  return "";
}

// Reads the keys of one section into its entry; false when the section is
// not usable (its problems are added).
bool ReadSection(const UsbIdSection& kind, const std::vector<const IniLine*>& lines, const std::string& where,
                 UsbIdsFile& file) {
  // A bad line clears this flag but the loop goes on, so one pass reports all problems of the
  // section. The values gather in locals and reach the file only at the end, so a half-valid
  // section leaves no ids behind.
  bool usable = true;
  UsbIdEntry entry;
  std::optional<uint16_t> company;
  std::string adapter;
  std::set<std::string> seen;
  for (const IniLine* line : lines) {
    const std::string at = where + ", line " + std::to_string(line->number) + ": ";
    if (line->kind != IniLine::Kind::Key) {
      file.problems.push_back(at + Quoted(line->text) + " is neither a [section] nor key=value.");
      usable = false;
      continue;
    }
    const std::string key = Lower(line->name);
    const bool idKey = kind.keys != IdKeys::Bluetooth && (key == "vendor" || key == "product");
    const bool btKey = kind.keys == IdKeys::Bluetooth && (key == "company" || key == "adapter");
    // A product= in a vendor-only section is refused here, while a vendor= in a product-only
    // section passes on to the next test, which has a fuller explanation for it.
    if ((!idKey && !btKey) || (kind.keys == IdKeys::Vendor && key == "product")) {
      file.problems.push_back(at + Quoted(line->name + "=") + " is not read in this section (it takes " +
                              KeysText(kind.keys) + ").");
      usable = false;
      continue;
    }
    // The base-station link library scans the vendors of its own two
    // sections only; a family's vendor would never be looked under.
    if (kind.keys == IdKeys::Product && key == "vendor") {
      file.problems.push_back(at +
                              "vendor= is not read in this section: a base-station family gives its "
                              "product alone, looked for under the vendors of [QvWKL766Comm] and "
                              "[QvWKL766Comm-2].");
      usable = false;
      continue;
    }
    // The key is recorded before its value is parsed. A key with a bad value therefore counts as
    // given and is not also reported as missing below.
    if (!seen.insert(key).second) {
      file.problems.push_back(at + key + "= is given twice.");
      usable = false;
      continue;
    }
    if (key == "adapter") {
      // An empty adapter= is a problem, whereas leaving the key out is not. The value is kept in
      // the case the user wrote.
      if (!IsAdapterName(line->value) && !IsAddress(line->value)) {
        file.problems.push_back(at + "adapter=" + Quoted(line->value) +
                                " is neither an adapter name (hci0) nor an address (00:1A:7D:DA:71:13).");
        usable = false;
      }
      adapter = line->value;
      continue;
    }
    const std::optional<uint16_t> id = ParseUsbId(line->value);
    if (!id) {
      file.problems.push_back(at + key + "=" + Quoted(line->value) +
                              " is not a hexadecimal id of one to four digits.");
      usable = false;
      continue;
    }
    if (key == "vendor") entry.vendor = id;
    if (key == "product") entry.product = id;
    if (key == "company") company = id;
  }
  const bool needVendor = kind.keys == IdKeys::VendorAndProduct || kind.keys == IdKeys::Vendor;
  const bool needProduct = kind.keys == IdKeys::VendorAndProduct || kind.keys == IdKeys::Product;
  std::string missing;
  // Bluetooth needs neither key, so an empty [Bluetooth] section is usable and simply sets
  // nothing.
  if (needVendor && !entry.vendor && !seen.count("vendor")) missing = "vendor=";
  if (needProduct && !entry.product && !seen.count("product"))
    missing += missing.empty() ? "product=" : " and product=";
  if (!missing.empty()) {
    // With both keys absent the text is "vendor= and product=", and the " and " in it selects the
    // plural verb.
    const bool both = missing.find(" and ") != std::string::npos;
    file.problems.push_back(where + ": " + missing + (both ? " are" : " is") + " missing, so the " +
                            kind.device + " is not searched (the section needs " + KeysText(kind.keys) +
                            ").");
    usable = false;
  }
  if (!usable) return false;
  if (kind.keys == IdKeys::Bluetooth) {
    file.bluetoothCompany = company;
    file.bluetoothAdapter = adapter;
  } else {
    // Stored under the table's spelling, not the header's, so a header [wkl73u_01_dll] is still
    // found by an exact lookup of "WKL73U_01_DLL".
    file.sections[kind.name] = entry;
  }
  return true;
}

}  // namespace

// The table is built once, on first use, and never changed, so pointers into it stay valid between
// calls. The included rows land inside the initializer list and must each end with a comma.
const std::vector<UsbIdSection>& KnownUsbIdSections() {
  // The bridges of the device families (their rows, com/jobs/FamilyRows.h,
  // written here by the build), then the sections no family row names.
  static const std::vector<UsbIdSection> sections = {
#include "families/UsbIdSections.inc"
      {"QvWKL766Comm", IdKeys::Vendor, "base stations' USB-serial bridge"},
      {"QvWKL766Comm-2", IdKeys::Vendor, "base stations' second USB-serial bridge"},
      {"WKL73U_01_DLL", IdKeys::VendorAndProduct, "USB collector"},
      {"KL7xLumCom_01_DLL", IdKeys::VendorAndProduct, "USB optical cable"},
      {"Bluetooth", IdKeys::Bluetooth, "Bluetooth settings"},
  };
  return sections;
}

const UsbIdSection* FindUsbIdSection(const std::string& name) {
  const std::string wanted = Lower(name);
  for (const UsbIdSection& s : KnownUsbIdSections())
    if (Lower(s.name) == wanted) return &s;
  return nullptr;
}

std::optional<uint16_t> ParseUsbId(const std::string& text) {
  std::string digits = text;
  // The prefix goes only when something follows it: "0x0ed7" becomes "0ed7", while a bare "0x"
  // stays and fails on the 'x'.
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
    digits = digits.substr(2);
  if (digits.empty() || digits.size() > 4) return std::nullopt;
  uint32_t value = 0;
  // Each digit shifts the earlier ones up by four bits: "10c4" runs through 0x1, 0x10, 0x10C and
  // 0x10C4. Four digits reach 0xFFFF at most, so the final cast loses nothing. Signs, blanks and
  // suffixes are refused.
  for (char c : digits) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    value = value << 4 | static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c))
                                                   ? c - '0'
                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  }
  return static_cast<uint16_t>(value);
}

UsbIdsFile ReadUsbIds(const std::string& path) {
  UsbIdsFile file;
  std::string problem;
  const auto lines = ReadIni(path, problem);
  if (!lines) {
    // An empty problem means that nothing is at the path, which is reported nowhere; present just
    // stays false.
    if (!problem.empty())
      file.problems.push_back(
          Unreadable("usb-ids.ini", path, problem, "none of its USB ids and Bluetooth settings is used"));
    return file;
  }
  file.present = true;
  // Lines grouped by section, in the order the sections first appear.
  std::vector<std::pair<const IniLine*, std::vector<const IniLine*>>> groups;
  // The groups point into lines, which must stay unchanged until the last section is read. Every
  // header opens a new group, even with a repeated name, so two sections are never merged.
  for (const IniLine& line : *lines) {
    if (line.kind == IniLine::Kind::Section) {
      groups.push_back({&line, {}});
    } else if (groups.empty()) {
      file.problems.push_back("usb-ids.ini, line " + std::to_string(line.number) + ": " + Quoted(line.text) +
                              " stands before the first [section].");
    } else {
      groups.back().second.push_back(&line);
    }
  }
  std::set<std::string> done;
  for (const auto& [header, body] : groups) {
    const std::string where = "usb-ids.ini, section [" + header->name + "]";
    const UsbIdSection* kind = FindUsbIdSection(header->name);
    if (!kind) {
      file.problems.push_back(where + " (line " + std::to_string(header->number) +
                              "): no such section; the README's hardware section lists them.");
      continue;
    }
    // The table's name is the key, so headers that differ only in case are duplicates. It is
    // recorded before the section is read, so a second section is not used even when the first
    // proves unusable.
    if (!done.insert(kind->name).second) {
      file.problems.push_back(where + " (line " + std::to_string(header->number) +
                              "): the section appears a second time; only the first one is read.");
      continue;
    }
    ReadSection(*kind, body, where, file);
  }
  return file;
}

std::string UsbIdsPath() {
  return ModuleFolder() + "/usb-ids.ini";
}

std::vector<std::string> CheckCmnUsbIni(const std::string& path) {
  std::vector<std::string> problems;
  std::string problem;
  const auto lines = ReadIni(path, problem);
  if (!lines) {
    if (!problem.empty())
      problems.push_back(
          Unreadable("QvW7_CmnUSB.ini", path, problem, "the USB collector transport does not start"));
    return problems;
  }
  const std::string where = "QvW7_CmnUSB.ini, section [MachineKind]";
  std::map<std::string, const IniLine*> keys;
  bool inSection = false, sawSection = false;
  for (const IniLine& line : *lines) {
    // Every line that opens with '[' is a header to the transport, which
    // takes the name up to the first ']' (and no section without one).
    if (line.text.front() == '[') {
      // The text is tested rather than the kind because ReadIni has turned a header such as
      // "[MachineKind] x" into Other.
      inSection = line.closed && Lower(line.name) == "machinekind";
      // A repeated [MachineKind] adds its keys to the same map, where the earlier value of a key
      // wins.
      sawSection = sawSection || inSection;
      continue;
    }
    if (!inSection) continue;
    if (line.kind != IniLine::Kind::Key) {
      problems.push_back(where + ", line " + std::to_string(line.number) + ": " + Quoted(line.text) +
                         " is not key=value.");
      continue;
    }
    keys.emplace(Lower(line.name), &line);  // the first one counts, as the transport reads it
  }
  // Returning here keeps the 13 expected keys from being listed as missing as well.
  if (!sawSection) {
    problems.push_back(
        "QvW7_CmnUSB.ini: the section [MachineKind] is missing, so the USB collector "
        "transport finds no device.");
    return problems;
  }
  // Absent and empty keys both give null, so both end up in the missing list.
  auto value = [&](const std::string& key) -> const IniLine* {
    auto it = keys.find(Lower(key));
    return it == keys.end() || it->second->value.empty() ? nullptr : it->second;
  };
  std::vector<std::string> missing;
  if (const IniLine* count = value("USBInstanceCount")) {
    char* end = nullptr;
    const long n = std::strtol(count->value.c_str(), &end, 10);
    // The whole value must be a number, so "2x" fails. strtol clamps on overflow instead of
    // failing, so the length limit is what stops overlong digit strings.
    if (*end != '\0' || n < 1 || count->value.size() > 10)
      problems.push_back(where + ": USBInstanceCount=" + Quoted(count->value) +
                         " is not a count of at least 1 (how many devices the open tries).");
  } else {
    missing.push_back("USBInstanceCount");
  }
  if (const IniLine* pid = value("pidName")) {
    const std::string text = Lower(pid->value);
    // Case is ignored, so PID_EA60 passes; pid_60 fails because four characters must follow the
    // prefix.
    if (text.size() != 8 || text.compare(0, 4, "pid_") != 0 || !ParseUsbId(text.substr(4)))
      problems.push_back(where + ": pidName=" + Quoted(pid->value) +
                         " is not of the form pid_XXXX (the device's USB product id in hexadecimal).");
  } else {
    missing.push_back("pidName");
  }
  std::vector<std::string> guidKeys = {"GUID_Data1", "GUID_Data2", "GUID_Data3"};
  for (int i = 0; i < 8; ++i) guidKeys.push_back("GUID_Data4[" + std::to_string(i) + "]");
  for (const std::string& key : guidKeys) {
    const IniLine* line = value(key);
    if (!line) {
      missing.push_back(key);
      continue;
    }
    // Read as the transport reads it: the value's leading decimal number.
    char* end = nullptr;
    const long long n = std::strtoll(line->value.c_str(), &end, 10);
    // Trailing text is tolerated: "123abc" counts as 123. A hexadecimal "0x1F" is refused, because
    // decimal reading stops at the 'x' with 0.
    if (end == line->value.c_str() || n == 0)
      problems.push_back(where + ": " + key + "=" + Quoted(line->value) +
                         " is not a non-zero decimal number.");
  }
  if (!missing.empty()) {
    std::string list;
    for (const std::string& key : missing) list += (list.empty() ? "" : ", ") + key;
    problems.push_back(where + ": " + list + (missing.size() == 1 ? " is" : " are") +
                       " missing or empty, so the USB collector transport does not start.");
  }
  return problems;
}

std::string CmnUsbIniPath() {
  return ModuleFolder() + "/QvW7_CmnUSB.ini";
}

}  // namespace quorvel::platform
