#pragma once
// Base of the transports: runs one command at a time over its link, with a
// deadline and a stop request that another thread may raise.

#include "com/ComLibException.h"
#include "com/Icmd.h"

#include <atomic>
#include <cstdint>

namespace quorvel::com {

class Executor {
 public:
  Executor() = default;
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;
  virtual ~Executor();

  // Runs one command to its end and returns its result; never throws.
  // timeoutMs 0 means no deadline.
  ExecResult execute(Icmd& command, int32_t timeoutMs);

  // Asks the running command to stop. Safe from any thread: atOnce is
  // published before the stop request itself, so the executing thread sees
  // both once it sees the request. The request is looked at between
  // exchanges only, and a new execution clears it.
  void requestStop(bool atOnce);

  virtual bool isOpen() = 0;
  virtual void close() = 0;
  // Writes one request frame.
  virtual void send(const Bytes& frame) = 0;
  // Receives one reply and hands it to command.parseFrame(state, bytes).
  virtual void receive(int state, Icmd& command);
  // Prepares one execution.
  virtual void begin(Icmd& command, int32_t timeoutMs);
  // Throws ExecResult::Timeout once the deadline has passed.
  virtual void checkTimeout();
  // Runs the abort exchanges of a stopped command and throws ExecResult::Cancel.
  virtual void checkCancel(Icmd& command);
  // Appends one 0x00 to a frame whose length is a non-zero multiple of 64
  // when padFrames is set.
  virtual Bytes adjustFrame(Bytes frame);

  std::atomic<bool> stopRequested{false};
  std::atomic<bool> stopAtOnce{false};
  bool padFrames = false;
  // Milliseconds of the tick counter; 0 means no deadline.
  uint64_t deadline = 0;

 protected:
  // The platform's protocol clock and waits (time scale included); tests may
  // also replace them.
  virtual uint64_t tickCount();
  virtual void sleepMs(int ms);

 private:
  void sendFrame(Bytes frame);
};

}  // namespace quorvel::com
