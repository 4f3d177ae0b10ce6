// The collector families: each export calls one command of the serial
// (QvKL73C_) or USB (QvKL73U_) collector library and copies the answer out
// of that library's receive record. Every copy out of a buffer the
// collector library allocated is bounded by that buffer's size.
#include <algorithm>
#include <cstring>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Protocol.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "lib/collector/WKL73U_01_DLL.h"

namespace kl = quorvel::kl7x;
namespace S = wkl73c_rec;
namespace U = wkl73u_rec;
using kl::Error;
using kl::State;

namespace {

// Compared with the library's last state when a header read answers 0. It separates a header that
// did arrive, with no data behind it, from a read that failed.
constexpr int32_t kCollectorNoData = -116;  // the serial collector's state for a data header without data

// The record belongs to the collector library and is shared by its commands, so what a command
// left there has to be copied out before the next one. That is why the exports read it in the copy
// step that runs straight after their command.
const uint8_t* Rs() {
  return GetRecvAllData()->bytes;
}
// Counterpart of Rs for the USB library, which keeps a record of its own. Its offsets come from
// namespace U and must not be mixed with those of S.
const uint8_t* Ru() {
  return GetRecvAllData_USB()->bytes;
}

// The wrapper's frame: the error record cleared, the command, -1000 when it
// failed, the copy when it succeeded; the command's result.
template <typename Call, typename Copy>
int32_t Wrap(Call call, Copy copy, bool clear = true) {
  // Passing clear as false keeps errors already recorded by earlier calls; both 7s start sets do
  // so. Any nonzero result counts as success, including a negative one, and is handed back
  // unchanged.
  if (clear) Error().Clear();
  const int32_t result = call();
  if (result != 0)
    copy();
  else
    Error().SetFailed();
  return result;
}

// For commands that answer nothing but their result: an empty lambda takes the place of the copy
// step.
template <typename Call>
int32_t Wrap(Call call, bool clear = true) {
  return Wrap(
      call, [] {}, clear);
}

// The USB connection calls around a command: I before, E after.
template <typename Call, typename Copy>
int32_t WrapUsb(bool init, bool end, Call call, Copy copy, bool clear = true) {
  // The copy runs inside Wrap and therefore before the connection is ended, while the record still
  // holds this command's answer. The end call is made after a failed command as well, so a caller
  // passing true for end does not have to clean up.
  if (init) DllInitFunc_USB();
  const int32_t result = Wrap(call, copy, clear);
  if (end) DllEndFunc_USB();
  return result;
}

template <typename Call>
int32_t WrapUsb(bool init, bool end, Call call, bool clear = true) {
  return WrapUsb(
      init, end, call, [] {}, clear);
}

// A refused call: a missing output or argument.
int32_t Refuse() {
  // Clearing first leaves this failure as the only entry. No library call is made, so exports test
  // their arguments before opening a USB connection; otherwise a refusal would leave it open.
  Error().Clear();
  Error().SetFailed();
  return 0;
}

// Checks neither side: offset and length must lie within the receive record, and the caller's
// buffer must hold n bytes. Data from the library's allocated buffer goes through CopyBlock
// instead.
void CopyOut(void* to, const uint8_t* record, uint32_t at, size_t n) {
  std::memcpy(to, record + at, n);
}

// The 7s header record from the parsed header at `base` of a receive record.
void Fill7s(uint8_t* r, const uint8_t* rec, uint32_t base, bool usb) {
  // Most fields keep their offset. Bytes 39, 42, 43, 50, 51, 57, 67, 74 and 75 of the target are
  // not written and keep what the caller had there.
  const uint8_t* s = rec + base;
  std::memcpy(r + 0, s + 0, 2);
  std::memcpy(r + 2, s + 2, 8);
  r[10] = s[10];
  std::memcpy(r + 11, s + 11, 8);
  r[19] = s[19];
  std::memcpy(r + 20, s + 20, 12);
  std::memcpy(r + 32, s + 32, 2);
  r[34] = s[34];
  std::memcpy(r + 35, s + 35, 4);
  std::memcpy(r + 40, s + 40, 2);
  std::memcpy(r + 44, s + 44, 4);
  r[48] = s[48];
  r[49] = s[49];
  std::memcpy(r + 52, s + 52, 4);
  r[56] = s[56];
  // From here the two layouts part for two bytes: source 57 and 58 land at 58 and 59, leaving 57
  // as a gap. At offset 60 they agree again.
  r[58] = s[57];
  r[59] = s[58];
  std::memcpy(r + 60, s + 60, 2);
  std::memcpy(r + 62, s + 62, 2);
  r[64] = s[64];
  r[65] = s[65];
  r[66] = s[66];
  // This is the count that the 7s header exports read back at offset 68 to remember the length of
  // the download.
  std::memcpy(r + 68, s + 68, 2);
  std::memcpy(r + 70, s + 70, 2);
  std::memcpy(r + 72, s + 72, 2);
  // Copies from the target and not from the source: bytes 15 to 18 are the second half of the
  // eight bytes stored at 11, so this has to follow that copy. The USB form leaves bytes 76 to 79
  // untouched.
  if (!usb) std::memcpy(r + 76, r + 15, 4);
}

// Same source layout as Fill7s but a tighter target. Offsets agree up to 37, then the target
// closes up gaps of the source, so the two fill functions cannot share offsets.
void FillW7(uint8_t* r, const uint8_t* rec, uint32_t base) {
  const uint8_t* s = rec + base;
  std::memcpy(r + 0, s + 0, 2);
  std::memcpy(r + 2, s + 2, 8);
  r[10] = s[10];
  std::memcpy(r + 11, s + 11, 8);
  r[19] = s[19];
  std::memcpy(r + 20, s + 20, 12);
  std::memcpy(r + 32, s + 32, 2);
  r[34] = s[34];
  r[35] = s[35];
  r[36] = s[36];
  r[37] = s[37];
  // The first shifted field moves down by two, 40 to 38. From the next one on the shift is four:
  // 44 goes to 40, 52 to 48, 72 to 68.
  std::memcpy(r + 38, s + 40, 2);
  std::memcpy(r + 40, s + 44, 4);
  r[44] = s[48];
  r[45] = s[49];
  std::memcpy(r + 48, s + 52, 4);
  r[52] = s[56];
  r[53] = s[57];
  r[54] = s[58];
  std::memcpy(r + 56, s + 60, 2);
  std::memcpy(r + 58, s + 62, 2);
  r[60] = s[64];
  r[61] = s[65];
  r[62] = s[66];
  // Source offset 68 again, the same count as in Fill7s, but found at 64 in this record. The W7
  // header exports therefore pass 64 as countAt where the 7s ones pass 68.
  std::memcpy(r + 64, s + 68, 2);
  std::memcpy(r + 66, s + 70, 2);
  std::memcpy(r + 68, s + 72, 2);
}

// The legacy header record from the collector's data header (count at 68).
void FillLegacy(uint8_t* r, const uint8_t* rec, uint32_t base) {
  // Picks a subset of the data header into a much shorter record. Bytes 10, 25, 27, 30 and 31 are
  // not written; both callers zero the record first, so these read as 0.
  const uint8_t* s = rec + base;
  std::memcpy(r + 0, s + 0, 2);
  std::memcpy(r + 2, s + 2, 8);
  std::memcpy(r + 11, s + 20, 12);
  std::memcpy(r + 23, s + 32, 2);
  r[26] = s[37];
  std::memcpy(r + 28, s + 40, 2);
  std::memcpy(r + 32, s + 44, 4);
  r[36] = s[48];
  r[37] = s[49];
  // The count is stored twice, at 38 and at 40, from the same two source bytes.
  std::memcpy(r + 38, s + 68, 2);
  std::memcpy(r + 40, s + 68, 2);
}

// The header exports of both collectors: fill, remember the data length and
// end the connection as the serial collector needs it.
template <typename Fill>
int32_t SerialHeader(int16_t io[2], uint8_t* rec, int32_t keepOpen, uint32_t countAt, Fill fill) {
  Error().Clear();
  if (!io || !rec) return Refuse();
  // The cast through uint16_t prevents sign extension: an io[1] of -1 asks for 65535 and not for
  // 4294967295. The library may change its local copy, but nothing is written back to io here,
  // unlike in the USB form.
  uint32_t count = static_cast<uint16_t>(io[1]);
  const int32_t result = W7InitDataGet(&count, 0);
  if (result != 0) {
    fill(rec);
    // Taken from the record just filled and not from the receive record, which is why countAt
    // depends on the fill function. The raw data exports compare against this length to find the
    // last block, so a header read has to precede a download.
    State().rememberedLength = kl::Le16(rec + countAt);
  }
  // The connection ends at once when the caller does not want it kept or the read failed. A failed
  // read leaves both the caller's record and the remembered length as they were.
  if (keepOpen == 0 || result == 0) {
    DllEndFunc();
    if (result == 0) Error().SetFailed();
    return result;
  }
  // There is nothing to download, so the connection is ended although the caller asked to keep it.
  // The result remains nonzero, since the header itself was read; the added error tells the caller
  // that no data follows.
  if (State().rememberedLength == 0) {
    Error().AddFramed(kl::kErrNoData);
    DllEndFunc();
  }
  return result;
}

template <typename Fill>
int32_t UsbHeader(int16_t io[2], uint8_t* rec, int32_t keepOpen, uint32_t countAt, Fill fill) {
  Error().Clear();
  if (!io || !rec) return Refuse();
  // Opened after the argument test, so that a refused call has no connection to end.
  DllInitFunc_USB();
  uint16_t count = static_cast<uint16_t>(io[1]);
  const int32_t result = W7DataGetReq1_USB(count);
  // The count goes back to the caller before the result is looked at, so io[1] is updated after a
  // failed request too.
  io[1] = static_cast<int16_t>(count);
  if (result == 0) {
    Error().SetFailed();
    DllEndFunc_USB();
    return 0;
  }
  fill(rec);
  State().rememberedLength = kl::Le16(rec + countAt);
  // With keepOpen set, a length of 0 adds the no-data error but does not end the connection here,
  // whereas the serial form does.
  if (keepOpen == 0) {
    DllEndFunc_USB();
  } else if (State().rememberedLength == 0) {
    Error().AddFramed(kl::kErrNoData);
  }
  return result;
}

// Copies `n` bytes from `offset` of a buffer of `size` bytes, as far as both
// reach; false when nothing of the block is there.
bool CopyBlock(uint8_t* to, size_t n, const uint8_t* buffer, uint64_t size, uint64_t offset) {
  // The offset is tested first because size - offset is unsigned and would wrap if the offset lay
  // beyond the end. For n = 64, size = 100 and offset = 64, the last 36 bytes are copied and true
  // is returned. The rest of the target is not touched, so callers zero it beforehand.
  if (!buffer || offset >= size) return false;
  std::memcpy(to, buffer + offset, static_cast<size_t>(std::min<uint64_t>(n, size - offset)));
  return true;
}

// One block of a download: `get` fetches it into the collector's data
// buffer (its status byte to the buffer's status place), the block is copied
// out of that buffer, and `end` closes the connection after the last block.
template <typename Get, typename Record, typename End>
int32_t RawData(int32_t req[2], uint8_t* buf, int32_t ack, Get get, Record record, End end) {
  Error().Clear();
  if (!req || !buf) return Refuse();
  // The caller's buffer must hold KL7X_BLOCK_BUFFER_SIZE bytes, even if the call then fails.
  // Zeroing has to come before the fetch: it gives a short last block a zero tail, and done later
  // it would wipe the status byte that get stores.
  std::memset(buf, 0, KL7X_BLOCK_BUFFER_SIZE);
  const uint32_t block = static_cast<uint32_t>(req[1]);
  // The length is cut to 16 bits. The third argument is the inverse of ack: 1 when ack is 0, and 0
  // otherwise.
  int32_t result =
      get(static_cast<uint16_t>(req[0]), static_cast<int32_t>(block), ack ? 0 : 1, &buf[KL7X_BLOCK_STATUS]);
  if (result != 0) {
    // Looked up after the fetch, so that the buffer pointer and size are those the library holds
    // once the block has arrived.
    const auto* r = record();
    // A block that did not land in the data buffer is no block.
    if (!CopyBlock(buf, kl::kBlockSize, r->dataBuffer, r->dataBufferSize, uint64_t{block} * kl::kBlockSize))
      result = 0;
  }
  // Closes once this block reaches the remembered length, whether or not the fetch worked. For a
  // length of two and a half blocks, blocks 0 and 1 keep the connection and block 2 ends it. The
  // sum is done in 64 bits because req[1] = -1 becomes 4294967295, and adding 1 in 32 bits would
  // wrap to 0.
  if (State().rememberedLength <= (uint64_t{block} + 1) * kl::kBlockSize) end();
  if (result == 0) Error().SetFailed();
  return result;
}

int32_t SerialRawData(int32_t req[2], uint8_t* buf, int32_t ack) {
  return RawData(req, buf, ack, W7DataGet1, GetRecvAllData, DllEndFunc);
}

// The USB fetch takes the status byte itself where the serial one takes its address, so the lambda
// adapts the call to the form RawData uses.
int32_t UsbRawData(int32_t req[2], uint8_t* buf, int32_t ack) {
  return RawData(
      req, buf, ack,
      [](int32_t length, int32_t block, int32_t again, uint8_t* status) {
        return W7DataGet1_USB(length, block, again, *status);
      },
      GetRecvAllData_USB, DllEndFunc_USB);
}

// Writes up to six bytes: v0 at 0, v1 at 2 and v2 at 4. With a null v1, bytes 2 and 3 keep what
// the caller had there, which is the serial case; the USB code export supplies all three.
void PutCode(void* out, uint16_t v0, const uint16_t* v1, uint16_t v2) {
  auto* o = static_cast<uint8_t*>(out);
  kl::PutLe16(o, v0);
  if (v1) kl::PutLe16(o + 2, *v1);
  kl::PutLe16(o + 4, v2);
}

// A model code read of the serial collector; a model code of 0 is no answer.
template <typename Call>
int32_t SerialCode(void* out, Call call) {
  // Does not go through Wrap because success depends on the record as well as on the result: the
  // model code can only be tested after the call. On failure nothing is written to out.
  Error().Clear();
  int32_t result = call();
  if (result != 0 && kl::Le16(Rs() + S::kModelCode) == 0) result = 0;
  if (result == 0) {
    Error().SetFailed();
    return 0;
  }
  PutCode(out, kl::Le16(Rs() + S::kModelCode), nullptr, kl::Le16(Rs() + S::kModelCode + 2));
  return result;
}

// Maps 14 to 0 and 15 to 1; every other unit, 0 and 1 included, becomes 14. Callers therefore pass
// the outer numbers and not the already mapped ones.
int32_t UnitCode(int32_t unit) {
  return unit == 14 ? 0 : unit == 15 ? 1 : 14;
}

// Collector version of the 77i start: the header is read with keepOpen set, the block is built
// from its bytes and the start values, and one library call sends it. A failed header read stops
// the sequence before anything is written.
int32_t Collector77i(const kl::Start77i& start) {
  Error().Clear();
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL73C_Get7sHeader_LumCom(io, &header, 1)) {
    Error().SetFailed();
    return 0;
  }
  const auto block = kl::Start77iBlock(header.bytes, start);
  const int32_t result = DataSetStart_KL77i(block.data());
  if (result == 0) Error().SetFailed();
  return result;
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------- serial collector

int32_t QvKL73C_GetW7SRNumber_LumCom(int32_t* serial) {
  if (!serial) return Refuse();
  return Wrap(W7SRNumberGet, [&] { *serial = static_cast<int32_t>(kl::Le32(Rs() + S::kSerialNumber)); });
}

// A null rec is passed on as a null byte pointer, so that SerialHeader makes the refusal in one
// place and rec->bytes is not formed from null.
int32_t QvKL73C_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen) {
  return SerialHeader(io, rec ? rec->bytes : nullptr, keepOpen, 68,
                      [](uint8_t* r) { Fill7s(r, Rs(), S::kLoggerHeader, false); });
}

