// Settings exports: proxy, time, device information, Bluetooth LE, and the
// bridge models' access-point scan, button lock, maximum/minimum timers,
// certificates and time server.
#include <algorithm>
#include <string_view>

#include "lib/QvKL3wfCom/SettingsPatterns.h"

namespace quorvel::kl3wf {
namespace {

// The 16-bit tag 7 that opens every certificate frame.
constexpr uint8_t kCertTag[2] = {7, 0};
// Certificates above this size are refused before the port is opened. Together with kChunk it
// limits a transfer to two frames.
constexpr int32_t kMaxCertificate = 2048;
// Certificate bytes carried by one frame, not counting the six bytes that precede them.
constexpr size_t kChunk = 1024;

// ---- proxy

uint16_t ProxyBlockA(int32_t set) {
  // Each set fills two adjacent 64-byte blocks, the second 0x40 after the first: 0x3C0 and 0x400,
  // 0x440 and 0x480, 0x4C0 and 0x500.
  return set == 1 ? 0x3C0 : set == 2 ? 0x440 : 0x4C0;
}
// On the bridge models a set lies in the upper half of its page. Set 1 is in page 2, so it is
// written at 0x280 and read back from offset 0x80 of that page.
uint8_t ProxyPage(int32_t set) {
  return set == 1 ? 2 : set == 2 ? 3 : 4;
}

// ---- time information

constexpr uint16_t kTimeBlock = 0x080;
// The battery alarm flag sits at byte 26 of this block, at address 0x39A.
constexpr uint16_t kLimitBlock = 0x380;

// ---- access points

constexpr std::string_view kEndMark = "No.Of AP Found:";
// Bounds the list loop in case the end mark does not turn up in the replies.
constexpr int32_t kApReplies = 10;
constexpr size_t kApReply = 1024;

// Packs two decimal digits into one byte, so 59 becomes 0x59. Values must be 0 to 99, and the
// callers here check their ranges beforehand.
uint8_t ToBcd(int32_t value) {
  return static_cast<uint8_t>((value / 10) << 4 | value % 10);
}
// Reverses ToBcd: 0x23 gives 2 * 10 + 3 = 23.
int32_t FromBcd(uint8_t value) {
  return (value >> 4) * 10 + (value & 0x0F);
}

// Where `needle` starts within the `size` bytes, or npos: the search stays
// inside the bytes received, terminated or not.
size_t FindBytes(const uint8_t* bytes, size_t size, std::string_view needle) {
  const std::string_view haystack(reinterpret_cast<const char*>(bytes), size);
  return haystack.find(needle);
}

}  // namespace
}  // namespace quorvel::kl3wf

using namespace quorvel::kl3wf;

extern "C" {

// ---------------------------------------------------------------- proxy

QVKL3WF_API int32_t QvKL3wfCom_SetProxy(uint32_t serial, int32_t set, const char* address, int16_t port,
                                        uint32_t timeout) {
  if (set < 1 || set > 3) return QVKL3WF_ARGUMENT_ERR;
  const size_t length = TextLength(address);
  if (IsBridgeModel(serial)) {
    return BSequence(serial, timeout, -1, 0, [&](const uint8_t*, std::vector<uint8_t>& area, uint16_t& at) {
      // The area holds 126 bytes of zero-padded text and the port in its last two bytes. GetProxy
      // finds that port at offset 254 of the page, which is 128 + 126.
      area.assign(128, 0);
      PutText(area.data(), 126, address, length);
      PutLe16(&area[126], static_cast<uint16_t>(port));
      // The high byte of an area address is the page number and the low byte the offset in it, so
      // set 3 gives 0x100 * 4 + 0x80 = 0x480.
      at = static_cast<uint16_t>(0x100 * ProxyPage(set) + 0x80);
    });
  }
  // The vendor link moves 64-byte blocks, so the same 128 bytes are split in two. An address of
  // 100 characters puts 64 in `a` and 36 in `b`, whose last two bytes are kept for the port. Text
  // beyond 126 characters is dropped.
  uint8_t a[64] = {}, b[64] = {};
  PutText(a, 64, address, length);
  if (length > 64) std::memcpy(b, address + 64, std::min<size_t>(length - 64, 62));
  PutLe16(b + 62, static_cast<uint16_t>(port));
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  if (const int32_t rc = session.WriteBlock(ProxyBlockA(set), a); rc != 0) return rc;
  // The blocks are written one after the other, so a failure here leaves the first half of the new
  // address already sent.
  return session.WriteBlock(static_cast<uint16_t>(ProxyBlockA(set) + 0x40), b);
}

// `address` needs room for 126 bytes. The stored bytes are copied as they are and no terminator is
// added, so an address that fills the field comes back without one.
QVKL3WF_API int32_t QvKL3wfCom_GetProxy(uint32_t serial, int32_t set, char* address, int16_t* port,
                                        uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!address || !port) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t page[256];
    if (const int32_t rc = BPage(serial, timeout, ProxyPage(set), page); rc != 0) return rc;
    std::memcpy(address, page + 128, 124);
    *port = static_cast<int16_t>(Le16(page + 254));
    return 0;
  }
  // Both blocks are read within one session, and `block` is reused, which is why the first half is
  // copied out before the second read.
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  if (const int32_t rc = session.ReadBlock(ProxyBlockA(set), block); rc != 0) return rc;
  std::memcpy(address, block, 64);  // kept when the second read fails
  if (const int32_t rc = session.ReadBlock(static_cast<uint16_t>(ProxyBlockA(set) + 0x40), block); rc != 0)
    return rc;
  std::memcpy(address + 64, block, 62);
  *port = static_cast<int16_t>(Le16(block + 62));
  return 0;
}

