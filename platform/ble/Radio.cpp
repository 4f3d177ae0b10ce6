/*
 * Turns the text forms of GATT identifiers and device addresses into values and back, converts
 * Unix time to 1601-based ticks, and chooses the backend the process uses. The parsers check the
 * exact length first and share one hex digit helper, so malformed text gives nullopt and never a
 * partial value. The choice of backend is made once and then kept.
 */
#include "platform/ble/Radio.h"

#include <cstdio>
#include <cstdlib>

#include "platform/ble/BluezRadio.h"
#include "platform/ble/SimRadio.h"

namespace quorvel::ble {

Error::Error(uint32_t resultCode, const std::string& message)
    : std::runtime_error(message), code(resultCode) {}

Watcher::~Watcher() = default;
GattCharacteristic::~GattCharacteristic() = default;
GattService::~GattService() = default;
Device::~Device() = default;
Radio::~Radio() = default;

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The length check makes every index below valid. Each group between dashes has an even number of
// digits, so a pair never straddles a dash, and 32 digits fill exactly 16 bytes. "6E" gives 6 * 16
// + 14 = 110, which is 0x6E.
std::optional<Uuid> Uuid::Parse(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  size_t out = 0;
  for (size_t i = 0; i < text.size();) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    uuid.bytes[out++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  return uuid;
}

std::string Uuid::ToString() const {
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8],
                bytes[9], bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return text;
}

std::optional<uint64_t> ParseAddress(std::string_view text) {
  if (text.size() != 17) return std::nullopt;
  uint64_t address = 0;
  for (size_t i = 0; i < 17; i += 3) {
    const int hi = HexDigit(text[i]), lo = HexDigit(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The last pair starts at index 15 and has no separator after it, so the colon is checked only
    // for the earlier pairs.
    if (i + 2 < 17 && text[i + 2] != ':') return std::nullopt;
    address = (address << 8) | static_cast<uint64_t>(hi * 16 + lo);
  }
  return address;
}

std::string FormatAddress(uint64_t address) {
  char text[18];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X",
                static_cast<unsigned>((address >> 40) & 0xFF), static_cast<unsigned>((address >> 32) & 0xFF),
                static_cast<unsigned>((address >> 24) & 0xFF), static_cast<unsigned>((address >> 16) & 0xFF),
                static_cast<unsigned>((address >> 8) & 0xFF), static_cast<unsigned>(address & 0xFF));
  return text;
}

// The constant is the number of seconds from 1601 to 1970, so an input of 0 gives
// 116444736000000000.
int64_t TicksSince1601(int64_t unixSeconds) {
  return (unixSeconds + 11644473600LL) * 10000000LL;
}

Radio& DefaultRadio() {
  // Initialised on the first call only, so a later change of the environment has no effect. An
  // empty variable counts as unset.
  static Radio* radio = []() -> Radio* {
    if (const char* sim = std::getenv("QUORVEL_SIM"); sim && *sim) return &SimRadio::Instance();
    return &BluezRadio::Instance();
  }();
  return *radio;
}

}  // namespace quorvel::ble
