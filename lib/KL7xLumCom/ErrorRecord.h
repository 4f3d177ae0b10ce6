// The library's one error state: the codes of the last export's failure,
// kept in three short lists (communication, framed protocol, legacy
// protocol) and an overall code that the exports set when they fail.
#pragma once

#include <cstdint>

namespace quorvel::kl7x {

// Communication codes.
constexpr int32_t kErrCableOpen =
    -100;  // the USB transport did not open, or a cable packet's status is not 0x06
constexpr int32_t kErrCableNoData = -101;  // a cable reply carried no data bytes
constexpr int32_t kErrCableWrite = -102;
constexpr int32_t kErrCableRead = -103;
// Framed-protocol codes.
constexpr int32_t kErrSum = -200;
constexpr int32_t kErrHead = -201;    // no SOH, or a length of 0
constexpr int32_t kErrNoData = -203;  // a header reports no recorded data
// Legacy-protocol codes.
constexpr int32_t kErrLegacyCheck = -300;
constexpr int32_t kErrLegacyCode = -301;
constexpr int32_t kErrLegacyNoData = -302;
// Overall code.
constexpr int32_t kErrFailed = -1000;

struct ErrorRecord {
  int32_t commCount = 0;
  int32_t framedCount = 0;
  int32_t legacyCount = 0;
  int32_t comm[5] = {};
  int32_t framed[2] = {};
  int32_t legacy[2] = {};
  int32_t overall = 0;

  void Clear() { *this = ErrorRecord(); }
  // A full list drops further codes.
  void AddComm(int32_t code) {
    if (commCount < 5) comm[commCount++] = code;
  }
  void AddFramed(int32_t code) {
    if (framedCount < 2) framed[framedCount++] = code;
  }
  void AddLegacy(int32_t code) {
    if (legacyCount < 2) legacy[legacyCount++] = code;
  }
  void SetFailed() { overall = kErrFailed; }
  bool AnyCode() const { return commCount + framedCount + legacyCount > 0; }
};

}  // namespace quorvel::kl7x
