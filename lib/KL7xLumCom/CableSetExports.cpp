// Recording-start and setting exports of the two cable families. Each speaks
// framed commands whose replies carry only the sum; the recording starts run
// sequences of them.
#include <cstring>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "platform/Clock.h"

namespace kl = quorvel::kl7x;
namespace cmd = quorvel::kl7x::cmd;
using kl::Error;
using kl::Finish;
using kl::FramedCommand;

namespace {

using Bytes = std::vector<uint8_t>;

// Time-outs in milliseconds. A serial export applies its value to both steps of the exchange, a
// USB export to the cable time-out of the first step. kShort is used by the serial exports and
// kCable by the USB ones, while kLong and kCheck serve both, so changing either of those two moves
// both families.
constexpr int32_t kShort = 2000;
constexpr int32_t kCable = 1000;
constexpr int32_t kLong = 10000;
constexpr int32_t kCheck = 5000;

// Parentheses matter here: braces would pick the initializer-list constructor, whose elements
// would be n and 0 rather than n zero bytes. The length is part of what is sent, as some commands
// carry two zeros, some four and some no data at all.
Bytes Zeros(size_t n) {
  return Bytes(n, 0);
}

// A null pointer yields an empty vector, which Have then turns into a refusal. For any other
// pointer the caller must provide at least n readable bytes, because the length cannot be checked
// from here.
Bytes Copy(const void* from, size_t n) {
  if (!from) return {};
  const auto* p = static_cast<const uint8_t*>(from);
  return Bytes(p, p + n);
}

// Lays the value out with the lowest byte first, whatever the byte order of the host: 0x12345678
// becomes 78 56 34 12.
Bytes Le32Bytes(uint32_t v) {
  Bytes b(4);
  kl::PutLe32(b.data(), v);
  return b;
}

// N is deduced from the block builder's return type, so the length of the payload follows the
// array size and is not stated again at the call.
template <size_t N>
Bytes Block(const std::array<uint8_t, N>& b) {
  return Bytes(b.begin(), b.end());
}

// Serial form: wake byte, both steps within timeoutMs, the port closed after.
int32_t SerialSet(const FramedCommand& c, uint8_t sub, const Bytes& data, int32_t timeoutMs) {
  // Cleared before the exchange so that the record afterwards describes this command alone. UsbSet
  // has no such step of its own.
  Error().Clear();
  return Finish(kl::serial::Exchange(c, sub, data, timeoutMs, nullptr));
}

// USB form: (cable init,) break, first step within the cable time-out.
int32_t UsbSet(const FramedCommand& c, uint8_t sub, const Bytes& data, int32_t cableTimeoutMs, bool init) {
  // The init flag goes last to the exchange. Steps that continue a sequence pass false so that the
  // cable is not initialised again between them.
  return Finish(kl::usb::Exchange(c, sub, data, cableTimeoutMs, nullptr, init));
}

// A serial export refused before it sent anything.
int32_t Refuse() {
  Error().Clear();
  return Finish(false);
}

// A block argument that must be there: a missing one fails before anything is sent.
bool Have(const Bytes& data, size_t n) {
  // Copy returns either exactly n bytes or none, so this comparison detects a null pointer and
  // nothing else. With a null memo the size is 0, 0 != 64 holds and the export refuses; a caller's
  // buffer that is too short goes unnoticed.
  return data.size() == n;
}

// Starts a 77i recording in two exchanges. The settings block is built from the header just read
// together with the caller's start values, so the read has to come first, and when it fails no
// settings are sent. The four serial 77i exports differ only in the builder that makes the start
// argument.
int32_t Serial77i(const kl::Start77i& start) {
  Error().Clear();
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL76C_Get7sHeader_LumCom(io, &header, 1)) return Finish(false);
  const auto block = kl::Start77iBlock(header.bytes, start);
  return Finish(kl::serial::Exchange(cmd::kRecordSettings, 0, Block(block), kShort, nullptr));
}

