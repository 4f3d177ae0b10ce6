// The hardware settings a user writes beside the programs: "usb-ids.ini"
// (the USB ids of the maker's bridges, collectors and cables, and the
// Bluetooth settings) and the USB collector transport's "QvW7_CmnUSB.ini".
//
// usb-ids.ini holds one section per device kind. Section names and keys are
// matched without regard to case; ids are hexadecimal, one to four digits,
// with or without "0x" (lsusb shows "ID 10c4:ea60", bluetoothctl
// "ManufacturerData Key: 0x0ed7"). Lines starting with ';' or '#' are
// comments. What each kind needs:
//   vendor and product   the bridge, collector or cable of one library
//   vendor               the base stations' bridges (the product comes from
//                        the section of each station family)
//   product              a base-station family or the KL366W loggers: the
//                        product alone, looked for under the vendors of the
//                        base stations' bridges (the base-station link
//                        library scans its two vendor settings only)
//   Bluetooth            company= (the maker's Bluetooth company id) and
//                        adapter= (hciN or the adapter's address); both optional
// A section that lacks what its kind needs, holds a value that is no id, or
// is not known gives a problem sentence naming it; its ids are not used. A
// file that is there but is no regular file or is larger than 1 MiB is read
// not at all (ReadSettingsFile), and one sentence names it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

enum class IdKeys { VendorAndProduct, Vendor, Product, Bluetooth };

struct UsbIdSection {
  const char* name;  // as the README writes it
  IdKeys keys;
  const char* device;  // what it names, for messages
};

// Every section the programs and libraries read: the device families' bridges,
// in the order of their rows, then the others.
QV_PLATFORM_API const std::vector<UsbIdSection>& KnownUsbIdSections();
// The known section of that name (any case), or null.
QV_PLATFORM_API const UsbIdSection* FindUsbIdSection(const std::string& name);

// The ids of one usable section (only the keys its kind reads).
struct UsbIdEntry {
  std::optional<uint16_t> vendor;
  std::optional<uint16_t> product;
};

struct UsbIdsFile {
  bool present = false;  // the file exists and could be read
  // Usable sections by their known name.
  std::map<std::string, UsbIdEntry> sections;
  std::optional<uint16_t> bluetoothCompany;
  std::string bluetoothAdapter;  // empty: the first powered adapter
  // One sentence per problem, each naming the file and the section (or line).
  std::vector<std::string> problems;
};

// Reads and checks the file; a missing file is no problem (nothing is set).
// Never blocks, whatever is at the path.
QV_PLATFORM_API UsbIdsFile ReadUsbIds(const std::string& path);
// "usb-ids.ini" in the program's folder.
QV_PLATFORM_API std::string UsbIdsPath();

// Parses a hexadecimal id of one to four digits, with or without "0x".
QV_PLATFORM_API std::optional<uint16_t> ParseUsbId(const std::string& text);

// Checks "QvW7_CmnUSB.ini" (section "MachineKind") as the USB collector
// transport reads it: every key present and not empty, "USBInstanceCount" a
// number of at least 1, "pidName" of the form "pid_XXXX", the interface
// class keys (GUID_Data1 to GUID_Data3, GUID_Data4[0] to [7]) non-zero
// numbers (on Linux the class only has to be set; the device is found by its
// USB ids). A missing file is no problem: only the USB collector transport
// reads it. One sentence per problem, naming the file and the section or key.
QV_PLATFORM_API std::vector<std::string> CheckCmnUsbIni(const std::string& path);
// "QvW7_CmnUSB.ini" in the program's folder.
QV_PLATFORM_API std::string CmnUsbIniPath();

}  // namespace quorvel::platform
