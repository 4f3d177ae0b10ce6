// Link records, the T-frame receiver and the library's pacing.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "lib/QvWKL766Comm/DebugLog.h"
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"

namespace quorvel::wkl766 {

// ---------------------------------------------------------------- records

void LinkRecord::SetResult(int32_t value) {
  {
    // The value is atomic, yet the lock is needed: without it the change could fall between a
    // waiter's test and its sleep, and the wakeup would be lost.
    std::lock_guard<std::mutex> lock(m);
    result.store(value);
  }
  changed.notify_all();
}

void LinkRecord::SetState(std::atomic<int32_t>& state, int32_t value) {
  {
    std::lock_guard<std::mutex> lock(m);
    state.store(value);
  }
  changed.notify_all();
}

// The condition runs with the lock held, so it must not lock the record itself; the callers'
// conditions read atomics. There is no time limit, so whoever does the work must change the state
// on each way out.
void LinkRecord::WaitUntil(const std::function<bool()>& ready) {
  std::unique_lock<std::mutex> lock(m);
  changed.wait(lock, ready);
}

void LinkRecord::ClearMarks() {
  std::lock_guard<std::mutex> lock(m);
  portInUse = false;
  connectState.store(kIdle);
  sendState.store(kIdle);
  recvState.store(kIdle);
  closeState.store(kIdle);
}

LinkTable& LinkTable::Instance() {
  static LinkTable table;
  return table;
}

LinkTable::~LinkTable() {
  // The log's thread reads this table: it goes first.
  ShutDownLog();
  // The list is emptied under the lock, but the threads are joined without it, so the table's lock
  // is not held through a slow stop. The local list keeps the records alive until their workers
  // are gone.
  std::list<std::shared_ptr<LinkRecord>> records;
  {
    std::lock_guard<std::mutex> lock(m_);
    records.swap(records_);
    recent_.store(nullptr);
  }
  for (auto& record : records) StopLanWorker(*record);
}

std::shared_ptr<LinkRecord> LinkTable::Find(uint32_t id) {
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& r : records_)
    if (r->id == id) return r;
  return nullptr;
}

LinkRecord* LinkTable::FindRecord(uint32_t id) {
  // Ids and records never part while the library is loaded: a record found
  // once is the record of its id until then.
  if (LinkRecord* recent = recent_.load(std::memory_order_acquire); recent && recent->id == id) return recent;
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& r : records_) {
    if (r->id == id) {
      // The release store pairs with the acquire load above, so a caller that takes the shortcut
      // sees a fully built record.
      recent_.store(r.get(), std::memory_order_release);
      return r.get();
    }
  }
  return nullptr;
}

std::shared_ptr<LinkRecord> LinkTable::FindOrCreate(uint32_t id) {
  // One lock covers the search and the insertion, so two callers with the same new id get one
  // record, not two.
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& r : records_)
    if (r->id == id) return r;
  try {
    records_.push_front(std::make_shared<LinkRecord>(id));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return records_.front();
}

// Tries the ids upwards from 1. With 1 open, 2 used by USB and 3 closed again, it gives 3 and
// reuses that record. The table's lock is held throughout, so two opens cannot take the same id.
std::shared_ptr<LinkRecord> LinkTable::TakeLanId() {
  std::lock_guard<std::mutex> lock(m_);
  for (uint32_t id = 1; id <= 99999; ++id) {
    std::shared_ptr<LinkRecord> found;
    for (const auto& r : records_)
      if (r->id == id) found = r;
    if (!found) {
      try {
        records_.push_front(std::make_shared<LinkRecord>(id));
      } catch (const std::bad_alloc&) {
        return nullptr;
      }
      found = records_.front();
    } else {
      // A record that a USB link had is never taken over, nor one in use.
      std::lock_guard<std::mutex> recordLock(found->m);
      // An open LAN link is skipped by its transport as well as by its connect state, which stays
      // at kDone until the release.
      if (found->usbUsed || found->connectState.load() != kIdle || found->transport.load() != kNone) continue;
    }
    // The lock in the branch above has ended by now; the mutex is not recursive, so the two must
    // not overlap.
    std::lock_guard<std::mutex> recordLock(found->m);
    found->transport.store(kLan);
    return found;
  }
  return nullptr;
}

