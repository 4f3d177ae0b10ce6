// The USB-serial bridge link of model codes 29 and 30: SOH frames with a
// CRC-16/XMODEM, over the ports of the USB-serial driver layer.
#include <algorithm>
#include <atomic>
#include <vector>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/ReadLoop.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::kl3wf {
namespace {

// Sends one framed request at a time to a logger behind a USB-serial bridge and gathers its framed
// reply. A serial number is looked up in the device list for its port, that port is opened under a
// process-wide guard, and each exchange then purges, writes, reads and checks on the same handle.
// A settings session keeps one port open between its start and end commands, while a single page
// read opens a port of its own. An exchange needs a port opened beforehand, and callers read a
// negative result as failure.
constexpr uint8_t kSoh = 0x01;
constexpr int32_t kBufferSize = 0x4000;
constexpr int32_t kBaud = 38400;
constexpr int32_t kOpenPauseMs = 10;
constexpr int32_t kBusyRetries = 10;
constexpr int32_t kPollMs = 100;
constexpr size_t kHeader = 5;

// Opens of this process run one at a time.
std::atomic<bool> gOpenGuard{false};

// The ids under which this family's bridge is configured.
constexpr const char* kBridgeKind = "QvKL3wfCom";

int32_t DriverOpen(uint16_t port, int32_t* handle) {
  return Qv766UsbSerialEx_OpenComm(port, kBufferSize, kBufferSize, kBaud, handle);
}
void DriverClose(int32_t handle) {
  Qv766UsbSerialEx_CloseComm(handle);
}
// The driver's flush reports success as nonzero, whereas its port check reports success as 0.
bool DriverPurge(int32_t handle) {
  return Qv766UsbSerialEx_FlushComm(handle, 0) != 0;
}
int32_t DriverWrite(int32_t handle, const uint8_t* bytes, size_t count) {
  return Qv766UsbSerialEx_WriteComm(handle, bytes, static_cast<int32_t>(count));
}
int32_t DriverRead(int32_t handle, uint8_t* buffer, size_t count) {
  return Qv766UsbSerialEx_ReadComm(handle, buffer, static_cast<int32_t>(count));
}
// Without configured ids this returns false before the driver is asked, and `found` stays as the
// caller set it.
bool DriverCheckPorts(uint8_t* found) {
  const auto ids = quorvel::serial::FindBridgeIds(kBridgeKind);
  if (!ids) return false;
  const std::string selection = quorvel::serial::SelectionText(*ids);
  return Qv766UsbSerialEx_CheckPort(selection.c_str(), found) == 0;
}

// Reads until `want` bytes are in or the deadline (protocol milliseconds)
// has passed; the count read. Bytes are read on at once; only a read that
// brings nothing is followed by a pause.
size_t ReadUntil(int32_t handle, uint8_t* buffer, size_t want, int64_t deadline) {
  // The deadline is a point in time, not a duration, so successive calls given the same deadline
  // share one time budget.
  quorvel::serial::ReadRule rule;
  rule.pollMs = kPollMs;
  rule.limit = quorvel::serial::ReadRule::Limit::Deadline;
  rule.deadline = deadline;
  rule.endAtLimit = false;
  rule.readOnAfterBytes = true;
  const auto read = [handle](uint8_t* to, int32_t n) {
    return DriverRead(handle, to, static_cast<size_t>(n));
  };
  return static_cast<size_t>(
      quorvel::serial::ReadReply(read, buffer, static_cast<int32_t>(want), rule).received);
}

}  // namespace

// Lists a port as present when it opens or is merely in use, since a busy port still has a bridge
// behind it. Entry port - 1 belongs to the port, so port 256 lands in presence[255]. If the
// driver's check fails, 0 is returned and `presence` is not written.
int32_t ScanBridgePorts(uint8_t presence[256]) {
  uint8_t found[256] = {};
  if (!DriverCheckPorts(found)) return 0;
  int32_t count = 0;
  for (int32_t port = 1; port <= 256; ++port) {
    uint8_t& present = presence[port - 1];
    present = 0;
    if (!found[port - 1]) continue;
    BridgePort bridge;
    const int32_t rc = bridge.Open(static_cast<uint16_t>(port));
    if (rc == 0 || rc == QVKL3WF_DEVICE_IN_USE) {
      present = 1;
      ++count;
    }
  }
  return count;
}

