#include "lib/collector/QvW7_CmnRSDLL.h"

#include <memory>

#include "lib/collector/LinkClock.h"
#include "lib/collector/SerialPort.h"
#include "platform/Qv766UsbSerialEx/ReadLoop.h"

namespace {

using namespace quorvel::collector;

constexpr int32_t kOpened = 1;
constexpr int32_t kErrOpen = -109;
constexpr int32_t kErrWrite = -107;
constexpr int32_t kTransmitWindow = 1024;
constexpr int32_t kWriteTimeoutMs = 1000;
constexpr int32_t kPacePollMs = 10;

struct State {
  std::unique_ptr<SerialPort> port;
  uint16_t number = 0;
};

State& S() {
  static State* state = new State();
  return *state;
}

}  // namespace

extern "C" {

int32_t QvW7RS_WKLOpenComm(uint16_t port, int32_t, int32_t, uint32_t baud) {
  State& s = S();
  if (s.port) return port == s.number ? kOpened : kErrOpen;
  // The layer opens raw at the baud rate asked for (in full: rates above
  // 65535 are set as asked), 8 data bits, no parity, one stop bit.
  OpenResult result = OpenResult::kFailed;
  std::unique_ptr<SerialPort> opened = OpenSerialPort(port, baud, &result);
  if (!opened) return kErrOpen;
  opened->Purge(true, false);
  opened->Purge(false, true);
  s.port = std::move(opened);
  s.number = port;
  return kOpened;
}

int32_t QvW7RS_WKLCloseComm(void) {
  State& s = S();
  if (!s.port) return 0;
  s.port->Purge(true, true);
  const bool closed = s.port->Close();
  s.port.reset();
  return closed ? 1 : 0;
}

int32_t QvW7RS_WKLFlushComm(int32_t which) {
  if (which != 0 && which != 1) return which;
  State& s = S();
  if (!s.port) return 0;
  return s.port->Purge(which == 0, which == 1) ? 1 : 0;
}

int32_t QvW7RS_WKLWriteComm(const uint8_t* bytes, int32_t count) {
  State& s = S();
  // More than the transmit window could never fit: refused rather than
  // waited for without end.
  if (!s.port || count < 0 || count > kTransmitWindow || (count > 0 && !bytes)) return kErrWrite;
  const int64_t start = NowMs();
  for (;;) {
    const int32_t queued = s.port->TransmitQueued();
    if (queued < 0) return kErrWrite;
    if (count <= kTransmitWindow - queued) break;
    if (NowMs() - start >= kWriteTimeoutMs) return kErrWrite;
    SleepMs(kPacePollMs);
  }
  const int32_t written = s.port->Write(bytes, count);
  return written < 0 ? kErrWrite : written;
}

int32_t QvW7RS_WKLReadComm(int32_t totalMs, uint8_t* buffer, int32_t count, int32_t pollMs) {
  State& s = S();
  // A pause before every read; only the pauses after which nothing came
  // count against totalMs. Without a buffer or a count nothing is read and
  // the whole time runs out.
  quorvel::serial::ReadRule rule;
  rule.pollMs = pollMs > 0 ? pollMs : 1;  // a zero interval would never run out
  rule.idleLimitMs = totalMs;
  rule.pauseFirst = true;
  const bool readable = buffer && count > 0;
  const quorvel::serial::ReadOutcome outcome = quorvel::serial::ReadReply(
      [&s, readable](uint8_t* to, int32_t n) { return (s.port && readable) ? s.port->Read(to, n) : -1; },
      buffer, readable ? count : 1, rule);
  if (outcome.end == quorvel::serial::ReadEnd::Complete) return 1;
  if (s.port) s.port->Purge(true, true);
  return 0;
}

}  // extern "C"
