// The vendor-USB packet link: 64-byte request and reply packets through the
// vendor USB driver, the reply check and the settings-block exchanges.
#include <algorithm>
#include <cctype>
#include <climits>

#include "lib/QvKL3wfCom/Internal.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"

namespace quorvel::kl3wf {
namespace {

// Runs numbered 64-byte request and reply exchanges on a device opened through the driver. A
// session must be started first: Begin claims the device's shared entry through its busy flag,
// while BeginIndex opens by index without an entry. ReadBlock and WriteBlock build a packet and
// pass it to Exchange, which numbers it, sends it and has CheckReply judge the answer; a read then
// fetches its block with ReceiveData. End closes the device and frees the entry.
constexpr int32_t kReplySelector = 0;
constexpr int32_t kDataSelector = 2;

int32_t DriverTimeout(uint32_t timeout) {
  // A plain cast would turn 0xFFFFFFFF into -1, so large values stop at INT32_MAX.
  return timeout > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(timeout);
}

}  // namespace

// Bytes 6 and 7 are left for the data number, which Exchange fills in when it sends.
Packet Request(uint8_t command, uint16_t parameterLength, uint16_t following) {
  Packet p;
  p.b[0] = command;
  PutLe16(&p.b[4], following);
  PutLe16(&p.b[8], parameterLength);
  return p;
}

// The first failed test decides the code, in the order number, size, command, status. Only status
// 0x06 gives 0.
int32_t CheckReply(uint8_t command, int32_t deviceIndex, uint16_t dataNumber, int32_t size,
                   const uint8_t* reply) {
  // The number is compared before the length: a reply too short to carry
  // one counts as a mismatch.
  const uint16_t received = size >= 8 ? Le16(reply + 6) : static_cast<uint16_t>(~dataNumber);
  if (received != dataNumber) {
    TraceLine("QvKl3wfCom:データ管理番号エラー(send=%d rcv=%d)", dataNumber, received);
    QvKl3UComEx_VendReq(deviceIndex, 0);
    return QVKL3WF_INVALID_DATA_ERR;
  }
  // A reply of 8 to 63 bytes can carry the right number and still fail here.
  if (size != 64) {
    TraceLine("QvKl3wfCom:受信データサイズエラー(size=%d)", size);
    return QVKL3WF_ACK_SIZE_ERR;
  }
  if (reply[0] != command) {
    TraceLine("QvKl3wfCom:コマンド種別エラー(cmd=0x%x(0x%x))", reply[0], command);
    return QVKL3WF_ACK_CMD_ERR;
  }
  switch (reply[2]) {
    case 0x06:
      return 0;
    case 0x09:
      TraceLine("QvKl3wfCom:応答ステータスエラー(記録中)");
      return QVKL3WF_ACK_NOW_ONREC;
    case 0x0F:
      TraceLine("QvKl3wfCom:応答ステータスエラー(コマンド受付不可)");
      return QVKL3WF_ACK_COMMAND_REF;
    case 0x13:
      TraceLine("QvKl3wfCom:応答ステータスエラー(通信処理中)");
      return QVKL3WF_ACK_BUSY;
    default:
      TraceLine("QvKl3wfCom:応答ステータス不明(%x)", reply[2]);
      return QVKL3WF_ACK_STATUS_ERR;
  }
}

// ---------------------------------------------------------------- VendorSession

int32_t VendorSession::Begin(uint32_t serial, uint32_t timeout) {
  End();
  EntryRef entry = Devices().Find(serial);
  if (!entry) return QVKL3WF_DEVICE_MISMATCH;
  const int32_t index = entry->deviceIndex.load();
  // A negative index is itself the error code and goes back unchanged.
  if (index < 0) return index;
  // Test and set in one step, so two calls never both pass.
  int32_t idle = 0;
  if (!entry->busy.compare_exchange_strong(idle, 1)) return QVKL3WF_DEVICE_IN_USE;
  if (QvKl3UComEx_OpenDevice(index) != 0) {
    // The claim has to be undone when the open fails, or later calls would keep finding the device
    // in use.
    entry->busy = 0;
    return QVKL3WF_DEVICE_OPEN_ERR;
  }
  entry_ = std::move(entry);
  index_ = index;
  timeout_ = timeout;
  open_ = true;
  return 0;
}

int32_t VendorSession::BeginIndex(int32_t index, uint32_t timeout) {
  End();
  const int32_t rc = QvKl3UComEx_OpenDevice(index);
  if (rc != 0) return rc;
  index_ = index;
  timeout_ = timeout;
  // Without an entry the session counts for itself, and its first request carries number 0.
  fixedNumber_ = 0;
  open_ = true;
  return 0;
}

void VendorSession::End() {
  if (!open_) return;
  QvKl3UComEx_CloseDevice(index_);
  open_ = false;
  // Released only after the close, so another Begin cannot claim the device while this session
  // still has it open.
  if (entry_) entry_->busy = 0;
  entry_.reset();
}

uint16_t VendorSession::TakeDataNumber() {
  // The count lives in the entry and runs on across sessions; only its low 16 bits are sent, so
  // 65535 is followed by 0.
  if (entry_) return static_cast<uint16_t>(entry_->dataNumber.fetch_add(1));
  return fixedNumber_++;
}

int32_t VendorSession::Exchange(const Packet& request, Packet* reply, const Steps& steps) {
  Packet sent = request;
  const uint16_t number = TakeDataNumber();
  PutLe16(&sent.b[6], number);
  if (QvKl3UComEx_SndData(index_, sent.b, 64) < 0) return QVKL3WF_DEVICE_COMOUT_ERR;
  TraceDump(sent.b, 64);
  // The optional data packet goes out before the reply is awaited, so one reply answers for both
  // sends.
  if (steps.data) {
    Pause(steps.dataWaitMs);
    if (QvKl3UComEx_SndData(index_, steps.data, 64) < 0) return QVKL3WF_DEVICE_COMOUT_ERR;
    if (steps.traceData) TraceDump(steps.data, 64);
  }
  Pause(steps.replyWaitMs);
  Packet got;
  int32_t size = 0;
  const int32_t rc = QvKl3UComEx_RcvData(index_, got.b, DriverTimeout(timeout_), &size, kReplySelector);
  if (rc < 0) return rc;
  // Traced before the check, so rejected replies show up too. The clamp keeps the dump inside the
  // packet whatever size was reported.
  TraceDump(got.b, static_cast<size_t>(std::clamp(size, 0, 64)));
  if (const int32_t check = CheckReply(request.b[0], index_, number, size, got.b); check != 0) return check;
  // The caller's packet is written only once the reply has passed.
  if (reply) *reply = got;
  return 0;
}

int32_t VendorSession::ReceiveData(uint8_t* out64, bool trace) {
  uint8_t packet[64] = {};
  int32_t size = 0;
  const int32_t rc = QvKl3UComEx_RcvData(index_, packet, DriverTimeout(timeout_), &size, kDataSelector);
  if (rc < 0) return rc;
  if (trace) TraceDump(packet, static_cast<size_t>(std::clamp(size, 0, 64)));
  // A short data packet is an error, never zero-filled data.
  if (size != 64) {
    Wipe(packet, sizeof packet);
    return QVKL3WF_ACK_SIZE_ERR;
  }
  std::memcpy(out64, packet, 64);
  Wipe(packet, sizeof packet);
  return 0;
}

int32_t VendorSession::ReadBlock(uint16_t address, uint8_t* out64, bool trace) {
  // Refused before anything is sent, so no data number is used up.
  if (timeout_ > kMaxTimeout) return QVKL3WF_ARGUMENT_ERR;
  Packet request = Request('m', 2);
  PutLe16(request.data(), address);
  // The data packet is fetched only after an accepted reply.
  if (const int32_t rc = Exchange(request); rc != 0) return rc;
  return ReceiveData(out64, trace);
}

int32_t VendorSession::WriteBlock(uint16_t address, const uint8_t* block64, bool trace) {
  // The final 1 announces the single data packet that Exchange sends after the request.
  Packet request = Request('l', 0x0074, 1);
  PutLe16(request.data(), address);
  Steps steps;
  steps.data = block64;
  steps.traceData = trace;
  return Exchange(request, nullptr, steps);
}

// ---------------------------------------------------------------- helpers

int32_t SendPreWrite(uint32_t serial, uint32_t timeout) {
  VendorSession session;
  const int32_t rc = session.Begin(serial, timeout);
  // Callers see a busy device as an open error here, unlike with Begin itself.
  if (rc == QVKL3WF_DEVICE_IN_USE) return QVKL3WF_DEVICE_OPEN_ERR;
  if (rc != 0) return rc;
  return session.Exchange(Request('P'));
}

int32_t ParseDottedIp(const char* text, uint8_t out[4]) {
  if (!text) return -1;
  // Four decimal numbers as "%d.%d.%d.%d" reads them (blanks before a number,
  // a sign); what follows the fourth is ignored.
  int v[4];
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    // The dot must directly follow the digits: "1. 2.3.4" passes, "1 .2.3.4" does not.
    if (i > 0 && *p++ != '.') return -1;
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return -1;
    long n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
      // The cap prevents overflow on long digit runs, and 100000 still fails the range test below.
      n = std::min(n * 10 + (*p++ - '0'), 100000L);
    }
    v[i] = static_cast<int>(negative ? -n : n);
  }
  // All four are tested before any is stored, so a failure leaves the output untouched.
  for (int n : v)
    if (n < 0 || n > 255) return -1;
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v[i]);
  return 0;
}

}  // namespace quorvel::kl3wf
