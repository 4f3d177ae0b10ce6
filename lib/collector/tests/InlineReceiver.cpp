// The fuzz targets' receiver: the exchange's reply is read on the calling
// thread. The work is the same as on a receiver thread, which the caller
// only waits for; making and joining a thread per exchange cost the fuzz
// targets most of their time.
#include "lib/collector/ReceiverThread.h"

namespace quorvel::collector {

void RunOnReceiverThread(const std::function<void()>& work) {
  work();
}

}  // namespace quorvel::collector
