// Two-channel loggers: one 64-byte settings table, one names block, an
// 80-byte correction history, one download header and 4-byte records.
#include "lib/packetusb/QvKl3UCom.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "lib/packetusb/Model.h"

using namespace quorvel::packetusb;

namespace {

// Exports the C calls of the two-channel library, which pack their arguments and hand them to one
// shared ModelLayer set up from this constant. Plain commands go through Tell, and simple reads
// give Ask a callback that decodes the reply. Tables, limits, names and downloads pass arrays
// whose order fixes which value belongs to which channel. The history calls, the receive status
// and the cancel work on the layer's core directly. Null outputs that this code would itself write
// through are refused before anything is sent.
constexpr ModelSpec kTwoChannel{
    .channels = 2,
    .tableBlocks = 1,
    .nameBlocks = 1,
    .blockByte = false,
    .tableByteLimit = 0x40,
    .calibrationAt = 0x22,
    .limitsAt = 0x32,
    .extraAt = 0,
    .limitStateAt = 24,
    .renewBetweenLimitReads = false,
    .download = {1, 2, 60, 1, 32000, true, false},
};

// The layer is built on the first call and shared by every export, so they all work on one core.
// C++ makes the initialisation of a local static thread-safe, and as the object is never deleted,
// a call late in process exit cannot meet a destroyed layer.
ModelLayer& Model() {
  static ModelLayer* layer = new ModelLayer(kTwoChannel);  // its tables live as long as the process
  return *layer;
}

// Gathers the loose arguments of the two table setters. b43 stands before b42, and because they
// share a type, a swap would compile silently. w44, w60 and w62, which the getter returns, have no
// parameter and are not set here.
TableValues Values(uint16_t interval, const char* start, uint8_t b32, uint8_t b33, uint8_t b43, uint8_t b42,
                   uint8_t b48, uint32_t w58, std::initializer_list<uint16_t> cal, uint32_t calibTime,
                   std::initializer_list<uint16_t> limits) {
  TableValues v;
  v.interval = interval;
  v.startText = start;
  v.b32 = b32;
  v.b33 = b33;
  v.b43 = b43;
  v.b42 = b42;
  v.b48 = b48;
  v.w58 = w58;
  // std::copy checks no bounds, so the list must not be longer than the array; both callers pass
  // four values. With calibrationAt 0x22, which is 34, four 16-bit values fill bytes 34 to 41 and
  // end just before b42.
  std::copy(cal.begin(), cal.end(), v.calibration);
  v.calibTime = calibTime;
  // From limitsAt 0x32, which is 50, the four 16-bit limits fill bytes 50 to 57 and end where w58
  // begins.
  std::copy(limits.begin(), limits.end(), v.limits);
  return v;
}

}  // namespace

extern "C" {

int32_t QvKl3UCom_IsConnect(void) {
  return Model().IsConnect();
}

int32_t QvKl3UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32,
                                   int32_t timeout) {
  return Model().Enumerate(index, serial, machineCode, name32, timeout);
}

int32_t QvKl3UCom_StartRec(uint32_t serial, int32_t timeout) {
  return Model().Tell(serial, timeout, Request('0'));
}

int32_t QvKl3UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout) {
  Packet p = Request('1', 4);
  // The start value fills the four data bytes with the lowest byte first, so 0x01020304 is stored
  // as 04 03 02 01. Its range is not checked here.
  PutLe32(p.data(), start);
  return Model().Tell(serial, timeout, p);
}

int32_t QvKl3UCom_RecStop(uint32_t serial, int32_t timeout) {
  return Model().Tell(serial, timeout, Request('2'));
}

int32_t QvKl3UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int32_t timeout) {
  // Slot 0 is channel 1 and slot 1 is channel 2. The pointers go to the layer as given, without a
  // check here.
  int16_t* values[] = {ch1, ch2};
  return Model().GetCurrent(serial, values, timeout);
}

int32_t QvKl3UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout) {
  // The test has to come before Ask, because the callback writes through count without looking at
  // it.
  if (!count) return QVKL3U_ARGUMENT_ERR;
  // Reply bytes 40 1F decode to 0x1F40, or 8000. The callback holds references to this call's
  // arguments, so it must not be kept beyond the call.
  return Model().Ask(serial, timeout, Request('4'),
                     [&](const uint8_t* d) { *count = static_cast<int16_t>(Le16(d)); });
}

int32_t QvKl3UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout) {
  if (!machineCode) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request('5'),
                     [&](const uint8_t* d) { *machineCode = static_cast<int16_t>(Le16(d)); });
}

int32_t QvKl3UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout) {
  return Model().Tell(serial, timeout, RequestWith('7', {unit}, 1));
}

int32_t QvKl3UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout) {
  return Model().Tell(serial, timeout, RequestWith('8', {display}, 1));
}

