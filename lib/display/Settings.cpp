/*
 * Turns each query or setting of a logger into a numbered command and unpacks the reply into the
 * caller's outputs. Arguments are checked before anything is sent, so a bad pointer or range gives
 * QVDISPLAY_ARGUMENT_ERR without reaching the logger. Simple calls go through Library::Command,
 * while those with several exchanges, and the sensor's Modbus calls, open a Library::Session and
 * test its status first. Expected reply lengths are 7 bytes plus the data, so a bare
 * acknowledgement is 7. The model held by the Library decides channel counts and a few limits.
 */
#include "lib/display/Settings.h"

#include <cmath>
#include <cstring>

#include "base/ByteChecks.h"

namespace quorvel::display {
namespace {

constexpr int32_t kWait = 100;
// This is 500, five times kWait, used where the command concerns the CO2 sensor: automatic
// calibration and air pressure.
constexpr int32_t kSensorWait = 0x1F4;

// dK: byte K of the reply's data; wK: its 16-bit word K; D(K): the 32-bit value at dK.
int16_t W(const Reply& r, int k) {
  // k counts words here but bytes in D, so W(r, 2) starts at byte 4, right behind the value of
  // D(r, 0). The cast makes the word signed: 0xFFFF reads as -1.
  return static_cast<int16_t>(Le16(r.data() + 2 * k));
}
int32_t D(const Reply& r, int k) {
  return static_cast<int32_t>(Le32(r.data() + k));
}

// Checks the pointers of the array, not the array itself, which must hold count entries. A count
// of 0 passes.
bool AllSet(int16_t* const* outputs, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!outputs[i]) return false;
  return true;
}

}  // namespace

int32_t GetRadioCommSettings(Library& lib, uint32_t serial, int32_t* const* flags, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    if (!flags[i]) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // One data byte per flag: two flags expect 9 bytes. The outputs stay untouched when the command
  // fails.
  if (const int32_t rc = lib.Command(serial, 0x21, 0, nullptr, 0, 7 + count, kWait, &r); rc != 0) return rc;
  for (int32_t i = 0; i < count; ++i) *flags[i] = r.data()[i] != 0 ? 1 : 0;
  return 0;
}

int32_t SetRadioCommSettings(Library& lib, uint32_t serial, int32_t a, int32_t b) {
  const uint8_t data[2] = {static_cast<uint8_t>(a == 1), static_cast<uint8_t>(b == 1)};
  Reply r;
  return lib.Command(serial, 0x20, 0, data, 2, 7, kWait, &r);
}

int32_t RecStop(Library& lib, uint32_t serial) {
  Reply r;
  return lib.Command(serial, 0x32, 0, nullptr, 0, 7, kWait, &r);
}

int32_t GetCurrent(Library& lib, uint32_t serial, int16_t* const* outputs) {
  // The channel count stands for the kind of logger: four channels mean six current values,
  // otherwise three.
  const bool light = lib.model().channels == 4;
  const int32_t count = light ? 6 : 3;
  if (!AllSet(outputs, count)) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // 19 is 7 plus six words. The 15 of the other models is 7 plus four words, of which the first
  // three are used.
  if (const int32_t rc = lib.Command(serial, 0x33, 0, nullptr, 0, light ? 19 : 15, kWait, &r); rc != 0)
    return rc;
  // Entry i is the reply word for output i, so the third output comes from word 4 and the fifth
  // from word 2.
  static const int kLightWords[] = {0, 1, 4, 5, 2, 3};
  for (int32_t i = 0; i < count; ++i) *outputs[i] = W(r, light ? kLightWords[i] : i);
  return 0;
}

int32_t GetRecNum(Library& lib, uint32_t serial, int16_t* count) {
  if (!count) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // The logger counts readings over all channels. The total is divided while still unsigned: 40000
  // on four channels gives 10000, where a signed word would have turned negative. Even 65535 / 3 =
  // 21845 fits the output.
  if (const int32_t rc = lib.Command(serial, 0x34, 0, nullptr, 0, 9, kWait, &r); rc != 0) return rc;
  *count = static_cast<int16_t>(Le16(r.data()) / lib.model().channels);
  return 0;
}

int32_t GetMacCode(Library& lib, uint32_t serial, int16_t* code) {
  if (!code) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // The same reply carries the model code in word 0 and the firmware version in word 3, which the
  // version calls read.
  if (const int32_t rc = lib.Command(serial, 0x35, 0, nullptr, 0, 15, kWait, &r); rc != 0) return rc;
  *code = W(r, 0);
  return 0;
}