// 0xFFFF means the serial is not listed, while 0 comes from an entry that has no bridge port.
// OpenLoggerPort relies on that difference.
uint16_t FindBridgePort(uint32_t serial) {
  const EntryRef entry = Devices().Find(serial);
  return entry ? entry->port.load() : 0xFFFF;
}

// ---------------------------------------------------------------- BridgePort

int32_t BridgePort::Open(uint16_t port) {
  // A handle still held from an earlier open is released first, as handle_ can keep only one.
  Close();
  for (int32_t busy = 0;;) {
    Pause(kOpenPauseMs);
    bool idle = false;
    // A failed exchange stores the value it saw in `idle`, so `idle` must go back to false before
    // the next try. Otherwise the loop would match a guard that is taken and enter beside its
    // owner.
    while (!gOpenGuard.compare_exchange_weak(idle, true)) {
      idle = false;
      Pause(kOpenPauseMs);
    }
    int32_t handle = 0;
    const int32_t rc = DriverOpen(port, &handle);
    // The guard is dropped before the result is examined, so no return or retry below can leave it
    // held.
    gOpenGuard = false;
    if (rc == QVKL3WF_DEVICE_IN_USE) {
      // The first attempt is followed by up to ten retries, so the eleventh busy answer is the one
      // returned.
      if (++busy > kBusyRetries) return QVKL3WF_DEVICE_IN_USE;
      continue;
    }
    if (rc == -4) return QVKL3WF_DEVICE_OPEN_ERR;
    if (rc != 0) return rc;
    handle_ = handle;
    return 0;
  }
}

// A zero handle marks a closed port, which makes repeated calls harmless.
void BridgePort::Close() {
  if (handle_ == 0) return;
  DriverClose(handle_);
  handle_ = 0;
}

int32_t BridgePort::Exchange(uint8_t command, uint8_t sub, const uint8_t* data, size_t size, uint8_t* out,
                             size_t capacity, uint32_t timeout, bool check) {
  // The frame is SOH, command, sub, a 16-bit length with its low byte first, the data and the CRC.
  // Four data bytes give 5 + 4 + 2 = 11 bytes with length bytes 04 00. `size` has to fit in 16
  // bits.
  std::vector<uint8_t> frame(kHeader + size + 2);
  frame[0] = kSoh;
  frame[1] = command;
  frame[2] = sub;
  PutLe16(&frame[3], static_cast<uint32_t>(size));
  if (size) std::memcpy(&frame[kHeader], data, size);
  const uint16_t crc = FrameCrc(frame.data(), kHeader + size);
  // The CRC covers header and data and goes out high byte first, the opposite order to the length
  // field.
  frame[kHeader + size] = static_cast<uint8_t>(crc >> 8);
  frame[kHeader + size + 1] = static_cast<uint8_t>(crc);

  // The destructor clears the request on every return path below. It is declared after `frame`, so
  // it runs while the vector's memory still exists.
  struct WipeFrame {
    std::vector<uint8_t>& f;
    ~WipeFrame() { Wipe(f.data(), f.size()); }
  } wipeFrame{frame};

  const uint8_t zero = 0;
  // Purging before the write keeps bytes left from an earlier exchange from being read as this
  // reply.
  if (!DriverPurge(handle_)) return QVKL3WF_BRIDGE_PURGE_ERR;
  if (DriverWrite(handle_, frame.data(), frame.size()) < 0) {
    DriverWrite(handle_, &zero, 1);
    return QVKL3WF_DEVICE_COMOUT_ERR;
  }
  // The reply is gathered until it is whole: a part of it is never taken for
  // the reply.
  const int64_t deadline = ProtocolMillis() + static_cast<int64_t>(timeout) * 1000;
  // The header is read alone because its bytes 3 and 4 tell how much follows. The rest is read
  // against the same deadline, so `timeout`, in seconds, covers the whole reply.
  uint8_t header[kHeader] = {};
  if (ReadUntil(handle_, header, kHeader, deadline) < kHeader) {
    DriverWrite(handle_, &zero, 1);
    return QVKL3WF_DEVICE_TIMEOUT_ERR;
  }
  // Without its SOH the length cannot be trusted: nothing more is read.
  if (header[0] != kSoh) return QVKL3WF_BRIDGE_SOH_ERR;
  const size_t n = Le16(header + 3);
  std::vector<uint8_t> reply(kHeader + n + 2);
  std::memcpy(reply.data(), header, kHeader);
  struct WipeReply {
    std::vector<uint8_t>& r;
    ~WipeReply() { Wipe(r.data(), r.size()); }
  } wipeReply{reply};
  if (ReadUntil(handle_, reply.data() + kHeader, n + 2, deadline) < n + 2) return QVKL3WF_DEVICE_TIMEOUT_ERR;
  // A reply has to repeat the command byte of its request, or it is refused as belonging to
  // something else.
  if (header[1] != command) return QVKL3WF_INVALID_DATA_ERR;
  if (check) {
    switch (header[2]) {
      case 0x06:
        break;
      case 0x09:
        return QVKL3WF_ACK_NOW_ONREC;
      case 0x0F:
        return QVKL3WF_ACK_COMMAND_REF;
      case 0x13:
        return QVKL3WF_ACK_BUSY;
      case 0x15:
        return QVKL3WF_BRIDGE_NAK;
      default:
        return QVKL3WF_ACK_STATUS_ERR;
    }
  }
  const uint16_t expected = static_cast<uint16_t>(reply[kHeader + n] << 8 | reply[kHeader + n + 1]);
  if (FrameCrc(reply.data(), kHeader + n) != expected) return QVKL3WF_BRIDGE_CRC_ERR;
  // The data go to the caller's buffer as far as it reaches.
  if (out && capacity) std::memcpy(out, reply.data() + kHeader, std::min(n, capacity));
  // This is the length the reply announced, which can exceed `capacity`. Callers that use it as a
  // copy length must clamp it to their own buffer first.
  return static_cast<int32_t>(n);
}

