// Legacy-protocol exports of the two cable families: single command bytes,
// fixed replies, the 60-byte header and the download checked by a running
// 32-bit sum.
#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "platform/Clock.h"

namespace kl = quorvel::kl7x;
namespace lg = quorvel::kl7x::legacy;
using kl::Error;
using kl::Finish;

namespace {

using Bytes = std::vector<uint8_t>;

// Longest reply wait, in milliseconds. It covers the header and download reads, where the logger
// may need time before the first byte.
constexpr int32_t kLong = 5000;
constexpr int32_t kDrainMs = 50;

// ---- serial cable

// Sends the bytes and reads `reply` bytes within timeoutMs (none when 0).
bool SerialStep(const Bytes& request, uint8_t* reply, size_t n, int32_t timeoutMs) {
  // Open() runs before every step, so a sequence can go on after a Close(), as the second try of
  // SerialBreak does. Steps within one sequence count on Open() accepting a port that is already
  // open.
  if (!kl::serial::Open() || !kl::serial::Send(request.data(), request.size())) return false;
  return n == 0 || kl::serial::Receive(reply, n, timeoutMs);
}

// The legacy break, which also reads the current readings: two tries; the
// port stays open after success.
bool SerialBreak(uint8_t* now) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Only six bytes are cleared and used, though callers pass eight. Clearing on each try keeps
    // values from a failed first try out of the second.
    std::memset(now, 0, 6);
    uint8_t r[lg::kNowReply] = {};
    if (SerialStep({lg::kNowData}, r, sizeof r, 500) && kl::ParseNowData(r, false, now, Error())) {
      quorvel::platform::Wait(10);
      return true;
    }
    // A failed try gives up the port, so the next SerialStep, here or in the caller, starts on a
    // newly opened one.
    kl::serial::Close();
  }
  Error().SetFailed();
  return false;
}

// ---- USB cable

kl::usb::Packet LegacyPacket(uint8_t command, const Bytes& request, size_t replyBytes) {
  kl::usb::Packet p;
  p.command = command;
  p.request = request;
  // Both sizes travel in one byte, so neither the request nor the expected reply may exceed 255
  // bytes.
  p.requestCount = static_cast<uint8_t>(request.size());
  p.replyField = static_cast<uint8_t>(replyBytes);
  return p;
}

// One legacy step through the cable: the request bytes, `n` reply bytes.
bool UsbStep(uint8_t command, const Bytes& request, size_t n, Bytes* reply,
             int32_t waitMs = kl::usb::kHostWaitMs) {
  kl::usb::Reply r;
  if (!kl::usb::LoggerExchange(LegacyPacket(command, request, n), waitMs, &r)) return false;
  // A short reply fails the step, while a longer one is accepted and cut to n bytes.
  if (r.data.size() < n) return false;
  if (reply) reply->assign(r.data.begin(), r.data.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

// Reads `n` bytes of the pending reply in pieces of at most 116 bytes.
bool UsbCollectPieces(uint8_t* out, size_t n) {
  // A full 1024-byte block takes nine requests: eight of 116 bytes (928) and a last one of 96. The
  // 4-byte total takes a single request.
  for (size_t at = 0; at < n; at += kl::usb::kMaxCollect) {
    const size_t piece = std::min(n - at, kl::usb::kMaxCollect);
    Bytes bytes;
    if (!UsbStep(kl::usb::kCollect, {}, piece, &bytes, kLong)) return false;
    std::memcpy(out + at, bytes.data(), piece);
  }
  return true;
}

// Unlike SerialBreak, this keeps the link open between tries. It builds its own packet because
// UsbStep has no way to set cableWord.
bool UsbBreak(uint8_t* now) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::memset(now, 0, 6);
    kl::usb::Packet p = LegacyPacket(kl::usb::kPass, {lg::kNowData}, lg::kNowReply);
    p.cableWord = 10;
    kl::usb::Reply r;
    if (kl::usb::LoggerExchange(p, kl::usb::kHostWaitMs, &r) && r.data.size() >= lg::kNowReply &&
        kl::ParseNowData(r.data.data(), true, now, Error())) {
      quorvel::platform::Wait(10);
      return true;
    }
  }
  Error().SetFailed();
  return false;
}

