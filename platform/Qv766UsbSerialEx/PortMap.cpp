// The shared port map: a small text file in the per-user runtime folder,
// one line per numbered port, changed only under a lock of that folder and
// replaced whole, so a reader never sees half a map.
//
//   <port> TAB found|declared TAB <vid>:<pid> TAB <latch or -> TAB <USB serial or ->
//   TAB <USB place or -> TAB <device node or ->
//
// The serial number and the place are written with every byte outside
// '!'..'~', and '%', as %XX (a lone "-" too); lines of the older five-field
// form (no serial, no place) are read as well.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
#include "platform/Files.h"
#include "platform/Folders.h"
#include "platform/NamedLock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::serial {
namespace {

constexpr const char* kMapFile = "serial-ports";
constexpr const char* kLockName = "serial-port-map";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hexadecimal digits at text[0..3].
bool Hex4(const char* text, uint16_t* out) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

std::string Hex4Text(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%04x", value);
  return text;
}

std::string Escape(const std::string& text) {
  if (text.empty()) return "-";
  std::string out;
  for (unsigned char c : text) {
    if (c > ' ' && c < 0x7F && c != '%' && !(c == '-' && text.size() == 1)) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

bool Unescape(const std::string& text, std::string* out) {
  out->clear();
  if (text == "-") return true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      *out += text[i];
      continue;
    }
    if (i + 2 >= text.size() || HexDigit(text[i + 1]) < 0 || HexDigit(text[i + 2]) < 0) return false;
    *out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
    i += 2;
  }
  return true;
}

bool ParseEntry(const std::string& line, PortEntry* out) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (fields.size() == 5) fields.insert(fields.begin() + 4, {"-", "-"});
  if (fields.size() != 7) return false;
  PortEntry e;
  char* end = nullptr;
  const long port = std::strtol(fields[0].c_str(), &end, 10);
  if (*end != '\0' || port < 1 || port > QV766_PORT_COUNT) return false;
  e.port = static_cast<int32_t>(port);
  if (fields[1] == "declared")
    e.declared = true;
  else if (fields[1] != "found")
    return false;
  const std::string& ids = fields[2];
  if (ids.size() != 9 || ids[4] != ':' || !Hex4(ids.c_str(), &e.vendorId) ||
      !Hex4(ids.c_str() + 5, &e.productId))
    return false;
  if (fields[3] != "-") {
    const long latch = std::strtol(fields[3].c_str(), &end, 10);
    if (*end != '\0' || latch < 0 || latch > 0xFFFF) return false;
    e.latch = static_cast<int32_t>(latch);
  }
  if (!Unescape(fields[4], &e.usbSerial) || !Unescape(fields[5], &e.usbPath)) return false;
  if (fields[6] != "-") {
    if (fields[6].empty() || fields[6][0] != '/') return false;
    e.node = fields[6];
  }
  // A declared entry is its node, and so is a found one without identity.
  if (e.node.empty() && (e.declared || (e.usbSerial.empty() && e.usbPath.empty()))) return false;
  *out = e;
  return true;
}

std::string MapFolder() {
  return platform::RuntimeFolder();
}

// The entries of the file; broken lines and repeated numbers or nodes are
// dropped (the first one stays).
std::vector<PortEntry> Load() {
  std::vector<PortEntry> entries;
  const std::string folder = MapFolder();
  if (folder.empty()) return entries;
  // Read as any file another program could place: never blocking, a regular
  // file of bounded size only, no link followed.
  std::string text;
  platform::ReadSettingsFile(folder + "/" + kMapFile, text, platform::kSettingsFileLimit, false);
  std::istringstream in(text);
  std::set<int32_t> ports;
  std::set<std::string> nodes;
  std::string line;
  while (std::getline(in, line)) {
    PortEntry e;
    if (!ParseEntry(line, &e) || ports.count(e.port) || (!e.node.empty() && nodes.count(e.node))) continue;
    ports.insert(e.port);
    if (!e.node.empty()) nodes.insert(e.node);
    entries.push_back(e);
  }
  return entries;
}

bool Save(std::vector<PortEntry> entries) {
  const std::string folder = MapFolder();
  if (folder.empty()) return false;
  std::sort(entries.begin(), entries.end(),
            [](const PortEntry& a, const PortEntry& b) { return a.port < b.port; });
  std::string text;
  for (const auto& e : entries) {
    text += std::to_string(e.port) + "\t" + (e.declared ? "declared" : "found") + "\t" +
            Hex4Text(e.vendorId) + ":" + Hex4Text(e.productId) + "\t" +
            (e.latch < 0 ? std::string("-") : std::to_string(e.latch)) + "\t" + Escape(e.usbSerial) + "\t" +
            Escape(e.usbPath) + "\t" + (e.node.empty() ? std::string("-") : e.node) + "\n";
  }
  platform::AtomicFileOptions options;
  options.mode = 0600;
  options.exactMode = true;
  return platform::WriteFileAtomically(folder + "/" + kMapFile, text, options) == 0;
}

