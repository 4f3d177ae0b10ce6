/*
 * Starts real system programs and judges the results by exit codes, files left behind and process
 * state. StartProgram gives a pid or -1, and WaitForProgram takes that pid, reaps the process and
 * gives its exit code, which is why the two can be nested in one expression.
 */
#include "platform/Process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "platform/Files.h"
#include "tests/support/TestSupport.h"

namespace quorvel::platform {
namespace {

using qvtest::EnvGuard;
using qvtest::TempFolder;

TEST(PlatformProcess, ArgumentsReachTheProgramAsTheyStandWithoutAShell) {
  TempFolder dir;
  // A blank, a command substitution and a wildcard: a shell would split or expand these, while
  // touch must create exactly three files with these literal names.
  const std::vector<std::string> names = {dir.path() + "/a b", dir.path() + "/$(touch x);y",
                                          dir.path() + "/*"};
  std::vector<std::string> argv = {"/usr/bin/touch"};
  argv.insert(argv.end(), names.begin(), names.end());
  const int32_t pid = StartProgram(argv);
  ASSERT_GT(pid, 0);
  EXPECT_EQ(WaitForProgram(pid), 0);
  for (const auto& name : names) EXPECT_TRUE(IsRegularFile(name)) << name;
  EXPECT_EQ(ListFolder(dir.path()).size(), names.size());

  EXPECT_EQ(WaitForProgram(StartProgram({"/bin/false"})), 1);
  EXPECT_EQ(StartProgram({"touch", "x"}), -1);  // a path, never a search
  EXPECT_EQ(StartProgram({dir.path() + "/missing"}), -1);
  EXPECT_EQ(StartProgram({}), -1);
  EXPECT_EQ(WaitForProgram(pid), -1);  // reaped already
}

TEST(PlatformProcess, AStartedProgramGetsNoOtherDescriptorOfThisProcess) {
  // Opened without O_CLOEXEC, so exec alone would pass it on.
  const int fd = open("/dev/null", O_RDONLY);  // inheritable
  ASSERT_GE(fd, 3);
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // /proc/self is the test program itself here. Its exit code 1 means the descriptor is absent,
  // and 0 for descriptor 2 shows that standard error is kept.
  EXPECT_EQ(WaitForProgram(StartProgram({"/usr/bin/test", "-e", path})), 1);
  EXPECT_EQ(WaitForProgram(StartProgram({"/usr/bin/test", "-e", "/proc/self/fd/2"})), 0);
  close(fd);
}

TEST(PlatformProcess, ANewSessionAndTheEndOfAProgram) {
  const int32_t pid = StartProgram({"/bin/sleep", "30"}, {.newSession = true});
  ASSERT_GT(pid, 0);
  // A session leader's session id equals its pid. The session must already exist when StartProgram
  // returns.
  EXPECT_EQ(getsid(pid), pid);
  EXPECT_FALSE(ProgramEnded(pid));
  kill(pid, SIGTERM);
  bool ended = false;
  // Polls for at most about 60 seconds (12000 times 5 ms).
  for (int i = 0; i < 12000 && !(ended = ProgramEnded(pid)); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(ended);
  const int32_t other = StartProgram({"/bin/sleep", "30"});
  kill(other, SIGKILL);
  // Death by a signal reads as 128 plus its number, here 128 + 9 = 137.
  EXPECT_EQ(WaitForProgram(other), 128 + SIGKILL);
}

TEST(PlatformProcess, FindProgramLooksInTheAbsoluteFoldersOfPath) {
  TempFolder dir;
  const std::string tool = dir.path() + "/viewer";
  std::ofstream(tool) << "";
  EnvGuard env;
  env.Set("PATH", ("relative:" + dir.path()).c_str());
  EXPECT_EQ(FindProgram("viewer"), "");  // not executable
  chmod(tool.c_str(), 0700);
  EXPECT_EQ(FindProgram("viewer"), tool);
  EXPECT_EQ(FindProgram(tool), tool);
  EXPECT_EQ(FindProgram("./viewer"), "");
  EXPECT_EQ(FindProgram("missing"), "");
  EXPECT_EQ(FindProgram(""), "");
  EXPECT_EQ(CurrentProcessId(), getpid());
}

}  // namespace
}  // namespace quorvel::platform
