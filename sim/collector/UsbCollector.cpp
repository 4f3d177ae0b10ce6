/*
 * Plays the collector's end of a USB pipe that carries 64-byte packets. Write gathers a command
 * packet and the continuation packets it announces, then Handle acts on state_ or passes the
 * request to the logger. The answer goes through Reply, which applies at most one fault and queues
 * the packets with a due time, and Read hands them out one per call. The shared state is guarded
 * by mutex_, which Handle and the reply methods expect to be held; pauses are made without it, so
 * another thread can go on meanwhile.
 */
#include "sim/collector/UsbCollector.h"

#include "base/LittleEndian.h"
#include "platform/Clock.h"

#include <algorithm>
#include <cstring>

namespace quorvel::sim {
namespace {

using quorvel::usbpipe::Status;
using Packet = std::array<uint8_t, 64>;

// The 18 bytes before the logger data fill the packet: 18 + 46 = 64.
constexpr size_t kPassFirst = 46;  // logger data bytes in the first reply packet

// Bytes laid into 64-byte packets.
std::vector<Packet> Split(const std::vector<uint8_t>& bytes) {
  // 100 bytes give two packets, the second with 36 bytes and 28 zeros. No bytes give no packet.
  std::vector<Packet> out;
  for (size_t at = 0; at < bytes.size(); at += 64) {
    Packet p{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), std::min<size_t>(64, bytes.size() - at),
                p.begin());
    out.push_back(p);
  }
  return out;
}

}  // namespace

UsbCollector::UsbCollector(std::shared_ptr<CollectorLogger> logger, uint16_t vendorId, uint16_t productId,
                           Clock clock, Sleep sleep)
    : logger_(std::move(logger)),
      vendorId_(vendorId),
      productId_(productId),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {
  if (!clock_) clock_ = [] { return platform::ClockMillis(); };
  // A clock that moves only when told to needs a sleep that moves it; otherwise a delayed packet
  // is still not due when Read has used up its time-out.
  if (!sleep_) sleep_ = [](int32_t ms) { platform::Wait(ms); };
}

bool UsbCollector::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A second open without a Close in between is refused, as is any open while openFails_ is set.
  if (openFails_ || open_) return false;
  open_ = true;
  return true;
}

void UsbCollector::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

bool UsbCollector::OpenPipe(int32_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  return !pipeFails_;
}

void UsbCollector::Abort(int32_t pipe) {
  // Clearing the read pipe drops what has arrived and waits to be read.
  if (pipe != quorvel::usbpipe::kReadPipe) return;
  std::lock_guard<std::mutex> lock(mutex_);
  // Packets whose delay is still running stay queued and arrive later.
  const int64_t now = clock_();
  while (!outbox_.empty() && outbox_.front().dueMs <= now) outbox_.pop_front();
}

bool UsbCollector::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++resets_;
  outbox_.clear();
  // Forgets a half-received command, so the next packet written is taken as a new command and not
  // as a continuation. Faults, recorded packets and state_ are kept.
  awaiting_ = 0;
  return true;
}

void UsbCollector::InjectFault(const UsbCollectorFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}
void UsbCollector::SetOpenFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  openFails_ = fails;
}
void UsbCollector::SetPipeFails(bool fails) {
  std::lock_guard<std::mutex> lock(mutex_);
  pipeFails_ = fails;
}
std::vector<std::array<uint8_t, 64>> UsbCollector::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}
void UsbCollector::ClearPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}
int32_t UsbCollector::Resets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return resets_;
}
bool UsbCollector::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}
UsbCollectorState UsbCollector::State() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Takes one packet, padded with zeros or cut to 64 bytes. The command is handled inside the call
// that completes it, so its answer is queued on return. A stalled packet is neither recorded nor
// handled, and *done stays 0.
Status UsbCollector::Write(const uint8_t* data, int32_t length, int32_t timeoutMs, int32_t* done) {
  *done = 0;
  bool stall = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stalls are looked for at command packets only: in a continuation, data[0] is payload and
    // could match a command code by chance.
    if (awaiting_ == 0) {
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind == UsbCollectorFault::kStallWrite &&
            (it->command < 0 || (length > 0 && it->command == data[0]))) {
          faults_.erase(it);
          stall = true;
          break;
        }
      }
    }
    if (!stall) {
      Packet p{};
      std::copy_n(data, std::min<int32_t>(64, length), p.begin());
      packets_.push_back(p);
      if (awaiting_ > 0) {
        continuations_.push_back(p);
        --awaiting_;
      } else {
        command_ = p;
        continuations_.clear();
        // Byte 4 announces the continuations. With 2, Handle waits for two more writes; with 0 it
        // runs at once.
        awaiting_ = p[4];
      }
      if (awaiting_ == 0) Handle();
      *done = length;
    }
  }
  if (stall) {
    sleep_(timeoutMs);
    return Status::kTimeout;
  }
  return Status::kOk;
}