// Holds the map's lock for one change.
class MapLock {
 public:
  MapLock() : lock_(kLockName, MapFolder()) { held_ = !MapFolder().empty() && lock_.Lock(); }
  bool held() const { return held_; }

 private:
  platform::NamedLock lock_;
  bool held_ = false;
};

bool NodeExists(const std::string& node) {
  struct stat st {};
  return ::stat(node.c_str(), &st) == 0;
}

bool KnownByNode(const PortEntry& e) {
  return e.usbSerial.empty() && e.usbPath.empty();
}

// The lowest number no entry has; when all are taken, the number of the
// first found entry whose bridge is away (no node, or a node that is neither
// found now nor on the system); its entry is dropped. 0 when nothing can be
// freed.
int32_t FreeNumber(std::vector<PortEntry>& entries, const std::set<std::string>& foundNow) {
  std::vector<bool> taken(QV766_PORT_COUNT + 1, false);
  for (const auto& e : entries) taken[e.port] = true;
  for (int32_t p = 1; p <= QV766_PORT_COUNT; ++p)
    if (!taken[p]) return p;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->declared) continue;
    if (!it->node.empty() && (foundNow.count(it->node) || NodeExists(it->node))) continue;
    const int32_t port = it->port;
    entries.erase(it);
    return port;
  }
  return 0;
}

std::string SerialKey(uint16_t vendorId, uint16_t productId, const std::string& serial) {
  return Hex4Text(vendorId) + ":" + Hex4Text(productId) + ":" + serial;
}

// Pairs each found port with the entry of the same bridge, strongest match
// first: the same serial number at the same place; the same serial number
// (one no other entry of these ids has) at another place; for a bridge
// without a serial number of its own (none, or one another bridge present
// shares), the same place; for a port without identity, the same node.
// Per found port, the index of its entry, or -1.
std::vector<int> MatchBridges(const std::vector<FoundPort>& found, const std::vector<PortEntry>& entries) {
  std::map<std::string, int> serialsFound, serialsKnown;
  for (const auto& f : found)
    if (!f.usbSerial.empty()) ++serialsFound[SerialKey(f.vendorId, f.productId, f.usbSerial)];
  for (const auto& e : entries)
    if (!e.declared && !e.usbSerial.empty()) ++serialsKnown[SerialKey(e.vendorId, e.productId, e.usbSerial)];
  auto ownSerial = [&](const FoundPort& f) {
    return !f.usbSerial.empty() && serialsFound[SerialKey(f.vendorId, f.productId, f.usbSerial)] == 1;
  };

  std::vector<int> match(found.size(), -1);
  std::vector<bool> used(entries.size(), false);
  auto pass = [&](auto same) {
    for (size_t i = 0; i < found.size(); ++i) {
      if (match[i] >= 0) continue;
      for (size_t j = 0; j < entries.size(); ++j) {
        const PortEntry& e = entries[j];
        if (used[j] || e.declared || e.vendorId != found[i].vendorId || e.productId != found[i].productId ||
            !same(found[i], e))
          continue;
        match[i] = static_cast<int>(j);
        used[j] = true;
        break;
      }
    }
  };
  pass([&](const FoundPort& f, const PortEntry& e) {
    return ownSerial(f) && e.usbSerial == f.usbSerial && !f.usbPath.empty() && e.usbPath == f.usbPath;
  });
  pass([&](const FoundPort& f, const PortEntry& e) {
    return ownSerial(f) && e.usbSerial == f.usbSerial &&
           serialsKnown[SerialKey(e.vendorId, e.productId, e.usbSerial)] == 1;
  });
  pass([&](const FoundPort& f, const PortEntry& e) {
    return !ownSerial(f) && !f.usbPath.empty() && e.usbPath == f.usbPath && e.usbSerial == f.usbSerial;
  });
  pass([&](const FoundPort& f, const PortEntry& e) {
    return f.usbSerial.empty() && f.usbPath.empty() && KnownByNode(e) && e.node == f.node;
  });
  return match;
}

bool SameMap(const std::vector<PortEntry>& a, const std::vector<PortEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].port != b[i].port || a[i].node != b[i].node || a[i].declared != b[i].declared ||
        a[i].vendorId != b[i].vendorId || a[i].productId != b[i].productId ||
        a[i].usbSerial != b[i].usbSerial || a[i].usbPath != b[i].usbPath || a[i].latch != b[i].latch)
      return false;
  }
  return true;
}

}  // namespace

