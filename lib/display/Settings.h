// The settings and status exchanges of the display loggers, shared by the
// four libraries; each library exports the ones of its model.
#pragma once

#include <cstdint>

#include "lib/display/Core.h"

namespace quorvel::display {

// flags: 2 (light) or 4 (CO2) outputs.
int32_t GetRadioCommSettings(Library& lib, uint32_t serial, int32_t* const* flags, int32_t count);
int32_t SetRadioCommSettings(Library& lib, uint32_t serial, int32_t a, int32_t b);
int32_t RecStop(Library& lib, uint32_t serial);
// Light: six outputs in the order w0, w1, w4, w5, w2, w3; CO2: three, w0..w2.
int32_t GetCurrent(Library& lib, uint32_t serial, int16_t* const* outputs);
int32_t GetRecNum(Library& lib, uint32_t serial, int16_t* count);
int32_t GetMacCode(Library& lib, uint32_t serial, int16_t* code);
int32_t GetFirmVersionLight(Library& lib, uint32_t serial, int16_t* ver0, int16_t* ver1, int16_t* ver2,
                            int16_t* ver3, int32_t* x1, int32_t* x2, int32_t* x3);
int32_t GetFirmVersionCo2(Library& lib, uint32_t serial, int16_t* ver0);
int32_t GetRfVersion(Library& lib, uint32_t serial, int16_t* ver, int32_t* x);
int32_t SetUnit(Library& lib, uint32_t serial, uint8_t unit);
int32_t SetDspLight(Library& lib, uint32_t serial, uint8_t a, uint8_t b);
int32_t SetDspCo2(Library& lib, uint32_t serial, uint8_t mode);
// words: which 16-bit data words go to the outputs, reply: its length.
int32_t GetBattery(Library& lib, uint32_t serial, int16_t* const* outputs, const int32_t* words,
                   int32_t count, int32_t reply);
int32_t SwitchLock(Library& lib, uint32_t serial, uint8_t lock);
// names: model().channels areas of 16 bytes.
int32_t GetChName(Library& lib, uint32_t serial, char* const* names);
int32_t SetChName(Library& lib, uint32_t serial, const char* const* names);
// subCode 2: illuminance and UV (light) or channel 1 (CO2); 1: temperature
// and humidity (light) or channels 2 and 3 (CO2). values: b, c, d, e (the
// CO2 channel-1 form has b and c only).
int32_t GetCalibration(Library& lib, uint32_t serial, uint8_t subCode, int32_t* a, int16_t* const* values,
                       int32_t count);
int32_t SetCalibration(Library& lib, uint32_t serial, uint8_t subCode, int32_t a, const int16_t* values,
                       int32_t count);
int32_t GetHistory(Library& lib, uint32_t serial, uint8_t subCode, uint8_t* out80);
int32_t SetHistory(Library& lib, uint32_t serial, uint8_t subCode, const uint8_t* in80);
int32_t GetComInfo(Library& lib, uint32_t serial, int32_t* a, int32_t* b, char* c, char* d);
int32_t SetComInfo(Library& lib, uint32_t serial, const int32_t* a, const char* text, uint8_t c, uint8_t d);
int32_t GetMacName(Library& lib, uint32_t serial, char* name32);
int32_t SetMacName(Library& lib, uint32_t serial, const char* name);
int32_t GetAutoCalibSetting(Library& lib, uint32_t serial, int32_t* on);
int32_t SetAutoCalibSetting(Library& lib, uint32_t serial, uint32_t setting);
// Pressure in 0.1 kPa (hPa).
int32_t GetAirPressureSetting(Library& lib, uint32_t serial, int32_t* pressure);
int32_t SetAirPressureSetting(Library& lib, uint32_t serial, int32_t pressure);

// The sensor's values p1 and p2 for a pressure; false when the pressure
// cannot be stored (its factor would be 0 or less, or the values would not
// fit their 16 bits).
bool AirPressureValues(int32_t pressure, int16_t* p1, uint16_t* p2);
int32_t AirPressureFromValue(int16_t p1);

}  // namespace quorvel::display
