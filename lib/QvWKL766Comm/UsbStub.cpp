// Placeholder until the USB-serial layer is in the tree: no bridge ports.
#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"

namespace quorvel::wkl766 {
int32_t UsbClearCommBuf(LinkRecord&, int32_t) {
  return 0;
}
int32_t UsbSend(LinkRecord&, const uint8_t*, int32_t) {
  return QVWKL766_ERR_SEND;
}
int32_t UsbReceive(LinkRecord&) {
  return QVWKL766_ERR_TIMEOUT;
}
// There is no port handle to give back, so kNone alone marks the record as holding no link.
int32_t UsbClose(LinkRecord& link) {
  link.transport.store(kNone);
  return 0;
}
}  // namespace quorvel::wkl766

extern "C" {
int32_t QvWKL766_GetConnectNum(uint8_t*, int32_t, uint32_t, int32_t) {
  return 0;
}
int32_t QvWKL766_GetSerial(uint32_t*, int32_t, uint32_t, int32_t) {
  return 0;
}
int32_t QvWKL766_GetSerialPort(uint32_t) {
  return QVWKL766_ERR_COMOPEN;
}
// Refuses every serial before the link table is touched, so no record is created and none gets the
// USB transport here.
int32_t QvWKL766_OpenUSBComm(uint32_t) {
  return QVWKL766_ERR_COMOPEN;
}
}
