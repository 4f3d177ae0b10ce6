// Reading exports of the two cable families: the serial cable (QvKL76C_) and
// the USB cable (QvKL76U_), each one framed command.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"

namespace kl = quorvel::kl7x;
namespace cmd = quorvel::kl7x::cmd;
using kl::Error;
using kl::Finish;
using kl::FramedCommand;
using kl::State;

namespace {

using Bytes = std::vector<uint8_t>;

// In milliseconds. The block timeout also serves the EEPROM check on both cables and the USB read
// of the whole memo.
constexpr int32_t kSerialTimeout = 2000;
constexpr int32_t kCableTimeout = 1000;
constexpr int32_t kBlockTimeout = 5000;

Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// Low byte first: 0x01020304 gives 04 03 02 01, and -1 gives four bytes of FF.
Bytes Le32Bytes(int32_t v) {
  Bytes b(4);
  kl::PutLe32(b.data(), static_cast<uint32_t>(v));
  return b;
}

// Common path of the plain serial reads: old errors are cleared, then one exchange is made. A null
// out fails before anything is sent. The size of out is not passed, so the caller must have room
// for the whole reply of the command.
int32_t SerialRead(const FramedCommand& c, uint8_t sub, const Bytes& data, int32_t timeoutMs, void* out) {
  Error().Clear();
  if (!out) return Finish(false);
  return Finish(kl::serial::Exchange(c, sub, data, timeoutMs, out));
}

// Unlike SerialRead this does not clear the recorded errors itself. With init the exchange starts
// with the cable init.
int32_t UsbRead(const FramedCommand& c, uint8_t sub, const Bytes& data, int32_t timeoutMs, void* out,
                bool init) {
  if (!out) return Finish(false);
  return Finish(kl::usb::Exchange(c, sub, data, timeoutMs, out, init));
}

// The request data of a header command: the wanted count io[1], low byte first.
Bytes HeaderRequest(const int16_t io[2]) {
  // 0x0102 is sent as 02 01. The detour over uint16_t keeps the sign of a negative count out of
  // the shift.
  return {static_cast<uint8_t>(io[1]), static_cast<uint8_t>(static_cast<uint16_t>(io[1]) >> 8)};
}

// The serial header exports: the header into rec, io[0] the reply length;
// the remembered data length from the record. The port stays open when
// `keepOpen(ok)` says so.
template <typename KeepOpen>
bool SerialHeader(const FramedCommand& c, int16_t io[2], uint8_t* rec, size_t clear, size_t countAt,
                  KeepOpen keepOpen) {
  Error().Clear();
  if (!io || !rec) return false;
  // The caller must own at least `clear` bytes. A request that fails leaves them zero and io[0] as
  // it was.
  std::memset(rec, 0, clear);
  kl::ReplyHead head;
  if (!kl::serial::Request(c.code, 0, HeaderRequest(io), kSerialTimeout, true, &head)) return false;
  io[0] = static_cast<int16_t>(head.length);
  const bool ok = kl::serial::Collect(c, head, kSerialTimeout, rec);
  // SerialRawData needs this length to recognise the last block, so a serial header has to be read
  // before the raw data. It is taken over even when the collect failed.
  State().rememberedLength = kl::Le16(rec + countAt);
  // keepOpen is asked only after a good collect, so it can take into account errors recorded up to
  // then. A failed collect closes the port in any case.
  if (!ok || !keepOpen()) kl::serial::Close();
  return ok;
}

// The USB header exports: (the cable init when `init`,) the break, the
// header into rec, io[0] the reply length.
bool UsbHeader(const FramedCommand& c, int16_t io[2], uint8_t* rec, size_t clear, bool init) {
  if (!io || !rec) return false;
  std::memset(rec, 0, clear);
  // The order is init, break, request, and a failing step stops the rest. Without `init` the cable
  // must already have been set up by an earlier call.
  if ((init && !kl::usb::InitDefault()) || !kl::usb::BreakW7()) return false;
  kl::ReplyHead head;
  // A reply with any other status is a failure, and io[0] then keeps the caller's value. The
  // remembered length is not touched on this path; only the serial one uses it.
  if (!kl::usb::Request(c.code, 0, HeaderRequest(io), kCableTimeout, &head) || head.status != kl::kAccepted)
    return false;
  io[0] = static_cast<int16_t>(head.length);
  return kl::usb::Collect(c, head, rec);
}

// The serial raw-data exports: one block of at most 1024 bytes into buf.
static_assert(kl::kBlockSize + 2 <= 1044, "a block and its sum fit before the buffer's sum bytes");
// Fetches the block after an ACK (0x06) when ack is set, or a NAK (0x15) otherwise. req[1] is the
// block's number, counted from 0, and buf must hold KL7X_BLOCK_BUFFER_SIZE bytes, since all of
// them are cleared first. The port stays open between blocks.
int32_t SerialRawData(int32_t req[2], uint8_t* buf, int32_t ack, int32_t close) {
  static const Bytes kRequestData = Zeros(2);
  Error().Clear();
  if (!req || !buf) return Finish(false);
  std::memset(buf, 0, KL7X_BLOCK_BUFFER_SIZE);
  bool ok = false;
  kl::ReplyHead head;
  if (kl::serial::Request(0x41, ack ? 0x06 : 0x15, kRequestData, kBlockTimeout, false, &head)) {
    // A block holds 1024 bytes at most: a longer one would run over the
    // buffer's sum and status bytes.
    if (head.length >= 1 && head.length <= kl::kBlockSize) {
      const uint32_t block = static_cast<uint32_t>(req[1]);
      // With a remembered length of 2500, blocks 0 and 1 reach 1024 and 2048 and more is to come;
      // block 2 reaches 3072 and is the last. The sum is made in 64 bits so that the highest block
      // number does not wrap to 0.
      const bool last = (static_cast<uint64_t>(block) + 1) * kl::kBlockSize >= State().rememberedLength;
      // The data and their sum land in the caller's buffer (the sum well
      // before its sum and status bytes); the sum's two bytes are cleared
      // again, and a block that fails leaves the buffer clear.
      ok = kl::serial::Receive(buf, head.length + 2u, kBlockTimeout);
      if (ok && kl::Sum16(buf, head.length, head.partialSum) != kl::Le16(buf + head.length)) {
        Error().AddFramed(kl::kErrSum);
        ok = false;
      }
      if (ok) {
        buf[head.length] = buf[head.length + 1] = 0;
        buf[KL7X_BLOCK_STATUS] = head.status;
      } else {
        std::memset(buf, 0, head.length + 2u);
      }
      // After a good block that is not the last, the port is left open for the next call.
      if (last || !ok) kl::serial::Close();
    } else {
      // A length out of range is not read at all; the buffer stays clear and the call fails.
      kl::serial::Close();
    }
  }
  // Lets the caller end the transfer early. After the last block this is a second Close in the
  // same call, so Close must accept being called twice.
  if (close) kl::serial::Close();
  return Finish(ok);
}

// The USB raw-data exports: phase 1, then the data and sum in pieces of at
// most 116 bytes, each one exchange; the pieces' sum against the sum sent.
int32_t UsbRawData(uint16_t req[2], uint8_t* buf, int32_t ack, int32_t cableTimeoutMs) {
  if (!req || !buf) return Finish(false);
  std::memset(buf, 0, KL7X_BLOCK_BUFFER_SIZE);
  // A call without ack sets up the cable first; one with ack goes on in the running transfer.
  if (!ack && !kl::usb::InitDefault()) return 0;
  kl::ReplyHead head;
  // The timeout given by the caller applies to this request only; the pieces below wait for
  // kHostWaitMs. The status is not judged here but handed on in the buffer.
  if (!kl::usb::Request(0x41, ack ? 0x06 : 0x15, Zeros(2), cableTimeoutMs, &head)) return Finish(false);
  if (head.length < 1 || head.length > kl::kBlockSize) return Finish(false);
  const size_t total = head.length + 2u;
  // Pieces gather here first, so a transfer that breaks off leaves no partial data in the caller's
  // buffer.
  Bytes staged(total, 0);
  // A full block is 1024 + 2 = 1026 bytes: eight pieces of 116 make 928, and a ninth brings the
  // remaining 98.
  for (size_t at = 0; at < total; at += kl::usb::kMaxCollect) {
    const size_t piece = std::min(total - at, kl::usb::kMaxCollect);
    // Overwritten for each piece, so the caller finds the size of the last one asked for, 98 after
    // a full block.
    req[0] = static_cast<uint16_t>(piece);
    kl::usb::Packet p;
    p.command = kl::usb::kCollect;
    p.replyField = static_cast<uint8_t>(piece);
    kl::usb::Reply reply;
    // A piece that does not come whole fails the block: only the sum would
    // guard it otherwise.
    if (!kl::usb::LoggerExchange(p, kl::usb::kHostWaitMs, &reply) || reply.data.size() < piece) {
      // Here the status is the only thing the buffer holds; data and sum bytes are still zero.
      buf[KL7X_BLOCK_STATUS] = head.status;
      return Finish(false);
    }
    std::copy_n(reply.data.begin(), piece, staged.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::memcpy(buf, staged.data(), head.length);
  // The sum always goes to this fixed place, however short the block is. The serial path leaves no
  // sum in the buffer.
  buf[1044] = staged[head.length];
  buf[1045] = staged[head.length + 1u];
  buf[KL7X_BLOCK_STATUS] = head.status;
  // Checked after the copy: on a sum error the data are already in buf, where the serial path
  // would have cleared them. Callers must go by the result, not by the contents.
  if (kl::Sum16(staged.data(), head.length, head.partialSum) != kl::Le16(staged.data() + head.length)) {
    Error().AddFramed(kl::kErrSum);
    return Finish(false);
  }
  return 1;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- serial cable

int32_t QvKL76C_GetW7SRNumber_LumCom(int32_t* serial) {
  return SerialRead(cmd::kSerial, 0, Zeros(2), kSerialTimeout, serial);
}

int32_t QvKL76C_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen) {
  // A null rec is passed on as null for SerialHeader to refuse. Otherwise 72 bytes are cleared and
  // the data length is read from bytes 68 and 69.
  return Finish(
      SerialHeader(cmd::kHeader7s, io, rec ? rec->bytes : nullptr, 72, 68, [&] { return keepOpen != 0; }));
}

int32_t QvKL76C_Get7sHeader_GetData_LumCom(int16_t io[2], CGet7sHeader_Data* rec) {
  // The port stays open after a good read; the overall code stays clear.
  return Finish(SerialHeader(cmd::kHeader7s, io, rec ? rec->bytes : nullptr, 72, 68, [] { return true; }));
}

int32_t QvKL76C_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen) {
  // sizeof does not evaluate rec, so a null one does no harm here. The port stays open only if the
  // caller wants it and no error code has been recorded during the exchange.
  return Finish(SerialHeader(cmd::kHeaderW7, io, rec ? rec->bytes : nullptr, sizeof(rec->bytes), 64,
                             [&] { return keepOpen != 0 && !Error().AnyCode(); }));
}

int32_t QvKL76C_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack, int32_t close) {
  return SerialRawData(req, buf, ack, close);
}

int32_t QvKL76C_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack, int32_t close) {
  return SerialRawData(req, buf, ack, close);
}

