// Inside the Wi-Fi/LAN logger library: the device list, the trace, the
// vendor-USB packet link and the USB-serial bridge link that every export is
// built on.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"
#include "lib/QvKL3wfCom/KL3wfLayouts.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"

namespace quorvel::kl3wf {

constexpr uint32_t kMaxTimeout = 180;

// The model code of a serial number, as this library compares it.
inline uint32_t ModelOf(uint32_t serial) {
  return (serial >> 17) & 0x7F;
}
// Model codes 29 and 30 are reached through their USB-serial bridge.
inline bool IsBridgeModel(uint32_t serial) {
  const uint32_t m = ModelOf(serial);
  return m == 29 || m == 30;
}
// Model codes 26 to 28 keep their names as UTF-8.
inline bool IsUtf8NameModel(uint32_t serial) {
  const uint32_t m = ModelOf(serial);
  return m >= 26 && m <= 28;
}
// The common argument rule: a time-out above 180 s or serial 0.
inline bool BadArguments(uint32_t serial, uint32_t timeout) {
  return timeout > kMaxTimeout || serial == 0;
}

// The checks of the exports on both links: -20 first, then the link.
inline int32_t BothLinks(uint32_t serial, uint32_t timeout) {
  return BadArguments(serial, timeout) ? QVKL3WF_ARGUMENT_ERR : 0;
}
// The checks of the vendor-only exports: model codes 29 and 30 first (-40),
// then the time-out and the serial (-20).
inline int32_t VendorOnly(uint32_t serial, uint32_t timeout) {
  if (IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  return 0;
}
// The checks of the "_3A" exports: other model codes first (-40), then -20.
inline int32_t BridgeOnly(uint32_t serial, uint32_t timeout) {
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  return 0;
}

// Fills memory that held a secret so that it does not outlive the call.
void Wipe(void* data, size_t size);

// ---------------------------------------------------------------- clock

// A pause between protocol steps, on the platform clock (virtual in tests).
void Pause(int32_t milliseconds);
// The protocol clock in milliseconds; deadlines are measured on it.
int64_t ProtocolMillis();
// Wall-clock seconds since 1970 UTC.
int64_t NowSeconds();

// ---------------------------------------------------------------- device list

// One known logger. The counters are read and written by the download and
// by the threads that ask for its progress or cancel it.
struct DeviceEntry {
  explicit DeviceEntry(uint32_t s) : serial(s) {}
  const uint32_t serial;
  std::atomic<int32_t> deviceIndex{0};
  std::atomic<uint32_t> dataNumber{0};
  std::atomic<int32_t> busy{0};
  std::atomic<int32_t> totalBytes{0};
  std::atomic<int32_t> receivedBytes{0};
  std::atomic<int32_t> cancel{0};
  std::atomic<uint16_t> port{0};
};
using EntryRef = std::shared_ptr<DeviceEntry>;

// The loggers the enumeration listed, newest first, one entry per serial. An
// export keeps the entry it found alive until it returns, also when an
// enumeration removes it from the list meanwhile.
class DeviceList {
 public:
  EntryRef Find(uint32_t serial) const;
  // The enumeration's update: the entry of `index` goes; an entry of
  // `serial` that remains is returned, else null.
  EntryRef DropIndexAndFind(int32_t index, uint32_t serial);
  EntryRef Add(uint32_t serial, int32_t index, uint32_t dataNumber, uint16_t port);
  void Clear();
  size_t Size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<EntryRef> entries_;  // newest first
};
DeviceList& Devices();

// ---------------------------------------------------------------- trace

// The start test: tracing is on when the trace viewer's file lies beside the
// program. Run once at load; tests run it again.
void RunTraceStartTest();
bool TraceEnabled();
// One line to the trace sink; true also when tracing is off or text is null.
bool WriteTraceLine(const char* text, size_t length);
// A formatted line of at most 127 bytes.
void TraceLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A dump of bytes in lines of 16, between a start line and a dashed line.
void TraceDump(const uint8_t* bytes, size_t count);

// ---------------------------------------------------------------- vendor USB

struct Packet {
  uint8_t b[64] = {};
  uint8_t* data() { return b + 12; }
};

// A request: command, parameter length (bytes 8-9) and the number of data
// packets that follow (bytes 4-5); the data number is filled when it is sent.
Packet Request(uint8_t command, uint16_t parameterLength = 0, uint16_t following = 0);

// The reply check, in the order the protocol fixes: data number (a mismatch
// also resynchronises the device), size, command echo, status.
int32_t CheckReply(uint8_t command, int32_t deviceIndex, uint16_t dataNumber, int32_t size,
                   const uint8_t* reply);

// How one request is carried out.
struct Steps {
  const uint8_t* data = nullptr;  // a 64-byte data packet sent after the request
  int32_t dataWaitMs = 20;        // pause between the request and its data packet
  int32_t replyWaitMs = 100;      // pause before the reply is received
  bool traceData = true;          // false for packets that carry a key block
};

// One opening of a vendor-USB device: from the open (the entry marked busy)
// to the close (busy cleared). Every failure after the open ends in the close.
class VendorSession {
 public:
  VendorSession() = default;
  ~VendorSession() { End(); }
  VendorSession(const VendorSession&) = delete;
  VendorSession& operator=(const VendorSession&) = delete;

  // A listed logger: no entry -1, a negative index as it is, busy -7, a
  // failed open -2.
  int32_t Begin(uint32_t serial, uint32_t timeout);
  // The device at an enumeration index, without an entry; requests then
  // carry the data numbers 0, 1, 2, ...
  int32_t BeginIndex(int32_t index, uint32_t timeout);
  void End();

  // Request (and data packet), pause, reply (packet 0), reply check. The
  // reply is copied out when it passes.
  int32_t Exchange(const Packet& request, Packet* reply = nullptr, const Steps& steps = {});
  // The data packet that follows a reply (packet 2); exactly 64 bytes.
  int32_t ReceiveData(uint8_t* out64, bool trace = true);
  // The settings block at `address` ('m' and its data packet).
  int32_t ReadBlock(uint16_t address, uint8_t* out64, bool trace = true);
  // Writes the settings block at `address` ('l' with the block as data packet).
  int32_t WriteBlock(uint16_t address, const uint8_t* block64, bool trace = true);

  int32_t index() const { return index_; }
  const EntryRef& entry() const { return entry_; }

 private:
  uint16_t TakeDataNumber();

  EntryRef entry_;
  int32_t index_ = -1;
  bool open_ = false;
  uint32_t timeout_ = 0;
  uint16_t fixedNumber_ = 0;
};

// The 'P' request before record-table and calibration writes, as a complete
// exchange of its own (busy answers -2 here).
int32_t SendPreWrite(uint32_t serial, uint32_t timeout);

// "%d.%d.%d.%d" with numbers 0 to 255: 0, else -1.
int32_t ParseDottedIp(const char* text, uint8_t out[4]);

// ---------------------------------------------------------------- USB-serial bridge

// CRC-16/XMODEM of a frame, stored high byte first after it.
inline uint16_t FrameCrc(const uint8_t* bytes, size_t count) {
  return Crc16Xmodem({bytes, count});
}

// The ports on which a bridge of this family sits; presence[port - 1] = 1
// for each that can be opened or is busy. The count of those ports.
int32_t ScanBridgePorts(uint8_t presence[256]);
// The port of a listed logger; 0xFFFF when the serial is not listed.
uint16_t FindBridgePort(uint32_t serial);

// One opening of a bridge port.
class BridgePort {
 public:
  BridgePort() = default;
  ~BridgePort() { Close(); }
  BridgePort(const BridgePort&) = delete;
  BridgePort& operator=(const BridgePort&) = delete;

  // 0; -2 cannot be opened; -7 busy after ten retries; other driver codes.
  int32_t Open(uint16_t port);
  void Close();

  // One frame and its reply. The reply's data (at most `capacity` bytes) go
  // to `out`; the result is the number of data bytes the reply carried, or
  // a code. `check` false: the reply's status byte is not examined.
  int32_t Exchange(uint8_t command, uint8_t sub, const uint8_t* data, size_t size, uint8_t* out,
                   size_t capacity, uint32_t timeout, bool check = true);

 private:
  int32_t handle_ = 0;
};

// The bridge opening of an export: 0 when `port` is open, else the failure
// of the open; a logger listed with port 0 (found over vendor USB) has no
// bridge to open: -1.
int32_t OpenLoggerPort(uint32_t serial, BridgePort& port);

// A settings session on a bridge logger, all in one opening of the port:
// 'P' 0x1B opens it; End sends 'P' 0x00. A session that was opened is always
// ended, also when a step inside it fails.
class BridgeSettings {
 public:
  explicit BridgeSettings(uint32_t timeout) : timeout_(timeout) {}
  ~BridgeSettings() { End(); }
  // Opens the port and the session: 0, else a code.
  int32_t Start(uint32_t serial);
  // 'm' page read into a zeroed 256-byte page; the number of bytes it carried.
  int32_t ReadPage(uint8_t page, uint8_t out[256]);
  // 'l' 0x1B write of `size` bytes at `address`.
  int32_t WriteArea(uint16_t address, const uint8_t* bytes, size_t size);
  void End();

 private:
  BridgePort port_;
  uint32_t timeout_;
  bool started_ = false;
};

// Reads a whole page in its own opening (no session).
// The bytes the page carried, or a code.
int32_t ReadBridgePageOnce(uint32_t serial, uint8_t page, uint8_t out[256], uint32_t timeout);

// ---------------------------------------------------------------- exchange patterns

// V-request: one opening of the logger's device and the standard exchange;
// the reply is copied out when it passes.
int32_t VRequest(uint32_t serial, uint32_t timeout, const Packet& request, Packet* reply = nullptr,
                 const Steps& steps = {});
// A V-request whose answer continues in one 64-byte data packet.
int32_t VRequestData(uint32_t serial, uint32_t timeout, const Packet& request, uint8_t* out64,
                     Packet* reply = nullptr, bool trace = true);
// B-frame: one opening of the logger's port and one frame. The number of
// reply data bytes (the first `capacity` go to `out`), or a code.
int32_t BFrame(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
               size_t size, uint8_t* out, size_t capacity);
// A B-frame whose reply data are not used: the number of reply data bytes,
// or a code.
int32_t BCommand(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
                 size_t size);
// A B-frame reader: the reply's data into `out`, zeroed first, as far as
// they reach. The number of data bytes the reply carried, or a code. A
// reader takes its outputs from `out` when that number is above 0 (a short
// reply leaves the rest zero) and leaves them as they were when it is 0;
// it answers 0 in both cases.
int32_t BRead(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
              size_t size, uint8_t* out, size_t capacity);
// Four zero data bytes, the data of many frames.
inline constexpr uint8_t kZeroData[4] = {};

// ---------------------------------------------------------------- names

// The name conversions between the caller's legacy code page and UTF-8:
// bytes before the first zero, converted, fitted into `room` bytes.
std::string AnsiToUtf8Room(const char* text, size_t room);
std::string Utf8ToAnsiRoom(const uint8_t* field, size_t width, size_t room);
// A name into the caller's field of `width` bytes: its bytes as far as they
// reach, zeros after.
inline void FieldOut(char* out, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width);
  std::memcpy(out, text.data(), n);
  std::memset(out + n, 0, width - n);
}

}  // namespace quorvel::kl3wf
