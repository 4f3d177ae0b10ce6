// The legacy protocol of the collector-family logger model.
#include <algorithm>
#include <cstring>

#include "base/LittleEndian.h"
#include "sim/KL7xLumCom/CollectorLogger.h"

namespace quorvel::sim {
namespace {

constexpr uint8_t kDone = 0x06;

}  // namespace

// Must be called with mutex_ held. It removes the earliest fault of this kind, so one injected
// twice acts twice.
bool CollectorLogger::TakeLegacyFault(LegacyFault fault) {
  auto it = std::find(legacyFaults_.begin(), legacyFaults_.end(), fault);
  if (it == legacyFaults_.end()) return false;
  legacyFaults_.erase(it);
  return true;
}

void CollectorLogger::InjectLegacyFault(LegacyFault fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  legacyFaults_.push_back(fault);
}

bool CollectorLogger::ExpectsLegacyBlock() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return expectsBlock_;
}

uint8_t CollectorLogger::Unit() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unit_;
}

// Takes no lock, since HandleLegacy calls it while holding mutex_.
std::array<uint8_t, 60> CollectorLogger::LegacyHeader() const {
  std::array<uint8_t, 60> h{};
  std::copy_n(table_.begin(), 58, h.begin());
  // The limit leaves room for the added two: 65533 bytes give 65535, the largest 16-bit count.
  // With 100 bytes held the field reads 102.
  const size_t held = std::min<size_t>(config_.data.size(), 0xFFFF - 2);
  PutLe16(h.data() + 58, static_cast<uint32_t>(held + 2));
  return h;
}

std::vector<uint8_t> CollectorLogger::HandleLegacy(uint8_t command) {
  std::lock_guard<std::mutex> lock(mutex_);
  LoggerFrame seen;
  seen.command = command;
  if (received_.size() >= kReceivedLimit) received_.pop_front();
  received_.push_back(seen);
  // Silence comes before the command acts. A silenced 0x05 therefore leaves expectsBlock_ false,
  // and the bytes that follow are taken as commands.
  if (TakeLegacyFault(LegacyFault::kSilent)) return {};
  switch (command) {
    case 0x05:
      expectsBlock_ = true;
      return {kDone};
    case 0x06:
      return {kDone};
    case 0x09:
      config_.recording = true;
      return {kDone};
    case 0x0A: {
      // The header, every recorded byte, then the total of both.
      std::vector<uint8_t> out;
      const auto header = LegacyHeader();
      out.insert(out.end(), header.begin(), header.end());
      // Must be the same limit as in LegacyHeader, or the count would not match the bytes sent.
      const size_t held = std::min<size_t>(config_.data.size(), 0xFFFF - 2);
      out.insert(out.end(), config_.data.begin(), config_.data.begin() + static_cast<std::ptrdiff_t>(held));
      uint32_t total = 0;
      for (uint8_t b : out) total += b;
      // The fault is looked up only here, so it waits through other commands until a download.
      if (TakeLegacyFault(LegacyFault::kBadTotal)) total += 1;
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(total >> (8 * i)));
      return out;
    }
    case 0x0B: {
      std::vector<uint8_t> r(10, 0);
      r[0] = 0x01;
      if (config_.current.size() > 0) PutLe16(r.data() + 2, config_.current[0]);
      if (config_.current.size() > 1) PutLe16(r.data() + 4, config_.current[1]);
      uint32_t sum = 0;
      // The sum covers the first six bytes. The default readings 0x0123 and 0x0456 give 01 + 23 +
      // 01 + 56 + 04 = 0x7F.
      for (int i = 0; i < 6; ++i) sum += r[i];
      if (TakeLegacyFault(LegacyFault::kBadNowSum)) sum += 1;
      PutLe16(r.data() + 6, sum);
      return r;
    }
    case 0x11:
      if (TakeLegacyFault(LegacyFault::kBadCode)) return {0x12, static_cast<uint8_t>(config_.modelCode)};
      return {0x11, static_cast<uint8_t>(config_.modelCode)};
    default:
      // Any other byte is a unit code.
      unit_ = command;
      return {kDone};
  }
}

// Reads exactly 64 bytes, which the caller must have ready. A settings exchange leaves two 0x05
// entries in the list: the command without data, then this block.
std::vector<uint8_t> CollectorLogger::HandleLegacyBlock(const uint8_t* block64) {
  std::lock_guard<std::mutex> lock(mutex_);
  expectsBlock_ = false;
  LoggerFrame seen;
  seen.command = 0x05;
  seen.data.assign(block64, block64 + 64);
  if (received_.size() >= kReceivedLimit) received_.pop_front();
  received_.push_back(seen);
  std::copy_n(block64, 64, table_.begin());
  // The recorded bytes go, but the recording flag stays as it was; 0x09 sets it.
  config_.data.clear();
  return {kDone};
}

}  // namespace quorvel::sim