// ---------------------------------------------------------------- time

QVKL3WF_API int32_t QvKL3wfCom_SetTimeInfo(uint32_t serial, int16_t t1, int32_t flag, int16_t t2,
                                           uint32_t timeout) {
  if ((flag != 0 && flag != 1) || BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    return BSequence(serial, timeout, -1, 0, [&](const uint8_t*, std::vector<uint8_t>& area, uint16_t& at) {
      // Six bytes are sent: t1, the flag, a zero byte and t2. Negative values travel as 16-bit
      // two's complement, low byte first, so -60 becomes C4 FF.
      area.assign(6, 0);
      PutLe16(&area[0], static_cast<uint16_t>(t1));
      area[2] = static_cast<uint8_t>(flag);
      PutLe16(&area[4], static_cast<uint16_t>(t2));
      at = 0x0080;
    });
  }
  // Only bytes 0 to 2, 4 and 5 are changed. Byte 3 and everything from byte 6 on stay as the
  // callback received them, whereas the bridge branch sends byte 3 as zero.
  return VModify(serial, timeout, kTimeBlock, [&](uint8_t* b) {
    PutLe16(b, static_cast<uint16_t>(t1));
    b[2] = static_cast<uint8_t>(flag);
    PutLe16(b + 4, static_cast<uint16_t>(t2));
  });
}

QVKL3WF_API int32_t QvKL3wfCom_GetTimeInfo(uint32_t serial, int32_t* t1, int32_t* flag, int32_t* t2,
                                           uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!t1 || !flag || !t2) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    // Page 0 at offset 0x80 is the address 0x0080 that SetTimeInfo writes. t1 is widened through a
    // signed 16-bit value, so C4 FF reads back as -60.
    uint8_t page[256];
    if (const int32_t rc = BPage(serial, timeout, 0, page); rc != 0) return rc;
    *t1 = static_cast<int16_t>(Le16(page + 0x80));
    *flag = page[0x82];
    *t2 = static_cast<int16_t>(Le16(page + 0x84));
    return 0;
  }
  uint8_t b[64];
  if (const int32_t rc = VRead(serial, timeout, kTimeBlock, b); rc != 0) return rc;
  *t1 = static_cast<int16_t>(Le16(b));
  *flag = b[2];
  *t2 = Le16(b + 4);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetDateTime_3A(uint32_t serial, uint8_t* year, uint8_t* month, uint8_t* day,
                                              uint8_t* hour, uint8_t* minute, uint8_t* second,
                                              uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  uint8_t* const out[6] = {year, month, day, hour, minute, second};
  // All six pointers are checked before anything is sent, so a null one cannot leave the result
  // half stored.
  for (uint8_t* p : out)
    if (!p) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[12] = {};
  // Sub 3 of command 0x6F reads the clock, and SetDateTime uses sub 0 to write it. A reply without
  // data returns 0 and leaves the outputs untouched, while a short one yields zeros for the
  // missing fields.
  if (const int32_t n = BRead(serial, timeout, 0x6F, 3, nullptr, 0, d, sizeof d); n <= 0) return n;
  for (int i = 0; i < 6; ++i) *out[i] = d[i];
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetDateTime(uint32_t serial, uint8_t year, uint8_t month, uint8_t day,
                                           uint8_t hour, uint8_t minute, uint8_t second, uint32_t timeout) {
  // The fields are unsigned, so upper bounds are enough to catch values that are too large. The
  // year is passed on without a limit.
  if (month > 12 || day > 31 || hour > 23 || minute > 59 || second > 59 || BadArguments(serial, timeout))
    return QVKL3WF_ARGUMENT_ERR;
  const uint8_t d[6] = {year, month, day, hour, minute, second};
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x6F, 0, d, sizeof d);
  // 'o' is 0x6F, so both links use the same command byte and the same six-byte order.
  Packet request = Request('o', 6);
  std::memcpy(request.data(), d, sizeof d);
  return VRequest(serial, timeout, request);
}

