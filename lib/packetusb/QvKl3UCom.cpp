// Two-channel loggers: one 64-byte settings table, one names block, an
// 80-byte correction history, one download header and 4-byte records.
#include "lib/packetusb/QvKl3UCom.h"

#include "lib/packetusb/Commands.h"
#include "platform/Clock.h"

using namespace quorvel::packetusb;

namespace {

Core& TheCore() {
  static Core* core = new Core();  // the library's tables live as long as the process
  return *core;
}

const DownloadShape kShape{1, 2, 60, 1, 32000, true, false};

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

int32_t ReadTable(uint32_t serial, int32_t timeout, uint8_t* block, int32_t dataPacketNo) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  return TheCore().BlockRead(serial, timeout, Request('U', 0), block, dataPacketNo);
}

void BuildTable(uint8_t* t, uint16_t interval, const char* start, uint8_t b32, uint8_t b33, uint8_t b43,
                uint8_t b42, uint8_t b48, uint32_t w58, const uint16_t* cal, uint32_t calibTime,
                const uint16_t* limits) {
  std::memset(t, 0, 64);
  Put16(&t[0], interval);
  Put32(&t[14], calibTime);
  BoundedCopy(&t[18], 14, start);  // a longer text is cut at 14 characters
  t[32] = b32;
  t[33] = b33;
  for (int i = 0; i < 4; ++i) Put16(&t[34 + 2 * i], cal[i]);
  t[42] = b42;
  t[43] = b43;
  t[48] = b48;
  // limits: ch1 first, second, ch2 first, second; second value first in the table.
  for (int c = 0; c < 2; ++c) {
    Put16(&t[50 + 4 * c], limits[2 * c + 1]);
    Put16(&t[52 + 4 * c], limits[2 * c]);
  }
  Put32(&t[58], w58);
}

int32_t WriteTable(uint32_t serial, int32_t timeout, uint8_t command, const uint8_t* table) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Core& core = TheCore();
  if (const int32_t rc = core.PermitSetTable(serial, timeout); rc != 0) return rc;
  quorvel::platform::Wait(100);
  Lease lease;
  if (const int32_t rc = core.Begin(serial, timeout, &lease); rc != 0) return rc;
  return WriteBlock(core, lease, command, 0, table, true);
}

std::vector<uint8_t> Bytes(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes;
  for (uint16_t v : values) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  return bytes;
}

}  // namespace

extern "C" {

int32_t QvKl3UCom_IsConnect(void) {
  return TheCore().IsConnect();
}

int32_t QvKl3UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32,
                                   int32_t timeout) {
  return TheCore().Enumerate(index, serial, machineCode, name32, timeout, false);
}

int32_t QvKl3UCom_StartRec(uint32_t serial, int32_t timeout) {
  return Tell(serial, timeout, Request('0'));
}

int32_t QvKl3UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout) {
  Packet p = Request('1', 4);
  Put32(p.data(), start);
  return Tell(serial, timeout, p);
}

int32_t QvKl3UCom_RecStop(uint32_t serial, int32_t timeout) {
  return Tell(serial, timeout, Request('2'));
}

int32_t QvKl3UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int32_t timeout) {
  if (!ch1 || !ch2) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('3'), [&](const uint8_t* d) {
    *ch1 = static_cast<int16_t>(Get16(d));
    *ch2 = static_cast<int16_t>(Get16(d + 2));
  });
}

int32_t QvKl3UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout) {
  if (!count) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('4'),
             [&](const uint8_t* d) { *count = static_cast<int16_t>(Get16(d)); });
}

int32_t QvKl3UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout) {
  if (!machineCode) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('5'),
             [&](const uint8_t* d) { *machineCode = static_cast<int16_t>(Get16(d)); });
}

int32_t QvKl3UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout) {
  return Tell(serial, timeout, RequestWith('7', {unit}, 1));
}

int32_t QvKl3UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout) {
  return Tell(serial, timeout, RequestWith('8', {display}, 1));
}

int32_t QvKl3UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout) {
  if (!value1 || !value2) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('9'), [&](const uint8_t* d) {
    *value1 = static_cast<int16_t>(Get16(d));
    *value2 = static_cast<int16_t>(Get16(d + 2));
  });
}

