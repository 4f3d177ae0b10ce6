/*
 * Plays the collector's end of a serial line in memory. Host bytes gather in inbox_, where Parse
 * cuts out checked frames, logs them and has them answered by the collector's own commands or by
 * the logger. Replies pass through Deliver, which may apply an injected fault, and Schedule, which
 * queues them in outbox_ until ToHost finds them due. The private methods rely on the caller
 * holding mutex_. Clock and logger are called under that lock too, so neither may call back into
 * the collector.
 */
#include "sim/collector/SerialCollector.h"

#include "base/LittleEndian.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace quorvel::sim {
namespace {

// Bounds incoming frames alone: a block reply from SendBlock carries up to 1024 data bytes.
constexpr size_t kLongestFrame = 256;  // a length field beyond this is no frame of ours

// Rewrites the two closing sum bytes, low byte first, after a fault has changed a field, so that
// the host meets the changed field and not a sum error. Seven bytes is a frame without data;
// anything shorter has no sum to renew.
void Resum(std::vector<uint8_t>& frame) {
  if (frame.size() < 7) return;
  const uint16_t sum = FrameSum(frame.data(), frame.size() - 2);
  frame[frame.size() - 2] = static_cast<uint8_t>(sum);
  frame[frame.size() - 1] = static_cast<uint8_t>(sum >> 8);
}

std::vector<uint8_t> Ack4(uint8_t first = 0) {
  return {first, 0, 0, 0};
}

}  // namespace

SerialCollector::SerialCollector(std::shared_ptr<CollectorLogger> logger, Clock clock)
    : logger_(std::move(logger)), clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return platform::ClockMillis(); };
}

// Notes the speed and nothing else: queued bytes, faults and the block position outlast a
// reopening.
bool SerialCollector::Open(int32_t baud) {
  std::lock_guard<std::mutex> lock(mutex_);
  baud_ = baud;
  return true;
}

void SerialCollector::Close() {}

// Parses and answers within the call, so a reply is already queued with its due time when this
// returns.
bool SerialCollector::Write(const uint8_t* bytes, size_t count) {
  FromHost(bytes, count);
  return true;
}

int32_t SerialCollector::Read(uint8_t* buffer, size_t max) {
  return ToHost(buffer, max);
}

// 0 drops bytes towards the host, 1 drops those from the host, and other values drop nothing.
void SerialCollector::Purge(int32_t which) {
  Purge(which == 0, which == 1);
}

quorvel::serial::LatchAnswer SerialCollector::ReadLatch(uint16_t*) {
  return quorvel::serial::LatchAnswer::NotSupported;
}

int32_t SerialCollector::Baud() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return baud_;
}

void SerialCollector::FromHost(const uint8_t* bytes, size_t count) {
  std::lock_guard<std::mutex> lock(mutex_);
  inbox_.insert(inbox_.end(), bytes, bytes + count);
  Parse();
}

// Joins due pieces until max is reached and leaves the rest of a split piece at the front. With
// two due pieces of 4 bytes and max 5, it gives 4 + 1 and keeps 3. It stops at the first piece not
// yet due, so later bytes cannot overtake it.
int32_t SerialCollector::ToHost(uint8_t* out, size_t max) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int64_t now = clock_();
  size_t given = 0;
  while (given < max && !outbox_.empty() && outbox_.front().dueMs <= now) {
    auto& front = outbox_.front().bytes;
    const size_t n = std::min(max - given, front.size());
    std::memcpy(out + given, front.data(), n);
    given += n;
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(n));
    if (front.empty()) outbox_.pop_front();
  }
  return static_cast<int32_t>(given);
}

void SerialCollector::Purge(bool toHost, bool fromHost) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (toHost) outbox_.clear();
  if (fromHost) inbox_.clear();
}

void SerialCollector::InjectFault(const CollectorFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

std::vector<SerialRequest> SerialCollector::Requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void SerialCollector::ClearRequests() {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.clear();
}

int32_t SerialCollector::Breaks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return breaks_;
}

