// Serves a simulated serial device on a pty pair, so that the real backend
// of the USB-serial driver layer talks to it through real descriptors: the
// pty's slave is declared in the port map as a bridge port of the given ids.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

class QV_SIM_API SerialServer {
 public:
  // latch: what the latch read of the declared port answers (-1: not supported).
  SerialServer(std::shared_ptr<quorvel::serial::SimSerialDevice> device, uint16_t vendorId,
               uint16_t productId, int32_t latch = 0x08);
  ~SerialServer();  // stops serving and forgets the port
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  // The port number of the pty in the port map (0 when it could not be made).
  int32_t Port() const { return port_; }
  const std::string& Node() const { return pty_.SlavePath(); }
  // The line hangs up, as when the bridge is unplugged.
  void Unplug();

 private:
  void Serve();

  std::shared_ptr<quorvel::serial::SimSerialDevice> device_;
  quorvel::serial::PtyPair pty_;
  int32_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel::sim
