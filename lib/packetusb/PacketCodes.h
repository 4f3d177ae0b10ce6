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
// Which of the two packet libraries a result comes from; the two name one
// code apart.
enum class Family : uint8_t { ThreeChannel, TwoChannel };

// The symbolic name of a result of the family's library ("DEVICE_MISMATCH",
// ...); empty for 0, -23, the two-channel library's -10 and codes of the
// driver that have no name here.
inline const char* ResultName(int32_t code, Family family = Family::ThreeChannel) {
  switch (code) {
    case -1:
      return "DEVICE_MISMATCH";
    case -2:
      return "DEVICE_OPEN_ERR";
    case -3:
      return "DEVICE_COMOUT_ERR";
    case -4:
      return "DEVICE_TIMEOUT_ERR";
    case -5:
      return "ACK_SIZE_ERR";
    case -6:
      return "ACK_CMD_ERR";
    case -7:
      return "DEVICE_IN_USE";
    case -10:
      return family == Family::ThreeChannel ? "ACK_NOW_ONREC" : "";
    case -11:
      return "ACK_COMMAND_REF";
    case -12:
      return "ACK_STATUS_ERR";
    case -13:
      return "INVALID_DATA_ERR";
    case -20:
      return "ARGUMENT_ERR";
    case -21:
      return "NO_RECDATA";
    case -22:
      return "BUFARIA_ERR";
    default:
      return "";
  }
}
}  // namespace quorvel::packetusb
#endif
