/*
 * Turns a stream of host bytes into calls on the logger and holds its answers until they are due.
 * FromHost collects bytes and Parse consumes every complete item, leaving an unfinished one for
 * the next call. Answers pass through Queue into the outbox, from which Take hands them out in
 * order.
 */
#include "sim/KL7xLumCom/LoggerLine.h"

#include <algorithm>

#include "platform/Clock.h"

namespace quorvel::sim {

LoggerLine::LoggerLine(std::shared_ptr<CollectorLogger> logger, Clock clock)
    : logger_(std::move(logger)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return platform::ClockMillis(); };
}

void LoggerLine::FromHost(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.insert(inbox_.end(), bytes, bytes + count);
  Parse();
}

// An empty answer means silence and must not leave an entry that NextDue would report.
void LoggerLine::Queue(std::vector<uint8_t> bytes, int32_t delayMs) {
  if (bytes.empty()) return;
  outbox_.push_back({clock_() + delayMs, std::move(bytes)});
}

void LoggerLine::Parse() {
  while (!inbox_.empty()) {
    // Asked anew on each turn, because a 0x05 just handled turns the next 64 bytes into data, even
    // ones like 0x00 or 0x01.
    if (logger_ && logger_->ExpectsLegacyBlock()) {
      if (inbox_.size() < 64) return;
      Queue(logger_->HandleLegacyBlock(inbox_.data()), 0);
      inbox_.erase(inbox_.begin(), inbox_.begin() + 64);
      continue;
    }
    const uint8_t first = inbox_.front();
    if (first == 0x00) {
      ++wakes_;
      inbox_.erase(inbox_.begin());
      continue;
    }
    if (first != 0x01) {
      inbox_.erase(inbox_.begin());
      if (logger_) Queue(logger_->HandleLegacy(first), 0);
      continue;
    }
    // A framed request: the head, the data and the sum.
    if (inbox_.size() < 5) return;
    const size_t length = static_cast<size_t>(inbox_[3] | (inbox_[4] << 8));
    // Without data a frame has 7 bytes; with a length of 3 it has 10.
    if (inbox_.size() < 5 + length + 2) return;
    const uint16_t sum = FrameSum(inbox_.data(), 5 + length);
    const bool whole = (inbox_[5 + length] | (inbox_[6 + length] << 8)) == sum;
    LoggerFrame frame;
    frame.command = inbox_[1];
    frame.sub = inbox_[2];
    frame.length = static_cast<uint16_t>(length);
    frame.data.assign(inbox_.begin() + 5, inbox_.begin() + 5 + static_cast<std::ptrdiff_t>(length));
    // The frame is removed whole even when its sum is wrong, so its data are not mistaken for
    // commands.
    inbox_.erase(inbox_.begin(), inbox_.begin() + 5 + static_cast<std::ptrdiff_t>(length) + 2);
    // A request whose sum is wrong is not answered.
    if (!whole || !logger_) continue;
    if (auto reply = logger_->Handle(frame)) Queue(EncodeReply(*reply), reply->delayMs);
  }
}

size_t LoggerLine::Take(uint8_t* out, size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  size_t n = 0;
  // Only the front entry is checked, so a delayed answer also holds back those queued behind it.
  while (n < max && !outbox_.empty() && outbox_.front().dueMs <= now) {
    auto& front = outbox_.front().bytes;
    const size_t take = std::min(max - n, front.size());
    std::copy_n(front.begin(), take, out + n);
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(take));
    n += take;
    if (front.empty()) outbox_.pop_front();
  }
  return n;
}

int64_t LoggerLine::NextDue() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return outbox_.empty() ? -1 : outbox_.front().dueMs;
}

void LoggerLine::PurgeToHost() {
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.clear();
}

void LoggerLine::PurgeFromHost() {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.clear();
}

int32_t LoggerLine::Wakes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return wakes_;
}

}  // namespace quorvel::sim