// Locks the table first and then the record, as TakeLanId and Snapshot do. Code that holds a
// record's lock must not call into these, or two threads could block each other.
uint32_t LinkTable::HolderOfPort(uint32_t port) {
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& r : records_) {
    std::lock_guard<std::mutex> recordLock(r->m);
    if (r->portInUse && r->portNumber == port) return r->id;
  }
  return 0;
}

std::vector<LinkSnapshot> LinkTable::Snapshot() {
  std::vector<LinkSnapshot> out;
  std::lock_guard<std::mutex> lock(m_);
  for (const auto& r : records_) {
    // One record is locked at a time, so the fields of one entry fit together, while different
    // entries may come from slightly different moments. The password is not copied.
    std::lock_guard<std::mutex> recordLock(r->m);
    LinkSnapshot s;
    s.id = r->id;
    s.transport = r->transport.load();
    s.capacity = r->capacity;
    s.sendLength = static_cast<int32_t>(r->sendCopy.size());
    s.hasSendCopy = !r->sendCopy.empty();
    s.recvLength = r->recvLength;
    s.hasRecvBuffer = !r->recvBuffer.empty();
    s.result = r->result.load();
    s.timeoutSec = r->timeoutSec;
    s.portHandle = r->portHandle.load();
    s.portNumber = r->portNumber;
    s.portInUse = r->portInUse ? 1 : 0;
    s.lanFlag = r->lanFlag;
    s.hasWorker = r->worker != nullptr;
    s.host = r->host;
    s.tcpPort = r->tcpPort;
    s.connectState = r->connectState.load();
    s.sendState = r->sendState.load();
    s.recvState = r->recvState.load();
    s.closeState = r->closeState.load();
    out.push_back(std::move(s));
  }
  return out;
}

// Hands out the one shared object by reference, so a change made through it applies to all links
// from the next reading on.
Limits& LibraryLimits() {
  static Limits limits;
  return limits;
}

// ---------------------------------------------------------------- pacing

int64_t NowMs() {
  return platform::ClockMillis();
}

int64_t NowSeconds() {
  return platform::CoarseClockMillis() / 1000;
}

void Pause(int32_t ms) {
  platform::Wait(ms);
}

// ---------------------------------------------------------------- T frames

std::string HexHead(const uint8_t* bytes, int32_t count) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  if (bytes == nullptr) return out;
  for (int32_t i = 0; i < count && i < 8; ++i) {
    // High half first: the byte 0x5a becomes "5a " with its space.
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0x0F];
    out += ' ';
  }
  return out;
}

std::string DumpName(const LinkRecord& link) {
  char id[16];
  std::snprintf(id, sizeof id, "%08x", link.id);
  if (link.transport.load() != kLan) return id;
  std::string host;
  {
    // Takes the record's lock, so it must not be called with that lock held; ReceiveTFrame dumps
    // only after letting go of it.
    std::lock_guard<std::mutex> lock(link.m);
    host = link.host;
  }
  std::string safe;
  for (char c : host) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
    // Other characters become an underscore, so "a/b:1" gives "a_b_1".
    safe.push_back(ok ? c : '_');
  }
  // Never a name made only of dots.
  if (safe.find_first_not_of('.') == std::string::npos) return id;
  return safe;
}

