/*
 * Compares the USB-serial ports present with the ids from the settings and the family table, and
 * turns what the logger search could not use into rows of its JSON answer. WithHardwareRows
 * collects the USB ports the answer already holds and hands them to HardwareRows. That fills one
 * map of ports through Look, probes the ports not yet listed, and then adds devices with unnamed
 * ids, settings problems and the note about a missing setup. PortRow and NoteRow give the rows
 * their two shapes, and the order in which the rows are appended is the order the caller sees.
 */
#include "com/jobs/HardwareRows.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "com/jobs/Families.h"
#include "platform/Files.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/Simulation.h"
#include "platform/UsbIds.h"

namespace mirel::com {
namespace {

using quorvel::platform::IdKeys;
using quorvel::serial::BridgeIds;
using quorvel::serial::PortAccess;

// What was found on one port. Several kinds can match the same port, so their names are collected,
// and latch is true as soon as one of them needs the USB device itself.
struct Present {
  std::vector<std::string> models;
  bool latch = false;
};

// Merges the ports that hold a device with these ids into the map; a failed check leaves the map
// as it was. The kind needs a shown text, because it is compared with and stored as a std::string.
void Look(BridgeIds ids, const UsbBridge& kind, std::map<int32_t, Present>& ports) {
  uint8_t table[QV766_PORT_COUNT] = {};
  if (Qv766UsbSerialEx_CheckPort(quorvel::serial::SelectionText(ids).c_str(), table) != 0) return;
  for (int32_t i = 0; i < QV766_PORT_COUNT; ++i) {
    if (!table[i]) continue;
    // The table counts from 0 and the ports from 1, so table[2] is port 3.
    Present& p = ports[i + 1];
    bool known = false;
    for (const auto& m : p.models) known = known || m == kind.shown;
    if (!known) p.models.emplace_back(kind.shown);
    p.latch = p.latch || kind.latch;
  }
}

// A row of a device on a USB port that the search lists but cannot reach.
picojson::object PortRow(int32_t port, const std::string& model, const std::string& state) {
  // The value 1 marks a USB connection, the same value WithHardwareRows tests when it collects the
  // listed ports.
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
  return row;
}

std::string Hex4(uint16_t id) {
  // Four digits and the terminating null fill the five bytes exactly; 0x1a becomes "001a".
  char text[5];
  std::snprintf(text, sizeof text, "%04x", id);
  return text;
}

}  // namespace

picojson::object NoteRow(const std::string& message, const std::string& state) {
  picojson::object row;
  row["message"] = picojson::value(message);
  row["state"] = picojson::value(state);
  return row;
}

std::string NoUsbIdsText() {
  return "No USB ids are set, so no logger on a USB-serial bridge, base station, optical cable or collector "
         "is looked for. Write the maker's ids into usb-ids.ini in the program's folder: " +
         quorvel::platform::ShownPath(quorvel::platform::UsbIdsPath()) +
         " (the README's \"Real hardware\" section tells how).";
}

std::string NoBluetoothCompanyText() {
  return "No Bluetooth company id is set, so only devices that advertise the placeholder id 0xFFFF are "
         "heard, and the maker's loggers are not. Set company= in the [Bluetooth] section of usb-ids.ini in "
         "the program's folder: " +
         quorvel::platform::ShownPath(quorvel::platform::UsbIdsPath()) +
         " (the README's \"Bluetooth\" section tells how to find it).";
}

picojson::array HardwareRows(const std::set<int32_t>& listed) {
  // The bridges of the family table, each once: first those with their own
  // vendor and product, then the base-station products under the vendor of
  // either link section (usb-ids.ini's sections with a vendor only).
  std::vector<const UsbBridge*> bridges, stations;
  // The lists hold pointers into the table's rows, not copies. A section enters once, at its first
  // row, and that row's shown text and latch then stand for every family sharing the section.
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
    // An id of 0 counts as not set, so a half-filled section is not searched.
    if (const auto ids = quorvel::serial::FindBridgeIds(kind->section);
        ids && ids->vendorId && ids->productId)
      Look(*ids, *kind, ports);
  }
  // Every id pair a section names: a bridge's own pair, and each station
  // product under each link vendor.
  std::vector<uint16_t> vendors, products;
  std::set<std::pair<uint16_t, uint16_t>> named;
  for (const auto& section : quorvel::platform::KnownUsbIdSections()) {
    const auto ids =
        section.keys == IdKeys::Bluetooth ? std::nullopt : quorvel::serial::FindBridgeIds(section.name);
    if (!ids) continue;
    // A lone vendor or product makes no pair, but it is enough to keep back the setup note at the
    // end.
    if (section.keys == IdKeys::Vendor && ids->vendorId) vendors.push_back(ids->vendorId);
    if (section.keys == IdKeys::Product && ids->productId) products.push_back(ids->productId);
    if (section.keys == IdKeys::VendorAndProduct && ids->vendorId && ids->productId)
      named.insert({ids->vendorId, ids->productId});
  }
  // Two vendors and three products name six pairs, whether or not such a device is present.
  for (uint16_t vendor : vendors)
    for (uint16_t product : products) named.insert({vendor, product});
  // This has to come after the sections are read, because vendors is filled there; without a
  // vendor no station is looked for.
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
    // Refused access to the USB device matters only where the latch is needed; for other kinds the
    // state stays empty and the port gets no row.
    if (access == PortAccess::NoAccess || (access == PortAccess::NoUsbAccess && present.latch))
      state = "noAccess";
    if (state.empty()) continue;
    std::string model;
    // Kinds that share their ids cannot be told apart here, so their names are joined, as in "A /
    // B".
    for (const auto& m : present.models) model += (model.empty() ? "" : " / ") + m;
    rows.emplace_back(PortRow(port, model, state));
  }

  // USB serial devices whose ids no section names: the user learns what to write.
  for (const auto& entry : quorvel::serial::PresentPorts()) {
    // The map also holds configured ports that can be opened and so got no row above; testing it
    // keeps them from being reported as unnamed.
    if (listed.count(entry.port) || ports.count(entry.port) || named.count({entry.vendorId, entry.productId}))
      continue;
    picojson::object row = PortRow(entry.port, "USB serial device", "unnamed");
    row["product"] = picojson::value(Hex4(entry.productId));
    row["vendor"] = picojson::value(Hex4(entry.vendorId));
    rows.emplace_back(row);
  }

  std::vector<std::string> problems = quorvel::platform::ReadUsbIds(quorvel::platform::UsbIdsPath()).problems;
  for (auto& p : quorvel::platform::CheckCmnUsbIni(quorvel::platform::CmnUsbIniPath())) problems.push_back(p);
  for (const auto& message : problems) rows.emplace_back(NoteRow(message, "settings"));
  // Simulated devices come with their own ids.
  if (named.empty() && vendors.empty() && products.empty() && quorvel::platform::SimScenarioPath().empty())
    rows.emplace_back(NoteRow(NoUsbIdsText(), "setup"));
  return rows;
}

// An answer that does not parse, or is not an array, is returned unchanged, so an error object or
// other text passes through.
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
    // Only USB connections count: port 3 of another connection kind must not hide USB port 3.
    if (com->second.get<int64_t>() == 1) listed.insert(static_cast<int32_t>(port->second.get<int64_t>()));
  }
  // The list is a reference into parsed, so the rows appended here are part of the text serialized
  // below.
  for (auto& row : HardwareRows(listed)) list.push_back(std::move(row));
  return parsed.serialize();
}

}  // namespace mirel::com
