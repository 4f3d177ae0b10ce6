// Starting programs, and the desktop's "open" of an address. Programs start
// from an argument vector with posix_spawn, never through a shell; this is
// the one spawner of the tree.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

struct StartOptions {
  // Its own session: the program outlives this one's session and terminal.
  bool newSession = false;
  // Nobody waits for it: it is reaped in the background when it ends, so no
  // finished program lingers.
  bool reapWhenDone = false;
};

// Starts the program at argv[0] (a path: no search, no shell) with argv as
// its arguments and this process's environment. It gets standard input,
// output and error and no other descriptor of this process. Its process id,
// or -1 when it cannot be started.
QV_PLATFORM_API int32_t StartProgram(const std::vector<std::string>& argv, const StartOptions& options = {});

// Waits until a program started here (without reapWhenDone) ends: its exit
// status, 128 + the signal that ended it, or -1 when it is no child of ours.
QV_PLATFORM_API int32_t WaitForProgram(int32_t pid);

// True once a program started here has ended (it is then reaped); false
// while it runs.
QV_PLATFORM_API bool ProgramEnded(int32_t pid);

// The program a name stands for, as a desktop environment finds it: a name
// with a "/" as it is, a bare name in the folders of PATH (absolute ones
// only). Empty unless it is an executable regular file.
QV_PLATFORM_API std::string FindProgram(const std::string& name);

// This process's id.
QV_PLATFORM_API int32_t CurrentProcessId();

// Opens an address (or a file: address) with the user's default application
// for it. False, with the reason when `error` is given, when none can be started.
QV_PLATFORM_API bool OpenWithDefaultApplication(const std::string& uri, std::string* error = nullptr);

}  // namespace quorvel::platform
