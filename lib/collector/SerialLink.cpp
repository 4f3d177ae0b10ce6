/*
 * Builds checksummed request frames, writes them to the serial port and takes in replies of
 * several shapes. The pieces fit together as Send, then one receive procedure, then Finish; Send
 * opens the stored port if none is open. The receive procedures do their reads through
 * RunOnReceiverThread and leave the bytes in the shared buffers, so a later reply overwrites an
 * earlier one. errState carries the outcome between the steps, and some procedures read it back to
 * tell a cancelled wait from a silent line.
 */
#include "lib/collector/SerialLink.h"

#include <cstdlib>
#include <cstring>

#include "lib/collector/LinkClock.h"
#include "lib/collector/RecordParse.h"
#include "platform/Qv766UsbSerialEx/ReadLoop.h"

namespace quorvel::collector {
namespace {

// Each entry is poll interval, limit and failOnReach. Profile 0 gives up when 500 fruitless pauses
// of 10 ms reach 5000 ms; profile 4 allows ten of 60 ms, which make exactly 600, and gives up on
// the eleventh.
constexpr WaitProfile kProfiles[13] = {
    {10, 5000, true},   {650, 3250, true},   {100, 1500, true},    {100, 6000, true},   {60, 600, false},
    {500, 5000, false}, {20, 40, false},     {2000, 12000, false}, {700, 42000, false}, {2000, 14000, false},
    {500, 5000, false}, {1000, 3000, false}, {1000, 10000, false},
};

// The transmit window a paced write waits for, and how long it waits.
constexpr int32_t kTransmitWindow = 1024;
constexpr int32_t kWriteTimeoutMs = 1000;
constexpr int32_t kPacePollMs = 10;

}  // namespace

// Data bytes that are not given stay zero from the Request defaults. The count sent stays 4
// whatever the list holds, so a fifth byte would be stored but not sent.
Request MakeRequest(uint8_t code, uint8_t sub, std::initializer_list<uint8_t> data) {
  Request r;
  r.code = code;
  r.sub = sub;
  r.lengthField = 4;
  r.n = 4;
  int32_t i = 0;
  for (uint8_t b : data) {
    if (i < kMaxRequestData) r.data[i] = b;
    ++i;
  }
  return r;
}

// The length field keeps the value asked for while the bytes sent are cut at 128: length 200 gives
// lengthField 200 and n 128. Without data, n zero bytes are sent.
Request MakeRequestLen(uint8_t code, uint8_t sub, uint16_t length, const uint8_t* data) {
  Request r;
  r.code = code;
  r.sub = sub;
  r.lengthField = length;
  r.n = length > kMaxRequestData ? kMaxRequestData : length;
  if (data) std::memcpy(r.data, data, r.n);
  return r;
}

// The sum wraps at 65536, and an n of zero or less gives 0.
uint16_t ByteSum(const uint8_t* bytes, int32_t n) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i) sum += bytes[i];
  return static_cast<uint16_t>(sum);
}

// Lays out 0x01, code, sub-code, length, data and sum, and returns 0 without writing if the
// request does not fit. Code 0x30 with four zero data bytes becomes 01 30 00 04 00 00 00 00 00 35
// 00, since 0x01 + 0x30 + 0x04 = 0x35.
int32_t BuildFrame(const Request& request, uint8_t* out, int32_t capacity) {
  const int32_t n = request.n;
  const int32_t inner = n + 7;
  const int32_t total = request.passThrough ? inner + 7 : inner;
  if (n < 0 || n > kMaxRequestData || total > capacity) return 0;
  // A wrapped frame is built in place five bytes in, which leaves room for the outer head in front
  // of it.
  uint8_t* frame = request.passThrough ? out + 5 : out;
  frame[0] = 0x01;
  frame[1] = request.code;
  frame[2] = request.sub;
  PutLe16(frame + 3, request.lengthField);
  std::memcpy(frame + 5, request.data, n);
  PutLe16(frame + 5 + n, ByteSum(frame, 5 + n));
  if (request.passThrough) {
    out[0] = 0x01;
    out[1] = 0x9F;
    out[2] = 0x00;
    PutLe16(out + 3, static_cast<uint16_t>(inner));
    // This must come last, because the outer sum covers the finished inner frame including its own
    // sum. With four data bytes inner is 11, so the outer sum sits at bytes 16 and 17 of 18.
    PutLe16(out + 5 + inner, ByteSum(out, 5 + inner));
  }
  return total;
}