int32_t QvKL73C_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen) {
  return SerialHeader(io, rec ? rec->bytes : nullptr, keepOpen, 64,
                      [](uint8_t* r) { FillW7(r, Rs(), S::kLoggerHeader); });
}

int32_t QvKL73C_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack) {
  return SerialRawData(req, buf, ack);
}

// A second exported name for the same function body, so a change to the 7s export applies here
// too. The alias needs its target defined in this source file under its plain name, which extern
// "C" provides.
int32_t QvKL73C_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack)
    __attribute__((alias("QvKL73C_Get7sRawData_LumCom")));

int32_t QvKL73C_Get7sChgComSpeed_LumCom(int32_t code) {
  return Wrap([&] { return W7ChgSpeed(code); });
}

int32_t QvKL73C_Get77iAplMemoAll_LumCom(void* buf) {
  if (!buf) return Refuse();
  return Wrap(W77iAplMemoGetAll, [&] { CopyOut(buf, Rs(), S::kAplMemo, 64); });
}

// Fills three bytes: the two of the model code, then one from a separate place in the record.
int32_t QvKL73C_GetKL73CInfo(uint8_t* out) {
  if (!out) return Refuse();
  return Wrap(MachineCodeGet, [&] {
    CopyOut(out, Rs(), S::kModelCode, 2);
    out[2] = Rs()[S::kCollectorByte3];
  });
}

