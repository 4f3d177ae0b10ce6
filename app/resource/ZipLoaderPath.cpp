// The wide-text side of the archive reader (paths arrive as UTF-8 underneath).
#include "app/resource/ZipLoader.h"

#include "base/TextUtil.h"

namespace quorvel::zip {

int32_t ZipLoader::Open(const std::wstring& path) {
  if (open_) return kOpenOk;
  return OpenUtf8(WStringToUtf8(path));
}

std::wstring ZipLoader::Path() const {
  return Utf8ToWString(path_);
}

}  // namespace quorvel::zip
