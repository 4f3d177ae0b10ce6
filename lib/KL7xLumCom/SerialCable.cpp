// The serial optical cable over the common RS-232C transport.
#include <vector>

#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnRSDLL.h"
#include "platform/Clock.h"

namespace quorvel::kl7x::serial {

bool Open() {
  const LibraryState& s = State();
  return QvW7RS_WKLOpenComm(static_cast<uint16_t>(s.port), kQueueSize, kQueueSize,
                            static_cast<uint32_t>(s.baud)) == 1;
}

void Close() {
  QvW7RS_WKLCloseComm();
}

bool Send(const uint8_t* bytes, size_t n) {
  if (n == 0) return true;
  QvW7RS_WKLFlushComm(0);
  QvW7RS_WKLFlushComm(1);
  return QvW7RS_WKLWriteComm(bytes, static_cast<int32_t>(n)) > 0;
}

bool Receive(uint8_t* buffer, size_t n, int32_t timeoutMs, int32_t pollMs) {
  return QvW7RS_WKLReadComm(timeoutMs, buffer, static_cast<int32_t>(n), pollMs) == 1;
}

bool Wake() {
  platform::Wait(20);
  const uint8_t wake = 0x00;
  const bool ok = Open() && Send(&wake, 1);
  platform::Wait(20);
  if (!ok) Close();
  return ok;
}

bool Request(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data, int32_t timeoutMs, bool wake,
             ReplyHead* head) {
  if (wake && !Wake()) return false;
  // An open that fails leaves alone whatever port the transport holds.
  if (!Open()) return false;
  FrameBytes frame;
  const size_t size = BuildFrame(command, sub, data.data(), data.size(), frame);
  uint8_t bytes[kHeadSize] = {};
  const bool ok = Send(frame.data(), size) && Receive(bytes, kHeadSize, timeoutMs) &&
                  CheckReplyHead(bytes, head, Error());
  if (!ok) Close();
  return ok;
}

bool Collect(const FramedCommand& command, const ReplyHead& head, int32_t timeoutMs, void* out) {
  std::vector<uint8_t> bytes(static_cast<size_t>(head.length) + 2);
  const bool ok = Open() && Receive(bytes.data(), bytes.size(), timeoutMs) &&
                  ParseFramedData(command, head, bytes.data(), bytes.size(), out, false, Error());
  if (!ok) Close();
  return ok;
}

bool Exchange(const FramedCommand& command, uint8_t sub, const std::vector<uint8_t>& data, int32_t timeoutMs,
              void* out, bool wake, bool keepOpen) {
  ReplyHead head;
  // The serial cable reads the data whatever status the head carries: only
  // the framing and the sum decide (the USB cable is the one that asks for
  // 0x06).
  if (!Request(command.code, sub, data, timeoutMs, wake, &head)) return false;
  if (!Collect(command, head, timeoutMs, out)) return false;
  if (!keepOpen) Close();
  return true;
}

}  // namespace quorvel::kl7x::serial