SerialCollectorState SerialCollector::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Takes as many whole frames as inbox_ holds and leaves an incomplete one there for the next
// write. A frame is 0x01, command, sub, length (2 bytes, low first), data and a 2-byte sum, hence
// length + 7 bytes.
void SerialCollector::Parse() {
  for (;;) {
    while (!inbox_.empty() && inbox_[0] != 0x01) {
      if (inbox_[0] == 0x00) wake_ = true;
      inbox_.erase(inbox_.begin());
    }
    if (inbox_.size() < 5) return;
    const size_t length = Le16(inbox_.data() + 3);
    // A stray 0x01 shifts the fields by one. Before 01 25 10 04 00 the length is read from 10 04,
    // which gives 0x0410 = 1040 and is refused.
    if (length > kLongestFrame) {
      ++breaks_;  // a lone 0x01 before a frame
      inbox_.erase(inbox_.begin());
      continue;
    }
    if (inbox_.size() < length + 7) return;
    if (FrameSum(inbox_.data(), length + 5) != Le16(inbox_.data() + 5 + length)) {
      ++breaks_;
      // Drops just the start byte, not the supposed frame, because the real frame may begin at the
      // very next byte.
      inbox_.erase(inbox_.begin());
      continue;
    }
    SerialRequest q;
    q.command = inbox_[1];
    q.sub = inbox_[2];
    q.length = static_cast<uint16_t>(length);
    q.data.assign(inbox_.begin() + 5, inbox_.begin() + 5 + static_cast<std::ptrdiff_t>(length));
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(length + 7));
    if (q.command == 0x9F) {
      // The inner frame of a pass-through: a whole framed request.
      const std::vector<uint8_t> inner = q.data;
      // The size test comes first, since the reads after it need at least 7 bytes. The inner
      // length must fill the wrapper exactly: 4 data bytes make an inner frame of 11.
      if (inner.size() < 7 || inner[0] != 0x01 || Le16(inner.data() + 3) + 7u != inner.size() ||
          FrameSum(inner.data(), inner.size() - 2) != Le16(inner.data() + inner.size() - 2)) {
        // The outer frame has already left inbox_, so this request is neither logged nor answered,
        // and wake_ stays set for the next one.
        ++breaks_;
        continue;
      }
      q.command = inner[1];
      q.sub = inner[2];
      q.length = Le16(inner.data() + 3);
      q.data.assign(inner.begin() + 5, inner.end() - 2);
      q.passThrough = true;
    }
    q.afterWake = wake_;
    wake_ = false;
    q.atMs = clock_();
    // Logged before handling, so requests that get no answer show up as well.
    requests_.push_back(q);
    HandleFrame(q);
  }
}

// Finds the fault for one reply frame. The first match decides: while its skip lasts it is counted
// down and the frame goes out untouched, even if a later fault would match. With skip 2, two
// matching frames pass and the third is hit. A command answered with several frames comes here
// once for each.
bool SerialCollector::TakeFault(uint8_t command, CollectorFault* fault) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Left in the list for command 0x2A, which looks for this kind itself.
    if (it->kind == CollectorFault::kSilentAfter) continue;
    if (it->command >= 0 && it->command != command) continue;
    if (it->skip > 0) {
      --it->skip;
      return false;
    }
    *fault = *it;
    faults_.erase(it);
    return true;
  }
  return false;
}

void SerialCollector::Schedule(std::vector<uint8_t> bytes, int32_t delayMs, int32_t piece, int32_t gap) {
  // Counts from the later of now and the last queued piece, which keeps replies in order. With now
  // 1000, lastDue_ 1500 and a delay of 200, the piece is due at 1700.
  int64_t due = std::max(clock_(), lastDue_) + delayMs;
  if (piece <= 0) piece = static_cast<int32_t>(bytes.size());
  // A 10-byte frame with piece 4 and gap 20 leaves as 4, 4 and 2 bytes, at 0, 20 and 40 ms after
  // the first due time. An empty frame queues nothing.
  for (size_t at = 0; at < bytes.size(); at += static_cast<size_t>(piece)) {
    const size_t n = std::min(bytes.size() - at, static_cast<size_t>(piece));
    outbox_.push_back({due, std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + n)});
    lastDue_ = due;
    due += gap;
  }
}

