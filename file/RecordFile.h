// Shared pieces of the record files the main program writes itself: the file
// interface, the error types, range checks, stream helpers, the time-zone
// record and the whole-file save.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <initializer_list>
#include <istream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "file/ByteSink.h"
#include "platform/TimeZone.h"

namespace quorvel::file {

class IRecordFile {
 public:
  virtual ~IRecordFile() = default;
  // Writes the file to a binary stream; throws Result on a stream failure.
  virtual void write(std::ostream& out) = 0;
  // Reads the file from a binary stream; throws Result on short or bad input.
  virtual void read(std::istream& in) = 0;
  // Throws FileLibException at the first fault.
  virtual void validate() = 0;
  virtual bool hasData() const = 0;
};

class FileLibException : public std::runtime_error {
 public:
  explicit FileLibException(int32_t code, int32_t systemError = 0);
  int32_t code;
  int32_t systemError;  // the errno behind it, when the system refused something; else 0
};

// A stream failure; thrown by value, not a std::exception.
struct Result {
  static constexpr int32_t kWrite = 51;
  static constexpr int32_t kRead = 52;
  int32_t kind = 0;
  int32_t code = 0;
  std::string where;
  int32_t systemError = 0;  // as in FileLibException
};

// Codes of the whole-file save that have no step of their own.
inline constexpr int32_t kCodeCannotCreate = 100;  // FileLibException: the file cannot be created
inline constexpr int32_t kCodeCloseFailed = 2900;  // Result kind 51: the finished file could not be stored

inline void Ensure(bool condition, int32_t code) {
  if (!condition) throw FileLibException(code);
}

// A channel's sample bytes (two a sample, little-endian): a byte vector of
// the channel's own, as a file read back has them, or a view of bytes kept
// elsewhere, as a save job gives its file the readings of the download
// record it saves (the record stays with its job until the save has ended):
// the readings then reach the file's bytes without a copy on the way.
class ChannelBytes {
 public:
  ChannelBytes() = default;
  // The channel's own bytes.
  ChannelBytes(std::vector<uint8_t> bytes) : own_(std::move(bytes)) {}  // NOLINT: stands for the vector
  ChannelBytes(std::initializer_list<uint8_t> bytes) : own_(bytes) {}
  // A view of `size` bytes at `data`, which outlive this object and its copies.
  static ChannelBytes View(const void* data, size_t size) {
    ChannelBytes view;
    view.view_ = static_cast<const uint8_t*>(data);
    view.viewSize_ = size;
    return view;
  }
  // The bytes of 16-bit readings: a view of them where the machine keeps
  // numbers little-endian, else a copy of them in that order.
  template <typename T>
  static ChannelBytes OfReadings(const T* readings, size_t count) {
    static_assert(std::is_integral_v<T> && sizeof(T) == 2, "16-bit readings");
    if constexpr (std::endian::native == std::endian::little) {
      return View(readings, 2 * count);
    } else {
      std::vector<uint8_t> bytes;
      bytes.reserve(2 * count);
      for (size_t i = 0; i < count; ++i) {
        const auto v = static_cast<uint16_t>(readings[i]);
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
      }
      return ChannelBytes(std::move(bytes));
    }
  }

  const uint8_t* data() const { return view_ ? view_ : own_.data(); }
  size_t size() const { return view_ ? viewSize_ : own_.size(); }
  bool empty() const { return size() == 0; }
  const uint8_t* begin() const { return data(); }
  const uint8_t* end() const { return data() + size(); }
  uint8_t operator[](size_t i) const { return data()[i]; }
  void clear() { *this = ChannelBytes(); }
  // The bytes as the channel's own, to fill or change (a view's bytes are
  // copied first).
  std::vector<uint8_t>& Own() {
    if (view_) {
      own_.assign(view_, view_ + viewSize_);
      view_ = nullptr;
      viewSize_ = 0;
    }
    return own_;
  }

  friend bool operator==(const ChannelBytes& a, const ChannelBytes& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
  }

