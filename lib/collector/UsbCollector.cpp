// The USB collector library: the exchange of a command packet (and its
// continuation packet) for a first reply packet and the further packets it
// announces, and the command exports built on it.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <vector>

#include "lib/collector/LocalTime.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/ReceiverThread.h"
#include "lib/collector/RecordParse.h"
#include "lib/collector/WKL73U_01_DLL.h"

namespace rec = wkl73u_rec;
using namespace quorvel::collector;

namespace {

constexpr int32_t kPacket = 64;
// A packet has 64 bytes and logger data start at byte 18, which leaves 46.
constexpr int32_t kPassFirst = 46;  // logger data bytes in the first packet of a pass-through
constexpr uint8_t kPassThrough = 0x6E;

// One set of packets and results shared by all exports. A new command overwrites the reply of the
// one before, so results worth keeping are copied into record before an export returns.
struct State {
  _LOCAL_MEMBER command{};
  uint8_t continuation[kPacket] = {};
  uint8_t reply[kPacket] = {};
  int32_t timeoutMs = 1000;
  int32_t further = 0;
  bool replied = false;       // the first reply of the last exchange arrived
  std::vector<uint8_t> list;  // the further packets of the last exchange
  int32_t errState = 0;
  _PC_GET_DATA_ALL_USB record{};
};

// The object is never destroyed, so it stays usable while the process shuts down.
State& S() {
  static State* state = new State();
  return *state;
}

uint8_t* R() {
  return S().record.bytes;
}
uint8_t* C() {
  return S().command.bytes;
}
uint8_t Low(int32_t v) {
  return static_cast<uint8_t>(v);
}

// A buffer the record refers to.
void Replace(uint8_t** slot, uint32_t* size, uint32_t newSize) {
  // The old contents are not carried over: the buffer is freed first and the new one starts
  // zeroed. If the allocation fails, the slot is null and the size 0, so pointer and size always
  // agree.
  std::free(*slot);
  *slot = newSize ? static_cast<uint8_t*>(std::calloc(newSize, 1)) : nullptr;
  *size = *slot ? newSize : 0;
}

void FreeAll() {
  auto& r = S().record;
  Replace(&r.groupList, &r.groupListSize, 0);
  Replace(&r.registList, &r.registListSize, 0);
  Replace(&r.dataHeaders, &r.dataHeadersSize, 0);
  Replace(&r.extraHeader, &r.extraHeaderSize, 0);
  Replace(&r.dataBuffer, &r.dataBufferSize, 0);
  S().list.clear();
  // clear() alone would keep the vector's memory, so this asks for it to be given back as well.
  S().list.shrink_to_fit();
}

// Clears the packets and starts a native command.
void Begin(uint8_t code, int32_t timeoutMs, uint16_t length = 0) {
  State& s = S();
  // All three packets are cleared, so no byte of an earlier command is sent again and reply bytes
  // read after a failed exchange are zero. The list of further packets is left to Exchange.
  std::memset(s.command.bytes, 0, kPacket);
  std::memset(s.continuation, 0, kPacket);
  std::memset(s.reply, 0, kPacket);
  s.command.bytes[0] = code;
  PutLe16(s.command.bytes + 8, length);
  s.timeoutMs = timeoutMs;
}

// The device is opened before every packet, so a command needs no open step of its own; only the
// write decides the result.
bool SendPacket(const uint8_t* packet) {
  uint32_t unused = 0;
  QvW7USB_WKLOpenComm(unused, 0);
  return QvW7USB_WKLWriteComm(packet) == QVW7USB_OK;
}

// Reads one packet with the command's time-out: error state 1 or -123.
bool ReadPacket(uint8_t* packet) {
  int32_t count = 0;
  const bool ok = QvW7USB_WKLReadComm(packet, S().timeoutMs, count, 0) == QVW7USB_READ_OK;
  // This is set on success too, so after an exchange errState tells whether the last packet
  // arrived, not whether the collector accepted the command.
  S().errState = ok ? 1 : WKL73U_ERR_NO_REPLY;
  return ok;
}

enum class Further { kAll, kNone };

// One exchange: the command packet, its continuation packets, the first reply
// and (kAll) the further packets it announces.
bool Exchange(bool keepOpen = false, Further further = Further::kAll) {
  State& s = S();
  bool sent = SendPacket(s.command.bytes);
  // Byte 4 of the command says how many continuation packets follow; the commands here set it to 0
  // or 1.
  for (int32_t i = 0; i < s.command.bytes[4]; ++i) sent = SendPacket(s.continuation);
  s.further = 0;
  s.replied = false;
  bool ok = sent;
  if (ok) {
    RunOnReceiverThread([&] { ok = ReadPacket(s.reply); });
    // Kept apart from ok, so that CommonGetDataHeader_USB can tell a missing reply from a refused
    // one.
    s.replied = ok;
    // A reply counts only if it repeats the command code and has 0x06 in byte 2. A refusal makes
    // the result false but leaves errState at 1.
    ok = ok && s.reply[0] == s.command.bytes[0] && s.reply[2] == 0x06;
  }
  if (ok) {
    s.further = Le16(s.reply + 4);
    if (s.further > 0 && further == Further::kAll) {
      // The list gets its full size before reading: three announced packets make 192 bytes, with
      // packet k at k * 64. Reading stops at the first packet that fails, and the exchange then
      // fails as a whole.
      s.list.assign(static_cast<size_t>(s.further) * kPacket, 0);
      RunOnReceiverThread([&] {
        for (int32_t k = 0; k < s.further && ok; ++k) ok = ReadPacket(s.list.data() + k * kPacket);
      });
    } else {
      // With no further packets read, the list must be empty, because PassAvailable() derives the
      // amount of logger data from its size.
      s.list.clear();
    }
  }
  // With keepOpen the device stays open, so that the caller can read more packets or send the next
  // command.
  if (!keepOpen) QvW7USB_WKLCloseComm();
  return ok;
}

// ---- Pass-through ----

// A framed logger command in the command packet (data bytes 0..45) and, for
// longer data, the continuation packet (data bytes 46..109).
void BeginPass(uint8_t code, uint8_t sub, const uint8_t* data, int32_t n, int32_t timeoutMs = 1000) {
  // The length covers the six bytes 12 to 17 in front of the data as well: four data bytes give
  // 10, a 64-byte block gives 70.
  Begin(kPassThrough, timeoutMs, static_cast<uint16_t>(6 + n));
  uint8_t* c = C();
  c[4] = n > kPassFirst ? 1 : 0;
  c[12] = 0;
  c[13] = static_cast<uint8_t>(timeoutMs / 1000);
  // The time-out is passed on in whole seconds, so 6000 ms is sent as 6.
  c[14] = code;
  c[15] = sub;
  PutLe16(c + 16, static_cast<uint16_t>(n));
  if (data) {
    std::memcpy(c + 18, data, std::min(n, kPassFirst));
    // A 64-byte block puts 46 bytes in the command packet and the last 18 here. The two packets
    // together carry at most 110 data bytes.
    if (n > kPassFirst) std::memcpy(S().continuation, data + kPassFirst, std::min(n - kPassFirst, kPacket));
  }
}

// Shorter data are filled up with zeros to four bytes. The list must not hold more than four, the
// size of the local array.
void BeginPass4(uint8_t code, uint8_t sub = 0, std::initializer_list<uint8_t> data = {}) {
  uint8_t bytes[4] = {};
  int i = 0;
  for (uint8_t b : data) bytes[i++] = b;
  BeginPass(code, sub, bytes, 4);
}

// Logger reply data that arrived: 46 bytes of the first packet and the further packets.
int32_t PassAvailable() {
  // One further packet makes this 46 + 64 = 110, so callers that need 64 bytes depend on at least
  // one having come.
  return kPassFirst + static_cast<int32_t>(S().list.size());
}

// Copies logger reply data [from, from + n) (n <= PassAvailable() - from).
void PassCopy(uint8_t* out, int32_t from, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t at = from + i;
    // Joins the two sources into one run: offset 45 is the last byte of the first packet, offset
    // 46 the first byte of the list.
    out[i] = at < kPassFirst ? S().reply[18 + at] : S().list[at - kPassFirst];
  }
}

