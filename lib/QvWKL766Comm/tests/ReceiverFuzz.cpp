// Fuzz target: whatever arrives on a link. The first bytes choose the
// caller's buffer size and how the line hands the rest out; the receiver
// must end with a whole frame or one of its codes, never read or keep more
// than arrived and the buffer holds. The same bytes as a unit's RUINF reply.
#include <cstdlib>
#include <cstring>

#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"

using namespace quorvel::wkl766;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  quorvel::platform::SetTimeScale(0);
  const int32_t capacity = 1 + (data[0] | (data[1] << 8)) % 4096;
  const size_t perRead = 1 + data[2] % 64;
  const uint8_t* line = data + 3;
  const size_t left = size - 3;
  size_t taken = 0;
  LinkRecord link(1);
  link.capacity = capacity;
  link.timeoutSec = 1;
  link.recvBuffer.Make(static_cast<size_t>(capacity) + 1);
  const ReadFn read = [&](uint8_t* buffer, int32_t count) {
    if (count < 0) std::abort();
    size_t n = static_cast<size_t>(count);
    if (n > perRead) n = perRead;
    if (n > left - taken) n = left - taken;
    std::memcpy(buffer, line + taken, n);
    taken += n;
    return static_cast<int32_t>(n);
  };
  const int32_t got = ReceiveTFrame(link, read, Pause);
  if (got > 0) {
    if (got > capacity || static_cast<size_t>(got) > taken ||
        std::memcmp(link.recvBuffer.data(), line, got) != 0)
      std::abort();
  } else if (got != QVWKL766_ERR_RECVDATA && got != QVWKL766_ERR_RECVSIZE && got != QVWKL766_ERR_TIMEOUT) {
    std::abort();
  }
  uint32_t serial = 0;
  ParseRuinfReply(line, static_cast<int32_t>(left), &serial);
  return 0;
}