int32_t GetFirmVersionLight(Library& lib, uint32_t serial, int16_t* ver0, int16_t* ver1, int16_t* ver2,
                            int16_t* ver3, int32_t* x1, int32_t* x2, int32_t* x3) {
  if (!ver0 || !ver1 || !ver2 || !ver3 || !x1 || !x2 || !x3) return QVDISPLAY_ARGUMENT_ERR;
  // All four exchanges run in this one session.
  Library::Session session(lib, serial);
  if (session.status() != 0) return session.status();
  Reply r;
  if (const int32_t rc = session.Exchange(0x35, 0, nullptr, 0, 15, kWait, &r); rc != 0) return rc;
  *ver0 = W(r, 3);
  // Sub-code 1 fills ver2 and x2, sub-code 2 ver1 and x1; a failed step
  // gives zeros and the call goes on.
  struct Step {
    uint8_t subCode;
    int16_t* ver;
    int32_t* x;
  };
  // The list pairs each sub-code with its outputs; 1 belongs to ver2 and 2 to ver1, so it must not
  // be sorted into parameter order.
  for (const Step& step : {Step{1, ver2, x2}, Step{2, ver1, x1}, Step{3, ver3, x3}}) {
    // The 13 bytes are 7 plus a 32-bit value and the word behind it.
    if (session.Exchange(0x35, step.subCode, nullptr, 0, 13, kWait, &r) == 0) {
      *step.ver = W(r, 2);
      *step.x = D(r, 0);
    } else {
      *step.ver = 0;
      *step.x = 0;
    }
  }
  // Also reached when all three steps failed; zeros in the outputs are then the caller's only
  // sign.
  return 0;
}

int32_t GetFirmVersionCo2(Library& lib, uint32_t serial, int16_t* ver0) {
  if (!ver0) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x35, 0, nullptr, 0, 15, kWait, &r); rc != 0) return rc;
  *ver0 = W(r, 3);
  return 0;
}

int32_t GetRfVersion(Library& lib, uint32_t serial, int16_t* ver, int32_t* x) {
  if (!ver || !x) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // The same query as sub-code 3 in GetFirmVersionLight, but here a failure is returned and the
  // outputs are left alone.
  if (const int32_t rc = lib.Command(serial, 0x35, 3, nullptr, 0, 13, kWait, &r); rc != 0) return rc;
  *x = D(r, 0);
  *ver = W(r, 2);
  return 0;
}

int32_t SetUnit(Library& lib, uint32_t serial, uint8_t unit) {
  if (unit > 1) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  return lib.Command(serial, 0x37, 0, &unit, 1, 7, kWait, &r);
}

int32_t SetDspLight(Library& lib, uint32_t serial, uint8_t a, uint8_t b) {
  // b is free unless a is 0: (0, 1) passes, (0, 0) and (7, 1) are refused.
  if (a > 6 || (a == 0 && b == 0)) return QVDISPLAY_ARGUMENT_ERR;
  const uint8_t data[2] = {a, b};
  Reply r;
  return lib.Command(serial, 0x38, 0, data, 2, 7, kWait, &r);
}

int32_t SetDspCo2(Library& lib, uint32_t serial, uint8_t mode) {
  if (mode > 2) return QVDISPLAY_ARGUMENT_ERR;
  // Only the first byte is the caller's choice; the second is fixed at 3.
  const uint8_t data[2] = {mode, 3};
  Reply r;
  return lib.Command(serial, 0x38, 0, data, 2, 7, kWait, &r);
}

// words[i] names the reply word for output i, and reply is the full expected length. It must cover
// the highest word used: index 3 needs at least 7 + 2 * 4 = 15.
int32_t GetBattery(Library& lib, uint32_t serial, int16_t* const* outputs, const int32_t* words,
                   int32_t count, int32_t reply) {
  if (!AllSet(outputs, count)) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x39, 0, nullptr, 0, reply, kWait, &r); rc != 0) return rc;
  for (int32_t i = 0; i < count; ++i) *outputs[i] = W(r, words[i]);
  return 0;
}

int32_t SwitchLock(Library& lib, uint32_t serial, uint8_t lock) {
  // Only models with lockZeroOrOne limit the value; for the others the byte goes out as given.
  if (lib.model().lockZeroOrOne && lock > 1) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  return lib.Command(serial, 0x3A, 0, &lock, 1, 7, kWait, &r);
}