// The header is read into a few bytes of its own and the rest of a frame the
// caller can hold goes straight into the link's receive buffer, so that a
// frame is copied once, into the caller's buffer, by the export. The dump's
// name is worked out only when a frame is dumped, which the log being on
// asks for.
int32_t ReceiveTFrame(LinkRecord& link, const ReadFn& read, const IdleFn& idle) {
  int32_t capacity = 0, timeout = 0;
  uint8_t* area = nullptr;  // capacity + 1 bytes, kept while this receive runs
  {
    std::lock_guard<std::mutex> lock(link.m);
    capacity = link.capacity;
    timeout = link.timeoutSec;
    // An empty buffer means that no receive was armed. The result is stored directly, since
    // SetResult would take the lock already held here.
    if (link.recvBuffer.empty()) {
      LogLine("<!>Sb_Data_Recv pt->rcvData is NULL(%08x)", link.id);
      link.result.store(QVWKL766_ERR_MEMORY);
      return QVWKL766_ERR_MEMORY;
    }
    area = link.recvBuffer.data();
  }
  auto dump = [&](const uint8_t* bytes, size_t count) {
    if (!LogOn()) return;
    Log()->DumpFrame(DumpName(link), bytes, count);
  };
  // Common way out for failures after the start: it dumps what has arrived, stores the code as the
  // result, wakes waiters and returns the code.
  auto fail = [&](int32_t code, const uint8_t* bytes, size_t count) {
    dump(bytes, count);
    link.SetResult(code);
    return code;
  };

  // One deadline covers header and data together. In whole seconds with a strict comparison, a
  // time of 2 started at second 10 gives up when second 13 begins, so the wait is between 2 and 3
  // seconds.
  const int64_t deadline = NowSeconds() + timeout;
  uint8_t head[6];
  size_t got = 0, header = 0;
  while (header == 0 || got < header) {
    idle(1);
    if (NowSeconds() > deadline) {
      LogLine("<!>Sb_Data_Recv Recv Header Timeout(%08x)", link.id);
      return fail(QVWKL766_ERR_TIMEOUT, head, got);
    }
    uint8_t byte = 0;
    // Read byte by byte, because the header's length is known only after the second byte and
    // reading further could take in the frame's data.
    const int32_t n = read(&byte, 1);
    if (n == kLinkGone) {
      LogLine("<!>Sb_Data_Recv Link Closed(%08x)", link.id);
      return fail(QVWKL766_ERR_CONNECT, head, got);
    }
    if (n == 1) {
      head[got++] = byte;
      if (got == 1 && byte != 'T') {
        LogLine("<!>Sb_Data_Recv Not Start T(%08x)", link.id);
        return fail(QVWKL766_ERR_RECVDATA, head, got);
      }
      if (got == 2) {
        // The second byte fixes the header's size: the two bytes read so far plus a length field
        // of one, two or four bytes.
        switch (byte) {
          case '1':
            header = 3;
            break;
          case '2':
            header = 4;
            break;
          case '4':
          case 'E':
            header = 6;
            break;
          default:
            LogLine("<!>Sb_Data_Recv Incorrect Header(%08x)", link.id);
            return fail(QVWKL766_ERR_RECVDATA, head, got);
        }
      }
      if (header != 0 && got == header) break;
    }
    idle(20);
  }

  uint64_t length = 0;
  // The length has its low byte first: 0x34 0x12 gives 0x1234, which is 4660. For type '2', rest
  // becomes 4662 and the total 4666. The sums are kept in 64 bits because a four-byte length near
  // its maximum would overflow 32.
  for (size_t i = 2; i < header; ++i) length |= static_cast<uint64_t>(head[i]) << (8 * (i - 2));
  uint64_t rest = length;
  switch (head[1]) {
    case '1':
      rest += 1;
      break;
    case '2':
      rest += 2;
      break;
    case '4':
      rest += 4;
      break;
    default:
      break;
  }
  const uint64_t total = header + rest;
  // A frame the caller cannot hold is read off the line without keeping it,
  // so that the next receive starts clean, and then refused.
  const bool oversize = total > static_cast<uint64_t>(capacity);
  if (!oversize) std::memcpy(area, head, header);
  uint64_t have = 0;
  uint8_t scratch[4096];
  while (have < rest) {
    idle(1);
    if (NowSeconds() > deadline) {
      // When time runs out while skipping, the answer remains the size error and not a timeout.
      if (oversize) break;
      LogLine("<!>Sb_Data_Recv Recv Data part Timeout(%08x)", link.id);
      return fail(QVWKL766_ERR_TIMEOUT, area, header + have);
    }
    const uint64_t want = rest - have;
    // In the direct read, want fits an int32_t, because the whole frame is no larger than the
    // capacity.
    const int32_t n = oversize
                          ? read(scratch, static_cast<int32_t>(want < sizeof scratch ? want : sizeof scratch))
                          : read(area + header + have, static_cast<int32_t>(want));
    if (n == kLinkGone) {
      LogLine("<!>Sb_Data_Recv Link Closed(%08x)", link.id);
      return oversize ? fail(QVWKL766_ERR_CONNECT, head, header)
                      : fail(QVWKL766_ERR_CONNECT, area, header + have);
    }
    // An empty read or a passing failure adds nothing, and the loop tries again until the
    // deadline.
    if (n > 0) have += static_cast<uint64_t>(n);
  }
  if (oversize) {
    LogLine("<!>Sb_Data_Recv Recv Size Mismatch(%08x)", link.id);
    return fail(QVWKL766_ERR_RECVSIZE, head, header);
  }
  dump(area, total);
  {
    std::lock_guard<std::mutex> lock(link.m);
    // Length and result are set under one lock, so whoever sees the success also finds its length.
    link.recvLength = static_cast<int32_t>(total);
    link.result.store(1);
  }
  link.changed.notify_all();
  return static_cast<int32_t>(total);
}

