/*
 * Plays the device end of a vendor-USB link: host packets enter through Send, the derived protocol
 * answers them in OnPacket by queueing packets, and Receive hands these out one per call. Since
 * replies are queued while the request is taken, Receive waits only where a test has set a hold or
 * a pause. One mutex guards the queue, the transcript and the test settings; Receive gives it up
 * only while waiting on cv_, which lets Resume or an abort in. Record, RecordContinuation and the
 * Queue functions expect their caller to hold that mutex.
 */
#include "sim/VendorDevice.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/Clock.h"

namespace quorvel::sim {

VendorDevice::VendorDevice() = default;
VendorDevice::~VendorDevice() = default;

void VendorDevice::InjectFault(const Fault& fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(fault);
}

void VendorDevice::SetOpenFails(bool fails) {
  std::lock_guard lock(mutex_);
  openFails_ = fails;
}

void VendorDevice::SetSendFails(bool fails) {
  std::lock_guard lock(mutex_);
  sendFails_ = fails;
}

void VendorDevice::PauseBeforePacket(int32_t k) {
  std::lock_guard lock(mutex_);
  pauseAt_ = k;
  paused_ = false;
}

// The predicate is tested before the first wait, so a pause already reached returns true at once;
// false means paused_ was not set when the timeout ran out.
bool VendorDevice::WaitUntilPaused(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [this] { return paused_; });
}

void VendorDevice::Resume() {
  std::lock_guard lock(mutex_);
  pauseAt_ = 0;
  paused_ = false;
  // Wakes the waiting Receive, which looks at pauseAt_ again, finds 0 and delivers the packet.
  cv_.notify_all();
}

void VendorDevice::SilentFromPacket(int32_t k) {
  std::lock_guard lock(mutex_);
  silentFrom_ = k;
}

void VendorDevice::HoldPacket(int32_t k, int32_t realMs) {
  std::lock_guard lock(mutex_);
  holdAt_ = k;
  holdMs_ = realMs;
}

std::vector<Event> VendorDevice::Transcript() const {
  std::lock_guard lock(mutex_);
  return std::vector<Event>(transcript_.begin(), transcript_.end());
}

void VendorDevice::SetTranscriptFile(const std::string& path, const std::string& label) {
  std::lock_guard lock(mutex_);
  transcriptFile_ = path;
  transcriptLabel_ = label;
}

void VendorDevice::Record(Event event) {
  if (!transcriptFile_.empty()) {
    char line[64];
    switch (event.kind) {
      case Event::kOpen:
        std::snprintf(line, sizeof line, "open");
        break;
      case Event::kClose:
        std::snprintf(line, sizeof line, "close");
        break;
      case Event::kSent:
        std::snprintf(line, sizeof line, "sent %02X", event.bytes.empty() ? 0u : unsigned{event.bytes[0]});
        break;
      case Event::kReceive:
        std::snprintf(line, sizeof line, "receive %d", event.value);
        break;
      case Event::kVendorRequest:
        std::snprintf(line, sizeof line, "vendor %d", event.value);
        break;
      case Event::kAbort:
        std::snprintf(line, sizeof line, "abort %d", event.value);
        break;
    }
    // The temporary stream closes at the end of the statement, so the line is written out before
    // the call goes on and can be read from another process.
    std::ofstream(transcriptFile_, std::ios::app) << transcriptLabel_ << ' ' << line << '\n';
  }
  if (transcript_.size() >= kTranscriptLimit) transcript_.pop_front();
  transcript_.push_back(std::move(event));
}

void VendorDevice::ClearTranscript() {
  std::lock_guard lock(mutex_);
  transcript_.clear();
}

std::vector<uint8_t> VendorDevice::Commands() const {
  std::lock_guard lock(mutex_);
  std::vector<uint8_t> out;
  // Continuation packets carry value 1 and are left out, since their first byte is data and not a
  // command.
  for (const auto& e : transcript_)
    if (e.kind == Event::kSent && e.value == 0 && !e.bytes.empty()) out.push_back(e.bytes[0]);
  return out;
}

std::vector<int32_t> VendorDevice::VendorRequests() const {
  std::lock_guard lock(mutex_);
  std::vector<int32_t> out;
  for (const auto& e : transcript_)
    if (e.kind == Event::kVendorRequest) out.push_back(e.value);
  return out;
}

int32_t VendorDevice::StreamDelivered() const {
  std::lock_guard lock(mutex_);
  return delivered_;
}

int32_t VendorDevice::StreamDropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

bool VendorDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool VendorDevice::Open() {
  std::lock_guard lock(mutex_);
  Record({Event::kOpen, {}, 0});
  if (openFails_) return false;
  open_ = true;
  return true;
}

void VendorDevice::Close() {
  std::lock_guard lock(mutex_);
  Record({Event::kClose, {}, 0});
  open_ = false;
  outbox_.clear();  // what the host did not read is gone with the pipe
}

// The packet is recorded even when the send then fails. OnPacket runs with mutex_ held, so an
// implementation answers through the Queue functions; calling a locking member such as InjectFault
// there would deadlock.
int32_t VendorDevice::Send(const uint8_t* data, int32_t length) {
  std::lock_guard lock(mutex_);
  Record({Event::kSent, std::vector<uint8_t>(data, data + length), 0});
  if (sendFails_) return -1;
  OnPacket(data, length);
  return length;
}

// Runs inside OnPacket, after Send has recorded the packet, so the newest kSent event is the one
// being handled.
void VendorDevice::RecordContinuation() {
  for (auto it = transcript_.rbegin(); it != transcript_.rend(); ++it)
    if (it->kind == Event::kSent) {
      it->value = 1;
      return;
    }
}

