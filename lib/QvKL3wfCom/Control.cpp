// Recording control and status: one request and one reply each, over the
// link the model code chooses.
#include <algorithm>
#include <cctype>

#include "lib/QvKL3wfCom/Internal.h"

namespace quorvel::kl3wf {
namespace {

// A vendor request without parameters, or with the bytes given.
Packet Simple(uint8_t command, const uint8_t* params = nullptr, uint16_t length = 0) {
  Packet p = Request(command, length);
  if (length) std::memcpy(p.data(), params, length);
  return p;
}

// A status read on the logger's link. The command byte is the same on both:
// the bridge frame carries four zero bytes, the vendor request has no
// parameters. The reply's data go to `out` as far as it reaches (zeros
// after a short bridge reply). The number of data bytes the reply carried
// (0: a bridge reply without data, whose outputs stay as they were), or a
// code.
int32_t StatusRead(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t* out, size_t capacity) {
  if (IsBridgeModel(serial)) return BRead(serial, timeout, command, 0, kZeroData, 4, out, capacity);
  Packet reply;
  if (const int32_t rc = VRequest(serial, timeout, Simple(command), &reply); rc != 0) return rc;
  const size_t n = std::min(capacity, sizeof reply.b - 12);
  std::memcpy(out, reply.data(), n);
  return static_cast<int32_t>(n);
}

// A revision text of 4 characters ("1.05") as a number of hundredths (105):
// read as a decimal number independent of the locale, 0.001 added, times 100,
// cut to an integer.
int16_t Revision(const uint8_t* field) {
  char text[5] = {};
  std::memcpy(text, field, 4);
  const char* p = text;
  while (*p == ' ') ++p;
  double sign = 1;
  if (*p == '+' || *p == '-') sign = *p++ == '-' ? -1 : 1;
  double value = 0;
  while (std::isdigit(static_cast<unsigned char>(*p))) value = value * 10 + (*p++ - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10) value += (*p - '0') * scale;
  }
  return static_cast<int16_t>(static_cast<int32_t>((sign * value + 0.001) * 100));
}

}  // namespace
}  // namespace quorvel::kl3wf

using namespace quorvel::kl3wf;

extern "C" {

QVKL3WF_API int32_t QvKL3wfCom_StartRec(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x30, 0, kZeroData, 4);
  return VRequest(serial, timeout, Simple('0'));
}

QVKL3WF_API int32_t QvKL3wfCom_ReservStartRec(uint32_t serial, uint32_t value, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  uint8_t bytes[4];
  PutLe32(bytes, value);
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x31, 0, bytes, 4);
  return VRequest(serial, timeout, Simple('1', bytes, 4));
}

QVKL3WF_API int32_t QvKL3wfCom_RecStop(uint32_t serial, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x32, 0, kZeroData, 4);
  return VRequest(serial, timeout, Simple('2'));
}

QVKL3WF_API int32_t QvKL3wfCom_GetCurrent(uint32_t serial, int16_t* ch1, int16_t* ch2, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!ch1 || !ch2) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[15] = {};
  if (const int32_t n = StatusRead(serial, timeout, 0x33, d, sizeof d); n <= 0) return n;
  *ch1 = static_cast<int16_t>(Le16(d));
  *ch2 = static_cast<int16_t>(Le16(d + 2));
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetRecNum(uint32_t serial, int16_t* count, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!count) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[8] = {};
  if (const int32_t n = StatusRead(serial, timeout, 0x34, d, sizeof d); n <= 0) return n;
  // The bridge models count in pairs of records.
  *count = static_cast<int16_t>((IsBridgeModel(serial) ? 2 : 1) * Le16(d));
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetMacCode(uint32_t serial, int16_t* modelCode, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!modelCode) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[20] = {};
  if (const int32_t n = StatusRead(serial, timeout, 0x35, d, sizeof d); n <= 0) return n;
  *modelCode = static_cast<int16_t>(Le16(d));
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_SetUnit(uint32_t serial, uint8_t unit, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x37, unit, kZeroData, 4);
  return VRequest(serial, timeout, Simple('7', &unit, 1));
}

QVKL3WF_API int32_t QvKL3wfCom_SetDsp(uint32_t serial, uint8_t display, uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (IsBridgeModel(serial)) return BCommand(serial, timeout, 0x38, display, nullptr, 0);
  return VRequest(serial, timeout, Simple('8', &display, 1));
}

QVKL3WF_API int32_t QvKL3wfCom_GetBattery(uint32_t serial, int16_t* value1, int16_t* value2,
                                          uint32_t timeout) {
  if (const int32_t rc = BothLinks(serial, timeout); rc != 0) return rc;
  if (!value1 || !value2) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[9] = {};
  if (const int32_t n = StatusRead(serial, timeout, 0x39, d, sizeof d); n <= 0) return n;
  if (IsBridgeModel(serial)) {
    *value1 = static_cast<int16_t>(Le16(d + 3) / 10);
    *value2 = static_cast<int16_t>(d[0] & 0x07);
  } else {
    *value1 = static_cast<int16_t>(Le16(d));
    *value2 = d[2];
  }
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetRomRevision(uint32_t serial, uint8_t* revision, uint32_t timeout) {
  if (const int32_t rc = VendorOnly(serial, timeout); rc != 0) return rc;
  if (!revision) return QVKL3WF_ARGUMENT_ERR;
  Packet reply;
  if (const int32_t rc = VRequest(serial, timeout, Simple('r'), &reply); rc != 0) return rc;
  *revision = reply.data()[0];
  return 0;
}

QVKL3WF_API int32_t QvKL3wfCom_GetRomRevision_3A(uint32_t serial, int16_t* revision1, int16_t* revision2,
                                                 int16_t* revision3, uint32_t timeout) {
  if (BadArguments(serial, timeout)) return QVKL3WF_ARGUMENT_ERR;
  if (!IsBridgeModel(serial)) return QVKL3WF_MODEL_ERR;
  if (!revision1 || !revision2 || !revision3) return QVKL3WF_ARGUMENT_ERR;
  uint8_t d[20] = {};
  if (const int32_t n = BRead(serial, timeout, 0x35, 0, kZeroData, 4, d, sizeof d); n <= 0) return n;
  *revision1 = Revision(d + 12);
  *revision2 = Revision(d + 8);
  *revision3 = Revision(d + 16);
  return 0;
}

}  // extern "C"