// ---------------------------------------------------------------- device information

QVKL3WF_API int32_t QvKL3wfCom_GetRegiCode(uint32_t serial, uint32_t* code, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!code) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    uint8_t page[256];
    if (const int32_t rc = BPage(serial, timeout, 0, page); rc != 0) return rc;
    *code = Le32(page + 12);
    return 0;
  }
  // The code lies at byte 12 of the first block on this link and of page 0 on the other, low byte
  // first: 78 56 34 12 reads as 0x12345678.
  uint8_t b[64];
  if (const int32_t rc = VRead(serial, timeout, 0x000, b); rc != 0) return rc;
  *code = Le32(b + 12);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetMacAddr(uint32_t serial, uint8_t* mac6, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!mac6) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    // The reply goes through a zeroed local buffer, so a short one fills up with zeros and one
    // without data leaves `mac6` as it was.
    uint8_t d[6] = {};
    if (const int32_t n = BRead(serial, timeout, 0x6E, 0, kZeroData, 4, d, sizeof d); n <= 0) return n;
    std::memcpy(mac6, d, 6);
    return 0;
  }
  Packet reply;
  if (const int32_t rc = VRequest(serial, timeout, Request('n'), &reply); rc != 0) return rc;
  std::memcpy(mac6, reply.data(), 6);
  return 0;
}

// The room needed in `log` depends on the link: 2040 bytes for a bridge model, and 12 * 64 = 768
// bytes for the others.
QVKL3WF_API int32_t QvKL3wfCom_GetLog(uint32_t serial, uint8_t* log, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!log) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    BridgePort port;
    if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
    // Two halves of 1020 bytes; the log holds what arrived and zeros, never
    // bytes of an earlier read. A half without data ends the log.
    std::memset(log, 0, 2040);
    for (uint8_t half = 0; half < 2; ++half) {
      uint8_t d[1020] = {};
      const int32_t n = port.Exchange(0x6B, half, nullptr, 0, d, sizeof d, timeout);
      // An empty half returns 0 like a full log does, and the bytes of the first half stay in
      // place when the second is empty or fails.
      if (n <= 0) return n;
      // The reply may announce more than the 1020 bytes that `d` holds, so the copy is cut to the
      // buffer.
      std::memcpy(log + 1020 * half, d, std::min<size_t>(static_cast<size_t>(n), sizeof d));
    }
    return 0;
  }
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  // Twelve blocks are fetched from addresses 0xC00 to 0xEC0 in one session. A failure part way
  // leaves the blocks already received in `log`.
  for (int i = 0; i < 12; ++i) {
    Packet request = Request('m', 2);
    request.b[1] = 1;
    PutLe16(request.data(), static_cast<uint32_t>(0xC00 + 64 * i));
    if (const int32_t rc = session.Exchange(request); rc != 0) return rc;
    if (const int32_t rc = session.ReceiveData(log + 64 * i); rc != 0) return rc;
  }
  return 0;
}

// ---------------------------------------------------------------- battery alarm, Bluetooth LE, reset

QVKL3WF_API int32_t QvKL3wfCom_SetBatteryAlarm(uint32_t serial, int32_t flag, uint32_t timeout) {
  // The model is tested before the arguments, so a bridge model gets the model code even if the
  // flag is invalid too.
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout) || (flag != 0 && flag != 1)) return QVKL3WF_ARGUMENT_ERR;
  // The callback alters just the two flag bytes, leaving the other contents of the block as they
  // were handed to it.
  return VModify(serial, timeout, kLimitBlock,
                 [&](uint8_t* b) { PutLe16(b + 26, static_cast<uint16_t>(flag)); });
}

