// Model type of an ID word and the process-wide model-name table with its
// standard and OEM columns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qvfl {

// (id >> 17) & 0x7F, with 63, 81, 97 and 99 remapped when bit 16 is set.
int ModelTypeFromId(uint32_t id);

// Name of the unit in the current column; empty when the table has none.
std::wstring LookupModelName(uint32_t id, uint8_t subType);

// True for the light-sensor remote unit: a 64-byte settings block of model
// type 258, sub-type 0xA4, with the marks at bytes 27 and 28.
bool IsLuxRemoteUnit(const std::vector<uint8_t>& prm);

// The `model` text of the channel elements of a unit.
std::wstring ChannelModelName(uint32_t id, const std::vector<uint8_t>& prm);

// Column switch: 1 selects the OEM names, every other value the standard ones.
void SetOemIndex(int32_t value);
int OemIndex();

}  // namespace qvfl