 private:
  std::vector<uint8_t> own_;
  const uint8_t* view_ = nullptr;  // set: the bytes are the view's
  size_t viewSize_ = 0;
};

namespace Stuff {

void WriteBinary(std::ostream& out, int32_t code, const void* data, size_t size);
inline void WriteBinary(std::ostream& out, int32_t code, const ChannelBytes& bytes) {
  WriteBinary(out, code, bytes.data(), bytes.size());
}
inline void WriteBinary(std::ostream& out, int32_t code, const std::vector<uint8_t>& bytes) {
  WriteBinary(out, code, bytes.data(), bytes.size());
}
template <size_t N>
void WriteBinary(std::ostream& out, int32_t code, const std::array<uint8_t, N>& bytes) {
  WriteBinary(out, code, bytes.data(), N);
}

// Reads exactly count bytes into a fixed buffer, or throws Result kind 52.
void ReadBinary(std::istream& in, int32_t code, size_t count, uint8_t* dest, const char* where);
// Empties dest, then reads exactly count bytes into it. The vector grows only
// with bytes actually received, so a huge count from a damaged file costs no
// more memory than the file holds before it fails as short.
void ReadBinary(std::istream& in, int32_t code, uint64_t count, std::vector<uint8_t>& dest,
                const char* where);
// Skips exactly count bytes, or throws Result kind 52.
void SkipBinary(std::istream& in, int32_t code, size_t count, const char* where);

}  // namespace Stuff

// The computer's time zone, read from the provider when first asked for and
// then kept, so that the steps of one save (the save path's time, the
// recording's start, the file's time-zone fields) read it once and agree.
// Used by one thread at a time.
class TimeZoneReading {
 public:
  // Invalid when the zone cannot be read (Info is then not filled).
  platform::TimeZoneState State();
  const platform::TimeZoneInformation& Info();

 private:
  void Read();
  bool read_ = false;
  platform::TimeZoneState state_ = platform::TimeZoneState::Invalid;
  platform::TimeZoneInformation info_;
};

// The computer's time zone when the record is made (minutes; UTC = local + bias).
struct TimeZoneInfo {
  // Reads the current time-zone provider; FileLibException 102 when it cannot.
  TimeZoneInfo();
  // The same from a reading taken for the whole save.
  explicit TimeZoneInfo(TimeZoneReading& reading);
  TimeZoneInfo(int32_t bias, int32_t standardBias, int32_t daylightBias, std::wstring standardName,
               bool daylightNow);

  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  std::wstring standardName;
  bool daylightNow = false;
};

// Little-endian field access on a fixed header.
template <size_t N>
struct FixedBytes {
  std::array<uint8_t, N> bytes{};

  uint8_t U8(size_t off) const { return bytes.at(off); }
  void SetU8(size_t off, uint8_t v) { bytes.at(off) = v; }
  uint16_t U16(size_t off) const { return static_cast<uint16_t>(bytes.at(off) | bytes.at(off + 1) << 8); }
  void SetU16(size_t off, uint16_t v) {
    bytes.at(off) = static_cast<uint8_t>(v);
    bytes.at(off + 1) = static_cast<uint8_t>(v >> 8);
  }
  int16_t S16(size_t off) const { return static_cast<int16_t>(U16(off)); }
  void SetS16(size_t off, int16_t v) { SetU16(off, static_cast<uint16_t>(v)); }
  uint32_t U32(size_t off) const {
    return static_cast<uint32_t>(U16(off)) | static_cast<uint32_t>(U16(off + 2)) << 16;
  }
  void SetU32(size_t off, uint32_t v) {
    SetU16(off, static_cast<uint16_t>(v));
    SetU16(off + 2, static_cast<uint16_t>(v >> 16));
  }
  uint64_t U64(size_t off) const {
    return static_cast<uint64_t>(U32(off)) | static_cast<uint64_t>(U32(off + 4)) << 32;
  }
  void SetU64(size_t off, uint64_t v) {
    SetU32(off, static_cast<uint32_t>(v));
    SetU32(off + 4, static_cast<uint32_t>(v >> 32));
  }
  // Copies the text's bytes into [off, off + size), NUL-filled; the caller
  // checks the length (a longer text is cut).
  void SetText(size_t off, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; ++i) bytes.at(off + i) = i < text.size() ? static_cast<uint8_t>(text[i]) : 0;
  }
  // The bytes of [off, off + size) up to the first NUL.
  std::string Text(size_t off, size_t size) const {
    std::string s;
    for (size_t i = 0; i < size && bytes.at(off + i) != 0; ++i)
      s.push_back(static_cast<char>(bytes.at(off + i)));
    return s;
  }
};

// Writes a record file to a file sink for the path (UTF-8) and stores it
// whole: FileLibException 100 when the file cannot be created, Result kind
// 51 from the writing steps, Result kind 51 code 2900 when the finished file
// cannot be stored. On any failure nothing is left under the path. Every
// call writes a fresh file. capacity simulates a full disk in tests.
void SaveRecordFile(IRecordFile& file, const std::string& path, uint64_t capacity = FileSink::kUnlimited,
                    bool replace = true);

// Writes a record file into any sink and closes it; the same errors.
void WriteRecordFile(IRecordFile& file, ByteSink& sink);

}  // namespace quorvel::file
