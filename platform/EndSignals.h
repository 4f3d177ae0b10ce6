// The signals that ask a program to end: SIGTERM (a desktop logout, `kill`),
// SIGINT (Ctrl+C) and SIGHUP (its terminal went away). While watched they do
// not end the process where it stands: each arrival runs a function on the
// main loop (GLib's default main context), which ends the program the way a
// close ends it, so that its clean-up runs.
#pragma once

#include <functional>

#include "platform/Export.h"

namespace quorvel::platform {

class QV_PLATFORM_API EndSignalWatch {
 public:
  // onSignal gets the signal's number. A signal the process was started
  // with ignored (nohup) stays ignored.
  explicit EndSignalWatch(std::function<void(int signal)> onSignal);
  // The watched signals end the process again.
  ~EndSignalWatch();
  EndSignalWatch(const EndSignalWatch&) = delete;
  EndSignalWatch& operator=(const EndSignalWatch&) = delete;

 private:
  std::function<void(int)> onSignal_;
  unsigned sources_[3] = {};
};

}  // namespace quorvel::platform