int32_t GetChName(Library& lib, uint32_t serial, char* const* names) {
  const int32_t count = lib.model().channels;
  for (int32_t i = 0; i < count; ++i)
    if (!names[i]) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // 71 is 7 plus four areas of 16 bytes. The length is the same for three-channel models, which
  // copy only the first three.
  if (const int32_t rc = lib.Command(serial, 0x51, 0, nullptr, 0, 71, kWait, &r); rc != 0) return rc;
  for (int32_t i = 0; i < count; ++i) std::memcpy(names[i], r.data() + 16 * i, 16);
  return 0;
}

int32_t SetChName(Library& lib, uint32_t serial, const char* const* names) {
  const int32_t count = lib.model().channels;
  // Zeroed so that short names are padded and the fourth area stays empty on a three-channel
  // model.
  uint8_t data[64] = {};
  for (int32_t i = 0; i < count; ++i) {
    if (!names[i]) return QVDISPLAY_ARGUMENT_ERR;
    const size_t length = std::strlen(names[i]);
    // A name of 16 characters is allowed and fills its area with no terminator.
    if (length > 16) return QVDISPLAY_ARGUMENT_ERR;
    std::memcpy(data + 16 * i, names[i], length);
  }
  Reply r;
  return lib.Command(serial, 0x50, 0, data, sizeof data, 7, kWait, &r);
}

int32_t GetCalibration(Library& lib, uint32_t serial, uint8_t subCode, int32_t* a, int16_t* const* values,
                       int32_t count) {
  if (!a || !AllSet(values, count)) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x5C, subCode, nullptr, 0, 19, kWait, &r); rc != 0) return rc;
  *a = D(r, 0);
  // The words start at index 2, behind the 32-bit value. The 19-byte reply holds 12 data bytes, so
  // count may be at most 4.
  for (int32_t i = 0; i < count; ++i) *values[i] = W(r, 2 + i);
  Pause(100);
  return 0;
}

int32_t SetCalibration(Library& lib, uint32_t serial, uint8_t subCode, int32_t a, const int16_t* values,
                       int32_t count) {
  // a and up to four 16-bit values fill the command's 12 bytes.
  uint8_t data[12] = {};
  // Four values end exactly at byte 4 + 2 * 4 = 12; a fifth would write past the array. With
  // fewer, the rest is sent as zeros.
  if (count < 0 || count > 4 || (count > 0 && !values)) return QVDISPLAY_ARGUMENT_ERR;
  PutLe32(data, static_cast<uint32_t>(a));
  for (int32_t i = 0; i < count; ++i) PutLe16(data + 4 + 2 * i, static_cast<uint16_t>(values[i]));
  Reply r;
  const int32_t rc = lib.Command(serial, 0x5B, subCode, data, sizeof data, 7, 10000, &r);
  if (rc == 0) Pause(100);
  return rc;
}

int32_t GetHistory(Library& lib, uint32_t serial, uint8_t subCode, uint8_t* out80) {
  if (!out80) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x5E, subCode, nullptr, 0, 87, kWait, &r); rc != 0) return rc;
  std::memcpy(out80, r.data(), 80);
  return 0;
}

int32_t SetHistory(Library& lib, uint32_t serial, uint8_t subCode, const uint8_t* in80) {
  if (!in80) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  // The wait comes from the model, unlike the fixed one in SetCalibration.
  const int32_t rc = lib.Command(serial, 0x5D, subCode, in80, 80, 7, lib.model().historyWriteWait, &r);
  if (rc == 0) Pause(100);
  return rc;
}

int32_t GetComInfo(Library& lib, uint32_t serial, int32_t* a, int32_t* b, char* c, char* d) {
  if (!a || !b || !c || !d) return QVDISPLAY_ARGUMENT_ERR;
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x61, 0, nullptr, 0, 25, kWait, &r); rc != 0) return rc;
  // a and b must each have room for two values. The 18 data bytes are four 32-bit values at 0, 4,
  // 8 and 12, then two single bytes.
  a[0] = D(r, 0);
  a[1] = D(r, 4);
  b[0] = D(r, 8);
  b[1] = D(r, 12);
  *c = static_cast<char>(r.data()[16]);
  *d = static_cast<char>(r.data()[17]);
  return 0;
}