QVKL3WF_API int32_t QvKL3wfCom_GetBatteryAlarm(uint32_t serial, int32_t* flag, uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!flag) return QVKL3WF_ARGUMENT_ERR;
  uint8_t b[64];
  if (const int32_t rc = VRead(serial, timeout, kLimitBlock, b); rc != 0) return rc;
  *flag = Le16(b + 26);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetBleEnable(uint32_t serial, int32_t flag, uint32_t timeout) {
  if (BadArguments(serial, timeout) || (flag != 0 && flag != 1)) return QVKL3WF_ARGUMENT_ERR;
  // The bridge takes the flag in the frame's sub byte and needs no data, while the vendor request
  // carries it as its one parameter byte.
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x3A, static_cast<uint8_t>(flag), nullptr, 0);
  Packet request = Request(':', 1);
  request.b[12] = flag != 0 ? 1 : 0;
  return VRequest(serial, timeout, request);
}

QVKL3WF_API int32_t QvKL3wfCom_GetBleSettings(uint32_t serial, int32_t* status, uint8_t* information,
                                              uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!status) return QVKL3WF_ARGUMENT_ERR;
  if (IsBridgeModel(serial)) {
    // The bridge reply supplies only the status, so `information` is neither needed nor written on
    // this link.
    uint8_t d[1] = {};
    if (const int32_t n = BRead(serial, timeout, 0x3B, 0, nullptr, 0, d, sizeof d); n <= 0) return n;
    *status = d[0];
    return 0;
  }
  // This check comes after the bridge branch because a caller with a bridge model may pass null
  // here.
  if (!information) return QVKL3WF_ARGUMENT_ERR;
  Packet reply;
  if (const int32_t rc = VRequest(serial, timeout, Request(';'), &reply); rc != 0) return rc;
  *status = reply.b[12];
  // The four information bytes start at byte 16 of the reply, leaving out the three that follow
  // the status at byte 12.
  std::memcpy(information, reply.b + 16, 4);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_InitDevSettings(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0xC4, 0, nullptr, 0);
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  // The three requests must run in this order within one session. The first failure ends the loop,
  // so the later commands are then not sent. The bridge models do the same job with the single
  // command 0xC4.
  for (uint8_t command : {uint8_t{'p'}, uint8_t{0xC4}, uint8_t{'q'}})
    if (const int32_t rc = session.Exchange(Request(command)); rc != 0) return rc;
  return 0;
}

// ---------------------------------------------------------------- access points

QVKL3WF_API int32_t QvKL3wfCom_StartApScan(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  // Starting only triggers the scan. The result is collected by GetAPInfo with command 0x7B, and
  // 0x7A stops the scan.
  return BCommand(serial, timeout, 0x78, 0, kZeroData, 4);
}

QVKL3WF_API int32_t QvKL3wfCom_StopApScan(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  return BCommand(serial, timeout, 0x7A, 0, kZeroData, 4);
}

QVKL3WF_API int32_t QvKL3wfCom_GetAPInfo(uint32_t serial, char* list, int32_t size, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (!list || size < 0) return QVKL3WF_ARGUMENT_ERR;
  // One port stays open for all replies, since the list arrives in pieces that are joined in
  // `list`.
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  size_t total = 0, position = 0;
  for (int32_t reply = 0; reply < kApReplies; ++reply) {
    uint8_t d[kApReply] = {};
    const int32_t n = port.Exchange(0x7B, 0, kZeroData, 4, d, sizeof d, timeout);
    // An empty reply ends the call with 0 and a failure with its code. Text from earlier replies
    // remains in `list` in both cases.
    if (n <= 0) return n;
    // The returned length may be larger than `d`, so it is clamped before it is used for searching
    // and copying.
    const size_t held = std::min(static_cast<size_t>(n), sizeof d);
    total += held;
    // The whole reply counts, including the end mark and what follows it. With a size of 1500,
    // replies of 1024 and 600 bytes add up to 1624 and are refused, although the first 1024 bytes
    // are already in `list`.
    if (static_cast<size_t>(size) < total) return QVKL3WF_BUFARIA_ERR;
    const size_t mark = FindBytes(d, held, kEndMark);
    if (mark != std::string_view::npos) {
      // Only the text in front of the mark is copied. The mark itself does not reach the caller.
      std::memcpy(list + position, d, mark);
      return 0;
    }
    std::memcpy(list + position, d, held);
    position += held;
  }
  // Ten replies without an end mark also count as success, with everything received so far in
  // `list`.
  return 0;
}

