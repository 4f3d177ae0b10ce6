// One thread that runs the work handed to it, one piece at a time in the
// order it was handed over, while each caller waits for its own piece.
// Whatever such work keeps is touched by that one thread only, and two
// pieces never overlap, without any caller's thread doing the work: the
// program's device searches run here, so that the main loop keeps turning
// through their protocol waits.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Export.h"

namespace quorvel::platform {

class QV_PLATFORM_API WorkThread {
 public:
  // name: the thread's name as the system shows it (at most 15 bytes kept).
  // The thread starts with the first piece of work.
  // keepHot: for short pieces handed over one after another; the thread
  // looks for the next piece, and a caller for its piece's end, for up to
  // this long before going to sleep. They yield their processor while they
  // look, so a thread that needs it gets it; 0 sleeps at once.
  explicit WorkThread(std::string name, std::chrono::microseconds keepHot = std::chrono::microseconds(0));
  // Stop(), then the thread ends.
  ~WorkThread();
  WorkThread(const WorkThread&) = delete;
  WorkThread& operator=(const WorkThread&) = delete;

  // Runs work on the thread after the pieces handed over before it, and
  // returns when it has ended; what it threw is thrown here. On the thread
  // itself (work that hands over more work) it runs at once. After Stop,
  // and for a piece that Stop gave up before it began, std::runtime_error
  // without running it.
  void Run(std::function<void()> work);

  // Takes no more work: the pieces not yet begun are given up (their callers
  // get std::runtime_error) and the running one is waited for, unless Stop
  // is called from it.
  void Stop();

  // True on the thread itself.
  bool OnThread() const;
  // Pieces handed over that have not begun yet.
  size_t Queued() const;

 private:
  struct Piece;
  void Loop();

  const std::string name_;
  const std::chrono::microseconds keepHot_;
  mutable std::mutex mutex_;
  std::condition_variable workCv_;  // work queued, or stopping
  std::condition_variable doneCv_;  // a piece ended or was given up
  std::deque<std::shared_ptr<Piece>> queue_;
  std::atomic<size_t> queued_{0};  // queue_.size(), for looking without the lock
  std::shared_ptr<Piece> running_;
  std::thread thread_;
  std::thread::id id_;
  bool stopping_ = false;
};

}  // namespace quorvel::platform
