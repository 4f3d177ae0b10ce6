// Simulated base stations and KL366W loggers behind serial ports (the
// adapter onto the serial service's simulated backend) and on the network,
// and the scenario entries of the families "base-station", "kl366w" and
// "lan-base-station".
#pragma once

#include <memory>
#include <string>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/QvWKL766Comm/LanStation.h"
#include "sim/Scenario.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// A T-frame device as a serial device: the host's writes feed it, its
// replies are what the host reads; a purge drops what waits on either side.
class QV_SIM_API SerialTFrameDevice : public quorvel::serial::SimSerialDevice {
 public:
  explicit SerialTFrameDevice(std::shared_ptr<TFrameDevice> device);

  TFrameDevice& Device() { return *device_; }
  // The bridge chip's latch (bit 3 set: a usable station).
  void SetLatch(quorvel::serial::LatchAnswer answer, uint16_t value);
  void SetOpenFails(bool fails);
  bool IsOpen() const;

  bool Open(int32_t baud) override;
  void Close() override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int32_t Read(uint8_t* buffer, size_t max) override;
  void Purge(int32_t which) override;
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override;

 private:
  std::shared_ptr<TFrameDevice> device_;
  mutable std::mutex mutex_;
  bool open_ = false;
  bool openFails_ = false;
  quorvel::serial::LatchAnswer latchAnswer_ = quorvel::serial::LatchAnswer::Ok;
  uint16_t latch_ = 0x0008;
};

// Scenario entries ("base-station", "kl366w"; README.md describes them).
QV_SIM_API bool MakeBaseStationDevice(const DeviceSpec& spec, SerialDevice* out, std::string* error);
QV_SIM_API bool MakeKL366WDevice(const DeviceSpec& spec, SerialDevice* out, std::string* error);

// A station on the simulated network ("lan-base-station").
struct LanStationEntry {
  std::string host;
  uint16_t port = 0;
  std::shared_ptr<BaseStation> station;
  std::shared_ptr<LanStationHost> endpoint;  // what answers at host:port
};
QV_SIM_API bool MakeLanStation(const DeviceSpec& spec, LanStationEntry* out, std::string* error);

}  // namespace quorvel::sim
