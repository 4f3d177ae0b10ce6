// A simulated handheld data collector on USB: the device side of the
// collector's 64-byte packet protocol, on the simulated backend of the USB
// pipes. A command packet (byte 0 the command, byte 4 the number of
// continuation packets that follow, parameters from byte 12) is answered by
// a first reply packet (byte 0 the command, byte 2 0x06 when accepted, bytes
// 4..5 the number of further packets) and the further packets. Command 0x6E
// carries a framed logger command to the logger in front of the collector's
// optical window; its reply comes back with the logger's status at byte 15
// and the logger's data from byte 18 on, continued in the further packets.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// Faults of the next reply to `command` (-1: any); each acts once.
struct UsbCollectorFault {
  enum Kind {
    kRefuse,          // byte 2 of the first reply is 0x15 and byte 13 is `value`
    kSilent,          // no reply at all
    kMissingFurther,  // the last further packet never comes
    kDelay,           // the first reply comes `value` ms late
    kStallWrite,      // the command packet is not taken: the write runs out of time
  } kind;
  int32_t command = -1;
  int32_t value = 0;
};

// One data set the collector keeps for the data-header commands: the packet
// its data-header entry is made from, the header bytes of command 0x40 and
// the data of command 0x41.
struct UsbDataSet {
  std::array<uint8_t, 64> entry{};
  std::vector<uint8_t> header;
  std::vector<uint8_t> data;
};

struct UsbCollectorState {
  std::array<uint8_t, 5> machineCode = {0x4A, 0x00, 0x07, 0x08, 0x09};  // first-reply bytes 12..16
  std::vector<std::array<uint8_t, 16>> groups;
  std::map<uint8_t, std::vector<std::array<uint8_t, 16>>> registered;  // by group
  std::array<uint8_t, 9> memoCheck = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  std::array<uint8_t, 256> table{};
  std::vector<UsbDataSet> dataSets;
  // The data kept in the collector for the recording-list commands: its
  // 64-byte data header (bytes 58..59 are filled with the byte count + 2)
  // and the list packets that follow it; an end-mark packet closes the list.
  std::array<uint8_t, 64> keptHeader{};
  std::vector<std::array<uint8_t, 64>> keptList;
  int32_t keptCountOverride = -1;  // when >= 0, bytes 58..59 of the header hold this
  uint16_t keptModelCode = 0;
  std::array<uint8_t, 64> recordingBlock{};
  std::vector<uint8_t> timeSet;  // parameters of the last clock setting
};

class QV_SIM_API UsbCollector : public quorvel::usbpipe::SimPipeDevice {
 public:
  using Clock = std::function<int64_t()>;
  using Sleep = std::function<void(int32_t)>;
  // `logger` may be null (nothing in front of the optical window). By default
  // time is the platform's protocol clock and waits are its protocol waits.
  UsbCollector(std::shared_ptr<CollectorLogger> logger, uint16_t vendorId, uint16_t productId,
               Clock clock = {}, Sleep sleep = {});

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

  void InjectFault(const UsbCollectorFault& fault);
  void SetOpenFails(bool fails);
  void SetPipeFails(bool fails);
  // Every packet the host wrote, in order.
  std::vector<std::array<uint8_t, 64>> Packets() const;
  void ClearPackets();
  int32_t Resets() const;
  bool IsOpen() const;
  template <typename F>
  void Edit(F&& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edit(state_);
  }
  UsbCollectorState State() const;

 private:
  struct Outgoing {
    int64_t dueMs;
    std::array<uint8_t, 64> packet;
  };
  void Handle();
  void Reply(std::array<uint8_t, 64> first, const std::vector<std::array<uint8_t, 64>>& further);
  void ReplyBytes(std::array<uint8_t, 64> first, const std::vector<uint8_t>& bytes);
  void PassThrough();

  mutable std::mutex mutex_;
  std::shared_ptr<CollectorLogger> logger_;
  uint16_t vendorId_;
  uint16_t productId_;
  Clock clock_;
  Sleep sleep_;
  UsbCollectorState state_;
  bool open_ = false;
  bool openFails_ = false;
  bool pipeFails_ = false;
  int32_t resets_ = 0;
  std::array<uint8_t, 64> command_{};
  std::vector<std::array<uint8_t, 64>> continuations_;
  int32_t awaiting_ = 0;  // continuation packets still to come
  std::deque<Outgoing> outbox_;
  std::vector<std::array<uint8_t, 64>> packets_;
  std::vector<UsbCollectorFault> faults_;
};

}  // namespace quorvel::sim
