#include "file/ByteSink.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace quorvel::file {

namespace {

constexpr size_t kBufferSize = 1 << 16;

// The process's file-creation mask, read without changing it.
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Umask:", 0) == 0) {
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
        }
    }
    return 022;
}

}  // namespace

FileSink::FileSink(std::string path, uint64_t capacity) : path_(std::move(path)), capacity_(capacity) {
    size_t slash = path_.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        error_ = EISDIR;
        failed_ = true;
        return;
    }
    // A hidden name beside the target, so that the rename stays inside one
    // file system and a crash leaves no file that looks like a record.
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    int fd = mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        error_ = errno;
        failed_ = true;
        return;
    }
    fd_ = fd;
    tempPath_ = buf.data();
    // mkostemp creates the file private; a record file gets the usual mode.
    fchmod(fd_, 0666 & ~CurrentUmask());
    buffer_.reserve(kBufferSize);
}

FileSink::~FileSink() { Abandon(); }

void FileSink::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!committed_ && !tempPath_.empty()) {
        ::unlink(tempPath_.c_str());
        tempPath_.clear();
    }
}

bool FileSink::Fail(int error) {
    if (!failed_) error_ = error;
    failed_ = true;
    Abandon();
    return false;
}

bool FileSink::WriteOut(const char* p, size_t left) {
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail(errno);
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

bool FileSink::FlushBuffer() {
    if (!WriteOut(buffer_.data(), buffer_.size())) return false;
    buffer_.clear();
    return true;
}

bool FileSink::Write(const void* data, size_t size) {
    if (failed_ || fd_ < 0) return false;
    if (size > capacity_ - accepted_) return Fail(ENOSPC);
    accepted_ += size;
    const char* p = static_cast<const char*>(data);
    if (buffer_.size() + size > kBufferSize) {
        if (!FlushBuffer()) return false;
        if (size >= kBufferSize) return WriteOut(p, size);  // large blocks skip the buffer
    }
    buffer_.insert(buffer_.end(), p, p + size);
    return true;
}

bool FileSink::Flush() {
    if (failed_ || fd_ < 0) return false;
    return FlushBuffer();
}

bool FileSink::Close() {
    if (committed_) return true;
    if (failed_ || fd_ < 0) return false;
    if (!FlushBuffer()) return false;
    if (::fsync(fd_) != 0) return Fail(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return Fail(errno);
    if (::rename(tempPath_.c_str(), path_.c_str()) != 0) return Fail(errno);
    committed_ = true;
    tempPath_.clear();
    return true;
}

bool MemorySink::Write(const void* data, size_t size) {
    if (failed_ || closed_) return false;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    size_t room = capacity_ - bytes_.size();
    if (size > room) {
        bytes_.insert(bytes_.end(), p, p + room);
        failed_ = true;
        return false;
    }
    bytes_.insert(bytes_.end(), p, p + size);
    return true;
}

bool MemorySink::Close() {
    if (failed_) return false;
    closed_ = true;
    return true;
}

std::streamsize SinkStreamBuf::xsputn(const char* s, std::streamsize n) {
    if (n <= 0) return 0;
    return sink_.Write(s, static_cast<size_t>(n)) ? n : 0;
}

SinkStreamBuf::int_type SinkStreamBuf::overflow(int_type ch) {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    char c = traits_type::to_char_type(ch);
    return sink_.Write(&c, 1) ? ch : traits_type::eof();
}

int SinkStreamBuf::sync() { return sink_.Flush() ? 0 : -1; }

}  // namespace quorvel::file