int32_t VendorDevice::Receive(uint8_t* buffer, int32_t* size, int32_t timeoutSec, int32_t packetNo) {
  std::unique_lock lock(mutex_);
  Record({Event::kReceive, {}, packetNo});
  // The pause before a streamed packet holds in real time, whatever the time
  // scale: the test that set it resumes it, or the host's time-out ends it.
  const int64_t deadline = quorvel::platform::MonotonicMillis() + int64_t{timeoutSec} * 1000;
  // Only an abort that comes during this call ends it, hence a counter compared with its value at
  // entry.
  const uint64_t aborts = aborts_;
  for (;;) {
    if (aborts_ != aborts) return QVKL3UCOMEX_ERR_ABORTED;
    // Every packet a simulated device sends is queued when the request
    // arrives, so an empty queue means the wait would run out: answer at once.
    if (outbox_.empty()) return QVKL3UCOMEX_ERR_TIMEOUT;
    Outgoing& next = outbox_.front();
    if (next.stream != 0 && next.stream == holdAt_ && !holdDone_) {
      const int64_t now = quorvel::platform::MonotonicMillis();
      // With a 5 s time-out, holdMs_ 200 ends by itself; holdMs_ 0 or 6000 lasts to the deadline,
      // and the packet stays queued.
      const bool ends = holdMs_ > 0 && now + holdMs_ < deadline;
      const int64_t until = ends ? now + holdMs_ : deadline;
      cv_.wait_for(lock, std::chrono::milliseconds(std::max<int64_t>(until - now, 0)),
                   [&] { return aborts_ != aborts; });
      if (aborts_ != aborts) return QVKL3UCOMEX_ERR_ABORTED;
      if (!ends) return QVKL3UCOMEX_ERR_TIMEOUT;
      // Without this the next round of the loop would hold the same packet again.
      holdDone_ = true;
      continue;
    }
    if (next.stream != 0 && next.stream == pauseAt_) {
      // A copy, because next may refer to a removed element once the wait has released the mutex.
      const int32_t held = next.stream;
      paused_ = true;
      cv_.notify_all();
      const int64_t left = deadline - quorvel::platform::MonotonicMillis();
      if ((left <= 0 || cv_.wait_for(lock, std::chrono::milliseconds(left)) == std::cv_status::timeout) &&
          aborts_ == aborts && pauseAt_ == held)
        return QVKL3UCOMEX_ERR_TIMEOUT;
      continue;
    }
    const size_t n = std::min<size_t>(next.bytes.size(), 64);
    if (n > 0) std::memcpy(buffer, next.bytes.data(), n);  // an empty packet has no data pointer
    *size = static_cast<int32_t>(next.bytes.size());
    if (next.stream != 0) ++delivered_;
    outbox_.pop_front();
    return 0;
  }
}

int32_t VendorDevice::VendorRequest(int32_t request) {
  std::lock_guard lock(mutex_);
  Record({Event::kVendorRequest, {}, request});
  if (request == 2) {
    // Abort: the running transfer stops and a pending receive ends.
    const auto dropped = static_cast<int32_t>(outbox_.size());
    dropped_ += dropped;
    outbox_.clear();
    // The pause belonged to the stopped transfer and must not catch the next one.
    pauseAt_ = 0;
    ++aborts_;
    Record({Event::kAbort, {}, dropped});
    cv_.notify_all();
  } else if (request == 0) {
    outbox_.clear();
    OnResync();
  }
  return 0;
}

void VendorDevice::QueueReply(const uint8_t* packet64) {
  std::vector<uint8_t> bytes(packet64, packet64 + 64);
  // Only the front fault is looked at: one meant for command 0x10 stays there through a 0x20 reply
  // and keeps those behind it waiting.
  if (!faults_.empty() && (faults_.front().command < 0 || faults_.front().command == packet64[0])) {
    const Fault fault = faults_.front();
    faults_.pop_front();
    switch (fault.kind) {
      case FaultKind::kStatus:
        bytes[2] = static_cast<uint8_t>(fault.value);
        break;
      case FaultKind::kWrongDmn:
        bytes[6] = static_cast<uint8_t>(bytes[6] + 1);
        break;
      case FaultKind::kWrongCommand:
        bytes[0] = static_cast<uint8_t>(bytes[0] ^ 0x80);
        break;
      case FaultKind::kShort:
        // Length 0 queues an empty packet, which Receive returns as a success of size 0, unlike
        // kSilent, which queues nothing.
        bytes.resize(static_cast<size_t>(std::clamp(fault.value, 0, 64)));
        break;
      case FaultKind::kSplit:
        outbox_.push_back({std::vector<uint8_t>(bytes.begin(), bytes.begin() + 32), 0});
        outbox_.push_back({std::vector<uint8_t>(bytes.begin() + 32, bytes.end()), 0});
        return;
      case FaultKind::kSilent:
        return;
    }
  }
  outbox_.push_back({std::move(bytes), 0});
}

void VendorDevice::QueueData(const uint8_t* packet64, size_t size) {
  outbox_.push_back({std::vector<uint8_t>(packet64, packet64 + std::min<size_t>(size, 64)), 0});
}

void VendorDevice::QueueStream(const uint8_t* packet64, int32_t k, size_t size) {
  // Packet 1 begins a transfer, so the delivered count and the hold start over; dropped_ keeps
  // adding up.
  if (k == 1) {
    delivered_ = 0;
    holdDone_ = false;
  }
  // With silentFrom_ 5, packets 1 to 4 are queued and the receive after them times out.
  if (silentFrom_ > 0 && k >= silentFrom_) return;
  outbox_.push_back({std::vector<uint8_t>(packet64, packet64 + std::min<size_t>(size, 64)), k});
}

}  // namespace quorvel::sim
