// What the Wi-Fi/LAN job tests share: a simulated logger's configuration with
// generated samples, and the comInfo of a request.
#pragma once

#include <cstdint>
#include <string>

#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/QvKL3wfCom/WifiScenario.h"
#include "tests/support/TestSupport.h"

namespace mirel::com::testing {

inline quorvel::sim::WifiLoggerConfig WifiConfig(uint32_t serial, int32_t records, const std::string& name,
                                                 uint16_t interval) {
  quorvel::sim::WifiLoggerConfig c;
  c.serial = serial;
  c.name = name;
  c.group = "Plant";
  c.ch1Name = "Temp";
  c.ch2Name = "Humid";
  c.interval = interval;
  c.ch1 = quorvel::sim::WifiRamp(0, records);
  c.ch2 = quorvel::sim::WifiRamp(1, records);
  return c;
}

inline std::string ComInfo(uint32_t serial, const std::string& model, const std::string& name) {
  return R"({"com":1,"serial":")" + qvtest::Hex8(serial) + R"(","model":")" + model + R"(","name":")" + name +
         R"(","descr":""})";
}

}  // namespace mirel::com::testing
