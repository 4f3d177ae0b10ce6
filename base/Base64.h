// Base64 of the record files: the standard alphabet, "=" filling the last
// group, lines of 64 characters each followed by a line end (the last line
// too). Written in one pass into a buffer of 64 KiB that is handed on piece
// by piece, so a large sample block never exists a second time as text, and
// each piece is large enough for a file sink to write as it is rather than
// copy it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel {

inline constexpr size_t kBase64LineChars = 64;
inline constexpr size_t kBase64LineBytes = 48;  // input bytes of one full line

// Characters of the text for `size` input bytes with a line end of `lineEnd` bytes.
inline size_t Base64LinesSize(size_t size, size_t lineEnd) {
  if (size == 0) return 0;
  const size_t chars = (size + 2) / 3 * 4;
  return chars + (chars + kBase64LineChars - 1) / kBase64LineChars * lineEnd;
}

// Encodes data and hands the text to out(const char*, size_t) -> bool in
// pieces; a piece never splits a line unless the line end is longer than
// 64 bytes. Stops and returns false when out does; an empty input calls
// out never.
template <typename Out>
bool WriteBase64Lines(const uint8_t* data, size_t size, std::string_view lineEnd, Out&& out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  if (size == 0) return true;
  constexpr size_t kPiece = size_t{1} << 16;
  const size_t lineSize = kBase64LineChars + lineEnd.size();
  // A piece is handed on once it passes kPiece (a shorter text: all of it at once).
  const size_t capacity = std::min(kPiece, Base64LinesSize(size, lineEnd.size())) + lineSize;
  // A line end of up to 8 bytes is stored in one move of 8 (its bytes, then
  // zeros that the next line overwrites): room for that past the capacity.
  char shortEnd[8] = {};
  const bool isShort = lineEnd.size() <= sizeof shortEnd;
  if (isShort) std::memcpy(shortEnd, lineEnd.data(), lineEnd.size());
  const std::unique_ptr<char[]> storage(new char[capacity + sizeof shortEnd]);  // written before it is read
  char* const buffer = storage.get();
  size_t used = 0;
  auto flush = [&]() -> bool {
    if (used == 0) return true;
    const bool ok = out(static_cast<const char*>(buffer), used);
    used = 0;
    return ok;
  };
  auto endLine = [&]() -> bool {
    if (isShort) {
      std::memcpy(buffer + used, shortEnd, sizeof shortEnd);
      used += lineEnd.size();
      return true;
    }
    for (size_t k = 0; k < lineEnd.size();) {
      if (used == capacity && !flush()) return false;
      const size_t n = std::min(lineEnd.size() - k, capacity - used);
      std::memcpy(buffer + used, lineEnd.data() + k, n);
      used += n;
      k += n;
    }
    return true;
  };
  size_t i = 0;
  // Whole lines: 48 input bytes give 64 characters.
  while (size - i >= kBase64LineBytes) {
    if (used + lineSize > capacity && !flush()) return false;
    char* p = buffer + used;
    for (const uint8_t* q = data + i; q < data + i + kBase64LineBytes; q += 3) {
      const uint32_t v = uint32_t{q[0]} << 16 | uint32_t{q[1]} << 8 | q[2];
      *p++ = kAlphabet[v >> 18];
      *p++ = kAlphabet[(v >> 12) & 63];
      *p++ = kAlphabet[(v >> 6) & 63];
      *p++ = kAlphabet[v & 63];
    }
    used += kBase64LineChars;
    i += kBase64LineBytes;
    if (!endLine()) return false;
  }
  // The last, shorter line.
  if (i < size) {
    if (used + lineSize > capacity && !flush()) return false;
    char* p = buffer + used;
    for (; i < size; i += 3) {
      const size_t left = size - i;
      const uint32_t v = uint32_t{data[i]} << 16 | (left > 1 ? uint32_t{data[i + 1]} << 8 : 0u) |
                         (left > 2 ? uint32_t{data[i + 2]} : 0u);
      *p++ = kAlphabet[v >> 18];
      *p++ = kAlphabet[(v >> 12) & 63];
      *p++ = left > 1 ? kAlphabet[(v >> 6) & 63] : '=';
      *p++ = left > 2 ? kAlphabet[v & 63] : '=';
    }
    used = static_cast<size_t>(p - buffer);
    if (!endLine()) return false;
  }
  return flush();
}

// The whole text appended to `text`.
inline void AppendBase64Lines(const uint8_t* data, size_t size, std::string_view lineEnd, std::string& text) {
  text.reserve(text.size() + Base64LinesSize(size, lineEnd.size()));
  WriteBase64Lines(data, size, lineEnd, [&text](const char* piece, size_t n) {
    text.append(piece, n);
    return true;
  });
}

}  // namespace quorvel
