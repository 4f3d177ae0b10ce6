// Links over USB-serial bridge ports: the port scans, the serial-to-port
// table and the USB side of the link exports.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/QvWKL766Comm/DebugLog.h"
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Qv766UsbSerialEx/LatchRuntime.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/ReadLoop.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::wkl766 {
namespace {

constexpr int32_t kPorts = 256;
constexpr int32_t kBufferSize = 16384;
constexpr int32_t kBaud = 38400;
constexpr int32_t kBusy = -7;
constexpr int32_t kOpenedWithoutHandle = -4;
constexpr int64_t kReplyLimitSec = 4;

// One port open at a time in the whole library.
std::mutex gOpenMutex;
// Set while QvWKL766_GetSerial scans; a USB close waits a little for it.
std::atomic<int32_t> gScanning{0};

// Serial number that the last scan found on port i + 1; 0 none.
std::mutex gTableMutex;
std::array<uint32_t, kPorts> gSerialOfPort{};

// The two vendor ids the scans try (settings of the library).
std::vector<uint16_t> VendorIds() {
  std::vector<uint16_t> ids;
  for (const char* kind : {"QvWKL766Comm", "QvWKL766Comm-2"}) {
    if (const auto found = serial::FindBridgeIds(kind)) ids.push_back(found->vendorId);
  }
  return ids;
}

// Ports of the product under the first vendor id that has any.
bool PortList(uint32_t productId, uint8_t (&present)[kPorts]) {
  for (uint16_t vendor : VendorIds()) {
    std::memset(present, 0, sizeof present);
    const std::string selection = serial::SelectionText({vendor, static_cast<uint16_t>(productId & 0xFFFF)});
    if (Qv766UsbSerialEx_CheckPort(selection.c_str(), present) == 0) return true;
  }
  return false;
}

// Opens a bridge port; a busy port is tried again, eleven times in all.
int32_t OpenBridgePort(uint32_t port, int32_t* handle) {
  *handle = 0;
  for (int32_t attempt = 1;; ++attempt) {
    Pause(10);
    int32_t got = 0, rc = 0;
    {
      std::lock_guard<std::mutex> lock(gOpenMutex);
      rc = Qv766UsbSerialEx_OpenComm(static_cast<int32_t>(port), kBufferSize, kBufferSize, kBaud, &got);
    }
    if (rc == kBusy) {
      if (attempt >= LibraryLimits().busyRetries) return kBusy;
      continue;
    }
    if (rc != kOpenedWithoutHandle) *handle = got;
    return rc;
  }
}

// The chip runtime beside this library.
serial::LatchRuntime LoadAnyRuntime() {
  return serial::LoadAnyLatchRuntime(reinterpret_cast<const void*>(&OpenBridgePort));
}

// Latch of an open port: 1 bit 3 set, 2 clear, 3 not readable.
int32_t LatchFlag(const serial::LatchRuntime& runtime, int32_t handle) {
  uint16_t latch = 0;
  if (runtime.readLatch(handle, &latch) != 0) {
    if (!runtime.first) return 3;
    const serial::LatchRuntime second =
        serial::LoadLatchRuntime(reinterpret_cast<const void*>(&OpenBridgePort), false);
    if (!second.readLatch || second.readLatch(handle, &latch) != 0) return 3;
  }
  return (latch & 0x08) ? 1 : 2;
}

// The 12-byte RUINF request.
const uint8_t kRuinf[12] = {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};

// Reads `count` bytes, `perRead` at a time (0: as many as missing), 20 ms
// apart, within four whole seconds from the first read.
bool ReadReply(int32_t handle, uint8_t* out, int32_t count, int32_t perRead) {
  serial::ReadRule rule;
  rule.pollMs = 20;
  rule.limit = serial::ReadRule::Limit::Deadline;
  rule.clockStepMs = 1000;
  rule.deadline = serial::ClockSteps(rule.clockStepMs) + kReplyLimitSec;
  rule.stopOnFailure = true;
  rule.perRead = perRead;
  return serial::ReadReply(
             [handle](uint8_t* to, int32_t n) { return Qv766UsbSerialEx_ReadComm(handle, to, n); }, out,
             count, rule)
             .end == serial::ReadEnd::Complete;
}

// Asks the unit behind an open port for its serial number. What waits on
// the line from before (a late or cut reply to an earlier request) is
// dropped first, so that it is never read as the start of this reply.
bool AskSerial(int32_t handle, uint32_t* serial) {
  Qv766UsbSerialEx_FlushComm(handle, 0);
  if (Qv766UsbSerialEx_WriteComm(handle, kRuinf, sizeof kRuinf) < 0) return false;
  uint8_t header[4];
  if (!ReadReply(handle, header, 4, 1)) return false;
  const int32_t length = header[2] | (header[3] << 8);
  if (header[0] != 'T' || header[1] != '2' || length == 0) return false;
  std::vector<uint8_t> body(static_cast<size_t>(length) + 2);
  if (!ReadReply(handle, body.data(), length + 2, 0)) return false;
  return ParseRuinfReply(body.data(), length + 2, serial) == 0;
}

struct ScanMark {
  ScanMark() { gScanning.fetch_add(1); }
  ~ScanMark() { gScanning.fetch_sub(1); }
};

}  // namespace

int32_t UsbClearCommBuf(LinkRecord& link, int32_t which) {
  Qv766UsbSerialEx_FlushComm(link.portHandle.load(), which);  // its own result is not reported
  return 0;
}

int32_t UsbSend(LinkRecord& link, const uint8_t* data, int32_t length) {
  const int32_t handle = link.portHandle.load();
  if (Qv766UsbSerialEx_FlushComm(handle, 0) == 0) {
    LogLine("<!>Qv766UsbSerialEx_FlushComm Err(%08x)", link.id);
    return QVWKL766_ERR_SEND;
  }
  if (length < 0 || (data == nullptr && length > 0) ||
      (length > 0 && Qv766UsbSerialEx_WriteComm(handle, data, length) < 0)) {
    LogLine("<!>USB Send Err(%08x)", link.id);
    return QVWKL766_ERR_SEND;
  }
  if (LogOn()) LogLine("USB Send(%08x) %s...", link.id, HexHead(data, length).c_str());
  return 0;
}

int32_t UsbReceive(LinkRecord& link) {
  const int32_t handle = link.portHandle.load();
  const ReadFn read = [handle](uint8_t* buffer, int32_t count) {
    return Qv766UsbSerialEx_ReadComm(handle, buffer, count);
  };
  return ReceiveTFrame(link, read, Pause);
}

int32_t UsbClose(LinkRecord& link) {
  for (int i = 0; i < 51 && gScanning.load() > 0; ++i) Pause(1);
  int32_t handle = 0;
  {
    std::lock_guard<std::mutex> lock(link.m);
    handle = link.portHandle.exchange(0);
    // The mark goes with the port: a later scan that finds the port busy
    // must not name this closed link's station for it.
    link.portInUse = false;
    link.transport.store(kNone);
  }
  Qv766UsbSerialEx_CloseComm(handle);
  LogLine("USB Close(%08x)", link.id);
  return 0;
}

}  // namespace quorvel::wkl766

