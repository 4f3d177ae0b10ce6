#pragma once
// Model codes of loggers and base stations and their designations.
//
// A serial number carries the model in bits 17 to 23; bit 16 moves four of
// those codes to extended codes (257 and above). Some models report a
// sub-type byte that refines the code further.

#include <cstdint>
#include <string>

#include "base/ModelCode.h"

namespace quorvel::com {

// Model code refined by the sub-type byte the logger reports.
uint32_t ToModelCodeWithSubType(uint32_t serial, uint8_t subType);

// Designation of the refined model code, or "UNKOWN" when the table has none.
std::wstring ToStrModel(uint32_t serial, uint8_t subType);

// Same, keyed by the table code directly (tests and callers that hold a code).
std::wstring ModelNameOfCode(uint32_t code);

// Designation of a logger of the three-channel/two-channel USB family: the
// unit codes 1079, 1080 and 1096 name their own models; any other unit code is
// taken as the sub-type of the ordinary table.
std::wstring ToStrModelKL3U(uint32_t serial, uint16_t unitCode);

// Number of rows of the designation table.
std::size_t ModelTableSize();

}  // namespace quorvel::com