bool LanPasswordAcceptable(std::string_view password) {
  // The cast matters where char is signed: a byte such as 0xE9 would otherwise be negative and be
  // refused as a control character. An empty password passes.
  return std::none_of(password.begin(), password.end(),
                      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// The unit's serial number from its RUINF reply (payload and 16-bit sum, C
// bytes): 0 and *serial, or -30 bad sum, -26 no successful STATUS, -13 no SER.
int32_t ParseRuinfReply(const uint8_t* bytes, int32_t count, uint32_t* serial) {
  if (count < 2) return QVWKL766_ERR_LOGIN_TR;
  const int32_t payload = count - 2;
  uint32_t sum = 0;
  for (int32_t i = 0; i < payload; ++i) sum += bytes[i];
  // The sum is compared in its low 16 bits, with the low byte stored first: a payload "AB" adds up
  // to 65 + 66 = 131, so 0x83 0x00 must follow.
  if ((sum & 0xFFFF) != static_cast<uint32_t>(bytes[payload] | (bytes[payload + 1] << 8)))
    return QVWKL766_ERR_LOGIN_TR;
  // NAME=, its 16-bit length and the value, all inside the payload.
  auto findValue = [&](const char* name, uint16_t length, int32_t from) -> int32_t {
    const int32_t nameLength = static_cast<int32_t>(std::strlen(name));
    // The bound covers name, length field and value, so a match cut off by the payload's end is
    // not found and the comparisons stay within the bytes.
    for (int32_t p = from; p + nameLength + 2 + length <= payload; ++p) {
      if (std::memcmp(bytes + p, name, static_cast<size_t>(nameLength)) != 0) continue;
      const int32_t at = p + nameLength;
      if ((bytes[at] | (bytes[at + 1] << 8)) != length) continue;
      return at + 2;
    }
    return -1;
  };
  bool statusOk = false;
  // A value starts 9 bytes after its name (7 for "STATUS=", 2 for the length), so at - 8 resumes
  // one byte after the last match. A status that does not fit is passed over, and one good one is
  // enough.
  for (int32_t at = findValue("STATUS=", 9, 0); at >= 0; at = findValue("STATUS=", 9, at - 8)) {
    // Looks at the last four of the value's nine characters; the first five are ignored.
    if (std::memcmp(bytes + at + 5, "0000", 4) == 0) {
      statusOk = true;
      break;
    }
  }
  if (!statusOk) return QVWKL766_ERR_RECVDATA;
  const int32_t ser = findValue("SER=", 8, 0);
  if (ser < 0) return QVWKL766_ERR_SEARCH;
  uint32_t value = 0;
  for (int32_t i = 0; i < 8; ++i) {
    // Digits come highest first and each shifts the value by four bits, so "0000001F" gives 31. A
    // character that is no hexadecimal digit returns before *serial is written.
    const uint8_t c = bytes[ser + i];
    int32_t digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) return QVWKL766_ERR_SEARCH;
    value = value << 4 | static_cast<uint32_t>(digit);
  }
  *serial = value;
  return 0;
}

}  // namespace quorvel::wkl766
