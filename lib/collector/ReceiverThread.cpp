#include "lib/collector/ReceiverThread.h"

#include <chrono>

#include "platform/WorkThread.h"

namespace quorvel::collector {

void RunOnReceiverThread(const std::function<void()>& work) {
  // One receiver thread for the library's life, handed each reply's read
  // while the caller waits: a thread made and joined for every reply cost
  // more than the reply itself, and that cost swung with the machine's load.
  // Replies follow each other closely, so both sides stay awake a moment
  // for the next hand-over instead of sleeping and being woken. Each library
  // links its own copy of this file, so each has its own thread.
  static auto* receiver = new quorvel::platform::WorkThread("qv-w7-rx", std::chrono::microseconds(100));
  receiver->Run(work);
}

}  // namespace quorvel::collector