// USB counterpart of Serial77i with the same order of header read, block and settings. The
// settings step passes false for init because the header exchange has just used the cable.
int32_t Usb77i(const kl::Start77i& start) {
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL76U_Get7sHeader_LumCom(io, &header)) return Finish(false);
  const auto block = kl::Start77iBlock(header.bytes, start);
  return UsbSet(cmd::kRecordSettings, 0, Block(block), kCable, false);
}

// Must agree with the choice of command in the two 7s start exports: a nonzero a15 goes with
// kStartAt and travels as four bytes, while 0 goes with kStart and two zero bytes. For a15 = 16
// the data is 10 00 00 00. Changing one test without the other would pair a command with data of
// the wrong length.
Bytes StartData(uint32_t a15) {
  return a15 != 0 ? Le32Bytes(a15) : Zeros(2);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- serial cable

int32_t QvKL76C_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                     int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                     uint32_t a11, int32_t a12) {
  const auto block = kl::W7SettingsBlock(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
  return SerialSet(cmd::kRecordSettings, 0, Block(block), kShort);
}

int32_t QvKL76C_GetW7RecStop_LumCom(void) {
  return SerialSet(cmd::kStop, 0, Zeros(2), kShort);
}

// The last argument of the exchange keeps the port open, so it is the inverse of close: 0 leaves
// the port open for a following command and any other value lets it be closed. The 7s start
// sequence relies on the 0 form.
int32_t QvKL76C_Get7sRecStop_LumCom(int32_t close) {
  Error().Clear();
  return Finish(kl::serial::Exchange(cmd::kStop, 0, Zeros(2), kShort, nullptr, true, close == 0));
}

// Runs five steps in a fixed order: header read, recording stop, table permit, settings, start.
// Each step runs only if the one before succeeded. Nothing is rolled back, so a failure after the
// stop leaves the logger stopped, and a failure of the last step leaves it with the new settings
// but without a started recording.
int32_t QvKL76C_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        int32_t a11, int32_t a12, int32_t a13, int32_t a14, uint32_t a15) {
  Error().Clear();
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL76C_Get7sHeader_LumCom(io, &header, 0)) return Finish(false);
  // Pauses separate the header read from the stop, the stop from the permit and the settings from
  // the start. The settings follow the permit without a pause.
  quorvel::platform::Wait(100);
  if (!QvKL76C_Get7sRecStop_LumCom(0)) return Finish(false);
  quorvel::platform::Wait(100);
  if (!kl::serial::Exchange(cmd::kTablePermit, 0, Zeros(2), kShort, nullptr, true, true))
    return Finish(false);
  // The settings block takes in header bytes as well as the caller's arguments, which is why the
  // header had to be read at the top. The result is held in a local because the next call receives
  // a pointer into it.
  const auto d = kl::HeaderBytesOf7s(header.bytes);
  const auto block =
      kl::Settings7sBlock(d.data(), a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  // The one exchange here that passes false before the keep-open flag, as it follows directly on
  // the permit, which left the port open. The port is to stay open for the start, so the failure
  // path has to close it itself.
  if (!kl::serial::Exchange(cmd::kSettings7s, 0, Block(block), kShort, nullptr, false, true)) {
    kl::serial::Close();
    return Finish(false);
  }
  quorvel::platform::Wait(100);
  const FramedCommand& start = a15 != 0 ? cmd::kStartAt : cmd::kStart;
  // Uses the default form of the exchange, which closes the port afterwards and so ends the chain
  // of steps that kept it open.
  return Finish(kl::serial::Exchange(start, 0, StartData(a15), kShort, nullptr));
}

int32_t QvKL76C_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11) {
  return Serial77i(kl::Base77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11));
}

int32_t QvKL76C_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12) {
  return Serial77i(kl::Electric77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12));
}

int32_t QvKL76C_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11, int32_t a12, int32_t a13,
                                             int32_t a14) {
  return Serial77i(kl::Volt77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14));
}

