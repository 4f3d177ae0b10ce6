// Fuzz target: a base station on the network that says whatever the input
// holds, through the exports and the TCP link library's simulated network.
// Input: [per read, flags, length of the greeting, greeting, the rest]. The
// station hands out at most `per read` (1..32) bytes a read; it says the
// greeting when the connection opens (the login prompt) and the rest once
// the password line has arrived (the login's answer, then the frames of
// every request); flags bit 0 closes the connection when all is said, bit 1
// gives the receives a small buffer. The open answers 0 or a login code, a
// receive a frame no longer than what was said and the buffer holds, or one
// of its codes, and the link closes.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"
#include "platform/QvTcpCom766/SimNetwork.h"

using namespace quorvel::wkl766;

// The USB side of the library is not built into this target; a link here is
// never a USB link, so none of these is reached.
namespace quorvel::wkl766 {
int32_t UsbClearCommBuf(LinkRecord&, int32_t) {
  std::abort();
}
int32_t UsbSend(LinkRecord&, const uint8_t*, int32_t) {
  std::abort();
}
int32_t UsbReceive(LinkRecord&) {
  std::abort();
}
int32_t UsbClose(LinkRecord&) {
  std::abort();
}
}  // namespace quorvel::wkl766

namespace {

struct Script {
  const uint8_t* greeting = nullptr;
  size_t greetingSize = 0;
  const uint8_t* rest = nullptr;
  size_t restSize = 0;
  size_t perRead = 1;
  bool closeAtEnd = false;
};

class Session : public quorvel::tcp::SimTcpSession {
 public:
  explicit Session(const Script& script) : script_(script) {}

  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard lock(m_);
    if (closed_) return false;
    if (std::memchr(bytes, '\r', count)) heardPassword_ = true;
    return true;
  }
  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard lock(m_);
    const size_t n = std::min({max, script_.perRead, Available()});
    if (n == 0) return Ended() ? -1 : 0;
    const size_t greetingLeft = script_.greetingSize - std::min(said_, script_.greetingSize);
    const size_t fromGreeting = std::min(n, greetingLeft);
    if (fromGreeting > 0) std::memcpy(buffer, script_.greeting + said_, fromGreeting);
    if (n > fromGreeting)
      std::memcpy(buffer + fromGreeting, script_.rest + (said_ + fromGreeting - script_.greetingSize),
                  n - fromGreeting);
    said_ += n;
    return static_cast<int32_t>(n);
  }
  bool Readable() override {
    std::lock_guard lock(m_);
    return Available() > 0 || Ended();
  }
  void Close() override {
    std::lock_guard lock(m_);
    closed_ = true;
  }
  size_t Said() {
    std::lock_guard lock(m_);
    return said_;
  }

 private:
  // What may be said now: the greeting, and after the password the rest.
  size_t Available() const {
    const size_t sayable = script_.greetingSize + (heardPassword_ ? script_.restSize : 0);
    return sayable - std::min(said_, sayable);
  }
  bool Ended() const { return script_.closeAtEnd && said_ == script_.greetingSize + script_.restSize; }

  const Script script_;
  std::mutex m_;
  size_t said_ = 0;
  bool heardPassword_ = false;
  bool closed_ = false;
};

class Station : public quorvel::tcp::SimTcpHost {
 public:
  std::shared_ptr<quorvel::tcp::SimTcpSession> Accept() override {
    session = std::make_shared<Session>(script);
    return session;
  }
  Script script;
  std::shared_ptr<Session> session;
};

const uint8_t kRuinf[12] = {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::shared_ptr<Station> station = [] {
    quorvel::platform::SetTimeScale(0);
    LibraryLimits().connectMs = 3000;
    LibraryLimits().loginStepMs = 500;
    auto s = std::make_shared<Station>();
    quorvel::tcp::SimTcpNetwork::Instance().Attach("station.example", 7000, s);
    return s;
  }();
  if (size < 3) return 0;
  Script script;
  script.perRead = 1 + data[0] % 32;
  script.closeAtEnd = data[1] & 1;
  script.greeting = data + 3;
  script.greetingSize = std::min<size_t>(data[2], size - 3);
  script.rest = script.greeting + script.greetingSize;
  script.restSize = size - 3 - script.greetingSize;
  station->script = script;
  station->session.reset();

  int32_t id = 0;
  const int32_t opened = QvWKL766_OpenLANComm("station.example", 7000, "open sesame", 1, &id);
  if (opened != 0) {
    if (opened != QVWKL766_ERR_CONNECT && opened != QVWKL766_ERR_LOGIN && opened != QVWKL766_ERR_LOGIN_TR)
      std::abort();
    return 0;
  }
  const int32_t capacity = (data[1] & 2) ? 16 : 4096;
  static uint8_t buffer[4096];
  for (int round = 0; round < 3; ++round) {
    if (QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf) != 0) break;
    const int32_t got = QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, capacity, 1);
    if (got > 0) {
      if (got > capacity || static_cast<size_t>(got) > station->session->Said() || buffer[0] != 'T')
        std::abort();
      continue;
    }
    if (got != QVWKL766_ERR_RECVDATA && got != QVWKL766_ERR_RECVSIZE && got != QVWKL766_ERR_TIMEOUT &&
        got != QVWKL766_ERR_CONNECT)
      std::abort();
    if (got == QVWKL766_ERR_CONNECT) break;
  }
  if (QvWKL766_CloseComm(static_cast<uint32_t>(id)) != 0) std::abort();
  return 0;
}
