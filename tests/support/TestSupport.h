// Helpers every test may use: private temporary folders that are removed,
// environment variables restored at the end of a scope, the per-user runtime
// folder pointed at a private folder, whole-file reads and writes, programs
// run by argument vector (never through a shell), and golden files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qvtest {

// A fresh folder of mode 0700 under $TMPDIR (else /tmp), removed with its
// content when the object goes. `tag` names the folder for a reader of /tmp.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag = "test");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  // `path()/relative`.
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }
  // Makes the folder `path()/name` (and the folders above it) and returns its path.
  std::string Folder(const std::string& name) const;

 private:
  std::string path_;
};

// Sets or clears environment variables; each goes back to its old value (or
// away) when the guard goes.
class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;
  // A null value removes the variable.
  void Set(const std::string& name, const char* value);
  void Set(const std::string& name, const std::string& value) { Set(name, value.c_str()); }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// The per-user runtime folder (locks, sockets, lease files) pointed at a
// private temporary folder for as long as the object lives.
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder();

 private:
  TempFolder folder_{"runtime"};
  EnvGuard env_;
};

// The same for a whole test program:
//   ::testing::AddGlobalTestEnvironment(new qvtest::RuntimeFolderEnvironment);
class RuntimeFolderEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;

 private:
  std::optional<PrivateRuntimeFolder> folder_;
};

// The bytes of a file; empty when it cannot be read.
std::string ReadFile(const std::string& path);
// Replaces the file with `bytes`; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& bytes);

struct ProgramResult {
  int exitCode = -1;  // -1: not started, or ended by a signal
  std::string out, err;
};
// Runs a program (looked up on PATH) with an argument vector and collects
// its standard output and error; standard input is empty.
ProgramResult RunProgram(const std::vector<std::string>& argv);

// The value as eight upper-case hexadecimal digits, as serials are written.
std::string Hex8(uint32_t value);

// The write system calls (write, writev, ...) this process has made so far,
// as the kernel counts them in /proc/self/io; -1 where it does not, and in
// a sanitizer build, whose runtime makes write calls of its own (it probes
// memory by writing it to a pipe). The difference across a save is the
// number of pieces the file was written in.
int64_t WriteCalls();

// Success when the file, line comments aside, names no plain integer type
// (int, long, short, unsigned): the public headers use fixed-width types only.
::testing::AssertionResult UsesFixedWidthTypes(const std::string& path);

// True when xmllint reads the file as well-formed XML.
bool XmlWellFormed(const std::string& path);

// Compares `bytes` with the golden file tests/golden/<name> below the test's
// working folder (its module folder). QV_UPDATE_GOLDEN=1 rewrites the golden
// file first; review the difference before committing it.
void ExpectGolden(const std::string& name, const std::string& bytes);
// Where two byte strings first differ, for a failure message.
std::string FirstDifference(const std::string& expected, const std::string& actual);

}  // namespace qvtest
