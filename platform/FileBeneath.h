// Files beneath a folder, reached without following links: every element of
// the path below the folder is opened on its own with O_NOFOLLOW, so neither
// a link on the way nor one at the end can lead out of the folder (or to
// anything the folder's owner did not put there).
#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

namespace quorvel::platform {

// Splits a relative path ("/" separators) into its elements. False for an
// empty or absolute path, an empty element ("a//b"), "." or "..", a
// backslash or a NUL character. A path that ends in "/" names a folder: its
// last element is then empty (and `folder` is set).
QV_PLATFORM_API bool SplitRelativePath(const std::string& path, std::vector<std::string>& parts,
                                       bool* folder);

// Opens base/parts[0]/.../parts[n-1] for reading. Only `base` itself is
// looked up as the system does; below it no link is followed. The result is
// a descriptor of a regular file, or -1 with errno (ELOOP for a link on the
// way or at the end, EISDIR / ENOTDIR / EINVAL for something that is no
// regular file where one is asked for).
QV_PLATFORM_API int OpenFileBeneath(const std::string& base, const std::vector<std::string>& parts);

// Reads the whole file that OpenFileBeneath opens; false when it cannot be
// opened or read.
QV_PLATFORM_API bool ReadFileBeneath(const std::string& base, const std::vector<std::string>& parts,
                                     std::string& out);

}  // namespace quorvel::platform