// The legacy download after the header: `count` data bytes (more than 0) in
// blocks of up to 1024 bytes, each block copied whole into out, then the
// logger's 4-byte total checked against the running sum that the record
// `rec` carries on. `read(to, n)` reads n bytes of the reply.
template <typename Read>
bool LegacyDownload(const uint8_t* rec, uint16_t count, uint8_t* out, Read read) {
  // The sum starts from the value the header call stored in bytes 4 to 7, so the header bytes
  // count towards the logger's total too.
  uint32_t sum = kl::Le32(rec + 4);
  std::vector<uint8_t> block(kl::kBlockSize);
  for (size_t at = 0; at < count; at += kl::kBlockSize) {
    // With a count of 2500 the blocks read are 1024, 1024 and 452 bytes. As each is copied whole,
    // out needs room for 3072 bytes, the count rounded up to a full block.
    const size_t n = std::min<size_t>(count - at, kl::kBlockSize);
    // Without this, the tail of a short last block would hand the caller bytes of the block before
    // it. The padding is not summed, since the sum takes only n bytes.
    std::fill(block.begin(), block.end(), 0);
    if (!read(block.data(), n)) return false;
    sum = kl::AddToRunningSum(sum, block.data(), n);
    std::memcpy(out + at, block.data(), kl::kBlockSize);
  }
  // The total follows the data in the same reply and is not part of the sum. By now out is already
  // filled, so a mismatch is reported only through the result.
  uint8_t total[lg::kTotalSize] = {};
  return read(total, sizeof total) && kl::CheckLegacyTotal(total, sum, Error());
}

// Writes the count and the running sum into the legacy download record.
void PutDownloadRecord(int16_t rec[4], uint16_t count, uint32_t sum) {
  auto* bytes = reinterpret_cast<uint8_t*>(rec);
  // Bytes 0 and 1 hold the count, 2 and 3 stay zero, and 4 to 7 hold the sum, low byte first. A
  // count of 2500 (0x09C4) is stored as C4 09 00 00.
  std::memset(bytes, 0, 8);
  kl::PutLe16(bytes, count);
  kl::PutLe32(bytes + 4, sum);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- serial cable

int32_t QvKL76C_Get7Code_LumCom(int16_t* code) {
  Error().Clear();
  if (!code) return Finish(false);
  uint8_t now[8];
  // The break's result is ignored: the model code is requested even after two failed tries, with
  // SerialStep opening the port again.
  SerialBreak(now);
  uint8_t r[2] = {};
  const bool ok =
      SerialStep({lg::kModelCode}, r, sizeof r, 2000) && kl::ParseLegacyCode(r, 2, false, code, Error());
  kl::serial::Close();
  return Finish(ok);
}

int32_t QvKL76C_Get7NowData_LumCom(CGet7NowData_Data* now) {
  Error().Clear();
  if (!now) return Finish(false);
  uint8_t values[8] = {};
  if (SerialBreak(values)) {
    std::memcpy(now->bytes, values, 6);
    // This path skips Finish, so an error noted by a failed first try is reset here.
    Error().overall = 0;
    return 1;
  }
  // Last attempt, with a longer wait than the break allows. If no reply comes, the caller's
  // readings are overwritten with zeros.
  std::memset(values, 0, 6);
  uint8_t r[lg::kNowReply] = {};
  const bool ok =
      SerialStep({lg::kNowData}, r, sizeof r, 1000) && kl::ParseNowData(r, false, values, Error());
  kl::serial::Close();
  std::memcpy(now->bytes, values, 6);
  return Finish(ok);
}

int32_t QvKL76C_Get7ChgUnit_LumCom(int32_t unit) {
  Error().Clear();
  uint8_t now[8];
  SerialBreak(now);
  // The low byte of unit is itself the command, so 300 would go out as 44. No reply is awaited,
  // and success means only that the byte was sent.
  const bool ok = SerialStep({static_cast<uint8_t>(unit)}, nullptr, 0, 0);
  // Closing purges the line's queues: the byte leaves first.
  quorvel::platform::Wait(kDrainMs);
  kl::serial::Close();
  return Finish(ok);
}

int32_t QvKL76C_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr) {
  Error().Clear();
  if (!rec || !hdr) return Finish(false);
  uint8_t now[8];
  SerialBreak(now);
  uint8_t ack = 0;
  uint8_t header[lg::kHeaderSerial] = {};
  // The acknowledge must be answered before the data request goes out. The header is then the
  // start of a reply that continues with the recorded data.
  const bool ok = SerialStep({lg::kAcknowledge}, &ack, 1, kLong) &&
                  SerialStep({lg::kRequestData}, nullptr, 0, 0) &&
                  kl::serial::Receive(header, sizeof header, kLong);
  if (!ok) {
    kl::serial::Close();
    return Finish(false);
  }
  uint32_t sum = 0;
  uint16_t count = 0;
  kl::ParseLegacyHeader(header, sizeof header, hdr->bytes, &sum, &count, Error());
  // The port stays open on success, because the raw data call reads on from the same reply.
  // Closing it here would lose the data.
  PutDownloadRecord(rec, count, sum);
  return 1;
}

