// Fuzz target for the page archive reader: opens the input as an archive and
// extracts every entry.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/resource/ZipLoader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int fd = memfd_create("zipfuzz", 0);
  if (fd < 0) return 0;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  quorvel::zip::ZipLoader z;
  if (z.OpenUtf8("/proc/self/fd/" + std::to_string(fd)) != quorvel::zip::kOpenOk) return 0;
  std::vector<uint8_t> out;
  for (const auto& [name, header] : z.Entries()) z.Read(header, out);
  return 0;
}