// ---------------------------------------------------------------- button lock and maximum/minimum

QVKL3WF_API int32_t QvKL3wfCom_SetButtonLock(uint32_t serial, uint8_t lock, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (lock > 1) return QVKL3WF_ARGUMENT_ERR;
  // The lock state travels in the sub byte, so the frame has no data.
  return BCommand(serial, timeout, 0x2C, lock, nullptr, 0);
}

QVKL3WF_API int32_t QvKL3wfCom_ClearMaxMin(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  return BCommand(serial, timeout, 0x2D, 2, nullptr, 0);
}

QVKL3WF_API int32_t QvKL3wfCom_SetMaxMinClearTimer(uint32_t serial, int32_t timer, int32_t on, int32_t hour,
                                                   int32_t minute, int32_t second, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if ((timer != 1 && timer != 2) || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59)
    return QVKL3WF_ARGUMENT_ERR;
  // The time is sent as binary-coded decimal with the seconds first. Switching a timer on for
  // 23:05:30 gives 01 02 30 05 23 00, and the timer number goes in the sub byte.
  const uint8_t d[6] = {
      static_cast<uint8_t>(on != 0 ? 1 : 0), 2, ToBcd(second), ToBcd(minute), ToBcd(hour), 0};
  return BCommand(serial, timeout, 0x2E, static_cast<uint8_t>(timer), d, sizeof d);
}

QVKL3WF_API int32_t QvKL3wfCom_GetMaxMinClearTimer(uint32_t serial, int32_t timer, int32_t* on, int32_t* hour,
                                                   int32_t* minute, int32_t* second, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (timer != 1 && timer != 2) return QVKL3WF_ARGUMENT_ERR;
  if (!on || !hour || !minute || !second) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[12] = {};
  if (const int32_t n = BRead(serial, timeout, 0x2E, 0, nullptr, 0, d, sizeof d); n <= 0) return n;
  // One reply holds both timers as six-byte records in the layout that SetMaxMinClearTimer sends.
  // Timer 2 therefore starts at byte 6, and a short reply reads as zeros there.
  const uint8_t* t = d + 6 * (timer - 1);
  *on = t[0];
  *second = FromBcd(t[2]);
  *minute = FromBcd(t[3]);
  *hour = FromBcd(t[4]);
  return 0;
}

// ---------------------------------------------------------------- certificates

QVKL3WF_API int32_t QvKL3wfCom_SetCertificate(uint32_t serial, const uint8_t* certificate, int32_t size,
                                              uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  // A null certificate is accepted only together with size 0. In that case there are no chunks, so
  // the port is opened but nothing is sent.
  if (size < 0 || size > kMaxCertificate || (size > 0 && !certificate)) return QVKL3WF_ARGUMENT_ERR;
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  const size_t bytes = static_cast<size_t>(size);
  // Rounds up to whole chunks: 1500 bytes give 2523 / 1024 = 2, and exactly 1024 bytes give 1.
  const size_t chunks = (bytes + kChunk - 1) / kChunk;
  int32_t result = 0;
  uint8_t d[6 + kChunk];
  for (size_t i = 0; i < chunks; ++i) {
    // The last chunk takes what remains, 1500 - 1024 = 476 bytes. Subtracting the earlier chunks
    // instead of using a remainder keeps a 1024-byte certificate at 1024 rather than 0.
    const size_t length = i + 1 < chunks ? kChunk : bytes - kChunk * (chunks - 1);
    // The sub byte marks the position in the transfer. A certificate sent in one frame is marked 2
    // like a last chunk, and one of 1500 bytes is sent with 0 and then 2.
    const uint8_t sub = chunks == 1 ? 2 : i == 0 ? 0 : i + 1 == chunks ? 2 : 1;
    std::memcpy(d, kCertTag, 2);
    // Every frame repeats the tag and total size and carries its own index. The second frame of a
    // 1500-byte certificate begins 07 00 01 00 DC 05.
    PutLe16(d + 2, static_cast<uint32_t>(i));
    PutLe16(d + 4, static_cast<uint32_t>(bytes));
    std::memcpy(d + 6, certificate + kChunk * i, length);
    uint8_t reply[4];
    result = port.Exchange(0xCA, sub, d, 6 + length, reply, sizeof reply, timeout);
    if (result != 0) Pause(300);
    // Leaving the loop instead of returning makes sure that the wipe below runs after a failure as
    // well.
    if (result < 0) break;
  }
  Wipe(d, sizeof d);
  return result;
}

