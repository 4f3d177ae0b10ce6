/*
 * Turns reads and writes of a logger's settings, limits, calibration, names and readings into
 * packet exchanges run by Core, using the offsets, block counts and flags in spec_ to cover models
 * with different layouts. Multi-block reads share ReadBlocks, which keeps one lease and renews it
 * between blocks. The full settings write instead gives the device up between blocks to obtain a
 * new write permission. Failures come back as a nonzero code, and a multi-step operation stops at
 * the first one, so a failed write can leave earlier blocks already sent.
 */
#include "lib/packetusb/Model.h"

#include <cstring>
#include <vector>

#include "platform/Clock.h"

namespace quorvel::packetusb {
namespace {

// Little-endian bytes of 16-bit values, as the byte writes send them.
std::vector<uint8_t> Bytes(const uint16_t* values, size_t count) {
  // Low byte first: 0x1234 becomes 34 12.
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < count; ++i) {
    bytes.push_back(static_cast<uint8_t>(values[i]));
    bytes.push_back(static_cast<uint8_t>(values[i] >> 8));
  }
  return bytes;
}

}  // namespace

// Without spec_.blockByte the block number is dropped and the request has parameter length 0, so
// the block argument then has no effect on what is sent.
Packet ModelLayer::BlockRequest(uint8_t command, int32_t block) const {
  return spec_.blockByte ? RequestWith(command, {static_cast<uint8_t>(block)}, 1) : Request(command, 0);
}

// The out array needs one 64-byte buffer for each block. Blocks received before a failure stay
// written, so callers use the buffers only when the result is 0.
int32_t ModelLayer::ReadBlocks(uint32_t serial, int32_t timeout, uint8_t command, int32_t blocks,
                               uint8_t* const* out) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = core_.Begin(serial, timeout, &lease); rc != 0) return rc;
  for (int32_t block = 0; block < blocks; ++block) {
    // The lease from Begin serves block 0; each later block starts on a renewed one.
    if (block > 0)
      if (const int32_t rc = lease.Renew(); rc != 0) return rc;
    if (const int32_t rc = lease.Exchange(BlockRequest(command, block), nullptr); rc != 0) return rc;
    if (const int32_t rc = lease.ReceiveData(out[block], 2); rc != 0) return rc;
  }
  return 0;
}

// spec_.blockByte is passed on because the name request of the enumeration is also a block read.
int32_t ModelLayer::Enumerate(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32,
                              int32_t timeout) {
  return core_.Enumerate(index, serial, machineCode, name32, timeout, spec_.blockByte);
}

// For commands whose reply carries nothing the caller needs: Core still checks it, but no copy is
// kept.
int32_t ModelLayer::Tell(uint32_t serial, int32_t timeout, const Packet& request) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  return core_.Command(serial, timeout, request);
}

// Pointers are checked before any device I/O. Channel c is the signed 16-bit value at data offset
// 2 * c, so FF FF reads as -1.
int32_t ModelLayer::GetCurrent(uint32_t serial, int16_t* const* values, int32_t timeout) {
  for (int32_t c = 0; c < spec_.channels; ++c)
    if (!values[c]) return QVKL3U_ARGUMENT_ERR;
  return Ask(serial, timeout, Request('3'), [&](const uint8_t* d) {
    for (int32_t c = 0; c < spec_.channels; ++c) *values[c] = static_cast<int16_t>(Le16(d + 2 * c));
  });
}

