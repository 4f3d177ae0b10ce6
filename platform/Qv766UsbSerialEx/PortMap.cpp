// The shared port map: a small text file in the per-user runtime folder,
// one line per numbered port, changed only under a lock of that folder and
// replaced whole, so a reader never sees half a map.
//
//   <port> TAB found|declared TAB <vid>:<pid> TAB <latch or -> TAB <node>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/AtomicFile.h"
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

bool ParseEntry(const std::string& line, PortEntry* out) {
  std::vector<std::string> fields;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, '\t')) fields.push_back(field);
  if (fields.size() != 5 || fields[4].empty() || fields[4][0] != '/') return false;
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
  e.node = fields[4];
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
  std::ifstream in(folder + "/" + kMapFile);
  std::set<int32_t> ports;
  std::set<std::string> nodes;
  std::string line;
  while (std::getline(in, line)) {
    PortEntry e;
    if (!ParseEntry(line, &e) || ports.count(e.port) || nodes.count(e.node)) continue;
    ports.insert(e.port);
    nodes.insert(e.node);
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
            (e.latch < 0 ? std::string("-") : std::to_string(e.latch)) + "\t" + e.node + "\n";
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

// The lowest number no entry has; when all are taken, the number of the
// first found entry whose node is neither found now nor on the system (its
// entry is dropped). 0 when nothing can be freed.
int32_t FreeNumber(std::vector<PortEntry>& entries, const std::set<std::string>& foundNow) {
  std::vector<bool> taken(QV766_PORT_COUNT + 1, false);
  for (const auto& e : entries) taken[e.port] = true;
  for (int32_t p = 1; p <= QV766_PORT_COUNT; ++p)
    if (!taken[p]) return p;
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (it->declared || foundNow.count(it->node) || NodeExists(it->node)) continue;
    const int32_t port = it->port;
    entries.erase(it);
    return port;
  }
  return 0;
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
  std::set<std::string> foundNow;
  for (const auto& f : found) foundNow.insert(f.node);
  bool changed = false;
  for (const auto& f : found) {
    auto it =
        std::find_if(entries.begin(), entries.end(), [&](const PortEntry& e) { return e.node == f.node; });
    if (it != entries.end()) {
      // A declared entry names its ids itself; a found one follows the device.
      if (!it->declared && (it->vendorId != f.vendorId || it->productId != f.productId)) {
        it->vendorId = f.vendorId;
        it->productId = f.productId;
        changed = true;
      }
      continue;
    }
    const int32_t port = FreeNumber(entries, foundNow);
    if (port == 0) continue;  // 256 ports of devices that are all present
    PortEntry e;
    e.port = port;
    e.node = f.node;
    e.vendorId = f.vendorId;
    e.productId = f.productId;
    entries.push_back(e);
    changed = true;
  }
  if (changed) Save(entries);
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

}  // namespace quorvel::serial