// An offset past the data that arrived reads as 0.
uint8_t PassByte(int32_t at) {
  uint8_t b = 0;
  if (at < PassAvailable()) PassCopy(&b, at, 1);
  return b;
}

int32_t Pass(bool ok) {
  return ok ? 1 : 0;
}

}  // namespace

// ---- Transport wrappers and library state ----

int32_t WKLOpenComm_USB(uint32_t& a, uint32_t b) {
  return QvW7USB_WKLOpenComm(a, b);
}
void WKLCloseComm_USB() {
  QvW7USB_WKLCloseComm();
}
int32_t WKLFlushComm_USB(int32_t which) {
  return QvW7USB_WKLFlushComm(which);
}
int32_t WKLWriteComm_USB(const uint8_t* packet64) {
  // The layer's result is turned into 1 or 0 here, while the read, open and flush wrappers hand
  // the layer's own value through.
  return QvW7USB_WKLWriteComm(packet64) == QVW7USB_OK ? 1 : 0;
}
int32_t WKLReadComm_USB(uint8_t* buffer, int32_t timeoutMs, int32_t& count, uint16_t word) {
  return QvW7USB_WKLReadComm(buffer, timeoutMs, count, word);
}

int32_t CommandSet_USB(const uint8_t* packet64) {
  if (!packet64) return 0;
  return SendPacket(packet64) ? 1 : 0;
}

