// Fuzz target: the framed and legacy reply parsers of the collector-family
// command library with any bytes a logger or cable might send.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/KL7xLumCom/Protocol.h"

namespace kl = quorvel::kl7x;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the parser, the rest is the reply.
  const uint8_t which = data[0];
  const std::vector<uint8_t> reply(data + 1, data + size);
  kl::ErrorRecord error;
  // Outputs sized exactly as the exports' callers size them.
  static const kl::FramedCommand kCommands[] = {
      kl::cmd::kStart,         kl::cmd::kCurrent,        kl::cmd::kCode,         kl::cmd::kName,
      kl::cmd::kHeaderW7,      kl::cmd::kHeader7s,       kl::cmd::kMemoReadByte, kl::cmd::kAplMemoReadAll,
      kl::cmd::kUserMemoRead,  kl::cmd::kSecIdGet,       kl::cmd::kEeprom,       kl::cmd::kAdjustmentGet,
      kl::cmd::kAdjustHistGet, kl::cmd::kEepromCheckGet, kl::cmd::kSerial,       kl::cmd::kArmTime,
  };
  const size_t commands = sizeof kCommands / sizeof kCommands[0];
  if (which < commands * 2) {
    if (reply.size() < kl::kHeadSize) return 0;
    kl::ReplyHead head;
    if (!kl::CheckReplyHead(reply.data(), &head, error)) return 0;
    const kl::FramedCommand& c = kCommands[which % commands];
    std::vector<uint8_t> out(c.size);
    kl::ParseFramedData(c, head, reply.data() + kl::kHeadSize, reply.size() - kl::kHeadSize, out.data(),
                        which >= commands, error);
    return 0;
  }
  switch (which % 4) {
    case 0:
      if (reply.size() >= kl::legacy::kNowReply) {
        uint8_t now[8];
        kl::ParseNowData(reply.data(), which & 4, now, error);
      }
      break;
    case 1: {
      int16_t code = 0;
      kl::ParseLegacyCode(reply.data(), reply.size(), which & 4, &code, error);
      break;
    }
    case 2:
      if (reply.size() >= kl::legacy::kHeaderSerial) {
        uint8_t rec[44];
        uint32_t sum = 0;
        uint16_t count = 0;
        kl::ParseLegacyHeader(reply.data(), kl::legacy::kHeaderSerial, rec, &sum, &count, error);
      }
      break;
    default:
      if (reply.size() >= 4) kl::CheckLegacyTotal(reply.data(), 0x1234, error);
      break;
  }
  return 0;
}