// Reads kKeptModelCode and not the kModelCode used by the other code exports, and does not treat a
// code of 0 as a failure.
int32_t QvKL73C_Get7Code_LumCom(int16_t* code) {
  if (!code) return Refuse();
  return Wrap(Common_MCodeGet, [&] { *code = static_cast<int16_t>(kl::Le16(Rs() + S::kKeptModelCode)); });
}

int32_t QvKL73C_GetW7Code_LumCom(void* out) {
  if (!out) return Refuse();
  return SerialCode(out, [] { return W7MachineCodeGet(); });
}

int32_t QvKL73C_Get7sCode_LumCom(void* out) __attribute__((alias("QvKL73C_GetW7Code_LumCom")));

int32_t QvKL73C_Get77iCode_LumCom(void* out) {
  if (!out) return Refuse();
  return SerialCode(out, [] { return W77iMachineCodeGet(0); });
}

// The whole name field is copied whatever the length of the name, so the caller's buffer must hold
// KL7X_NAME_BUFFER_SIZE bytes.
int32_t QvKL73C_GetW7MachineName_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7MachineNameGet, [&] { CopyOut(out, Rs(), S::kLoggerName, KL7X_NAME_BUFFER_SIZE); });
}

int32_t QvKL73C_GetW7MemoReadAll_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7MemoGetAll, [&] { CopyOut(out, Rs(), S::kMemo, 64); });
}

