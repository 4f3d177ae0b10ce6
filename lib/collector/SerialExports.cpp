// Link and port exports of the serial collector library.
#include <cstdlib>
#include <cstring>

#include "lib/collector/RecordParse.h"
#include "lib/collector/SerialLink.h"
#include "lib/collector/WKL73C_01_DLL.h"

using quorvel::collector::kErrClose;
using quorvel::collector::kErrOk;
using quorvel::collector::kErrOpen;
using quorvel::collector::kErrRead;
using quorvel::collector::kErrWrite;
using quorvel::collector::LineSettings;
using quorvel::collector::Link;

namespace {

// WKL_NO_HANDLE is ruled out before the comparison, so it never passes as current, whatever token
// the link reports.
bool IsCurrent(int32_t handle) {
  return handle != WKL_NO_HANDLE && handle == Link().HandleToken();
}

}  // namespace

extern "C" {

// Prepares the link without opening a port; WKLOpenComm does that. The port number is cut to 16
// bits and the stored value returned, so 65537 comes back as 1.
int32_t DllInitFunc(int32_t port, int32_t baud) {
  auto& link = Link();
  if (link.IsOpen()) link.Close();
  link.ClearRecord();  // the buffers it referred to are released first
  link.errState = kErrOk;
  link.cancelFlag.store(0);
  link.port = static_cast<uint16_t>(port);
  link.baud = static_cast<uint32_t>(baud);
  return link.port;
}

// The result depends on the link's state: with a port open it is the outcome of Close, 1 or 0,
// otherwise the stored baud rate, such as 9600.
int32_t DllEndFunc(void) {
  auto& link = Link();
  std::free(link.record.dataNameList);
  // Nulling the pointer makes a second call harmless, since free accepts null.
  link.record.dataNameList = nullptr;
  link.SetDataBuffer(0);
  if (link.IsOpen()) return link.Close() ? 1 : 0;
  return static_cast<int32_t>(link.baud);
}

// Hands out the link's own record, not a copy, so the caller must not free it, and DllEndFunc's
// reset of dataNameList shows through the pointer.
_PC_GET_DATA_ALL* GetRecvAllData(void) {
  return &Link().record;
}

int32_t GetLastErrState(void) {
  return Link().errState;
}

void ClearError(void) {
  Link().errState = kErrOk;
}

void ClearCancellFlag(void) {
  Link().cancelFlag.store(0);
}

// Takes a table index, so 1 stores 9600. An index outside 0 to 3 leaves the rate alone, yet is
// returned just the same.
int32_t BaudRateSet(int32_t selector) {
  static const uint32_t kRates[] = {19200, 9600, 4800, 2400};
  if (selector >= 0 && selector < 4) Link().baud = kRates[selector];
  return selector;
}

int32_t BaudRateSetA(int32_t baud) {
  Link().baud = static_cast<uint32_t>(baud);
  return baud;
}

// Sends an ordinary data byte, 0x01, rather than a break condition on the line.
int32_t Wr_Send_BreakCommand(void) {
  auto& link = Link();
  if (!link.IsOpen()) return 0;
  const uint8_t soh = 0x01;
  return link.PacedWrite(&soh, 1) == 1 ? 1 : 0;
}

int32_t WKLOpenComm(int32_t port, int32_t inQueue, int32_t outQueue) {
  auto& link = Link();
  if (link.IsOpen()) {
    // The open port is reported only when it is the one asked for.
    if (static_cast<uint16_t>(port) == link.openedPort) return link.HandleToken();
    // Asking for a different port fails and leaves the current one open.
    link.errState = kErrOpen;
    return WKL_NO_HANDLE;
  }
  if (!link.Open(static_cast<uint16_t>(port))) return WKL_NO_HANDLE;
  return link.HandleToken();
}

int32_t WKLCloseComm(int32_t* handle) {
  auto& link = Link();
  if (!handle || !IsCurrent(*handle)) {
    link.errState = kErrClose;
    return 0;
  }
  const bool closed = link.Close();
  // The caller's handle is wiped only after a successful close.
  if (closed) *handle = WKL_NO_HANDLE;
  return closed ? 1 : 0;
}

// Needs no handle, and returns 1 if a port was open, whatever Close reports.
int32_t CloseComm(void) {
  auto& link = Link();
  if (!link.IsOpen()) return 0;
  link.Close();
  return 1;
}

int32_t WKLWriteComm(int32_t handle, const uint8_t* bytes, int32_t count) {
  auto& link = Link();
  if (!IsCurrent(handle)) {
    link.errState = kErrWrite;
    return kErrWrite;
  }
  return link.PacedWrite(bytes, count);
}

int32_t WKLReadComm(int32_t handle, uint8_t* buffer, int32_t count) {
  auto& link = Link();
  // A null buffer is accepted when count is 0.
  if (!IsCurrent(handle) || count < 0 || (count > 0 && !buffer)) {
    link.errState = kErrRead;
    return kErrRead;
  }
  const int32_t got = link.Port()->Read(buffer, count);
  if (got < 0) {
    link.errState = kErrRead;
    return kErrRead;
  }
  return got;
}

int32_t WKLFlushComm(int32_t handle, int32_t which) {
  // Other selectors are echoed before the handle is checked, so 5 returns 5 even with no port
  // open.
  if (which != 0 && which != 1) return which;
  if (!IsCurrent(handle)) return 0;
  return Link().Port()->Purge(which == 0, which == 1) ? 1 : 0;
}

int32_t WKLGetStatus(int32_t handle, WKLLINESETTINGS* settings) {
  if (!IsCurrent(handle) || !settings) return 0;
  LineSettings line;
  // Reading into a local first keeps the caller's struct untouched on failure.
  if (!Link().Port()->GetLine(&line)) return 0;
  std::memset(settings, 0, sizeof *settings);
  settings->baudRate = line.baudRate;
  settings->dataBits = line.dataBits;
  settings->parity = line.parity;
  settings->stopBits = line.stopBits;
  settings->parityCheck = line.parityCheck ? 1 : 0;
  settings->ctsFlow = line.ctsFlow ? 1 : 0;
  settings->xonXoff = line.xonXoff ? 1 : 0;
  return 1;
}

int32_t WKLSetStatus(int32_t handle, const WKLLINESETTINGS* settings) {
  if (!IsCurrent(handle) || !settings) return 0;
  LineSettings line;
  line.baudRate = settings->baudRate;
  line.dataBits = settings->dataBits;
  line.parity = settings->parity;
  line.stopBits = settings->stopBits;
  // Any nonzero flag counts as on, so 2 becomes true.
  line.parityCheck = settings->parityCheck != 0;
  line.ctsFlow = settings->ctsFlow != 0;
  line.xonXoff = settings->xonXoff != 0;
  return Link().Port()->SetLine(line) ? 1 : 0;
}

}  // extern "C"
