#include "base/Scrambler.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

namespace quorvel {
namespace {

// Fixed for every build, so that files written by one build are read by the next.
constexpr std::string_view kSalt = "vqrlm";

struct ScrambleTables {
  // Key-position permutation, 1-based: derived key byte k takes byte P[k] - 1.
  uint8_t permutation[16];
  // For a rotation count s (index s - 1): the low s bits and the high s bits of a byte.
  uint8_t lowMask[4];
  uint8_t highMask[4];
};

constexpr ScrambleTables kTables = {
    {7, 12, 3, 16, 1, 10, 5, 14, 9, 2, 13, 6, 11, 4, 15, 8},
    {0x01, 0x03, 0x07, 0x0F},
    {0x80, 0xC0, 0xE0, 0xF0},
};

constexpr size_t kBlock = 64;

bool ValidText(std::string_view text) {
  return text.size() <= kScrambleMaxText && text.find('\0') == std::string_view::npos;
}

uint32_t SumBytes(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  return sum;
}

// Rotates a byte string right by s bits (byte 0 most significant, circular).
void RotateRight(const uint8_t* in, uint8_t* out, size_t n, int s) {
  for (size_t j = 0; j < n; ++j) {
    uint8_t prev = in[j == 0 ? n - 1 : j - 1];
    out[j] = static_cast<uint8_t>((in[j] >> s) | ((prev & kTables.lowMask[s - 1]) << (8 - s)));
  }
}

// Rotates a byte string left by s bits (the inverse of RotateRight).
void RotateLeft(const uint8_t* in, uint8_t* out, size_t n, int s) {
  for (size_t j = 0; j < n; ++j) {
    uint8_t next = in[j + 1 == n ? 0 : j + 1];
    out[j] = static_cast<uint8_t>(((in[j] << s) & 0xFF) | ((next & kTables.highMask[s - 1]) >> (8 - s)));
  }
}

size_t ColumnCount(int16_t keySum) {
  return (static_cast<uint16_t>(keySum) & 31u) + 32u;
}

// The text held in a 16-byte copy: up to its first zero byte, all 16 if none.
std::string_view CopiedText(const uint8_t* copy) {
  const void* zero = std::memchr(copy, 0, kScrambleMaxText);
  size_t len = zero ? static_cast<const uint8_t*>(zero) - copy : kScrambleMaxText;
  return std::string_view(reinterpret_cast<const char*>(copy), len);
}

}  // namespace

ScrambleKey MakeScrambleKey(std::string_view salt, std::string_view key) {
  uint8_t a[kBlock] = {}, b[kBlock] = {}, c[kBlock];
  std::memcpy(a, salt.data(), std::min(salt.size(), kBlock));
  std::memcpy(b, key.data(), std::min(key.size(), kBlock));
  int sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    c[i] = a[i] ^ b[i];
    sum += static_cast<int8_t>(c[i]);
  }
  ScrambleKey result{};
  result.keySum = static_cast<int16_t>(sum);
  result.rotation = (static_cast<uint16_t>(result.keySum) & 3) + 1;
  uint8_t permuted[16];
  for (int k = 0; k < 16; ++k) permuted[k] = c[kTables.permutation[k] - 1];
  RotateRight(permuted, result.key, 16, result.rotation);
  return result;
}

int ScrambleData(const uint8_t* in, size_t length, uint8_t* out, size_t capacity, std::string_view key) {
  if (!ValidText(key) || (length > 0 && !in) || !out) return kScrambleBadInput;
  if (length > static_cast<size_t>(INT_MAX) - kScrambleOverhead) return kScrambleNoMemory;
  const size_t n = length + kScrambleOverhead;
  std::vector<uint8_t> w, y;
  try {
    w.resize(n);
    y.resize(n);
  } catch (const std::bad_alloc&) {
    return kScrambleNoMemory;
  }
  if (capacity < n) return kScrambleOutputTooSmall;

  const ScrambleKey k = MakeScrambleKey(kSalt, key);
  if (length) std::memcpy(w.data(), in, length);
  std::memcpy(w.data() + length, kSalt.data(), kSalt.size());
  std::memcpy(w.data() + length + 16, key.data(), key.size());
  const uint32_t sum = SumBytes(w.data(), length + 32);
  for (int i = 0; i < 4; ++i) w[length + 32 + i] = static_cast<uint8_t>(sum >> (8 * i));

  for (size_t j = 0; j < n; ++j) w[j] ^= k.key[j % 16];

  const size_t cols = ColumnCount(k.keySum), rows = n / cols, full = rows * cols;
  for (size_t col = 0; col < cols && rows; ++col)
    for (size_t row = 0; row < rows; ++row) y[col * rows + row] = w[row * cols + col];
  for (size_t j = full; j < n; ++j) y[j] = w[j];

  RotateRight(y.data(), out, n, k.rotation);
  return static_cast<int>(n);
}

int UnscrambleData(const uint8_t* in, size_t length, uint8_t* out, size_t capacity, std::string_view key) {
  // Too short to hold the salt copy, key copy and sum: refused before any read.
  if (!ValidText(key) || length < kScrambleOverhead || !in) return kScrambleBadInput;
  if (length > static_cast<size_t>(INT_MAX)) return kScrambleNoMemory;
  const size_t n = length;
  std::vector<uint8_t> y, w;
  try {
    y.resize(n);
    w.resize(n);
  } catch (const std::bad_alloc&) {
    return kScrambleNoMemory;
  }

  const ScrambleKey k = MakeScrambleKey(kSalt, key);
  RotateLeft(in, y.data(), n, k.rotation);

  const size_t cols = ColumnCount(k.keySum), rows = n / cols, full = rows * cols;
  for (size_t col = 0; col < cols && rows; ++col)
    for (size_t row = 0; row < rows; ++row) w[row * cols + col] = y[col * rows + row];
  for (size_t j = full; j < n; ++j) w[j] = y[j];

  for (size_t j = 0; j < n; ++j) w[j] ^= k.key[j % 16];

  const size_t plain = n - kScrambleOverhead;
  if (CopiedText(w.data() + plain) != kSalt) return kScrambleWrongKey;
  if (CopiedText(w.data() + plain + 16) != key) return kScrambleWrongKey;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(w[plain + 32 + i]) << (8 * i);
  if (stored != SumBytes(w.data(), plain + 32)) return kScrambleDamaged;
  if (capacity < plain) return kScrambleOutputTooSmall;
  if (plain && !out) return kScrambleBadInput;
  if (plain) std::memcpy(out, w.data(), plain);
  return static_cast<int>(plain);
}

}  // namespace quorvel