// Builds the whole table image before any I/O, then sends it in 64-byte blocks. Bytes that no
// field sets go out as zero, so this replaces the table rather than merging into it. The 128-byte
// image limits tableBlocks to 2.
int32_t ModelLayer::SetTable(uint32_t serial, const TableValues& v, bool startRecording, int32_t timeout) {
  uint8_t t[128] = {};
  PutLe16(&t[0], v.interval);
  PutLe32(&t[14], v.calibTime);
  BoundedCopy(&t[18], 14, v.startText);  // a longer text is cut at 14 characters
  t[32] = v.b32;
  t[33] = v.b33;
  t[42] = v.b42;
  t[43] = v.b43;
  t[48] = v.b48;
  // Four bytes, so this also fills 60 and 61, which GetTable reads back separately as w60. A value
  // of 8000 is stored as 40 1F 00 00.
  PutLe32(&t[58], v.w58);
  for (int32_t i = 0; i < 2 * spec_.channels; ++i) PutLe16(&t[spec_.calibrationAt + 2 * i], v.calibration[i]);
  // The table holds each pair in the opposite order to the caller's array: for channel 1,
  // limits[3] goes to limitsAt + 4 and limits[2] to limitsAt + 6. GetTable, SetLimits and
  // GetLimits apply the same swap.
  for (int32_t c = 0; c < spec_.channels; ++c) {
    PutLe16(&t[spec_.limitsAt + 4 * c], v.limits[2 * c + 1]);
    PutLe16(&t[spec_.limitsAt + 4 * c + 2], v.limits[2 * c]);
  }
  // Offset 0 belongs to the interval, so extraAt can use 0 to mean that the model lacks these
  // fields.
  if (spec_.extraAt != 0) {
    t[spec_.extraAt] = v.extraByte;
    PutLe16(&t[spec_.extraAt + 2], v.extraWord);
  }

  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  if (const int32_t rc = core_.PermitSetTable(serial, timeout); rc != 0) return rc;
  quorvel::platform::Wait(100);
  Lease lease;
  if (const int32_t rc = core_.Begin(serial, timeout, &lease); rc != 0) return rc;
  const uint8_t command = startRecording ? '=' : 'T';
  // When recording is to start, the last block goes first and block 0 last: two blocks are sent as
  // 1, 0 instead of 0, 1. A single block is 0 either way.
  const int32_t first = startRecording ? spec_.tableBlocks - 1 : 0;
  for (int32_t i = 0; i < spec_.tableBlocks; ++i) {
    const int32_t block = (first + i) % spec_.tableBlocks;
    if (i > 0) {
      // Every block after its own write permission.
      lease.Release();
      quorvel::platform::Wait(100);
      if (const int32_t rc = core_.PermitSetTable(serial, timeout); rc != 0) return rc;
      quorvel::platform::Wait(100);
      // Leasing by index skips another serial lookup, and relies on Release leaving index()
      // unchanged.
      const int32_t index = lease.index();
      if (const int32_t rc = core_.LeaseDevice(index, serial); rc != 0) return rc;
      // LeaseDevice alone ties the device to no Lease object. Adopting it lets the lease release
      // the device on each return path below.
      core_.Adopt(&lease, index, serial, timeout);
    }
    if (const int32_t rc =
            WriteBlock(core_, lease, command, static_cast<uint8_t>(block), &t[64 * block], true);
        rc != 0)
      return rc;
  }
  return 0;
}

int32_t ModelLayer::ReadTable(uint32_t serial, uint8_t* const* blocks, int32_t timeout) {
  return ReadBlocks(serial, timeout, 'U', spec_.tableBlocks, blocks);
}

// Leaves v untouched if the read fails. Only tableBlocks * 64 bytes of t are filled, so the
// offsets in spec_ must lie within the blocks the model has. The 14 start characters are copied
// without a terminator.
int32_t ModelLayer::GetTable(uint32_t serial, TableValues* v, int32_t timeout) {
  uint8_t t[128];
  uint8_t* blocks[] = {t, t + 64};
  if (const int32_t rc = ReadTable(serial, blocks, timeout); rc != 0) return rc;
  v->interval = Le16(&t[0]);
  std::memcpy(v->start, &t[18], 14);
  v->b32 = t[32];
  v->b33 = t[33];
  v->b43 = t[43];
  v->b42 = t[42];
  // Comes from the logger only; SetTable takes no value for it.
  v->w44 = Le32(&t[44]);
  v->b48 = t[48];
  for (int32_t i = 0; i < 2 * spec_.channels; ++i) v->calibration[i] = Le16(&t[spec_.calibrationAt + 2 * i]);
  v->calibTime = Le32(&t[14]);
  for (int32_t c = 0; c < spec_.channels; ++c) {
    v->limits[2 * c + 1] = Le16(&t[spec_.limitsAt + 4 * c]);
    v->limits[2 * c] = Le16(&t[spec_.limitsAt + 4 * c + 2]);
  }
  v->w58 = Le16(&t[58]);
  v->w60 = Le16(&t[60]);
  v->w62 = Le16(&t[62]);
  if (spec_.extraAt != 0) {
    v->extraByte = t[spec_.extraAt];
    v->extraWord = Le16(&t[spec_.extraAt + 2]);
  }
  return 0;
}

// The limit is exclusive: an address equal to tableByteLimit is refused before any I/O.
int32_t ModelLayer::SetTableByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout) {
  if (address >= spec_.tableByteLimit) return QVKL3U_ARGUMENT_ERR;
  return PermittedCommand(core_, serial, timeout, RequestWith('R', {address, 0, value}, 4));
}

// Swaps each pair into table order: for two channels, 10, 20, 30, 40 is stored as 20, 10, 40, 30.
// The buffer has room for three channels.
int32_t ModelLayer::SetLimits(uint32_t serial, const uint16_t* limits, int32_t timeout) {
  uint16_t stored[6];
  for (int32_t c = 0; c < spec_.channels; ++c) {
    stored[2 * c] = limits[2 * c + 1];
    stored[2 * c + 1] = limits[2 * c];
  }
  return ByteWriteLoop(core_, serial, timeout, spec_.limitsAt, Bytes(stored, 2 * spec_.channels), false);
}

