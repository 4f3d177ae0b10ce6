/*
 * Starts child programs, collects their end, and looks programs up in PATH. A process id from
 * StartProgram goes to WaitForProgram or ProgramEnded, unless reapWhenDone has handed it to a
 * background thread; a child's status can be collected only once.
 */
#include "platform/Process.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/Files.h"

extern char** environ;

namespace quorvel::platform {
namespace {

// An exit with 3 gives 3; an end by signal 9 gives 137.
int32_t StatusOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

int32_t StartProgram(const std::vector<std::string>& argv, const StartOptions& options) {
  if (argv.empty() || argv[0].empty()) return -1;
  std::vector<char*> args;
  // posix_spawn wants non-const pointers; they point into argv's own strings, which outlive the
  // call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  if (options.newSession) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_init(&actions);
  // Runs in the child, closing descriptor 3 and all above it, so files and locks open here do not
  // leak into the program.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -1;
  if (options.reapWhenDone) {
    // This thread takes the exit status, so the caller must not wait for the same process id.
    std::thread([pid] {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return static_cast<int32_t>(pid);
}

int32_t WaitForProgram(int32_t pid) {
  // Zero and negative ids would make waitpid wait for a group or any child, and so take another
  // program's status.
  if (pid <= 0) return -1;
  int status = 0;
  pid_t rc;
  do rc = ::waitpid(pid, &status, 0);
  while (rc < 0 && errno == EINTR);
  return rc == pid ? StatusOf(status) : -1;
}

bool ProgramEnded(int32_t pid) {
  if (pid <= 0) return true;
  int status = 0;
  pid_t rc;
  // With WNOHANG, a running child gives 0, which is not its id. When it has ended, this call reaps
  // it and drops the status.
  do rc = ::waitpid(pid, &status, WNOHANG);
  while (rc < 0 && errno == EINTR);
  return rc == pid;
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos)
    return name[0] == '/' && IsExecutableFile(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty or relative entry would depend on the current folder, so it is skipped. The first
    // match in PATH order wins.
    if (dir.empty() || dir[0] != '/') continue;
    const std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
  }
  return {};
}

int32_t CurrentProcessId() {
  return static_cast<int32_t>(::getpid());
}

bool OpenWithDefaultApplication(const std::string& uri, std::string* error) {
  GError* failure = nullptr;
  const bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &failure);
  // The message is copied before the error that owns it is freed; on success *error is left
  // untouched.
  if (!ok && error) *error = failure ? failure->message : "no application opens it";
  if (failure) g_error_free(failure);
  return ok;
}

}  // namespace quorvel::platform