Status UsbCollector::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) {
  *done = 0;
  // The time-out is spent as the pauses below add up, not read off the
  // clock: the clock also runs on in real time between two readings, which
  // would shorten a wait on virtual time by what the host's own steps took.
  int64_t left = timeoutMs;
  for (;;) {
    int64_t wait = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const int64_t now = clock_();
      if (!outbox_.empty() && outbox_.front().dueMs <= now) {
        // The packet leaves the queue whole, so with a length below 64 its remaining bytes are
        // lost.
        const int32_t n = std::min<int32_t>(length, 64);
        std::copy_n(outbox_.front().packet.begin(), n, buffer);
        outbox_.pop_front();
        *done = n;
        return Status::kOk;
      }
      // Tested after the queue, so a time-out of 0 still fetches a packet that is due. It also
      // keeps left at 1 or more for the clamp below, whose bounds must not cross.
      if (left <= 0) return Status::kTimeout;
      // With 100 ms left and the front packet due in 30, it pauses 30 and keeps 70. With an empty
      // queue it pauses for all that is left and then looks once more.
      wait = outbox_.empty() ? left : std::clamp<int64_t>(outbox_.front().dueMs - now, 1, left);
    }
    sleep_(static_cast<int32_t>(wait));
    left -= wait;
  }
}

// Queues the first packet and its followers with one due time, after applying the first fault that
// matches the command. Stall faults are passed over, as Write takes those.
void UsbCollector::Reply(Packet first, const std::vector<Packet>& further) {
  int64_t due = clock_();
  std::vector<Packet> rest = further;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind == UsbCollectorFault::kStallWrite) continue;
    if (it->command >= 0 && it->command != command_[0]) continue;
    // Copied because erase invalidates the iterator; the break after the switch leaves the loop
    // for the same reason.
    const UsbCollectorFault f = *it;
    faults_.erase(it);
    switch (f.kind) {
      case UsbCollectorFault::kRefuse:
        first[2] = 0x15;
        first[13] = static_cast<uint8_t>(f.value);
        rest.clear();
        // The followers are gone, so the count must be 0 or the host would wait for them.
        PutLe16(first.data() + 4, 0);
        break;
      case UsbCollectorFault::kSilent:
        return;
      case UsbCollectorFault::kMissingFurther:
        // The count in the first packet is left as it was, so the host is promised one packet more
        // than it gets.
        if (!rest.empty()) rest.pop_back();
        break;
      case UsbCollectorFault::kDelay:
        due += f.value;
        break;
      case UsbCollectorFault::kStallWrite:
        break;
    }
    break;
  }
  outbox_.push_back({due, first});
  for (const Packet& p : rest) outbox_.push_back({due, p});
}

// Bytes 4..5 count packets, not bytes: 130 bytes are announced as 3.
void UsbCollector::ReplyBytes(Packet first, const std::vector<uint8_t>& bytes) {
  const std::vector<Packet> further = Split(bytes);
  PutLe16(first.data() + 4, further.size());
  Reply(first, further);
}

// Unwraps a logger request and wraps the logger's answer in the same layout: command at 14, sub or
// status at 15, data length at 16..17, data from 18 on. Without a logger, or without an answer
// from it, nothing is queued and the host's read times out.
void UsbCollector::PassThrough() {
  Packet first{};
  first[0] = 0x6E;
  if (!logger_) return;  // nothing in front of the optical window answers
  LoggerFrame frame;
  frame.command = command_[14];
  frame.sub = command_[15];
  frame.length = static_cast<uint16_t>(command_[16] | (command_[17] << 8));
  std::vector<uint8_t> data(command_.begin() + 18, command_.end());
  for (const Packet& p : continuations_) data.insert(data.end(), p.begin(), p.end());
  // Cuts off the padding. For length 100, the command packet gives 46 bytes and one continuation
  // 64, and the 110 are trimmed to 100.
  data.resize(std::min<size_t>(data.size(), frame.length));
  frame.data = data;
  const auto reply = logger_->Handle(frame);
  if (!reply) return;
  first[2] = 0x06;
  first[14] = reply->command;
  first[15] = reply->status;
  PutLe16(first.data() + 16, reply->data.size());
  // An answer of 120 bytes puts 46 here and the other 74 into two further packets.
  const size_t head = std::min(kPassFirst, reply->data.size());
  std::copy_n(reply->data.begin(), head, first.begin() + 18);
  std::vector<uint8_t> rest(reply->data.begin() + static_cast<std::ptrdiff_t>(head), reply->data.end());
  if (reply->delayMs > 0) {
    // The logger's delay travels as a fault. It goes to the front of the list so that Reply picks
    // it for this very answer, ahead of injected ones.
    faults_.insert(faults_.begin(), UsbCollectorFault{UsbCollectorFault::kDelay, 0x6E, reply->delayMs});
  }
  ReplyBytes(first, rest);
}

