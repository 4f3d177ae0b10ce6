// Base-station link library (libQvWKL766Comm.so): lists the base stations on
// USB-serial bridge ports, opens links to them by serial number (USB) or over
// the network (LAN), sends the frames the caller built and receives one T
// frame at a time.
//
// Every export runs on the caller's thread and waits there. A link id is the
// station's serial number for a USB link and 1 to 99999 for a LAN link; one
// caller at a time per link. Each LAN link has a connection of its own, so
// any number of LAN links may be open at once.
//
// The optional debug log is kept only while a file "FileOutput" lies in the
// program's folder when the library loads.
#pragma once

#include <stdint.h>

#if defined(QV_WKL766_BUILD)
#define QVWKL766_API __attribute__((visibility("default")))
#else
#define QVWKL766_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Result codes.
#define QVWKL766_ERR_MEMORY (-10)         // no receive buffer could be obtained
#define QVWKL766_ERR_MEMORY_CREATE (-11)  // no link record could be made
#define QVWKL766_ERR_SERIALNUM (-12)      // no open link with this id
#define QVWKL766_ERR_SEARCH (-13)         // a unit's reply named no serial number
#define QVWKL766_ERR_DIALOG (-14)         // the LAN link's worker could not be set up
#define QVWKL766_ERR_CREATE_THD (-15)     // the LAN link's thread could not be started
#define QVWKL766_ERR_ARGUMENT (-16)       // a required argument is missing or out of range
#define QVWKL766_ERR_CONNECT (-20)        // TCP connection failed or timed out
#define QVWKL766_ERR_COMOPEN (-22)        // no bridge port known for the serial, or it did not open
#define QVWKL766_ERR_IN_PROGRESS (-24)    // a LAN send or receive is running
#define QVWKL766_ERR_SEND (-25)           // sending failed
#define QVWKL766_ERR_RECVDATA (-26)       // the data received are no T frame
#define QVWKL766_ERR_RECVSIZE (-27)       // the frame is longer than the caller's buffer
#define QVWKL766_ERR_TIMEOUT (-28)        // time-out while receiving
#define QVWKL766_ERR_LOGIN (-29)          // the base station refused the login
#define QVWKL766_ERR_LOGIN_TR (-30)       // the login failed otherwise
#define QVWKL766_ERR_RUNTIME (-31)        // no bridge-chip runtime while the latch check is on

// Counts the bridge ports of `productId` (low 16 bits; the maker's vendor id
// first, the second vendor id when no port matches). flags[i] (written for
// i < n) describes port i + 1: 0 no bridge or not openable, 1 usable or busy
// elsewhere, 2 latch bit 3 clear, 3 latch not readable. The number of ports
// counted (flag 1); 0 when no port matches; QVWKL766_ERR_RUNTIME when the
// latch check is on (skipLatchCheck 0) and no runtime can be loaded.
QVWKL766_API int32_t QvWKL766_GetConnectNum(uint8_t* flags, int32_t n, uint32_t productId,
                                            int32_t skipLatchCheck);

// Asks the unit on each bridge port for its serial number (RUINF). Writes the
// first n serials found, in port order, and 0 after the last; returns how
// many were found (it may exceed n). A port held by a link of this library
// counts with that link's id. 0 when the array is missing or no port
// matches; QVWKL766_ERR_RUNTIME as above.
QVWKL766_API int32_t QvWKL766_GetSerial(uint32_t* serials, int32_t n, uint32_t productId,
                                        int32_t skipLatchCheck);

// The bridge port (1 to 256) on which the last QvWKL766_GetSerial found
// `serial`; QVWKL766_ERR_COMOPEN when no port is known for it (0 never is).
QVWKL766_API int32_t QvWKL766_GetSerialPort(uint32_t serial);

// Opens the link to the station the last scan found: 0, or
// QVWKL766_ERR_MEMORY_CREATE, QVWKL766_ERR_COMOPEN. The serial is the link id.
QVWKL766_API int32_t QvWKL766_OpenUSBComm(uint32_t serial);

// Opens a link over the network and logs in with `password` (at most 64
// characters, without carriage return or line feed; `host` at most 127;
// `lanFlag` not 0). 0 with *linkId set (1 to
// 99999), or QVWKL766_ERR_MEMORY_CREATE, QVWKL766_ERR_ARGUMENT,
// QVWKL766_ERR_IN_PROGRESS, QVWKL766_ERR_CREATE_THD, QVWKL766_ERR_CONNECT,
// QVWKL766_ERR_LOGIN, QVWKL766_ERR_LOGIN_TR; *linkId is 0 unless an id was taken.
QVWKL766_API int32_t QvWKL766_OpenLANComm(const char* host, uint32_t port, const char* password,
                                          int32_t lanFlag, int32_t* linkId);

// Discards pending bytes of a USB link's port: `which` 0 received, 1 to be
// sent. 0, or QVWKL766_ERR_SERIALNUM.
QVWKL766_API int32_t QvWKL766_ClearCommBuf(uint32_t linkId, int32_t which);

// Sends `length` bytes unchanged: 0, or QVWKL766_ERR_SEND, QVWKL766_ERR_SERIALNUM.
QVWKL766_API int32_t QvWKL766_SendComm(uint32_t linkId, const uint8_t* data, int32_t length);

// Receives one T frame into `buffer` (`size` bytes), waiting up to
// `timeoutSec` seconds (0: 2 s on USB, 10 s on LAN). The frame's length, or
// QVWKL766_ERR_ARGUMENT, QVWKL766_ERR_SERIALNUM, QVWKL766_ERR_MEMORY,
// QVWKL766_ERR_RECVDATA, QVWKL766_ERR_RECVSIZE, QVWKL766_ERR_TIMEOUT, and on
// LAN QVWKL766_ERR_CONNECT at once when the station has closed the connection.
QVWKL766_API int32_t QvWKL766_RecvComm(uint32_t linkId, uint8_t* buffer, int32_t size, int32_t timeoutSec);

// Closes a link: 0, or QVWKL766_ERR_IN_PROGRESS (LAN: a send or receive
// runs; the link stays open), QVWKL766_ERR_SERIALNUM.
QVWKL766_API int32_t QvWKL766_CloseComm(uint32_t linkId);

#ifdef __cplusplus
}
#endif
