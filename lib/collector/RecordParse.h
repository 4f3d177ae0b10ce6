// Layouts of the two collector libraries' receive records: the parsed logger
// header, the collector's data header, the data-list header of command 0x20,
// remote-unit and monitor entries, and the USB data-header entries; and the
// settings block both libraries send. Pure functions over byte areas; every
// source is read within the length given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/LittleEndian.h"

namespace quorvel::collector {

// The byte-order helpers are used unqualified and through this namespace.
using quorvel::Le16;
using quorvel::Le32;
using quorvel::PutLe16;
using quorvel::PutLe32;

// The parsed logger header from the 64-byte header h, written at `base` of
// the record (1488 in the serial record, 88 in the USB record).
void ParseLoggerHeader(uint8_t* record, uint32_t base, const uint8_t h[64]);

// The subset of the parsed logger header that the collector's own data
// header c fills (base as above). The byte count field (base + 68) gets
// c 58..59 minus 2, or 0 when that value is below 2 (no data); returns it.
uint16_t ParseCollectorDataHeader(uint8_t* record, uint32_t base, const uint8_t c[64]);

// The data-list header of command 0x20 (serial record): the common fields at
// 1424.. and the area of its format. `r` holds `length` reply bytes; bytes
// past them read as zero. `forInitDataGet` selects the fields only that
// command writes (1486) instead of those only the header command writes
// (1472, 1476). Returns the format code (r 2..3).
uint16_t ParseDataListHeader(uint8_t* record, const uint8_t* r, size_t length, bool forInitDataGet);
// Whether the format has a layout of its own (else only the common fields).
bool IsListedDataListFormat(uint16_t format);

// A 32-byte remote-unit entry from a 22-byte unit record; `records` is the
// number of unit records of the reply (entry byte 25).
void MakeRemoteUnitEntry(uint8_t entry[32], const uint8_t s[22], uint32_t records);
// The entry that the temperature query writes: as above without bytes 23 and 25.
void MakeTempEntry(uint8_t entry[32], const uint8_t s[22]);
// A monitor entry from a 32-byte monitor record (byte 25 not written, bytes
// 28..31 from s 24..27).
void MakeMonitorEntry(uint8_t entry[32], const uint8_t s[32]);

// USB record: a 64-byte data-header entry from a 64-byte packet s (zero-filled).
void MakeDataHeaderEntry(uint8_t entry[64], const uint8_t s[64]);
// USB record: the 70-byte extra header of format 0x22F4 from the header
// bytes r (`length` of them; bytes past them read as zero), zero-filled.
void MakeExtraHeader(uint8_t extra[70], const uint8_t* r, size_t length);

// Copies a text argument into a field: up to `size` bytes or its first zero
// (nothing for a null text).
void CopyText(uint8_t* field, const char* text, size_t size);

// The 64-byte settings block of the header write (0x54) and the recording
// start (0x3D), zero-filled around the arguments.
void SettingsBlock(uint8_t b[64], uint16_t a1, const char* a2, const char* a3, const char* a4, uint8_t a5,
                   uint8_t a6, uint8_t a7, uint8_t a8, uint8_t a9, uint8_t a10, uint8_t a11, uint16_t a12,
                   uint16_t a13, uint8_t a14, uint32_t a15, uint8_t a16, uint8_t a17);

// Puts the fifteen arguments of the KL7S recording start at their places in
// a 64-byte block (the two text fields cleared first) and leaves every other
// byte as it was: the serial export writes them over the header just read,
// the USB export over a zero block.
void PutKL7SSettings(uint8_t b[64], uint16_t a1, const char* a2, const char* a3, uint8_t a4, uint8_t a5,
                     uint8_t a6, uint8_t a7, uint8_t a8, uint16_t a9, uint16_t a10, uint16_t a11, uint8_t a12,
                     uint8_t a13, uint8_t a14, uint32_t a15);

}  // namespace quorvel::collector
