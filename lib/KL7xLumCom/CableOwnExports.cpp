// Exports that talk to the cables themselves: the USB cable's own commands
// (initialisation, information, remote code, infrared setting, operation
// memory, draining) and the raw exchange on the serial cable.
#include <algorithm>
#include <cstring>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"

namespace kl = quorvel::kl7x;
using kl::Error;
using kl::Finish;

namespace {

// One of the cable's own commands after the cable init; the reply packet.
bool OwnCommand(uint8_t command, uint8_t requestCount, uint8_t replyCount,
                const std::vector<uint8_t>& request, kl::usb::Reply* reply) {
  // The command is not sent when the init fails.
  if (!kl::usb::InitDefault()) return false;
  kl::usb::Packet p;
  p.command = command;
  p.timeoutWord = 0;
  p.requestCount = requestCount;
  p.replyField = replyCount;
  p.request = request;
  return kl::usb::CableExchange(p, true, reply);
}

// The 42-byte information record from a reply packet.
bool Information(uint8_t command, uint8_t* out) {
  // Fills out without gaps: 2 + 2 + 36 + 2 = 42 bytes, taken from bytes 12 to 53 of the packet.
  // The caller must provide all 42.
  if (!out) return false;
  kl::usb::Reply reply;
  if (!OwnCommand(command, 0, 0, {}, &reply)) return false;
  const auto& r = reply.first;
  // The only field whose byte order changes: the packet has the high byte first, the record the
  // low byte. 0x12 0x34 in the packet becomes 0x34 0x12 in out.
  kl::PutLe16(out, static_cast<uint32_t>(r[12] << 8 | r[13]));
  std::memcpy(out + 2, r.data() + 14, 2);
  std::memcpy(out + 4, r.data() + 16, 36);
  std::memcpy(out + 40, r.data() + 52, 2);
  return true;
}

}  // namespace

extern "C" {

int32_t QvKL76U_GetKL76UInfo(uint8_t* out) {
  return Finish(Information(kl::usb::kInfo, out));
}

int32_t QvKL76U_GetKL76UCode(uint8_t* out) {
  return Finish(Information(kl::usb::kCode, out));
}

int32_t QvKL76U_GetRemoteCodeForKL76U(const uint8_t* request, uint8_t* out) {
  if (!request || !out) return Finish(false);
  kl::usb::Reply reply;
  if (!OwnCommand(kl::usb::kRemote, 1, 8, {request[0]}, &reply)) return Finish(false);
  const auto& r = reply.first;
  // A remote code of zeros is no code.
  if (std::all_of(r.begin() + 14, r.begin() + 20, [](uint8_t b) { return b == 0; })) {
    // Bytes 14 to 19 are the last six of the eight that would be copied. When they are all zero,
    // out is left untouched and the call fails with a cable error, although the exchange itself
    // went well.
    Error().AddComm(kl::kErrCableOpen);
    return Finish(false);
  }
  std::memcpy(out, r.data() + 12, 8);
  return 1;
}

int32_t QvKL76U_SetKL76UIrDA(const uint8_t* setting, uint8_t* out) {
  if (!setting || !out) return Finish(false);
  kl::usb::Reply reply;
  if (!OwnCommand(kl::usb::kIrDA, 4, 4, {setting[0], setting[1], 0, 0}, &reply)) return Finish(false);
  // Stored before the comparison, so the caller sees what the cable answered even when it differs
  // from the setting and the call fails.
  out[0] = reply.first[12];
  out[1] = reply.first[13];
  return Finish(out[0] == setting[0] && out[1] == setting[1]);
}

// Makes at most five reads of up to 50 bytes and stops at the first that fails. The result is 1
// only when the very first read fails; as soon as one read succeeds it is 0.
int32_t QvKL76U_InitDummyRead(void) {
  uint32_t unused = 0;
  if (QvW7USB_WKLOpenComm(unused, 0) != QVW7USB_OK) {
    QvW7USB_WKLCloseComm();
    return 0;
  }
  int reads = 0;
  for (; reads < 5; ++reads) {
    uint8_t packet[64];
    int32_t count = 0;
    if (QvW7USB_WKLReadComm(packet, 50, count, 0) < 0) {
      Error().AddComm(kl::kErrCableRead);
      break;
    }
  }
  QvW7USB_WKLCloseComm();
  return reads == 0 ? 1 : 0;
}

}  // extern "C"

int32_t QvKL76U_InitKL76U(CKL76UInitInfo* info) {
  if (!info) {
    Error().Clear();
    return Finish(false);
  }
  // Written into the caller's own record, which therefore comes back with this switch cleared.
  info->switches[4] = 0;
  return kl::usb::Init(info->switches) ? 1 : 0;
}

int32_t QvKL76U_WROpMemory(const CWriteKL76UOpMemory* write, CReadKL76UOpMemory* read) {
  if (!write || !read) return Finish(false);
  std::vector<uint8_t> request;
  uint8_t count = 0;
  // With a first word above zero the 16 bytes go out with the command; otherwise it is sent
  // without data. The 16-byte reply is fetched either way.
  if (write->words[0] > 0) {
    request.resize(16);
    std::memcpy(request.data(), write->words, 16);
    count = 16;
  }
  kl::usb::Reply reply;
  if (!OwnCommand(kl::usb::kOpMemory, count, 16, request, &reply)) return Finish(false);
  std::memcpy(read->bytes, reply.first.data() + 12, 16);
  return 1;
}

int32_t QvKL76C_MyPacket_LumCom(uint16_t port, uint16_t baud, uint32_t timeoutMs, const uint8_t* request,
                                uint32_t requestLength, uint8_t* reply, uint32_t replyLength) {
  if (QvW7RS_WKLOpenComm(port, kl::serial::kQueueSize, kl::serial::kQueueSize, baud) != 1) return 0;
  QvW7RS_WKLFlushComm(0);
  QvW7RS_WKLFlushComm(1);
  // The request goes out before the reply buffer is looked at: with no room for a reply the call
  // returns 0, but the device has been sent the request.
  if (!request || QvW7RS_WKLWriteComm(request, static_cast<int32_t>(requestLength)) <= 0) return 0;
  if (replyLength == 0 || !reply) return 0;
  const int32_t result =
      QvW7RS_WKLReadComm(static_cast<int32_t>(timeoutMs), reply, static_cast<int32_t>(replyLength), 100);
  // A failed read overwrites the whole buffer, so no part of a broken reply can pass for data.
  if (result != 1) std::memset(reply, 0xFF, replyLength);
  return result == 1 ? 1 : 0;
}