int32_t QvKL76C_Get7RecRawData_LumCom(int16_t rec[4], uint8_t* out) {
  Error().Clear();
  if (!rec || !out) return Finish(false);
  const auto* record = reinterpret_cast<const uint8_t*>(rec);
  // The count is read as unsigned: 40000 appears to the caller as -25536 in rec[0] but is used
  // here as 40000.
  const uint16_t count = kl::Le16(record);
  if (count == 0) return Finish(false);
  // Reads with Receive directly, without a break or any new command, since the data is already on
  // its way after the header. The rec passed in must be the one filled by the header call.
  const bool ok = LegacyDownload(record, count, out,
                                 [](uint8_t* to, size_t n) { return kl::serial::Receive(to, n, kLong); });
  kl::serial::Close();
  return Finish(ok);
}

int32_t QvKL76C_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                    int32_t a6) {
  Error().Clear();
  uint8_t now[8];
  SerialBreak(now);
  const auto block = kl::LegacySettingsBlock(a1, a2, a3, a4, a5, a6);
  uint8_t r = 0;
  // Each step runs only if the one before was answered. The reply byte's value is not examined, so
  // success means three answers arrived.
  const bool ok = SerialStep({lg::kRecordStart}, &r, 1, 2000) &&
                  SerialStep(Bytes(block.begin(), block.end()), &r, 1, 2000) &&
                  SerialStep({lg::kRecordClose}, &r, 1, 1000);
  kl::serial::Close();
  return Finish(ok);
}

// ---------------------------------------------------------------- USB cable

int32_t QvKL76U_Get7Code_LumCom(int16_t* code) {
  if (!code) return Finish(false);
  // A failed init returns 0 directly, leaving the error state as InitDefault set it.
  if (!kl::usb::InitDefault()) return 0;
  uint8_t now[8];
  UsbBreak(now);
  Bytes r;
  return Finish(UsbStep(kl::usb::kPass, {lg::kModelCode}, 2, &r) &&
                kl::ParseLegacyCode(r.data(), r.size(), true, code, Error()));
}

int32_t QvKL76U_Get7NowData_LumCom(CGet7NowData_Data* now) {
  if (!now) return Finish(false);
  if (!kl::usb::InitDefault()) return 0;
  uint8_t values[8] = {};
  if (UsbBreak(values)) {
    std::memcpy(now->bytes, values, 6);
    Error().overall = 0;
    return 1;
  }
  std::memset(values, 0, 6);
  Bytes r;
  const bool ok = UsbStep(kl::usb::kPass, {lg::kNowData}, lg::kNowReply, &r) &&
                  kl::ParseNowData(r.data(), true, values, Error());
  std::memcpy(now->bytes, values, 6);
  return Finish(ok);
}