int32_t QvKL73C_GetW7MemoWriteAll_LumCom(const void* memo) {
  if (!memo) return Refuse();
  return Wrap([&] { return W7MemoSetAll(static_cast<const uint8_t*>(memo)); });
}

// The integer arguments are narrowed to the widths the library takes, with no range check: an a1
// of 65537 arrives as 1, and an a3 of 256 as 0.
int32_t QvKL73C_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                     int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                     uint32_t a11, int32_t a12) {
  const int32_t result = Wrap([&] {
    return W7DataSetStart(static_cast<uint16_t>(a1), "", "", static_cast<const char*>(a2),
                          static_cast<uint8_t>(a3), static_cast<uint8_t>(a4), static_cast<uint8_t>(a5),
                          static_cast<uint8_t>(a6), static_cast<uint8_t>(a7), 0, 0, static_cast<uint16_t>(a8),
                          static_cast<uint16_t>(a9), static_cast<uint8_t>(a10), a11,
                          static_cast<uint8_t>(a12), 0);
  });
  // Ends the connection after success and failure alike; the result was saved beforehand so that
  // it can still be returned.
  DllEndFunc();
  return result;
}

int32_t QvKL73C_GetW7RecStop_LumCom(void) {
  return Wrap(W7RecStop);
}

int32_t QvKL73C_Get7sRecStop_LumCom(void) {
  return Wrap(W7RecStop);
}

// Here a2 and a3 are both text arguments, while the W7 start has one. The false at the end keeps
// errors recorded earlier instead of clearing them, so a failure is added to what is already
// there.
int32_t QvKL73C_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        int32_t a11, int32_t a12, int32_t a13, int32_t a14, uint32_t a15) {
  return Wrap(
      [&] {
        return W7DataSetStart_KL7S(
            static_cast<uint16_t>(a1), static_cast<const char*>(a2), static_cast<const char*>(a3),
            static_cast<uint8_t>(a4), static_cast<uint8_t>(a5), static_cast<uint8_t>(a6),
            static_cast<uint8_t>(a7), static_cast<uint8_t>(a8), static_cast<uint16_t>(a9),
            static_cast<uint16_t>(a10), static_cast<uint16_t>(a11), static_cast<uint8_t>(a12),
            static_cast<uint8_t>(a13), static_cast<uint8_t>(a14), a15);
      },
      [] {}, false);
}

int32_t QvKL73C_Get7sClearArmTime_LumCom(void) {
  return Wrap(W7ClearArmTime);
}

int32_t QvKL73C_Get7sGetArmTime_LumCom(int32_t* time) {
  if (!time) return Refuse();
  return Wrap(W7GetArmTime, [&] { *time = static_cast<int32_t>(kl::Le32(Rs() + S::kAlarmTime)); });
}

// The caller provides room for two values. They are written only on success, so on failure the
// array keeps its old content.
int32_t QvKL73C_Get7sCrtData_LumCom(int16_t* values) {
  if (!values) return Refuse();
  return Wrap(W7GetCrtData, [&] {
    values[0] = static_cast<int16_t>(kl::Le16(Rs() + S::kCurrent1));
    values[1] = static_cast<int16_t>(kl::Le16(Rs() + S::kCurrent2));
  });
}

int32_t QvKL73C_SetW7PTSensor_LumCom(int32_t value) {
  return Wrap([&] { return W78PT_SelectSensor(value); });
}

// Has a library command of its own, whereas the cable exports of this name forward to the sensor
// selection.
int32_t QvKL73C_SetW7LCDDisp_LumCom(int32_t value) {
  return Wrap([&] { return WKLDisplayChange(value); });
}

int32_t QvKL73C_Get7iSecID_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7iGetSecID, [&] { CopyOut(out, Rs(), S::kSecId, 2); });
}

int32_t QvKL73C_Set7iSecID_LumCom(int32_t sub, uint32_t id) {
  return Wrap([&] { return W7iSetSecID(sub, id); });
}

int32_t QvKL73C_Certifc7iSecID_LumCom(int32_t sub, uint32_t id) {
  return Wrap([&] { return W7iCertifcSecID(sub, id); });
}

int32_t QvKL73C_Set7iIrDAEnable_LumCom(int32_t value) {
  return Wrap([&] { return W7iSetIrDA(value); });
}

int32_t QvKL73C_Get7iIrDAEnable_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7iGetIrDA, [&] { CopyOut(out, Rs(), S::kIrDA, 1); });
}

// Runs the EEPROM command but takes its one-byte answer from the kIrDA place, the same byte the
// IrDA export returns.
int32_t QvKL73C_Get7iEEPROM_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7iGetEEPROM, [&] { CopyOut(out, Rs(), S::kIrDA, 1); });
}

int32_t QvKL73C_Get7iEEPROMTest_LumCom(int32_t arg, void* out) {
  if (!out) return Refuse();
  return Wrap([&] { return W7iGetEEPROMTest(static_cast<uint16_t>(arg)); },
              [&] { CopyOut(out, Rs(), S::kEepromTest, 1); });
}

int32_t QvKL73C_Set7iUserMemo_LumCom(int32_t addr, int32_t value) {
  return Wrap([&] { return W7iSetUserMemo(addr, value); });
}

