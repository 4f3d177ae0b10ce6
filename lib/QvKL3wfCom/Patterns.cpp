// The exchange patterns every export is made of.
#include "lib/QvKL3wfCom/Internal.h"

namespace quorvel::kl3wf {

// Wraps one complete exchange with a logger in a single call: VRequest and VRequestData over a
// vendor session, BFrame and its two variants over a bridge port. The link is a local object of
// the call, so none is carried over from one call to the next.
int32_t VRequest(uint32_t serial, uint32_t timeout, const Packet& request, Packet* reply,
                 const Steps& steps) {
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  return session.Exchange(request, reply, steps);
}

int32_t VRequestData(uint32_t serial, uint32_t timeout, const Packet& request, uint8_t* out64, Packet* reply,
                     bool trace) {
  VendorSession session;
  if (const int32_t rc = session.Begin(serial, timeout); rc != 0) return rc;
  if (const int32_t rc = session.Exchange(request, reply); rc != 0) return rc;
  // Has to run in the session of the request, since the data packet belongs to that exchange.
  return session.ReceiveData(out64, trace);
}

int32_t BFrame(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
               size_t size, uint8_t* out, size_t capacity) {
  BridgePort port;
  if (const int32_t rc = OpenLoggerPort(serial, port); rc != 0) return rc;
  return port.Exchange(command, sub, data, size, out, capacity, timeout);
}

int32_t BCommand(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
                 size_t size) {
  // The content of the reply is dropped; only the result goes back to the caller.
  uint8_t reply[1];
  return BFrame(serial, timeout, command, sub, data, size, reply, sizeof reply);
}

int32_t BRead(uint32_t serial, uint32_t timeout, uint8_t command, uint8_t sub, const uint8_t* data,
              size_t size, uint8_t* out, size_t capacity) {
  // Bytes beyond a short reply stay zero. The earlier contents are lost even when the exchange
  // fails.
  std::memset(out, 0, capacity);
  return BFrame(serial, timeout, command, sub, data, size, out, capacity);
}

}  // namespace quorvel::kl3wf
