// The simulated backend of the TCP link library: hosts and ports that exist
// only in this process, each answered by a simulated station. While the
// backend is active (QUORVEL_SIM names a scenario, or a test attached a host
// since the last Clear) every connection goes to these hosts and no socket is
// made. Every operation is virtual, so the simulators attach hosts without
// linking this library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/QvTcpCom766/QvTcpCom766.h"
#include "platform/Simulation.h"

namespace quorvel::tcp {

// The station's side of one simulated connection. Thread-safe.
class SimTcpSession {
 public:
  virtual ~SimTcpSession() = default;
  // Bytes from the program; false once the station has closed.
  virtual bool Write(const uint8_t* bytes, size_t count) = 0;
  // Bytes for the program that are ready now: 0..max, or -1 once the
  // station has closed and nothing is left.
  virtual int32_t Read(uint8_t* buffer, size_t max) = 0;
  // Whether a Read has something to give (bytes, or the station's close).
  virtual bool Readable() = 0;
  // The program closed its end.
  virtual void Close() = 0;
};

// One simulated host and port.
class SimTcpHost {
 public:
  virtual ~SimTcpHost() = default;
  // A new connection; null refuses it.
  virtual std::shared_ptr<SimTcpSession> Accept() = 0;
};

class SimTcpNetwork : public quorvel::platform::SimBackend {
 public:
  static constexpr const char* kService = "tcp";

  // The process's simulated network, filled from the QUORVEL_SIM scenario
  // when it is created.
  QV_TCP_API static SimTcpNetwork& Instance();

  const char* Service() const override { return kService; }

  // Puts a station at host:port (the host name as the program gives it).
  virtual void Attach(const std::string& host, uint16_t port, std::shared_ptr<SimTcpHost> station) = 0;
  // Removes every host; without QUORVEL_SIM the backend is inactive again.
  virtual void Clear() = 0;
  virtual bool Active() const = 0;
  virtual std::shared_ptr<SimTcpHost> Find(const std::string& host, uint16_t port) const = 0;
};

}  // namespace quorvel::tcp