QVKL3WF_API int32_t QvKL3wfCom_SetCertTable(uint32_t serial, const uint8_t* table64, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (!table64) return QVKL3WF_ARGUMENT_ERR;
  // Two tag bytes come before the 64 table bytes, hence 66.
  uint8_t d[66];
  std::memcpy(d, kCertTag, 2);
  std::memcpy(d + 2, table64, 64);
  return BCommand(serial, timeout, 0xCC, 0, d, sizeof d);
}

QVKL3WF_API int32_t QvKL3wfCom_GetCertTable(uint32_t serial, uint8_t* table64, uint8_t* valid,
                                            uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (!table64 || !valid) return QVKL3WF_ARGUMENT_ERR;
  *valid = 0;
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  // A short table leaves the rest zero; a second reply without data leaves
  // the caller's table as it was.
  uint8_t table[64] = {};
  int32_t n = port.Exchange(0xCB, 0, kCertTag, 2, table, sizeof table, timeout);
  // Only a failure stops here. An empty first reply is accepted and stands for a table of zeros.
  if (n < 0) return n;
  uint8_t text[128] = {};
  n = port.Exchange(0xCE, 0, kCertTag, 2, text, sizeof text, timeout);
  port.Close();
  if (n <= 0) return n;
  // The caller's table is written only once both replies are in, so a failed second exchange
  // cannot leave a new table without its `valid` flag.
  std::memcpy(table64, table, sizeof table);
  // The search must stay within the bytes held in `text`, even if the reply announced more than
  // 128.
  const size_t held = std::min(static_cast<size_t>(n), sizeof text);
  *valid = FindBytes(text, held, "valid from") != std::string_view::npos ? 1 : 0;
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_DeleteCertTable(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  // The tag is the only data, as the command removes the stored table without naming an entry.
  return BCommand(serial, timeout, 0xCD, 0, kCertTag, 2);
}

// ---------------------------------------------------------------- time server and Bluetooth LE information

QVKL3WF_API int32_t QvKL3wfCom_SetSntpInfo(uint32_t serial, int32_t on, const char* server,
                                           uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (on != 0 && on != 1) return QVKL3WF_ARGUMENT_ERR;
  return BSequence(serial, timeout, 1, 0, [&](const uint8_t*, std::vector<uint8_t>& area, uint16_t& at) {
    // The 64 bytes hold the switch in the first two and up to 62 bytes of server name after it,
    // zero-padded. Address 0x0180 is offset 0x80 of page 1, where GetSntpInfo reads them.
    area.assign(64, 0);
    PutLe16(&area[0], static_cast<uint16_t>(on));
    PutText(&area[2], 62, server);
    at = 0x0180;
  });
}

QVKL3WF_API int32_t QvKL3wfCom_GetSntpInfo(uint32_t serial, int32_t* on, char* server, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  if (!on || !server) return QVKL3WF_ARGUMENT_ERR;
  uint8_t page[256];
  if (const int32_t rc = BPage(serial, timeout, 1, page); rc != 0) return rc;
  *on = Le16(page + 0x80);
  // `server` needs room for 62 bytes, which are copied as stored without adding a terminator.
  std::memcpy(server, page + 0x82, 62);
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_InitBleInfo(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BridgeOnly(serial, timeout); rc != 0) return rc;
  return BSequence(serial, timeout, -1, 0, [&](const uint8_t*, std::vector<uint8_t>& area, uint16_t& at) {
    // Writes a 1 followed by nine zeros. The area begins at 0x0086, right behind the six bytes
    // SetTimeInfo writes at 0x0080, so the time settings are not touched.
    area.assign(10, 0);
    area[0] = 1;
    at = 0x0086;
  });
}

}  // extern "C"