int32_t QvKl3UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout) {
  if (!value1 || !value2) return QVKL3U_ARGUMENT_ERR;
  // Two 16-bit words lie back to back, at data offsets 0 and 2. The casts make them signed, so a
  // raw 0xFFFF reaches the caller as -1.
  return Model().Ask(serial, timeout, Request('9'), [&](const uint8_t* d) {
    *value1 = static_cast<int16_t>(Le16(d));
    *value2 = static_cast<int16_t>(Le16(d + 2));
  });
}

int32_t QvKl3UCom_GetRomRevision(uint32_t serial, uint8_t* revision, int32_t timeout) {
  if (!revision) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request('r'), [&](const uint8_t* d) { *revision = d[0]; });
}

int32_t QvKl3UCom_SetComMode(uint32_t serial, uint8_t mode, int32_t timeout) {
  // This command goes to PermittedCommand with the core, not through Tell as the unit and display
  // setters do.
  return PermittedCommand(Model().core(), serial, timeout, RequestWith('Z', {mode}, 1));
}

int32_t QvKl3UCom_GetComMode(uint32_t serial, uint8_t* mode, int32_t timeout) {
  if (!mode) return QVKL3U_ARGUMENT_ERR;
  // The mode is byte 16 of the reply data, not its first byte as in the ROM revision reply.
  return Model().Ask(serial, timeout, Request(0xB3), [&](const uint8_t* d) { *mode = d[28 - 12]; });
}

int32_t QvKl3UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32, uint8_t b33,
                            uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58, uint16_t cal1, uint16_t cal2,
                            uint16_t cal3, uint16_t cal4, uint32_t calibTime, uint16_t lim1First,
                            uint16_t lim1Second, uint16_t lim2First, uint16_t lim2Second, int32_t timeout) {
  // The false before the timeout is all that separates this call from SetRecTblRecStart; both
  // build the table through Values, so a change to the argument order has to be made in both.
  return Model().SetTable(serial,
                          Values(interval, start, b32, b33, b43, b42, b48, w58, {cal1, cal2, cal3, cal4},
                                 calibTime, {lim1First, lim1Second, lim2First, lim2Second}),
                          false, timeout);
}

int32_t QvKl3UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                    uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                    uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                    uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second,
                                    uint16_t lim2First, uint16_t lim2Second, int32_t timeout) {
  return Model().SetTable(serial,
                          Values(interval, start, b32, b33, b43, b42, b48, w58, {cal1, cal2, cal3, cal4},
                                 calibTime, {lim1First, lim1Second, lim2First, lim2Second}),
                          true, timeout);
}

int32_t QvKl3UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32, uint8_t* b33,
                            uint8_t* b43, uint8_t* b42, uint32_t* w44, uint8_t* b48, uint16_t* cal1,
                            uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint32_t* calibTime,
                            uint16_t* lim1First, uint16_t* lim1Second, uint16_t* lim2First,
                            uint16_t* lim2Second, uint16_t* w58, uint16_t* w60, uint16_t* w62,
                            int32_t timeout) {
  // Every output pointer is listed so that one loop can refuse a null before the device is asked.
  // A new output must be added here too, or it would be written unchecked.
  const void* outs[] = {interval,   start14,   b32,        b33,  b43,  b42,       w44,
                        b48,        cal1,      cal2,       cal3, cal4, calibTime, lim1First,
                        lim1Second, lim2First, lim2Second, w58,  w60,  w62};
  for (const void* p : outs)
    if (!p) return QVKL3U_ARGUMENT_ERR;
  // The table is read into a local first, so a failed read returns its code and leaves all the
  // caller's outputs untouched.
  TableValues v;
  if (const int32_t rc = Model().GetTable(serial, &v, timeout); rc != 0) return rc;
  *interval = v.interval;
  // Copies exactly 14 bytes and adds no terminator of its own, so the caller's buffer needs room
  // for 14.
  std::memcpy(start14, v.start, 14);
  *b32 = v.b32;
  *b33 = v.b33;
  *b43 = v.b43;
  *b42 = v.b42;
  *w44 = v.w44;
  *b48 = v.b48;
  uint16_t* cal[] = {cal1, cal2, cal3, cal4};
  for (int i = 0; i < 4; ++i) *cal[i] = v.calibration[i];
  *calibTime = v.calibTime;
  // The same order as in the setters, channel 1 before channel 2. After the limits, w58 is cut to
  // its low 16 bits although the setters take 32: 0x00012345 would come back as 0x2345.
  uint16_t* lim[] = {lim1First, lim1Second, lim2First, lim2Second};
  for (int i = 0; i < 4; ++i) *lim[i] = v.limits[i];
  *w58 = static_cast<uint16_t>(v.w58);
  *w60 = v.w60;
  *w62 = v.w62;
  return 0;
}

