// Fuzz target: the profile's ini text, read and written as the program does
// at every start (the window size and the first-run mark). Whatever the file
// held, what is written reads back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Profile.h"

using quorvel::platform::Profile;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Profile::IntFromText(text, "Settings", "WindowWidth", 640);
  const std::string written = Profile::TextWithInt(text, "Settings", "InitializedWindowSize", 1);
  if (Profile::IntFromText(written, "Settings", "InitializedWindowSize", 0) != 1) std::abort();
  const std::string again = Profile::TextWithInt(written, "Settings", "WindowHeight", -5);
  if (Profile::IntFromText(again, "Settings", "WindowHeight", 0) != -5 ||
      Profile::IntFromText(again, "Settings", "InitializedWindowSize", 0) != 1)
    std::abort();
  return 0;
}
