/*
 * Fills a dot-named neighbour of the target and swaps it in at the end. fd_ tells whether a file
 * is open and temp_ whether a temporary file still has to be removed; Open sets both, and Close or
 * Discard resets them. The first write error sticks in failed_, so later Write, Flush and Close
 * calls return false until the next successful Open.
 */
#include "lib/QvFl/TempFileSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace qvfl {

TempFileSink::~TempFileSink() { Discard(); }

bool TempFileSink::Open(const std::string& targetPath) {
    Discard();
    if (targetPath.empty() || targetPath.back() == '/') return false;
    struct stat st {};
    if (::stat(targetPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;

    const size_t slash = targetPath.rfind('/');
    // The temporary file shares the target's folder so that rename stays within one file system:
    // "/a/b.klz" splits into "/a/" and "b.klz", a bare name gives an empty folder part.
    const std::string dir = slash == std::string::npos ? std::string() : targetPath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? targetPath : targetPath.substr(slash + 1);

    std::random_device rd;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(rd()));
        std::string temp = dir + "." + base + "." + suffix + ".tmp";
        // With O_EXCL a taken name fails with EEXIST instead of being reused, and only that error
        // draws another suffix.
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            failed_ = false;
            target_ = targetPath;
            temp_ = std::move(temp);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

bool TempFileSink::Write(const void* bytes, size_t size) {
    if (fd_ < 0 || failed_) return false;
    const char* data = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            failed_ = true;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool TempFileSink::Flush() { return fd_ >= 0 && !failed_; }

bool TempFileSink::Close() {
    if (fd_ < 0 || failed_) return false;
    const bool synced = ::fsync(fd_) == 0;
    const bool closed = ::close(fd_) == 0;
    // Reset even when close fails, so that Discard cannot close the same descriptor number again.
    fd_ = -1;
    if (!synced || !closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        ::unlink(temp_.c_str());
        temp_.clear();
        return false;
    }
    temp_.clear();
    return true;
}

void TempFileSink::Discard() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        temp_.clear();
    }
}

}  // namespace qvfl
