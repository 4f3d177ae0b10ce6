// The USB collector library's receive record (_PC_GET_DATA_ALL_USB) and its
// command packet (_LOCAL_MEMBER). GetRecvAllData_USB() returns the record; it
// belongs to the library and callers copy fields out of it after an export
// has returned success.
//
// The data fields keep their fixed offsets inside `bytes` (little-endian).
// The references to buffers the library allocates are named members after
// the byte area, each with its size; their slots inside the area (offsets 4,
// 12, 164, 168 and 184) stay zero.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PC_GET_DATA_ALL_USB_SIZE 664

typedef struct _PC_GET_DATA_ALL_USB {
  uint8_t bytes[PC_GET_DATA_ALL_USB_SIZE];
  // Reference of offset 4: the group list, 16-byte entries (count at 8).
  uint8_t* groupList;
  uint32_t groupListSize;
  // Reference of offset 12: the registered-logger list, 16-byte entries (count at 16).
  uint8_t* registList;
  uint32_t registListSize;
  // Reference of offset 164: 64-byte data-header entries.
  uint8_t* dataHeaders;
  uint32_t dataHeadersSize;
  // Reference of offset 168: the 70-byte extra header of format 0x22F4.
  uint8_t* extraHeader;
  uint32_t extraHeaderSize;
  // Reference of offset 184: the data buffer.
  uint8_t* dataBuffer;
  uint32_t dataBufferSize;
} _PC_GET_DATA_ALL_USB;

// The command packet of the library: command at 0, continuation count at 4,
// parameter length at 8..9, parameters from 12.
typedef struct _LOCAL_MEMBER {
  uint8_t bytes[64];
} _LOCAL_MEMBER;

#ifdef __cplusplus
}  // extern "C"

static_assert(sizeof(_PC_GET_DATA_ALL_USB::bytes) >= 661, "USB receive record holds every field");
static_assert(sizeof(_LOCAL_MEMBER) == 64, "command packet size");

namespace wkl73u_rec {
constexpr uint32_t kCountModeItem = 0;
constexpr uint32_t kGroupListSlot = 4;
constexpr uint32_t kGroupCount = 8;  // 16 bits
constexpr uint32_t kRegistListSlot = 12;
constexpr uint32_t kRegistCount = 16;  // 16 bits
constexpr uint32_t kCountMode = 18;
constexpr uint32_t kModelCode = 80;         // 80, 81; 82, 83; 84; 85, 86
constexpr uint32_t kLoggerHeader = 88;      // parsed logger header 88..161
constexpr uint32_t kHeaderDataBytes = 156;  // 16 bits
constexpr uint32_t kHeaderRecordedBytes = 158;
constexpr uint32_t kDataHeadersSlot = 164;
constexpr uint32_t kExtraHeaderSlot = 168;
constexpr uint32_t kMemoCheck = 172;        // 32, 32, 8 bits at 172, 176, 180
constexpr uint32_t kDataHeaderCount = 182;  // 16 bits
constexpr uint32_t kDataBufferSlot = 184;
constexpr uint32_t kKeptModelCode = 188;  // 16 bits
constexpr uint32_t kLimitValue = 190;
constexpr uint32_t kByteCount = 192;  // 16 bits
constexpr uint32_t kMemo = 194;       // 64 bytes
constexpr uint32_t kAlarmTime = 260;  // 32 bits
constexpr uint32_t kCurrent1 = 264;
constexpr uint32_t kCurrent2 = 266;
constexpr uint32_t kHeaderFirstBytes = 268;  // 32 bits
constexpr uint32_t kLoggerName = 332;        // up to 256 bytes
constexpr uint32_t kSerialNumber = 588;      // 32 bits
constexpr uint32_t kSecId = 592;             // 592, 593
constexpr uint32_t kIrDA = 594;
constexpr uint32_t kEepromTest = 595;
constexpr uint32_t kUserMemoByte = 596;
constexpr uint32_t kUserMemo = 597;  // 64 bytes
}  // namespace wkl73u_rec
#endif
