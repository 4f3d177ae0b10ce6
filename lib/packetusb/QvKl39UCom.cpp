// Three-channel logger: 128-byte settings table in two blocks, names in two
// blocks, three-part correction history, two download headers and 6-byte
// records.
#include "lib/packetusb/QvKl39UCom.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "lib/packetusb/Model.h"
#include "platform/Clock.h"

using namespace quorvel::packetusb;

namespace {

// Exposes the three-channel logger as a flat C interface over one shared ModelLayer. Most exports
// turn their separate arguments into a request packet, an array in channel order or a TableValues,
// then hand it to Model(), which runs the exchange and gives back the result code. The constant
// below fixes the block counts, table addresses and download shape that the layer works with. The
// correction history is the exception: its two exports take a lease from the Core themselves and
// run three exchanges under it. Since Model() returns the same object each time, all exports share
// one set of process tables.
constexpr ModelSpec kThreeChannel{
    .channels = 3,
    .tableBlocks = 2,
    .nameBlocks = 2,
    .blockByte = true,
    .tableByteLimit = 0x7F,
    .calibrationAt = 0x40,
    .limitsAt = 0x50,
    .extraAt = 0x60,
    .limitStateAt = 30,
    .renewBetweenLimitReads = true,
    .download = {2, 3, 58, 1, 48000, false, true},
};

// The first call builds the layer, and C++ makes that happen once even when several threads arrive
// together. It is never deleted, so an export called while the process shuts down still finds it.
ModelLayer& Model() {
  static ModelLayer* layer = new ModelLayer(kThreeChannel);  // its tables live as long as the process
  return *layer;
}

// Packs the flat argument list for SetTable. The order follows the exports, with b43 before b42;
// both are uint8_t, so the compiler will not notice a swap at a call.
TableValues Values(uint16_t interval, const char* start, uint8_t b32, uint8_t b33, uint8_t b43, uint8_t b42,
                   uint8_t b48, uint32_t w58, std::initializer_list<uint16_t> cal, uint32_t calibTime,
                   std::initializer_list<uint16_t> limits, uint8_t b1_32, uint16_t w1_34) {
  TableValues v;
  v.interval = interval;
  // Only the pointer is kept, so the caller's text must stay valid until SetTable has returned.
  v.startText = start;
  v.b32 = b32;
  v.b33 = b33;
  v.b43 = b43;
  v.b42 = b42;
  v.b48 = b48;
  v.w58 = w58;
  // std::copy does not check the destination: calibration and limits hold six values each, so
  // neither list may be longer. Both callers pass exactly six.
  std::copy(cal.begin(), cal.end(), v.calibration);
  v.calibTime = calibTime;
  std::copy(limits.begin(), limits.end(), v.limits);
  // These two land from extraAt on: 0x60 is 96, which is 64 + 32, so byte 32 of block 1.
  v.extraByte = b1_32;
  v.extraWord = w1_34;
  return v;
}

}  // namespace

extern "C" {

int32_t QvKl39UCom_IsConnect(void) {
  return Model().IsConnect();
}

int32_t QvKl39UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32,
                                    int32_t timeout) {
  return Model().Enumerate(index, serial, machineCode, name32, timeout);
}

int32_t QvKl39UCom_StartRec(uint32_t serial, int32_t timeout) {
  return Model().Tell(serial, timeout, Request('0'));
}

int32_t QvKl39UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout) {
  Packet p = Request('1', 4);
  // The start value goes out low byte first: 0x01020304 is sent as 04 03 02 01.
  PutLe32(p.data(), start);
  return Model().Tell(serial, timeout, p);
}

int32_t QvKl39UCom_RecStop(uint32_t serial, int32_t timeout) {
  return Model().Tell(serial, timeout, Request('2'));
}

int32_t QvKl39UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3, int32_t timeout) {
  // The position in the array is the channel index, so the order must stay ch1, ch2, ch3.
  int16_t* values[] = {ch1, ch2, ch3};
  return Model().GetCurrent(serial, values, timeout);
}