int32_t SetComInfo(Library& lib, uint32_t serial, const int32_t* a, const char* text, uint8_t c, uint8_t d) {
  if (!a || !text) return QVDISPLAY_ARGUMENT_ERR;
  const size_t length = std::strlen(text);
  if (length < 1 || length > 8) return QVDISPLAY_ARGUMENT_ERR;
  // Layout: two 32-bit values, an 8-byte text field padded with zeros, then c and d at 16 and 17.
  uint8_t data[18] = {};
  PutLe32(data, static_cast<uint32_t>(a[0]));
  PutLe32(data + 4, static_cast<uint32_t>(a[1]));
  std::memcpy(data + 8, text, length);
  data[16] = c;
  data[17] = d;
  Reply r;
  return lib.Command(serial, 0x60, 0, data, sizeof data, 7, 2000, &r);
}

int32_t GetMacName(Library& lib, uint32_t serial, char* name32) {
  if (!name32) return QVDISPLAY_ARGUMENT_ERR;
  Library::Session session(lib, serial);
  if (session.status() != 0) return session.status();
  Reply r;
  if (const int32_t rc = session.Exchange(0x61, 1, nullptr, 0, 25, kWait, &r); rc != 0) return rc;
  // Both halves are collected here first, so name32 is either filled completely or not touched.
  char name[32];
  std::memcpy(name, r.data(), 16);
  if (const int32_t rc = session.Exchange(0x61, 0, nullptr, 0, 25, kWait, &r); rc != 0) return rc;
  std::memcpy(name + 16, r.data(), 16);
  std::memcpy(name32, name, 32);
  return 0;
}

int32_t SetMacName(Library& lib, uint32_t serial, const char* name) {
  if (!name) return QVDISPLAY_ARGUMENT_ERR;
  const size_t length = std::strlen(name);
  if (length < 1 || length > 32) return QVDISPLAY_ARGUMENT_ERR;
  uint8_t full[32] = {};
  std::memcpy(full, name, length);
  Library::Session session(lib, serial);
  if (session.status() != 0) return session.status();
  Reply r;
  for (uint8_t part = 0; part < 2; ++part) {
    uint8_t data[18] = {};
    std::memcpy(data, full + 16 * part, 16);
    // Sub-code 1 carries the first half and 0 the second, matching GetMacName. A name of 20
    // characters sends 16, then 4 with 12 zeros. The last two of the 18 bytes stay 0.
    if (const int32_t rc = session.Exchange(0x60, part == 0 ? 1 : 0, data, sizeof data, 7, kWait, &r);
        rc != 0)
      return rc;
  }
  return 0;
}

// ---- the CO2 sensor's Modbus register 0x1F (automatic calibration)

namespace {

constexpr uint8_t kSlave = 0xFE;
constexpr uint16_t kAutoCalibRegister = 0x001F;
// The register value that means on. The getter reports 1 for exactly this value and 0 for any
// other.
constexpr uint16_t kAutoCalibOn = 180;

// Writes 8 bytes to frame. For function 0x03 the value is the number of registers to read, for
// 0x06 the value to store.
void PutModbus(uint8_t* frame, uint8_t function, uint16_t value) {
  frame[0] = kSlave;
  frame[1] = function;
  frame[2] = static_cast<uint8_t>(kAutoCalibRegister >> 8);
  frame[3] = static_cast<uint8_t>(kAutoCalibRegister);
  frame[4] = static_cast<uint8_t>(value >> 8);
  frame[5] = static_cast<uint8_t>(value);
  // The checksum covers the six bytes before it and goes low byte first, while the register and
  // value above go high byte first, as Modbus requires.
  const uint16_t crc = Crc16Modbus({frame, 6});
  frame[6] = static_cast<uint8_t>(crc);
  frame[7] = static_cast<uint8_t>(crc >> 8);
}

// Reads two bytes beyond length, where the checksum stands.
bool ModbusCrcAt(const uint8_t* d, size_t length) {
  const uint16_t crc = Crc16Modbus({d, length});
  return d[length] == static_cast<uint8_t>(crc) && d[length + 1] == static_cast<uint8_t>(crc >> 8);
}

}  // namespace

