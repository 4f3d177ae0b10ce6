// Command building blocks shared by both models' exports.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/packetusb/Core.h"

namespace quorvel::packetusb {

// Argument check of every command export: -20 or 0.
inline int32_t CheckArgs(uint32_t serial, int32_t timeout) {
  return serial == 0 || timeout < 0 || timeout > kMaxTimeout ? QVKL3U_ARGUMENT_ERR : 0;
}

// Copies at most `width` bytes of a text and zero-fills the rest (a text that
// fills its field has no terminator); null writes an empty text.
void BoundedCopy(uint8_t* field, size_t width, const char* text);
void BoundedCopyOut(char* out, const uint8_t* field, size_t width);

// A request with parameter bytes at 12 onwards.
Packet RequestWith(uint8_t command, std::initializer_list<uint8_t> data, uint16_t length);

// Writes `bytes` from table address `start` one byte at a time, each after its
// own write permission; `waitAfterPermit` adds a 100 ms pause after it.
int32_t ByteWriteLoop(Core& core, uint32_t serial, int32_t timeout, uint8_t start,
                      const std::vector<uint8_t>& bytes, bool waitAfterPermit);

// Permission, 100 ms, then one standard exchange ('R', 'Z', ...).
int32_t PermittedCommand(Core& core, uint32_t serial, int32_t timeout, const Packet& request);

// A two-packet write of one 64-byte block: request (packets following 1,
// length 116, byte 12 = block) and the block as its data packet. With
// `permit` the write permission and a 100 ms pause come first; `lease` set
// means the device stays leased from an earlier step.
int32_t WriteBlock(Core& core, Lease& lease, uint8_t command, uint8_t block, const uint8_t* data64,
                   bool wait);

}  // namespace quorvel::packetusb