int32_t QvKl39UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout) {
  // The reader below writes through the pointer, so null is refused before anything is sent. Ask
  // runs the reader only when the exchange returned 0; after a failure the caller's variable keeps
  // its old value.
  if (!count) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request('4'),
                     [&](const uint8_t* d) { *count = static_cast<int16_t>(Le16(d)); });
}

int32_t QvKl39UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout) {
  if (!machineCode) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request('5'),
                     [&](const uint8_t* d) { *machineCode = static_cast<int16_t>(Le16(d)); });
}

int32_t QvKl39UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout) {
  return Model().Tell(serial, timeout, RequestWith('7', {unit}, 1));
}

int32_t QvKl39UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout) {
  return Model().Tell(serial, timeout, RequestWith('8', {display}, 1));
}

int32_t QvKl39UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout) {
  // Both outputs are required, even if the caller wants just one. They are read from reply data
  // bytes 0-1 and 2-3, as signed values: 0xFFFE becomes -2.
  if (!value1 || !value2) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request('9'), [&](const uint8_t* d) {
    *value1 = static_cast<int16_t>(Le16(d));
    *value2 = static_cast<int16_t>(Le16(d + 2));
  });
}

int32_t QvKl39UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32, uint8_t b33,
                             uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58, uint16_t cal1,
                             uint16_t cal2, uint16_t cal3, uint16_t cal4, uint16_t cal5, uint16_t cal6,
                             uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second, uint16_t lim2First,
                             uint16_t lim2Second, uint16_t lim3First, uint16_t lim3Second, uint8_t b1_32,
                             uint16_t w1_34, int32_t timeout) {
  // Differs from the export below only in the false flag, which writes the table without starting
  // to record. A new table value has to be added to both calls.
  return Model().SetTable(
      serial,
      Values(interval, start, b32, b33, b43, b42, b48, w58, {cal1, cal2, cal3, cal4, cal5, cal6}, calibTime,
             {lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second}, b1_32, w1_34),
      false, timeout);
}

int32_t QvKl39UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                     uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                     uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                     uint16_t cal5, uint16_t cal6, uint32_t calibTime, uint16_t lim1First,
                                     uint16_t lim1Second, uint16_t lim2First, uint16_t lim2Second,
                                     uint16_t lim3First, uint16_t lim3Second, uint8_t b1_32, uint16_t w1_34,
                                     int32_t timeout) {
  return Model().SetTable(
      serial,
      Values(interval, start, b32, b33, b43, b42, b48, w58, {cal1, cal2, cal3, cal4, cal5, cal6}, calibTime,
             {lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second}, b1_32, w1_34),
      true, timeout);
}

int32_t QvKl39UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32, uint8_t* b33,
                             uint8_t* b43, uint8_t* b42, uint32_t* w44, uint8_t* b48, uint16_t* cal1,
                             uint16_t* cal2, uint16_t* cal3, uint16_t* cal4, uint16_t* cal5, uint16_t* cal6,
                             uint32_t* calibTime, uint16_t* lim1First, uint16_t* lim1Second,
                             uint16_t* lim2First, uint16_t* lim2Second, uint16_t* lim3First,
                             uint16_t* lim3Second, uint16_t* w58, uint16_t* w60, uint16_t* w62,
                             uint8_t* b1_32, uint16_t* w1_34, int32_t timeout) {
  // Gathers every output pointer so that one loop can test them all; a new output must be added
  // here too, or a null would be written through further down.
  const void* outs[] = {interval,  start14,   b32,        b33,       b43,        b42,       w44,
                        b48,       cal1,      cal2,       cal3,      cal4,       cal5,      cal6,
                        calibTime, lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second,
                        w58,       w60,       w62,        b1_32,     w1_34};
  for (const void* p : outs)
    if (!p) return QVKL3U_ARGUMENT_ERR;
  // The table is read into a local first, so a failed read leaves all of the caller's outputs
  // untouched.
  TableValues v;
  if (const int32_t rc = Model().GetTable(serial, &v, timeout); rc != 0) return rc;
  *interval = v.interval;
  // Copies exactly 14 characters and no terminator; a caller that wants a C string needs a 15th
  // byte and must set it to zero.
  std::memcpy(start14, v.start, 14);
  *b32 = v.b32;
  *b33 = v.b33;
  *b43 = v.b43;
  *b42 = v.b42;
  *w44 = v.w44;
  *b48 = v.b48;
  // Two values belong to each channel, so cal3 and cal4 are those of channel 2.
  uint16_t* cal[] = {cal1, cal2, cal3, cal4, cal5, cal6};
  for (int i = 0; i < 6; ++i) *cal[i] = v.calibration[i];
  *calibTime = v.calibTime;
  // Same pairing as above, first then second, which is the order of TableValues and not that of
  // the table itself.
  uint16_t* lim[] = {lim1First, lim1Second, lim2First, lim2Second, lim3First, lim3Second};
  for (int i = 0; i < 6; ++i) *lim[i] = v.limits[i];
  *w58 = static_cast<uint16_t>(v.w58);
  *w60 = v.w60;
  *w62 = v.w62;
  *b1_32 = v.extraByte;
  *w1_34 = v.extraWord;
  return 0;
}