int32_t QvKl3UCom_GetRecTbl2(uint32_t serial, uint8_t* block, int32_t timeout) {
  if (!block) return QVKL3U_ARGUMENT_ERR;
  // ReadTable takes an array of block pointers; it has one entry here because tableBlocks is 1.
  uint8_t* blocks[] = {block};
  return Model().ReadTable(serial, blocks, timeout);
}

int32_t QvKl3UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout) {
  return Model().SetTableByte(serial, address, value, timeout);
}

int32_t QvKl3UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  // The address travels as the request's data byte, and the value comes back as the first data
  // byte of the reply.
  return Model().Ask(serial, timeout, RequestWith('S', {address}, 2),
                     [&](const uint8_t* d) { *value = d[0]; });
}

int32_t QvKl3UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second, uint16_t ch2First,
                           uint16_t ch2Second, int32_t timeout) {
  const uint16_t limits[] = {ch1First, ch1Second, ch2First, ch2Second};
  return Model().SetLimits(serial, limits, timeout);
}

int32_t QvKl3UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second, uint16_t* ch2First,
                           uint16_t* ch2Second, uint8_t* state, int32_t timeout) {
  // The layer gets the limit pointers in the order SetLimit uses, so values read here can be
  // passed back unchanged. The state pointer travels beside them, outside the array.
  uint16_t* limits[] = {ch1First, ch1Second, ch2First, ch2Second};
  return Model().GetLimits(serial, limits, state, timeout);
}

int32_t QvKl3UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4,
                                 int32_t timeout) {
  const uint16_t values[] = {v1, v2, v3, v4};
  return Model().SetCalibration(serial, values, timeout);
}

int32_t QvKl3UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3, uint16_t* v4,
                                 int32_t timeout) {
  uint16_t* values[] = {v1, v2, v3, v4};
  return Model().GetCalibration(serial, values, timeout);
}

int32_t QvKl3UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout) {
  return Model().SetCalibTime(serial, value, timeout);
}

int32_t QvKl3UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout) {
  return Model().GetCalibTime(serial, value, timeout);
}

int32_t QvKl3UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                             int32_t timeout) {
  const char* channels[] = {ch1, ch2};
  return Model().SetNames(serial, name, channels, timeout);
}

int32_t QvKl3UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, int32_t timeout) {
  char* channels[] = {ch1, ch2};
  return Model().GetNames(serial, name32, channels, timeout);
}

// The history goes in one request whose data packet carries its second half.
int32_t QvKl3UCom_SetHistory(uint32_t serial, const uint8_t* history80, int32_t timeout) {
  if (!history80) return QVKL3U_ARGUMENT_ERR;
  // The core is called directly below, so serial and timeout are checked here first.
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Packet request = Request('a', 92, 1);
  std::memcpy(request.data(), history80, 40);
  // Only 40 of the 64 bytes carry history. Zeroing the array first keeps the other 24 from sending
  // leftover stack contents.
  uint8_t second[64] = {};
  std::memcpy(second, history80 + 40, 40);
  return Model().core().Command(serial, timeout, request, nullptr, second);
}

int32_t QvKl3UCom_GetHistory(uint32_t serial, uint8_t* history80, int32_t timeout) {
  if (!history80) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  // The lease has to span both the exchange and the data packet, since the second half belongs to
  // the same transfer. It ends with its scope, so the early returns below need no clean-up of
  // their own.
  Lease lease;
  if (const int32_t rc = Model().core().Begin(serial, timeout, &lease); rc != 0) return rc;
  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('`', 0), &reply); rc != 0) return rc;
  uint8_t data[64];
  if (const int32_t rc = lease.ReceiveData(data, 2); rc != 0) return rc;
  // The caller's buffer is written only once both halves have arrived, so a failure leaves it
  // unchanged. Bytes 0 to 39 come from the reply and 40 to 79 from the data packet, whose last 24
  // bytes are dropped.
  std::memcpy(history80, reply.data(), 40);
  std::memcpy(history80 + 40, data, 40);
  return 0;
}

// On success the result is the number of readings, not 0: the benchmark passes 0 as requested and
// expects 50 or 8000 back. A record is two 16-bit values, so 8000 records make up the 32000 limit.
int32_t QvKl3UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header, uint16_t requested,
                             int32_t timeout) {
  int16_t* channels[] = {ch1, ch2};
  // One header pointer, matching the single header of this model's download; the three-channel
  // library passes two.
  uint8_t* headers[] = {header};
  return Model().GetRecData(serial, channels, headers, requested, timeout);
}

int32_t QvKl3UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received) {
  // Status and cancel take no timeout and go to the core as given, with no check of the arguments
  // here.
  return Model().core().GetRcvStatus(serial, total, received);
}

int32_t QvKl3UCom_CancelCom(uint32_t serial) {
  return Model().core().CancelCom(serial);
}

}  // extern "C"
