#include "file/ByteSink.h"

#include <algorithm>
#include <cerrno>

namespace quorvel::file {

namespace {

// Small writes gather in the buffer up to this size.
constexpr size_t kBufferSize = 1 << 16;
// A block of this size or more is written from the caller's bytes, together
// with what the buffer gathered before it, rather than copied.
constexpr size_t kDirectSize = 1 << 13;

}  // namespace

FileSink::FileSink(std::string path, uint64_t capacity, bool replace)
    : path_(std::move(path)), capacity_(capacity) {
  // A record file gets the usual mode (0666 less the umask).
  quorvel::platform::AtomicFileOptions options;
  options.replace = replace;
  if (int error = file_.Open(path_, options)) {
    error_ = error;
    return;
  }
}

FileSink::~FileSink() = default;

bool FileSink::Fail(int error) {
  if (error_ == 0) error_ = error;
  file_.Abort();
  return false;
}

bool FileSink::FlushBuffer() {
  if (int error = file_.Write(buffer_.data(), buffer_.size())) return Fail(error);
  buffer_.clear();
  return true;
}

bool FileSink::Write(const void* data, size_t size) {
  if (error_ != 0 || !file_.IsOpen()) return false;
  if (size > capacity_ - accepted_) return Fail(ENOSPC);
  accepted_ += size;
  const char* p = static_cast<const char*>(data);
  if (size >= kDirectSize) {
    if (int error = file_.Write({buffer_.data(), buffer_.size()}, {p, size})) return Fail(error);
    buffer_.clear();
    return true;
  }
  if (buffer_.size() + size > kBufferSize && !FlushBuffer()) return false;
  // The buffer grows as small writes need it, up to kBufferSize.
  if (buffer_.size() + size > buffer_.capacity())
    buffer_.reserve(std::min(kBufferSize, std::max(2 * buffer_.capacity(), buffer_.size() + size)));
  buffer_.insert(buffer_.end(), p, p + size);
  return true;
}

bool FileSink::Flush() {
  if (error_ != 0 || !file_.IsOpen()) return false;
  return FlushBuffer();
}

bool FileSink::Close() {
  if (file_.Committed()) return true;
  if (error_ != 0 || !file_.IsOpen()) return false;
  if (!FlushBuffer()) return false;
  if (int error = file_.Commit()) return Fail(error);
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

int SinkStreamBuf::sync() {
  return sink_.Flush() ? 0 : -1;
}

}  // namespace quorvel::file