int32_t QvKL76U_Get7ChgUnit_LumCom(int32_t unit) {
  if (!kl::usb::InitDefault()) return 0;
  uint8_t now[8];
  UsbBreak(now);
  // Here one reply byte is awaited and dropped, whereas the serial version waits for none.
  return Finish(UsbStep(kl::usb::kPass, {static_cast<uint8_t>(unit)}, 1, nullptr));
}

int32_t QvKL76U_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr) {
  if (!rec || !hdr) return Finish(false);
  int16_t code = 0;
  // The code and result are discarded, but the call still runs its own init, break and model-code
  // request before the header sequence.
  QvKL76U_Get7Code_LumCom(&code);
  if (!kl::usb::InitDefault()) return 0;
  uint8_t now[8];
  UsbBreak(now);
  Bytes header;
  if (!UsbStep(kl::usb::kPass, {lg::kAcknowledge}, 1, nullptr) ||
      !UsbStep(kl::usb::kPassNoReply, {lg::kRequestData}, 0, nullptr)) {
    return Finish(false);
  }
  // The cable collects the 60 header bytes as 52 and 12 (the continuation
  // packet's first twelve), all of which go into the sum.
  kl::usb::Reply r;
  // UsbStep would cut the reply to the 60 bytes asked for, yet the sum needs the extra ones too
  // (52 + 12 = 64), so the exchange is made directly.
  if (!kl::usb::LoggerExchange(LegacyPacket(kl::usb::kCollect, {}, lg::kHeaderSerial), kl::usb::kHostWaitMs,
                               &r) ||
      r.data.size() < lg::kHeaderSerial) {
    return Finish(false);
  }
  uint8_t bytes[lg::kHeaderUsb] = {};
  // The smaller size limits the copy, and bytes the cable did not deliver stay zero.
  std::copy_n(r.data.begin(), std::min(r.data.size(), sizeof bytes), bytes);
  uint32_t sum = 0;
  uint16_t count = 0;
  kl::ParseLegacyHeader(bytes, sizeof bytes, hdr->bytes, &sum, &count, Error());
  PutDownloadRecord(rec, count, sum);
  return 1;
}

int32_t QvKL76U_Get7RecRawData_LumCom(int16_t rec[4], uint8_t* out) {
  if (!rec || !out) return Finish(false);
  const auto* record = reinterpret_cast<const uint8_t*>(rec);
  const uint16_t count = kl::Le16(record);
  if (count == 0) return Finish(false);
  // No init or break comes first: the pieces are collected from the reply that the header call
  // left pending.
  return Finish(LegacyDownload(record, count, out, UsbCollectPieces));
}

int32_t QvKL76U_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                    int32_t a6) {
  int16_t code = 0;
  QvKL76U_Get7Code_LumCom(&code);
  if (!kl::usb::InitDefault()) return 0;
  uint8_t now[8];
  UsbBreak(now);
  const auto block = kl::LegacySettingsBlock(a1, a2, a3, a4, a5, a6);
  return Finish(UsbStep(kl::usb::kPass, {lg::kRecordStart}, 1, nullptr) &&
                UsbStep(kl::usb::kPass, Bytes(block.begin(), block.end()), 1, nullptr) &&
                UsbStep(kl::usb::kPass, {lg::kRecordClose}, 1, nullptr));
}

}  // extern "C"

// Writes straight into the caller's readings, so a failed call changes them as well. UsbBreak has
// already marked the failure, hence the plain 0.
int32_t QvKL76U_Send7BrkCmd_LumCom(CGet7NowData_Data* now) {
  if (!now) return Finish(false);
  return UsbBreak(now->bytes) ? 1 : 0;
}