int32_t QvKl3UCom_GetRomRevision(uint32_t serial, uint8_t* revision, int32_t timeout) {
  if (!revision) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('r'), [&](const uint8_t* d) { *revision = d[0]; });
}

int32_t QvKl3UCom_SetComMode(uint32_t serial, uint8_t mode, int32_t timeout) {
  return PermittedCommand(TheCore(), serial, timeout, RequestWith('Z', {mode}, 1));
}

int32_t QvKl3UCom_GetComMode(uint32_t serial, uint8_t* mode, int32_t timeout) {
  if (!mode) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request(0xB3), [&](const uint8_t* d) { *mode = d[28 - 12]; });
}

int32_t QvKl3UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32, uint8_t b33,
                            uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58, uint16_t cal1, uint16_t cal2,
                            uint16_t cal3, uint16_t cal4, uint32_t calibTime, uint16_t lim1First,
                            uint16_t lim1Second, uint16_t lim2First, uint16_t lim2Second, int32_t timeout) {
  const uint16_t cal[4] = {cal1, cal2, cal3, cal4};
  const uint16_t lim[4] = {lim1First, lim1Second, lim2First, lim2Second};
  uint8_t t[64];
  BuildTable(t, interval, start, b32, b33, b43, b42, b48, w58, cal, calibTime, lim);
  return WriteTable(serial, timeout, 'T', t);
}

int32_t QvKl3UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                    uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                    uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                    uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second,
                                    uint16_t lim2First, uint16_t lim2Second, int32_t timeout) {
  const uint16_t cal[4] = {cal1, cal2, cal3, cal4};
  const uint16_t lim[4] = {lim1First, lim1Second, lim2First, lim2Second};
  uint8_t t[64];
  BuildTable(t, interval, start, b32, b33, b43, b42, b48, w58, cal, calibTime, lim);
  return WriteTable(serial, timeout, '=', t);
}

int32_t QvKl3UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32, uint8_t* b33,
                            uint8_t* b43, uint8_t* b42, uint32_t* w44, uint8_t* b48, uint16_t* cal1,
                            uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint32_t* calibTime,
                            uint16_t* lim1First, uint16_t* lim1Second, uint16_t* lim2First,
                            uint16_t* lim2Second, uint16_t* w58, uint16_t* w60, uint16_t* w62,
                            int32_t timeout) {
  const void* outs[] = {interval,   start14,   b32,        b33,  b43,  b42,       w44,
                        b48,        cal1,      cal2,       cal3, cal4, calibTime, lim1First,
                        lim1Second, lim2First, lim2Second, w58,  w60,  w62};
  for (const void* p : outs)
    if (!p) return QVKL3U_ARGUMENT_ERR;
  uint8_t t[64];
  const int32_t rc = ReadTable(serial, timeout, t, 2);
  if (rc != 0) return rc;
  *interval = Get16(&t[0]);
  std::memcpy(start14, &t[18], 14);
  *b32 = t[32];
  *b33 = t[33];
  *b43 = t[43];
  *b42 = t[42];
  *w44 = Get32(&t[44]);
  *b48 = t[48];
  *cal1 = Get16(&t[34]);
  *cal2 = Get16(&t[36]);
  *cal3 = Get16(&t[38]);
  *cal4 = Get16(&t[40]);
  *calibTime = Get32(&t[14]);
  *lim1Second = Get16(&t[50]);
  *lim1First = Get16(&t[52]);
  *lim2Second = Get16(&t[54]);
  *lim2First = Get16(&t[56]);
  *w58 = Get16(&t[58]);
  *w60 = Get16(&t[60]);
  *w62 = Get16(&t[62]);
  return 0;
}

int32_t QvKl3UCom_GetRecTbl2(uint32_t serial, uint8_t* block, int32_t timeout) {
  if (!block) return QVKL3U_ARGUMENT_ERR;
  return ReadTable(serial, timeout, block, 2);
}

int32_t QvKl3UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout) {
  if (address >= 0x40) return QVKL3U_ARGUMENT_ERR;
  return PermittedCommand(TheCore(), serial, timeout, RequestWith('R', {address, 0, value}, 4));
}

int32_t QvKl3UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, RequestWith('S', {address}, 2), [&](const uint8_t* d) { *value = d[0]; });
}

int32_t QvKl3UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second, uint16_t ch2First,
                           uint16_t ch2Second, int32_t timeout) {
  return ByteWriteLoop(TheCore(), serial, timeout, 0x32, Bytes({ch1Second, ch1First, ch2Second, ch2First}),
                       false);
}

