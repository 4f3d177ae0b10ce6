// The programs' start: QuorvelDesk and RecordFetcher run this from main.
#pragma once

#include <functional>

namespace mirel::cef {

class AppTool;

// Initialises GTK, reads the command line and the application settings,
// connects the application functions and the program's script functions,
// starts the instance and runs the main loop; the process's exit code.
// prepare, when given, sees the application before it reads its settings
// (test builds).
int RunProgram(int argc, char** argv, const std::function<void(AppTool&)>& prepare = {});

// Hands the device jobs' registry searches (com/jobs/DeviceJobs.h) to the
// program's search thread, which runs them one at a time off the main loop.
// RunProgram calls it; tests and benchmarks that search as the program does
// call it too.
void InstallSearchRunner();

}  // namespace mirel::cef