bool ParseSelection(const char* selection, uint16_t* vendorId, uint16_t* productId) {
  if (!selection) return false;
  const std::string text(selection);
  if (text.size() != 9 || text[4] != '-') return false;
  return Hex4(text.c_str(), vendorId) && Hex4(text.c_str() + 5, productId);
}

std::string PortMapPath() {
  const std::string folder = MapFolder();
  return folder.empty() ? std::string() : folder + "/" + kMapFile;
}

std::vector<PortEntry> NumberPorts(const std::vector<FoundPort>& found) {
  MapLock lock;
  if (!lock.held()) return {};
  std::vector<PortEntry> entries = Load();
  const std::vector<PortEntry> before = entries;
  std::set<std::string> foundNow;
  for (const auto& f : found) foundNow.insert(f.node);
  const std::vector<int> match = MatchBridges(found, entries);

  // A found entry whose bridge was not met gives up its node (that node may
  // be another bridge's now); one known by its node alone keeps it unless
  // another bridge is found there.
  std::vector<bool> met(entries.size(), false);
  for (int j : match)
    if (j >= 0) met[static_cast<size_t>(j)] = true;
  for (size_t j = 0; j < entries.size(); ++j) {
    PortEntry& e = entries[j];
    if (e.declared || met[j]) continue;
    if (!KnownByNode(e) || foundNow.count(e.node)) e.node.clear();
  }
  for (size_t i = 0; i < found.size(); ++i) {
    if (match[i] < 0) continue;
    PortEntry& e = entries[static_cast<size_t>(match[i])];
    e.node = found[i].node;
    e.usbPath = found[i].usbPath;
    e.latch = found[i].latch;
  }
  // An entry known by its node alone that lost it stands for nothing now;
  // a declared node that a bridge is found at is that bridge's.
  entries.erase(std::remove_if(entries.begin(), entries.end(),
                               [&](const PortEntry& e) {
                                 return e.declared ? foundNow.count(e.node) > 0
                                                   : e.node.empty() && KnownByNode(e);
                               }),
                entries.end());
  for (size_t i = 0; i < found.size(); ++i) {
    if (match[i] >= 0) continue;
    const FoundPort& f = found[i];
    const int32_t port = FreeNumber(entries, foundNow);
    if (port == 0) continue;  // 256 ports of devices that are all present
    PortEntry e;
    e.port = port;
    e.node = f.node;
    e.vendorId = f.vendorId;
    e.productId = f.productId;
    e.usbSerial = f.usbSerial;
    e.usbPath = f.usbPath;
    e.latch = f.latch;
    entries.push_back(e);
  }
  if (!SameMap(entries, before)) Save(entries);
  return entries;
}

int32_t DeclarePort(const std::string& node, uint16_t vendorId, uint16_t productId, int32_t latch) {
  if (node.empty() || node[0] != '/' || node.find_first_of("\t\n") != std::string::npos) return 0;
  MapLock lock;
  if (!lock.held()) return 0;
  std::vector<PortEntry> entries = Load();
  int32_t port = 0;
  auto it = std::find_if(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.node == node; });
  if (it != entries.end()) {
    port = it->port;
    entries.erase(it);
  } else {
    port = FreeNumber(entries, {});
  }
  if (port == 0) return 0;
  PortEntry e;
  e.port = port;
  e.node = node;
  e.declared = true;
  e.vendorId = vendorId;
  e.productId = productId;
  e.latch = latch < 0 || latch > 0xFFFF ? -1 : latch;
  entries.push_back(e);
  return Save(entries) ? port : 0;
}

void ForgetPort(const std::string& node) {
  MapLock lock;
  if (!lock.held()) return;
  std::vector<PortEntry> entries = Load();
  const auto before = entries.size();
  entries.erase(
      std::remove_if(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.node == node; }),
      entries.end());
  if (entries.size() != before) Save(entries);
}

std::optional<PortEntry> LookupPort(int32_t port) {
  for (const auto& e : Load())
    if (e.port == port) return e;
  return std::nullopt;
}

namespace detail {

std::string IdentityOfEntry(const PortEntry& e) {
  const std::string ids = Hex4Text(e.vendorId) + ":" + Hex4Text(e.productId);
  if (e.declared) return "declared " + ids + " " + e.node;
  if (KnownByNode(e)) return "node " + ids + " " + e.node;
  return "usb " + ids + " " + Escape(e.usbSerial) + " " + Escape(e.usbPath);
}

}  // namespace detail
}  // namespace quorvel::serial