int32_t GetLastErrState_USB() {
  return S().errState;
}
// The pointer leads to the live record, not a copy. Its buffers belong to the library and are
// freed or replaced by later commands, so a caller must not free them or hold on to them.
_PC_GET_DATA_ALL_USB* GetRecvAllData_USB() {
  return &S().record;
}
_LOCAL_MEMBER* GetRecvLocalData_USB() {
  return &S().command;
}

void DllInitFunc_USB() {
  FreeAll();
}
void DllEndFunc_USB() {
  FreeAll();
}

// ---- Pass-through commands ----

int32_t W7RecStart_USB() {
  BeginPass4(0x30);
  return Pass(Exchange());
}

int32_t W7RevRecStart_USB(uint32_t t) {
  // Sends the low 20 bits of t, the top four of them in the high half of the third byte: 0x54321
  // becomes 21 43 50 00. Higher bits are dropped.
  BeginPass4(0x31, 0, {Low(t), Low(t >> 8), static_cast<uint8_t>(((t >> 16) & 0x0F) << 4), 0});
  return Pass(Exchange());
}

int32_t W7RecStop_USB() {
  BeginPass4(0x32);
  return Pass(Exchange());
}

int32_t W7GetCrtData_USB() {
  BeginPass4(0x33);
  const bool ok = Exchange();
  // On failure the record keeps the values of the last successful call, so the return value has to
  // be looked at first.
  if (ok) {
    PassCopy(R() + rec::kCurrent1, 0, 2);
    PassCopy(R() + rec::kCurrent2, 2, 2);
  }
  return Pass(ok);
}

int32_t W7GetDataCount_USB() {
  BeginPass4(0x34);
  const bool ok = Exchange();
  if (ok) PassCopy(R() + rec::kByteCount, 0, 2);
  return Pass(ok);
}

int32_t W7MachineCodeGet_USB() {
  const uint8_t data[6] = {};
  BeginPass(0x35, 1, data, 6);
  const bool ok = Exchange();
  if (ok) {
    // The record's order differs from the reply's: reply bytes 2 and 3 go to places 5 and 6, bytes
    // 4 and 5 to places 2 and 3. Place 4 is written only by MachineCodeGet_USB.
    R()[rec::kModelCode] = PassByte(0);
    R()[rec::kModelCode + 1] = PassByte(1);
    R()[rec::kModelCode + 5] = PassByte(2);
    R()[rec::kModelCode + 6] = PassByte(3);
    R()[rec::kModelCode + 2] = PassByte(4);
    R()[rec::kModelCode + 3] = PassByte(5);
  }
  return Pass(ok);
}

int32_t W7MachineNameGet_USB() {
  BeginPass4(0x36);
  const bool ok = Exchange();
  if (ok) {
    // The name up to and including its zero byte, within the first 46 bytes.
    uint8_t name[kPassFirst];
    PassCopy(name, 0, kPassFirst);
    // A name without its zero byte there is cut at 46 bytes and ends with one.
    const int32_t length = static_cast<int32_t>(strnlen(reinterpret_cast<const char*>(name), kPassFirst));
    std::memcpy(R() + rec::kLoggerName, name, length);
    // For an uncut name length is 46, so up to 47 bytes of the record are written from kLoggerName
    // on.
    R()[rec::kLoggerName + length] = 0;
  }
  return Pass(ok);
}

int32_t WKLDisplayChange_USB(int32_t selection) {
  BeginPass4(0x38, 0, {Low(selection)});
  return Pass(Exchange());
}

int32_t W78PT_SelectSensor_USB(int32_t selection) {
  return WKLDisplayChange_USB(selection);
}

int32_t W7DataSetStart_USB(uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5,
                           uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11,
                           uint16_t a12, uint16_t a13, uint8_t a14, uint32_t a15, uint8_t a16, uint8_t a17) {
  uint8_t b[64];
  SettingsBlock(b, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17);
  BeginPass(0x3D, 0, b, 64);
  return Pass(Exchange());
}

