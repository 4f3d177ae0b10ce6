/*
 * Puts one logger behind two kinds of cable, each carrying its bytes over a LoggerLine. The serial
 * cable passes bytes straight through and keeps a record of what was written. The USB cable works
 * in 64-byte packets: Write gathers a request from one or two of them, Handle carries it out, and
 * Reply queues the answer packets that Read hands over one at a time. Handle runs inside the
 * host's Write, so the waiting for the logger is over before the host reads.
 */
#include "sim/KL7xLumCom/OpticalCable.h"

#include <algorithm>
#include <cstring>

#include "platform/Clock.h"

namespace quorvel::sim {

using quorvel::usbpipe::Status;

// ---------------------------------------------------------------- serial cable

SerialOpticalCable::SerialOpticalCable(std::shared_ptr<CollectorLogger> logger) : line_(std::move(logger)) {}

// Succeeds for any speed and only records it; the speed has no effect on the bytes.
bool SerialOpticalCable::Open(int32_t baud) {
  std::lock_guard<std::mutex> lock(mutex_);
  opens_.push_back(baud);
  return true;
}

void SerialOpticalCable::Close() {
  // What the logger still sends while nobody listens is lost.
  line_.PurgeToHost();
}

bool SerialOpticalCable::Write(const uint8_t* bytes, size_t count) {
  {
    // The lock covers only the record, since line_ has a lock of its own.
    std::lock_guard<std::mutex> lock(mutex_);
    written_.insert(written_.end(), bytes, bytes + count);
  }
  line_.FromHost(bytes, count);
  return true;
}

int32_t SerialOpticalCable::Read(uint8_t* buffer, size_t max) {
  return static_cast<int32_t>(line_.Take(buffer, max));
}

// Zero drops answers on their way to the host; any other value drops a request the line has only
// received in part.
void SerialOpticalCable::Purge(int32_t which) {
  if (which == 0)
    line_.PurgeToHost();
  else
    line_.PurgeFromHost();
}

quorvel::serial::LatchAnswer SerialOpticalCable::ReadLatch(uint16_t*) {
  return quorvel::serial::LatchAnswer::NotSupported;
}

std::vector<int32_t> SerialOpticalCable::Opens() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

std::vector<uint8_t> SerialOpticalCable::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

// ---------------------------------------------------------------- USB cable

namespace {

// The first packet has 12 head bytes, which leaves 64 - 12 = 52 for data.
constexpr size_t kFirstData = 52;
constexpr uint8_t kDone = 0x06;
constexpr uint8_t kNotDone = 0x15;

}  // namespace

// The line and the cable get the same clock, because Collect compares the line's due times with
// clock_. When none is given, both fall back to the platform's.
UsbOpticalCable::UsbOpticalCable(std::shared_ptr<CollectorLogger> logger, uint16_t vendorId,
                                 uint16_t productId, LoggerLine::Clock clock, Sleep sleep)
    : line_(std::move(logger), clock),
      vendorId_(vendorId),
      productId_(productId),
      clock_(std::move(clock)),
      sleep_(std::move(sleep)) {
  if (!clock_) clock_ = [] { return platform::ClockMillis(); };
  if (!sleep_) sleep_ = [](int32_t ms) { platform::Wait(ms); };
}

// A second open fails until Close has been called.
bool UsbOpticalCable::Open() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (open_) return false;
  open_ = true;
  return true;
}

void UsbOpticalCable::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
}

bool UsbOpticalCable::OpenPipe(int32_t) {
  return true;
}

// Drops unread answer packets, and only for the read pipe; a request received in part stays. Reset
// clears that too.
void UsbOpticalCable::Abort(int32_t pipe) {
  if (pipe != quorvel::usbpipe::kReadPipe) return;
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.clear();
}

bool UsbOpticalCable::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  outbox_.clear();
  // Without this the next packet would be taken as the second half of an abandoned request.
  awaitingSecond_ = false;
  return true;
}

void UsbOpticalCable::InjectFault(const UsbCableFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  faults_.push_back(fault);
}

std::vector<std::array<uint8_t, 64>> UsbOpticalCable::Packets() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packets_;
}

void UsbOpticalCable::ClearPackets() {
  std::lock_guard<std::mutex> lock(mutex_);
  packets_.clear();
}

std::array<uint8_t, 2> UsbOpticalCable::IrDA() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return irda_;
}

uint8_t UsbOpticalCable::InitFlags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return initFlags_;
}

