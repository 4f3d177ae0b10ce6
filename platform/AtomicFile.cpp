#include "platform/AtomicFile.h"

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace quorvel::platform {

namespace {

// Longest part of the target name kept in the temporary name, so that the
// dot, the random part and ".tmp" still fit in a file name.
constexpr size_t kNameKept = 200;

uint32_t RandomWord() {
    uint32_t value = 0;
    while (::getrandom(&value, sizeof value, 0) < 0 && errno == EINTR) {
    }
    return value;
}

}  // namespace

AtomicFile::~AtomicFile() { Abort(); }

void AtomicFile::Reset() {
    Abort();
    path_.clear();
    options_ = {};
    error_ = 0;
    committed_ = false;
}

void AtomicFile::Abort() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tempPath_.empty()) {
        ::unlinkat(options_.dirFd, tempPath_.c_str(), 0);
        tempPath_.clear();
    }
}

int AtomicFile::Fail(int error) {
    if (error_ == 0) error_ = error != 0 ? error : EIO;
    Abort();
    return error_;
}

int AtomicFile::Open(const std::string& path, const AtomicFileOptions& options) {
    Reset();
    path_ = path;
    options_ = options;
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return Fail(EISDIR);
    struct stat st {};
    if (::fstatat(options.dirFd, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
        return Fail(EISDIR);
    }
    // Hidden and in the target's folder: the rename stays inside one file
    // system, and a crash leaves nothing that looks like a finished file.
    const std::string prefix = folder + "." + name.substr(0, kNameKept) + ".";
    for (int attempt = 0; attempt < 32; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(RandomWord()));
        std::string temp = prefix + suffix + ".tmp";
        const int fd = ::openat(options.dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                options.mode);
        if (fd >= 0) {
            fd_ = fd;
            tempPath_ = std::move(temp);
            if (options.exactMode && ::fchmod(fd_, options.mode) != 0) return Fail(errno);
            return 0;
        }
        if (errno != EEXIST) return Fail(errno);
    }
    return Fail(EEXIST);
}

int AtomicFile::Write(const void* data, size_t size) {
    if (fd_ < 0) return error_ != 0 ? error_ : EBADF;
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        if (n == 0) return Fail(EIO);
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

int AtomicFile::Commit() {
    if (committed_) return 0;
    if (fd_ < 0) return error_ != 0 ? error_ : Fail(EBADF);
    if (::fsync(fd_) != 0) return Fail(errno);
    const int fd = fd_;
    fd_ = -1;
    // Linux releases the descriptor even when close reports EINTR, and the
    // data is already synced.
    if (::close(fd) != 0 && errno != EINTR) return Fail(errno);
    const int dir = options_.dirFd;
    if (options_.replace) {
        if (::renameat(dir, tempPath_.c_str(), dir, path_.c_str()) != 0) return Fail(errno);
    } else {
        // link fails when the name exists, whatever it is, even a dangling link.
        if (::linkat(dir, tempPath_.c_str(), dir, path_.c_str(), 0) != 0) return Fail(errno);
        ::unlinkat(dir, tempPath_.c_str(), 0);
    }
    tempPath_.clear();
    committed_ = true;
    // The new name is durable once the folder is synced too; a folder that
    // cannot be synced does not undo the save.
    const size_t slash = path_.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : path_.substr(0, slash + 1);
    const int folderFd = ::openat(dir, folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd >= 0) {
        ::fsync(folderFd);
        ::close(folderFd);
    }
    return 0;
}

int WriteFileAtomically(const std::string& path, std::string_view bytes, const AtomicFileOptions& options) {
    AtomicFile file;
    if (int error = file.Open(path, options)) return error;
    if (int error = file.Write(bytes)) return error;
    return file.Commit();
}

}  // namespace quorvel::platform
