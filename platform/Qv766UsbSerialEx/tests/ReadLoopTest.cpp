// The read loop the device libraries wait on: for each way of waiting, the
// reads it makes, the time it pauses and how it ends, on a scripted port at
// time scale 0 (the protocol clock still moves by every pause).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/ReadLoop.h"

namespace quorvel::serial {
namespace {

// A port whose reads answer a script of counts (bytes that arrived, -1 a
// failure); once the script is spent nothing more arrives.
struct ScriptedReads {
  std::vector<int32_t> script;
  std::vector<int32_t> asked;
  int32_t operator()(uint8_t*, int32_t n) {
    asked.push_back(n);
    const size_t i = asked.size() - 1;
    if (i >= script.size()) return 0;
    return script[i] < 0 ? script[i] : std::min(script[i], n);
  }
};

ReadRule Idle(int32_t poll, int64_t limit, bool endAtLimit) {
  ReadRule r;
  r.pollMs = poll;
  r.idleLimitMs = limit;
  r.endAtLimit = endAtLimit;
  r.pauseFirst = true;
  return r;
}

ReadRule MillisDeadline(int32_t poll, int64_t fromNow) {
  ReadRule r;
  r.pollMs = poll;
  r.limit = ReadRule::Limit::Deadline;
  r.deadline = platform::ClockMillis() + fromNow;
  r.endAtLimit = false;
  r.readOnAfterBytes = true;
  return r;
}

TEST(SerialReadLoop, EachWayOfWaiting) {
  const struct {
    const char* name;
    std::function<ReadRule()> rule;
    std::vector<int32_t> script;
    int32_t want;
    ReadEnd end;
    int32_t received;
    int64_t waitedMs;
    size_t reads;
  } cases[] = {
      // Idle time: a pause before each read; a read with bytes gives its pause back.
      {"idle, ends at the limit",
       [] { return Idle(10, 50, true); },
       {0, 0, 2},
       4,
       ReadEnd::TimedOut,
       2,
       60,
       6},
      {"idle, ends past the limit",
       [] { return Idle(10, 50, false); },
       {0, 0, 2},
       4,
       ReadEnd::TimedOut,
       2,
       70,
       7},
      {"idle, whole", [] { return Idle(10, 50, true); }, {1, 0, 3}, 4, ReadEnd::Complete, 4, 30, 3},
      {"idle, a failure brings nothing",
       [] { return Idle(10, 20, true); },
       {-1, 1},
       2,
       ReadEnd::TimedOut,
       1,
       30,
       3},
      {"idle, nothing wanted", [] { return Idle(10, 50, true); }, {}, 0, ReadEnd::Complete, 0, 10, 0},
      // A read never asks for more than is missing, whatever a read may take.
      {"bytes per read, the last read smaller",
       [] {
         ReadRule r = Idle(10, 50, true);
         r.perRead = 4;
         return r;
       },
       {4, 4},
       6,
       ReadEnd::Complete,
       6,
       20,
       2},
      // A millisecond deadline: bytes are read on at once, only an empty
      // read pauses, and the wait ends once the deadline has passed.
      {"deadline", [] { return MillisDeadline(100, 250); }, {1, 1, 0, 1}, 10, ReadEnd::TimedOut, 3, 300, 7},
      {"deadline, whole",
       [] { return MillisDeadline(100, 250); },
       {2, 0, 2},
       4,
       ReadEnd::Complete,
       4,
       100,
       3},
      {"failure ends the wait",
       [] {
         ReadRule r = MillisDeadline(20, 1000);
         r.readOnAfterBytes = false;
         r.stopOnFailure = true;
         return r;
       },
       {2, -1},
       4,
       ReadEnd::Failed,
       2,
       20,
       2},
  };
  // The clock moves by the pauses alone: a deadline is met after the same
  // pauses on a busy machine.
  platform::ScopedVirtualClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedReads reads{c.script, {}};
    uint8_t buffer[16] = {};
    const ReadRule rule = c.rule();
    const int64_t before = platform::VirtualMillis();
    const ReadOutcome outcome = ReadReply(reads, buffer, c.want, rule);
    EXPECT_EQ(outcome.end, c.end);
    EXPECT_EQ(outcome.received, c.received);
    EXPECT_EQ(platform::VirtualMillis() - before, c.waitedMs);
    EXPECT_EQ(reads.asked.size(), c.reads);
  }
}

TEST(SerialReadLoop, WholeSecondDeadlineAndBytesPerRead) {
  platform::ScopedVirtualClock clock;
  const int64_t start = platform::ClockMillis();
  ReadRule rule;
  rule.pollMs = 20;
  rule.limit = ReadRule::Limit::Deadline;
  rule.clockStepMs = 1000;
  rule.deadline = ClockSteps(1000) + 4;
  rule.perRead = 1;
  ScriptedReads reads{{1, 1}, {}};
  uint8_t buffer[8] = {};
  const int64_t before = platform::VirtualMillis();
  const ReadOutcome outcome = ReadReply(reads, buffer, 8, rule);
  EXPECT_EQ(outcome.end, ReadEnd::TimedOut);
  EXPECT_EQ(outcome.received, 2);
  // Up to the clock's fourth whole second from the start, in pauses of 20 ms.
  const int64_t toDeadline = (start / 1000 + 4) * 1000 - start;
  EXPECT_EQ(platform::VirtualMillis() - before, (toDeadline + 19) / 20 * 20);
  for (int32_t asked : reads.asked) EXPECT_EQ(asked, 1);
}

TEST(SerialReadLoop, CancelIsAskedBeforeEveryRead) {
  platform::ScopedTimeScale scale(0);
  ScriptedReads reads{{1, 1, 1, 1}, {}};
  uint8_t buffer[4] = {};
  int asks = 0;
  const ReadOutcome outcome = ReadReply(reads, buffer, 4, Idle(10, 100, true), [&] { return ++asks > 2; });
  EXPECT_EQ(outcome.end, ReadEnd::Cancelled);
  EXPECT_EQ(outcome.received, 2);
  EXPECT_EQ(reads.asked.size(), 2u);
}

}  // namespace
}  // namespace quorvel::serial
