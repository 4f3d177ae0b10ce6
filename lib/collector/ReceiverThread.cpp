#include "lib/collector/ReceiverThread.h"

#include <thread>

namespace quorvel::collector {

void RunOnReceiverThread(const std::function<void()>& work) {
  std::thread receiver(work);
  receiver.join();
}

}  // namespace quorvel::collector
