#include "file/ByteSink.h"

#include <algorithm>
#include <cerrno>

namespace quorvel::file {

namespace {

// Small writes gather into pieces of this size (the last one shorter):
// writers hand over text in pieces of a few KiB, and each system call
// costs more than copying them into one piece does.
constexpr size_t kPieceSize = 1 << 16;
// A block of this size or more (a record's samples) goes to the file from
// the caller's bytes, after what was gathered before it, in one call: copying
// it would cost more than the call it saves.
constexpr size_t kDirectSize = kPieceSize / 2;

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
  if (buffer_.empty()) return true;
  if (int error = file_.Write(buffer_.data(), buffer_.size())) return Fail(error);
  buffer_.clear();
  return true;
}

void FileSink::Gather(const char* p, size_t size) {
  // A whole piece at once: only the pages written to are ever touched,
  // where growing by copies would touch about twice as many.
  if (buffer_.capacity() == 0) buffer_.reserve(kPieceSize);
  buffer_.insert(buffer_.end(), p, p + size);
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
  // Complete the piece begun in the buffer and hand it on; the rest waits.
  const size_t take = std::min(size, kPieceSize - buffer_.size());
  Gather(p, take);
  if (buffer_.size() == kPieceSize && !FlushBuffer()) return false;
  Gather(p + take, size - take);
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