// An index outside 0 to 12 falls back to profile 0 rather than reading past the table.
const WaitProfile& Profile(int32_t index) {
  return kProfiles[(index >= 0 && index < 13) ? index : 0];
}

int32_t ProfileForCode(uint8_t code) {
  switch (code) {
    case 0x25:
      return 2;
    case 0x41:
      return 3;
    case 0x60:
      return 4;
    case 0x35:
      return 5;
    case 0xD2:
    case 0xD3:
      return 6;
    case 0x24:
    case 0x28:
    case 0x29:
    case 0x2C:
    case 0x2D:
    case 0x2E:
      return 7;
    case 0x2A:
      return 8;
    case 0x2B:
      return 9;
    case 0x15:
      return 10;
    case 0x40:
      return 11;
    case 0x58:
    case 0x79:
    case 0x7B:
    case 0x7E:
      return 12;
    default:
      return 0;
  }
}

SerialLink& SerialLink::Instance() {
  static SerialLink* link = new SerialLink();  // lives until the process ends, as the library state does
  return *link;
}

bool SerialLink::Open(uint16_t number) {
  // The layer opens raw at the stored baud rate (in full: rates above 65535
  // are set as asked), 8 data bits, no parity, one stop bit, both queues clear.
  OpenResult result = OpenResult::kFailed;
  std::unique_ptr<SerialPort> opened = OpenSerialPort(number, baud, &result);
  if (!opened) {
    errState = kErrOpen;
    return false;
  }
  opened->Purge(true, false);
  opened->Purge(false, true);
  // The member is replaced only once the new port exists, so a failed open leaves port_,
  // openedPort and the token as they were.
  port_ = std::move(opened);
  openedPort = number;
  // Every successful open gets a new token, so one kept from an earlier port no longer equals
  // HandleToken().
  ++token_;
  return true;
}

// With no port open this returns false and leaves errState alone; kErrClose is set only when a
// real close fails.
bool SerialLink::Close() {
  if (!port_) return false;
  port_->Purge(true, true);
  const bool closed = port_->Close();
  port_.reset();  // the descriptor is gone either way
  if (!closed) errState = kErrClose;
  return closed;
}

// Waits until the whole block fits beside what is still queued, then writes it in one call. The
// count returned can be smaller than n, which is why Send compares it with the frame size.
int32_t SerialLink::PacedWrite(const uint8_t* bytes, int32_t n) {
  // More than the transmit window could never fit: refused rather than
  // waited for without end.
  if (!port_ || n < 0 || n > kTransmitWindow || (n > 0 && !bytes)) {
    errState = kErrWrite;
    return kErrWrite;
  }
  const int64_t start = NowMs();
  for (;;) {
    const int32_t queued = port_->TransmitQueued();
    if (queued < 0) {
      errState = kErrWrite;
      return kErrWrite;
    }
    // With 1000 bytes queued there is room for 24: an 18-byte frame goes out now, a 30-byte frame
    // waits.
    if (n <= kTransmitWindow - queued) break;
    // The clock is looked at after the room, so space that came free during the last pause is
    // still used.
    if (NowMs() - start >= kWriteTimeoutMs) {
      errState = kErrWrite;
      return kErrWrite;
    }
    SleepMs(kPacePollMs);
  }
  const int32_t written = port_->Write(bytes, n);
  if (written < 0) {
    errState = kErrWrite;
    return kErrWrite;
  }
  return written;
}

bool SerialLink::Send(const Request& request) {
  // The largest wrapped frame is 128 + 14 = 142 bytes, so 144 always hold it.
  uint8_t frame[kMaxRequestData + 16];
  const int32_t size = BuildFrame(request, frame, sizeof frame);
  if (size == 0) {
    errState = kErrWrite;
    return false;
  }
  if (!port_) {
    // Open has already set errState to kErrOpen when it fails.
    if (!Open(port)) return false;
    port_->Purge(true, false);
    port_->Purge(false, true);
    SleepMs(20);
    // The wake byte goes out only on a freshly opened port, with 20 ms before and after it; a port
    // kept open by Finish gets the frame at once.
    const uint8_t wake = 0x00;
    if (PacedWrite(&wake, 1) != 1) {
      errState = kErrWrite;
      return false;
    }
    SleepMs(20);
  }
  if (PacedWrite(frame, size) != size) {
    errState = kErrWrite;
    return false;
  }
  return true;
}