int32_t GetAutoCalibSetting(Library& lib, uint32_t serial, int32_t* on) {
  if (!on) return QVDISPLAY_ARGUMENT_ERR;
  uint8_t request[8];
  PutModbus(request, 0x03, 1);
  Library::Session session(lib, serial);
  if (session.status() != 0) return session.status();
  Reply r;
  // The sensor's answer is tested before the frame's length.
  if (const int32_t rc = session.Exchange(0xA6, 0, request, 8, 14, kSensorWait, &r, false); rc != 0)
    return rc;
  const uint8_t* d = r.data();
  // A read answer is address, function, byte count 2 and two value bytes, so the checksum follows
  // at byte 5. These 7 bytes plus the usual 7 make the 14 tested next.
  if (!ModbusCrcAt(d, 5) || d[0] != kSlave || d[1] != 0x03 || d[2] != 0x02) return -22;
  if (r.size != 14) return QVDISPLAY_RCV_SIZE_ERR;
  *on = (d[3] << 8 | d[4]) == kAutoCalibOn ? 1 : 0;
  return 0;
}

int32_t SetAutoCalibSetting(Library& lib, uint32_t serial, uint32_t setting) {
  uint8_t request[8];
  PutModbus(request, 0x06, setting == 1 ? kAutoCalibOn : 0);
  Library::Session session(lib, serial);
  if (session.status() != 0) return session.status();
  Reply r;
  if (const int32_t rc = session.Exchange(0xA6, 0, request, 8, 15, kSensorWait, &r, false); rc != 0)
    return rc;
  const uint8_t* d = r.data();
  // A Modbus write answer has the form of the request: six bytes and the checksum, hence 8 + 7 =
  // 15 in all.
  if (!ModbusCrcAt(d, 6) || d[0] != kSlave || d[1] != 0x06) return -22;
  if (r.size != 15) return QVDISPLAY_RCV_SIZE_ERR;
  return 0;
}

// ---- air pressure

bool AirPressureValues(int32_t pressure, int16_t* p1, uint16_t* p2) {
  // pressure is in 0.1 kPa, and f is 1 at 101.325 kPa. For 1013, f is 0.9996, which gives p1 =
  // trunc(1.56) = 1 and p2 = trunc(10004.0016) = 10004.
  const double f = 1 + (pressure / 10.0 - 101.325) * 0.016;
  // A factor of 0 or less would divide by zero or store a negative p2.
  if (!(f > 0)) return false;
  const double v1 = std::trunc(10 * (390 - 390 * f));
  const double v2 = std::trunc(10000 / f);
  // Checked as doubles because converting an out-of-range double to an integer is undefined. Low
  // pressures fail on p2: 483 gives about 65963, while 484 gives about 65274 and passes. High ones
  // fail on the lower limit of p1.
  if (v1 < INT16_MIN || v1 > INT16_MAX || v2 > UINT16_MAX) return false;
  *p1 = static_cast<int16_t>(v1);
  *p2 = static_cast<uint16_t>(v2);
  return true;
}

int32_t AirPressureFromValue(int16_t p1) {
  const double p = ((390 - p1 / 10.0) / 390 - 1) / 0.016 + 101.325;
  // Adding 0.5 makes up for the truncation of p1. A pressure of 1100 is stored as -541, which
  // converts back to about 1099.95; without the 0.5 it would read 1099.
  return static_cast<int32_t>(std::trunc(p * 10 + 0.5));
}

int32_t GetAirPressureSetting(Library& lib, uint32_t serial, int32_t* pressure) {
  if (!pressure) return QVDISPLAY_ARGUMENT_ERR;
  // The read also sends 16 data bytes, all zero; sub-code 0 reads and 1 writes.
  const uint8_t zeros[16] = {};
  Reply r;
  if (const int32_t rc = lib.Command(serial, 0x5F, 0, zeros, 16, 23, kSensorWait, &r); rc != 0) return rc;
  *pressure = AirPressureFromValue(W(r, 0));
  return 0;
}

int32_t SetAirPressureSetting(Library& lib, uint32_t serial, int32_t pressure) {
  int16_t p1 = 0;
  uint16_t p2 = 0;
  if (!AirPressureValues(pressure, &p1, &p2)) return QVDISPLAY_ARGUMENT_ERR;
  uint8_t data[16] = {};
  // The cast keeps the bit pattern of a negative p1, so -541 is sent as 0xFDE3.
  // GetAirPressureSetting reads it back as signed.
  PutLe16(data, static_cast<uint16_t>(p1));
  PutLe16(data + 2, p2);
  Reply r;
  return lib.Command(serial, 0x5F, 1, data, sizeof data, 23, kSensorWait, &r);
}

}  // namespace quorvel::display
