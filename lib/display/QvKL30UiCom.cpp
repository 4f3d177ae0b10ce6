// QvKL30UiCom: the per-model layer over the shared core.
#include "lib/display/QvKL30UiCom.h"

#include "lib/display/Codecs.h"
#include "lib/display/Core.h"
#include "lib/display/Settings.h"

using namespace quorvel::display;

namespace {

// The required model code 0 lets the identification accept any logger, so it does not return the
// -22. The -10 equals QVDISPLAY_RCV_STATUS_ERR, so status 0x35 is reported like an unknown status;
// -23 is the result when there is no latch read. Names are copied as 32 raw bytes.
const Model kModel{"QvKL30UiCom", 3, -10, 0, -22, -23, false, NameOutput::Name32, false, false, 3000};

// The device list lives as long as the library is loaded.
Library& Lib() {
  // Built on the first call, and only once even if several threads arrive together. The exports
  // must share this one object, because the serial numbers found by QvKl30UiCom_GetConctMachInfo
  // are known only to its list.
  static Library library(kModel);
  return library;
}

}  // namespace

extern "C" {

int32_t QvKl30UiCom_IsConnect(char* present, int32_t count) {
  return Lib().IsConnect(present, count);
}

// The null name2 is accepted because kModel uses Name32. A name that fills all 32 bytes gets no
// closing NUL.
int32_t QvKl30UiCom_GetConctMachInfo(int32_t port, uint32_t* serial, int16_t* modelCode, char* name32) {
  return Lib().GetConctMachInfo(port, serial, modelCode, name32, nullptr);
}

int32_t QvKl30UiCom_GetRecTbl(uint32_t serial, DisplayRecTbl* table) {
  return Lib().GetRecTbl(serial, table);
}

// Returns only when the download has ended, so progress and cancel calls have to come from another
// thread. A null channel array is refused before the port is opened.
int32_t QvKl30UiCom_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3,
                               DisplayRecTbl* table, int32_t count) {
  // The order decides which part of a 6-byte record goes where: ch1 gets bytes 0 and 1, ch3 gets
  // bytes 4 and 5.
  int16_t* const channels[] = {ch1, ch2, ch3};
  return Lib().GetRecData(serial, channels, table, count);
}

int32_t QvKl30UiCom_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received) {
  return Lib().GetRcvStatus(serial, total, received);
}

// Only raises a flag: the download ends at its next check, so QvKl30UiCom_GetRecData may still be
// busy when this returns.
int32_t QvKl30UiCom_CancelDownload(uint32_t serial) {
  return Lib().CancelDownload(serial);
}

int32_t QvKl30UiCom_SetRecTblRecStart(uint32_t serial, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                      int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                      int32_t a11, int32_t a12, int32_t a13, int32_t a14, int32_t a15,
                                      int32_t a16, int32_t a17, int32_t a18, int32_t a19) {
  // The core indexes this array by argument number minus 2, so the order must stay as it is and
  // all 18 are needed: a19 is args[17] and goes to byte 38 of the block.
  const int32_t args[] = {a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15, a16, a17, a18, a19};
  return Lib().SetRecTblRecStart(serial, args);
}

int32_t QvKl30UiCom_GetRadioCommSettings(uint32_t serial, int32_t* a, int32_t* b, int32_t* c, int32_t* d) {
  int32_t* const flags[] = {a, b, c, d};
  return GetRadioCommSettings(Lib(), serial, flags, 4);
}

int32_t QvKl30UiCom_SetRadioCommSettings(uint32_t serial, int32_t a, int32_t b) {
  return SetRadioCommSettings(Lib(), serial, a, b);
}

int32_t QvKl30UiCom_RecStop(uint32_t serial) {
  return RecStop(Lib(), serial);
}

int32_t QvKl30UiCom_GetCurrent(uint32_t serial, int16_t* o1, int16_t* o2, int16_t* o3) {
  int16_t* const outputs[] = {o1, o2, o3};
  return GetCurrent(Lib(), serial, outputs);
}

int32_t QvKl30UiCom_GetRecNum(uint32_t serial, int16_t* count) {
  return GetRecNum(Lib(), serial, count);
}

int32_t QvKl30UiCom_GetMacCode(uint32_t serial, int16_t* code) {
  return GetMacCode(Lib(), serial, code);
}

// This model uses the Co2 variant here and in QvKl30UiCom_SetDsp.
int32_t QvKl30UiCom_GetFirmVersion(uint32_t serial, int16_t* ver0) {
  return GetFirmVersionCo2(Lib(), serial, ver0);
}

int32_t QvKl30UiCom_SetUnit(uint32_t serial, uint8_t unit) {
  return SetUnit(Lib(), serial, unit);
}