int32_t QvKL76C_Get7sChgComSpeed_LumCom(int32_t code) {
  Error().Clear();
  // Only the low byte of code is sent, and no buffer is given for reply data.
  return Finish(kl::serial::Exchange(cmd::kSpeed, 0, {static_cast<uint8_t>(code)}, kSerialTimeout, nullptr));
}

int32_t QvKL76C_Get77iAplMemoAll_LumCom(void* buf) {
  return SerialRead(cmd::kAplMemoReadAll, 0, Zeros(4), kSerialTimeout, buf);
}

int32_t QvKL76C_GetW7Code_LumCom(void* out) {
  return SerialRead(cmd::kCode, 0, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_Get7sCode_LumCom(void* out) {
  // Shares its command with the W7 and 77i codes: subcommand 1 marks this one, while those two
  // send 0 and differ in two or four data bytes.
  return SerialRead(cmd::kCode, 1, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_Get77iCode_LumCom(void* out) {
  return SerialRead(cmd::kCode, 0, Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_GetW7MachineName_LumCom(void* out) {
  return SerialRead(cmd::kName, 0, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_GetW7MemoReadAll_LumCom(void* out) {
  return SerialRead(cmd::kMemoReadAll, 0, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_Get7sGetArmTime_LumCom(void* out) {
  return SerialRead(cmd::kArmTime, 0, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_Get7sCrtData_LumCom(void* out) {
  return SerialRead(cmd::kCurrent, 0, Zeros(2), kSerialTimeout, out);
}

int32_t QvKL76C_Get7iSecID_LumCom(void* out) {
  return SerialRead(cmd::kSecIdGet, 0, Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_Get7iIrDAEnable_LumCom(void* out) {
  return SerialRead(cmd::kIrDAGet, 0, {0x80, 0, 0, 0}, kSerialTimeout, out);
}

int32_t QvKL76C_Get7iEEPROM_LumCom(void* out) {
  return SerialRead(cmd::kEeprom, 0, Zeros(4), kSerialTimeout, out);
}

// A second exported name for the same function. The alias names its target by symbol, so the
// target must be defined in this file and keep its unmangled C name.
int32_t QvKL76C_Get77iEEPROM_LumCom(void* out) __attribute__((alias("QvKL76C_Get7iEEPROM_LumCom")));

int32_t QvKL76C_Get7iEEPROMTest_LumCom(int32_t arg, void* out) {
  return SerialRead(cmd::kEepromTest, 0, Le32Bytes(arg), kSerialTimeout, out);
}

int32_t QvKL76C_Get7iUserMemo_LumCom(int32_t addr, void* out) {
  // Only the low byte of the address is sent: 0x105 would read address 5.
  return SerialRead(cmd::kUserMemoRead, 0, {static_cast<uint8_t>(addr), 0, 0, 0}, kSerialTimeout, out);
}

int32_t QvKL76C_Get7iUserMemoAll_LumCom(void* out) {
  return SerialRead(cmd::kUserMemoReadAll, 0, Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_Get77iAdjustment_LumCom(void* out) {
  return SerialRead(cmd::kAdjustmentGet, 0, Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_Get77iAdjustmentHist_LumCom(void* out, int32_t index) {
  // The index travels as the subcommand, so only its low eight bits count.
  return SerialRead(cmd::kAdjustHistGet, static_cast<uint8_t>(index), Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_Get77iSensor_LumCom(void* out) {
  return SerialRead(cmd::kSensorGet, 0, Zeros(4), kSerialTimeout, out);
}

int32_t QvKL76C_GetW77iEEPROMCheck_LumCom(void* out) {
  return SerialRead(cmd::kEepromCheckGet, 0, Zeros(4), kBlockTimeout, out);
}

// ---------------------------------------------------------------- USB cable

int32_t QvKL76U_GetW7SRNumber_LumCom(int32_t* serial) {
  // Does no cable init of its own and so relies on an earlier one, as do the other USB calls here
  // that pass false.
  return UsbRead(cmd::kSerial, 0, Zeros(2), kCableTimeout, serial, false);
}

int32_t QvKL76U_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec) {
  return Finish(UsbHeader(cmd::kHeader7s, io, rec ? rec->bytes : nullptr, 72, true));
}

int32_t QvKL76U_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec) {
  // Leaves out the cable init that the 7s header does, but still sends the break before the
  // request.
  return Finish(UsbHeader(cmd::kHeaderW7, io, rec ? rec->bytes : nullptr, sizeof(rec->bytes), false));
}

int32_t QvKL76U_Get7sRawData_LumCom(uint16_t req[2], uint8_t* buf, int32_t ack) {
  return UsbRawData(req, buf, ack, kCableTimeout);
}

int32_t QvKL76U_GetW7RawData_LumCom(uint16_t req[2], uint8_t* buf, int32_t ack) {
  // Waits up to five seconds for the head of a block, where the 7s call allows one.
  return UsbRawData(req, buf, ack, kBlockTimeout);
}

int32_t QvKL76U_Get7sChgComSpeed_LumCom(int32_t code) {
  return Finish(
      kl::usb::Exchange(cmd::kSpeed, 0, {static_cast<uint8_t>(code)}, kCableTimeout, nullptr, true));
}

int32_t QvKL76U_Get77iAplMemoAll_LumCom(void* buf) {
  return UsbRead(cmd::kAplMemoReadAll, 0, Zeros(4), kCableTimeout, buf, true);
}

int32_t QvKL76U_GetW7Code_LumCom(void* out) {
  return UsbRead(cmd::kCode, 0, Zeros(2), kCableTimeout, out, false);
}

int32_t QvKL76U_Get7sCode_LumCom(void* out) {
  return UsbRead(cmd::kCode, 1, Zeros(2), kCableTimeout, out, true);
}

int32_t QvKL76U_Get77iCode_LumCom(void* out) {
  // Differs from the W7 code call only in the cable init; the serial 77i call sends four data
  // bytes, this one two.
  return UsbRead(cmd::kCode, 0, Zeros(2), kCableTimeout, out, true);
}

int32_t QvKL76U_GetW7MachineName_LumCom(void* out) {
  return UsbRead(cmd::kName, 0, Zeros(2), kCableTimeout, out, false);
}

int32_t QvKL76U_GetW7MemoReadAll_LumCom(void* out) {
  // Sent without data, where the serial call sends two zero bytes.
  return UsbRead(cmd::kMemoReadAll, 0, {}, kBlockTimeout, out, false);
}

int32_t QvKL76U_Get7sGetArmTime_LumCom(void* out) {
  return UsbRead(cmd::kArmTime, 0, {}, kCableTimeout, out, true);
}

int32_t QvKL76U_Get7sCrtData_LumCom(void* out) {
  // Four zero bytes here, two on the serial cable, so the two calls cannot simply share their
  // request data.
  return UsbRead(cmd::kCurrent, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get7iSecID_LumCom(void* out) {
  return UsbRead(cmd::kSecIdGet, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get7iIrDAEnable_LumCom(void* out) {
  return UsbRead(cmd::kIrDAGet, 0, {0x80, 0, 0, 0}, kCableTimeout, out, true);
}

int32_t QvKL76U_Get7iEEPROM_LumCom(void* out) {
  return UsbRead(cmd::kEeprom, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get77iEEPROM_LumCom(void* out) __attribute__((alias("QvKL76U_Get7iEEPROM_LumCom")));

int32_t QvKL76U_Get7iEEPROMTest_LumCom(int32_t arg, void* out) {
  return UsbRead(cmd::kEepromTest, 0, Le32Bytes(arg), kCableTimeout, out, true);
}

int32_t QvKL76U_Get7iUserMemo_LumCom(int32_t addr, void* out) {
  return UsbRead(cmd::kUserMemoRead, 0, {static_cast<uint8_t>(addr), 0, 0, 0}, kCableTimeout, out, true);
}

int32_t QvKL76U_Get7iUserMemoAll_LumCom(void* out) {
  return UsbRead(cmd::kUserMemoReadAll, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get77iAdjustment_LumCom(void* out) {
  return UsbRead(cmd::kAdjustmentGet, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get77iAdjustmentHist_LumCom(void* out, int32_t index) {
  return UsbRead(cmd::kAdjustHistGet, static_cast<uint8_t>(index), Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_Get77iSensor_LumCom(void* out) {
  return UsbRead(cmd::kSensorGet, 0, Zeros(4), kCableTimeout, out, true);
}

int32_t QvKL76U_GetW77iEEPROMCheck_LumCom(void* out) {
  return UsbRead(cmd::kEepromCheckGet, 0, Zeros(4), kBlockTimeout, out, true);
}

}  // extern "C"

int32_t QvKL76U_GetW7MemoReadByte_LumCom(uint8_t addr, uint8_t& value) {
  // The reply goes straight into a single byte, so the command must bring back no more than one
  // byte of data.
  return UsbRead(cmd::kMemoReadByte, 0, {addr, 0}, kCableTimeout, &value, false);
}

int32_t QvKL76U_SendW7BrkCmd_LumCom() {
  // Sends the break alone, without a cable init; UsbHeader does the same step itself before it
  // asks for a header.
  return kl::usb::BreakW7() ? 1 : 0;
}
