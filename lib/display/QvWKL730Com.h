// Exports of wireless logger with display: CO2, temperature, humidity (three channels): libQvWKL730Com.so.
// Every export but the codecs returns 0 (or a count) or a negative code of
// DisplayCodes.h; a logger is named by its serial number once GetConctMachInfo
// has identified it. Of this library alone:
// -22: the CO2 sensor's answer fails its test; -23: the logger's model code is not 0x0480;
// -24: the latch read is not available.
#pragma once

#include <stdint.h>

#include "lib/display/DisplayCodes.h"
#include "lib/display/DisplayRecTbl.h"

extern "C" {

// present: count bytes (count at most 256), byte k set to 1 when port k+1 carries this model's bridge;
// the number of such ports.
QV_DISPLAY_API int32_t QvWKL730Com_IsConnect(char* present, int32_t count);
// Identifies the logger on a port (1..256) and enters it in the device list; name1 and name2
// get 8 bytes each, without a terminator.
QV_DISPLAY_API int32_t QvWKL730Com_GetConctMachInfo(int32_t port, uint32_t* serial, int16_t* modelCode,
                                                    char* name1, char* name2);
QV_DISPLAY_API int32_t QvWKL730Com_GetRecTbl(uint32_t serial, DisplayRecTbl* table);
// Downloads the recorded readings: count (at most 8000; 0: all) sizes the request, each array
// holds count readings (8000 when count is 0). The number of readings per channel; -32 when
// the logger announces more than the arrays hold.
QV_DISPLAY_API int32_t QvWKL730Com_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3,
                                              DisplayRecTbl* table, int32_t count);
// Blocks of the running download, from any thread; -33 when none runs.
QV_DISPLAY_API int32_t QvWKL730Com_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received);
// Stops a running download before its next request (in the header phase too); without a
// running download it has no effect.
QV_DISPLAY_API int32_t QvWKL730Com_CancelDownload(uint32_t serial);
QV_DISPLAY_API int32_t QvWKL730Com_SetRecTblRecStart(uint32_t serial, int32_t a2, int32_t a3, int32_t a4,
                                                     int32_t a5, int32_t a6, int32_t a7, int32_t a8,
                                                     int32_t a9, int32_t a10, int32_t a11, int32_t a12,
                                                     int32_t a13, int32_t a14, int32_t a15, int32_t a16,
                                                     int32_t a17, int32_t a18, int32_t a19);
QV_DISPLAY_API int32_t QvWKL730Com_GetRadioCommSettings(uint32_t serial, int32_t* a, int32_t* b, int32_t* c,
                                                        int32_t* d);
QV_DISPLAY_API int32_t QvWKL730Com_SetRadioCommSettings(uint32_t serial, int32_t a, int32_t b);
QV_DISPLAY_API int32_t QvWKL730Com_RecStop(uint32_t serial);
QV_DISPLAY_API int32_t QvWKL730Com_GetCurrent(uint32_t serial, int16_t* o1, int16_t* o2, int16_t* o3);
QV_DISPLAY_API int32_t QvWKL730Com_GetRecNum(uint32_t serial, int16_t* count);
QV_DISPLAY_API int32_t QvWKL730Com_GetMacCode(uint32_t serial, int16_t* code);
QV_DISPLAY_API int32_t QvWKL730Com_GetFirmVersion(uint32_t serial, int16_t* ver0);
QV_DISPLAY_API int32_t QvWKL730Com_GetRfVersion(uint32_t serial, int16_t* ver, int32_t* x);
QV_DISPLAY_API int32_t QvWKL730Com_SetUnit(uint32_t serial, uint8_t unit);
QV_DISPLAY_API int32_t QvWKL730Com_SetDsp(uint32_t serial, uint8_t mode);
QV_DISPLAY_API int32_t QvWKL730Com_GetBattery(uint32_t serial, int16_t* a, int16_t* b);
QV_DISPLAY_API int32_t QvWKL730Com_SwitchLock(uint32_t serial, uint8_t lock);
// Each name: a 16-byte area, copied raw.
QV_DISPLAY_API int32_t QvWKL730Com_GetChName(uint32_t serial, char* name1, char* name2, char* name3);
// Each name at most 16 bytes.
QV_DISPLAY_API int32_t QvWKL730Com_SetChName(uint32_t serial, const char* name1, const char* name2,
                                             const char* name3);
// Codecs.
QV_DISPLAY_API int32_t QvWKL730Com_ConvertCO2ToData(uint32_t code);
QV_DISPLAY_API int32_t QvWKL730Com_NormalizeCO2Data(int32_t value);
QV_DISPLAY_API int32_t QvWKL730Com_GetCalibrationCh1(uint32_t serial, int32_t* a, int16_t* b, int16_t* c);
QV_DISPLAY_API int32_t QvWKL730Com_SetCalibrationCh1(uint32_t serial, int32_t a, int16_t b, int16_t c);
QV_DISPLAY_API int32_t QvWKL730Com_GetCalibrationCh2Ch3(uint32_t serial, int32_t* a, int16_t* b, int16_t* c,
                                                        int16_t* d, int16_t* e);
QV_DISPLAY_API int32_t QvWKL730Com_SetCalibrationCh2Ch3(uint32_t serial, int32_t a, int16_t b, int16_t c,
                                                        int16_t d, int16_t e);
QV_DISPLAY_API int32_t QvWKL730Com_GetHistoryCh1(uint32_t serial, uint8_t* out80);
QV_DISPLAY_API int32_t QvWKL730Com_SetHistoryCh1(uint32_t serial, const uint8_t* in80);
QV_DISPLAY_API int32_t QvWKL730Com_GetHistoryCh2Ch3(uint32_t serial, uint8_t* out80);
QV_DISPLAY_API int32_t QvWKL730Com_SetHistoryCh2Ch3(uint32_t serial, const uint8_t* in80);
// The CO2 sensor's automatic calibration: 1 on, 0 off; setting 1 switches it on, anything else off.
QV_DISPLAY_API int32_t QvWKL730Com_GetAutoCalibSetting(uint32_t serial, int32_t* on);
QV_DISPLAY_API int32_t QvWKL730Com_SetAutoCalibSetting(uint32_t serial, uint32_t setting);
// Air pressure for the CO2 sensor in 0.1 kPa (hPa); a pressure the sensor's values cannot hold
// (below about 484 hPa, or far above) is refused with -30.
QV_DISPLAY_API int32_t QvWKL730Com_GetAirPressureSetting(uint32_t serial, int32_t* pressure);
QV_DISPLAY_API int32_t QvWKL730Com_SetAirPressureSetting(uint32_t serial, int32_t pressure);
// Connection information: a and b two values each; text an 8-byte field of 1 to 8 characters.
QV_DISPLAY_API int32_t QvWKL730Com_GetComInfo(uint32_t serial, int32_t* a, int32_t* b, char* c, char* d);
QV_DISPLAY_API int32_t QvWKL730Com_SetComInfo(uint32_t serial, const int32_t* a, const char* text, uint8_t c,
                                              uint8_t d);

}  // extern "C"
