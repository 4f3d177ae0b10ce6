// Three-channel logger: 128-byte settings table in two blocks, names in two
// blocks, three-part correction history, two download headers and 6-byte
// records.
#include "lib/packetusb/QvKl39UCom.h"

#include "lib/packetusb/Commands.h"
#include "platform/Clock.h"

using namespace quorvel::packetusb;

namespace {

Core& TheCore() {
  static Core* core = new Core();  // the library's tables live as long as the process
  return *core;
}

const DownloadShape kShape{2, 3, 58, 1, 48000, false, true};

// Exchange with one reply whose data bytes 12.. are handed to `read`.
template <typename Read>
int32_t Ask(uint32_t serial, int32_t timeout, const Packet& request, Read read) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Packet reply;
  const int32_t rc = TheCore().Command(serial, timeout, request, &reply);
  if (rc == 0) read(reply.data());
  return rc;
}

int32_t Tell(uint32_t serial, int32_t timeout, const Packet& request) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  return TheCore().Command(serial, timeout, request);
}

struct Table {
  uint8_t block0[64] = {};
  uint8_t block1[64] = {};
};

// Reads block 0 and block 1 ('U', data packet number 2), re-leasing between.
int32_t ReadTable(uint32_t serial, int32_t timeout, uint8_t* block0, uint8_t* block1) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t block = 0; block < 2; ++block) {
    if (block == 1)
      if (const int32_t rc = lease.Renew(); rc != 0) return rc;
    if (const int32_t rc = lease.Exchange(RequestWith('U', {block}, 1), nullptr); rc != 0) return rc;
    if (const int32_t rc = lease.ReceiveData(block == 0 ? block0 : block1, 2); rc != 0) return rc;
  }
  return 0;
}

// One block of the table, its data packet numbered 0.
int32_t ReadBlock0(uint32_t serial, int32_t timeout, const Packet& request, uint8_t* out) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  return TheCore().BlockRead(serial, timeout, request, out, 0);
}

Table BuildTable(uint16_t interval, const char* start, uint8_t b32, uint8_t b33, uint8_t b43, uint8_t b42,
                 uint8_t b48, uint32_t w58, const uint16_t* cal, uint32_t calibTime, const uint16_t* limits,
                 uint8_t b1_32, uint16_t w1_34) {
  Table t;
  Put16(&t.block0[0], interval);
  Put32(&t.block0[14], calibTime);
  BoundedCopy(&t.block0[18], 14, start);  // a longer text is cut at 14 characters
  t.block0[32] = b32;
  t.block0[33] = b33;
  t.block0[42] = b42;
  t.block0[43] = b43;
  t.block0[48] = b48;
  Put32(&t.block0[58], w58);
  for (int i = 0; i < 6; ++i) Put16(&t.block1[2 * i], cal[i]);
  // limits: ch1 first, second, ch2 first, second, ch3 first, second; the
  // table holds each channel's second value before its first.
  for (int c = 0; c < 3; ++c) {
    Put16(&t.block1[16 + 4 * c], limits[2 * c + 1]);
    Put16(&t.block1[18 + 4 * c], limits[2 * c]);
  }
  t.block1[32] = b1_32;
  Put16(&t.block1[34], w1_34);
  return t;
}

// The whole-table write: permission and block `first`, then permission and
// the other block.
int32_t WriteTable(uint32_t serial, int32_t timeout, uint8_t command, const Table& t, uint8_t first) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Core& core = TheCore();
  if (const int32_t rc = core.PermitSetTable(serial, timeout); rc != 0) return rc;
  quorvel::platform::Wait(100);
  Lease lease;
  if (const int32_t rc = core.Begin(serial, timeout, &lease); rc != 0) return rc;
  if (const int32_t rc = WriteBlock(core, lease, command, first, first == 0 ? t.block0 : t.block1, true);
      rc != 0)
    return rc;
  lease.Release();
  quorvel::platform::Wait(100);
  if (const int32_t rc = core.PermitSetTable(serial, timeout); rc != 0) return rc;
  quorvel::platform::Wait(100);
  const int32_t index = lease.index();
  if (const int32_t rc = core.LeaseDevice(index, serial); rc != 0) return rc;
  core.Adopt(&lease, index, serial, timeout);
  const uint8_t second = first == 0 ? 1 : 0;
  return WriteBlock(core, lease, command, second, second == 0 ? t.block0 : t.block1, true);
}

}  // namespace

