// Vendor USB driver interface of the packet loggers: devices by index
// (0 to 99), 64-byte packets, vendor requests. Only a simulated backend
// exists (see SimBus.h); it is filled from the QUORVEL_SIM scenario or by
// tests in-process.
#pragma once

#include <stdint.h>

#if defined(QV_VUSB_BUILD)
#define QV_VUSB_API __attribute__((visibility("default")))
#else
#define QV_VUSB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results of this layer beyond 0.
#define QVKL3UCOMEX_ERR_NO_DEVICE (-1)  // no device at that index
#define QVKL3UCOMEX_ERR_OPEN (-2)       // the device refused the open, or it is open already
#define QVKL3UCOMEX_ERR_NOT_OPEN (-3)   // send or receive on a device that is not open
#define QVKL3UCOMEX_ERR_TIMEOUT (-4)    // nothing arrived within the time-out
#define QVKL3UCOMEX_ERR_ARGUMENT (-8)   // bad buffer, length or time-out
#define QVKL3UCOMEX_ERR_ABORTED (-9)    // a pending receive ended by vendor request 2

// Number of devices present.
QV_VUSB_API int32_t QvKl3UComEx_GetConnectNum(void);
// Opens the device at `index` for this process: 0, else a negative code.
QV_VUSB_API int32_t QvKl3UComEx_OpenDevice(int32_t index);
QV_VUSB_API int32_t QvKl3UComEx_CloseDevice(int32_t index);
// Sends `length` bytes (the libraries always send 64); >= 0 on success.
QV_VUSB_API int32_t QvKl3UComEx_SndData(int32_t index, const uint8_t* packet, int32_t length);
// Waits up to `timeoutSec` seconds for the next packet of the device and
// copies it (at most 64 bytes) into `buffer`; `*size` gets its size.
// `packetNo` tells the device which packet is asked for (0 reply, 1..N
// download packets, 2 the data packet after a block read's reply).
QV_VUSB_API int32_t QvKl3UComEx_RcvData(int32_t index, uint8_t* buffer, int32_t timeoutSec, int32_t* size,
                                        int32_t packetNo);
// Vendor request to the device: 2 aborts the running transfer (and ends a
// receive pending on another thread), 0 resynchronises. Allowed whether or not
// this process has the device open.
QV_VUSB_API int32_t QvKl3UComEx_VendReq(int32_t index, int32_t request);

#ifdef __cplusplus
}
#endif
