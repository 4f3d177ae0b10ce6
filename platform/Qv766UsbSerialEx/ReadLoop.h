// The loop in which a device library waits for the bytes of one reply on a
// port of this layer: read what has arrived, pause, read again, until the
// reply is whole or the wait's limit is spent. The libraries wait in
// different ways (their protocols say how); a ReadRule says which, so that
// each keeps its own pauses, limits and results on this one loop. Pauses
// and the clock are the platform's, so a test's time scale reaches them.
#pragma once

#include <cstdint>

#include "platform/Clock.h"

namespace quorvel::serial {

struct ReadRule {
  // What the limit of the wait counts.
  enum class Limit : uint8_t {
    // The pauses after which no byte came: a read that brings bytes gives
    // back the pause before it. A pause before the first read counts.
    Idle,
    // The protocol clock, read in steps of clockStepMs, against `deadline`.
    Deadline,
  };

  int32_t pollMs = 1;  // the pause between two reads
  Limit limit = Limit::Idle;
  int64_t idleLimitMs = 0;        // Idle: the time without bytes that the wait may take
  int64_t deadline = 0;           // Deadline: the clock reading (ClockSteps) at which it ends
  int64_t clockStepMs = 1;        // Deadline: the clock's step; 1000 counts whole seconds
  bool endAtLimit = true;         // the wait ends once its limit is reached; else only once passed
  bool pauseFirst = false;        // one pause before the first read
  bool readOnAfterBytes = false;  // after a read that brought bytes, read again at once
  bool stopOnFailure = false;     // a failed read ends the wait; else it brought nothing
  int32_t perRead = 0;            // most bytes asked of one read; 0: all that are missing
};

enum class ReadEnd : uint8_t { Complete, TimedOut, Failed, Cancelled };

struct ReadOutcome {
  ReadEnd end;
  int32_t received;  // bytes read into the buffer
};

// The protocol clock in steps of `stepMs` milliseconds.
inline int64_t ClockSteps(int64_t stepMs) {
  return platform::ClockMillis() / stepMs;
}

inline bool LimitSpent(const ReadRule& rule, int64_t idleMs) {
  const int64_t used = rule.limit == ReadRule::Limit::Idle ? idleMs : ClockSteps(rule.clockStepMs);
  const int64_t limit = rule.limit == ReadRule::Limit::Idle ? rule.idleLimitMs : rule.deadline;
  return rule.endAtLimit ? used >= limit : used > limit;
}

// Reads `want` bytes into `buffer` through `read(destination, count)`, which
// takes what has arrived without waiting (the count taken, negative on
// failure). `cancelled()` is asked before every read. A want of 0 or less is
// complete without a read.
template <typename Read, typename Cancelled>
ReadOutcome ReadReply(Read&& read, uint8_t* buffer, int32_t want, const ReadRule& rule,
                      Cancelled&& cancelled) {
  int64_t idle = 0;
  if (rule.pauseFirst) {
    platform::Wait(rule.pollMs);
    idle = rule.pollMs;
  }
  int32_t received = 0;
  for (;;) {
    if (cancelled()) return {ReadEnd::Cancelled, received};
    if (received >= want) return {ReadEnd::Complete, received};
    const int32_t missing = want - received;
    int32_t got =
        read(buffer + received, rule.perRead > 0 && rule.perRead < missing ? rule.perRead : missing);
    if (got < 0) {
      if (rule.stopOnFailure) return {ReadEnd::Failed, received};
      got = 0;
    }
    received += got;
    if (received >= want) return {ReadEnd::Complete, received};
    if (got > 0) {
      if (rule.readOnAfterBytes) continue;
      idle -= rule.pollMs;
    }
    if (LimitSpent(rule, idle)) return {ReadEnd::TimedOut, received};
    platform::Wait(rule.pollMs);
    idle += rule.pollMs;
  }
}

template <typename Read>
ReadOutcome ReadReply(Read&& read, uint8_t* buffer, int32_t want, const ReadRule& rule) {
  return ReadReply(read, buffer, want, rule, [] { return false; });
}

}  // namespace quorvel::serial