// Applies at most one fault to an encoded frame and queues the result. Kinds that change a field
// call Resum; kBadSum and kBadStart leave the sum alone, as the frame is meant to be malformed.
void SerialCollector::Deliver(uint8_t command, std::vector<uint8_t> frame, int32_t delayMs) {
  CollectorFault f{};
  int32_t piece = 0, gap = 0;
  if (TakeFault(command, &f)) {
    switch (f.kind) {
      case CollectorFault::kStatus:
        frame[2] = static_cast<uint8_t>(f.value);
        Resum(frame);
        break;
      case CollectorFault::kSilent:
        return;
      case CollectorFault::kBadSum:
        frame.back() ^= 0x5A;
        break;
      case CollectorFault::kBadStart:
        frame[0] = 0x02;
        break;
      case CollectorFault::kWrongCode:
        frame[1] = static_cast<uint8_t>(f.value);
        Resum(frame);
        break;
      case CollectorFault::kCut:
        // A value at or above the frame size leaves the frame whole, because resize would
        // otherwise pad it with zeros.
        if (static_cast<size_t>(f.value) < frame.size()) frame.resize(static_cast<size_t>(f.value));
        break;
      case CollectorFault::kDelay:
        delayMs += f.value;
        break;
      case CollectorFault::kTrickle:
        piece = f.value;
        gap = f.gap;
        break;
      case CollectorFault::kCollectorStatus:
        frame = EncodeFrame(0x11, 0x06, {0, static_cast<uint8_t>(f.value), 0, 0});
        break;
      case CollectorFault::kFirstData:
        // More than 7 bytes means there is a data byte at index 5; without this test the sum would
        // be overwritten instead.
        if (frame.size() > 7) {
          frame[5] = static_cast<uint8_t>(f.value);
          Resum(frame);
        }
        break;
      case CollectorFault::kSilentAfter:
        break;
    }
  }
  Schedule(std::move(frame), delayMs, piece, gap);
}

void SerialCollector::Send(uint8_t command, uint8_t status, std::vector<uint8_t> data, int32_t extraDelayMs) {
  Deliver(command, EncodeFrame(command, status, data), extraDelayMs);
}

void SerialCollector::HandleFrame(const SerialRequest& q) {
  // A plain frame goes to the logger only if the collector does not know the command; a wrapped
  // one skips the collector's own commands, even where the codes coincide.
  if (!q.passThrough && HandleOwn(q)) return;
  if (!logger_) return;  // nothing in front of the optical window
  LoggerFrame frame;
  frame.command = q.command;
  frame.sub = q.sub;
  frame.length = q.length;
  frame.data = q.data;
  const auto reply = logger_->Handle(frame);
  if (!reply) return;
  Deliver(reply->command, EncodeReply(*reply), reply->delayMs);
}

// Works on a copy, so state_ keeps the header as the test set it. 300 kept bytes give 302 =
// 0x012E, stored as 0x2E at 58 and 0x01 at 59.
std::array<uint8_t, 64> SerialCollector::KeptHeader() const {
  std::array<uint8_t, 64> h = state_.keptHeader;
  const uint32_t counted = state_.keptCountOverride >= 0
                               ? static_cast<uint32_t>(state_.keptCountOverride)
                               : static_cast<uint32_t>(std::min<size_t>(state_.kept.size() + 2, 0xFFFF));
  h[58] = static_cast<uint8_t>(counted);
  h[59] = static_cast<uint8_t>(counted >> 8);
  return h;
}

