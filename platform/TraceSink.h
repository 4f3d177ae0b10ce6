// The trace sink: diagnostic records sent as datagrams to a receiver that
// listens on a socket in the per-user runtime folder (a trace viewer, a test).
// A record goes out in one datagram or not at all; when nobody listens it is
// dropped at once, and the sender never blocks. Only this user's processes can
// reach the socket: it lies in the private runtime folder (mode 0700).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

// The socket path of the sink `name` ("trace-<name>" in RuntimeFolder(), the
// name encoded as NamedLock encodes lock names); empty when the runtime folder
// is unusable.
QV_PLATFORM_API std::string TraceSocketPath(const std::string& name);

// True when a regular file `fileName` lies in the folder of the running
// executable (ModuleFolder()): the switch by which a library turns tracing on.
QV_PLATFORM_API bool TraceMarkerPresent(const std::string& fileName);

// Sends one record to the sink `name`. True only when the whole record went
// into one datagram; false when nobody listens (the record is dropped at
// once), the receiver's queue stays full for a moment, or the record is too
// large.
QV_PLATFORM_API bool SendTraceRecord(const std::string& name, const void* record, size_t size);

// The receiving end of a sink: binds its socket (replacing a stale socket of
// an earlier receiver) and takes records one by one.
class QV_PLATFORM_API TraceReceiver {
 public:
  explicit TraceReceiver(const std::string& name);
  ~TraceReceiver();  // closes and removes the socket
  TraceReceiver(const TraceReceiver&) = delete;
  TraceReceiver& operator=(const TraceReceiver&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  // The next record: its size (copied up to `max` bytes), 0 when none arrives
  // within `timeoutMs`, -1 on failure.
  int32_t Receive(void* buffer, size_t max, int32_t timeoutMs);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace quorvel::platform
