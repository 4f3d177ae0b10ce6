#pragma once
// Interface of every device command: it builds its request frames, reads the
// replies and tells the executor whether another exchange is needed.

#include <cstdint>
#include <vector>

namespace quorvel::com {

using Bytes = std::vector<uint8_t>;

class Icmd {
 public:
  enum State : int {
    First = 0,  // first request / its reply
    Next = 1,   // follow-up request / its reply
    Abort = 2,  // abort request / its reply
  };

  virtual ~Icmd() = default;

  // Argument check before anything is sent; throws ArgException.
  virtual void preExecute() {}
  // Forgets everything an earlier execution received.
  virtual void clear() = 0;
  // Runs once after the last reply was parsed without error.
  virtual void postExecute() {}
  // Request frame for one exchange of the given kind.
  virtual Bytes makeRequest(int kind) = 0;
  // Reads one reply to a request of the given state; throws ExecResult or
  // ComLibException when the reply is unusable.
  virtual void parseFrame(int state, const Bytes& bytes) = 0;
  // Whether the command has an abort request.
  virtual bool canAbort() { return false; }
  // Whether another exchange is needed after the reply just parsed.
  virtual bool needNext(int state) { return false; }
  // Pause in ms before a follow-up request.
  virtual int interval(int kind) = 0;
  // How long the transport may wait for the reply to a request of that state.
  virtual int responseTimeout(int state) = 0;
  // Whether the last reply reports success.
  virtual bool isSuccess() = 0;

  // When set, the executor runs preExecute at the start of every execution.
  bool checkArguments = false;
};

}  // namespace quorvel::com