// With 2500 bytes kept, blocks 0 and 1 carry 1024 bytes, block 2 carries 452, and block 3 starts
// at 3072, past the end, so it gets the status reply. With nothing kept, block 0 gets it already.
void SerialCollector::SendBlock(uint8_t command, int32_t block) {
  const size_t from = static_cast<size_t>(block) * 1024u;
  if (from >= state_.kept.size()) {
    Send(0x11, 0x06, {0, 4, 0, 0});  // nothing more: collector status 4
    return;
  }
  const size_t n = std::min<size_t>(1024, state_.kept.size() - from);
  Send(command, 0x06, std::vector<uint8_t>(state_.kept.begin() + from, state_.kept.begin() + from + n));
}

bool SerialCollector::HandleOwn(const SerialRequest& q) {
  auto& s = state_;
  // Missing data bytes read as 0, so short requests need no length checks below.
  const auto d = [&](size_t i) -> uint8_t { return i < q.data.size() ? q.data[i] : 0; };
  const uint8_t c = q.command;
  switch (c) {
    case 0x25:
      Send(c, 0x06, {s.machineCode[0], s.machineCode[1], s.machineCode[2], s.machineCode[3]});
      return true;
    case 0x1E:
    case 0x23:
    case 0x26:
    case 0x27:
    case 0x2F:
    case 0x60:
    case 0x64:
    case 0x65:
    case 0x69:
    case 0x70:
    case 0x9A:
    case 0xD0:
      Send(c, 0x06, Ack4());
      return true;
    case 0x6A:
      if (q.sub == 1)
        Send(c, 0x06, std::vector<uint8_t>(s.memoCheck.begin(), s.memoCheck.end()));
      else
        Send(c, 0x06, Ack4());
      return true;
    case 0x6E:
    case 0x6F: {
      std::vector<uint8_t> data;
      for (const auto& e : c == 0x6E ? s.groups : s.machines) data.insert(data.end(), e.begin(), e.end());
      Send(c, 0x06, data);
      return true;
    }
    case 0x68:
      Send(c, 0x06, Ack4(1));
      // Queued at once but due deleteDelayMs after the first reply, so the host sees an acceptance
      // and later the completion.
      Send(c, 0x06, Ack4(2), s.deleteDelayMs);
      return true;
    case 0x67:
      Send(c, 0x06, s.freqChannel);
      return true;
    case 0x63: {
      std::vector<uint8_t> data;
      for (uint16_t v : s.dataNames) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
      }
      Send(c, 0x06, data);
      return true;
    }
    case 0xD2:
      s.table[d(0)] = d(1);
      Send(c, 0x06, Ack4(d(1)));
      return true;
    case 0xD3:
      Send(c, 0x06, Ack4(s.table[d(0)]));
      return true;
    case 0x81:
      Send(c, 0x06, std::vector<uint8_t>(s.monitor.begin(), s.monitor.end()));
      return true;
    case 0x20: {
      listBlock_ = -1;
      std::vector<uint8_t> header = s.dataListHeader;
      // A header set by the test goes out unchanged; this default pattern alone has the kept size
      // filled in.
      if (header.empty()) {
        header.resize(320);
        for (size_t i = 0; i < header.size(); ++i) header[i] = static_cast<uint8_t>(i);
        header[2] = 0x48;
        header[3] = 0x04;
        header[60] = static_cast<uint8_t>(s.kept.size());
        header[61] = static_cast<uint8_t>(s.kept.size() >> 8);
      }
      Send(c, 0x06, header);
      return true;
    }
    case 0x21: {
      // Sub 0x15 asks for the current block again, any other sub for the next. After 0x20 or 0x11
      // the position is -1, so both give block 0. The position moves on even if a fault swallows
      // the reply, which is why a repeat can fetch the lost block.
      const int32_t block = q.sub == 0x15 ? std::max(listBlock_, 0) : listBlock_ + 1;
      listBlock_ = block;
      SendBlock(c, block);
      return true;
    }
    case 0x11: {
      listBlock_ = -1;
      Send(c, 0x06, {1, 0, static_cast<uint8_t>(s.listInfo), static_cast<uint8_t>(s.listInfo >> 8)});
      const std::array<uint8_t, 64> h = KeptHeader();
      for (int part = 0; part < 4; ++part)
        Send(c, 0x06, std::vector<uint8_t>(h.begin() + 16 * part, h.begin() + 16 * part + 16));
      return true;
    }
    case 0x12:
      if (s.recordingBlock.size() < 64) s.recordingBlock.resize(64);
      // The low two bits of sub choose the quarter: sub 2 fills bytes 32..47.
      for (size_t i = 0; i < 16; ++i) s.recordingBlock[16u * (q.sub & 3u) + i] = d(i);
      Send(c, 0x06, Ack4());
      return true;
    case 0x13:
      Send(c, 0x06, s.trendTemplate);
      return true;
    case 0x14:
      s.templUnit = d(0);
      Send(c, 0x06, Ack4(d(0)));
      return true;
    case 0x15:
      Send(c, 0x06,
           {0, 0, static_cast<uint8_t>(s.keptModelCode), static_cast<uint8_t>(s.keptModelCode >> 8)});
      return true;
    case 0x24:
      Send(c, 0x06, {0, s.remoteState1, 0, 0});
      return true;
    case 0x28: {
      Send(c, 0x06, Ack4(1));
      std::vector<uint8_t> data;
      for (const auto& unit : s.remoteUnits) data.insert(data.end(), unit.begin(), unit.end());
      Send(c, 0x06, data);
      return true;
    }
    case 0x2D:
      Send(c, 0x06, Ack4(1));
      Send(c, 0x06, s.remoteSearch);
      return true;
    case 0x2C:
      Send(c, 0x06, Ack4(1));
      if (q.sub == 0x10 || q.sub == 0x11) {
        RemoteUnitRecord unit{};
        if (!s.remoteUnits.empty()) unit = s.remoteUnits.front();
        Send(c, 0x06, std::vector<uint8_t>(unit.begin(), unit.end()));
      } else {
        Send(c, 0x06, {2, 0, 0x25, 0x26});
      }
      return true;
    case 0x2A: {
      Send(c, 0x06, Ack4(1));
      int32_t reports = s.progressReports;
      bool silent = false;
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == CollectorFault::kSilentAfter && (it->command < 0 || it->command == c)) {
          // The fault can shorten the run of reports but not lengthen it, and it withholds the
          // closing reply in either case. Value 0 leaves just the acceptance above.
          reports = std::min(reports, it->value);
          silent = true;
          faults_.erase(it);
          break;
        }
      }
      for (int32_t k = 1; k <= reports; ++k)
        Send(c, 0x00, {static_cast<uint8_t>(k), 0, static_cast<uint8_t>(0x10 * k), 0}, s.progressGapMs);
      if (!silent) Send(c, 0x06, {0, s.remoteState1, s.remoteState2, 0}, s.progressGapMs);
      return true;
    }
    case 0x2B:
      Send(c, 0x06, Ack4(1));
      if (q.sub != 0)
        Send(c, 0x06, s.remoteRecStart);
      else
        Send(c, 0x06, {0, s.remoteState1, 0, 0});
      return true;
    case 0x29:
      // The memo is the 64 bytes after two leading ones, hence 66. A shorter request leaves the
      // old memo but is still acknowledged.
      if (q.data.size() >= 66) std::copy(q.data.begin() + 2, q.data.begin() + 66, s.remoteMemo.begin());
      Send(c, 0x06, Ack4(1));
      Send(c, 0x06, Ack4(2));
      return true;
    case 0x2E:
      Send(c, 0x06, Ack4(1));
      Send(c, 0x06, std::vector<uint8_t>(s.remoteMemo.begin(), s.remoteMemo.end()));
      return true;
    default:
      return false;
  }
}

}  // namespace quorvel::sim