// A failed close here replaces the command's own errState with kErrClose; a good close leaves it
// as it was.
void SerialLink::Finish(bool keepOpen) {
  if (!keepOpen && port_) Close();
}

bool SerialLink::Wait(int32_t n, int32_t profile, uint8_t* buffer) {
  const WaitProfile& p = Profile(profile);
  // A pause before every read; only the pauses after which nothing came
  // count against the profile's limit. A failed read brings nothing.
  serial::ReadRule rule;
  rule.pollMs = p.interval;
  rule.idleLimitMs = p.limit;
  rule.endAtLimit = p.failOnReach;
  rule.pauseFirst = true;
  // With no port open the reader yields -1 instead of touching port_. Only the value 1 in
  // cancelFlag counts as a cancel request.
  const serial::ReadOutcome outcome =
      serial::ReadReply([this](uint8_t* to, int32_t count) { return port_ ? port_->Read(to, count) : -1; },
                        buffer, n, rule, [this] { return cancelFlag.load() == 1; });
  switch (outcome.end) {
    case serial::ReadEnd::Complete:
      errState = kErrOk;
      return true;
    case serial::ReadEnd::Cancelled:
      errState = kErrCancelled;
      return false;
    default:
      errState = kErrIncomplete;
      return false;
  }
}

// n counts the whole reply with its two sum bytes: for an 11-byte reply, bytes 0 to 8 are added up
// and compared with bytes 9 and 10, low byte first.
bool SerialLink::CheckSum(const uint8_t* bytes, int32_t n) {
  if (n < 2 || ByteSum(bytes, n - 2) != Le16(bytes + n - 2)) {
    errState = kErrSum;
    return false;
  }
  return true;
}

// The order of the tests decides which error is reported: a reply with a foreign head gives
// kErrHeader even if its sum is wrong too, and the sum is looked at last.
bool SerialLink::CheckOne(uint8_t code, int32_t length, bool anyStatus, bool monitor) {
  if (bufferA[0] != 0x01 || bufferA[1] != code) {
    errState = kErrHeader;
    return false;
  }
  if (monitor && bufferA[2] == 0x1F) {
    errState = kErrMonitorRefused;
    return false;
  }
  if (!anyStatus && bufferA[2] != 0x06) {
    errState = kErrNotAcknowledged;
    return false;
  }
  if (!CheckSum(bufferA, length)) return false;
  errState = kErrOk;
  return true;
}

bool SerialLink::OnePhase(uint8_t code, int32_t length, bool monitor) {
  // Seven is the shortest reply, a 5-byte head and a 2-byte sum; the upper bound keeps the read
  // inside bufferA.
  if (length < 7 || length > kReplyBufferSize) {
    errState = kErrNotAcknowledged;
    return false;
  }
  bool ok = false;
  // ok is captured by reference and read right after the call, so this relies on
  // RunOnReceiverThread returning only when the work is done.
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, sizeof bufferA);
    ok = Wait(length, ProfileForCode(code), bufferA);
  });
  if (!ok) return false;
  // Replies to 0x21 and 0x41 are accepted with whatever status byte they carry; other codes need
  // 0x06.
  return CheckOne(code, length, code == 0x21 || code == 0x41, monitor);
}

bool SerialLink::TwoPhase(uint8_t code, int32_t secondProfile) {
  return TwoPart(code, secondProfile, true);
}

