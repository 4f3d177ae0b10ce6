// Inside the USB-serial driver layer: one open port of either backend.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::serial::detail {

class OpenPort {
 public:
  virtual ~OpenPort() = default;
  virtual int32_t Flush(int32_t which) = 0;                        // 1 or 0
  virtual int32_t Write(const uint8_t* bytes, int32_t count) = 0;  // count or QV766_ERR_WRITE
  virtual int32_t Read(uint8_t* buffer, int32_t count) = 0;        // 0..count or QV766_ERR_READ
  // Collects up to `expected` bytes within `budgetMs`, looking every
  // `stepMs`; the count received.
  virtual int32_t ReadWait(uint8_t* buffer, int32_t expected, int32_t budgetMs, int32_t stepMs) = 0;
  virtual LatchSource Latch() = 0;
  virtual bool GetLine(LineSettings* line) = 0;
  virtual bool SetLine(const LineSettings& line) = 0;
  virtual int32_t TransmitQueued() = 0;  // -1 when the port failed
};

// The identity text of a port map entry (PortIdentity).
std::string IdentityOfEntry(const PortEntry& entry);

// System ports (termios on the port map's device nodes).
std::vector<PortEntry> PresentSystemPorts();
int32_t CheckSystemPorts(uint16_t vendorId, uint16_t productId, uint8_t* present);
PortAccess ProbeSystemPort(int32_t port);
std::unique_ptr<OpenPort> OpenSystemPort(int32_t port, int32_t baud, int32_t* rc);

// Simulated ports.
bool SimActive();
std::string SimPortIdentity(int32_t port);
PortAccess ProbeSimPort(int32_t port);
int32_t CheckSimPorts(uint16_t vendorId, uint16_t productId, uint8_t* present);
std::unique_ptr<OpenPort> OpenSimPort(int32_t port, int32_t baud, int32_t* rc);

// Speeds the layer opens ports at.
bool KnownBaud(int32_t baud);

}  // namespace quorvel::serial::detail