// Must be called with mutex_ held. The first fault that matches is removed, so it acts once; out
// may be null when its value is of no interest.
bool UsbOpticalCable::TakeFault(uint8_t command, UsbCableFault::Kind kind, UsbCableFault* out) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->kind != kind || (it->command >= 0 && it->command != command)) continue;
    if (out) *out = *it;
    faults_.erase(it);
    return true;
  }
  return false;
}

Status UsbOpticalCable::Write(const uint8_t* data, int32_t length, int32_t timeoutMs, int32_t* done) {
  *done = 0;
  bool handle = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Packet p{};
    // A packet shorter than 64 bytes is filled up with zeros, so the head can be read without
    // further checks.
    std::copy_n(data, std::min<int32_t>(64, length), p.begin());
    // Looked up only for a first packet, because byte 0 of a second one is data and not a command.
    // A stalled packet is neither recorded nor parsed.
    if (!awaitingSecond_ && TakeFault(p[0], UsbCableFault::kStallWrite)) {
      // Falls through to the wait below.
    } else {
      packets_.push_back(p);
      if (awaitingSecond_) {
        // A second packet has no head and is all data. A count of 60 takes 52 bytes from the first
        // packet and 8 from this one. The subtraction cannot go below zero, as a second packet is
        // awaited only when the count exceeds 52.
        const size_t rest = std::min<size_t>(64, command_[8] - kFirstData);
        request_.insert(request_.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(rest));
        awaitingSecond_ = false;
        handle = true;
      } else {
        command_ = p;
        const size_t count = p[8];
        request_.assign(p.begin() + 12,
                        p.begin() + 12 + static_cast<std::ptrdiff_t>(std::min(count, kFirstData)));
        awaitingSecond_ = count > kFirstData;
        handle = !awaitingSecond_;
      }
      *done = length;
    }
  }
  if (*done == 0) {
    // The wait happens after the lock is released, so other calls are not held up by it.
    sleep_(timeoutMs);
    return Status::kTimeout;
  }
  // Handle and Reply lock mutex_ themselves, so they must run after the block above has released
  // it.
  if (handle) Handle();
  return Status::kOk;
}

Status UsbOpticalCable::Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) {
  *done = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!outbox_.empty()) {
      // Each read takes one packet off the queue, whatever the buffer size. With a length below 64
      // the rest of that packet is lost.
      const int32_t n = std::min<int32_t>(length, 64);
      std::copy_n(outbox_.front().begin(), n, buffer);
      outbox_.pop_front();
      *done = n;
      return Status::kOk;
    }
  }
  // Replies are queued before the host reads: nothing now is nothing at all.
  sleep_(timeoutMs);
  return Status::kTimeout;
}

// Gathers up to count bytes from the line and returns those that came, even when there are too
// few. A count of 0 is complete at once. Bytes beyond count stay in the line for a later call.
std::vector<uint8_t> UsbOpticalCable::Collect(size_t count, int32_t timeoutMs, bool* whole) {
  std::vector<uint8_t> out(count);
  size_t got = 0;
  // The time-out is spent as the pauses add up (real time that passes
  // between two clock readings does not shorten it).
  int64_t left = timeoutMs;
  for (;;) {
    got += line_.Take(out.data() + got, count - got);
    if (got == count || left <= 0) break;
    const int64_t next = line_.NextDue();
    // A logger that has nothing more queued stays silent: the cable waits out its time.
    const int64_t wait = next < 0 ? left : std::clamp<int64_t>(next - clock_(), 1, left);
    sleep_(static_cast<int32_t>(wait));
    left -= wait;
  }
  out.resize(got);
  *whole = got == count;
  return out;
}