// Takes one more signed argument than the other 77i starts before the unsigned one, which is
// therefore a12 here and a11 in Base, Electric and Volt. Keep this shift in mind when copying a
// call between them.
int32_t QvKL76C_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                              int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                              int32_t a10, int32_t a11, uint32_t a12, int32_t a13,
                                              int32_t a14, int32_t a15) {
  return Serial77i(kl::Pulse77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}

int32_t QvKL76C_Get7sClearArmTime_LumCom(void) {
  return SerialSet(cmd::kClearArmTime, 0, Zeros(2), kShort);
}

// Just the low eight bits of value are sent, followed by a zero byte, without a range check: 256
// would go out as 0.
int32_t QvKL76C_SetW7PTSensor_LumCom(int32_t value) {
  return SerialSet(cmd::kSensorSelect, 0, {static_cast<uint8_t>(value), 0}, kShort);
}

// Sends the very same command as the sensor selection, so a change to that export changes this one
// too.
int32_t QvKL76C_SetW7LCDDisp_LumCom(int32_t value) {
  return QvKL76C_SetW7PTSensor_LumCom(value);
}

int32_t QvKL76C_GetW7MemoWriteAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Refuse();
  return SerialSet(cmd::kMemoWriteAll, 0, data, kLong);
}

// Address and value each occupy the low byte of a pair: address 5 with value 0x41 is sent as 05 00
// 41 00. Both are cut to eight bits.
int32_t QvKL76C_Set7iUserMemo_LumCom(int32_t addr, int32_t value) {
  return SerialSet(cmd::kUserMemoWrite, 0, {static_cast<uint8_t>(addr), 0, static_cast<uint8_t>(value), 0},
                   kShort);
}

int32_t QvKL76C_Set7iUserMemoAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Refuse();
  return SerialSet(cmd::kUserMemoWriteAll, 0, data, kShort);
}

// The sub argument travels in the command's sub byte and the id as four data bytes. The certify
// export below has the same shape and differs in the command alone.
int32_t QvKL76C_Set7iSecID_LumCom(int32_t sub, uint32_t id) {
  return SerialSet(cmd::kSecIdSet, static_cast<uint8_t>(sub), Le32Bytes(id), kShort);
}

int32_t QvKL76C_Certifc7iSecID_LumCom(int32_t sub, uint32_t id) {
  return SerialSet(cmd::kSecIdCertify, static_cast<uint8_t>(sub), Le32Bytes(id), kShort);
}

int32_t QvKL76C_Set7iIrDAEnable_LumCom(int32_t value) {
  return SerialSet(cmd::kIrDASet, 0, {static_cast<uint8_t>(value), 0, 0, 0}, kShort);
}

int32_t QvKL76C_Set77iAdjustment_LumCom(const void* adj) {
  const Bytes data = Copy(adj, 12);
  if (!Have(data, 12)) return Refuse();
  return SerialSet(cmd::kAdjustmentSet, 0, data, kLong);
}

// The entry number is carried by the sub byte and not by the 40 data bytes, so index is cut to
// eight bits and 256 would address entry 0.
int32_t QvKL76C_Set77iAdjustmentHist_LumCom(const void* entry, int32_t index) {
  const Bytes data = Copy(entry, 40);
  if (!Have(data, 40)) return Refuse();
  return SerialSet(cmd::kAdjustHistSet, static_cast<uint8_t>(index), data, kLong);
}

int32_t QvKL76C_Set77iAplMemoAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Refuse();
  return SerialSet(cmd::kAplMemoWriteAll, 0, data, kLong);
}

int32_t QvKL76C_Set77iSensor_LumCom(const void* setting) {
  const Bytes data = Copy(setting, 4);
  if (!Have(data, 4)) return Refuse();
  return SerialSet(cmd::kSensorSet, 0, data, kLong);
}

int32_t QvKL76C_Set77iInitSensorSettings_LumCom(void) {
  return SerialSet(cmd::kInitSensors, 0, {0x00, 0x04, 0x07, 0x05}, kLong);
}

// Same command and data as the export above; the sub byte 0xB5 instead of 0 is all that selects
// the pulse variant.
int32_t QvKL76C_Set77iInitPulseSensorSettings_LumCom(void) {
  return SerialSet(cmd::kInitSensors, 0xB5, {0x00, 0x04, 0x07, 0x05}, kLong);
}

