// The USB optical cable over the common USB transport: 64-byte packets, the
// transport opened and closed around every exchange.
#include <algorithm>
#include <cstring>

#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "platform/Clock.h"

namespace quorvel::kl7x::usb {
namespace {

using PacketBytes = std::array<uint8_t, 64>;

// One packet within the wait; a failed or timed-out read records -103.
bool ReadPacket(uint8_t* dest, int32_t waitMs) {
  int32_t count = 0;
  if (QvW7USB_WKLReadComm(dest, waitMs, count, 0) < 0) {
    Error().AddComm(kErrCableRead);
    return false;
  }
  return true;
}

// Open, the request packet(s) and the first reply packet; the transport stays
// open on success.
bool Start(const Packet& p, int32_t hostWaitMs, PacketBytes* first) {
  uint32_t unused = 0;
  if (QvW7USB_WKLOpenComm(unused, 0) != QVW7USB_OK) {
    QvW7USB_WKLCloseComm();
    Error().AddComm(kErrCableOpen);
    return false;
  }
  PacketBytes out{};
  out[0] = p.command;
  PutLe16(out.data() + 4, p.cableWord);
  PutLe16(out.data() + 6, p.timeoutWord);
  out[8] = p.requestCount;
  out[10] = p.replyField;
  const size_t head = std::min({p.request.size(), kFirstData, static_cast<size_t>(p.requestCount)});
  std::copy_n(p.request.begin(), head, out.begin() + 12);
  if (QvW7USB_WKLWriteComm(out.data()) != QVW7USB_OK) {
    Error().AddComm(kErrCableWrite);
    QvW7USB_WKLCloseComm();
    return false;
  }
  // The rest of a request longer than one packet.
  if (p.requestCount > kFirstData && p.request.size() > kFirstData) {
    PacketBytes second{};
    std::copy_n(p.request.begin() + kFirstData, std::min<size_t>(64, p.request.size() - kFirstData),
                second.begin());
    if (QvW7USB_WKLWriteComm(second.data()) != QVW7USB_OK) Error().AddComm(kErrCableWrite);
  }
  if (!ReadPacket(first->data(), hostWaitMs)) {
    QvW7USB_WKLCloseComm();
    return false;
  }
  return true;
}

// The continuation packets the first reply announces: every one must come.
bool Continue(const PacketBytes& first, int32_t hostWaitMs, Reply* reply) {
  for (int i = 0; i < first[3]; ++i) {
    PacketBytes next{};
    if (!ReadPacket(next.data(), hostWaitMs)) return false;
    reply->data.insert(reply->data.end(), next.begin(), next.end());
  }
  return true;
}

}  // namespace

bool LoggerExchange(const Packet& p, int32_t hostWaitMs, Reply* reply) {
  reply->data.clear();
  if (!Start(p, hostWaitMs, &reply->first)) return false;
  const PacketBytes& first = reply->first;
  bool ok = true;
  if (first[2] != kAccepted) {
    Error().AddComm(kErrCableOpen);
    ok = false;
  }
  const size_t count = first[10];
  // A packet holds 52 data bytes; a count above that is no reply of ours.
  if (count > kFirstData) ok = false;
  if (ok && first[0] != kPassNoReply && count == 0) {
    // Nothing came: one more packet may follow and is thrown away.
    for (int i = 0; i < 5; ++i) {
      PacketBytes spare{};
      if (ReadPacket(spare.data(), 50)) break;
    }
    if (p.request.empty() || p.request[0] != legacy::kNowData) Error().AddComm(kErrCableNoData);
    ok = false;
  }
  if (ok) {
    reply->data.assign(first.begin() + 12, first.begin() + 12 + static_cast<std::ptrdiff_t>(count));
    ok = Continue(first, hostWaitMs, reply);
  }
  QvW7USB_WKLCloseComm();
  return ok;
}

bool CableExchange(const Packet& p, bool checkStatus, Reply* reply) {
  reply->data.clear();
  if (!Start(p, kHostWaitMs, &reply->first)) return false;
  bool ok = true;
  if (checkStatus && reply->first[2] != kAccepted) {
    Error().AddComm(kErrCableOpen);
    ok = false;
  }
  if (ok) ok = Continue(reply->first, kHostWaitMs, reply);
  QvW7USB_WKLCloseComm();
  return ok;
}

bool Init(const int32_t switches[5]) {
  Error().Clear();
  Packet p;
  p.command = kInit;
  p.timeoutWord = 0;
  p.requestCount = 1;
  uint8_t flags = 0;
  // The fifth switch is always cleared before use.
  for (int i = 0; i < 4; ++i)
    if (switches[i] != 0) flags = static_cast<uint8_t>(flags | (1u << i));
  p.request = {flags};
  Reply reply;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Any reply packet counts as done.
    if (CableExchange(p, false, &reply)) return true;
  }
  Error().SetFailed();
  return false;
}

bool InitDefault() {
  const int32_t switches[5] = {1, 1, 0, 0, 0};
  return Init(switches);
}

bool BreakW7() {
  Packet p;
  p.command = kPassNoReply;
  p.requestCount = 1;
  p.replyField = 1;
  p.request = {0x00};
  Reply reply;
  const bool ok = LoggerExchange(p, kHostWaitMs, &reply);
  platform::Wait(10);
  if (!ok) Error().SetFailed();
  return ok;
}

bool Request(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data, int32_t cableTimeoutMs,
             ReplyHead* head) {
  Packet p;
  p.command = kPass;
  p.timeoutWord = static_cast<uint16_t>(cableTimeoutMs);
  p.request = BuildFrame(command, sub, data.data(), data.size());
  p.requestCount = static_cast<uint8_t>(p.request.size());
  p.replyField = static_cast<uint8_t>(kHeadSize);
  Reply reply;
  if (!LoggerExchange(p, cableTimeoutMs, &reply) || reply.data.size() < kHeadSize) return false;
  return CheckReplyHead(reply.data.data(), head, Error());
}

bool Collect(const FramedCommand& command, const ReplyHead& head, void* out) {
  Packet p;
  p.command = kCollect;
  p.requestCount = command.usbRequest;
  p.request.assign(command.usbRequest, 0);
  const size_t wanted = std::min<size_t>(head.length, kMaxCollect) + 2;
  p.replyField = static_cast<uint8_t>(wanted);
  Reply reply;
  if (!LoggerExchange(p, kHostWaitMs, &reply)) return false;
  // What the cable collected; a reply longer than one exchange carries is
  // not whole and fails.
  const size_t got = std::min(reply.data.size(), wanted);
  return ParseFramedData(command, head, reply.data.data(), got, out, true, Error());
}

bool Exchange(const FramedCommand& command, uint8_t sub, const std::vector<uint8_t>& data,
              int32_t cableTimeoutMs, void* out, bool init) {
  if (init && !InitDefault()) return false;
  if (!BreakW7()) return false;
  ReplyHead head;
  if (!Request(command.code, sub, data, cableTimeoutMs, &head) || head.status != kAccepted) return false;
  return Collect(command, head, out);
}

}  // namespace quorvel::kl7x::usb
