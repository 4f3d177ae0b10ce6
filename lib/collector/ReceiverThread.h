// The collector libraries' receiver thread: each exchange reads its reply
// on the library's receiver thread, which the caller waits for.
#pragma once

#include <functional>

namespace quorvel::collector {

// Runs `work` on the library's receiver thread and waits for it to end.
// (The fuzz targets put their own in place of ReceiverThread.cpp: the same
// work on the calling thread.)
void RunOnReceiverThread(const std::function<void()>& work);

}  // namespace quorvel::collector