extern "C" {

int32_t QvKl39UCom_IsConnect(void) {
  return TheCore().IsConnect();
}

int32_t QvKl39UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32,
                                    int32_t timeout) {
  return TheCore().Enumerate(index, serial, machineCode, name32, timeout, true);
}

int32_t QvKl39UCom_StartRec(uint32_t serial, int32_t timeout) {
  return Tell(serial, timeout, Request('0'));
}

int32_t QvKl39UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout) {
  Packet p = Request('1', 4);
  Put32(p.data(), start);
  return Tell(serial, timeout, p);
}

int32_t QvKl39UCom_RecStop(uint32_t serial, int32_t timeout) {
  return Tell(serial, timeout, Request('2'));
}

int32_t QvKl39UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3, int32_t timeout) {
  if (!ch1 || !ch2 || !ch3) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('3'), [&](const uint8_t* d) {
    *ch1 = static_cast<int16_t>(Get16(d));
    *ch2 = static_cast<int16_t>(Get16(d + 2));
    *ch3 = static_cast<int16_t>(Get16(d + 4));
  });
}

int32_t QvKl39UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout) {
  if (!count) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('4'),
             [&](const uint8_t* d) { *count = static_cast<int16_t>(Get16(d)); });
}

int32_t QvKl39UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout) {
  if (!machineCode) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('5'),
             [&](const uint8_t* d) { *machineCode = static_cast<int16_t>(Get16(d)); });
}

int32_t QvKl39UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout) {
  return Tell(serial, timeout, RequestWith('7', {unit}, 1));
}

int32_t QvKl39UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout) {
  return Tell(serial, timeout, RequestWith('8', {display}, 1));
}

int32_t QvKl39UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout) {
  if (!value1 || !value2) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('9'), [&](const uint8_t* d) {
    *value1 = static_cast<int16_t>(Get16(d));
    *value2 = static_cast<int16_t>(Get16(d + 2));
  });
}

int32_t QvKl39UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32, uint8_t b33,
                             uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58, uint16_t cal1,
                             uint16_t cal2, uint16_t cal3, uint16_t cal4, uint16_t cal5, uint16_t cal6,
                             uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second, uint16_t lim2First,
                             uint16_t lim2Second, uint16_t lim3First, uint16_t lim3Second, uint8_t b1_32,
                             uint16_t w1_34, int32_t timeout) {
  const uint16_t cal[6] = {cal1, cal2, cal3, cal4, cal5, cal6};
  const uint16_t lim[6] = {lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second};
  const Table t =
      BuildTable(interval, start, b32, b33, b43, b42, b48, w58, cal, calibTime, lim, b1_32, w1_34);
  return WriteTable(serial, timeout, 'T', t, 0);
}

int32_t QvKl39UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                     uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                     uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                     uint16_t cal5, uint16_t cal6, uint32_t calibTime, uint16_t lim1First,
                                     uint16_t lim1Second, uint16_t lim2First, uint16_t lim2Second,
                                     uint16_t lim3First, uint16_t lim3Second, uint8_t b1_32, uint16_t w1_34,
                                     int32_t timeout) {
  const uint16_t cal[6] = {cal1, cal2, cal3, cal4, cal5, cal6};
  const uint16_t lim[6] = {lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second};
  const Table t =
      BuildTable(interval, start, b32, b33, b43, b42, b48, w58, cal, calibTime, lim, b1_32, w1_34);
  return WriteTable(serial, timeout, '=', t, 1);
}

