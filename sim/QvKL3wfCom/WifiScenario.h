// Scenario entries of the simulated Wi-Fi/LAN loggers.
#pragma once

#include <string>
#include <vector>

#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/Scenario.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// The configuration of a "wifi-lan" (bridge false) or "wifi-lan-bridge"
// entry: name, group, channels (two names), types (two channel-type codes),
// interval, newest ("YYYYMMDDhhmmss", UTC), recording, records (a count or
// one list per channel). False, with the reason, for an entry that does not fit.
QV_SIM_API bool ParseWifiConfig(const DeviceSpec& spec, bool bridge, WifiLoggerConfig* out,
                                std::string* error);

// Generated samples: a fixed ramp per channel, the same on every run.
QV_SIM_API std::vector<uint16_t> WifiRamp(int32_t channel, int32_t records);

}  // namespace quorvel::sim
