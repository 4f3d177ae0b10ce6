// Link layer of the serial collector library: the library state, the port,
// the request and pass-through frames, the wake byte, the wait profiles and
// the receive procedures. One instance per process (Link()); the exports run
// one at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>

#include "lib/collector/PcGetDataAll.h"
#include "lib/collector/ReceiverThread.h"
#include "lib/collector/SerialPort.h"

namespace quorvel::collector {

// Error states of the library.
enum : int32_t {
  kErrOk = 1,
  kErrHeader = -101,
  kErrIncomplete = -102,
  kErrRead = -106,
  kErrWrite = -107,
  kErrClose = -108,
  kErrOpen = -109,
  kErrSum = -110,
  kErrNotAcknowledged = -111,
  kErrCancelled = -112,
  kErrRefused = -113,
  kErrRecording = -114,
  kErrCollector2 = -115,
  kErrCollector4 = -116,
  kErrCollector1 = -117,
  kErrMonitorRefused = -118,
};

constexpr int32_t kReplyBufferSize = 4096;
constexpr int32_t kMaxRequestData = 128;
constexpr int32_t kQueueSize = 8192;

// One request: command code, sub-code, the length field and the data bytes
// sent (a few commands send another number of bytes than their length field
// says). A pass-through request is wrapped in the collector's 0x9F frame.
struct Request {
  uint8_t code = 0;
  uint8_t sub = 0;
  uint16_t lengthField = 4;
  int32_t n = 4;
  uint8_t data[kMaxRequestData] = {};
  bool passThrough = false;
};

// A request with the length field 4 and four data bytes (the given ones first).
Request MakeRequest(uint8_t code, uint8_t sub = 0, std::initializer_list<uint8_t> data = {});
// A request with its own length field and data count.
Request MakeRequestLen(uint8_t code, uint8_t sub, uint16_t length, const uint8_t* data = nullptr);

// The frame bytes of a request (n+7, or n+14 wrapped); returns the size.
int32_t BuildFrame(const Request& request, uint8_t* out, int32_t capacity);
uint16_t ByteSum(const uint8_t* bytes, int32_t n);

// Wait profiles: poll interval and limit (ms), and whether the limit fails on
// reaching it (profiles 0-3) or on exceeding it (4-12).
struct WaitProfile {
  int32_t interval;
  int32_t limit;
  bool failOnReach;
};
const WaitProfile& Profile(int32_t index);
int32_t ProfileForCode(uint8_t code);

class SerialLink {
 public:
  static SerialLink& Instance();

  // Library state.
  uint16_t port = 0;
  uint32_t baud = 0;
  int32_t errState = 0;
  std::atomic<uint32_t> cancelFlag{0};
  uint8_t bufferA[kReplyBufferSize] = {};
  uint8_t bufferB[kReplyBufferSize] = {};
  uint8_t bufferC[kReplyBufferSize] = {};
  _PC_GET_DATA_ALL record{};

  // The port. Open() names the stored port; the handle token identifies the
  // open port to the port exports.
  bool IsOpen() const { return static_cast<bool>(port_); }
  uint16_t openedPort = 0;  // the number of the open port
  int32_t HandleToken() const { return port_ ? token_ : -1; }
  bool Open(uint16_t number);
  // Purges both queues and closes; false (error state -108) when the close fails.
  bool Close();
  SerialPort* Port() { return port_.get(); }

  // Paced write of n bytes (at most 1024): the count written, or -107.
  int32_t PacedWrite(const uint8_t* bytes, int32_t n);
  // Sends a request: opens the port with the wake byte when none is open.
  bool Send(const Request& request);
  // Ends a command: closes the port unless the command keeps it.
  void Finish(bool keepOpen);

  // Waits for n bytes into `buffer` with a wait profile (run on the receiver
  // thread).
  bool Wait(int32_t n, int32_t profile, uint8_t* buffer);

  // Receive procedures; they read on a receiver thread and set the error state.
  bool OnePhase(uint8_t code, int32_t length, bool monitor = false);
  bool TwoPhase(uint8_t code, int32_t secondProfile = 0);
  bool ConfirmedList(uint8_t code, int32_t length);
  bool HeaderPart(uint8_t code);
  bool ListCycle(uint8_t code, int32_t length);
  bool Completion(uint8_t code, int32_t length);
  bool Delayed(uint8_t code, int32_t length);
  int32_t Progress(uint8_t code, int32_t length);
  bool Event(uint8_t code);

  // Data of the last one-phase reply (in A) and of the last two-phase reply (in B).
  const uint8_t* OneData() const { return bufferA + 5; }
  const uint8_t* TwoData() const { return bufferB; }
  int32_t TwoLength() const { return twoLength_; }

  // Buffers the record refers to.
  void SetDataBuffer(uint32_t size);
  void FreeBuffers();
  // Fills the whole record with zeros, releasing its buffers first.
  void ClearRecord();

 private:
  SerialLink() = default;
  bool CheckSum(const uint8_t* bytes, int32_t n);
  bool CheckOne(uint8_t code, int32_t length, bool anyStatus, bool monitor);
  // A reply in two parts: the 5-byte head (with the status 0x06 when
  // `acknowledged`), then the data and their sum read with `secondProfile`.
  bool TwoPart(uint8_t code, int32_t secondProfile, bool acknowledged);

  std::unique_ptr<SerialPort> port_;
  int32_t token_ = 0;
  int32_t twoLength_ = 0;
};

inline SerialLink& Link() {
  return SerialLink::Instance();
}

}  // namespace quorvel::collector
