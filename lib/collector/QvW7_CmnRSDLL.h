// Exports of the common RS-232C transport (libQvW7_CmnRSDLL.so): one serial
// port for the whole process, opened through the shared port map, with paced
// writes and polled reads. C linkage.
//
// Codes: 1 success of open and of a complete read; -109 the port was not
// opened or not set up; -107 the write failed; 0 a read that timed out.
#pragma once

#include <stdint.h>

#if defined(QV_CMNRS_BUILD)
#define QV_CMNRS_API __attribute__((visibility("default")))
#else
#define QV_CMNRS_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Opens port `port` at `baud` (8 data bits, no parity, one stop bit), or
// keeps the port already open when it is the same port (its first baud rate
// stays); another port while one is open is refused with -109. The queue
// sizes are accepted and not needed.
QV_CMNRS_API int32_t QvW7RS_WKLOpenComm(uint16_t port, int32_t inQueue, int32_t outQueue, uint32_t baud);
// Non-zero when the port was closed.
QV_CMNRS_API int32_t QvW7RS_WKLCloseComm(void);
// 0 clears the transmit queue, 1 the receive queue (1 on success); any other
// value is returned unchanged and nothing is done.
QV_CMNRS_API int32_t QvW7RS_WKLFlushComm(int32_t which);
// Writes at most 1024 bytes once the transmit queue has room for them: the
// count written, or -107.
QV_CMNRS_API int32_t QvW7RS_WKLWriteComm(const uint8_t* bytes, int32_t count);
// Polls every `pollMs` until `count` bytes arrived (1) or the idle time
// reaches `totalMs` (0, both queues purged).
QV_CMNRS_API int32_t QvW7RS_WKLReadComm(int32_t totalMs, uint8_t* buffer, int32_t count, int32_t pollMs);

#ifdef __cplusplus
}
#endif