int32_t QvKL76C_SetW77iCheckModeON_LumCom(void) {
  return SerialSet(cmd::kCheckModeOn, 0, {0x00, 0x04, 0x02, 0x04}, kCheck);
}

int32_t QvKL76C_SetW77iCheckModeOFF_LumCom(void) {
  return SerialSet(cmd::kCheckModeOff, 0, Zeros(4), kCheck);
}

// The pointer is tested before Copy because block->bytes must not be formed from a null block, so
// Copy's own null test would come too late. Exactly 46 bytes go out on this cable, while the USB
// form pads them.
int32_t QvKL76C_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block) {
  if (!block) return Refuse();
  return SerialSet(cmd::kEepromCheckSet, 0, Copy(block->bytes, 46), kCheck);
}

// ---------------------------------------------------------------- USB cable

int32_t QvKL76U_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                     int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                     uint32_t a11, int32_t a12) {
  const auto block = kl::W7SettingsBlock(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12);
  return UsbSet(cmd::kRecordSettings, 0, Block(block), kCable, true);
}

// Sends no data and skips the cable init, whereas the 7s stop below sends two zero bytes and does
// initialise the cable. The two are not interchangeable, and the 7s start sequence uses the
// latter.
int32_t QvKL76U_GetW7RecStop_LumCom(void) {
  return UsbSet(cmd::kStop, 0, {}, kCable, false);
}

int32_t QvKL76U_Get7sRecStop_LumCom(void) {
  return UsbSet(cmd::kStop, 0, Zeros(2), kCable, true);
}

// Same five steps as the serial start set, but without pauses. The short-circuit keeps the order:
// the stop runs only after a good header read, and the permit only after a good stop. As on the
// serial side, a failure after the stop leaves the recording stopped.
int32_t QvKL76U_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        int32_t a11, int32_t a12, int32_t a13, int32_t a14, uint32_t a15) {
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL76U_Get7sHeader_LumCom(io, &header) || !QvKL76U_Get7sRecStop_LumCom() ||
      !QvKL76U_Get7sTableWrPermit_LumCom())
    return Finish(false);
  const auto d = kl::HeaderBytesOf7s(header.bytes);
  const auto block =
      kl::Settings7sBlock(d.data(), a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15);
  // Returns a plain 0 because UsbSet has already passed the failed result through Finish.
  if (!UsbSet(cmd::kSettings7s, 0, Block(block), kCable, false)) return 0;
  const FramedCommand& start = a15 != 0 ? cmd::kStartAt : cmd::kStart;
  return UsbSet(start, 0, StartData(a15), kCable, false);
}

int32_t QvKL76U_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11) {
  return Usb77i(kl::Base77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11));
}

int32_t QvKL76U_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12) {
  return Usb77i(kl::Electric77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12));
}

int32_t QvKL76U_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11, int32_t a12, int32_t a13,
                                             int32_t a14) {
  return Usb77i(kl::Volt77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14));
}

int32_t QvKL76U_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                              int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                              int32_t a10, int32_t a11, uint32_t a12, int32_t a13,
                                              int32_t a14, int32_t a15) {
  return Usb77i(kl::Pulse77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}

int32_t QvKL76U_Get7sClearArmTime_LumCom(void) {
  return UsbSet(cmd::kClearArmTime, 0, {}, kCable, true);
}

int32_t QvKL76U_SetW7PTSensor_LumCom(int32_t value) {
  return UsbSet(cmd::kSensorSelect, 0, {static_cast<uint8_t>(value), 0}, kCable, false);
}

int32_t QvKL76U_SetW7LCDDisp_LumCom(int32_t value) {
  return QvKL76U_SetW7PTSensor_LumCom(value);
}

// A null argument goes straight to Finish(false) here and in the other USB block exports, without
// the clearing that the serial Refuse does first.
int32_t QvKL76U_GetW7MemoWriteAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Finish(false);
  return UsbSet(cmd::kMemoWriteAll, 0, data, kLong, false);
}

