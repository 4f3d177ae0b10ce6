// Serves a simulated serial device on a pty pair, so that the real backend
// of the USB-serial driver layer talks to it through real descriptors. A
// test declares the pty's slave (Node) in the port map as a bridge port.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/Pty.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

class QV_SIM_API SerialServer {
 public:
  explicit SerialServer(std::shared_ptr<quorvel::serial::SimSerialDevice> device);
  ~SerialServer();  // stops serving
  SerialServer(const SerialServer&) = delete;
  SerialServer& operator=(const SerialServer&) = delete;

  bool IsServing() const { return pty_.IsOpen(); }
  // The tty the device answers on.
  const std::string& Node() const { return pty_.SlavePath(); }
  // The line hangs up, as when the bridge is unplugged.
  void Unplug();

 private:
  void Serve();

  std::shared_ptr<quorvel::serial::SimSerialDevice> device_;
  quorvel::platform::PtyPair pty_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorvel::sim
