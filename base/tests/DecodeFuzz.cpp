// Fuzz target: unscrambling and code-page decoding of untrusted bytes.
#include "base/Scrambler.h"
#include "platform/CodePage.h"

#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string_view kKeys[] = {"skpfw", "vlmqra", "", "abcdefghijklmnop"};
  const std::string_view key = kKeys[data[0] % 4];
  const uint8_t* in = data + 1;
  const size_t len = size - 1;

  std::vector<uint8_t> plain(len + 1);
  int n = quorvel::UnscrambleData(in, len, plain.data(), plain.size(), key);
  if (n >= 0) {
    // Whatever unscrambles scrambles and unscrambles back to the same bytes.
    // (The scrambled form itself need not come back: the byte sum lets
    // compensating changes through, and the bytes after each copied text are
    // not part of the text.)
    std::vector<uint8_t> again(n + quorvel::kScrambleOverhead), back(n + 1);
    if (quorvel::ScrambleData(plain.data(), n, again.data(), again.size(), key) != static_cast<int>(len) ||
        quorvel::UnscrambleData(again.data(), again.size(), back.data(), back.size(), key) != n ||
        !std::equal(plain.begin(), plain.begin() + n, back.begin()))
      std::abort();
  }

  static const uint32_t kCodePages[] = {932, 936, 949, 950, 1252, 65001, 50220};
  const uint32_t cp = kCodePages[data[0] % 7];
  std::wstring wide;
  if (quorvel::platform::CodePageToWide(std::string_view(reinterpret_cast<const char*>(in), len), cp, wide)) {
    std::string back;
    quorvel::platform::WideToCodePage(wide, cp, back);
  }
  return 0;
}
