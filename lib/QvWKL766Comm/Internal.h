// Inside the base-station link library: link records, the T-frame receiver,
// the library's settings and its pacing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::wkl766 {

using Bytes = std::vector<uint8_t>;

enum Transport : int32_t { kNone = 0, kUsb = 1, kLan = 2 };

// States of the LAN handshakes between an export and the link's thread.
enum LanState : int32_t {
  kIdle = 0,
  kRunning = 10,
  kDone = 11,
  kLoginFailed = 12,
  kLoginRefused = 13,
  kConnectFailed = -1,
};

class LanWorker;

// The receive buffer of a link: present while a receive is armed. Made
// without clearing it: only the received length is ever read back. The
// memory of a freed buffer is kept for the link's next receive when it is
// no larger than kKept (a receive of the main program asks for 64 KiB), so
// that a download does not take and give back a large block, which the
// allocator may hand back to the system, for every frame; a larger one is
// given back at once.
class ReceiveArea {
 public:
  static constexpr size_t kKept = size_t{1} << 20;

  void Make(size_t size) {
    if (size > capacity_ || !bytes_) {
      bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size);
      capacity_ = size;
    }
    size_ = size;
  }
  void Free() {
    size_ = 0;
    if (capacity_ > kKept) {
      bytes_.reset();
      capacity_ = 0;
    }
  }
  bool empty() const { return size_ == 0; }
  uint8_t* data() { return size_ == 0 ? nullptr : bytes_.get(); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;      // 0: no receive armed
  size_t capacity_ = 0;  // of bytes_
};

// One link, USB or LAN. Records stay in the table until the library unloads
// and are reused when their id is opened again. Fields that are not atomic
// are guarded by `m`; `changed` is signalled whenever a LAN state or the
// result changes.
struct LinkRecord {
  explicit LinkRecord(uint32_t linkId);
  ~LinkRecord();  // stops the LAN thread if it still runs

  const uint32_t id;
  mutable std::mutex m;
  std::condition_variable changed;

  std::atomic<int32_t> transport{kNone};
  std::atomic<int32_t> result{0};  // 1 success, 0 pending, a negative code
  std::atomic<int32_t> connectState{kIdle};
  std::atomic<int32_t> sendState{kIdle};
  std::atomic<int32_t> recvState{kIdle};
  std::atomic<int32_t> closeState{kIdle};

  // Receive in progress.
  int32_t capacity = 0;
  ReceiveArea recvBuffer;
  int32_t recvLength = 0;
  int32_t timeoutSec = 0;
  // LAN send in progress.
  Bytes sendCopy;
  // USB. The handle is written under `m` and read without it by the
  // exports that use the port (one caller at a time per link).
  std::atomic<int32_t> portHandle{0};
  uint32_t portNumber = 0;
  bool portInUse = false;
  bool usbUsed = false;  // a USB link had this id: never taken for a LAN link
  // LAN.
  int32_t lanFlag = 0;
  std::string host;
  uint16_t tcpPort = 0;
  std::string password;  // with its carriage return; wiped when the link closes
  int32_t tcpHandle = 0;
  std::unique_ptr<LanWorker> worker;  // started by the first LAN open, kept for reuse

  // Sets the result and wakes waiters.
  void SetResult(int32_t value);
  void SetState(std::atomic<int32_t>& state, int32_t value);
  // Waits until `ready` holds (checked under `m`).
  void WaitUntil(const std::function<bool()>& ready);
  // Clears the port-in-use mark and the four LAN states.
  void ClearMarks();
};

// What the table dump writes of a record, read under the record's lock.
struct LinkSnapshot {
  uint32_t id = 0;
  int32_t transport = 0, capacity = 0, sendLength = 0, recvLength = 0, result = 0, timeoutSec = 0;
  int32_t portHandle = 0;
  uint32_t portNumber = 0;
  int32_t portInUse = 0, lanFlag = 0;
  bool hasSendCopy = false, hasRecvBuffer = false, hasWorker = false;
  std::string host;
  uint16_t tcpPort = 0;
  int32_t connectState = 0, sendState = 0, recvState = 0, closeState = 0;
};

class LinkTable {
 public:
  static LinkTable& Instance();
  ~LinkTable();  // stops and joins every LAN link thread before the records go

