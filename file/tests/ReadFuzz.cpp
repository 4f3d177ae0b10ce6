// libFuzzer target for the binary record readers: the first byte picks the
// layout, the rest is the file. A reader may accept or refuse (Result kind
// 52), validation may refuse (FileLibException); nothing else may happen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "file/KlxFile.h"
#include "file/Pv5File.h"

using namespace quorvel::file;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1), std::ios::binary);
  try {
    if (data[0] & 1) {
      KlxFile f;
      f.read(in);
      f.validate();
    } else {
      Pv5File f;
      f.read(in);
      f.validate();
    }
  } catch (const Result& r) {
    if (r.kind != Result::kRead) std::abort();
  } catch (const FileLibException&) {
  }
  return 0;
}
