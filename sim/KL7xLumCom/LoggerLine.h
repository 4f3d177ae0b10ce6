// The optical line of a collector-family logger as a byte stream: what an
// optical cable puts on its wire. Bytes from the host are taken apart into
// wake bytes (0x00), framed requests (SOH frames) and legacy command bytes
// (and the settings block after 0x05); the logger's answers are queued with
// the time they become readable, on the clock the line is given.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

class QV_SIM_API LoggerLine {
 public:
  using Clock = std::function<int64_t()>;
  // By default the platform's protocol clock.
  explicit LoggerLine(std::shared_ptr<CollectorLogger> logger, Clock clock = {});

  void FromHost(const uint8_t* bytes, size_t count);
  // Reply bytes due by now: 0..max.
  size_t Take(uint8_t* out, size_t max);
  // The time the next queued reply byte is due (-1 none).
  int64_t NextDue() const;
  // Drops queued reply bytes and a request taken in part.
  void PurgeToHost();
  void PurgeFromHost();
  int32_t Wakes() const;
  std::shared_ptr<CollectorLogger> Logger() const { return logger_; }

 private:
  struct Outgoing {
    int64_t dueMs;
    std::vector<uint8_t> bytes;
  };
  void Queue(std::vector<uint8_t> bytes, int32_t delayMs);
  void Parse();

  mutable std::mutex mutex_;
  std::shared_ptr<CollectorLogger> logger_;
  Clock clock_;
  std::vector<uint8_t> inbox_;
  std::deque<Outgoing> outbox_;
  int32_t wakes_ = 0;
};

}  // namespace quorvel::sim
