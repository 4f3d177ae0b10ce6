// QvWKL732Com: the per-model layer over the shared core.
#include "lib/display/QvWKL732Com.h"

#include "lib/display/Codecs.h"
#include "lib/display/Core.h"
#include "lib/display/Settings.h"

using namespace quorvel::display;

namespace {

// The channel count of 4 must agree with the four-entry arrays built below: GetCurrent, GetChName
// and SetChName loop by the model's channel count, not by an array length. It also makes
// GetCurrent expect six outputs instead of three.
const Model kModel{"QvWKL732Com", 4, -14, 0x0467, -22, -23, false, NameOutput::TwoFields, true, false, 10000};

// The device list lives as long as the library is loaded.
Library& Lib() {
  // Constructed on the first export call rather than at load. C++ guarantees that concurrent first
  // calls construct it once and that each later call gets the same object.
  static Library library(kModel);
  return library;
}

}  // namespace

extern "C" {

int32_t QvWKL732Com_IsConnect(char* present, int32_t count) {
  return Lib().IsConnect(present, count);
}

int32_t QvWKL732Com_GetConctMachInfo(int32_t port, uint32_t* serial, int16_t* modelCode, char* name1,
                                     char* name2) {
  return Lib().GetConctMachInfo(port, serial, modelCode, name1, name2);
}

int32_t QvWKL732Com_GetRecTbl(uint32_t serial, DisplayRecTbl* table) {
  return Lib().GetRecTbl(serial, table);
}

int32_t QvWKL732Com_GetRecData(uint32_t serial, int16_t* ch1, int16_t* ch2, int16_t* ch3, int16_t* ch4,
                               DisplayRecTbl* table, int32_t count) {
  // The position in this array is the channel number less one, so the order must stay ch1 to ch4.
  int16_t* const channels[] = {ch1, ch2, ch3, ch4};
  return Lib().GetRecData(serial, channels, table, count);
}

int32_t QvWKL732Com_GetRcvStatus(uint32_t serial, int16_t* total, int16_t* received) {
  return Lib().GetRcvStatus(serial, total, received);
}

int32_t QvWKL732Com_CancelDownload(uint32_t serial) {
  return Lib().CancelDownload(serial);
}

int32_t QvWKL732Com_SetRecTblRecStart(uint32_t serial, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                                      int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                      int32_t a11, int32_t a12, int32_t a13, int32_t a14, int32_t a15,
                                      int32_t a16, int32_t a17, int32_t a18, int32_t a19, int32_t a20,
                                      int32_t a21, int32_t a22, int32_t a23) {
  // Parameter aN lands at index N - 2: a2 at 0, a23 at 21. Dropping or swapping an entry would
  // shift the meaning of those after it.
  const int32_t args[] = {a2,  a3,  a4,  a5,  a6,  a7,  a8,  a9,  a10, a11, a12,
                          a13, a14, a15, a16, a17, a18, a19, a20, a21, a22, a23};
  return Lib().SetRecTblRecStart(serial, args);
}

int32_t QvWKL732Com_GetRadioCommSettings(uint32_t serial, int32_t* a, int32_t* b) {
  // The 2 passed with this array also sets the expected reply length, 7 + 2 = 9 bytes. Each output
  // becomes 0 or 1, whatever nonzero byte the logger sends.
  int32_t* const flags[] = {a, b};
  return GetRadioCommSettings(Lib(), serial, flags, 2);
}

// Only the value 1 switches a flag on; 2 or -1 is sent as 0.
int32_t QvWKL732Com_SetRadioCommSettings(uint32_t serial, int32_t a, int32_t b) {
  return SetRadioCommSettings(Lib(), serial, a, b);
}

int32_t QvWKL732Com_RecStop(uint32_t serial) {
  return RecStop(Lib(), serial);
}

int32_t QvWKL732Com_GetCurrent(uint32_t serial, int16_t* o1, int16_t* o2, int16_t* o3, int16_t* o4,
                               int16_t* o5, int16_t* o6) {
  // Six entries are required because the model has four channels. They are not filled in reply
  // order: o3 and o4 take words 4 and 5, o5 and o6 words 2 and 3.
  int16_t* const outputs[] = {o1, o2, o3, o4, o5, o6};
  return GetCurrent(Lib(), serial, outputs);
}

// Gives readings per channel: a logger total of 400 comes out as 100.
int32_t QvWKL732Com_GetRecNum(uint32_t serial, int16_t* count) {
  return GetRecNum(Lib(), serial, count);
}

int32_t QvWKL732Com_GetMacCode(uint32_t serial, int16_t* code) {
  return GetMacCode(Lib(), serial, code);
}

// Only a failure to read ver0 is reported. The other three pairs become zero when their step
// fails, and the call still returns 0.
int32_t QvWKL732Com_GetFirmVersion(uint32_t serial, int16_t* ver0, int16_t* ver1, int16_t* ver2,
                                   int16_t* ver3, int32_t* x1, int32_t* x2, int32_t* x3) {
  return GetFirmVersionLight(Lib(), serial, ver0, ver1, ver2, ver3, x1, x2, x3);
}

int32_t QvWKL732Com_SetUnit(uint32_t serial, uint8_t unit) {
  return SetUnit(Lib(), serial, unit);
}

// Accepts a from 0 to 6 and refuses a and b both 0.
int32_t QvWKL732Com_SetDsp(uint32_t serial, uint8_t a, uint8_t b) {
  return SetDspLight(Lib(), serial, a, b);
}

int32_t QvWKL732Com_GetBattery(uint32_t serial, int16_t* a, int16_t* b, int16_t* c, int16_t* d) {
  int16_t* const outputs[] = {a, b, c, d};
  // Output i takes reply word i. The 15 is the 7 bytes around the data plus four 16-bit words, so
  // it must grow with this table.
  static const int32_t kWords[] = {0, 1, 2, 3};
  return GetBattery(Lib(), serial, outputs, kWords, 4, 15);
}

int32_t QvWKL732Com_SwitchLock(uint32_t serial, uint8_t lock) {
  return SwitchLock(Lib(), serial, lock);
}

int32_t QvWKL732Com_GetChName(uint32_t serial, char* name1, char* name2, char* name3, char* name4) {
  // Each buffer must have room for 16 bytes. A name of full length arrives without a terminator,
  // so callers must not treat it as a C string.
  char* const names[] = {name1, name2, name3, name4};
  return GetChName(Lib(), serial, names);
}

int32_t QvWKL732Com_SetChName(uint32_t serial, const char* name1, const char* name2, const char* name3,
                              const char* name4) {
  const char* const names[] = {name1, name2, name3, name4};
  return SetChName(Lib(), serial, names);
}

// The codecs from here to NormalizeIntegIlmData never touch Lib(), so they work without a
// connected logger.
double QvWKL732Com_ConvertIllumiToData(uint32_t code, char* text, char* kilo) {
  return ConvertIlluminance(code, text, kilo);
}

double QvWKL732Com_ConvertIntegIlmToData(uint32_t code, char* text, char* kilo) {
  return ConvertIntegratedIlluminance(code, text, kilo);
}

double QvWKL732Com_ConvertIntegUvToData(uint32_t code, char* text, char* kilo) {
  return ConvertIntegratedUv(code, text, kilo);
}

double QvWKL732Com_ConvertUvToData(uint32_t code, char* text) {
  return ConvertUv(code, text);
}

int32_t QvWKL732Com_NormalizeIllumiData(double value) {
  return NormalizeLight(value, kIlluminanceScale);
}

int32_t QvWKL732Com_NormalizeUvData(double value) {
  return NormalizeLight(value, kUvScale);
}

// The alias gives one function two exported names, so a change to NormalizeUvData changes both.
// Its target must be defined in this source file under exactly this symbol name, which extern "C"
// keeps unmangled.
int32_t QvWKL732Com_NormalizeIntegUvData(double value) __attribute__((alias("QvWKL732Com_NormalizeUvData")));

int32_t QvWKL732Com_NormalizeIntegIlmData(double value) {
  return NormalizeLight(value, kIntegratedIlluminanceScale);
}

int32_t QvWKL732Com_GetCalibrationIU(uint32_t serial, int32_t* a, int16_t* b, int16_t* c, int16_t* d,
                                     int16_t* e) {
  int16_t* const values[] = {b, c, d, e};
  // Sub-code 2 selects the IU record and 1 the TH record, for calibration and history alike;
  // getter and setter of a pair must use the same one.
  return GetCalibration(Lib(), serial, 2, a, values, 4);
}

int32_t QvWKL732Com_SetCalibrationIU(uint32_t serial, int32_t a, int16_t b, int16_t c, int16_t d, int16_t e) {
  const int16_t values[] = {b, c, d, e};
  return SetCalibration(Lib(), serial, 2, a, values, 4);
}

int32_t QvWKL732Com_GetHistoryIU(uint32_t serial, uint8_t* out80) {
  return GetHistory(Lib(), serial, 2, out80);
}

// Exactly 80 bytes are read from in80, so a shorter buffer is not allowed.
int32_t QvWKL732Com_SetHistoryIU(uint32_t serial, const uint8_t* in80) {
  return SetHistory(Lib(), serial, 2, in80);
}

int32_t QvWKL732Com_GetCalibrationTH(uint32_t serial, int32_t* a, int16_t* b, int16_t* c, int16_t* d,
                                     int16_t* e) {
  int16_t* const values[] = {b, c, d, e};
  return GetCalibration(Lib(), serial, 1, a, values, 4);
}

int32_t QvWKL732Com_SetCalibrationTH(uint32_t serial, int32_t a, int16_t b, int16_t c, int16_t d, int16_t e) {
  const int16_t values[] = {b, c, d, e};
  return SetCalibration(Lib(), serial, 1, a, values, 4);
}

int32_t QvWKL732Com_GetHistoryTH(uint32_t serial, uint8_t* out80) {
  return GetHistory(Lib(), serial, 1, out80);
}

int32_t QvWKL732Com_SetHistoryTH(uint32_t serial, const uint8_t* in80) {
  return SetHistory(Lib(), serial, 1, in80);
}

int32_t QvWKL732Com_GetComInfo(uint32_t serial, int32_t* a, int32_t* b, char* c, char* d) {
  return GetComInfo(Lib(), serial, a, b, c, d);
}

// a must point to two values, and text must hold 1 to 8 characters before its terminator.
int32_t QvWKL732Com_SetComInfo(uint32_t serial, const int32_t* a, const char* text, uint8_t c, uint8_t d) {
  return SetComInfo(Lib(), serial, a, text, c, d);
}

}  // extern "C"
