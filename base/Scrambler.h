// The byte scrambler of the settings files and scrambled text files: turns L
// bytes into L + 36 bytes and back, with a key text the caller supplies.
// It hides text from a casual look only; it is not encryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvel {

inline constexpr std::size_t kScrambleOverhead = 36;
inline constexpr std::size_t kScrambleMaxText = 16;  // longest salt or key text

// Results besides the output length.
inline constexpr int kScrambleNoMemory = -1;
inline constexpr int kScrambleOutputTooSmall = -2;
inline constexpr int kScrambleWrongKey = -3;  // salt or key copy differs
inline constexpr int kScrambleDamaged = -4;   // byte sum differs
inline constexpr int kScrambleBadInput = -5;  // key text longer than 16, or input shorter than 36 bytes

struct ScrambleKey {
  uint8_t key[16];
  int16_t keySum;
  int rotation;  // 1..4
};

// Derives the 16-byte key, key sum and rotation from a salt and a key text.
ScrambleKey MakeScrambleKey(std::string_view salt, std::string_view key);

// Writes length + 36 bytes to out and returns that count, or a negative result.
// Nothing is written on failure.
int ScrambleData(const uint8_t* in, std::size_t length, uint8_t* out, std::size_t capacity,
                 std::string_view key);

// Writes length - 36 bytes to out and returns that count, or a negative
// result (checks in this order: input length, salt, key, sum, capacity).
// Nothing is written on failure.
int UnscrambleData(const uint8_t* in, std::size_t length, uint8_t* out, std::size_t capacity,
                   std::string_view key);

}  // namespace quorvel
