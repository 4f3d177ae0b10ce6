// TCP link library (libQvTcpCom766.so): connections to base stations on the
// network over POSIX sockets. Every connection has a handle of its own, so a
// process may hold any number of connections at once; calls on one handle
// may come from any thread, one at a time.
//
// Sends and receives never block: a send takes what the socket accepts now,
// a receive what has arrived. QvTcpCom_WaitRecv waits for data with a time
// limit, so a caller can wait without spinning.
#pragma once

#include <stdint.h>

#if defined(QV_TCP_BUILD)
#define QV_TCP_API __attribute__((visibility("default")))
#else
#define QV_TCP_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Results beyond 0 and counts.
#define QVTCP_ERR_ARGUMENT (-1)  // null pointer, empty host, port 0, unknown handle
#define QVTCP_ERR_RESOLVE (-2)   // the host name does not resolve
#define QVTCP_ERR_CLOSED (-3)    // the peer closed the connection
#define QVTCP_ERR_IO (-4)        // the socket failed
#define QVTCP_ERR_CONNECT (-13)  // no connection: refused, unreachable or out of time

// Resolves `host` (a name or a numeric IPv4/IPv6 address) and connects to
// `port`, trying each address in turn until one answers or `timeoutMs`
// milliseconds have passed (at least 1). 0 and *handle (a positive number),
// or QVTCP_ERR_ARGUMENT, QVTCP_ERR_RESOLVE, QVTCP_ERR_CONNECT.
QV_TCP_API int32_t QvTcpCom_Connect(const char* host, uint16_t port, int32_t timeoutMs, int32_t* handle);

// Hands the socket what it accepts of `count` bytes now: 0..count, or
// QVTCP_ERR_ARGUMENT, QVTCP_ERR_CLOSED, QVTCP_ERR_IO.
QV_TCP_API int32_t QvTcpCom_Send(int32_t handle, const uint8_t* bytes, int32_t count);

// Takes up to `count` bytes that have arrived: 1..count, 0 when none wait,
// or QVTCP_ERR_ARGUMENT, QVTCP_ERR_CLOSED (the peer closed and nothing is
// left), QVTCP_ERR_IO.
QV_TCP_API int32_t QvTcpCom_Recv(int32_t handle, uint8_t* buffer, int32_t count);

// Waits up to `timeoutMs` (0: just look) until a receive has something to
// give (data, or the peer's close): 1 when it has, 0 when the time ran out,
// QVTCP_ERR_ARGUMENT or QVTCP_ERR_IO.
QV_TCP_API int32_t QvTcpCom_WaitRecv(int32_t handle, int32_t timeoutMs);

// Closes the connection; the handle is unknown afterwards. 0, or
// QVTCP_ERR_ARGUMENT for an unknown handle.
QV_TCP_API int32_t QvTcpCom_DisConnect(int32_t handle);

// Names the window and message to which a caller would have connection
// notices posted. Kept for callers of that interface: there is no window to
// post to here, so nothing is kept; QvTcpCom_Connect answers the outcome of
// its connection itself.
QV_TCP_API void QvTcpCom_SetHWND(void* window, uint32_t message);

#ifdef __cplusplus
}
#endif