int32_t QvKL76U_Set7iUserMemo_LumCom(int32_t addr, int32_t value) {
  return UsbSet(cmd::kUserMemoWrite, 0, {static_cast<uint8_t>(addr), 0, static_cast<uint8_t>(value), 0},
                kCable, true);
}

int32_t QvKL76U_Set7iUserMemoAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Finish(false);
  return UsbSet(cmd::kUserMemoWriteAll, 0, data, kCable, true);
}

int32_t QvKL76U_Set7iSecID_LumCom(int32_t sub, uint32_t id) {
  return UsbSet(cmd::kSecIdSet, static_cast<uint8_t>(sub), Le32Bytes(id), kCable, true);
}

int32_t QvKL76U_Certifc7iSecID_LumCom(int32_t sub, uint32_t id) {
  return UsbSet(cmd::kSecIdCertify, static_cast<uint8_t>(sub), Le32Bytes(id), kCable, true);
}

int32_t QvKL76U_Set7iIrDAEnable_LumCom(int32_t value) {
  return UsbSet(cmd::kIrDASet, 0, {static_cast<uint8_t>(value), 0, 0, 0}, kCable, true);
}

int32_t QvKL76U_Set77iAdjustment_LumCom(const void* adj) {
  const Bytes data = Copy(adj, 12);
  if (!Have(data, 12)) return Finish(false);
  return UsbSet(cmd::kAdjustmentSet, 0, data, kLong, true);
}

int32_t QvKL76U_Set77iAdjustmentHist_LumCom(const void* entry, int32_t index) {
  const Bytes data = Copy(entry, 40);
  if (!Have(data, 40)) return Finish(false);
  return UsbSet(cmd::kAdjustHistSet, static_cast<uint8_t>(index), data, kLong, true);
}

int32_t QvKL76U_Set77iAplMemoAll_LumCom(const void* memo) {
  const Bytes data = Copy(memo, 64);
  if (!Have(data, 64)) return Finish(false);
  return UsbSet(cmd::kAplMemoWriteAll, 0, data, kLong, true);
}

int32_t QvKL76U_Set77iSensor_LumCom(const void* setting) {
  const Bytes data = Copy(setting, 4);
  if (!Have(data, 4)) return Finish(false);
  return UsbSet(cmd::kSensorSet, 0, data, kLong, true);
}

int32_t QvKL76U_Set77iInitSensorSettings_LumCom(void) {
  return UsbSet(cmd::kInitSensors, 0, {0x00, 0x04, 0x07, 0x05}, kLong, true);
}

int32_t QvKL76U_Set77iInitPulseSensorSettings_LumCom(void) {
  return UsbSet(cmd::kInitSensors, 0xB5, {0x00, 0x04, 0x07, 0x05}, kLong, true);
}

int32_t QvKL76U_SetW77iCheckModeON_LumCom(void) {
  return UsbSet(cmd::kCheckModeOn, 0, {0x00, 0x04, 0x02, 0x04}, kCheck, true);
}

int32_t QvKL76U_SetW77iCheckModeOFF_LumCom(void) {
  return UsbSet(cmd::kCheckModeOff, 0, Zeros(4), kCheck, true);
}

// The 46 bytes of the block are followed by 18 zero bytes to make a payload of 64. The resize must
// come after the copy, which sets the length to 46.
int32_t QvKL76U_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block) {
  if (!block) return Finish(false);
  Bytes data = Copy(block->bytes, 46);
  data.resize(64, 0);
  return UsbSet(cmd::kEepromCheckSet, 0, data, kCheck, true);
}

}  // extern "C"

// Third step of the USB 7s start, sent after the stop and before the settings. It passes false for
// init because the stop has just initialised the cable.
int32_t QvKL76U_Get7sTableWrPermit_LumCom() {
  return UsbSet(cmd::kTablePermit, 0, Zeros(2), kCable, false);
}

// Same four-byte layout as the user memo write, but the arguments are already bytes, so nothing is
// cut off here.
int32_t QvKL76U_GetW7MemoWriteByte_LumCom(uint8_t addr, uint8_t value) {
  return UsbSet(cmd::kMemoWriteByte, 0, {addr, 0, value, 0}, kCable, false);
}