// Answers the command in command_. The reply starts as a success, with the command echoed at 0 and
// 0x06 at 2; the refusals below turn byte 2 into 0x15.
void UsbCollector::Handle() {
  auto& s = state_;
  const uint8_t c = command_[0];
  Packet first{};
  first[0] = c;
  first[2] = 0x06;
  switch (c) {
    case 0x6E:
      PassThrough();
      return;
    case 0x35:
      std::copy(s.machineCode.begin(), s.machineCode.end(), first.begin() + 12);
      Reply(first, {});
      return;
    case 0x60:
    case 0x61:
    case 0x62:
    case 0x63:
    case 0x6D:
    case 0xD0:
      Reply(first, {});
      return;
    case 0x6B:
      s.timeSet.assign(command_.begin() + 12, command_.begin() + 24);
      Reply(first, {});
      return;
    case 0x65:
    case 0x66: {
      const auto& list = c == 0x65 ? s.groups : s.registered[command_[13]];
      std::vector<uint8_t> bytes;
      for (const auto& e : list) bytes.insert(bytes.end(), e.begin(), e.end());
      // The entry count is sent along because the zero padding of the last packet hides where the
      // entries end.
      first[12] = static_cast<uint8_t>(list.size());
      ReplyBytes(first, bytes);
      return;
    }
    case 0x6A:
      std::copy(s.memoCheck.begin(), s.memoCheck.end(), first.begin() + 13);
      Reply(first, {});
      return;
    case 0x6C: {
      std::vector<Packet> entries;
      // An entry's place in this list is the index that 0x40 and 0x41 take in byte 13.
      for (const auto& set : s.dataSets) entries.push_back(set.entry);
      PutLe16(first.data() + 4, entries.size());
      Reply(first, entries);
      return;
    }
    case 0x40:
    case 0x41: {
      const size_t index = command_[13];
      // An index past the last data set is refused before the list is read with it.
      if (index >= s.dataSets.size()) {
        first[2] = 0x15;
        Reply(first, {});
        return;
      }
      const UsbDataSet& set = s.dataSets[index];
      ReplyBytes(first, c == 0x40 ? set.header : set.data);
      return;
    }
    case 0xD2:
      s.table[command_[12]] = command_[13];
      Reply(first, {});
      return;
    case 0xD3:
      first[13] = s.table[command_[12]];
      Reply(first, {});
      return;
    case 0x02:
      switch (command_[12]) {
        case 5:
          // Without a continuation packet the earlier block stays as it was.
          if (!continuations_.empty()) s.recordingBlock = continuations_.front();
          Reply(first, {});
          return;
        case 6: {
          std::vector<Packet> further;
          Packet header = s.keptHeader;
          // Three list packets give 3 * 64 + 2 = 194. The limit below keeps the value within the
          // two header bytes.
          size_t bytes = s.keptCountOverride >= 0 ? static_cast<size_t>(s.keptCountOverride)
                                                  : s.keptList.size() * 64 + 2;
          PutLe16(header.data() + 58, std::min<size_t>(bytes, 0xFFFF));
          further.push_back(header);
          for (const Packet& p : s.keptList) further.push_back(p);
          Packet end{};
          end[16] = 0xBB;
          end[17] = 0xCC;
          end[18] = 0xDD;
          end[19] = 0xEE;
          further.push_back(end);
          // Header and end packet count as well, so three list packets are announced as five.
          PutLe16(first.data() + 4, further.size());
          Reply(first, further);
          return;
        }
        case 14:
        case 15:
          Reply(first, {});
          return;
        case 17:
          PutLe16(first.data() + 14, s.keptModelCode);
          Reply(first, {});
          return;
        default:
          first[2] = 0x15;
          Reply(first, {});
          return;
      }
    default:
      first[2] = 0x15;
      Reply(first, {});
      return;
  }
}

}  // namespace quorvel::sim
