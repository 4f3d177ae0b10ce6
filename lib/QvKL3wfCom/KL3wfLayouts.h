// Byte layouts of the Wi-Fi/LAN loggers that leave the library unchanged: the
// 64-byte record header of a vendor-USB download and the 128-byte record
// table of the two bridge models. The download jobs and the record-file
// library read further fields of them; every reader takes the offsets from
// here. Multi-byte fields are little-endian.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus

#include "base/LittleEndian.h"

namespace quorvel::kl3wf {

// The byte-order helpers are used unqualified and through this namespace.
using quorvel::Le16;
using quorvel::Le32;
using quorvel::PutLe16;
using quorvel::PutLe32;

// The first data packet of a vendor-USB download.
struct KL3wfRecHeader {
  static constexpr size_t kSize = 64;
  static constexpr size_t kInterval = 0;           // 16-bit: recording interval in seconds
  static constexpr size_t kFirstTime = 19;         // 7 bytes: unix time of the first record
  static constexpr size_t kFlag = 43;              // byte: 0x80 marks a time that holds
  static constexpr size_t kElapsed = 44;           // 32-bit: seconds since the newest record
  static constexpr size_t kLibraryDataBytes = 58;  // 16-bit: recorded data bytes, as the library splits them
  static constexpr size_t kDataBytes = 60;         // 16-bit: recorded data bytes (32000 = full memory)

  uint8_t bytes[kSize];

  uint16_t Interval() const { return Le16(bytes + kInterval); }
  uint64_t FirstTime() const {
    uint64_t t = 0;
    for (int32_t i = 6; i >= 0; --i) t = t << 8 | bytes[kFirstTime + i];
    return t;
  }
  uint8_t Flag() const { return bytes[kFlag]; }
  uint32_t Elapsed() const { return Le32(bytes + kElapsed); }
  uint16_t DataBytes() const { return Le16(bytes + kDataBytes); }
};
static_assert(sizeof(KL3wfRecHeader) == 64);

// The record table of model codes 29 and 30 as the bridge delivers it.
struct KL3ARecTbl {
  static constexpr size_t kSize = 128;
  static constexpr size_t kInterval = 0;       // 16-bit: recording interval in seconds
  static constexpr size_t kRecordCount = 112;  // 32-bit: records the download delivers
  // Every field the download and the record file read lies in the first
  // 116 bytes: a table that brings them is whole enough, its rest zero.
  static constexpr size_t kReadBytes = kRecordCount + 4;

  uint8_t bytes[kSize];

  uint16_t Interval() const { return Le16(bytes + kInterval); }
  uint32_t RecordCount() const { return Le32(bytes + kRecordCount); }
};
static_assert(sizeof(KL3ARecTbl) == 128);

// Records of both links: 4 bytes, channel 1 then channel 2 (16-bit each).
inline constexpr size_t kRecordSize = 4;
// The vendor models' memory: 8000 records (32000 data bytes).
inline constexpr int32_t kVendorMaxRecords = 8000;
// Bridge download blocks.
inline constexpr size_t kBridgeBlockSize = 1024;

}  // namespace quorvel::kl3wf

#endif
