// The serial collector library's receive record (_PC_GET_DATA_ALL): what its
// command exports read from the collector, the loggers and the remote units.
// GetRecvAllData() returns it; the record belongs to the library and callers
// copy fields out of it after an export has returned success.
//
// The data fields keep their fixed offsets inside `bytes` (little-endian).
// The four references to buffers the library allocates are named members
// after the byte area; their slots inside the area (offsets 52, 1636, 635772
// and 635780) stay zero. Each buffer comes with its size, so a caller can
// bound every copy out of it.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PC_GET_DATA_ALL_SIZE 645056

typedef struct _PC_GET_DATA_ALL {
  uint8_t bytes[PC_GET_DATA_ALL_SIZE];
  // Reference of offset 52: the data-name list, 16-bit entries (count at 56).
  uint16_t* dataNameList;
  // Reference of offset 1636: the data buffer, block k at k * 1024.
  uint8_t* dataBuffer;
  uint32_t dataBufferSize;
  // Reference of offset 635772: the group list, 9-byte entries (count at 635776).
  uint8_t* groupList;
  // Reference of offset 635780: the machine list, 9-byte entries (count at 635784).
  uint8_t* machineList;
} _PC_GET_DATA_ALL;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(_PC_GET_DATA_ALL::bytes) == 645056, "serial receive record size");

// Offsets of the fields, by what they hold.
namespace wkl73c_rec {
constexpr uint32_t kDataNameListSlot = 52;
constexpr uint32_t kDataNameCount = 56;          // 16 bits
constexpr uint32_t kByteCount = 60;              // 32 bits: byte count of the current download
constexpr uint32_t kRawHeader = 64;              // 64 bytes (raw logger header / collector data header)
constexpr uint32_t kDataListFormat = 1424;       // parsed data-list header, common part 1424..1487
constexpr uint32_t kLoggerHeader = 1488;         // parsed logger header 1488..1561
constexpr uint32_t kHeaderDataBytes = 1556;      // 16 bits: h 58..59
constexpr uint32_t kHeaderRecordedBytes = 1558;  // 16 bits: h 60..61
constexpr uint32_t kHeaderByte = 1564;
constexpr uint32_t kDataBufferSlot = 1636;
constexpr uint32_t kModelCode = 1640;  // 1640, 1641; 1642, 1643 (W7 code data 4, 5)
constexpr uint32_t kCollectorByte3 = 1644;
constexpr uint32_t kDataListInfo = 1646;   // 16 bits
constexpr uint32_t kKeptModelCode = 1650;  // 16 bits
constexpr uint32_t kTempValues = 1652;     // 1652, 1653
constexpr uint32_t kTemplUnit = 1654;
constexpr uint32_t kFreqChannel = 1655;  // 15 or 60 bytes
constexpr uint32_t kMonitorOrCode2 = 1716;
constexpr uint32_t kMemoCheck = 635502;       // 32, 32, 8 bits at 635502, 635506, 635510
constexpr uint32_t kCurrentReading = 635512;  // 16 bits
constexpr uint32_t kLoggerName = 635516;      // up to 256 bytes
constexpr uint32_t kGroupListSlot = 635772;
constexpr uint32_t kGroupCount = 635776;  // 16 bits
constexpr uint32_t kMachineListSlot = 635780;
constexpr uint32_t kMachineCount = 635784;  // 16 bits
constexpr uint32_t kCountMode = 635786;
constexpr uint32_t kRemoteUnits = 635788;  // 32-byte entries
constexpr uint32_t kRemoteUnitsMax = 250;  // entries that fit before 643788
constexpr uint32_t kLimitByte = 643788;
constexpr uint32_t kTempEntry = 643792;       // one 32-byte remote-unit entry
constexpr uint32_t kProgress = 643824;        // 16 bits
constexpr uint32_t kRemoteState1 = 643826;    // data 1
constexpr uint32_t kRemoteState2 = 643827;    // data 2
constexpr uint32_t kRemoteSearch = 643828;    // up to 256 bytes
constexpr uint32_t kRemoteRecStart = 644084;  // up to 512 bytes
constexpr uint32_t kRemoteMemo = 644596;      // 64 bytes
constexpr uint32_t kMonitorEntries = 644660;  // two entries, 36 bytes apart
constexpr uint32_t kMemo = 644732;            // 64 bytes
constexpr uint32_t kAlarmTime = 644796;       // 32 bits
constexpr uint32_t kCurrent1 = 644800;        // 16 bits
constexpr uint32_t kCurrent2 = 644802;        // 16 bits
constexpr uint32_t kTrendTemplate = 644804;   // 644804, 644805; flag at 644806
constexpr uint32_t kTrendFlag = 644806;
constexpr uint32_t kSerialNumber = 644808;  // 32 bits
constexpr uint32_t kSecId = 644812;         // 644812, 644813
constexpr uint32_t kIrDA = 644814;
constexpr uint32_t kEepromTest = 644815;
constexpr uint32_t kUserMemoByte = 644816;
constexpr uint32_t kUserMemo = 644817;       // 64 bytes
constexpr uint32_t kEepromCheck52 = 644882;  // 16 bits; 644884..644887 bytes
constexpr uint32_t kAdjustment = 644888;     // three 32-bit values
constexpr uint32_t kAdjustHistory = 644900;  // 40 bytes
constexpr uint32_t kAplMemo = 644940;        // 64 bytes
constexpr uint32_t kSensor = 645004;         // 645004 and 645006
constexpr uint32_t kEepromBlock = 645008;    // 46 bytes
}  // namespace wkl73c_rec
#endif