bool SerialLink::TwoPart(uint8_t code, int32_t secondProfile, bool acknowledged) {
  // Cleared first, so TwoLength() is 0 after any failure and cannot describe an older reply.
  twoLength_ = 0;
  bool ok = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, sizeof bufferA);
    ok = Wait(5, ProfileForCode(code), bufferA);
  });
  if (!ok) return false;
  // A reply to another command (a late one) is not taken for this one.
  if (bufferA[0] != 0x01 || bufferA[1] != code) {
    errState = kErrHeader;
    return false;
  }
  if (acknowledged && bufferA[2] == 0x15) {
    errState = kErrRefused;
    return false;
  }
  if (acknowledged && bufferA[2] != 0x06) {
    errState = kErrHeader;
    return false;
  }
  const int32_t length = Le16(bufferA + 3);
  // The two extra bytes are the sum that follows the data, so the longest data accepted is 4094
  // bytes.
  if (length + 2 > kReplyBufferSize) {
    errState = kErrHeader;
    return false;
  }
  RunOnReceiverThread([&] {
    std::memset(bufferB, 0, sizeof bufferB);
    ok = Wait(length + 2, secondProfile, bufferB);
  });
  if (!ok) return false;
  // The sum runs over the head in bufferA and the data in bufferB together. The cast after the
  // addition keeps it at 16 bits: 0xFFF0 + 0x0020 becomes 0x0010, as if it had been added up in
  // one run.
  if (static_cast<uint16_t>(ByteSum(bufferA, 5) + ByteSum(bufferB, length)) != Le16(bufferB + length)) {
    errState = kErrSum;
    return false;
  }
  twoLength_ = length;
  errState = kErrOk;
  return true;
}

bool SerialLink::ConfirmedList(uint8_t code, int32_t length) {
  bool ok = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, 128);
    ok = Wait(length, 1, bufferA);
  });
  if (!ok || !CheckOne(code, length, false, false)) return false;
  // An acknowledged reply is not enough: the first data byte must also be 1.
  if (bufferA[5] != 1) {
    errState = kErrNotAcknowledged;
    return false;
  }
  return true;
}

// The result says only that the head belonged to this command. Whether the rest arrived and was in
// order is told by errState, so callers need both.
bool SerialLink::HeaderPart(uint8_t code) {
  bool matched = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, sizeof bufferA);
    if (!Wait(5, 0, bufferA)) return;
    if (bufferA[0] != 0x01 || bufferA[1] != code) {
      errState = kErrHeader;
      return;
    }
    matched = true;
    const int32_t rest = Le16(bufferA + 3) + 2;
    if (rest > kReplyBufferSize) {
      errState = kErrHeader;
      return;
    }
    std::memset(bufferC, 0, sizeof bufferC);
    if (!Wait(rest, 0, bufferC)) return;
    // A rest of 6 is four data bytes and the sum. Its second data byte may name a collector state,
    // which is reported before the sum is compared; other values go on to the normal sum test.
    if (rest == 6) {
      switch (bufferC[1]) {
        case 1:
          errState = kErrCollector1;
          return;
        case 2:
          errState = kErrCollector2;
          return;
        case 4:
          errState = kErrCollector4;
          return;
        default:
          break;
      }
    }
    if (static_cast<uint16_t>(ByteSum(bufferA, 5) + ByteSum(bufferC, rest - 2)) != Le16(bufferC + rest - 2)) {
      errState = kErrSum;
      return;
    }
    errState = kErrOk;
  });
  return matched;
}

bool SerialLink::ListCycle(uint8_t code, int32_t length) {
  if (length < 7 || length > kReplyBufferSize) {
    errState = kErrNotAcknowledged;
    return false;
  }
  RunOnReceiverThread([&] {
    uint8_t head[5] = {};
    if (!Wait(5, 3, head)) {
      // Wait reports silence as kErrIncomplete; here it becomes kErrRead, while a cancelled wait
      // keeps its own code.
      if (errState != kErrCancelled) errState = kErrRead;
      return;
    }
    if (head[1] == code) {
      const int32_t rest = length - 5;
      std::memset(bufferB, 0, sizeof bufferB);
      if (!Wait(rest, 3, bufferB)) {
        if (errState != kErrCancelled) errState = kErrRead;
        return;
      }
      if (static_cast<uint16_t>(ByteSum(head, 5) + ByteSum(bufferB, rest - 2)) != Le16(bufferB + rest - 2)) {
        errState = kErrSum;
        return;
      }
      std::memset(bufferA, 0, sizeof bufferA);
      // Only the data go to bufferA, starting at index 0 without the head, unlike after OnePhase.
      // For length 71, rest is 66 and 64 bytes are copied.
      std::memcpy(bufferA, bufferB, rest - 2);
      errState = kErrOk;
    } else if (head[1] == 0x11) {
      uint8_t status[6] = {};
      if (!Wait(6, 0, status)) {
        if (errState != kErrCancelled) errState = kErrRead;
        return;
      }
      switch (status[1]) {
        case 1:
          errState = kErrCollector1;
          break;
        case 2:
          errState = kErrCollector2;
          break;
        case 4:
          errState = kErrCollector4;
          break;
        default:
          // A status reply carries no data: never success.
          errState = kErrNotAcknowledged;
          break;
      }
    } else {
      errState = kErrHeader;
    }
  });
  // Every path through the lambda has set errState, so it alone carries the result.
  return errState == kErrOk;
}

