// Exports of the common USB transport (libQvW7_CmnUSBDLL.so): one USB device
// of the collector family (the collector or the USB optical cable), found by
// the product-id text in its device path, and 64-byte packets over its read
// and write pipes. The exports keep C++ linkage.
//
// Codes: 0 success of open and write; 64 a complete read; -122 the device
// was not opened; -123 the write failed; -124 no complete packet arrived
// within the read time-out.
#pragma once

#include <stdint.h>

#if defined(QV_CMNUSB_BUILD)
#define QV_CMNUSB_API __attribute__((visibility("default")))
#else
#define QV_CMNUSB_API
#endif

#define QVW7USB_OK 0
#define QVW7USB_READ_OK 64
#define QVW7USB_ERR_OPEN (-122)
#define QVW7USB_ERR_WRITE (-123)
#define QVW7USB_ERR_READ (-124)

// The port kind of the collector; any other kind selects the USB optical cable.
#define QVW7USB_KIND_COLLECTOR 201

// Reads "QvW7_CmnUSB.ini" beside the program (section "MachineKind"): 1 when
// every key was read, else 0 (the keys read so far stay in force).
QV_CMNUSB_API int32_t QvW7USB_DLLInit();
QV_CMNUSB_API void QvW7USB_SetPortKind(int32_t kind);
QV_CMNUSB_API void QvW7USB_SetSearchCount(int32_t count);
// The number of present devices of the family (0 none).
QV_CMNUSB_API int32_t QvW7USB_IsConnect();
// The two values are not used.
QV_CMNUSB_API int32_t QvW7USB_WKLOpenComm(uint32_t unused1, uint32_t unused2);
QV_CMNUSB_API void QvW7USB_WKLCloseComm();
// 0 clears the write pipe, 1 the read pipe; other values do nothing.
QV_CMNUSB_API int32_t QvW7USB_WKLFlushComm(int32_t which);
QV_CMNUSB_API int32_t QvW7USB_WKLWriteComm(const uint8_t* packet64);
// `count` is not written and `word` not used.
QV_CMNUSB_API int32_t QvW7USB_WKLReadComm(uint8_t* dest64, int32_t timeoutMs, int32_t& count, uint16_t word);
// Resets the open device (the port cycle): 0, else an error number.
QV_CMNUSB_API int32_t QvW7USB_Cycle_Port();
// One transfer on the read pipe (direction non-zero) or the write pipe:
// non-zero when it ended within the time-out; a time-out is a failure.
QV_CMNUSB_API int32_t Sb_AsyncRW(int32_t direction, uint8_t* buffer, int32_t count, int32_t& done,
                                 int32_t timeoutMs);
