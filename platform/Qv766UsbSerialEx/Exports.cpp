// The layer's exports: one table of open handles over both backends.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/Qv766UsbSerialEx/Internal.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"

namespace quorvel::serial {
namespace {

constexpr int32_t kMaxBudgetMs = 10000;

// Maps handle numbers to open ports. The mutex guards only the map and the counter: callers use
// the port through their own shared_ptr after the lock is released, so a long read on one handle
// does not hold up calls on others.
struct HandleTable {
  std::mutex mutex;
  std::map<int32_t, std::shared_ptr<detail::OpenPort>> ports;
  int32_t next = 1;

  int32_t Add(std::unique_ptr<detail::OpenPort> port) {
    std::lock_guard lock(mutex);
    // Numbers are handed out in turn and never 0, so a stale handle of a
    // closed port does not name a new one until the count wraps.
    while (ports.count(next) || next <= 0) next = next <= 0 || next == INT32_MAX ? 1 : next + 1;
    const int32_t handle = next;
    // INT32_MAX is followed by 1, since adding to it would overflow. If handle 1 is still open
    // after the wrap, the loop above steps on to 2.
    next = next == INT32_MAX ? 1 : next + 1;
    ports[handle] = std::move(port);
    return handle;
  }
  // A closing call may run while another thread still uses the port: the
  // port ends when its last user lets it go.
  std::shared_ptr<detail::OpenPort> Find(int32_t handle) {
    std::lock_guard lock(mutex);
    auto it = ports.find(handle);
    return it == ports.end() ? nullptr : it->second;
  }
  std::shared_ptr<detail::OpenPort> Remove(int32_t handle) {
    std::lock_guard lock(mutex);
    auto it = ports.find(handle);
    if (it == ports.end()) return nullptr;
    // Moved out before the erase, so a port with no other user is destroyed in the caller, after
    // this lock is released.
    auto port = std::move(it->second);
    ports.erase(it);
    return port;
  }
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable();  // lives as long as the process
  return *table;
}

}  // namespace

namespace detail {

bool KnownBaud(int32_t baud) {
  switch (baud) {
    case 1200:
    case 2400:
    case 4800:
    case 9600:
    case 19200:
    case 38400:
    case 57600:
    case 115200:
    case 230400:
      return true;
    default:
      return false;
  }
}

}  // namespace detail

LatchSource FindLatchSource(int32_t handle) {
  auto port = Handles().Find(handle);
  return port ? port->Latch() : LatchSource{};
}

bool GetLineSettings(int32_t handle, LineSettings* line) {
  auto port = Handles().Find(handle);
  return port && line && port->GetLine(line);
}

// The checks run before the port is touched, so a rejected setting leaves its line as it was.
bool SetLineSettings(int32_t handle, const LineSettings& line) {
  auto port = Handles().Find(handle);
  return port && detail::KnownBaud(line.baud) && line.dataBits >= 5 && line.dataBits <= 8 &&
         line.parity <= 4 && line.stopBits <= 2 && port->SetLine(line);
}

PortAccess ProbePort(int32_t port) {
  if (port < 1 || port > QV766_PORT_COUNT) return PortAccess::Absent;
  return detail::SimActive() ? detail::ProbeSimPort(port) : detail::ProbeSystemPort(port);
}

std::string PortIdentity(int32_t port) {
  if (detail::SimActive()) return detail::SimPortIdentity(port);
  const std::optional<PortEntry> entry = LookupPort(port);
  // An entry without a node is a bridge that is away: it keeps its number but has no identity text
  // for now.
  if (!entry || entry->node.empty()) return {};
  return detail::IdentityOfEntry(*entry);
}

// -1 stands for an unknown handle as well as for a failed port.
int32_t TransmitQueued(int32_t handle) {
  auto port = Handles().Find(handle);
  return port ? port->TransmitQueued() : -1;
}

}  // namespace quorvel::serial

using namespace quorvel::serial;

extern "C" {

int32_t Qv766UsbSerialEx_CheckPort(const char* selection, uint8_t* present) {
  uint16_t vendorId = 0, productId = 0;
  if (!present || !ParseSelection(selection, &vendorId, &productId)) return QV766_ERR_ARGUMENT;
  // The caller's array must hold QV766_PORT_COUNT bytes; it stays untouched when the arguments are
  // rejected.
  std::memset(present, 0, QV766_PORT_COUNT);
  return detail::SimActive() ? detail::CheckSimPorts(vendorId, productId, present)
                             : detail::CheckSystemPorts(vendorId, productId, present);
}

int32_t Qv766UsbSerialEx_OpenComm(int32_t port, int32_t receiveSize, int32_t sendSize, int32_t baud,
                                  int32_t* handle) {
  if (!handle || port < 1 || port > QV766_PORT_COUNT || !detail::KnownBaud(baud)) return QV766_ERR_ARGUMENT;
  int32_t rc = 0;
  std::unique_ptr<detail::OpenPort> open =
      detail::SimActive() ? detail::OpenSimPort(port, baud, &rc) : detail::OpenSystemPort(port, baud, &rc);
  // On failure *handle is not written and the caller gets the code the backend left in rc.
  if (!open) return rc;
  *handle = Handles().Add(std::move(open));
  return 0;
}

// A second close of the same handle finds nothing and returns QV766_ERR_ARGUMENT.
int32_t Qv766UsbSerialEx_CloseComm(int32_t handle) {
  return Handles().Remove(handle) ? 0 : QV766_ERR_ARGUMENT;
}

int32_t Qv766UsbSerialEx_FlushComm(int32_t handle, int32_t which) {
  auto port = Handles().Find(handle);
  // An unknown handle or selector gives 0, the same answer as a flush that failed, not an error
  // code.
  if (!port || (which != 0 && which != 1)) return 0;
  return port->Flush(which);
}

int32_t Qv766UsbSerialEx_WriteComm(int32_t handle, const uint8_t* bytes, int32_t count) {
  auto port = Handles().Find(handle);
  // The handle is checked before the zero count, so even an empty write fails on a closed handle;
  // null bytes are accepted only with count 0.
  if (!port || count < 0 || (!bytes && count > 0)) return QV766_ERR_WRITE;
  if (count == 0) return 0;
  return port->Write(bytes, count);
}

int32_t Qv766UsbSerialEx_ReadComm(int32_t handle, uint8_t* buffer, int32_t count) {
  auto port = Handles().Find(handle);
  if (!port || count < 0 || (!buffer && count > 0)) return QV766_ERR_READ;
  if (count == 0) return 0;
  return port->Read(buffer, count);
}

int32_t Qv766UsbSerialEx_ReadCommWait(int32_t handle, int32_t wait, uint8_t* buffer, int32_t expected,
                                      int32_t tries) {
  auto port = Handles().Find(handle);
  if (!port || expected < 0 || (!buffer && expected > 0)) return QV766_ERR_READ;
  if (expected == 0) return 0;
  const int64_t step = wait < 1 ? 1 : wait;
  // Multiplied in 64 bits, so large arguments cannot overflow before the cap. A wait of 50 with 10
  // tries gives 500 ms in steps of 50; 3000 with 5 tries gives 15000, cut to 10000. A wait of
  // 20000 caps both budget and step at 10000.
  const int64_t budget = std::min<int64_t>(step * (tries < 1 ? 1 : tries), kMaxBudgetMs);
  return port->ReadWait(buffer, expected, static_cast<int32_t>(budget),
                        static_cast<int32_t>(std::min<int64_t>(step, budget)));
}

}  // extern "C"
