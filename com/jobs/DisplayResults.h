#pragma once
// What the failures of the display-logger libraries are called: the NAME of
// "<export> : <NAME>(<result>)", and for the radio families the family error
// code (the family's first code plus the result's offset). Results every
// display library names alike are in kDisplayResults; each kind of library
// names a few of its own. A family's row (FamilyRows.h) says which kind its
// library is.

#include <cstdint>
#include <span>

namespace mirel::com {

struct LibraryResult {
  int32_t result;
  const char* name;
  int32_t offset;  // from the family's first code
};

// The results all four kinds name alike.
inline constexpr LibraryResult kDisplayResults[] = {
    {-2, "DEVICE_OPEN_ERR", 0},  {-3, "DEVICE_IN_USE", 1},      {-4, "DEVICE_COMOUT_ERR", 2},
    {-5, "RCV_SIZE_ERR", 3},     {-6, "RCV_SOH_ERR", 4},        {-7, "RCV_CMD_ERR", 5},
    {-8, "RCV_NAK_ERR", 6},      {-9, "RCV_RECORDING", 7},      {-10, "RCV_STATUS_ERR", 8},
    {-11, "RCV_DATALEN_ERR", 9}, {-12, "RCV_CHECKSUM_ERR", 10}, {-13, "RCV_BLOCKNO_ERR", 11},
    {-30, "ARGUMENT_ERR", 17},   {-32, "BUFARIA_ERR", 19},      {-33, "IDLE_STATUS", 20},
};

// The light loggers' libraries (four channels): the radio model and the USB model.
inline constexpr LibraryResult kLightRadioResults[] = {
    {-14, "RCV_SENSOR_ERR", 12},
    {-20, "DEVICE_POWER_OFF", 14},
    {-21, "READLATCH_ERR", 15},
    {-22, "INVALID_MACHCODE", 16},
};
inline constexpr LibraryResult kLightUsbResults[] = {
    {-14, "RCV_SENSOR_ERR", 12},
    {-20, "DEVICE_POWER_OFF", 14},
    {-21, "READLATCH_ERR", 15},
};

// The CO2 loggers' libraries (three channels): the USB model and the radio model.
inline constexpr LibraryResult kCo2UsbResults[] = {
    {-20, "DEVICE_POWER_OFF", 14},
    {-21, "READLATCH_ERR", 15},
    {-22, "K30_COMM_ERR", 15},
};
inline constexpr LibraryResult kCo2RadioResults[] = {
    {-20, "DEVICE_POWER_OFF", 13},
    {-21, "READLATCH_ERR", 14},
    {-22, "K30_COMM_ERR", 15},
    {-23, "INVALID_MACHCODE", 16},
};

// A display family's column of the family table.
struct DisplayResults {
  // Its kind's own names (beside kDisplayResults); empty: not a display family.
  std::span<const LibraryResult> own{};
  // Its first family error code: a failure throws the family exception with
  // code errorBase + offset (errorBase + 21 for a result without a name).
  // 0: its failures are ordinary execute failures.
  int32_t errorBase = 0;
};

}  // namespace mirel::com
