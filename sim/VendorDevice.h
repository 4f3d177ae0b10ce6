// Framework of the simulated vendor-USB devices: the packet queue towards the
// host, the transcript of what the device received (its latest events), fault injection and the
// pause before a streamed packet. A family's protocol derives from
// VendorDevice and answers each host packet by queueing packets.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "base/LittleEndian.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

// One entry of the transcript.
struct Event {
  enum Kind { kOpen, kClose, kSent, kReceive, kVendorRequest, kAbort };
  Kind kind;
  std::vector<uint8_t> bytes;  // kSent: the packet as received
  int32_t value = 0;           // kReceive: packet number; kVendorRequest: request; kAbort: packets dropped;
                               // kSent: 1 for the data packet that continues a request
};

// Faults that act on the next reply that carries a header (one-shot each, in
// the order injected).
enum class FaultKind {
  kStatus,        // status byte = `value`
  kWrongDmn,      // echo another data management number
  kWrongCommand,  // echo another command byte
  kShort,         // the reply is `value` bytes long
  kSplit,         // the reply arrives as two halves of 32 bytes
  kSilent,        // no reply at all (the host's receive times out)
};

struct Fault {
  FaultKind kind;
  int32_t value = 0;
  int32_t command = -1;  // only the reply to this command code; -1 any
};

class QV_SIM_API VendorDevice : public quorvel::vusb::SimDevice {
 public:
  VendorDevice();
  ~VendorDevice() override;

  void InjectFault(const Fault& fault);
  void SetOpenFails(bool fails);
  void SetSendFails(bool fails);
  // Holds packet k (1-based) of the next streamed transfer back until Resume
  // or an abort; WaitUntilPaused returns once the host waits for it.
  void PauseBeforePacket(int32_t k);
  bool WaitUntilPaused(std::chrono::milliseconds timeout);
  void Resume();
  // Streamed packets from number k on are never sent (the device goes silent).
  void SilentFromPacket(int32_t k);
  // Holds packet k of every streamed transfer for `realMs` milliseconds of
  // real time, whatever the time scale (0: until the host's wait runs out);
  // an abort ends the hold at once. Even at time scale 0 a download then
  // lasts long enough for its progress to be seen and for a cancel.
  void HoldPacket(int32_t k, int32_t realMs);

  // What the device received, oldest first: the last kTranscriptLimit
  // events, so that a long run in simulated mode does not grow.
  static constexpr size_t kTranscriptLimit = 4096;
  std::vector<Event> Transcript() const;
  void ClearTranscript();
  // Command bytes of the request packets received, in order.
  std::vector<uint8_t> Commands() const;
  // Also appends each event, as it happens, to the file at `path` as one
  // line: the label, then "open", "close", "sent" with the packet's first
  // byte in hexadecimal, "receive" with the packet number, or "vendor" with
  // the request (for tests that watch a device in another process).
  void SetTranscriptFile(const std::string& path, const std::string& label);
  std::vector<int32_t> VendorRequests() const;
  // Streamed packets handed to the host, and those dropped by an abort.
  int32_t StreamDelivered() const;
  int32_t StreamDropped() const;
  bool IsOpen() const;

  bool Open() override;
  void Close() override;
  int32_t Send(const uint8_t* data, int32_t length) override;
  int32_t Receive(uint8_t* buffer, int32_t* size, int32_t timeoutSec, int32_t packetNo) override;
  int32_t VendorRequest(int32_t request) override;

 protected:
  // Called with the device lock held.
  virtual void OnPacket(const uint8_t* data, int32_t length) = 0;
  virtual void OnResync() {}
  // A reply with a header; pending faults act on it.
  void QueueReply(const uint8_t* packet64);
  // A data packet of a reply (no header; faults do not act on it).
  void QueueData(const uint8_t* packet64, size_t size = 64);
  // Packet k of a streamed transfer (a download), numbered from 1.
  void QueueStream(const uint8_t* packet64, int32_t k, size_t size = 64);
  void RecordContinuation();  // marks the last kSent event as a request's data packet
  // A request that announces one data packet (bytes 4-5) waits for it; then
  // handle(request, data) gets the request whole (data null when it has none).
  template <typename Handle>
  void CollectRequest(const uint8_t* data, int32_t length, Handle&& handle) {
    uint8_t packet[64] = {};
    std::memcpy(packet, data, static_cast<size_t>(std::clamp(length, 0, 64)));
    if (!pendingRequest_.empty()) {
      RecordContinuation();
      const std::vector<uint8_t> first = std::move(pendingRequest_);
      pendingRequest_.clear();
      handle(first.data(), packet);
    } else if (length == 64 && Le16(&packet[4]) == 1) {
      pendingRequest_.assign(packet, packet + 64);
    } else {
      handle(packet, nullptr);
    }
  }
  // A resync forgets a request still waiting for its data packet.
  void DropPendingRequest() { pendingRequest_.clear(); }

  mutable std::mutex mutex_;

 private:
  struct Outgoing {
    std::vector<uint8_t> bytes;
    int32_t stream = 0;
  };
  std::condition_variable cv_;
  std::deque<Outgoing> outbox_;
  std::deque<Fault> faults_;
  void Record(Event event);
  std::deque<Event> transcript_;
  std::string transcriptFile_, transcriptLabel_;
  std::vector<uint8_t> pendingRequest_;  // a request waiting for its data packet
  bool open_ = false;
  bool openFails_ = false;
  bool sendFails_ = false;
  int32_t pauseAt_ = 0;
  bool paused_ = false;
  int32_t silentFrom_ = 0;
  int32_t holdAt_ = 0;
  int32_t holdMs_ = 0;
  bool holdDone_ = false;  // this transfer's hold has ended
  uint64_t aborts_ = 0;
  int32_t delivered_ = 0;
  int32_t dropped_ = 0;
};

}  // namespace quorvel::sim
