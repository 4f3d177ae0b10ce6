// Logger enumeration: count what is plugged in, identify the logger at an
// index and list it.
#include <algorithm>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/NamedLock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

namespace quorvel::kl3wf {
namespace {

// The enumeration flag shared with the packet USB libraries: while one
// process or library enumerates, the others wait. An exclusive lock, so test
// and take are one step and a holder that died never blocks.
constexpr const char* kEnumerationFlag = "QvKl3xUCom";
constexpr int32_t kFlagTries = 5;
constexpr int32_t kFlagPauseMs = 1000;

constexpr size_t kNameField = 16;
constexpr size_t kBridgeLoggerName = 26;
constexpr size_t kBridgeInfo = 8;  // model code and serial of the '5' reply

int32_t IdentifyVendor(int32_t index, VendorSession& session, uint32_t* serial, int16_t* modelCode,
                       char* loggerName, char* groupName) {
  Packet reply;
  if (const int32_t rc = session.Exchange(Request('X'), &reply); rc != 0) return rc;
  const uint32_t found = Le32(reply.data());
  *serial = found;
  if (const int32_t rc = session.Exchange(Request('5'), &reply); rc != 0) return rc;
  *modelCode = static_cast<int16_t>(Le16(reply.data()));
  uint8_t names[64];
  if (const int32_t rc = session.Exchange(Request('W')); rc != 0) return rc;
  if (const int32_t rc = session.ReceiveData(names); rc != 0) return rc;
  session.End();
  if (IsUtf8NameModel(found)) {
    FieldOut(loggerName, Utf8ToAnsiRoom(names, kNameField, kNameField), kNameField);
    FieldOut(groupName, Utf8ToAnsiRoom(names + 16, kNameField, kNameField), kNameField);
  } else {
    std::memcpy(loggerName, names, kNameField);
    std::memcpy(groupName, names + 16, kNameField);
  }
  if (EntryRef entry = Devices().DropIndexAndFind(index, found)) {
    entry->deviceIndex = index;
    entry->dataNumber = 3;
  } else {
    Devices().Add(found, index, 3, 0);
  }
  return 0;
}

// The next bridge logger that is not listed yet.
int32_t IdentifyBridge(int32_t index, uint32_t* serial, int16_t* modelCode, char* loggerName, char* groupName,
                       uint32_t timeout) {
  uint8_t presence[256] = {};
  ScanBridgePorts(presence);
  // Finding no logger to list is no success.
  int32_t last = QVKL3WF_DEVICE_MISMATCH;
  for (int32_t p = 1; p <= 256; ++p) {
    if (!presence[p - 1]) continue;
    BridgePort port;
    if (const int32_t rc = port.Open(static_cast<uint16_t>(p)); rc != 0) {
      last = rc;
      continue;
    }
    uint8_t info[20] = {};
    int32_t n = port.Exchange('5', 0, kZeroData, sizeof kZeroData, info, sizeof info, timeout);
    // A reply without the model code and serial identifies nothing: the
    // port is skipped rather than listed under a serial of another port.
    if (n >= 0 && n < static_cast<int32_t>(kBridgeInfo)) n = QVKL3WF_INVALID_DATA_ERR;
    if (n < 0) {
      last = n;
      continue;
    }
    const uint32_t found = Le32(info + 4);
    *modelCode = static_cast<int16_t>(Le16(info));
    *serial = found;
    uint8_t names[74] = {};
    n = port.Exchange('V', 0, kZeroData, sizeof kZeroData, names, sizeof names, timeout);
    if (n < 0) {
      last = n;
      continue;
    }
    port.Close();
    // A short reply names what it holds (zeros after it); one without data
    // leaves the names as they were. Either way the logger is listed.
    if (n > 0) {
      FieldOut(loggerName, Utf8ToAnsiRoom(names, kBridgeLoggerName, kBridgeLoggerName), kBridgeLoggerName);
      FieldOut(groupName, Utf8ToAnsiRoom(names + kBridgeLoggerName, kNameField, kNameField), kNameField);
    }
    if (Devices().DropIndexAndFind(index, found)) {
      last = QVKL3WF_DEVICE_MISMATCH;  // listed already
      continue;
    }
    Devices().Add(found, index, 0, static_cast<uint16_t>(p));
    return 0;
  }
  return last;
}

}  // namespace

}  // namespace quorvel::kl3wf

using namespace quorvel::kl3wf;

extern "C" {

QVKL3WF_API int32_t QvKL3wfCom_IsConnect(void) {
  const int32_t devices = std::max<int32_t>(0, QvKl3UComEx_GetConnectNum());
  uint8_t presence[256] = {};
  return devices + ScanBridgePorts(presence);
}

QVKL3WF_API int32_t QvKL3wfCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* modelCode,
                                                char* loggerName, char* groupName, uint32_t timeout) {
  quorvel::platform::NamedLock flag(kEnumerationFlag);
  bool held = false;
  for (int32_t attempt = 0; attempt < kFlagTries && !held; ++attempt) {
    held = flag.TryLock();
    if (!held) Pause(kFlagPauseMs);
  }
  if (!held) return QVKL3WF_DEVICE_IN_USE;
  // From here every return lets the flag go (the lock's destructor).
  if (timeout > kMaxTimeout) return QVKL3WF_ARGUMENT_ERR;
  if (!serial || !modelCode || !loggerName || !groupName || index < 0) return QVKL3WF_ARGUMENT_ERR;
  VendorSession session;
  if (session.BeginIndex(index, timeout) == 0)
    return IdentifyVendor(index, session, serial, modelCode, loggerName, groupName);
  return IdentifyBridge(index, serial, modelCode, loggerName, groupName, timeout);
}

}  // extern "C"