int32_t QvKl39UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32, uint8_t* b33,
                             uint8_t* b43, uint8_t* b42, uint32_t* w44, uint8_t* b48, uint16_t* cal1,
                             uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint16_t* cal5, uint16_t* cal6,
                             uint32_t* calibTime, uint16_t* lim1First, uint16_t* lim1Second,
                             uint16_t* lim2First, uint16_t* lim2Second, uint16_t* lim3First,
                             uint16_t* lim3Second, uint16_t* w58, uint16_t* w60, uint16_t* w62,
                             uint8_t* b1_32, uint16_t* w1_34, int32_t timeout) {
  const void* outs[] = {interval,  start14,   b32,        b33,       b43,        b42,       w44,
                        b48,       cal1,      cal2,       cal3,      cal4,       cal5,      cal6,
                        calibTime, lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second,
                        w58,       w60,       w62,        b1_32,     w1_34};
  for (const void* p : outs)
    if (!p) return QVKL3U_ARGUMENT_ERR;
  Table t;
  const int32_t rc = ReadTable(serial, timeout, t.block0, t.block1);
  if (rc != 0) return rc;
  const uint8_t* b0 = t.block0;
  const uint8_t* b1 = t.block1;
  *interval = Get16(&b0[0]);
  std::memcpy(start14, &b0[18], 14);
  *b32 = b0[32];
  *b33 = b0[33];
  *b43 = b0[43];
  *b42 = b0[42];
  *w44 = Get32(&b0[44]);
  *b48 = b0[48];
  uint16_t* cal[] = {cal1, cal2, cal3, cal4, cal5, cal6};
  for (int i = 0; i < 6; ++i) *cal[i] = Get16(&b1[2 * i]);
  *calibTime = Get32(&b0[14]);
  *lim1Second = Get16(&b1[16]);
  *lim1First = Get16(&b1[18]);
  *lim2Second = Get16(&b1[20]);
  *lim2First = Get16(&b1[22]);
  *lim3Second = Get16(&b1[24]);
  *lim3First = Get16(&b1[26]);
  *w58 = Get16(&b0[58]);
  *w60 = Get16(&b0[60]);
  *w62 = Get16(&b0[62]);
  *b1_32 = b1[32];
  *w1_34 = Get16(&b1[34]);
  return 0;
}

int32_t QvKl39UCom_GetRecTbl2(uint32_t serial, uint8_t* block0, uint8_t* block1, int32_t timeout) {
  if (!block0 || !block1) return QVKL3U_ARGUMENT_ERR;
  return ReadTable(serial, timeout, block0, block1);
}

int32_t QvKl39UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout) {
  if (address >= 0x7F) return QVKL3U_ARGUMENT_ERR;
  return PermittedCommand(TheCore(), serial, timeout, RequestWith('R', {address, 0, value}, 4));
}

int32_t QvKl39UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, RequestWith('S', {address}, 2), [&](const uint8_t* d) { *value = d[0]; });
}

int32_t QvKl39UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second, uint16_t ch2First,
                            uint16_t ch2Second, uint16_t ch3First, uint16_t ch3Second, int32_t timeout) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : {ch1Second, ch1First, ch2Second, ch2First, ch3Second, ch3First}) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return ByteWriteLoop(TheCore(), serial, timeout, 0x50, bytes, false);
}

int32_t QvKl39UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second, uint16_t* ch2First,
                            uint16_t* ch2Second, uint16_t* ch3First, uint16_t* ch3Second, uint8_t* state,
                            int32_t timeout) {
  if (!ch1First || !ch1Second || !ch2First || !ch2Second || !ch3First || !ch3Second || !state)
    return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  uint8_t block[64];
  if (const int32_t rc = lease.Exchange(RequestWith('U', {1}, 1), nullptr); rc != 0) return rc;
  if (const int32_t rc = lease.ReceiveData(block, 0); rc != 0) return rc;
  if (const int32_t rc = lease.Renew(); rc != 0) return rc;
  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('3'), &reply); rc != 0) return rc;
  *ch1Second = Get16(&block[16]);
  *ch1First = Get16(&block[18]);
  *ch2Second = Get16(&block[20]);
  *ch2First = Get16(&block[22]);
  *ch3Second = Get16(&block[24]);
  *ch3First = Get16(&block[26]);
  *state = reply.b[30];
  return 0;
}

int32_t QvKl39UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4,
                                  uint16_t v5, uint16_t v6, int32_t timeout) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : {v1, v2, v3, v4, v5, v6}) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return ByteWriteLoop(TheCore(), serial, timeout, 0x40, bytes, false);
}

int32_t QvKl39UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3, uint16_t* v4,
                                  uint16_t* v5, uint16_t* v6, int32_t timeout) {
  uint16_t* out[] = {v1, v2, v3, v4, v5, v6};
  for (auto* p : out)
    if (!p) return QVKL3U_ARGUMENT_ERR;
  uint8_t block[64];
  const int32_t rc = ReadBlock0(serial, timeout, RequestWith('U', {1}, 1), block);
  if (rc == 0)
    for (int i = 0; i < 6; ++i) *out[i] = Get16(&block[2 * i]);
  return rc;
}

