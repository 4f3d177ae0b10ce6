// The two backends behind UsbPipe.h.
#pragma once

#include "platform/UsbPipe/UsbPipe.h"

namespace quorvel::usbpipe::detail {

std::vector<DeviceEntry> LibusbEnumerate(const FamilyIds& ids);
// The path must be one LibusbEnumerate gives for the same ids: opening scans again and compares
// the text. Null means not found, not opened or not claimed.
std::unique_ptr<Device> LibusbOpen(const std::string& path, const FamilyIds& ids);
FamilyIds IniFamilyIds();

bool SimActive();
std::vector<DeviceEntry> SimEnumerate();
std::unique_ptr<Device> SimOpen(const std::string& path);
FamilyIds SimFamilyIds();

// "\\?\usb#vid_XXXX&pid_XXXX#<place>#if00"
std::string MakePath(uint16_t vendor, uint16_t product, const std::string& place);

}  // namespace quorvel::usbpipe::detail
