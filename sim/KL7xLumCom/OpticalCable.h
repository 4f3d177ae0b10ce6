// Simulated optical cables of the collector family, each with a logger in
// front of its window (CollectorLogger.h, put on the line by LoggerLine.h):
//
// - SerialOpticalCable: the cable on a serial port. Host bytes go to the
//   logger as they are, its answers come back as they are. A simulated
//   serial device: behind a port of the simulated backend, or on a pty.
// - UsbOpticalCable: the cable on USB, in 64-byte packets on the simulated
//   pipe backend. A first packet carries the cable command at 0, the cable
//   word at 4..5, a time-out at 6..7, the request byte count at 8, the reply
//   byte count at 10 and up to 52 request bytes from 12 (a second packet the
//   rest). Commands 0x10 (pass the request bytes, collect the reply bytes),
//   0x11 (pass only), 0x12 (collect further bytes of the pending reply) and
//   its own: 0x06 initialise, 0x01 and 0x35 information, 0x02 remote code,
//   0x03 infrared setting, 0x05 operation memory. A reply packet carries the
//   command at 0, the status at 2 (0x06 done, 0x15 the bytes did not all
//   come within the time-out), the number of continuation packets at 3, the
//   data bytes in this packet at 10 and up to 52 of them from 12; each
//   continuation packet is 64 data bytes.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/LoggerLine.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

class QV_SIM_API SerialOpticalCable : public quorvel::serial::SimSerialDevice {
 public:
  explicit SerialOpticalCable(std::shared_ptr<CollectorLogger> logger);

  bool Open(int32_t baud) override;
  void Close() override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int32_t Read(uint8_t* buffer, size_t max) override;
  void Purge(int32_t which) override;
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override;

  // The speeds of every open, in order; every byte the host wrote.
  std::vector<int32_t> Opens() const;
  std::vector<uint8_t> Written() const;
  int32_t Wakes() const { return line_.Wakes(); }
  std::shared_ptr<CollectorLogger> Logger() const { return line_.Logger(); }

 private:
  mutable std::mutex mutex_;
  LoggerLine line_;
  std::vector<int32_t> opens_;
  std::vector<uint8_t> written_;
};

// Faults of the USB cable's next reply to `command` (-1: any); each acts once.
struct UsbCableFault {
  enum Kind {
    kStatus,      // byte 2 of the reply packet is `value`
    kNoData,      // the reply packet carries no data bytes and announces nothing
    kDropLast,    // the last continuation packet never comes
    kSilent,      // no reply packet at all
    kStallWrite,  // the request packet is not taken: the write runs out of time
    kOverCount,   // byte 10 of the reply packet says `value` data bytes
    kByte12,      // byte 12 of the reply packet is `value`
  } kind;
  int32_t command = -1;
  int32_t value = 0;
};

class QV_SIM_API UsbOpticalCable : public quorvel::usbpipe::SimPipeDevice {
 public:
  using Sleep = std::function<void(int32_t)>;
  // By default time is the platform's protocol clock and waits its protocol waits.
  UsbOpticalCable(std::shared_ptr<CollectorLogger> logger, uint16_t vendorId, uint16_t productId,
                  LoggerLine::Clock clock = {}, Sleep sleep = {});

  uint16_t VendorId() const override { return vendorId_; }
  uint16_t ProductId() const override { return productId_; }
  bool Open() override;
  void Close() override;
  bool OpenPipe(int32_t pipe) override;
  quorvel::usbpipe::Status Write(const uint8_t* data, int32_t length, int32_t timeoutMs,
                                 int32_t* done) override;
  quorvel::usbpipe::Status Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) override;
  void Abort(int32_t pipe) override;
  bool Reset() override;

  void InjectFault(const UsbCableFault& fault);
  // Every packet the host wrote, in order.
  std::vector<std::array<uint8_t, 64>> Packets() const;
  void ClearPackets();
  // The cable's settings, as its own commands left them.
  std::array<uint8_t, 2> IrDA() const;
  uint8_t InitFlags() const;

 private:
  using Packet = std::array<uint8_t, 64>;
  void Handle();
  void Reply(uint8_t command, uint8_t status, const std::vector<uint8_t>& data, const Packet* own = nullptr);
  std::vector<uint8_t> Collect(size_t count, int32_t timeoutMs, bool* whole);
  bool TakeFault(uint8_t command, UsbCableFault::Kind kind, UsbCableFault* out = nullptr);

  mutable std::mutex mutex_;
  LoggerLine line_;
  uint16_t vendorId_;
  uint16_t productId_;
  LoggerLine::Clock clock_;
  Sleep sleep_;
  bool open_ = false;
  Packet command_{};
  std::vector<uint8_t> request_;
  bool awaitingSecond_ = false;
  std::deque<Packet> outbox_;
  std::vector<Packet> packets_;
  std::vector<UsbCableFault> faults_;
  std::array<uint8_t, 2> irda_{};
  std::array<uint8_t, 16> opMemory_{};
  uint8_t initFlags_ = 0;
};

}  // namespace quorvel::sim
