// The bridge personality of the simulated Wi-Fi/LAN logger as a device behind
// a serial port of the USB-serial layer's simulated backend (and, through
// SerialServer, on a pty pair).
#pragma once

#include <memory>
#include <mutex>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// The ids under which the simulated bridges of this family are found, and
// the section of the ids file the library reads them from.
inline constexpr const char* kWifiBridgeKind = "QvKL3wfCom";
inline constexpr quorvel::serial::BridgeIds kWifiBridgeIds{0x2F1D, 0x0B3A};

class QV_SIM_API WifiBridgeDevice : public quorvel::serial::SimSerialDevice {
 public:
  explicit WifiBridgeDevice(std::shared_ptr<WifiBridgeLogger> logger);

  bool Open(int32_t baud) override;
  void Close() override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int32_t Read(uint8_t* buffer, size_t max) override;
  void Purge(int32_t which) override;
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override;

  WifiBridgeLogger& Logger() { return *logger_; }
  void SetOpenFails(bool fails);
  void SetWriteFails(bool fails);
  int32_t Opens() const;
  int32_t Closes() const;
  int32_t LastBaud() const;

 private:
  std::shared_ptr<WifiBridgeLogger> logger_;
  mutable std::mutex mutex_;
  bool openFails_ = false, writeFails_ = false;
  int32_t opens_ = 0, closes_ = 0, lastBaud_ = 0;
};

}  // namespace quorvel::sim
