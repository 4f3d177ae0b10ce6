// The USB-serial bridge chip's runtime (libCP210xRuntime.so): reads the
// GPIO latch of the bridge behind an open port of the USB-serial driver
// layer. On a system port it asks the chip with its vendor control request
// through libusb, without claiming an interface (the tty driver stays
// bound); simulated ports and declared ports answer from their own values.
#pragma once

#include <stdint.h>

#if defined(QV_CP210X_BUILD)
#define QV_CP210X_API __attribute__((visibility("default")))
#else
#define QV_CP210X_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define CP210XRT_SUCCESS 0
#define CP210XRT_INVALID_HANDLE 1     // not an open port of the driver layer
#define CP210XRT_INVALID_PARAMETER 2  // null latch pointer
#define CP210XRT_NOT_SUPPORTED 3      // no bridge chip behind the port, or no access to it
#define CP210XRT_DEVICE_IO_FAILED 4   // the chip did not answer the request

// `handle`: a handle of Qv766UsbSerialEx_OpenComm. On success *latch holds
// the latch bits (bit n = GPIO n).
QV_CP210X_API int32_t CP210xRT_ReadLatch(int32_t handle, uint16_t* latch);

#ifdef __cplusplus
}
#endif
