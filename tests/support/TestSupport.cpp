/*
 * Gives the tests their helpers on top of plain POSIX calls: temporary folders, environment
 * variables, child processes, whole files and golden comparisons. Folders and variables are tied
 * to object lifetimes, and PrivateRuntimeFolder joins the two by exporting the path of its own
 * folder. RunProgram hands the child this process's environment, so variables set through an
 * EnvGuard reach the programs a test starts. ReadFile and WriteFile report failure by an empty
 * string or false, which ExpectGolden turns into test failures.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

extern char** environ;

namespace qvtest {

namespace {

// An unset or empty TMPDIR counts as absent. Trailing slashes are dropped before a name is joined
// on: /var/tmp// gives /var/tmp, while a lone / stays.
std::string TempBase() {
  const char* tmp = std::getenv("TMPDIR");
  std::string base = tmp && *tmp ? tmp : "/tmp";
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  return base;
}

}  // namespace

TempFolder::TempFolder(const std::string& tag) {
  std::string pattern = TempBase() + "/qvtest-" + tag + "-XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern is the folder's real name only once
  // it has succeeded. On failure path_ stays empty, which the destructor takes as nothing to
  // remove.
  if (::mkdtemp(pattern.data())) path_ = pattern;
}

TempFolder::~TempFolder() {
  if (path_.empty()) return;
  // Error codes are used instead of exceptions, because a throw out of a destructor would end the
  // test program.
  std::error_code ignored;
  // A test may leave folders without write access behind; open them up so
  // that their entries can go.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Symlinks are left out because a permission change follows them and could land on a folder
    // outside this one.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Folder(const std::string& name) const {
  const std::string folder = *this / name;
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
}

void EnvGuard::Set(const std::string& name, const char* value) {
  // Only the first Set of a name records the old value: a variable changed from x to y and then to
  // z still goes back to x. One that did not exist is kept as nullopt, which the destructor turns
  // into unsetenv.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value)
    ::setenv(name.c_str(), value, 1);
  else
    ::unsetenv(name.c_str());
}

// env_ is declared after folder_ and so is destroyed first: the variable has its old value back
// before the folder it named is removed.
PrivateRuntimeFolder::PrivateRuntimeFolder() {
  env_.Set("QUORVEL_RUNTIME_DIR", folder_.path());
}

void RuntimeFolderEnvironment::SetUp() {
  folder_.emplace();
}

void RuntimeFolderEnvironment::TearDown() {
  folder_.reset();
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then, on a full disk for example, still
  // shows in the state returned below.
  out.close();
  return static_cast<bool>(out);
}

// Both pipes are drained together until each reaches its end, and only then is the child waited
// for. Reading them one after the other could block for good once the child had filled the other
// pipe.
ProgramResult RunProgram(const std::vector<std::string>& argv) {
  ProgramResult result;
  if (argv.empty()) return result;
  int out[2], err[2];
  // Close-on-exec keeps the child from inheriting the original pipe ends; the duplicates made as
  // its descriptors 1 and 2 do not carry the flag and stay open.
  if (::pipe2(out, O_CLOEXEC) != 0) return result;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  // The reads below can reach end of file only because the parent has just closed its own write
  // ends.
  if (spawned == 0) {
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buf[4096];
        const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
        if (n > 0) {
          sinks[i]->append(buf, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          // poll skips negative descriptors, so a finished pipe is no longer watched. The
          // descriptor itself is closed through out or err at the end.
          fds[i].fd = -1;
          --open;
        }
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  }
  ::close(out[0]);
  ::close(err[0]);
  return result;
}

std::string Hex8(uint32_t value) {
  char text[16];
  // Padded with zeros on the left: 0xBEEF gives 0000BEEF.
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

int64_t WriteCalls() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return -1;
#else
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value) {
    if (key == "syscw:") return value;
  }
  return -1;
#endif
}

::testing::AssertionResult UsesFixedWidthTypes(const std::string& path) {
  std::ifstream in(path);
  if (!in) return ::testing::AssertionFailure() << "cannot read " << path;
  // Words of each line before its "//" comment; a word is a run of letters,
  // digits and underscores, so int32_t is not int.
  const auto isWordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find("//"));
    for (std::size_t i = 0; i < line.size();) {
      if (!isWordChar(line[i])) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < line.size() && isWordChar(line[end])) ++end;
      const std::string word = line.substr(i, end - i);
      if (word == "long" || word == "short" || word == "int" || word == "unsigned")
        return ::testing::AssertionFailure() << path << ": " << word;
      i = end;
    }
  }
  return ::testing::AssertionSuccess();
}

bool XmlWellFormed(const std::string& path) {
  // Where xmllint cannot be started the result is false as well, since the exit code is then not
  // 0.
  return RunProgram({"xmllint", "--noout", path}).exitCode == 0;
}

std::string FirstDifference(const std::string& expected, const std::string& actual) {
  const std::size_t n = std::min(expected.size(), actual.size());
  // Only the common length is compared byte by byte: abc against abcd shows no difference here and
  // gets the message about sizes.
  for (std::size_t i = 0; i < n; ++i) {
    if (expected[i] != actual[i]) {
      char text[96];
      // The mask undoes sign extension where char is signed; byte 0xFF would otherwise print as
      // ffffffff.
      std::snprintf(text, sizeof text, "first difference at byte %zu: %02x expected, %02x written", i,
                    static_cast<unsigned>(expected[i]) & 0xFF, static_cast<unsigned>(actual[i]) & 0xFF);
      return text;
    }
  }
  return "sizes " + std::to_string(expected.size()) + " expected, " + std::to_string(actual.size()) +
         " written";
}

void ExpectGolden(const std::string& name, const std::string& bytes) {
  const std::string path = "tests/golden/" + name;
  const char* update = std::getenv("QV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    ASSERT_TRUE(WriteFile(path, bytes)) << "cannot rewrite " << path;
  }
  const std::string expected = ReadFile(path);
  // ReadFile gives the same result for an unreadable file and an empty one, so a golden file must
  // hold at least one byte.
  ASSERT_FALSE(expected.empty()) << "missing golden file " << path;
  EXPECT_TRUE(expected == bytes) << name << ": " << FirstDifference(expected, bytes);
}

}  // namespace qvtest
