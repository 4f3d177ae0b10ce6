// Byte sinks: a file written whole or not at all, a memory buffer, and a
// std::ostream over any sink.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "file/QvFlInterface.h"
#include "platform/AtomicFile.h"

namespace quorvel::file {

// Writes to a new temporary file in the target's folder, small writes
// gathered into pieces of 64 KiB and a block of 32 KiB or more straight from
// the writer's bytes (with what was gathered before it, in one call), and
// moves it to the target name only when Close succeeds (all bytes written, synced and the
// file closed). A failed write, flush or close, or destruction before Close,
// removes the temporary file, so the target name never holds a partial file;
// an existing file under the target name stays as it was until the rename.
class FileSink final : public ByteSink {
 public:
  static constexpr uint64_t kUnlimited = std::numeric_limits<uint64_t>::max();

  // path: UTF-8 target path. capacity: bytes the device can take before it
  // reports a full disk (for tests; kUnlimited in normal use). replace:
  // false makes Close fail (EEXIST) rather than overwrite a file that is
  // under the path by then.
  explicit FileSink(std::string path, uint64_t capacity = kUnlimited, bool replace = true);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  // False when the temporary file could not be created.
  bool IsOpen() const { return file_.IsOpen() || file_.Committed(); }
  // errno of the first failure, 0 when none.
  int Error() const { return error_; }

  bool Write(const void* data, size_t size) override;
  bool Flush() override;
  bool Close() override;

 private:
  bool Fail(int error);
  void Gather(const char* p, size_t size);
  bool FlushBuffer();

  std::string path_;
  quorvel::platform::AtomicFile file_;
  int error_ = 0;
  uint64_t capacity_;
  uint64_t accepted_ = 0;
  std::vector<char> buffer_;
};

// Collects the bytes in memory; a capacity simulates a full device: the
// write that would pass it takes the bytes that fit and fails.
class MemorySink final : public ByteSink {
 public:
  explicit MemorySink(size_t capacity = std::numeric_limits<size_t>::max()) : capacity_(capacity) {}

  bool Write(const void* data, size_t size) override;
  bool Flush() override { return !failed_; }
  bool Close() override;

 private:
  std::vector<uint8_t> bytes_;
  size_t capacity_;
  bool failed_ = false;
  bool closed_ = false;
};

// Unbuffered stream buffer that hands every write straight to a sink, so a
// failing sink sets the stream's badbit at the write that failed.
class SinkStreamBuf final : public std::streambuf {
 public:
  explicit SinkStreamBuf(ByteSink& sink) : sink_(sink) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int_type overflow(int_type ch) override;
  int sync() override;

 private:
  ByteSink& sink_;
};

// A binary output stream over a sink.
class SinkOStream final : public std::ostream {
 public:
  explicit SinkOStream(ByteSink& sink) : std::ostream(nullptr), buf_(sink) { rdbuf(&buf_); }

 private:
  SinkStreamBuf buf_;
};

}  // namespace quorvel::file
