// The bridges' USB ids: settings in usb-ids.ini beside the libraries.
#include <cstdio>
#include <map>
#include <mutex>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/UsbIds.h"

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

// The ids of `kind` in usb-ids.ini, when its section is usable: both ids for
// a bridge, the vendor alone for the base stations' link (product 0), the
// product alone (vendor 0) for a base-station family.
std::optional<BridgeIds> FromFile(const std::string& kind) {
  const platform::UsbIdSection* known = platform::FindUsbIdSection(kind);
  if (!known || known->keys == platform::IdKeys::Bluetooth) return std::nullopt;
  const platform::UsbIdsFile file = platform::ReadUsbIds(platform::UsbIdsPath());
  const auto it = file.sections.find(known->name);
  if (it == file.sections.end()) return std::nullopt;
  return BridgeIds{it->second.vendor.value_or(0), it->second.product.value_or(0)};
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
