// The exchange patterns of the settings exports: reading, changing and
// writing 64-byte blocks over vendor USB, and pages and areas inside a
// settings session over the bridge.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "lib/QvKL3wfCom/Internal.h"

namespace quorvel::kl3wf {

// V-read: the block at `address` in its own opening of the device.
int32_t VRead(uint32_t serial, uint32_t timeout, uint16_t address, uint8_t* out64, bool trace = true);
// V-modify: read the block, change it, write it back, in one opening.
int32_t VModify(uint32_t serial, uint32_t timeout, uint16_t address,
                const std::function<void(uint8_t*)>& change);

// B-page: the page in its own opening: 0, or a code. The page is zero
// beyond the bytes the reply carried (all zero when it carried none), and a
// reader takes its fields from it either way.
int32_t BPage(uint32_t serial, uint32_t timeout, uint8_t page, uint8_t out[256]);
// B-sequence: the settings session, an optional page read (page < 0: none;
// the page must reach `need` bytes when its content is used), the area the
// builder makes and its write. The session always ends and the port closes.
// The result of the write (reply data bytes) or a code.
using AreaBuilder = std::function<void(const uint8_t* page, std::vector<uint8_t>& area, uint16_t& address)>;
int32_t BSequence(uint32_t serial, uint32_t timeout, int32_t page, size_t need, const AreaBuilder& build);

// The length of a text that may be null (null counts as empty).
inline size_t TextLength(const char* text) {
  return text ? std::strlen(text) : 0;
}
// Zero-fills a field and copies the text's bytes, at most the field's width.
inline void PutText(uint8_t* field, size_t width, const char* text, size_t length) {
  std::memset(field, 0, width);
  if (text) std::memcpy(field, text, std::min(width, length));
}
inline void PutText(uint8_t* field, size_t width, const char* text) {
  PutText(field, width, text, TextLength(text));
}
// A dotted address from four bytes, its characters only (no terminator).
inline void PutDotted(char* out, const uint8_t* bytes) {
  char text[16];
  const int n = std::snprintf(text, sizeof text, "%d.%d.%d.%d", bytes[0], bytes[1], bytes[2], bytes[3]);
  std::memcpy(out, text, static_cast<size_t>(n));
}

}  // namespace quorvel::kl3wf