int32_t W7DataSetStartKL7S_USB(uint16_t a1, const char* a2, const char* a3, uint8_t a4, uint8_t a5,
                               uint8_t a6, uint8_t a7, uint8_t a8, uint16_t a9, uint16_t a10, uint16_t a11,
                               uint8_t a12, uint8_t a13, uint8_t a14, uint32_t a15) {
  uint16_t count = 0;
  // The header must be fetched before the settings are built. This also replaces the header, byte
  // count and data buffer in the record, and a failure ends the command before any settings are
  // sent.
  if (!W7DataGetReq1_USB(count)) return 0;
  uint8_t b[64] = {};
  PutKL7SSettings(b, a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  BeginPass(0x3D, 0, b, 64);
  return Pass(Exchange());
}

// count goes both ways: the caller passes the bytes wanted, or 0 for everything recorded, and gets
// back what is available. On failure the caller's value is left alone.
int32_t W7DataGetReq1_USB(uint16_t& count) {
  auto& r = S().record;
  BeginPass4(0x40, 0, {Low(count), Low(count >> 8)});
  // The header's last 18 bytes come in the first further packet.
  const bool ok = Exchange() && PassAvailable() >= 64;
  if (ok) {
    uint8_t h[64];
    PassCopy(h, 0, 64);
    ParseLoggerHeader(R(), rec::kLoggerHeader, h);
    std::memcpy(R() + rec::kHeaderFirstBytes, h, 4);
    const uint16_t recorded = Le16(h + 60);
    // With 3000 bytes recorded, both 0 and 5000 become 3000, while 2000 stays.
    if (count == 0 || count > recorded) count = recorded;
    PutLe16(R() + rec::kByteCount, count);
    // Rounded up to whole 1024-byte blocks, the unit W7DataGet1_USB stores in: 3000 bytes get a
    // buffer of 3072.
    Replace(&r.dataBuffer, &r.dataBufferSize, (static_cast<uint32_t>(count) + 1023u) / 1024u * 1024u);
  } else {
    // No header: no count and no buffer (never one sized from an unchecked value).
    PutLe16(R() + rec::kByteCount, 0);
    Replace(&r.dataBuffer, &r.dataBufferSize, 0);
  }
  return Pass(ok);
}

int32_t W7DataGet1_USB(int32_t length, int32_t block, int32_t again, uint8_t& status) {
  const uint8_t zero[4] = {};
  // A nonzero again sends sub-code 0x15 in place of 0x06. The longer time-out applies to each
  // packet of the block.
  BeginPass(0x41, again ? 0x15 : 0x06, zero, 4, 6000);
  bool ok = Exchange();
  // Set on failure as well; if no reply came it is 0, because BeginPass has cleared the reply.
  status = S().reply[15];
  // A block shorter than asked for is an error, not zero-filled data.
  if (ok && (length < 0 || length > PassAvailable())) ok = false;
  if (ok) {
    auto& r = S().record;
    // The product is formed in 64 bits, so a large block number cannot wrap round to a place
    // inside the buffer.
    const uint64_t at = static_cast<uint64_t>(block < 0 ? 0 : block) * 1024u;
    if (block >= 0 && r.dataBuffer && at < r.dataBufferSize) {
      // The copy is cut at the end of the buffer. With 3072 bytes, block 2 starts at 2048 and fits
      // in full; block 3 starts at 3072 and is not stored, though the result still reports the
      // exchange.
      const int32_t room = static_cast<int32_t>(std::min<uint64_t>(r.dataBufferSize - at, length));
      PassCopy(r.dataBuffer + at, 0, room);
    }
  }
  return Pass(ok);
}

int32_t W7TableWrPermitUSB() {
  BeginPass4(0x50);
  return Pass(Exchange());
}

int32_t W7WriteSetTableUSB(const uint8_t* block64) {
  // A null block is refused before anything is sent.
  if (!block64) return 0;
  BeginPass(0x54, 0, block64, 64);
  return Pass(Exchange());
}

// Reads the same 64-byte header as W7DataGetReq1_USB but leaves the record's byte count and data
// buffer as they are.
int32_t W7HeaderGetAll_USB() {
  BeginPass4(0x55);
  const bool ok = Exchange() && PassAvailable() >= 64;
  if (ok) {
    uint8_t h[64];
    PassCopy(h, 0, 64);
    ParseLoggerHeader(R(), rec::kLoggerHeader, h);
  }
  return Pass(ok);
}

int32_t W7MemoSetAll_USB(const uint8_t* memo64) {
  if (!memo64) return 0;
  BeginPass(0x58, 0, memo64, 64);
  return Pass(Exchange());
}

int32_t W7MemoGetAll_USB() {
  const uint8_t zero[64] = {};
  BeginPass(0x59, 0, zero, 64);
  const bool ok = Exchange() && PassAvailable() >= 64;
  if (ok) PassCopy(R() + rec::kMemo, 0, 64);
  return Pass(ok);
}

int32_t W7iSetUserMemo_USB(int32_t index, int32_t value) {
  // Only the low byte of each number is sent, so 300 would go out as 44. The value belongs in the
  // third data byte, not the second.
  BeginPass4(0x5A, 0, {Low(index), 0, Low(value), 0});
  return Pass(Exchange());
}

int32_t W7iGetUserMemo_USB(int32_t index) {
  BeginPass4(0x5B, 0, {Low(index)});
  const bool ok = Exchange();
  if (ok) R()[rec::kUserMemoByte] = PassByte(0);
  return Pass(ok);
}

int32_t W7iSetUserMemoAll_USB(const uint8_t* memo64) {
  if (!memo64) return 0;
  BeginPass(0x5C, 0, memo64, 64);
  return Pass(Exchange());
}

int32_t W7iGetUserMemoAll_USB() {
  BeginPass4(0x5D);
  const bool ok = Exchange() && PassAvailable() >= 64;
  if (ok) PassCopy(R() + rec::kUserMemo, 0, 64);
  return Pass(ok);
}

int32_t W7iGetSecID_USB() {
  BeginPass4(0x74);
  const bool ok = Exchange();
  if (ok) {
    R()[rec::kSecId] = PassByte(0);
    R()[rec::kSecId + 1] = PassByte(1);
  }
  return Pass(ok);
}

int32_t W7iSetSecID_USB(int32_t sub, uint32_t id) {
  // The number goes out low byte first: 0x12345678 as 78 56 34 12.
  BeginPass4(0x75, Low(sub), {Low(id), Low(id >> 8), Low(id >> 16), Low(id >> 24)});
  return Pass(Exchange());
}

int32_t W7iCertifcSecID_USB(int32_t sub, uint32_t id) {
  BeginPass4(0x76, Low(sub), {Low(id), Low(id >> 8), Low(id >> 16), Low(id >> 24)});
  return Pass(Exchange());
}

int32_t W7iSetIrDA_USB(int32_t enable) {
  BeginPass4(0x77, 0, {Low(enable)});
  return Pass(Exchange());
}

int32_t W7iGetIrDA_USB() {
  // Uses the setter's command code, and data byte 0x80 makes it a query. W7iSetIrDA_USB called
  // with 0x80 would therefore send the very same packet.
  BeginPass4(0x77, 0, {0x80});
  const bool ok = Exchange();
  if (ok) R()[rec::kIrDA] = PassByte(0);
  return Pass(ok);
}

int32_t W7iGetEEPROM_USB() {
  BeginPass4(0x78);
  const bool ok = Exchange();
  // Of the whole reply only byte 22 is kept, in the same record field that W7iGetIrDA_USB fills.
  if (ok) R()[rec::kIrDA] = PassByte(22);
  return Pass(ok);
}

int32_t W7iGetEEPROM_TEST_USB(uint16_t value) {
  BeginPass4(0x87, 0, {Low(value), Low(value >> 8)});
  const bool ok = Exchange();
  if (ok) R()[rec::kEepromTest] = PassByte(0);
  return Pass(ok);
}

int32_t W7SRNumberGet_USB() {
  BeginPass4(0xB3);
  const bool ok = Exchange();
  if (ok) PassCopy(R() + rec::kSerialNumber, 0, 4);
  return Pass(ok);
}

int32_t W7ChgSpeed_USB(int32_t code) {
  BeginPass4(0xE0, 0, {Low(code)});
  return Pass(Exchange());
}

int32_t W7ClearArmTime_USB() {
  BeginPass4(0xE1);
  return Pass(Exchange());
}

int32_t W7GetArmTime_USB() {
  BeginPass4(0xE2);
  const bool ok = Exchange();
  if (ok) PassCopy(R() + rec::kAlarmTime, 0, 4);
  return Pass(ok);
}

// ---- Native commands ----

int32_t MachineCodeGet_USB() {
  Begin(0x35, 1000);
  const bool ok = Exchange();
  const uint8_t* reply = S().reply;
  // Native replies carry their data from byte 12, without the pass-through head. Unlike
  // W7MachineCodeGet_USB, a failure zeroes these fields; places 2 and 3 are not touched either
  // way.
  R()[rec::kModelCode] = ok ? reply[12] : 0;
  R()[rec::kModelCode + 1] = ok ? reply[13] : 0;
  R()[rec::kModelCode + 4] = ok ? reply[14] : 0;
  R()[rec::kModelCode + 5] = ok ? reply[15] : 0;
  R()[rec::kModelCode + 6] = ok ? reply[16] : 0;
  return Pass(ok);
}

int32_t NewMachineSet_USB(int32_t a, int32_t b, const uint8_t* name8, const uint8_t* more8, int32_t value,
                          int32_t type) {
  // The 20 bytes are type, a, b, two fields of eight and the value: 3 + 16 + 1, filling bytes 12
  // to 31. A null field is sent as zeros, and a given one must have eight readable bytes.
  Begin(0x60, 1000, 20);
  uint8_t* c = C();
  c[12] = Low(type);
  c[13] = Low(a);
  c[14] = Low(b);
  if (name8) std::memcpy(c + 15, name8, 8);
  if (more8) std::memcpy(c + 23, more8, 8);
  c[31] = Low(value);
  return Pass(Exchange());
}

int32_t MachineNameDelete_USB(int32_t a, int32_t b) {
  Begin(0x61, 1000, 3);
  C()[12] = 0;
  C()[13] = Low(a);
  C()[14] = Low(b);
  return Pass(Exchange());
}

int32_t MachineIDDelete_USB(int32_t a, int32_t b) {
  Begin(0x62, 1000, 2);
  // Here b goes before a, as in DataDelete_USB, while MachineNameDelete_USB sends a first.
  C()[12] = Low(b);
  C()[13] = Low(a);
  return Pass(Exchange());
}

int32_t AllMachineDelete_USB() {
  Begin(0x63, 7000);
  return Pass(Exchange());
}

namespace {
// A list of `count` 16-byte entries from the further packets of the last exchange.
bool StoreList(uint8_t** slot, uint32_t* size, uint32_t count) {
  // Five entries need 80 bytes and so two further packets, whose unused tail is ignored. A count
  // of 0 succeeds and leaves the slot null.
  const uint32_t bytes = count * 16u;
  if (bytes > S().list.size()) {
    Replace(slot, size, 0);
    return false;  // the collector sent fewer entries than it counted
  }
  Replace(slot, size, bytes);
  if (bytes) std::memcpy(*slot, S().list.data(), bytes);
  return true;
}
}  // namespace

int32_t GetGroupList_USB() {
  Begin(0x65, 1000);
  bool ok = Exchange();
  if (ok) {
    auto& r = S().record;
    const uint8_t count = S().reply[12];
    // The count is stored before the list is checked, so after a failed call it can be nonzero
    // while the list is empty.
    PutLe16(R() + rec::kGroupCount, count);
    ok = StoreList(&r.groupList, &r.groupListSize, count);
  }
  return Pass(ok);
}

// The second parameter is ignored; the group goes into byte 13 and byte 12 stays 0.
int32_t GetRegistList_USB(int32_t group, int32_t) {
  Begin(0x66, 1000);
  C()[13] = Low(group);
  bool ok = Exchange();
  if (ok) {
    auto& r = S().record;
    const uint8_t count = S().reply[12];
    PutLe16(R() + rec::kRegistCount, count);
    ok = StoreList(&r.registList, &r.registListSize, count);
  }
  return Pass(ok);
}

int32_t TimeSet_USB(uint16_t year, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, uint8_t b5) {
  int32_t offset = 0;
  // Without a known local offset nothing is sent, because the time would go out with a wrong zone.
  if (!LocalOffsetEastSeconds(&offset)) return 0;
  Begin(0x6B, 1000, 12);
  uint8_t* c = C();
  PutLe16(c + 12, year);
  c[14] = b1;
  c[15] = b2;
  c[16] = b3;
  c[17] = b4;
  c[18] = b5;
  c[19] = 0;
  // The offset is in seconds, positive to the east, and goes out as a signed 32-bit number: five
  // hours west is -18000, sent as B0 B9 FF FF.
  PutLe32(c + 20, static_cast<uint32_t>(offset));
  return Pass(Exchange());
}

int32_t MemoCheck_USB(int32_t flag, const uint8_t* bytes8) {
  if (flag != 0) {
    Begin(0x6A, 1000, 0);
    // This form sends only the mark 1 in byte 12, with a length of 0; the other sends 0 and up to
    // eight bytes to compare, with a length of 9.
    C()[12] = 1;
  } else {
    Begin(0x6A, 1000, 9);
    C()[12] = 0;
    if (bytes8) std::memcpy(C() + 13, bytes8, 8);
  }
  const bool ok = Exchange();
  if (ok) {
    // The three copies take reply bytes 13 to 21 in order, nine bytes in a row in the record.
    std::memcpy(R() + rec::kMemoCheck, S().reply + 13, 4);
    std::memcpy(R() + rec::kMemoCheck + 4, S().reply + 17, 4);
    R()[rec::kMemoCheck + 8] = S().reply[21];
  }
  return Pass(ok);
}

int32_t DataAllHeaderGet_USB() {
  Begin(0x6C, 6000);
  const bool ok = Exchange();
  if (ok) {
    auto& r = S().record;
    // Each further packet is one header, so the number of packets is the number of entries.
    const uint32_t count = static_cast<uint32_t>(S().further);
    PutLe16(R() + rec::kDataHeaderCount, count);
    Replace(&r.dataHeaders, &r.dataHeadersSize, count * 64u);
    for (uint32_t k = 0; k < count && r.dataHeaders; ++k)
      MakeDataHeaderEntry(r.dataHeaders + 64 * k, S().list.data() + 64 * k);
  }
  return Pass(ok);
}

int32_t DataHeaderGet_USB(int32_t index) {
  Begin(0x40, 1000);
  C()[13] = Low(index);
  // At least one further packet is required, since the code below reads the start of the list.
  const bool ok = Exchange() && S().further >= 1;
  if (ok) {
    auto& r = S().record;
    // This replaces the whole header list, so entries fetched by DataAllHeaderGet_USB are gone
    // afterwards.
    Replace(&r.dataHeaders, &r.dataHeadersSize, 64);
    if (r.dataHeaders) MakeDataHeaderEntry(r.dataHeaders, S().list.data());
    // Only headers with F4 22 at bytes 2 and 3 have the extra part. For others the extra header of
    // an earlier call stays in the record.
    if (Le16(S().list.data() + 2) == 0x22F4) {
      Replace(&r.extraHeader, &r.extraHeaderSize, 70);
      if (r.extraHeader) MakeExtraHeader(r.extraHeader, S().list.data(), S().list.size());
    }
  }
  return Pass(ok);
}

namespace {
// The further packets of the last exchange as the data buffer.
void StoreFurtherAsData() {
  auto& r = S().record;
  // The record gets its own copy, because the next exchange reuses the list. With no further
  // packets the old buffer is freed and the slot becomes null.
  Replace(&r.dataBuffer, &r.dataBufferSize, static_cast<uint32_t>(S().list.size()));
  if (r.dataBuffer) std::memcpy(r.dataBuffer, S().list.data(), S().list.size());
}
}  // namespace

int32_t DataGetFrom73U_USB(int32_t index) {
  Begin(0x41, 1000, 2);
  C()[13] = Low(index);
  const bool ok = Exchange();
  if (ok) StoreFurtherAsData();
  return Pass(ok);
}

int32_t DataDelete_USB(int32_t a, int32_t b) {
  // Waits up to 40 seconds for the reply, against one second for most commands here.
  Begin(0x6D, 40000, 2);
  C()[12] = Low(b);
  C()[13] = Low(a);
  return Pass(Exchange());
}

int32_t SetTableWriteReq(uint32_t) {
  Begin(0xD0, 1000);
  // Keeps the device open so that the 0xD2 write that follows runs in the same session; that
  // write's own exchange closes it.
  return Pass(Exchange(true));
}

int32_t SetMachineCountModeWrite_USB(int32_t mode) {
  if (!SetTableWriteReq(0u)) return 0;
  Begin(0xD2, 1000, 2);
  C()[12] = 0x2D;
  C()[13] = mode ? 0x20 : 8;
  return Pass(Exchange());
}

int32_t SetMachineCountModeRead_USB() {
  Begin(0xD3, 1000, 1);
  C()[12] = 0x2D;
  const bool ok = Exchange();
  if (ok) {
    // The raw byte is stored, so the two modes written above read back as 0x20 or 8 rather than 1
    // or 0.
    R()[rec::kCountMode] = S().reply[13];
    R()[rec::kCountModeItem] = 0x2D;
  }
  return Pass(ok);
}

int32_t MonitorWOutWrite_USB(int32_t value) {
  if (!SetTableWriteReq(0u)) return 0;
  Begin(0xD2, 1000);
  C()[12] = 0x32;
  C()[13] = Low(value);
  return Pass(Exchange());
}

int32_t MonitorWOutRead_USB() {
  Begin(0xD3, 1000);
  C()[12] = 0x32;
  return Pass(Exchange());
}

int32_t WriteLimitData_USB(int32_t item, int32_t value) {
  // The collector must accept the write request first; if it does not, the limit is not sent.
  if (!SetTableWriteReq(0u)) return 0;
  Begin(0xD2, 1000, 2);
  C()[12] = Low(item);
  C()[13] = Low(value);
  return Pass(Exchange());
}

int32_t ReadLimitData_USB(int32_t item) {
  Begin(0xD3, 1000, 1);
  C()[12] = Low(item);
  const bool ok = Exchange();
  if (ok) R()[rec::kLimitValue] = S().reply[13];
  return Pass(ok);
}

// Fetches all packets in one call. CommonGetDataHeader_USB with CommonDataListGetOneCycle_USB does
// the same transfer step by step.
int32_t CommonDataGet_USB() {
  Begin(0x02, 6000);
  C()[12] = 6;
  const bool ok = Exchange();
  if (ok) StoreFurtherAsData();
  return Pass(ok);
}

int32_t CommonGetDataHeader_USB() {
  State& s = S();
  Begin(0x02, 1000);
  C()[12] = 6;
  // Only the first reply is read, and the device stays open so that the header packet can be
  // fetched below.
  bool ok = Exchange(true, Further::kNone);
  uint32_t count = 0;
  if (!ok) {
    // A missing or refused first reply; byte 13 = 1 of a refusal names status 1.
    s.errState = (s.replied && s.reply[13] == 1) ? WKL73U_ERR_HEADER_STATUS1 : WKL73U_ERR_HEADER_REFUSED;
  } else if (s.further < 1) {
    ok = false;
    s.errState = WKL73U_ERR_HEADER_REFUSED;
  } else {
    // The data header alone; the list packets are read one by one later.
    count = static_cast<uint32_t>(s.further);
    uint8_t header[kPacket] = {};
    RunOnReceiverThread([&] { ok = ReadPacket(header); });
    if (ok) ParseCollectorDataHeader(R(), rec::kLoggerHeader, header);
  }
  QvW7USB_WKLCloseComm();
  auto& r = s.record;
  // Runs on failure too: with no count the old buffer is released, so packets of a new transfer
  // cannot land in it.
  Replace(&r.dataBuffer, &r.dataBufferSize, count * 64u);
  return Pass(ok);
}

int32_t CommonDataListGetOneCycle_USB(int32_t index) {
  State& s = S();
  uint8_t packet[kPacket] = {};
  uint32_t unused = 0;
  QvW7USB_WKLOpenComm(unused, 0);
  bool ok = false;
  // No command is started here, so the read uses the time-out left by the last one, 1000 ms after
  // CommonGetDataHeader_USB.
  RunOnReceiverThread([&] { ok = ReadPacket(packet); });
  QvW7USB_WKLCloseComm();
  if (!ok) return 0;
  static const uint8_t kEnd[8] = {0, 0, 0, 0, 0xBB, 0xCC, 0xDD, 0xEE};
  // The end packet is known by bytes 12 to 19. Only its first 20 bytes are stored, up to and
  // including that mark, and -2 tells the caller to stop.
  const bool end = std::memcmp(packet + 12, kEnd, 8) == 0;
  const uint32_t bytes = end ? 20u : 64u;
  auto& r = s.record;
  if (index >= 0 && r.dataBuffer) {
    const uint64_t at = static_cast<uint64_t>(index) * 64u;
    // A packet beyond the buffer is read but not stored, and the last copy is cut at the buffer's
    // end.
    if (at < r.dataBufferSize)
      std::memcpy(r.dataBuffer + at, packet,
                  static_cast<size_t>(std::min<uint64_t>(bytes, r.dataBufferSize - at)));
  }
  return end ? -2 : 1;
}

namespace {
int32_t RecStartBlock(uint8_t block[64]) {
  Begin(0x02, 6000);
  // Announces one continuation packet, which carries the whole 64-byte block; the command packet
  // itself holds only the sub-command 5.
  C()[4] = 1;
  C()[12] = 5;
  std::memcpy(S().continuation, block, 64);
  return Pass(Exchange());
}
void RecordingBlock(uint8_t b[64], uint16_t interval, const char* name8, uint8_t b42, uint8_t b43, uint32_t w,
                    uint8_t b34) {
  // The callers pass an uninitialised block, so it must be cleared first. Bytes 18 to 31 stay zero
  // for the start time, which the callers fill in.
  std::memset(b, 0, 64);
  PutLe16(b, interval);
  CopyText(b + 2, name8, 8);
  b[33] = 13;
  b[34] = b34;
  b[42] = b42;
  b[43] = b43;
  PutLe32(b + 58, w);
}
}  // namespace

int32_t CommonRecStart_USB(uint16_t interval, const char* name8, uint32_t time, uint8_t b42, uint8_t b43,
                           uint32_t w, int32_t, uint8_t b34) {
  uint8_t block[64];
  RecordingBlock(block, interval, name8, b42, b43, w, b34);
  // A time of 0 leaves the 14 bytes of the start time zero.
  if (time != 0) FormatLocalTime14(time, reinterpret_cast<char*>(block + 18));
  return RecStartBlock(block);
}

int32_t CommonRecStart2_USB(uint16_t interval, const char* name8, const char* text14, uint8_t b42,
                            uint8_t b43, uint32_t w, uint8_t b34) {
  uint8_t block[64];
  RecordingBlock(block, interval, name8, b42, b43, w, b34);
  // Takes exactly 14 characters without looking for an end, so the text must be at least that
  // long.
  if (text14) std::memcpy(block + 18, text14, 14);
  return RecStartBlock(block);
}

int32_t CommonTemplUnitSet_USB(int32_t unit) {
  // Other units are refused before anything is sent; 0 and 1 become sub-commands 14 and 15.
  if (unit != 0 && unit != 1) return 0;
  Begin(0x02, 6000);
  C()[12] = unit == 0 ? 14 : 15;
  return Pass(Exchange());
}

int32_t CommonMCodeGet_USB() {
  Begin(0x02, 6000);
  C()[12] = 17;
  const bool ok = Exchange();
  // The code goes into a field of its own, so the one read by MachineCodeGet_USB is not changed.
  if (ok) std::memcpy(R() + rec::kKeptModelCode, S().reply + 14, 2);
  return Pass(ok);
}
