// Exports of USB logger with display: temperature, humidity, illuminance, UV (four channels):
// libQvKL32UICom.so. Every export but the codecs returns 0 (or a count) or a negative code of DisplayCodes.h;
// a logger is named by its serial number once GetConctMachInfo has identified it. Of this library alone: -23:
// the latch read is not available.
#pragma once

#include <stdint.h>

#include "lib/display/DisplayCodes.h"
#include "lib/display/DisplayRecTbl.h"

extern "C" {

// present: count bytes (count at most 256), byte k set to 1 when port k+1 carries this model's bridge;
// the number of such ports.
QV_DISPLAY_API int32_t QvKl32UiCom_IsConnect(char* present, int32_t count);
// Identifies the logger on a port (1..256) and enters it in the device list; name32 gets the
// logger's 32-byte name, without a terminator.
QV_DISPLAY_API int32_t QvKl32UiCom_GetConctMachInfo(int32_t port, uint32_t* serial, int16_t* modelCode,
                                                    char* name32);
QV_DISPLAY_API int32_t QvKl32UiCom_GetRecTbl(uint32_t serial, DisplayRecTbl* table);
// Downloads the recorded readings: count (at most 8000; 0: all) sizes the request, each array
// holds count readings (8000 when count is 0). The number of readings per channel; -32 when
// the logger announces more than the arrays hold.
QV_DISPLAY_API int32_t QvKl32UiCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3,
                                              int16_t* ch4, DisplayRecTbl* table, int32_t count);
// Blocks of the running download, from any thread; -33 when none runs.
QV_DISPLAY_API int32_t QvKl32UiCom_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received);
// Stops a running download before its next request (in the header phase too); without a
// running download it has no effect.
QV_DISPLAY_API int32_t QvKl32UiCom_CancelDownload(uint32_t serial);
QV_DISPLAY_API int32_t QvKl32UiCom_SetRecTblRecStart(uint32_t serial, int32_t a2, int32_t a3, int32_t a4,
                                                     int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                     int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                     int32_t a13, int32_t a14, int32_t a15, int32_t a16,
                                                     int32_t a17, int32_t a18, int32_t a19, int32_t a20,
                                                     int32_t a21, int32_t a22, int32_t a23);
QV_DISPLAY_API int32_t QvKl32UiCom_GetRadioCommSettings(uint32_t serial, int32_t* a, int32_t* b);
QV_DISPLAY_API int32_t QvKl32UiCom_SetRadioCommSettings(uint32_t serial, int32_t a, int32_t b);
QV_DISPLAY_API int32_t QvKl32UiCom_RecStop(uint32_t serial);
QV_DISPLAY_API int32_t QvKl32UiCom_GetCurrent(uint32_t serial, int16_t* o1, int16_t* o2, int16_t* o3,
                                              int16_t* o4, int16_t* o5, int16_t* o6);
QV_DISPLAY_API int32_t QvKl32UiCom_GetRecNum(uint32_t serial, int16_t* count);
QV_DISPLAY_API int32_t QvKl32UiCom_GetMacCode(uint32_t serial, int16_t* code);
QV_DISPLAY_API int32_t QvKl32UiCom_GetFirmVersion(uint32_t serial, int16_t* ver0, int16_t* ver1,
                                                  int16_t* ver2, int16_t* ver3, int32_t* x1, int32_t* x2,
                                                  int32_t* x3);
QV_DISPLAY_API int32_t QvKl32UiCom_SetUnit(uint32_t serial, uint8_t unit);
QV_DISPLAY_API int32_t QvKl32UiCom_SetDsp(uint32_t serial, uint8_t a, uint8_t b);
QV_DISPLAY_API int32_t QvKl32UiCom_GetBattery(uint32_t serial, int16_t* a, int16_t* b);
QV_DISPLAY_API int32_t QvKl32UiCom_SwitchLock(uint32_t serial, uint8_t lock);
// Each name: a 16-byte area, copied raw.
QV_DISPLAY_API int32_t QvKl32UiCom_GetChName(uint32_t serial, char* name1, char* name2, char* name3,
                                             char* name4);
// Each name at most 16 bytes.
QV_DISPLAY_API int32_t QvKl32UiCom_SetChName(uint32_t serial, const char* name1, const char* name2,
                                             const char* name3, const char* name4);
// Codecs: text gets at most 8 characters and a terminator; kilo 4 or 5 bytes without one, in
// the ranges of each quantity.
QV_DISPLAY_API double QvKl32UiCom_ConvertIllumiToData(uint32_t code, char* text, char* kilo);
QV_DISPLAY_API double QvKl32UiCom_ConvertIntegIlmToData(uint32_t code, char* text, char* kilo);
QV_DISPLAY_API double QvKl32UiCom_ConvertIntegUvToData(uint32_t code, char* text, char* kilo);
QV_DISPLAY_API double QvKl32UiCom_ConvertUvToData(uint32_t code, char* text);
QV_DISPLAY_API int32_t QvKl32UiCom_NormalizeIllumiData(double value);
QV_DISPLAY_API int32_t QvKl32UiCom_NormalizeUvData(double value);
// The same function as NormalizeUvData.
QV_DISPLAY_API int32_t QvKl32UiCom_NormalizeIntegUvData(double value);
QV_DISPLAY_API int32_t QvKl32UiCom_NormalizeIntegIlmData(double value);
QV_DISPLAY_API int32_t QvKl32UiCom_GetCalibrationIU(uint32_t serial, int32_t* a, int16_t* b, int16_t* c,
                                                    int16_t* d, int16_t* e);
QV_DISPLAY_API int32_t QvKl32UiCom_SetCalibrationIU(uint32_t serial, int32_t a, int16_t b, int16_t c,
                                                    int16_t d, int16_t e);
QV_DISPLAY_API int32_t QvKl32UiCom_GetHistoryIU(uint32_t serial, uint8_t* out80);
QV_DISPLAY_API int32_t QvKl32UiCom_SetHistoryIU(uint32_t serial, const uint8_t* in80);
QV_DISPLAY_API int32_t QvKl32UiCom_GetCalibrationTH(uint32_t serial, int32_t* a, int16_t* b, int16_t* c,
                                                    int16_t* d, int16_t* e);
QV_DISPLAY_API int32_t QvKl32UiCom_SetCalibrationTH(uint32_t serial, int32_t a, int16_t b, int16_t c,
                                                    int16_t d, int16_t e);
QV_DISPLAY_API int32_t QvKl32UiCom_GetHistoryTH(uint32_t serial, uint8_t* out80);
QV_DISPLAY_API int32_t QvKl32UiCom_SetHistoryTH(uint32_t serial, const uint8_t* in80);
// The logger's name: 32 bytes out; 1 to 32 characters in.
QV_DISPLAY_API int32_t QvKl32UiCom_GetMacName(uint32_t serial, char* name32);
QV_DISPLAY_API int32_t QvKl32UiCom_SetMacName(uint32_t serial, const char* name);

}  // extern "C"
