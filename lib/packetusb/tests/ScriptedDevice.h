// A vendor-USB logger for the reply fuzz targets: each request is answered
// by the next scripted chunk, and the requests that take data packets get
// the chunks after it ('A' streams the rest; 'U', 'W', 'm' and 0x60 take one).
// A chunk's flags bit 0 keeps the data number of the chunk (else the
// request's is echoed), bit 1 keeps its command byte (else echoed).
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <vector>

#include "sim/VendorDevice.h"

namespace replyfuzz {

struct Chunk {
  uint8_t flags;
  std::vector<uint8_t> bytes;
};

class ScriptedDevice : public quorvel::sim::VendorDevice {
 public:
  std::deque<Chunk> chunks;

 protected:
  void OnPacket(const uint8_t* data, int32_t length) override {
    if (length == 64 && data[4] == 1 && data[5] == 0 && !continuation_) {
      continuation_ = true;  // the data packet of a two-packet request follows
      return;
    }
    continuation_ = false;
    if (chunks.empty()) return;
    Chunk reply = Next();
    if (!(reply.flags & 1) && reply.bytes.size() >= 8) {
      reply.bytes[6] = data[6];
      reply.bytes[7] = data[7];
    }
    if (!(reply.flags & 2) && !reply.bytes.empty()) reply.bytes[0] = data[0];
    uint8_t packet[64] = {};
    if (!reply.bytes.empty()) std::memcpy(packet, reply.bytes.data(), reply.bytes.size());
    QueueData(packet, reply.bytes.size());  // the reply as it stands, short ones included
    // A download streams the rest; a block read takes one data packet.
    const uint8_t command = data[0];
    const bool oneData = command == 'W' || command == 'U' || command == 'm' || command == 0x60;
    for (int32_t k = 1; !chunks.empty() && (command == 'A' || (oneData && k == 1)); ++k) {
      const Chunk c = Next();
      std::memset(packet, 0, 64);
      if (!c.bytes.empty()) std::memcpy(packet, c.bytes.data(), c.bytes.size());
      if (command == 'A')
        QueueStream(packet, k, c.bytes.size());
      else
        QueueData(packet, c.bytes.size());
    }
  }

 private:
  Chunk Next() {
    Chunk c = chunks.front();
    chunks.pop_front();
    return c;
  }
  bool continuation_ = false;
};

}  // namespace replyfuzz