// Builds the answer in one of two ways: own is a ready packet in which only bytes 0, 2 and 3 are
// overwritten, while without it data are split over packets. The faults come afterwards, on the
// finished packets.
void UsbOpticalCable::Reply(uint8_t command, uint8_t status, const std::vector<uint8_t>& data,
                            const Packet* own) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (TakeFault(command, UsbCableFault::kSilent)) return;
  Packet first{};
  if (own) first = *own;
  first[0] = command;
  first[2] = status;
  std::vector<Packet> more;
  if (!own) {
    // 180 bytes become 52 in the first packet and two further packets of 64. Byte 10 then holds 52
    // and byte 3 holds 2.
    const size_t head = std::min(kFirstData, data.size());
    std::copy_n(data.begin(), head, first.begin() + 12);
    first[10] = static_cast<uint8_t>(head);
    for (size_t at = head; at < data.size(); at += 64) {
      Packet p{};
      std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(at), std::min<size_t>(64, data.size() - at),
                  p.begin());
      more.push_back(p);
    }
  }
  first[3] = static_cast<uint8_t>(more.size());
  UsbCableFault f;
  if (TakeFault(command, UsbCableFault::kStatus, &f)) first[2] = static_cast<uint8_t>(f.value);
  // The first packet still goes out with its status, but announces no data and no further packets.
  if (TakeFault(command, UsbCableFault::kNoData)) {
    std::fill(first.begin() + 10, first.begin() + 11, 0);
    first[3] = 0;
    more.clear();
  }
  if (TakeFault(command, UsbCableFault::kOverCount, &f)) first[10] = static_cast<uint8_t>(f.value);
  if (TakeFault(command, UsbCableFault::kByte12, &f)) first[12] = static_cast<uint8_t>(f.value);
  // Byte 3 has been set before, so it still announces the packet that is dropped here.
  if (!more.empty() && TakeFault(command, UsbCableFault::kDropLast)) more.pop_back();
  outbox_.push_back(first);
  for (const Packet& p : more) outbox_.push_back(p);
}

// Works on copies of the request, because Reply takes the lock again and Collect may sleep for a
// long time.
void UsbOpticalCable::Handle() {
  Packet c;
  std::vector<uint8_t> request;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    c = command_;
    request = request_;
  }
  const uint8_t command = c[0];
  const size_t replyCount = c[10];
  // The host's time limit in milliseconds, low byte first: E8 03 is 1000.
  const int32_t timeoutMs = c[6] | (c[7] << 8);
  switch (command) {
    case 0x06: {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        initFlags_ = request.empty() ? 0 : request[0];
      }
      Reply(command, kDone, {});
      return;
    }
    case 0x01:
    case 0x35: {
      Packet own{};
      own[12] = 0x01;  // version 1.35
      own[13] = 0x35;
      own[14] = 'U';
      own[15] = '8';
      const char name[] = "KL-76U8 optical cable";
      // The terminating zero is not copied.
      std::memcpy(own.data() + 16, name, sizeof name - 1);
      own[52] = command;
      own[53] = 0x01;
      Reply(command, kDone, {}, &own);
      return;
    }
    case 0x02: {
      Packet own{};
      own[12] = 0x10;
      own[13] = request.empty() ? 0 : request[0];
      const char code[] = "RMT001";
      std::memcpy(own.data() + 14, code, 6);
      Reply(command, kDone, {}, &own);
      return;
    }
    case 0x03: {
      Packet own{};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // A request with fewer than two data bytes changes nothing and so serves to read the
        // setting. Command 0x05 does the same below 16 bytes.
        if (request.size() >= 2) irda_ = {request[0], request[1]};
        own[12] = irda_[0];
        own[13] = irda_[1];
      }
      Reply(command, kDone, {}, &own);
      return;
    }
    case 0x05: {
      Packet own{};
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (request.size() >= 16) std::copy_n(request.begin(), 16, opMemory_.begin());
        std::copy(opMemory_.begin(), opMemory_.end(), own.begin() + 12);
      }
      Reply(command, kDone, {}, &own);
      return;
    }
    // 0x10 sends to the logger and collects its answer, 0x11 only sends, and 0x12 only collects. A
    // long answer can thus be fetched by several 0x12, each continuing where the last one stopped.
    case 0x10:
    case 0x11:
    case 0x12: {
      // A new request starts a new exchange: what the logger left unread goes.
      if (command != 0x12) {
        // Must come before the new request: the answer is queued during FromHost, and a later
        // purge would remove it.
        line_.PurgeToHost();
        line_.FromHost(request.data(), request.size());
      }
      if (command == 0x11) {
        Reply(command, kDone, {});
        return;
      }
      bool whole = false;
      // A time limit of 0 is replaced by 1000 ms.
      const std::vector<uint8_t> data = Collect(replyCount, timeoutMs > 0 ? timeoutMs : 1000, &whole);
      // Bytes that arrived in time are passed on even when the answer is incomplete; the status
      // 0x15 tells the host that some are missing.
      Reply(command, whole ? kDone : kNotDone, data);
      return;
    }
    default:
      Reply(command, kNotDone, {});
      return;
  }
}

}  // namespace quorvel::sim
