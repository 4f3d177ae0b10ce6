// The exports that serve both kinds of link: each finds the link record and
// hands the work to its transport.
#include <algorithm>
#include <cstring>
#include <new>

#include "lib/QvWKL766Comm/DebugLog.h"
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"

using namespace quorvel::wkl766;

namespace {

// The debug log's marker is looked for when the library loads.
const bool gLogTaken = (Log(), true);

// A link with transport none: its marks are cleared and the call refused.
int32_t Mismatch(LinkRecord& link, const char* text) {
  // Clearing the marks drops the port claim, so HolderOfPort stops naming this id, and sets the
  // LAN states back to idle.
  link.ClearMarks();
  LogLine(text, link.id);
  return QVWKL766_ERR_SERIALNUM;
}

}  // namespace

extern "C" {

int32_t QvWKL766_ClearCommBuf(uint32_t linkId, int32_t which) {
  LinkRecord* const link = LinkTable::Instance().FindRecord(linkId);
  if (!link) return QVWKL766_ERR_SERIALNUM;
  // The transport decides the route on each call, so an id that was closed is refused here even
  // though its record is still in the table.
  switch (link->transport.load()) {
    case kUsb:
      return UsbClearCommBuf(*link, which);
    case kLan:
      return 0;  // a LAN link has no port buffers
    default:
      return QVWKL766_ERR_SERIALNUM;
  }
}

int32_t QvWKL766_SendComm(uint32_t linkId, const uint8_t* data, int32_t length) {
  LinkRecord* const link = LinkTable::Instance().FindRecord(linkId);
  if (!link) {
    LogLine("<!>SendComm Sb_Get_Mngtable_Num Err(%08x)", linkId);
    return QVWKL766_ERR_SERIALNUM;
  }
  switch (link->transport.load()) {
    case kUsb:
      return UsbSend(*link, data, length);
    case kLan:
      return LanSend(*link, data, length);
    default:
      return Mismatch(*link, "<!>SendComm pt->TrFlg Mismatch(%08x)");
  }
}

int32_t QvWKL766_RecvComm(uint32_t linkId, uint8_t* buffer, int32_t size, int32_t timeoutSec) {
  // The arguments are tested before the lookup, so a null buffer gives the argument error even for
  // an unknown id.
  if (buffer == nullptr || size <= 0) {
    LogLine("<!>RecvComm Argument data is NULL(%08x)", linkId);
    return QVWKL766_ERR_ARGUMENT;
  }
  LinkRecord* const link = LinkTable::Instance().FindRecord(linkId);
  if (!link) {
    LogLine("<!>RecvComm Sb_Get_Mngtable_Num Err(%08x)", linkId);
    return QVWKL766_ERR_SERIALNUM;
  }
  // Read once, so that the default time, the receive routine and the log text all follow the same
  // transport even if the record changes meanwhile.
  const int32_t transport = link->transport.load();
  if (transport != kUsb && transport != kLan) return Mismatch(*link, "<!>RecvComm pt->TrFlg Mismatch(%08x)");
  LogLine("Recv Start(%08x)", link->id);
  try {
    // Arms the receive: ReceiveTFrame takes its buffer, capacity and time from these fields, so
    // they must be set before the transport part runs. The result goes back to 0 so that an
    // earlier success is not taken for this one.
    std::lock_guard<std::mutex> lock(link->m);
    link->recvBuffer.Make(static_cast<size_t>(size) + 1);
    link->capacity = size;
    link->recvLength = 0;
    link->result.store(0);
    const Limits& limits = LibraryLimits();
    // A time of 0 asks for the transport's default, by the initial limits 2 seconds for USB and 10
    // for LAN.
    link->timeoutSec = timeoutSec != 0
                           ? timeoutSec
                           : (transport == kUsb ? limits.usbDefaultRecvSec : limits.lanDefaultRecvSec);
  } catch (const std::bad_alloc&) {
    return QVWKL766_ERR_MEMORY;
  }
  // Called without the record's lock, because the receive takes that lock itself.
  const int32_t got = transport == kUsb ? UsbReceive(*link) : LanReceive(*link);
  int32_t answer = got;
  {
    std::lock_guard<std::mutex> lock(link->m);
    // The stored result decides, not the returned length. Without a success, a negative return
    // stands as it is; otherwise a negative result is used, or a timeout when the result is still
    // 0.
    if (link->result.load() == 1) {
      const int32_t n = std::min(link->recvLength, size);
      std::memcpy(buffer, link->recvBuffer.data(), static_cast<size_t>(n));
      answer = n;
    } else if (answer >= 0) {
      answer = link->result.load() < 0 ? link->result.load() : QVWKL766_ERR_TIMEOUT;
    }
    link->sendCopy.clear();
    link->sendCopy.shrink_to_fit();
    // Disarms the link: until the next Make, ReceiveTFrame finds an empty buffer and refuses. This
    // must follow the copy above.
    link->recvBuffer.Free();
  }
  if (answer > 0) {
    if (LogOn())
      LogLine(transport == kUsb ? "USB Recv Success(%08x) %s..." : "LAN Recv Success(%08x) %s...", link->id,
              HexHead(buffer, answer).c_str());
  } else if (transport == kLan) {
    LogLine("<!>LAN Recv Err Result(%08x)=%d", link->id, answer);
  }
  return answer;
}

int32_t QvWKL766_CloseComm(uint32_t linkId) {
  LinkRecord* const link = LinkTable::Instance().FindRecord(linkId);
  if (!link) {
    LogLine("<!>CloseComm Sb_Get_Mngtable_Num Err(%08x)", linkId);
    return QVWKL766_ERR_SERIALNUM;
  }
  // LanClose sets the transport to none and leaves the record in the table, so a second close of
  // the same id ends in the default branch and not in the failed lookup.
  switch (link->transport.load()) {
    case kUsb:
      return UsbClose(*link);
    case kLan:
      return LanClose(*link);
    default:
      // A closed LAN link's connection went with its close already.
      return Mismatch(*link, "<!>CloseComm pt->TrFlg Mismatch(%08x)");
  }
}

}  // extern "C"
