// A simulated handheld data collector on a serial line: the device side of
// the collector's framed protocol. It takes the host's bytes (wake bytes
// 0x00 and break bytes 0x01 between frames are tolerated), answers its own
// commands, passes logger commands (plain, or wrapped in the 0x9F
// pass-through frame) to the logger in front of its optical window, and
// serves its remote units. Replies are queued with the time they become
// readable, so delays and trickled replies follow the clock it is given.
//
// It is a simulated serial device: it sits behind a port of the USB-serial
// layer's simulated backend, or on a pty (SerialServer.h) for the real one.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// One request frame as the collector received it.
struct SerialRequest {
  uint8_t command = 0;
  uint8_t sub = 0;
  uint16_t length = 0;
  std::vector<uint8_t> data;
  bool passThrough = false;  // arrived inside a 0x9F frame
  bool afterWake = false;    // a wake byte came before it
  int64_t atMs = 0;
};

// Faults of the collector's own replies (and of logger replies it passes
// on); each acts once, in the order injected, on the next reply to `command`
// (-1: any).
struct CollectorFault {
  enum Kind {
    kStatus,           // the reply's status byte is `value`
    kSilent,           // no reply
    kBadSum,           // the sum does not match
    kBadStart,         // the first byte is not 0x01
    kWrongCode,        // the reply echoes command `value`
    kCut,              // only the first `value` bytes of the frame are sent
    kDelay,            // the reply leaves `value` ms late
    kTrickle,          // the reply leaves in pieces of `value` bytes, `gap` ms apart
    kCollectorStatus,  // a 0x11 status reply with collector status `value` takes its place
    kSilentAfter,      // remote data: silent after `value` progress reports
    kFirstData,        // data byte 0 of the reply is `value`
  } kind;
  int32_t command = -1;
  int32_t value = 0;
  int32_t gap = 0;
  int32_t skip = 0;  // matching replies let through before it acts
};

// A remote unit the collector reaches by radio: its 22-byte record.
using RemoteUnitRecord = std::array<uint8_t, 22>;

// The collector's own state; tests may change it before use.
struct SerialCollectorState {
  std::array<uint8_t, 4> machineCode = {0x49, 0x00, 0x03, 0x01};  // 0x25 reply data
  std::vector<std::array<uint8_t, 9>> groups;
  std::vector<std::array<uint8_t, 9>> machines;
  std::array<uint8_t, 256> table{};  // items of 0xD2 / 0xD3
  std::array<uint8_t, 9> memoCheck = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<uint8_t> freqChannel = std::vector<uint8_t>(15, 0x11);
  std::vector<uint16_t> dataNames = {0x0101, 0x0202};
  std::vector<uint8_t> trendTemplate = {0, 0, 0, 0, 0x21, 0x22};
  std::array<uint8_t, 64> monitor{};  // two 32-byte monitor records
  // The data kept in the collector: its 64-byte header (bytes 58..59 are
  // filled with the byte count + 2) and the bytes.
  std::array<uint8_t, 64> keptHeader{};
  std::vector<uint8_t> kept;
  int32_t keptCountOverride = -1;  // when >= 0, bytes 58..59 of the header hold this
  uint16_t keptModelCode = 0;
  uint16_t listInfo = 0;  // data 2..3 of the 0x11 reply
  // The data-list header of command 0x20 (its format code at 2..3).
  std::vector<uint8_t> dataListHeader;
  std::vector<RemoteUnitRecord> remoteUnits;
  std::vector<uint8_t> remoteSearch = {0x31, 0x32, 0x33};
  std::vector<uint8_t> remoteRecStart = {0x41, 0x42};
  std::array<uint8_t, 64> remoteMemo{};
  uint8_t remoteState1 = 5;
  uint8_t remoteState2 = 6;
  int32_t progressReports = 2;
  int32_t progressGapMs = 0;
  int32_t deleteDelayMs = 2000;         // before the second reply of a data deletion
  std::vector<uint8_t> recordingBlock;  // what the four 0x12 frames carried
  uint8_t templUnit = 0;
};

class QV_SIM_API SerialCollector : public quorvel::serial::SimSerialDevice {
 public:
  using Clock = std::function<int64_t()>;
  // `logger` may be null (nothing in front of the optical window: logger
  // commands go unanswered). `clock` gives milliseconds; by default the
  // platform's protocol clock.
  explicit SerialCollector(std::shared_ptr<CollectorLogger> logger, Clock clock = {});

  // The simulated serial device.
  bool Open(int32_t baud) override;
  void Close() override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int32_t Read(uint8_t* buffer, size_t max) override;
  void Purge(int32_t which) override;
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override;
  // The speed of the last open.
  int32_t Baud() const;

  // Bytes from the host.
  void FromHost(const uint8_t* bytes, size_t count);
  // Bytes for the host that are due by now: 0..max.
  int32_t ToHost(uint8_t* out, size_t max);
  // Drops queued bytes: towards the host and/or from the host.
  void Purge(bool toHost, bool fromHost);

  void InjectFault(const CollectorFault& fault);
  std::vector<SerialRequest> Requests() const;
  void ClearRequests();
  // Break bytes seen between frames.
  int32_t Breaks() const;

  // The collector's state, under the collector's lock.
  template <typename F>
  void Edit(F&& edit) {
    std::lock_guard<std::mutex> lock(mutex_);
    edit(state_);
  }
  SerialCollectorState State() const;

 private:
  struct Outgoing {
    int64_t dueMs;
    std::vector<uint8_t> bytes;
  };
  void Parse();
  void HandleFrame(const SerialRequest& request);
  bool HandleOwn(const SerialRequest& request);
  // Queues a reply frame (faults applied); `extraDelayMs` after the last queued.
  void Send(uint8_t command, uint8_t status, std::vector<uint8_t> data, int32_t extraDelayMs = 0);
  // Queues an encoded frame after the collector's faults for `command`.
  void Deliver(uint8_t command, std::vector<uint8_t> frame, int32_t delayMs);
  void Schedule(std::vector<uint8_t> bytes, int32_t delayMs, int32_t piece, int32_t gap);
  bool TakeFault(uint8_t command, CollectorFault* fault);
  std::array<uint8_t, 64> KeptHeader() const;
  void SendBlock(uint8_t command, int32_t block);

  mutable std::mutex mutex_;
  std::shared_ptr<CollectorLogger> logger_;
  Clock clock_;
  SerialCollectorState state_;
  std::vector<uint8_t> inbox_;
  bool wake_ = false;
  int32_t breaks_ = 0;
  std::deque<Outgoing> outbox_;
  int64_t lastDue_ = 0;
  std::vector<SerialRequest> requests_;
  std::vector<CollectorFault> faults_;
  int32_t listBlock_ = -1;
  int32_t baud_ = 0;
};

}  // namespace quorvel::sim