int32_t QvKL73C_Get7iUserMemo_LumCom(int32_t addr, void* out) {
  if (!out) return Refuse();
  return Wrap([&] { return W7iGetUserMemo(addr); }, [&] { CopyOut(out, Rs(), S::kUserMemoByte, 1); });
}

int32_t QvKL73C_Set7iUserMemoAll_LumCom(const void* memo) {
  if (!memo) return Refuse();
  return Wrap([&] { return W7iSetUserMemoAll(static_cast<const uint8_t*>(memo)); });
}

int32_t QvKL73C_Get7iUserMemoAll_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W7iGetUserMemoAll, [&] { CopyOut(out, Rs(), S::kUserMemo, 64); });
}

// Lays out eight bytes: byte 0 from the kIrDA place, byte 1 left as the caller had it, and bytes 2
// to 7 from six consecutive bytes at kEepromCheck52.
int32_t QvKL73C_Get77iEEPROM_LumCom(CGet77iEEPROM_Data* eeprom) {
  if (!eeprom) return Refuse();
  return Wrap(W7iGetEEPROM, [&] {
    uint8_t* o = eeprom->bytes;
    o[0] = Rs()[S::kIrDA];
    CopyOut(o + 2, Rs(), S::kEepromCheck52, 2);
    CopyOut(o + 4, Rs(), S::kEepromCheck52 + 2, 4);
  });
}

// Splits the same 12 bytes that the cable exports send whole: a 32-bit value at 0 and 16-bit
// values at 4, 6, 8 and 10. The caller's block must hold all 12, as only null is refused.
int32_t QvKL73C_Set77iAdjustment_LumCom(const void* adj) {
  if (!adj) return Refuse();
  const auto* a = static_cast<const uint8_t*>(adj);
  return Wrap([&] {
    return W77iSetAdj(kl::Le32(a), kl::Le16(a + 4), kl::Le16(a + 6), kl::Le16(a + 8), kl::Le16(a + 10));
  });
}

int32_t QvKL73C_Get77iAdjustment_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W77iGetAdj, [&] { CopyOut(out, Rs(), S::kAdjustment, 12); });
}

int32_t QvKL73C_Set77iAdjustmentHist_LumCom(const void* entry, int32_t index) {
  if (!entry) return Refuse();
  return Wrap([&] { return W77iSetAdjHist(static_cast<const uint8_t*>(entry), index); });
}

int32_t QvKL73C_Get77iAdjustmentHist_LumCom(void* out, int32_t index) {
  if (!out) return Refuse();
  return Wrap([&] { return W77iGetAdjHist(index); }, [&] { CopyOut(out, Rs(), S::kAdjustHistory, 40); });
}

int32_t QvKL73C_Set77iAplMemoAll_LumCom(const void* memo) {
  if (!memo) return Refuse();
  return Wrap([&] { return W77iAplMemoSetAll(static_cast<const uint8_t*>(memo)); });
}

// Uses just the first two bytes of the setting, while the cable exports of this name read four.
int32_t QvKL73C_Set77iSensor_LumCom(const void* setting) {
  if (!setting) return Refuse();
  const auto* s = static_cast<const uint8_t*>(setting);
  return Wrap([&] { return W77iSetSensor(s[0], s[1]); });
}

// The two answers are not adjacent in the record: the byte between them is skipped, but in the
// caller's buffer they are packed together.
int32_t QvKL73C_Get77iSensor_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W77iGetSensor, [&] {
    auto* o = static_cast<uint8_t*>(out);
    o[0] = Rs()[S::kSensor];
    o[1] = Rs()[S::kSensor + 2];
  });
}

int32_t QvKL73C_Set77iInitSensorSettings_LumCom(void) {
  return Wrap(W77iInitSensorSettings);
}

int32_t QvKL73C_Set77iInitPulseSensorSettings_LumCom(void) {
  return Wrap(W77iInitPulseSensorSettings);
}

int32_t QvKL73C_SetW77iEEPROMCheck_LumCom(const CGetW77iEEPROMCheck_Data* block) {
  if (!block) return Refuse();
  return Wrap([&] { return W77iSetEEPROM(block->bytes); });
}

int32_t QvKL73C_GetW77iEEPROMCheck_LumCom(void* out) {
  if (!out) return Refuse();
  return Wrap(W77iGetEEPROM, [&] { CopyOut(out, Rs(), S::kEepromBlock, 46); });
}

int32_t QvKL73C_SetW77iCheckModeON_LumCom(void) {
  return Wrap(W77iSetCheckMode_ON);
}

int32_t QvKL73C_SetW77iCheckModeOFF_LumCom(void) {
  return Wrap(W77iSetCheckMode_OFF);
}

int32_t QvKL73C_GetW77iGetCode_Test_LumCom(void) {
  return Wrap(W77iGetCode_Test);
}

int32_t QvKL73C_GetKL77iBase_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11) {
  return Collector77i(kl::Base77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11));
}

int32_t QvKL73C_GetKL77iElectric_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                                 int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                                 int32_t a10, uint32_t a11, int32_t a12) {
  return Collector77i(kl::Electric77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12));
}

int32_t QvKL73C_GetKL77iVolt_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                             int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                             int32_t a10, uint32_t a11, int32_t a12, int32_t a13,
                                             int32_t a14) {
  return Collector77i(kl::Volt77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14));
}

int32_t QvKL73C_GetKL77iPulse_RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4,
                                              int32_t a5, int32_t a6, int32_t a7, int32_t a8, int32_t a9,
                                              int32_t a10, int32_t a11, uint32_t a12, int32_t a13,
                                              int32_t a14, int32_t a15) {
  return Collector77i(kl::Pulse77i(a1, a2, a3, a4, a5, a6, a7, a8, a9, a10, a11, a12, a13, a14, a15));
}