int32_t OpenLoggerPort(uint32_t serial, BridgePort& port) {
  const uint16_t number = FindBridgePort(serial);
  // A logger listed without a bridge port cannot be reached this way; that
  // is a failure, not a call that succeeded without an exchange.
  if (number == 0) return QVKL3WF_DEVICE_MISMATCH;
  return port.Open(number);
}

// ---------------------------------------------------------------- settings session

int32_t BridgeSettings::Start(uint32_t serial) {
  const int32_t rc = OpenLoggerPort(serial, port_);
  if (rc != 0) return rc;
  uint8_t reply[1] = {};
  const int32_t n = port_.Exchange('P', 0x1B, nullptr, 0, reply, sizeof reply, timeout_);
  if (n < 0) {
    // `started_` is still false here, so End would send no closing command. Closing the port is
    // all that is left to undo.
    port_.Close();
    return n;
  }
  started_ = true;
  return 0;
}

int32_t BridgeSettings::ReadPage(uint8_t page, uint8_t out[256]) {
  // Zeroing first means a page shorter than 256 bytes ends in zeros.
  std::memset(out, 0, 256);
  return port_.Exchange('m', page, nullptr, 0, out, 256, timeout_);
}

int32_t BridgeSettings::WriteArea(uint16_t address, const uint8_t* bytes, size_t size) {
  // The data start with the target address, low byte first, so address 0x0180 is sent as 80 01
  // ahead of the bytes.
  std::vector<uint8_t> data(2 + size);
  PutLe16(data.data(), address);
  std::memcpy(data.data() + 2, bytes, size);
  uint8_t reply[256] = {};
  const int32_t n = port_.Exchange('l', 0x1B, data.data(), data.size(), reply, sizeof reply, timeout_);
  // Exchange clears only its own frame, so this second copy of the settings is cleared here.
  Wipe(data.data(), data.size());
  return n;
}

// The closing command is sent only after a successful Start, and its result is ignored so that the
// port is closed either way. A second call sends nothing.
void BridgeSettings::End() {
  if (started_) {
    uint8_t reply[1] = {};
    port_.Exchange('P', 0x00, nullptr, 0, reply, sizeof reply, timeout_);
    started_ = false;
  }
  port_.Close();
}

// Reads a page without the start and end commands of a settings session. `out` is left alone when
// the port cannot be opened, and is zeroed before the exchange otherwise.
int32_t ReadBridgePageOnce(uint32_t serial, uint8_t page, uint8_t out[256], uint32_t timeout) {
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  std::memset(out, 0, 256);
  return port.Exchange('m', page, nullptr, 0, out, 256, timeout);
}

}  // namespace quorvel::kl3wf