int32_t QvKl39UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout) {
  const std::vector<uint8_t> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ByteWriteLoop(TheCore(), serial, timeout, 0x0E, bytes, true);
}

int32_t QvKl39UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  uint8_t block[64];
  const int32_t rc = ReadBlock0(serial, timeout, Request('U', 0), block);
  if (rc == 0) *value = Get32(&block[14]);
  return rc;
}

int32_t QvKl39UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                              const char* ch3, int32_t timeout) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block0[64], block1[64] = {};
  BoundedCopy(block0, 32, name);
  BoundedCopy(block0 + 32, 16, ch1);
  BoundedCopy(block0 + 48, 16, ch2);
  BoundedCopy(block1, 16, ch3);
  Core& core = TheCore();
  Lease lease;
  if (const int32_t rc = core.Begin(serial, timeout, &lease); rc != 0) return rc;
  if (const int32_t rc = WriteBlock(core, lease, 'V', 0, block0, false); rc != 0) return rc;
  if (const int32_t rc = lease.Renew(); rc != 0) return rc;
  return WriteBlock(core, lease, 'V', 1, block1, false);
}

int32_t QvKl39UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, char* ch3,
                              int32_t timeout) {
  if (!name32 || !ch1 || !ch2 || !ch3) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block0[64], block1[64];
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t block = 0; block < 2; ++block) {
    if (block == 1)
      if (const int32_t rc = lease.Renew(); rc != 0) return rc;
    if (const int32_t rc = lease.Exchange(RequestWith('W', {block}, 1), nullptr); rc != 0) return rc;
    if (const int32_t rc = lease.ReceiveData(block == 0 ? block0 : block1, 2); rc != 0) return rc;
  }
  BoundedCopyOut(name32, block0, 32);
  BoundedCopyOut(ch1, block0 + 32, 16);
  BoundedCopyOut(ch2, block0 + 48, 16);
  BoundedCopyOut(ch3, block1, 16);
  return 0;
}

int32_t QvKl39UCom_SetHistory(uint32_t serial, const uint8_t* history120, int32_t timeout) {
  if (!history120) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t part = 0; part < 3; ++part) {
    Packet request = Request('a', 52);
    request.data()[0] = part;
    std::memcpy(request.data() + 1, history120 + 40 * part, 40);
    if (const int32_t rc = lease.Exchange(request, nullptr); rc != 0) return rc;
    quorvel::platform::Wait(part == 0 ? 500 : 100);
  }
  return 0;
}

int32_t QvKl39UCom_GetHistory(uint32_t serial, uint8_t* history120, int32_t timeout) {
  if (!history120) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t local[120];
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t part = 0; part < 3; ++part) {
    if (part > 0)
      if (const int32_t rc = lease.Renew(false); rc != 0) return rc;
    Packet reply;
    if (const int32_t rc = lease.Exchange(RequestWith('`', {part}, 1), &reply); rc != 0) return rc;
    std::memcpy(local + 40 * part, reply.data(), 40);
  }
  std::memcpy(history120, local, sizeof local);
  return 0;
}

int32_t QvKl39UCom_SetPressMode(uint32_t serial, uint8_t mode, uint16_t value, int32_t timeout) {
  Packet p = RequestWith('\\', {mode}, 4);
  Put16(p.data() + 2, value);
  return Tell(serial, timeout, p);
}

int32_t QvKl39UCom_GetPressMode(uint32_t serial, uint8_t* mode, uint16_t* value, int32_t timeout) {
  if (!mode || !value) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request(']'), [&](const uint8_t* d) {
    *mode = d[0];
    *value = Get16(d + 2);
  });
}

int32_t QvKl39UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3, uint8_t* header1,
                              uint8_t* header2, uint16_t requested, int32_t timeout) {
  int16_t* channels[] = {ch1, ch2, ch3};
  uint8_t* headers[] = {header1, header2};
  return TheCore().Download(serial, channels, headers, requested, timeout, kShape);
}

int32_t QvKl39UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received) {
  return TheCore().GetRcvStatus(serial, total, received);
}

int32_t QvKl39UCom_CancelCom(uint32_t serial) {
  return TheCore().CancelCom(serial);
}

}  // extern "C"