// Returns 1 only when data exists and the connection was kept for the download. A 0 does not by
// itself mean failure: with keepOpen 0 the header is filled, the connection closed and 0 returned,
// so the caller has to look at the error record.
int32_t QvKL73C_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr, int32_t keepOpen) {
  Error().Clear();
  if (!hdr) return Refuse();
  std::memset(hdr->bytes, 0, sizeof(hdr->bytes));
  // The list request has to succeed before the header is read. On failure the record stays zeroed
  // and the connection is ended.
  if (Common_DataListGet(0) == 0) {
    Error().SetFailed();
    DllEndFunc();
    return 0;
  }
  // The header read answers the collector's byte count, 0 when it failed or
  // the collector holds nothing; a failed read leaves the record as it was.
  const int32_t count = Common_GetDataHeader();
  // A positive count means a header with data. For any other count the last state decides: with
  // kCollectorNoData the header is still worth copying, otherwise the record stays zero.
  if (count > 0 || GetLastErrState() == kCollectorNoData) FillLegacy(hdr->bytes, Rs(), S::kLoggerHeader);
  // The clamp keeps a negative count from turning into a huge unsigned length, as -1 would become
  // 4294967295 and the download would not find its last block.
  State().rememberedLength = static_cast<uint32_t>(std::max(count, 0));
  // Both error lists get their own no-data code, one for legacy callers and one for framed ones. A
  // negative count adds neither.
  if (count == 0) {
    Error().AddLegacy(kl::kErrLegacyNoData);
    Error().AddFramed(kl::kErrNoData);
  }
  if (keepOpen != 0 && count > 0) return 1;
  DllEndFunc();
  return 0;
}

// The request must hold at least 12 bytes, with the byte count in the first two and the block
// number at offset 8. Only a library result of exactly 1 counts as success, stricter than the
// nonzero test in RawData.
int32_t QvKL73C_Get7RecRawData_LumCom(const uint8_t* request, uint8_t* buf, int32_t ack) {
  Error().Clear();
  if (!request || !buf) return Refuse();
  std::memset(buf, 0, KL7X_DATA_LIST_BUFFER_SIZE);
  const uint16_t count = kl::Le16(request);
  const uint32_t block = kl::Le32(request + 8);
  bool ok = CommonDataListGetOneCycle(count, static_cast<int32_t>(block), ack ? 0 : 1) == 1;
  if (ok) {
    const _PC_GET_DATA_ALL* r = GetRecvAllData();
    // The last four bytes of the buffer carry the block number. The copy below is capped at four
    // bytes less than the buffer, so that a large count cannot overwrite it.
    kl::PutLe32(buf + KL7X_DATA_LIST_BUFFER_SIZE - 4, block);
    ok = CopyBlock(buf, std::min<size_t>(count, KL7X_DATA_LIST_BUFFER_SIZE - 4), r->dataBuffer,
                   r->dataBufferSize, uint64_t{block} * kl::kBlockSize);
  }
  // Same end rule as in RawData, in steps of kBlockSize, and applied to failed blocks too. The
  // length comes from the preceding header read.
  if (State().rememberedLength <= (uint64_t{block} + 1) * kl::kBlockSize) DllEndFunc();
  if (!ok) Error().SetFailed();
  return ok ? 1 : 0;
}

int32_t QvKL73C_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                    int32_t a6) {
  return Wrap([&] {
    return Common_RecStart2(static_cast<uint16_t>(a1), static_cast<const char*>(a2),
                            static_cast<const char*>(a3), static_cast<uint8_t>(a4), static_cast<uint8_t>(a5),
                            static_cast<uint32_t>(a6));
  });
}

// Bytes 0 and 1 are zeroed before the command, so they read 0 after a failure, while bytes 2 to 4
// keep their old content. Success fills 0, 2, 3 and 4, and byte 1 stays 0.
int32_t QvKL73C_Get7NowData_LumCom(CGet7NowData_Data* now) {
  if (!now) return Refuse();
  now->bytes[0] = 0;
  now->bytes[1] = 0;
  return Wrap([] { return Common_TrendTemplGet(1); },
              [&] {
                uint8_t* o = now->bytes;
                o[0] = Rs()[S::kTrendTemplate];
                o[2] = Rs()[S::kTempValues];
                o[3] = Rs()[S::kTempValues + 1];
                o[4] = Rs()[S::kTrendFlag];
              });
}

int32_t QvKL73C_Get7ChgUnit_LumCom(int32_t unit) {
  return Wrap([&] { return Common_TemplUnitSet(UnitCode(unit)); });
}

// ---------------------------------------------------------------- USB collector

int32_t QvKL73U_GetW7SRNumber_LumCom(int32_t* serial) {
  if (!serial) return Refuse();
  DllInitFunc_USB();
  // Called without a copy step because the number is stored whatever the result. Callers must test
  // the result before using it.
  const int32_t result = Wrap(W7SRNumberGet_USB);
  *serial = static_cast<int32_t>(kl::Le32(Ru() + U::kSerialNumber));
  return result;
}

// Passes true for usb, so bytes 76 to 79 of the record are not set, unlike in the serial header
// export.
int32_t QvKL73U_Get7sHeader_LumCom(int16_t io[2], CGet7sHeader_Data* rec, int32_t keepOpen) {
  return UsbHeader(io, rec ? rec->bytes : nullptr, keepOpen, 68,
                   [](uint8_t* r) { Fill7s(r, Ru(), U::kLoggerHeader, true); });
}

int32_t QvKL73U_GetW7Header_LumCom(int16_t io[2], CGetW7Header_Data* rec, int32_t keepOpen) {
  return UsbHeader(io, rec ? rec->bytes : nullptr, keepOpen, 64,
                   [](uint8_t* r) { FillW7(r, Ru(), U::kLoggerHeader); });
}

int32_t QvKL73U_Get7sRawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack) {
  return UsbRawData(req, buf, ack);
}

int32_t QvKL73U_GetW7RawData_LumCom(int32_t req[2], uint8_t* buf, int32_t ack) {
  return UsbRawData(req, buf, ack);
}

int32_t QvKL73U_Get7sChgComSpeed_LumCom(int32_t code) {
  return WrapUsb(true, true, [&] { return W7ChgSpeed_USB(code); });
}

