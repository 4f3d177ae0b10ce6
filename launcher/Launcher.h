// One run of the graph launcher: find the viewer, open or pick a window,
// hand the file over, or tell the user why not.
#pragma once

#include <chrono>

#include "launcher/Options.h"

namespace quorvel::launcher {

// Exit statuses of the program.
enum : int {
  kExitDone = 0,            // handed over, or nothing to hand over
  kExitNoViewer = 1,        // the viewer was not found, not started or showed no window
  kExitHandOverFailed = 2,  // the viewer window did not take the file
  kExitNotPresented = 3,    // the file was taken but the window did not come to the front
  kExitCancelled = 4,       // the user cancelled the choice of a viewer window: nothing was sent
};

int Run(const LauncherOptions& options, std::chrono::milliseconds startWait = std::chrono::seconds(10));

}  // namespace quorvel::launcher
