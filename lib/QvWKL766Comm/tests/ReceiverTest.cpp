// The T-frame receiver over an in-memory line: the header forms, the
// failures and their frame dumps, and frames longer than the buffer.
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"

using namespace quorvel::wkl766;

namespace {

// A line that hands out its bytes, at most `perRead` per read.
struct Line {
  std::deque<uint8_t> bytes;
  size_t perRead = 1 << 20;
  int reads = 0;

  ReadFn Reader() {
    return [this](uint8_t* buffer, int32_t count) {
      ++reads;
      int32_t n = 0;
      while (n < count && static_cast<size_t>(n) < perRead && !bytes.empty()) {
        buffer[n++] = bytes.front();
        bytes.pop_front();
      }
      return n;
    };
  }
};

Bytes Frame(char form, const std::string& body) {
  Bytes f{'T', static_cast<uint8_t>(form)};
  const size_t width = form == '1' ? 1 : form == '2' ? 2 : 4;
  for (size_t i = 0; i < width; ++i) f.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
  f.insert(f.end(), body.begin(), body.end());
  uint32_t sum = 0;
  for (char c : body) sum += static_cast<uint8_t>(c);
  const size_t check = form == 'E' ? 0 : width;
  for (size_t i = 0; i < check; ++i) f.push_back(static_cast<uint8_t>(sum >> (8 * i)));
  return f;
}

// Receives from `line` into a link of `capacity` bytes waiting `timeoutSec`.
int32_t Receive(Line& line, int32_t capacity, int32_t timeoutSec, LinkRecord& link) {
  {
    std::lock_guard<std::mutex> lock(link.m);
    link.capacity = capacity;
    link.timeoutSec = timeoutSec;
    link.recvBuffer.Make(static_cast<size_t>(capacity) + 1);
  }
  return ReceiveTFrame(link, line.Reader(), Pause);
}

TEST(TFrameReceiver, EveryHeaderForm) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  for (char form : {'1', '2', '4', 'E'}) {
    SCOPED_TRACE(form);
    Line line;
    const Bytes frame = Frame(form, "RUINF:STATUS=\x09");
    line.bytes.assign(frame.begin(), frame.end());
    line.bytes.push_back('X');  // the next frame's first byte stays on the line
    LinkRecord link(1);
    EXPECT_EQ(Receive(line, 65536, 2, link), static_cast<int32_t>(frame.size()));
    EXPECT_EQ(link.result.load(), 1);
    EXPECT_EQ(Bytes(link.recvBuffer.data(), link.recvBuffer.data() + link.recvLength), frame);
    EXPECT_EQ(line.bytes.size(), 1u);
  }
}

TEST(TFrameReceiver, Failures) {
  const struct {
    const char* what;
    Bytes bytes;
    int32_t code;
  } cases[] = {
      {"first byte", {'X', '2', 0, 0}, QVWKL766_ERR_RECVDATA},
      {"form byte", {'T', '3', 0, 0}, QVWKL766_ERR_RECVDATA},
      {"header cut", {'T', '2', 5}, QVWKL766_ERR_TIMEOUT},
      {"body cut", {'T', '2', 5, 0, 'A', 'B'}, QVWKL766_ERR_TIMEOUT},
      {"silence", {}, QVWKL766_ERR_TIMEOUT},
  };
  // The receiver's waits run on the protocol clock: no real sleeping here.
  quorvel::platform::ScopedTimeScale virtualTime(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Line line;
    line.bytes.assign(c.bytes.begin(), c.bytes.end());
    LinkRecord link(1);
    const int64_t start = quorvel::platform::VirtualMillis();
    EXPECT_EQ(Receive(line, 100, 2, link), c.code);
    EXPECT_EQ(link.result.load(), c.code);
    if (c.code == QVWKL766_ERR_TIMEOUT) {
      // Two whole seconds of the clock (a time-out of 0 asks for that): between 2 and 3 s.
      const int64_t waited = quorvel::platform::VirtualMillis() - start;
      EXPECT_GE(waited, 1900);
      EXPECT_LT(waited, 3100);
    }
  }
}

TEST(TFrameReceiver, LongerThanTheBuffer) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  // A frame of 70000 bytes against a 65536-byte buffer is read off the line
  // whole (never kept) and refused; the line is clean for the next frame.
  Line line;
  const Bytes big = Frame('4', std::string(70000 - 10, 'x'));
  ASSERT_EQ(big.size(), 70000u);
  line.bytes.assign(big.begin(), big.end());
  const Bytes next = Frame('2', "RUINF:");
  line.bytes.insert(line.bytes.end(), next.begin(), next.end());
  LinkRecord link(1);
  EXPECT_EQ(Receive(line, 65536, 2, link), QVWKL766_ERR_RECVSIZE);
  EXPECT_EQ(Receive(line, 65536, 2, link), static_cast<int32_t>(next.size()));

  // A header announcing four gigabytes: refused once the time is up, with
  // nothing allocated for it.
  Line liar;
  const Bytes huge = {'T', 'E', 0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
  liar.bytes.assign(huge.begin(), huge.end());
  EXPECT_EQ(Receive(liar, 65536, 1, link), QVWKL766_ERR_RECVSIZE);
}

TEST(TFrameReceiver, NoReceiveBuffer) {
  Line line;
  LinkRecord link(1);
  EXPECT_EQ(ReceiveTFrame(link, line.Reader(), [](int32_t) {}), QVWKL766_ERR_MEMORY);
}

}  // namespace
