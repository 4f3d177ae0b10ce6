// Exports of the two-channel packet USB logger library (libQvKl3UCom.so).
// Conventions as in QvKl39UCom.h; the settings table is one 64-byte block.
#pragma once

#include <stdint.h>

#include "lib/packetusb/PacketCodes.h"

#if defined(QV_PACKETUSB_BUILD)
// Declares the C interface through which a program finds two-channel loggers, sets them up, starts
// and stops recording and downloads readings. Enumeration by index yields a serial, and the other
// device calls use that serial to name their logger. Results come back through caller-owned
// buffers, while the return value carries the status. The macro gives the functions default
// visibility when the library itself is built and is empty for programs that include the header. C
// linkage keeps the exported names unmangled, so no two functions may share a name.
#define QVKL3U_API __attribute__((visibility("default")))
#else
#define QVKL3U_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

QVKL3U_API int32_t QvKl3UCom_IsConnect(void);
// The index is not counted per model: with two three-channel loggers attached first, the
// two-channel ones are found at 2 and 3. name32 must point to 32 bytes.
QVKL3U_API int32_t QvKl3UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode,
                                              char* name32, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_StartRec(uint32_t serial, int32_t timeout);
// start is a plain 32-bit number here, unlike the text that the table setters take.
QVKL3U_API int32_t QvKl3UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_RecStop(uint32_t serial, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int32_t timeout);
// The count arrives as an unsigned 16-bit word but is handed out signed, so values from 0x8000 up
// appear negative.
QVKL3U_API int32_t QvKl3UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout);
// Both pointers are required; a null in either one gives QVKL3U_ARGUMENT_ERR without contacting
// the logger.
QVKL3U_API int32_t QvKl3UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_GetRomRevision(uint32_t serial, uint8_t* revision, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetComMode(uint32_t serial, uint8_t mode, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_GetComMode(uint32_t serial, uint8_t* mode, int32_t timeout);
// Values in the order of the table's Set column: interval, start text, bytes
// 32, 33, 43, 42, 48, the 32-bit word at 58, calibration values 1-4,
// calibration time, limits ch1 first, second, ch2 first, second.
QVKL3U_API int32_t QvKl3UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                       uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                       uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                       uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second,
                                       uint16_t lim2First, uint16_t lim2Second, int32_t timeout);
// Takes the same arguments in the same order as QvKl3UCom_SetRecTbl, with b43 ahead of b42, and
// differs only in the flag it hands to the shared table writer.
QVKL3U_API int32_t QvKl3UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start,
                                               uint8_t b32, uint8_t b33, uint8_t b43, uint8_t b42,
                                               uint8_t b48, uint32_t w58, uint16_t cal1, uint16_t cal2,
                                               uint16_t cal3, uint16_t cal4, uint32_t calibTime,
                                               uint16_t lim1First, uint16_t lim1Second, uint16_t lim2First,
                                               uint16_t lim2Second, int32_t timeout);
// Outputs in the order of the table's Get column.
QVKL3U_API int32_t QvKl3UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32,
                                       uint8_t* b33, uint8_t* b43, uint8_t* b42, uint32_t* w44, uint8_t* b48,
                                       uint16_t* cal1, uint16_t* cal2, uint16_t* cal3, uint16_t* cal4,
                                       uint32_t* calibTime, uint16_t* lim1First, uint16_t* lim1Second,
                                       uint16_t* lim2First, uint16_t* lim2Second, uint16_t* w58,
                                       uint16_t* w60, uint16_t* w62, int32_t timeout);
// Gives the table as raw bytes where QvKl3UCom_GetRecTbl splits it into values, so block needs
// room for the whole 64-byte block.
QVKL3U_API int32_t QvKl3UCom_GetRecTbl2(uint32_t serial, uint8_t* block, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value, int32_t timeout);
// Reads one byte by its table offset, which spares the caller the full table and its twenty output
// pointers.
QVKL3U_API int32_t QvKl3UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second,
                                      uint16_t ch2First, uint16_t ch2Second, int32_t timeout);
// Limits come back in the order QvKl3UCom_SetLimit takes them, followed by one extra state byte
// that has no counterpart in the setter.
QVKL3U_API int32_t QvKl3UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second,
                                      uint16_t* ch2First, uint16_t* ch2Second, uint8_t* state,
                                      int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3,
                                            uint16_t v4, int32_t timeout);
// The four outputs match v1 to v4 of the setter, so a read followed by a set keeps each value in
// its place.
QVKL3U_API int32_t QvKl3UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3,
                                            uint16_t* v4, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout);
QVKL3U_API int32_t QvKl3UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                                        int32_t timeout);
// The logger's own name comes first, then the two channel names, as in QvKl3UCom_SetMacName.
QVKL3U_API int32_t QvKl3UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, int32_t timeout);
// Exactly 80 bytes are read from history80 whatever their content, so a shorter buffer would be
// overrun.
QVKL3U_API int32_t QvKl3UCom_SetHistory(uint32_t serial, const uint8_t* history80, int32_t timeout);
// history80 must have room for 80 bytes, which are written only when the whole history has been
// received.
QVKL3U_API int32_t QvKl3UCom_GetHistory(uint32_t serial, uint8_t* history80, int32_t timeout);
// ch1, ch2 hold 8000 values each; header 64 bytes; requested at most 32000.
QVKL3U_API int32_t QvKl3UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, uint8_t* header,
                                        uint16_t requested, int32_t timeout);
// total is unsigned but received is signed, so the two pointers are not interchangeable.
QVKL3U_API int32_t QvKl3UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received);
QVKL3U_API int32_t QvKl3UCom_CancelCom(uint32_t serial);

#ifdef __cplusplus
}
#endif