int32_t QvKl3UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second, uint16_t* ch2First,
                           uint16_t* ch2Second, uint8_t* state, int32_t timeout) {
  if (!ch1First || !ch1Second || !ch2First || !ch2Second || !state) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;  // one lease for both exchanges
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  uint8_t t[64];
  if (const int32_t rc = lease.Exchange(Request('U', 0), nullptr); rc != 0) return rc;
  if (const int32_t rc = lease.ReceiveData(t, 0); rc != 0) return rc;
  quorvel::platform::Wait(100);
  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('3'), &reply); rc != 0) return rc;
  *ch1Second = Get16(&t[50]);
  *ch1First = Get16(&t[52]);
  *ch2Second = Get16(&t[54]);
  *ch2First = Get16(&t[56]);
  *state = reply.b[24];
  return 0;
}

int32_t QvKl3UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4,
                                 int32_t timeout) {
  return ByteWriteLoop(TheCore(), serial, timeout, 0x22, Bytes({v1, v2, v3, v4}), false);
}

int32_t QvKl3UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3, uint16_t* v4,
                                 int32_t timeout) {
  if (!v1 || !v2 || !v3 || !v4) return QVKL3U_ARGUMENT_ERR;
  uint8_t t[64];
  const int32_t rc = ReadTable(serial, timeout, t, 0);
  if (rc != 0) return rc;
  *v1 = Get16(&t[34]);
  *v2 = Get16(&t[36]);
  *v3 = Get16(&t[38]);
  *v4 = Get16(&t[40]);
  return 0;
}

int32_t QvKl3UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout) {
  const std::vector<uint8_t> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ByteWriteLoop(TheCore(), serial, timeout, 0x0E, bytes, true);
}

int32_t QvKl3UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  uint8_t t[64];
  const int32_t rc = ReadTable(serial, timeout, t, 0);
  if (rc == 0) *value = Get32(&t[14]);
  return rc;
}

int32_t QvKl3UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                             int32_t timeout) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  BoundedCopy(block, 32, name);
  BoundedCopy(block + 32, 16, ch1);
  BoundedCopy(block + 48, 16, ch2);
  Lease lease;
  Core& core = TheCore();
  if (const int32_t rc = core.Begin(serial, timeout, &lease); rc != 0) return rc;
  return WriteBlock(core, lease, 'V', 0, block, false);
}

int32_t QvKl3UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, int32_t timeout) {
  if (!name32 || !ch1 || !ch2) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  const int32_t rc = TheCore().BlockRead(serial, timeout, Request('W', 0), block, 2);
  if (rc != 0) return rc;
  BoundedCopyOut(name32, block, 32);
  BoundedCopyOut(ch1, block + 32, 16);
  BoundedCopyOut(ch2, block + 48, 16);
  return 0;
}

int32_t QvKl3UCom_SetHistory(uint32_t serial, const uint8_t* history80, int32_t timeout) {
  if (!history80) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Packet request = Request('a', 92, 1);
  std::memcpy(request.data(), history80, 40);
  uint8_t second[64] = {};
  std::memcpy(second, history80 + 40, 40);
  return TheCore().Command(serial, timeout, request, nullptr, second);
}

int32_t QvKl3UCom_GetHistory(uint32_t serial, uint8_t* history80, int32_t timeout) {
  if (!history80) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = TheCore().Begin(serial, timeout, &lease); rc != 0) return rc;
  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('`', 0), &reply); rc != 0) return rc;
  uint8_t data[64];
  if (const int32_t rc = lease.ReceiveData(data, 2); rc != 0) return rc;
  std::memcpy(history80, reply.data(), 40);
  std::memcpy(history80 + 40, data, 40);
  return 0;
}

int32_t QvKl3UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header, uint16_t requested,
                             int32_t timeout) {
  int16_t* channels[] = {ch1, ch2};
  uint8_t* headers[] = {header};
  return TheCore().Download(serial, channels, headers, requested, timeout, kShape);
}

int32_t QvKl3UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received) {
  return TheCore().GetRcvStatus(serial, total, received);
}

int32_t QvKl3UCom_CancelCom(uint32_t serial) {
  return TheCore().CancelCom(serial);
}

}  // extern "C"
