#pragma once
// The device-name command of the base-station family's remote units: an S
// frame (0x62, sub-code 0, CRC-16, four zero data bytes) that a base station
// carries to the unit in its optical window, or that a Bluetooth LE unit
// answers directly.

#include "com/Scmd.h"

#include <string>

namespace quorvel::com {

namespace WKL766B {

// The remote unit's device name (S frame 0x62, sub-code 0, CRC-16, four zero
// data bytes).
class CmdGetDeviceName : public Scmd {
 public:
  CmdGetDeviceName();
  // The reply data up to the first zero byte (UTF-8); "" without a reply.
  std::string getDeviceName() const;
};

}  // namespace WKL766B

}  // namespace quorvel::com
