// Exports of the three-channel packet USB logger library (libQvKl39UCom.so).
// Every export returns 0 (or a count) on success and a negative code of
// PacketCodes.h on failure; the logger is named by its serial number once
// QvKl39UCom_GetConctMachInfo has found it; the time-out (seconds, at most
// 180) comes last.
#pragma once

#include <stdint.h>

#include "lib/packetusb/PacketCodes.h"

#if defined(QV_PACKETUSB_BUILD)
#define QVKL39U_API __attribute__((visibility("default")))
#else
#define QVKL39U_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

QVKL39U_API int32_t QvKl39UCom_IsConnect(void);
// name32: 32 bytes, not terminated when the name fills them.
QVKL39U_API int32_t QvKl39UCom_GetConctMachInfo(int32_t index, uint32_t* serial, int16_t* machineCode,
                                                char* name32, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_StartRec(uint32_t serial, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_ReservStartRec(uint32_t serial, uint32_t start, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_RecStop(uint32_t serial, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3,
                                          int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetRecNum(uint32_t serial, int16_t* count, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetMacCode(uint32_t serial, int16_t* machineCode, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetUnit(uint32_t serial, uint8_t unit, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetDsp(uint32_t serial, uint8_t display, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2, int32_t timeout);
// The whole settings table. Values in the order of the table's Set column:
// interval, start text (14 digits), bytes 32, 33, 43, 42, 48, the 32-bit word
// at 58; calibration values 1-6; calibration time; limits ch1 first, second,
// ch2 first, second, ch3 first, second; block-1 byte 32 and word 34.
QVKL39U_API int32_t QvKl39UCom_SetRecTbl(uint32_t serial, uint16_t interval, const char* start, uint8_t b32,
                                         uint8_t b33, uint8_t b43, uint8_t b42, uint8_t b48, uint32_t w58,
                                         uint16_t cal1, uint16_t cal2, uint16_t cal3, uint16_t cal4,
                                         uint16_t cal5, uint16_t cal6, uint32_t calibTime, uint16_t lim1First,
                                         uint16_t lim1Second, uint16_t lim2First, uint16_t lim2Second,
                                         uint16_t lim3First, uint16_t lim3Second, uint8_t b1_32,
                                         uint16_t w1_34, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetRecTblRecStart(uint32_t serial, uint16_t interval, const char* start,
                                                 uint8_t b32, uint8_t b33, uint8_t b43, uint8_t b42,
                                                 uint8_t b48, uint32_t w58, uint16_t cal1, uint16_t cal2,
                                                 uint16_t cal3, uint16_t cal4, uint16_t cal5, uint16_t cal6,
                                                 uint32_t calibTime, uint16_t lim1First, uint16_t lim1Second,
                                                 uint16_t lim2First, uint16_t lim2Second, uint16_t lim3First,
                                                 uint16_t lim3Second, uint8_t b1_32, uint16_t w1_34,
                                                 int32_t timeout);
// Outputs in the order of the table's Get column; start14 gets 14 bytes.
QVKL39U_API int32_t QvKl39UCom_GetRecTbl(uint32_t serial, uint16_t* interval, char* start14, uint8_t* b32,
                                         uint8_t* b33, uint8_t* b43, uint8_t* b42, uint32_t* w44,
                                         uint8_t* b48, uint16_t* cal1, uint16_t* cal2, uint16_t* cal3,
                                         uint16_t* cal4, uint16_t* cal5, uint16_t* cal6, uint32_t* calibTime,
                                         uint16_t* lim1First, uint16_t* lim1Second, uint16_t* lim2First,
                                         uint16_t* lim2Second, uint16_t* lim3First, uint16_t* lim3Second,
                                         uint16_t* w58, uint16_t* w60, uint16_t* w62, uint8_t* b1_32,
                                         uint16_t* w1_34, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetRecTbl2(uint32_t serial, uint8_t* block0, uint8_t* block1, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetRecTblByte(uint32_t serial, uint8_t address, uint8_t value,
                                             int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetRecTblByte(uint32_t serial, uint8_t address, uint8_t* value,
                                             int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetLimit(uint32_t serial, uint16_t ch1First, uint16_t ch1Second,
                                        uint16_t ch2First, uint16_t ch2Second, uint16_t ch3First,
                                        uint16_t ch3Second, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetLimit(uint32_t serial, uint16_t* ch1First, uint16_t* ch1Second,
                                        uint16_t* ch2First, uint16_t* ch2Second, uint16_t* ch3First,
                                        uint16_t* ch3Second, uint8_t* state, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetCalibration(uint32_t serial, uint16_t v1, uint16_t v2, uint16_t v3,
                                              uint16_t v4, uint16_t v5, uint16_t v6, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetCalibration(uint32_t serial, uint16_t* v1, uint16_t* v2, uint16_t* v3,
                                              uint16_t* v4, uint16_t* v5, uint16_t* v6, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetCalibTime(uint32_t serial, uint32_t value, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetCalibTime(uint32_t serial, uint32_t* value, int32_t timeout);
// Null texts write empty names.
QVKL39U_API int32_t QvKl39UCom_SetMacName(uint32_t serial, const char* name, const char* ch1, const char* ch2,
                                          const char* ch3, int32_t timeout);
// name32: 32 bytes; ch1..ch3: 16 bytes each; unterminated when full.
QVKL39U_API int32_t QvKl39UCom_GetMacName(uint32_t serial, char* name32, char* ch1, char* ch2, char* ch3,
                                          int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetHistory(uint32_t serial, const uint8_t* history120, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetHistory(uint32_t serial, uint8_t* history120, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_SetPressMode(uint32_t serial, uint8_t mode, uint16_t value, int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetPressMode(uint32_t serial, uint8_t* mode, uint16_t* value, int32_t timeout);
// Downloads the recorded data: ch1..ch3 hold 8000 values each, header1 and
// header2 64 bytes each; requested = byte count (0 = everything, at most
// 48000). Returns the number of records.
QVKL39U_API int32_t QvKl39UCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3,
                                          uint8_t* header1, uint8_t* header2, uint16_t requested,
                                          int32_t timeout);
QVKL39U_API int32_t QvKl39UCom_GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received);
QVKL39U_API int32_t QvKl39UCom_CancelCom(uint32_t serial);

#ifdef __cplusplus
}
#endif