// Combines two exchanges under one lease: the settings block holding the limits, then command '3',
// whose reply supplies the state byte.
int32_t ModelLayer::GetLimits(uint32_t serial, uint16_t* const* limits, uint8_t* state, int32_t timeout) {
  for (int32_t i = 0; i < 2 * spec_.channels; ++i)
    if (!limits[i]) return QVKL3U_ARGUMENT_ERR;
  if (!state) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  Lease lease;
  if (const int32_t rc = core_.Begin(serial, timeout, &lease); rc != 0) return rc;
  uint8_t block[64];
  // Division picks the block and the remainder the place in it: an offset of 80 would be byte 16
  // of block 1. One block is fetched, so all limits must lie in it.
  if (const int32_t rc = lease.Exchange(BlockRequest('U', spec_.limitsAt / 64), nullptr); rc != 0) return rc;
  if (const int32_t rc = lease.ReceiveData(block, 0); rc != 0) return rc;
  // Both branches leave 100 ms between the exchanges; they differ in whether the device is given
  // up meanwhile.
  if (spec_.renewBetweenLimitReads) {
    if (const int32_t rc = lease.Renew(); rc != 0) return rc;
  } else {
    quorvel::platform::Wait(100);
  }
  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('3'), &reply); rc != 0) return rc;
  // Outputs are written only from here on, after both exchanges have succeeded.
  const uint8_t* at = block + spec_.limitsAt % 64;
  for (int32_t c = 0; c < spec_.channels; ++c) {
    *limits[2 * c + 1] = Le16(at + 4 * c);
    *limits[2 * c] = Le16(at + 4 * c + 2);
  }
  *state = reply.b[spec_.limitStateAt];
  return 0;
}

// Unlike the limits, calibration values keep the caller's order in the table.
int32_t ModelLayer::SetCalibration(uint32_t serial, const uint16_t* values, int32_t timeout) {
  return ByteWriteLoop(core_, serial, timeout, spec_.calibrationAt, Bytes(values, 2 * spec_.channels), false);
}

int32_t ModelLayer::GetCalibration(uint32_t serial, uint16_t* const* values, int32_t timeout) {
  for (int32_t i = 0; i < 2 * spec_.channels; ++i)
    if (!values[i]) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  const int32_t rc = core_.BlockRead(serial, timeout, BlockRequest('U', spec_.calibrationAt / 64), block, 0);
  if (rc != 0) return rc;
  for (int32_t i = 0; i < 2 * spec_.channels; ++i)
    *values[i] = Le16(&block[spec_.calibrationAt % 64 + 2 * i]);
  return 0;
}

// Sends the four bytes low first, to the same offset 14 that SetTable uses: 0x12345678 goes out as
// 78 56 34 12.
int32_t ModelLayer::SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout) {
  const std::vector<uint8_t> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                   static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
  return ByteWriteLoop(core_, serial, timeout, 0x0E, bytes, true);
}

int32_t ModelLayer::GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout) {
  if (!value) return QVKL3U_ARGUMENT_ERR;
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t block[64];
  const int32_t rc = core_.BlockRead(serial, timeout, Request('U', 0), block, 0);
  if (rc == 0) *value = Le32(&block[14]);
  return rc;
}

// The name takes bytes 0 to 31 and channel c the 16 bytes from 32 + 16 * c. A third channel
// therefore starts at 64, in block 1, and needs nameBlocks to be 2.
int32_t ModelLayer::SetNames(uint32_t serial, const char* name, const char* const* channels,
                             int32_t timeout) {
  if (const int32_t rc = CheckArgs(serial, timeout); rc != 0) return rc;
  uint8_t names[128] = {};
  BoundedCopy(names, 32, name);
  for (int32_t c = 0; c < spec_.channels; ++c) BoundedCopy(names + 32 + 16 * c, 16, channels[c]);
  Lease lease;
  if (const int32_t rc = core_.Begin(serial, timeout, &lease); rc != 0) return rc;
  for (int32_t block = 0; block < spec_.nameBlocks; ++block) {
    if (block > 0)
      if (const int32_t rc = lease.Renew(); rc != 0) return rc;
    if (const int32_t rc =
            WriteBlock(core_, lease, 'V', static_cast<uint8_t>(block), names + 64 * block, false);
        rc != 0)
      return rc;
  }
  return 0;
}

// The caller's buffers are filled only once all name blocks have arrived.
int32_t ModelLayer::GetNames(uint32_t serial, char* name32, char* const* channels, int32_t timeout) {
  if (!name32) return QVKL3U_ARGUMENT_ERR;
  for (int32_t c = 0; c < spec_.channels; ++c)
    if (!channels[c]) return QVKL3U_ARGUMENT_ERR;
  uint8_t names[128];
  uint8_t* blocks[] = {names, names + 64};
  if (const int32_t rc = ReadBlocks(serial, timeout, 'W', spec_.nameBlocks, blocks); rc != 0) return rc;
  BoundedCopyOut(name32, names, 32);
  for (int32_t c = 0; c < spec_.channels; ++c) BoundedCopyOut(channels[c], names + 32 + 16 * c, 16);
  return 0;
}

// Checks nothing itself. Buffers must be sized from spec_.download: with maxBytes 32000 and two
// channels, each array needs 8000 values.
int32_t ModelLayer::GetRecData(uint32_t serial, int16_t* const* channels, uint8_t* const* headers,
                               uint16_t requested, int32_t timeout) {
  return core_.Download(serial, channels, headers, requested, timeout, spec_.download);
}

}  // namespace quorvel::packetusb
