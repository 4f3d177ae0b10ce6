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
// in the process; `tag` names it on its first call. Empty when it cannot be
// made.
inline const std::string& ProcessTempFolder(const char* tag) {
  // Never destroyed: the removal at exit reads it.
  static const std::string* const path = [tag] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-" + tag + "-XXXXXX";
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
