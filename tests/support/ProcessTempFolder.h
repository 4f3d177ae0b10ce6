// A private temporary folder for a test program without fixtures that could
// remove one (a fuzz target): made on first use, removed with its content
// when the process exits. Header only, so that such a program needs no
// other test library.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace qvtest {

// A folder of mode 0700 under $TMPDIR (else /tmp), the same for every call
// in the process; `tag` names it on its first call. Sockets go into it (a
// runtime folder, a viewer's socket), and a socket's path holds at most 107
// bytes: under a $TMPDIR too long to leave room for their names it lies in
// /tmp, so that its use does not hang on the length of $TMPDIR. Empty when
// it cannot be made.
inline const std::string& ProcessTempFolder(const char* tag) {
  // Room left for the names inside: the longest socket name a test or the
  // platform gives (a trace sink's, a viewer's) with a wide margin.
  constexpr size_t kMaxFolderLength = 48;
  // Never destroyed: the removal at exit reads it.
  static const std::string* const path = [tag] {
    const std::string name = std::string("/qvtest-") + tag + "-XXXXXX";
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + name;
    if (pattern.size() > kMaxFolderLength) pattern = "/tmp" + name;
    if (!::mkdtemp(pattern.data())) return new std::string();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(ProcessTempFolder(""), ignored);
    });
    return new std::string(pattern);
  }();
  return *path;
}

}  // namespace qvtest