// Fills four bytes, one more than the serial info export. The last two come from offsets 4 and 5
// after the model code, skipping the two bytes in between.
int32_t QvKL73U_GetKL73UInfo(uint8_t* out) {
  if (!out) return Refuse();
  return WrapUsb(true, false, MachineCodeGet_USB, [&] {
    CopyOut(out, Ru(), U::kModelCode, 2);
    out[2] = Ru()[U::kModelCode + 4];
    out[3] = Ru()[U::kModelCode + 5];
  });
}

int32_t QvKL73U_Get7Code_LumCom(int16_t* code) {
  if (!code) return Refuse();
  return WrapUsb(true, false, CommonMCodeGet_USB,
                 [&] { *code = static_cast<int16_t>(kl::Le16(Ru() + U::kKeptModelCode)); });
}

// Fills all six bytes of the answer, the middle pair coming from five bytes after the model code.
// A model code of 0 is passed on as a success here, while SerialCode rejects it.
int32_t QvKL73U_GetW7Code_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(true, true, W7MachineCodeGet_USB, [&] {
    const uint16_t v1 = kl::Le16(Ru() + U::kModelCode + 5);
    PutCode(out, kl::Le16(Ru() + U::kModelCode), &v1, kl::Le16(Ru() + U::kModelCode + 2));
  });
}

int32_t QvKL73U_Get7sCode_LumCom(void* out) __attribute__((alias("QvKL73U_GetW7Code_LumCom")));

int32_t QvKL73U_GetW7MachineName_LumCom(void* out) {
  if (!out) return Refuse();
  DllInitFunc_USB();
  // As with the serial number, the copy that follows does not depend on the result, so after a
  // failure the buffer holds whatever the record contains.
  const int32_t result = Wrap(W7MachineNameGet_USB);
  CopyOut(out, Ru(), U::kLoggerName, KL7X_NAME_BUFFER_SIZE);
  return result;
}

int32_t QvKL73U_GetW7MemoReadAll_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(true, false, W7MemoGetAll_USB, [&] { CopyOut(out, Ru(), U::kMemo, 64); });
}

int32_t QvKL73U_GetW7MemoWriteAll_LumCom(const void* memo) {
  if (!memo) return Refuse();
  return WrapUsb(true, false, [&] { return W7MemoSetAll_USB(static_cast<const uint8_t*>(memo)); });
}

int32_t QvKL73U_GetW7RecStart_LumCom(int32_t a1, const void* a2, int32_t a3, int32_t a4, int32_t a5,
                                     int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                     uint32_t a11, int32_t a12) {
  return WrapUsb(true, true, [&] {
    return W7DataSetStart_USB(static_cast<uint16_t>(a1), "", "", static_cast<const char*>(a2),
                              static_cast<uint8_t>(a3), static_cast<uint8_t>(a4), static_cast<uint8_t>(a5),
                              static_cast<uint8_t>(a6), static_cast<uint8_t>(a7), 0, 0,
                              static_cast<uint16_t>(a8), static_cast<uint16_t>(a9), static_cast<uint8_t>(a10),
                              a11, static_cast<uint8_t>(a12), 0);
  });
}

int32_t QvKL73U_GetW7RecStop_LumCom(void) {
  return WrapUsb(true, true, W7RecStop_USB);
}

int32_t QvKL73U_Get7sRecStop_LumCom(void) {
  return WrapUsb(true, true, W7RecStop_USB);
}

// Keeps earlier errors like its serial counterpart, but opens and ends the connection around the
// command itself.
int32_t QvKL73U_Get7sRecStartSet_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                        int32_t a6, int32_t a7, int32_t a8, int32_t a9, int32_t a10,
                                        int32_t a11, int32_t a12, int32_t a13, int32_t a14, uint32_t a15) {
  return WrapUsb(
      true, true,
      [&] {
        return W7DataSetStartKL7S_USB(
            static_cast<uint16_t>(a1), static_cast<const char*>(a2), static_cast<const char*>(a3),
            static_cast<uint8_t>(a4), static_cast<uint8_t>(a5), static_cast<uint8_t>(a6),
            static_cast<uint8_t>(a7), static_cast<uint8_t>(a8), static_cast<uint16_t>(a9),
            static_cast<uint16_t>(a10), static_cast<uint16_t>(a11), static_cast<uint8_t>(a12),
            static_cast<uint8_t>(a13), static_cast<uint8_t>(a14), a15);
      },
      [] {}, false);
}

int32_t QvKL73U_Get7sClearArmTime_LumCom(void) {
  return WrapUsb(true, true, W7ClearArmTime_USB);
}

int32_t QvKL73U_Get7sGetArmTime_LumCom(int32_t* time) {
  if (!time) return Refuse();
  return WrapUsb(true, true, W7GetArmTime_USB,
                 [&] { *time = static_cast<int32_t>(kl::Le32(Ru() + U::kAlarmTime)); });
}

int32_t QvKL73U_Get7sCrtData_LumCom(int16_t* values) {
  if (!values) return Refuse();
  return WrapUsb(true, true, W7GetCrtData_USB, [&] {
    values[0] = static_cast<int16_t>(kl::Le16(Ru() + U::kCurrent1));
    values[1] = static_cast<int16_t>(kl::Le16(Ru() + U::kCurrent2));
  });
}

// Passes false for end, so the connection stays open after the command. The LCD, memo and info
// exports of this family do the same.
int32_t QvKL73U_SetW7PTSensor_LumCom(int32_t value) {
  return WrapUsb(true, false, [&] { return W78PT_SelectSensor_USB(value); });
}

int32_t QvKL73U_SetW7LCDDisp_LumCom(int32_t value) {
  return WrapUsb(true, false, [&] { return WKLDisplayChange_USB(value); });
}

int32_t QvKL73U_Get7iSecID_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(true, true, W7iGetSecID_USB, [&] { CopyOut(out, Ru(), U::kSecId, 2); });
}

int32_t QvKL73U_Set7iSecID_LumCom(int32_t sub, uint32_t id) {
  return WrapUsb(true, true, [&] { return W7iSetSecID_USB(sub, id); });
}