  std::shared_ptr<LinkRecord> Find(uint32_t id);
  // The same record without a reference: records stay until the library
  // unloads, so the exports, which run while it is loaded, look their link
  // up here, without the table's lock when it is the one looked up last.
  LinkRecord* FindRecord(uint32_t id);
  // The record of `id`, made when missing; null when no memory.
  std::shared_ptr<LinkRecord> FindOrCreate(uint32_t id);
  // Takes the first free LAN id (1 to 99999) and marks its record as a LAN
  // link; null when none is free or no record can be made.
  std::shared_ptr<LinkRecord> TakeLanId();
  // The id of a USB link of this library that holds `port`, 0 when none.
  uint32_t HolderOfPort(uint32_t port);
  // Every record, newest first, read under each record's lock.
  std::vector<LinkSnapshot> Snapshot();

 private:
  std::mutex m_;
  std::list<std::shared_ptr<LinkRecord>> records_;  // newest first
  std::atomic<LinkRecord*> recent_{nullptr};        // the record FindRecord found last
};

// The library's waits and limits. Tests shorten them.
struct Limits {
  int32_t connectMs = 20000;    // connection and login together
  int32_t loginStepMs = 10000;  // each step of the login
  int32_t sendMs = 20000;       // a LAN send
  int32_t lanDefaultRecvSec = 10;
  int32_t usbDefaultRecvSec = 2;
  int32_t busyRetries = 11;  // port opens answered busy before giving up
};
Limits& LibraryLimits();

// Protocol time (the platform's clock, so a test's time scale reaches every
// wait of the library): milliseconds and whole seconds, and a pause. The
// whole seconds, which the receiver reads before every read, come from the
// clock's cheap coarse reading (a clock tick's resolution, a few ms).
int64_t NowMs();
int64_t NowSeconds();
void Pause(int32_t ms);

// Receives one T frame into the link's receive buffer. `read` takes up to n
// bytes (0 none, negative failure that only costs time, kLinkGone when the
// connection is gone for good); `idle` passes the time between reads.
// Result: the frame's length, or QVWKL766_ERR_MEMORY, _RECVDATA, _RECVSIZE,
// _TIMEOUT, _CONNECT (the connection is gone); also stored as the record's
// result (1 on success). While the log is on, the frame is dumped under the
// link's dump name (DumpName).
inline constexpr int32_t kLinkGone = -1000;
using ReadFn = std::function<int32_t(uint8_t* buffer, int32_t count)>;
using IdleFn = std::function<void(int32_t ms)>;
int32_t ReceiveTFrame(LinkRecord& link, const ReadFn& read, const IdleFn& idle);

// Whether a LAN password may go to the station: it travels as one line of
// text ended by a carriage return, so no control character (below 0x20, and
// DEL) may stand in it: a carriage return, line feed or NUL would end it
// early or start a second line, and the others (ESC, ETX, ...) are commands
// to whatever reads the line, not characters of a password.
bool LanPasswordAcceptable(std::string_view password);

// The unit's serial number from its RUINF reply (payload and 16-bit sum,
// `count` bytes): 0 and *serial, or -30 bad sum, -26 no STATUS ending in
// "0000", -13 no SER of eight hexadecimal digits.
int32_t ParseRuinfReply(const uint8_t* bytes, int32_t count, uint32_t* serial);

// The frame-dump name of a link: the link id, or for a LAN link its host
// reduced to letters, digits, '.' and '-'.
std::string DumpName(const LinkRecord& link);

// The parts of the exports by transport.
int32_t UsbClearCommBuf(LinkRecord& link, int32_t which);
int32_t UsbSend(LinkRecord& link, const uint8_t* data, int32_t length);
int32_t UsbReceive(LinkRecord& link);
int32_t UsbClose(LinkRecord& link);
int32_t LanSend(LinkRecord& link, const uint8_t* data, int32_t length);
int32_t LanReceive(LinkRecord& link);
int32_t LanClose(LinkRecord& link);
// Stops a record's LAN thread (at unload).
void StopLanWorker(LinkRecord& link);

// The first `count` bytes of a frame as "%02x " each, at most 8.
std::string HexHead(const uint8_t* bytes, int32_t count);

}  // namespace quorvel::wkl766
