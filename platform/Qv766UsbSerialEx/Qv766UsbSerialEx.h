// USB-serial driver layer (libQv766UsbSerialEx.so): serial ports found by
// the USB vendor and product ids of their bridge, numbered 1 to 256 by one
// port map that every process and library of the user shares, opened
// exclusively, raw 8N1. README.md beside this header gives the whole
// contract; the real backend works on the system's tty devices, the
// simulated one on devices registered in-process (SerialPorts.h).
#pragma once

#include <stdint.h>

#if defined(QV_SERIAL_BUILD)
#define QV_SERIAL_API __attribute__((visibility("default")))
#else
#define QV_SERIAL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results beyond 0 and counts.
#define QV766_ERR_ARGUMENT (-1)  // bad argument: port out of 1..256, null pointer, unknown speed
#define QV766_ERR_NO_PORT (-4)   // no such port, or it cannot be opened
#define QV766_ERR_READ (-5)      // read on a bad handle, or the port failed (vanished)
#define QV766_ERR_WRITE (-6)     // the write failed or did not finish in time
#define QV766_ERR_BUSY (-7)      // the port is held by another holder (any process, this one too)

// Highest port number; port tables have this many bytes (index = port - 1).
#define QV766_PORT_COUNT 256

// Ports whose bridge has the vendor and product id of `selection` ("%04x-%04x",
// hexadecimal): present[port - 1] = 1 for each, 0 for the others (256 bytes
// written). 0 when at least one port matches, 1 when none does, -1 for a bad
// selection text or a null table.
QV_SERIAL_API int32_t Qv766UsbSerialEx_CheckPort(const char* selection, uint8_t* present);

// Opens port 1..256 for this holder alone at `baud` (8 data bits, no parity,
// one stop bit, no flow control); the buffer sizes are advisory. 0 and
// *handle (a positive number, the port's handle for every other call and for
// the latch read), or QV766_ERR_BUSY, QV766_ERR_NO_PORT, QV766_ERR_ARGUMENT.
QV_SERIAL_API int32_t Qv766UsbSerialEx_OpenComm(int32_t port, int32_t receiveSize, int32_t sendSize,
                                                int32_t baud, int32_t* handle);

// Closes the handle; 0, or QV766_ERR_ARGUMENT for an unknown handle.
QV_SERIAL_API int32_t Qv766UsbSerialEx_CloseComm(int32_t handle);

// Discards what waits in one buffer of the port: `which` 0 the bytes
// received and not yet read, 1 the bytes not yet sent. 1 on success, 0 on
// failure (bad handle, bad `which`, failed port).
QV_SERIAL_API int32_t Qv766UsbSerialEx_FlushComm(int32_t handle, int32_t which);

// Sends all `count` bytes within a bounded time (what the line needs at its
// speed plus two seconds): `count`, or QV766_ERR_WRITE.
QV_SERIAL_API int32_t Qv766UsbSerialEx_WriteComm(int32_t handle, const uint8_t* bytes, int32_t count);

// Takes what has arrived, without waiting: 0..count bytes, or QV766_ERR_READ.
QV_SERIAL_API int32_t Qv766UsbSerialEx_ReadComm(int32_t handle, uint8_t* buffer, int32_t count);

// Waits for `expected` bytes: returns as soon as they are all in, else when
// the budget of `tries` steps of `wait` milliseconds has passed (wait and
// tries are taken as at least 1; the whole budget is at most 10 seconds),
// or at once when the port fails. The number of bytes received (0..expected),
// or QV766_ERR_READ for a bad handle or argument.
QV_SERIAL_API int32_t Qv766UsbSerialEx_ReadCommWait(int32_t handle, int32_t wait, uint8_t* buffer,
                                                    int32_t expected, int32_t tries);

#ifdef __cplusplus
}
#endif
