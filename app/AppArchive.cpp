/*
 * Fetches the bytes of one named archive entry and turns the loader's numeric results into a
 * reason the caller can show. Each call opens the archive anew, and `why` is set only on failure.
 */
#include "app/resource/ZipLoader.h"

#include <string>
#include <vector>

namespace mirel::cef {

bool ReadArchiveEntry(const std::string& archivePath, const std::string& name, std::vector<uint8_t>& out,
                      std::string& why) {
  quorvel::zip::ZipLoader zip;
  int32_t rc = zip.OpenUtf8(archivePath);
  if (rc != 0) {
    why = "not a readable archive (" + std::to_string(rc) + ")";
    return false;
  }
  rc = zip.ReadEntry(name, out);
  if (rc == quorvel::zip::kReadNotFound) {
    why = name + " is missing";
    return false;
  }
  if (rc != 0) {
    why = name + " cannot be read (" + std::to_string(rc) + ")";
    return false;
  }
  return true;
}

}  // namespace mirel::cef