using namespace quorvel::wkl766;

extern "C" {

int32_t QvWKL766_GetConnectNum(uint8_t* flags, int32_t n, uint32_t productId, int32_t skipLatchCheck) {
  uint8_t present[kPorts];
  if (!PortList(productId, present)) return 0;
  int32_t count = 0;
  std::optional<quorvel::serial::LatchRuntime> runtime;
  for (int32_t i = 0; i < kPorts; ++i) {
    uint8_t flag = 0;
    if (present[i] != 0) {
      int32_t handle = 0;
      const int32_t rc = OpenBridgePort(static_cast<uint32_t>(i + 1), &handle);
      if (rc == kBusy) {
        flag = 1;
      } else if (rc == 0) {
        if (skipLatchCheck != 0) {
          flag = 1;
        } else {
          if (!runtime) runtime = LoadAnyRuntime();
          if (!runtime->module) {
            Qv766UsbSerialEx_CloseComm(handle);
            return QVWKL766_ERR_RUNTIME;
          }
          flag = runtime->readLatch ? static_cast<uint8_t>(LatchFlag(*runtime, handle)) : 1;
        }
        Qv766UsbSerialEx_CloseComm(handle);
      }
    }
    if (flag == 1) ++count;
    if (flags != nullptr && i < n) flags[i] = flag;
  }
  return count;
}

int32_t QvWKL766_GetSerial(uint32_t* serials, int32_t n, uint32_t productId, int32_t skipLatchCheck) {
  if (serials == nullptr) return 0;
  uint8_t present[kPorts];
  if (!PortList(productId, present)) return 0;
  ScanMark scanning;
  std::array<uint32_t, kPorts> table{};
  std::array<bool, kPorts> scanned{};
  std::vector<uint32_t> found;
  std::optional<quorvel::serial::LatchRuntime> runtime;
  for (int32_t i = 0; i < kPorts; ++i) {
    if (present[i] == 0) continue;
    scanned[static_cast<size_t>(i)] = true;
    const uint32_t port = static_cast<uint32_t>(i + 1);
    int32_t handle = 0;
    const int32_t rc = OpenBridgePort(port, &handle);
    if (rc == kBusy) {
      if (const uint32_t holder = LinkTable::Instance().HolderOfPort(port)) {
        found.push_back(holder);
        table[static_cast<size_t>(i)] = holder;
      }
      continue;
    }
    if (rc != 0) continue;
    if (skipLatchCheck == 0) {
      if (!runtime) runtime = LoadAnyRuntime();
      if (!runtime->module || !runtime->readLatch) {
        Qv766UsbSerialEx_CloseComm(handle);
        return QVWKL766_ERR_RUNTIME;
      }
      if (LatchFlag(*runtime, handle) != 1) {
        Qv766UsbSerialEx_CloseComm(handle);
        continue;
      }
    }
    uint32_t serial = 0;
    const bool answered = AskSerial(handle, &serial);
    Qv766UsbSerialEx_CloseComm(handle);
    if (answered && serial != 0) {
      found.push_back(serial);
      table[static_cast<size_t>(i)] = serial;
    }
  }
  {
    // The ports of this scan get what it found there (0: nothing); the
    // entries of other products' ports stay as their own scans left them,
    // except that a station found now is on no other port: an entry that
    // still names it on another port (it was moved) is cleared.
    std::lock_guard<std::mutex> lock(gTableMutex);
    for (size_t i = 0; i < table.size(); ++i)
      if (scanned[i]) gSerialOfPort[i] = table[i];
    for (size_t i = 0; i < table.size(); ++i) {
      if (scanned[i] || gSerialOfPort[i] == 0) continue;
      if (std::find(found.begin(), found.end(), gSerialOfPort[i]) != found.end()) gSerialOfPort[i] = 0;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    serials[i] = static_cast<size_t>(i) < found.size() ? found[static_cast<size_t>(i)] : 0;
  return static_cast<int32_t>(found.size());
}

int32_t QvWKL766_GetSerialPort(uint32_t serial) {
  if (serial == 0) return QVWKL766_ERR_COMOPEN;
  std::lock_guard<std::mutex> lock(gTableMutex);
  for (int32_t i = 0; i < kPorts; ++i)
    if (gSerialOfPort[static_cast<size_t>(i)] == serial) return i + 1;
  return QVWKL766_ERR_COMOPEN;
}

int32_t QvWKL766_OpenUSBComm(uint32_t serial) {
  // Serial 0 stands for "no station" in the table: it never opens a port.
  if (serial == 0) {
    LogLine("<!>Sb_Get_Port_from_Table Err(%08x)", serial);
    return QVWKL766_ERR_COMOPEN;
  }
  const auto link = LinkTable::Instance().FindOrCreate(serial);
  if (!link) {
    LogLine("<!>Sb_Set_MngTable Err(%08x)=%d", serial, QVWKL766_ERR_MEMORY_CREATE);
    return QVWKL766_ERR_MEMORY_CREATE;
  }
  const int32_t port = QvWKL766_GetSerialPort(serial);
  if (port < 0) {
    LogLine("<!>Sb_Get_Port_from_Table Err(%08x)", serial);
    return QVWKL766_ERR_COMOPEN;
  }
  {
    std::lock_guard<std::mutex> lock(link->m);
    const int32_t transport = link->transport.load();
    if (transport == kUsb && link->portNumber == static_cast<uint32_t>(port)) return 0;  // open already
    if (transport != kNone) return QVWKL766_ERR_COMOPEN;
  }
  int32_t handle = 0;
  const int32_t rc = OpenBridgePort(static_cast<uint32_t>(port), &handle);
  if (rc != 0) {
    LogLine("<!>USB OPEN Err(%08x)=%d", serial, rc);
    return QVWKL766_ERR_COMOPEN;
  }
  {
    std::lock_guard<std::mutex> lock(link->m);
    link->portHandle.store(handle);
    link->portNumber = static_cast<uint32_t>(port);
    link->portInUse = true;
    link->usbUsed = true;
    link->transport.store(kUsb);
  }
  LogLine("USB Open Success(%08x)", serial);
  return 0;
}

}  // extern "C"
