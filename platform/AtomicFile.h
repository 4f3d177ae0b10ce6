// A file written whole or not at all: the bytes go to a new temporary file
// beside the target, which takes the target's name only once it is complete
// and synced.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::platform {

struct AtomicFileOptions {
    // Permission bits of the new file; the process's umask applies to them
    // unless exactMode is set (private files: 0600 whatever the umask).
    mode_t mode = 0666;
    bool exactMode = false;
    // true: Commit replaces a file under the target name. false: Commit
    // fails with EEXIST when the name exists (also when it appeared after
    // Open), so nothing is ever overwritten.
    bool replace = true;
    // The folder a relative target path is resolved from (AT_FDCWD: the
    // current folder). It must stay open until Commit or Abort.
    int dirFd = AT_FDCWD;
};

// Every failing call returns the errno of the failure (never 0) and removes
// the temporary file; the first failure sticks, so a later Write or Commit
// returns it again. The temporary file is created exclusively and without
// following links; a link under the target name is replaced, not followed
// (or, without replace, makes the commit fail). Not thread-safe.
class AtomicFile {
public:
    AtomicFile() = default;
    // Removes the temporary file when Commit did not succeed.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Creates the temporary file for `path` (UTF-8). 0 or errno; EISDIR when
    // the path names no file (empty name, ".", "..", or an existing folder).
    // Opening again abandons what an earlier Open started.
    int Open(const std::string& path, const AtomicFileOptions& options = {});
    // Writes all bytes (short writes continued, EINTR retried). 0 or errno.
    int Write(const void* data, size_t size);
    int Write(std::string_view bytes) { return Write(bytes.data(), bytes.size()); }
    // Syncs and closes the temporary file, then gives it the target name
    // (rename, or link and unlink without replace) and syncs the folder.
    // 0 or errno; committing twice returns 0 again.
    int Commit();
    // Closes and removes the temporary file; the target stays as it was.
    void Abort();

    bool IsOpen() const { return fd_ >= 0; }
    bool Committed() const { return committed_; }
    // errno of the first failure, 0 when none.
    int Error() const { return error_; }
    const std::string& Path() const { return path_; }
    // Path of the temporary file (relative to dirFd when the target is),
    // empty when there is none.
    const std::string& TempPath() const { return tempPath_; }

private:
    int Fail(int error);
    void Reset();

    std::string path_;
    std::string tempPath_;
    AtomicFileOptions options_;
    int fd_ = -1;
    int error_ = 0;
    bool committed_ = false;
};

// One-shot form: writes `bytes` under `path` through an AtomicFile. 0 or errno.
int WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicFileOptions& options = {});

}  // namespace quorvel::platform
