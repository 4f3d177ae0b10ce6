// A simulated base station on the network: the login exchange ("login",
// the password with a carriage return, "OK" or "NG") in front of a
// simulated T-frame device, on the TCP link library's simulated network.
#pragma once

#include <memory>
#include <string>

#include "platform/QvTcpCom766/SimNetwork.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

class QV_SIM_API LanStationHost : public quorvel::tcp::SimTcpHost {
 public:
  enum class Login {
    kOk,        // "OK" for the right password, "NG" for any other
    kRefuse,    // "NG" whatever the password
    kNoPrompt,  // no prompt at all
  };

  LanStationHost(std::shared_ptr<TFrameDevice> device, std::string password, Login login = Login::kOk);
  std::shared_ptr<quorvel::tcp::SimTcpSession> Accept() override;

  // How many connections the station took.
  int32_t Connections() const;

 private:
  std::shared_ptr<TFrameDevice> device_;
  const std::string password_;
  const Login login_;
  mutable std::mutex mutex_;
  int32_t connections_ = 0;
};

}  // namespace quorvel::sim
