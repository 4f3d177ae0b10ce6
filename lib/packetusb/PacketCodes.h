// Result codes of the packet USB logger libraries (both models).
#pragma once

#include <stdint.h>

#define QVKL3U_OK 0
#define QVKL3U_DEVICE_MISMATCH (-1)
#define QVKL3U_DEVICE_OPEN_ERR (-2)
#define QVKL3U_DEVICE_COMOUT_ERR (-3)
#define QVKL3U_DEVICE_TIMEOUT_ERR (-4)
#define QVKL3U_ACK_SIZE_ERR (-5)
#define QVKL3U_ACK_CMD_ERR (-6)
#define QVKL3U_DEVICE_IN_USE (-7)
#define QVKL3U_ACK_NOW_ONREC (-10)
#define QVKL3U_ACK_COMMAND_REF (-11)
#define QVKL3U_ACK_STATUS_ERR (-12)
#define QVKL3U_INVALID_DATA_ERR (-13)
#define QVKL3U_ARGUMENT_ERR (-20)
#define QVKL3U_NO_RECDATA (-21)
#define QVKL3U_BUFARIA_ERR (-22)
#define QVKL3U_CANCELLED (-23)

#ifdef __cplusplus
namespace quorvel::packetusb {
// The libraries that speak the vendor packet protocol: the packet libraries
// of three and of two channels, and the Wi-Fi/LAN logger library. Each gives
// names to a part of the results below.
enum class Family : uint8_t { ThreeChannel, TwoChannel, WifiLan };

constexpr uint8_t FamilyBit(Family family) {
  return static_cast<uint8_t>(1u << static_cast<uint8_t>(family));
}
constexpr uint8_t kPacketFamilies = FamilyBit(Family::ThreeChannel) | FamilyBit(Family::TwoChannel);
constexpr uint8_t kAllFamilies = kPacketFamilies | FamilyBit(Family::WifiLan);

// One named result and the libraries that name it (their FamilyBits).
struct ResultNameRow {
  int32_t code;
  const char* name;
  uint8_t families;
};

inline constexpr ResultNameRow kResultNames[] = {
    {-1, "DEVICE_MISMATCH", kAllFamilies},
    {-2, "DEVICE_OPEN_ERR", kAllFamilies},
    {-3, "DEVICE_COMOUT_ERR", kAllFamilies},
    {-4, "DEVICE_TIMEOUT_ERR", kAllFamilies},
    {-5, "ACK_SIZE_ERR", kAllFamilies},
    {-6, "ACK_CMD_ERR", kAllFamilies},
    {-7, "DEVICE_IN_USE", kAllFamilies},
    {-10, "ACK_NOW_ONREC", FamilyBit(Family::ThreeChannel) | FamilyBit(Family::WifiLan)},
    {-11, "ACK_COMMAND_REF", kAllFamilies},
    {-12, "ACK_STATUS_ERR", kAllFamilies},
    {-13, "INVALID_DATA_ERR", kAllFamilies},
    {-14, "MNGTABLE_ERR", FamilyBit(Family::WifiLan)},
    {-15, "SERIAL_NOTFOUND", FamilyBit(Family::WifiLan)},
    {-17, "ACK_BUSY", FamilyBit(Family::WifiLan)},
    {-20, "ARGUMENT_ERR", kAllFamilies},
    {-21, "NO_RECDATA", kPacketFamilies},
    {-22, "BUFARIA_ERR", kAllFamilies},
    {-24, "IDLE_STATUS", FamilyBit(Family::WifiLan)},
};

// The symbolic name the family's library gives a result ("DEVICE_MISMATCH",
// ...); empty for 0 and for the codes the library does not name.
inline const char* ResultName(int32_t code, Family family = Family::ThreeChannel) {
  for (const ResultNameRow& row : kResultNames)
    if (row.code == code && (row.families & FamilyBit(family)) != 0) return row.name;
  return "";
}
}  // namespace quorvel::packetusb
#endif