int32_t QvKl39UCom_GetRecTbl2(uint32_t serial, uint8_t* block0, uint8_t* block1, int32_t timeout) {
  if (!block0 || !block1) return QVKL3U_ARGUMENT_ERR;
  // Each buffer receives one raw block, so each must have room for 64 bytes.
  uint8_t* blocks[] = {block0, block1};
  return Model().ReadTable(serial, blocks, timeout);
}

int32_t QvKl39UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout) {
  // With the limit of 0x7F in the model data, 0x7E is the last address this can write.
  return Model().SetTableByte(serial, address, value, timeout);
}

int32_t QvKl39UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, RequestWith('S', {address}, 2),
                     [&](const uint8_t* d) { *value = d[0]; });
}

int32_t QvKl39UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second, uint16_t ch2First,
                            uint16_t ch2Second, uint16_t ch3First, uint16_t ch3Second, int32_t timeout) {
  const uint16_t limits[] = {ch1First, ch1Second, ch2First, ch2Second, ch3First, ch3Second};
  return Model().SetLimits(serial, limits, timeout);
}

int32_t QvKl39UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second, uint16_t* ch2First,
                            uint16_t* ch2Second, uint16_t* ch3First, uint16_t* ch3Second, uint8_t* state,
                            int32_t timeout) {
  uint16_t* limits[] = {ch1First, ch1Second, ch2First, ch2Second, ch3First, ch3Second};
  // The pointers are passed on as given; this export makes no null test of its own.
  return Model().GetLimits(serial, limits, state, timeout);
}

int32_t QvKl39UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3, uint16_t v4,
                                  uint16_t v5, uint16_t v6, int32_t timeout) {
  const uint16_t values[] = {v1, v2, v3, v4, v5, v6};
  return Model().SetCalibration(serial, values, timeout);
}

int32_t QvKl39UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3, uint16_t* v4,
                                  uint16_t* v5, uint16_t* v6, int32_t timeout) {
  uint16_t* values[] = {v1, v2, v3, v4, v5, v6};
  return Model().GetCalibration(serial, values, timeout);
}

int32_t QvKl39UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout) {
  return Model().SetCalibTime(serial, value, timeout);
}

int32_t QvKl39UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout) {
  return Model().GetCalibTime(serial, value, timeout);
}

int32_t QvKl39UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                              const char* ch3, int32_t timeout) {
  const char* channels[] = {ch1, ch2, ch3};
  return Model().SetNames(serial, name, channels, timeout);
}

int32_t QvKl39UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, char* ch3,
                              int32_t timeout) {
  char* channels[] = {ch1, ch2, ch3};
  return Model().GetNames(serial, name32, channels, timeout);
}

