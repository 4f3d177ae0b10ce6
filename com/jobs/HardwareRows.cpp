#include "com/jobs/HardwareRows.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "com/jobs/Families.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/UsbIds.h"

namespace mirel::com {
namespace {

using quorvel::platform::IdKeys;
using quorvel::serial::BridgeIds;
using quorvel::serial::PortAccess;

struct Present {
  std::vector<std::string> models;
  bool latch = false;
};

void Look(BridgeIds ids, const UsbBridge& kind, std::map<int32_t, Present>& ports) {
  uint8_t table[QV766_PORT_COUNT] = {};
  if (Qv766UsbSerialEx_CheckPort(quorvel::serial::SelectionText(ids).c_str(), table) != 0) return;
  for (int32_t i = 0; i < QV766_PORT_COUNT; ++i) {
    if (!table[i]) continue;
    Present& p = ports[i + 1];
    bool known = false;
    for (const auto& m : p.models) known = known || m == kind.shown;
    if (!known) p.models.emplace_back(kind.shown);
    p.latch = p.latch || kind.latch;
  }
}

}  // namespace

picojson::array HardwareRows(const std::set<int32_t>& listed) {
  // The bridges of the family table, each once: first those with their own
  // vendor and product, then the base-station products under the vendor of
  // either link section (usb-ids.ini's sections with a vendor only).
  std::vector<const UsbBridge*> bridges, stations;
  for (const DeviceFamily& family : Families()) {
    const UsbBridge& bridge = family.bridge;
    const quorvel::platform::UsbIdSection* known =
        bridge.section ? quorvel::platform::FindUsbIdSection(bridge.section) : nullptr;
    if (!known) continue;
    auto& list = known->keys == IdKeys::Product ? stations : bridges;
    const bool seen = std::any_of(list.begin(), list.end(), [&](const UsbBridge* b) {
      return std::strcmp(b->section, bridge.section) == 0;
    });
    if (!seen) list.push_back(&bridge);
  }
  std::map<int32_t, Present> ports;
  for (const UsbBridge* kind : bridges) {
    if (const auto ids = quorvel::serial::FindBridgeIds(kind->section);
        ids && ids->vendorId && ids->productId)
      Look(*ids, *kind, ports);
  }
  std::vector<uint16_t> vendors;
  for (const auto& link : quorvel::platform::KnownUsbIdSections()) {
    if (link.keys != IdKeys::Vendor) continue;
    if (const auto ids = quorvel::serial::FindBridgeIds(link.name); ids && ids->vendorId)
      vendors.push_back(ids->vendorId);
  }
  for (const UsbBridge* kind : stations) {
    const auto ids = quorvel::serial::FindBridgeIds(kind->section);
    if (!ids || !ids->productId) continue;
    for (uint16_t vendor : vendors) Look({vendor, ids->productId}, *kind, ports);
  }

  picojson::array rows;
  for (const auto& [port, present] : ports) {
    if (listed.count(port)) continue;
    const PortAccess access = quorvel::serial::ProbePort(port);
    std::string state;
    if (access == PortAccess::Busy) state = "busy";
    if (access == PortAccess::NoAccess || (access == PortAccess::NoUsbAccess && present.latch))
      state = "noAccess";
    if (state.empty()) continue;
    std::string model;
    for (const auto& m : present.models) model += (model.empty() ? "" : " / ") + m;
    picojson::object comInfo;
    comInfo["com"] = picojson::value(int64_t{1});
    comInfo["descr"] = picojson::value("");
    comInfo["model"] = picojson::value(model);
    comInfo["name"] = picojson::value("");
    comInfo["port"] = picojson::value(static_cast<int64_t>(port));
    picojson::object row;
    row["comInfo"] = picojson::value(comInfo);
    row["model"] = picojson::value(model);
    row["name"] = picojson::value("");
    row["optical"] = picojson::value(false);
    row["serial"] = picojson::value("");
    row["state"] = picojson::value(state);
    row["usb"] = picojson::value(true);
    rows.emplace_back(row);
  }

  std::vector<std::string> problems = quorvel::platform::ReadUsbIds(quorvel::platform::UsbIdsPath()).problems;
  for (auto& p : quorvel::platform::CheckCmnUsbIni(quorvel::platform::CmnUsbIniPath())) problems.push_back(p);
  for (const auto& message : problems) {
    picojson::object row;
    row["message"] = picojson::value(message);
    row["state"] = picojson::value("settings");
    rows.emplace_back(row);
  }
  return rows;
}

std::string WithHardwareRows(const std::string& answer) {
  picojson::value parsed;
  if (!picojson::parse(parsed, answer).empty() || !parsed.is<picojson::array>()) return answer;
  picojson::array& list = parsed.get<picojson::array>();
  std::set<int32_t> listed;
  for (const auto& entry : list) {
    if (!entry.is<picojson::object>()) continue;
    const auto& o = entry.get<picojson::object>();
    const auto comInfo = o.find("comInfo");
    if (comInfo == o.end() || !comInfo->second.is<picojson::object>()) continue;
    const auto& c = comInfo->second.get<picojson::object>();
    const auto com = c.find("com"), port = c.find("port");
    if (com == c.end() || port == c.end() || !com->second.is<int64_t>() || !port->second.is<int64_t>())
      continue;
    if (com->second.get<int64_t>() == 1) listed.insert(static_cast<int32_t>(port->second.get<int64_t>()));
  }
  for (auto& row : HardwareRows(listed)) list.push_back(std::move(row));
  return parsed.serialize();
}

}  // namespace mirel::com
