// The display loggers' 16-bit floating codes: light readings (4-bit
// exponent, 12-bit mantissa, a scale per quantity) and CO2 readings (sign
// bit, 3-bit exponent, 12-bit mantissa, error codes 0xF000-0xF00F). Pure
// functions; texts never depend on the process's locale.
#pragma once

#include <cstdint>

namespace quorvel::display {

// Scales of the light quantities.
inline constexpr double kIlluminanceScale = 100;
inline constexpr double kUvScale = 1000;
inline constexpr double kIntegratedIlluminanceScale = 1;

// A light reading as its code. Readings beyond the largest code (and
// values that are no finite number) give that largest code, 0xFFFF; a
// negative reading gives the low 16 bits of its truncated value.
int32_t NormalizeLight(double reading, double scale);

// What the Convert exports give: the reading, its text (at most 8
// characters and a terminator; empty for a reading whose text would need
// nine digits) and, in the ranges of each quantity, the text in thousands
// (4 or 5 bytes, no terminator; else `kilo` is left alone).
double ConvertIlluminance(uint32_t code, char* text, char* kilo);
double ConvertUv(uint32_t code, char* text);
double ConvertIntegratedIlluminance(uint32_t code, char* text, char* kilo);
double ConvertIntegratedUv(uint32_t code, char* text, char* kilo);

// A CO2 value as its code: 0xF000 for a negative value; values beyond the
// largest positive code give that code, 0x7FFF, instead of running into the
// sign bit.
int32_t NormalizeCo2(int32_t value);
// The value of a CO2 code, -1 for the logger's error codes.
int32_t ConvertCo2(uint32_t code);

}  // namespace quorvel::display
