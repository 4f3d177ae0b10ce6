// The bridges' USB ids: settings in usb-ids.ini beside the libraries.
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>

#include "platform/Module.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::serial {
namespace {

std::mutex& IdsMutex() {
  static std::mutex mutex;
  return mutex;
}

std::map<std::string, BridgeIds>& SetIds() {
  static auto* ids = new std::map<std::string, BridgeIds>();
  return *ids;
}

std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

bool ParseHex16(const std::string& text, uint16_t* out) {
  if (text.empty() || text.size() > 4) return false;
  uint32_t value = 0;
  for (char c : text) {
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return false;
    value = value << 4 | static_cast<uint32_t>(d);
  }
  *out = static_cast<uint16_t>(value);
  return true;
}

// The section of the ini file named `kind`, when it gives both ids.
std::optional<BridgeIds> FromFile(const std::string& kind) {
  const std::string folder = platform::ModuleFolderOf(reinterpret_cast<const void*>(&FromFile));
  if (folder.empty()) return std::nullopt;
  std::ifstream in(folder + "/usb-ids.ini");
  std::string line, section;
  bool haveVendor = false, haveProduct = false;
  BridgeIds ids;
  while (std::getline(in, line)) {
    line = Trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    if (section != kind) continue;
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = Trim(line.substr(0, eq)), value = Trim(line.substr(eq + 1));
    if (key == "vendor") haveVendor = ParseHex16(value, &ids.vendorId);
    if (key == "product") haveProduct = ParseHex16(value, &ids.productId);
  }
  if (!haveVendor || !haveProduct) return std::nullopt;
  return ids;
}

}  // namespace

std::optional<BridgeIds> FindBridgeIds(const std::string& kind) {
  // A scenario's simulators set the ids of their bridges when they fill the
  // simulated ports: fill them first.
  SimSerialPorts::Instance();
  {
    std::lock_guard lock(IdsMutex());
    auto it = SetIds().find(kind);
    if (it != SetIds().end()) return it->second;
  }
  return FromFile(kind);
}

void SetBridgeIds(const std::string& kind, BridgeIds ids) {
  std::lock_guard lock(IdsMutex());
  SetIds()[kind] = ids;
}

void ClearBridgeIds() {
  std::lock_guard lock(IdsMutex());
  SetIds().clear();
}

std::string SelectionText(BridgeIds ids) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x-%04x", ids.vendorId, ids.productId);
  return text;
}

}  // namespace quorvel::serial
