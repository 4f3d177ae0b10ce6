// A simulated logger of the collector family, as it answers over its optical
// window: framed requests (0x01, command, sub-code, 16-bit length, data,
// 16-bit byte sum) answered by framed replies (0x01, the command, a status,
// length, data, sum). The collectors pass requests to it, and the optical
// cables put it on a serial line or behind a USB cable; every front reads the
// same logger.
//
// It keeps a serial number, a model code, a name, a 64-byte settings table
// (the recorded-data header without its counts), the recorded bytes (two per
// reading), memos and the smaller settings, tracks a download in blocks of
// 1024 bytes, records every request and injects faults on request.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/SimExport.h"

namespace quorvel::sim {

// One framed request as the logger received it.
struct LoggerFrame {
  uint8_t command = 0;
  uint8_t sub = 0;
  uint16_t length = 0;  // the length field
  std::vector<uint8_t> data;
};

// One framed reply, before a front puts it on its wire.
struct LoggerReply {
  uint8_t command = 0;
  uint8_t status = 0x06;
  std::vector<uint8_t> data;
  // Wire faults the front applies when it encodes the reply.
  bool badSum = false;
  bool badStart = false;  // first byte not 0x01
  int32_t cutTo = -1;     // the encoded frame ends after this many bytes
  int32_t delayMs = 0;    // the reply leaves this long after the request
  int32_t block = -1;     // a data block of a download: its number (0-based)
};

// The encoded frame of a reply (or request): 0x01, command, status/sub,
// length, data, sum.
QV_SIM_API std::vector<uint8_t> EncodeFrame(uint8_t command, uint8_t status,
                                            const std::vector<uint8_t>& data);
QV_SIM_API std::vector<uint8_t> EncodeReply(const LoggerReply& reply);
QV_SIM_API uint16_t FrameSum(const uint8_t* bytes, size_t n);

// Faults of one reply; each acts once, in the order injected, on the next
// reply to `command` (-1: any command).
struct LoggerFault {
  enum Kind {
    kStatus,    // the reply's status is `value`
    kSilent,    // no reply at all
    kBadSum,    // the sum does not match
    kBadStart,  // the first byte is not 0x01
    kCut,       // the frame ends after `value` bytes
    kDelay,     // the reply leaves `value` ms late
    kData,      // the reply data are `bytes`
  } kind;
  int32_t command = -1;
  int32_t value = 0;
  std::vector<uint8_t> bytes = {};
  int32_t block = -1;  // when >= 0: only the data block of this number (0-based) of a download
};

struct CollectorLoggerConfig {
  uint32_t serial = 0;
  uint16_t modelCode = 0;     // data 0..1 of the machine-code reply
  uint16_t modelMiddle = 0;   // data 2..3 of the machine-code reply
  uint16_t modelExtra = 0;    // data 4..5 of the machine-code reply
  std::string name;           // the name reply; header bytes 2..9 hold its first 8 bytes
  uint16_t interval = 60;     // header bytes 0..1
  std::string start;          // 14 digits YYYYMMDDhhmmss, header bytes 18..31
  uint8_t kind = 80;          // header byte 34 (the logger kind code)
  uint8_t chType = 0;         // header byte 33 (the channel type)
  uint8_t flag = 0x80;        // header byte 43
  uint32_t seconds = 0;       // header bytes 44..47
  std::vector<uint8_t> data;  // the recorded bytes, two per reading
  std::vector<uint16_t> current = {0x0123, 0x0456};  // current readings (0x33)
  bool recording = false;
  std::string aplMemo;  // the application memo (command 0x6C), 64 bytes at most
};

// Faults of the legacy protocol; each acts once, on the next reply that can carry it.
enum class LegacyFault {
  kBadTotal,   // the download's 32-bit total does not match
  kBadCode,    // the model-code reply does not begin with 0x11
  kBadNowSum,  // the current-readings reply fails its sum
  kSilent,     // no reply to the next command
};

class QV_SIM_API CollectorLogger {
 public:
  explicit CollectorLogger(CollectorLoggerConfig config);

  // Answers one framed request; nullopt when the logger stays silent.
  std::optional<LoggerReply> Handle(const LoggerFrame& request);

  void InjectFault(const LoggerFault& fault);

  // The legacy protocol: one command byte, or after 0x05 the 64-byte
  // settings block, answered by the bytes the logger sends back (0x0A: the
  // 60-byte header, every recorded byte and the 32-bit total of both).
  std::vector<uint8_t> HandleLegacy(uint8_t command);
  std::vector<uint8_t> HandleLegacyBlock(const uint8_t* block64);
  bool ExpectsLegacyBlock() const;
  void InjectLegacyFault(LegacyFault fault);
  // The 60-byte legacy header: the settings table and the count plus two at 58.
  std::array<uint8_t, 60> LegacyHeader() const;
  uint8_t Unit() const;
  // The requests the logger received, oldest first: the last kReceivedLimit,
  // so that a long run in simulated mode does not grow.
  static constexpr size_t kReceivedLimit = 4096;
  std::vector<LoggerFrame> Received() const;
  void ClearReceived();

  // The 64-byte header a download of `count` bytes (0: all) starts with.
  std::array<uint8_t, 64> Header(uint16_t count) const;
  // Settings and state, for tests.
  std::array<uint8_t, 64> Table() const;
  bool Recording() const;
  int32_t SpeedCode() const;  // the last speed-change code, -1 none
  const CollectorLoggerConfig& Config() const { return config_; }
  // Blocks of the current download handed out (block numbers from 0).
  std::vector<int32_t> BlocksSent() const;

 private:
  LoggerReply Answer(const LoggerFrame& request);
  LoggerReply Ack(uint8_t command, uint8_t status = 0x06) const;
  LoggerReply Data(uint8_t command, std::vector<uint8_t> data) const;
  void ApplyFaults(LoggerReply* reply, bool* silent);

  mutable std::mutex mutex_;
  CollectorLoggerConfig config_;
  std::array<uint8_t, 64> table_{};
  std::array<uint8_t, 64> memo_{};
  std::array<uint8_t, 64> userMemo_{};
  std::array<uint8_t, 64> aplMemo_{};
  std::array<uint8_t, 64> eeprom_{};
  std::array<uint8_t, 46> checkBlock_{};
  std::array<uint8_t, 12> adjustment_{};
  std::array<uint8_t, 40> adjustHistory_{};
  std::array<uint8_t, 4> sensor_{};
  uint8_t secIdState_[2] = {1, 0};
  uint8_t irda_ = 1;
  uint32_t alarmTime_ = 0;
  int32_t speedCode_ = -1;
  // The download: bytes offered, the last block handed out.
  std::vector<uint8_t> download_;
  int32_t lastBlock_ = -1;
  std::vector<int32_t> blocksSent_;
  std::deque<LoggerFrame> received_;
  std::vector<LoggerFault> faults_;
  // Legacy protocol.
  bool TakeLegacyFault(LegacyFault fault);
  std::vector<LegacyFault> legacyFaults_;
  bool expectsBlock_ = false;
  uint8_t unit_ = 0;
};

}  // namespace quorvel::sim