int32_t QvKl30UiCom_SetDsp(uint32_t serial, uint8_t mode) {
  return SetDspCo2(Lib(), serial, mode);
}

int32_t QvKl30UiCom_GetBattery(uint32_t serial, int16_t* a, int16_t* b) {
  int16_t* const outputs[] = {a, b};
  // outputs and kWords have two entries each, the count passed after them; change all three
  // together.
  static const int32_t kWords[] = {0, 2};
  return GetBattery(Lib(), serial, outputs, kWords, 2, 15);
}

int32_t QvKl30UiCom_SwitchLock(uint32_t serial, uint8_t lock) {
  return SwitchLock(Lib(), serial, lock);
}

int32_t QvKl30UiCom_GetChName(uint32_t serial, char* name1, char* name2, char* name3) {
  char* const names[] = {name1, name2, name3};
  return GetChName(Lib(), serial, names);
}

int32_t QvKl30UiCom_SetChName(uint32_t serial, const char* name1, const char* name2, const char* name3) {
  const char* const names[] = {name1, name2, name3};
  return SetChName(Lib(), serial, names);
}

// Takes no serial number and passes on no Library, unlike the exports that address a logger.
int32_t QvKl30UiCom_ConvertCO2ToData(uint32_t code) {
  return ConvertCo2(code);
}

int32_t QvKl30UiCom_NormalizeCO2Data(int32_t value) {
  return NormalizeCo2(value);
}

// The 2 after the serial number goes with Ch1 and a 1 with Ch2Ch3, in the calibration and history
// exports alike. The last argument is the number of entries in values.
int32_t QvKl30UiCom_GetCalibrationCh1(uint32_t serial, int32_t* a, int16_t* b, int16_t* c) {
  int16_t* const values[] = {b, c};
  return GetCalibration(Lib(), serial, 2, a, values, 2);
}

// The selector and the order b, c must stay the same as in the getter, so that values read there
// can be handed back here.
int32_t QvKl30UiCom_SetCalibrationCh1(uint32_t serial, int32_t a, int16_t b, int16_t c) {
  const int16_t values[] = {b, c};
  return SetCalibration(Lib(), serial, 2, a, values, 2);
}

int32_t QvKl30UiCom_GetCalibrationCh2Ch3(uint32_t serial, int32_t* a, int16_t* b, int16_t* c, int16_t* d,
                                         int16_t* e) {
  int16_t* const values[] = {b, c, d, e};
  return GetCalibration(Lib(), serial, 1, a, values, 4);
}

// Four values here against two for Ch1, in the same order b to e as the getter.
int32_t QvKl30UiCom_SetCalibrationCh2Ch3(uint32_t serial, int32_t a, int16_t b, int16_t c, int16_t d,
                                         int16_t e) {
  const int16_t values[] = {b, c, d, e};
  return SetCalibration(Lib(), serial, 1, a, values, 4);
}

int32_t QvKl30UiCom_GetHistoryCh1(uint32_t serial, uint8_t* out80) {
  return GetHistory(Lib(), serial, 2, out80);
}

// Lib() also brings kModel along, with its historyWriteWait of 3000.
int32_t QvKl30UiCom_SetHistoryCh1(uint32_t serial, const uint8_t* in80) {
  return SetHistory(Lib(), serial, 2, in80);
}

int32_t QvKl30UiCom_GetHistoryCh2Ch3(uint32_t serial, uint8_t* out80) {
  return GetHistory(Lib(), serial, 1, out80);
}

// Must keep the same selector 1 as QvKl30UiCom_GetHistoryCh2Ch3, or the two would address
// different histories.
int32_t QvKl30UiCom_SetHistoryCh2Ch3(uint32_t serial, const uint8_t* in80) {
  return SetHistory(Lib(), serial, 1, in80);
}

int32_t QvKl30UiCom_GetAutoCalibSetting(uint32_t serial, int32_t* on) {
  return GetAutoCalibSetting(Lib(), serial, on);
}

int32_t QvKl30UiCom_SetAutoCalibSetting(uint32_t serial, uint32_t setting) {
  return SetAutoCalibSetting(Lib(), serial, setting);
}

int32_t QvKl30UiCom_GetAirPressureSetting(uint32_t serial, int32_t* pressure) {
  return GetAirPressureSetting(Lib(), serial, pressure);
}

int32_t QvKl30UiCom_SetAirPressureSetting(uint32_t serial, int32_t pressure) {
  return SetAirPressureSetting(Lib(), serial, pressure);
}

int32_t QvKl30UiCom_GetMacName(uint32_t serial, char* name32) {
  return GetMacName(Lib(), serial, name32);
}

int32_t QvKl30UiCom_SetMacName(uint32_t serial, const char* name) {
  return SetMacName(Lib(), serial, name);
}

}  // extern "C"