// Expects two replies to one command: the first with data byte 1 at once, the second with data
// byte 2 when the work is over.
bool SerialLink::Completion(uint8_t code, int32_t length) {
  bool ok = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, 128);
    ok = Wait(length, 0, bufferA);
  });
  if (!ok || !CheckOne(code, length, false, false)) return false;
  if (bufferA[5] != 1) {
    errState = kErrNotAcknowledged;
    return false;
  }
  // ok is still true from the first wait and has to be reset, or a silent line would look like
  // success.
  ok = false;
  RunOnReceiverThread([&] {
    // Each silent attempt lasts about 5 s under profile 0 plus a 1 s pause, so 45 of them give up
    // after roughly four and a half minutes.
    for (int attempt = 0; attempt < 45; ++attempt) {
      std::memset(bufferA, 0, 128);
      if (Wait(length, 0, bufferA)) {
        ok = true;
        return;
      }
      if (errState == kErrCancelled) return;
      SleepMs(1000);
    }
  });
  if (!ok || !CheckOne(code, length, false, false)) return false;
  if (bufferA[5] != 2) {
    errState = kErrNotAcknowledged;
    return false;
  }
  return true;
}

bool SerialLink::Delayed(uint8_t code, int32_t length) {
  bool ok = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, 128);
    // The cancel flag is looked at only inside Wait, so a cancel request takes effect after these
    // 8 seconds.
    SleepMs(8000);
    ok = Wait(length, 0, bufferA);
  });
  if (!ok) return false;
  return CheckOne(code, length, false, false);
}

// Returns 1 for status 0x06, 0 for status 0x00 and -1 for a wrong reply. Silence or cancelling
// also gives 0; errState is kErrOk only when a reply really came.
int32_t SerialLink::Progress(uint8_t code, int32_t length) {
  bool ok = false;
  RunOnReceiverThread([&] {
    std::memset(bufferA, 0, sizeof bufferA);
    ok = Wait(length, ProfileForCode(code), bufferA);
  });
  if (!ok) return 0;
  if (bufferA[0] != 0x01 || bufferA[1] != code) {
    errState = kErrHeader;
    return -1;
  }
  const bool sumOk = ByteSum(bufferA, length - 2) == Le16(bufferA + length - 2);
  if (sumOk && bufferA[2] == 0x00) {
    errState = kErrOk;
    return 0;
  }
  if (sumOk && bufferA[2] == 0x06) {
    errState = kErrOk;
    return 1;
  }
  errState = kErrNotAcknowledged;
  return -1;
}

bool SerialLink::Event(uint8_t code) {
  // An event reply takes any status byte; its data come with wait profile 3.
  return TwoPart(code, 3, false);
}

void SerialLink::SetDataBuffer(uint32_t size) {
  std::free(record.dataBuffer);
  record.dataBuffer = size ? static_cast<uint8_t*>(std::calloc(size, 1)) : nullptr;
  // The size follows the pointer, so a failed allocation is recorded as an empty buffer.
  record.dataBufferSize = record.dataBuffer ? size : 0;
}

void SerialLink::FreeBuffers() {
  std::free(record.dataNameList);
  std::free(record.dataBuffer);
  std::free(record.groupList);
  std::free(record.machineList);
  record.dataNameList = nullptr;
  record.dataBuffer = nullptr;
  record.dataBufferSize = 0;
  record.groupList = nullptr;
  record.machineList = nullptr;
}

void SerialLink::ClearRecord() {
  FreeBuffers();
  std::memset(record.bytes, 0, sizeof record.bytes);
}

}  // namespace quorvel::collector
