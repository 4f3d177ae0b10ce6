/*
 * Drives one command through request and reply exchanges on a link that a derived transport
 * supplies. A run is prepared by begin, sends its first request, then sends follow-up requests for
 * as long as the command asks for them. Failures travel as exceptions inside the run and reach the
 * caller as one ExecResult. The loop here looks at the stop request and then the deadline before
 * each follow-up.
 */
#include "com/Executor.h"

#include "platform/Clock.h"

#include <utility>

namespace quorvel::com {

Executor::~Executor() = default;

void Executor::requestStop(bool atOnce) {
  stopAtOnce.store(atOnce, std::memory_order_release);
  stopRequested.store(true, std::memory_order_release);
}

ExecResult Executor::execute(Icmd& command, int32_t timeoutMs) {
  try {
    begin(command, timeoutMs);
    sendFrame(command.makeRequest(Icmd::First));
    int state = Icmd::First;
    for (;;) {
      receive(state, command);
      if (!command.needNext(state)) break;
      state = Icmd::Next;
      checkCancel(command);
      checkTimeout();
      sleepMs(command.interval(Icmd::Next));
      sendFrame(command.makeRequest(Icmd::Next));
    }
    command.postExecute();
    return ExecResult::Success();
  } catch (const ExecResult& result) {
    // This handler and the next must stay ahead of the ComLibException one, their base class,
    // which would keep only the code.
    return result;
  } catch (const ArgException& e) {
    return ExecResult(ExecResult::COM_ERROR, e.m_name);
  } catch (const ComLibException& e) {
    return ExecResult::Error(static_cast<uint32_t>(e.m_code));
  } catch (...) {
    return ExecResult::Error(9999);
  }
}

void Executor::receive(int, Icmd&) {}

void Executor::begin(Icmd& command, int32_t timeoutMs) {
  stopRequested.store(false, std::memory_order_release);
  // Arguments are checked before the link, so a bad argument is reported even when the link is
  // closed.
  if (command.checkArguments) command.preExecute();
  if (timeoutMs == 0) {
    deadline = 0;
  } else {
    // A negative time-out is a deadline already passed (kept non-zero,
    // since 0 would mean none).
    const int64_t at = static_cast<int64_t>(tickCount()) + timeoutMs;
    // At tick 1000 a time-out of -5000 gives -4000, stored as 1, so the next check throws Timeout.
    deadline = at > 0 ? static_cast<uint64_t>(at) : 1;
  }
  if (!isOpen()) throw ExecResult::NotOpen();
  command.clear();
}

void Executor::checkTimeout() {
  if (deadline != 0 && tickCount() > deadline) throw ExecResult::Timeout();
}

void Executor::checkCancel(Icmd& command) {
  if (!stopRequested.load(std::memory_order_acquire)) return;
  if (command.canAbort()) {
    int state = Icmd::Abort;
    sendFrame(command.makeRequest(Icmd::Abort));
    receive(Icmd::Abort, command);
    for (;;) {
      // With stopAtOnce set, the abort's first reply is enough; otherwise follow-ups run until
      // needNext returns false.
      if (stopAtOnce.load(std::memory_order_acquire)) break;
      if (!command.needNext(state)) break;
      state = Icmd::Next;
      checkTimeout();
      sleepMs(command.interval(Icmd::Next));
      sendFrame(command.makeRequest(Icmd::Next));
      receive(Icmd::Next, command);
    }
  }
  throw ExecResult::Cancel();
}

Bytes Executor::adjustFrame(Bytes frame) {
  if (padFrames && !frame.empty() && frame.size() % 64 == 0) frame.push_back(0x00);
  return frame;
}

uint64_t Executor::tickCount() {
  return static_cast<uint64_t>(quorvel::platform::ClockMillis());
}

void Executor::sleepMs(int ms) {
  quorvel::platform::Wait(ms);
}

void Executor::sendFrame(Bytes frame) {
  send(adjustFrame(std::move(frame)));
}

}  // namespace quorvel::com