// The history goes in three parts of 40 bytes, each its own exchange.
int32_t QvKl39UCom_SetHistory(uint32_t serial, const uint8_t* history120, int32_t timeout) {
  if (!history120) return QVKL3U_ARGUMENT_ERR;
  // Begin and Exchange are called directly here, without Ask or Tell, so the argument check they
  // make has to be made here.
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  // One lease covers all three parts. It is a local, so its destructor runs on every way out,
  // early returns included.
  Lease lease;
  if (const int32_t rc = Model().core().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t part = 0; part < 3; ++part) {
    Packet request = Request('a', 52);
    request.data()[0] = part;
    // Data byte 0 holds the part number and bytes 1 to 40 its share of the history: part 2 sends
    // history bytes 80 to 119.
    std::memcpy(request.data() + 1, history120 + 40 * part, 40);
    // An error ends the transfer at once. Parts already sent are not taken back, so the logger may
    // then have received only some of the history.
    if (const int32_t rc = lease.Exchange(request, nullptr); rc != 0) return rc;
    // The pause is longer after part 0 and also follows the last part, so a full transfer waits
    // 500 + 100 + 100 before it returns, with the lease still in scope.
    quorvel::platform::Wait(part == 0 ? 500 : 100);
  }
  return 0;
}

int32_t QvKl39UCom_GetHistory(uint32_t serial, uint8_t* history120, int32_t timeout) {
  if (!history120) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  // Collects the parts, so the caller's buffer changes only once all three have arrived.
  uint8_t local[120];
  Lease lease;
  if (const int32_t rc = Model().core().Begin(serial, timeout, &lease); rc != 0) return rc;
  for (uint8_t part = 0; part < 3; ++part) {
    // Begin has just given the lease for part 0, so it is renewed only before parts 1 and 2.
    if (part > 0)
      if (const int32_t rc = lease.Renew(false); rc != 0) return rc;
    Packet reply;
    if (const int32_t rc = lease.Exchange(RequestWith('`', {part}, 1), &reply); rc != 0) return rc;
    // Unlike the request of SetHistory, the reply is read with no part number in front: its data
    // starts with the 40 bytes. Part 1 fills local bytes 40 to 79.
    std::memcpy(local + 40 * part, reply.data(), 40);
  }
  std::memcpy(history120, local, sizeof local);
  return 0;
}

int32_t QvKl39UCom_SetPressMode(uint32_t serial, uint8_t mode, uint16_t value, int32_t timeout) {
  Packet p = RequestWith('\\', {mode}, 4);
  // The value sits at data bytes 2-3, and byte 1 is not set here. GetPressMode reads the same
  // layout, so the two must change together.
  PutLe16(p.data() + 2, value);
  return Model().Tell(serial, timeout, p);
}

int32_t QvKl39UCom_GetPressMode(uint32_t serial, uint8_t* mode, uint16_t* value, int32_t timeout) {
  if (!mode || !value) return QVKL3U_ARGUMENT_ERR;
  return Model().Ask(serial, timeout, Request(']'), [&](const uint8_t* d) {
    *mode = d[0];
    *value = Le16(d + 2);
  });
}

int32_t QvKl39UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3, uint8_t* header1,
                              uint8_t* header2, uint16_t requested, int32_t timeout) {
  int16_t* channels[] = {ch1, ch2, ch3};
  uint8_t* headers[] = {header1, header2};
  // A record is 6 bytes, one 16-bit value per channel, so the limit of 48000 bytes gives the 8000
  // values each channel buffer must hold; asking for 600 bytes means 100 records.
  return Model().GetRecData(serial, channels, headers, requested, timeout);
}

int32_t QvKl39UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received) {
  // Goes straight to the Core that GetRecData uses, with no time-out to pass. CancelCom does the
  // same, and both depend on Model() returning the one shared layer.
  return Model().core().GetRcvStatus(serial, total, received);
}

int32_t QvKl39UCom_CancelCom(uint32_t serial) {
  return Model().core().CancelCom(serial);
}

}  // extern "C"