int32_t QvKL73U_Certifc7iSecID_LumCom(int32_t sub, uint32_t id) {
  return WrapUsb(true, true, [&] { return W7iCertifcSecID_USB(sub, id); });
}

int32_t QvKL73U_Set7iIrDAEnable_LumCom(int32_t value) {
  return WrapUsb(true, true, [&] { return W7iSetIrDA_USB(value); });
}

int32_t QvKL73U_Get7iIrDAEnable_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(true, true, W7iGetIrDA_USB, [&] { CopyOut(out, Ru(), U::kIrDA, 1); });
}

// Skips the init call but still ends the connection. The EEPROM test and the two user memo reads
// follow the same pattern, while the user memo writes do both.
int32_t QvKL73U_Get7iEEPROM_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(false, true, W7iGetEEPROM_USB, [&] { CopyOut(out, Ru(), U::kIrDA, 1); });
}

int32_t QvKL73U_Get7iEEPROMTest_LumCom(int32_t arg, void* out) {
  if (!out) return Refuse();
  return WrapUsb(
      false, true, [&] { return W7iGetEEPROM_TEST_USB(static_cast<uint16_t>(arg)); },
      [&] { CopyOut(out, Ru(), U::kEepromTest, 1); });
}

int32_t QvKL73U_Set7iUserMemo_LumCom(int32_t addr, int32_t value) {
  return WrapUsb(true, true, [&] { return W7iSetUserMemo_USB(addr, value); });
}

int32_t QvKL73U_Get7iUserMemo_LumCom(int32_t addr, void* out) {
  if (!out) return Refuse();
  return WrapUsb(
      false, true, [&] { return W7iGetUserMemo_USB(addr); },
      [&] { CopyOut(out, Ru(), U::kUserMemoByte, 1); });
}

int32_t QvKL73U_Set7iUserMemoAll_LumCom(const void* memo) {
  if (!memo) return Refuse();
  return WrapUsb(true, true, [&] { return W7iSetUserMemoAll_USB(static_cast<const uint8_t*>(memo)); });
}

int32_t QvKL73U_Get7iUserMemoAll_LumCom(void* out) {
  if (!out) return Refuse();
  return WrapUsb(false, true, W7iGetUserMemoAll_USB, [&] { CopyOut(out, Ru(), U::kUserMemo, 64); });
}

// Needs no list request, and the header read yields just success or failure. The header is copied
// even if the count is 0. The return rule is that of the serial form: 1 means that data exists and
// the connection was kept.
int32_t QvKL73U_Get7RecHeaderData_LumCom(int16_t rec[4], CGet7RecHeader_Data* hdr, int32_t keepOpen) {
  Error().Clear();
  if (!hdr) return Refuse();
  std::memset(hdr->bytes, 0, sizeof(hdr->bytes));
  DllInitFunc_USB();
  if (CommonGetDataHeader_USB() == 0) {
    Error().SetFailed();
    DllEndFunc_USB();
    return 0;
  }
  FillLegacy(hdr->bytes, Ru(), U::kLoggerHeader);
  // The byte count comes from a 16-bit field of the receive record and not from the command's
  // result, so no clamp is needed.
  const uint16_t count = kl::Le16(Ru() + U::kHeaderDataBytes);
  State().rememberedLength = count;
  if (count == 0) {
    Error().AddLegacy(kl::kErrLegacyNoData);
    Error().AddFramed(kl::kErrNoData);
  }
  if (keepOpen != 0 && count > 0) return 1;
  DllEndFunc_USB();
  return 0;
}

// Takes the same request layout as the serial form. The count limits only the copy and is not sent
// to the library, and no block number is stored, so the last four bytes of the buffer stay zero.
int32_t QvKL73U_Get7RecRawData_LumCom(const uint8_t* request, uint8_t* buf, int32_t ack) {
  Error().Clear();
  if (!request || !buf) return Refuse();
  std::memset(buf, 0, KL7X_DATA_LIST_BUFFER_SIZE);
  const uint16_t count = kl::Le16(request);
  const uint32_t block = kl::Le32(request + 8);
  int32_t result = CommonDataListGetOneCycle_USB(static_cast<int32_t>(block));
  if (result == 1) {
    const _PC_GET_DATA_ALL_USB* r = GetRecvAllData_USB();
    if (!CopyBlock(buf, std::min<size_t>(count, KL7X_DATA_LIST_BUFFER_SIZE - 4), r->dataBuffer,
                   r->dataBufferSize, uint64_t{block} * 64u))
      result = 0;
  }
  // Blocks advance by 64 bytes here: with a remembered length of 130, block 2 is the last, since 3
  // * 64 = 192 reaches it. A result of -2 ends the connection at any block.
  if (State().rememberedLength <= (uint64_t{block} + 1) * 64u || result == -2) DllEndFunc_USB();
  // Everything but 1 is recorded as a failure, yet the library's own value is returned, so callers
  // must compare with 1 and not just with 0.
  if (result != 1) Error().SetFailed();
  return result;
}

int32_t QvKL73U_Get7RecStart_LumCom(int32_t a1, const void* a2, const void* a3, int32_t a4, int32_t a5,
                                    int32_t a6, int32_t a7) {
  return WrapUsb(true, true, [&] {
    return CommonRecStart2_USB(static_cast<uint16_t>(a1), static_cast<const char*>(a2),
                               static_cast<const char*>(a3), static_cast<uint8_t>(a4),
                               static_cast<uint8_t>(a5), static_cast<uint32_t>(a6), static_cast<uint8_t>(a7));
  });
}

// Answers failure without calling the library, so no connection is opened and the caller's record
// is left untouched.
int32_t QvKL73U_Get7NowData_LumCom(CGet7NowData_Data*) {
  Error().Clear();
  Error().SetFailed();
  return 0;
}

// Shares UnitCode with the serial export, so both families accept the same unit numbers.
int32_t QvKL73U_Get7ChgUnit_LumCom(int32_t unit) {
  return WrapUsb(true, true, [&] { return CommonTemplUnitSet_USB(UnitCode(unit)); });
}

}  // extern "C"
