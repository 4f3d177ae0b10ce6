#include "com/jobs/HardwareRows.h"

#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/UsbIds.h"

namespace mirel::com {
namespace {

using quorvel::serial::BridgeIds;
using quorvel::serial::PortAccess;

// A kind of bridge the search reaches over a USB-serial port: its section of
// usb-ids.ini, what the list calls it, and whether identifying its loggers
// needs the USB device itself (the chip's latch).
struct BridgeKind {
  const char* section;
  const char* model;
  bool latch;
};

constexpr BridgeKind kBridges[] = {
    {"QvWKL732Com", "WKL-732", true},
    {"QvWKL730Com", "WKL-730", true},
    {"QvKL32UICom", "KL-32Ui", true},
    {"QvKL30UiCom", "KL-30Ui", true},
    {"QvKL3wfCom", "Wi-Fi/LAN logger", false},
    {"KL76U8", "KL-76U8", false},
    {"KL73DCi", "KL-73DCi", false},
};

// The base-station families: the product of their section with the vendor of
// either link section.
constexpr BridgeKind kStations[] = {
    {"WKL766", "WKL-766", false},    {"WKL766DC", "WKL-766DC", false}, {"WKL766BC", "WKL766BC", false},
    {"WKL766BW", "WKL766BW", false}, {"WKL766BM", "WKL766BM", false},  {"KL366W", "KL366W", false},
};

struct Present {
  std::vector<std::string> models;
  bool latch = false;
};

void Look(BridgeIds ids, const BridgeKind& kind, std::map<int32_t, Present>& ports) {
  uint8_t table[QV766_PORT_COUNT] = {};
  if (Qv766UsbSerialEx_CheckPort(quorvel::serial::SelectionText(ids).c_str(), table) != 0) return;
  for (int32_t i = 0; i < QV766_PORT_COUNT; ++i) {
    if (!table[i]) continue;
    Present& p = ports[i + 1];
    bool known = false;
    for (const auto& m : p.models) known = known || m == kind.model;
    if (!known) p.models.emplace_back(kind.model);
    p.latch = p.latch || kind.latch;
  }
}

}  // namespace

picojson::array HardwareRows(const std::set<int32_t>& listed) {
  std::map<int32_t, Present> ports;
  for (const BridgeKind& kind : kBridges) {
    if (const auto ids = quorvel::serial::FindBridgeIds(kind.section); ids && ids->vendorId && ids->productId)
      Look(*ids, kind, ports);
  }
  std::vector<uint16_t> vendors;
  for (const char* link : {"QvWKL766Comm", "QvWKL766Comm-2"}) {
    if (const auto ids = quorvel::serial::FindBridgeIds(link); ids && ids->vendorId)
      vendors.push_back(ids->vendorId);
  }
  for (const BridgeKind& kind : kStations) {
    const auto ids = quorvel::serial::FindBridgeIds(kind.section);
    if (!ids || !ids->productId) continue;
    for (uint16_t vendor : vendors) Look({vendor, ids->productId}, kind, ports);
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
