#include "base/Scrambler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace quorvel;

namespace {

std::vector<uint8_t> Bytes(size_t n, uint32_t seed) {
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    out[i] = static_cast<uint8_t>(seed >> 16);
  }
  return out;
}

// Scrambles into an output of exactly the needed size (so the sanitizer sees
// any write past it).
std::vector<uint8_t> Scramble(const std::vector<uint8_t>& plain, std::string_view key) {
  auto out = std::make_unique<uint8_t[]>(plain.size() + kScrambleOverhead);
  int n = ScrambleData(plain.data(), plain.size(), out.get(), plain.size() + kScrambleOverhead, key);
  EXPECT_EQ(n, static_cast<int>(plain.size() + kScrambleOverhead));
  if (n < 0) return {};
  return std::vector<uint8_t>(out.get(), out.get() + n);
}

int Unscramble(const std::vector<uint8_t>& scrambled, std::string_view key, std::vector<uint8_t>& plain,
               size_t capacity) {
  // An input buffer of exactly its length, so an overread is caught.
  auto in = std::make_unique<uint8_t[]>(scrambled.size());
  std::copy(scrambled.begin(), scrambled.end(), in.get());
  auto out = std::make_unique<uint8_t[]>(capacity ? capacity : 1);
  std::fill(out.get(), out.get() + (capacity ? capacity : 1), 0xEE);
  int n = UnscrambleData(in.get(), scrambled.size(), out.get(), capacity, key);
  plain.assign(out.get(), out.get() + (n > 0 ? n : 0));
  if (n < 0) {
    for (size_t i = 0; i < capacity; ++i) EXPECT_EQ(out[i], 0xEE) << "output touched on failure";
  }
  return n;
}

TEST(UtilScrambler, RoundTripOverLengthsAndKeys) {
  for (std::string_view key : {"", "skpfw", "vlmqra", "abcdefghijklmnop"}) {
    for (size_t len = 0; len <= 300; ++len) {
      auto plain = Bytes(len, static_cast<uint32_t>(len * 7 + key.size()));
      auto scrambled = Scramble(plain, key);
      ASSERT_EQ(scrambled.size(), len + kScrambleOverhead);
      std::vector<uint8_t> back;
      ASSERT_EQ(Unscramble(scrambled, key, back, len), static_cast<int>(len)) << key << " " << len;
      ASSERT_EQ(back, plain) << key << " " << len;
    }
  }
}

TEST(UtilScrambler, ShortAndColumnAlignedInputsRoundTrip) {
  for (std::string_view key : {"skpfw", "vlmqra", "zz"}) {
    const ScrambleKey k = MakeScrambleKey("vqrlm", key);
    const size_t cols = (static_cast<uint16_t>(k.keySum) & 31u) + 32u;
    EXPECT_GE(k.rotation, 1);
    EXPECT_LE(k.rotation, 4);
    // Total length below the column count (nothing moves) and exact multiples (no tail).
    for (size_t total : {kScrambleOverhead, cols - 1, cols, 2 * cols, 3 * cols + 1}) {
      if (total < kScrambleOverhead) continue;
      auto plain = Bytes(total - kScrambleOverhead, 99);
      std::vector<uint8_t> back;
      EXPECT_EQ(Unscramble(Scramble(plain, key), key, back, plain.size()), static_cast<int>(plain.size()));
      EXPECT_EQ(back, plain);
    }
  }
}

TEST(UtilScrambler, OutputIsFixedAcrossBuilds) {
  // Files written by one build must be read by the next: pin one scrambled form.
  const std::string text = R"({"a":1})";
  auto scrambled = Scramble(std::vector<uint8_t>(text.begin(), text.end()), "skpfw");
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (uint8_t b : scrambled) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  EXPECT_EQ(hex, "1ec898688edc5efd9c5d3b1b4000a00000000020005001bcdaddb99dc000a00000000020005001b94181a0");
}

TEST(UtilScrambler, KnownAnswersWithSeveralRowsAndATail) {
  // Pinned forms whose length spans several rows of the column transposition
  // (one with a tail, one without), for both keys the program uses; the short
  // form above fits in one row, where the transposition moves nothing.
  struct Case {
    std::string_view key;
    size_t length;  // plain bytes 0, 1, 2, ...
    const char* hex;
  } cases[] = {
      {"qvset", 67,  // 49 columns: 2 rows and a tail of 5
       "800c404c809cd0cd417d714c001dd1ce020e023eb28ec2cf030fc3df938fc3d004104450848d94dc056cb55a840b55c006004"
       "630368006"
       "c0070087d0178007c008000840088c58ddc96cf958c80d19c00a004a303a800ac00b008bd01b800bc00c000012033001"},
      {"qvtxtf", 81,  // 39 columns: 3 rows, no tail
       "000b70e01284f022950635a76042d71754c12072c6c976e1d082f010930907a31000d32006c53700c34064e45600f370110a7"
       "40113800"
       "123900734a71143d76655c14173c78877e04183f671940906a41001d42007c23701c44065e35601f470120d74021480022490"
       "0433a8724"
       "4d11552c60274c0"},
  };
  static const char kHex[] = "0123456789abcdef";
  for (const auto& c : cases) {
    std::vector<uint8_t> plain(c.length);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    auto scrambled = Scramble(plain, c.key);
    std::string hex;
    for (uint8_t b : scrambled) {
      hex += kHex[b >> 4];
      hex += kHex[b & 15];
    }
    EXPECT_EQ(hex, c.hex) << c.key;
    std::vector<uint8_t> back;
    EXPECT_EQ(Unscramble(scrambled, c.key, back, plain.size()), static_cast<int>(plain.size()));
    EXPECT_EQ(back, plain);
  }
}

TEST(UtilScrambler, WrongKeyAndDamageAreTold) {
  auto plain = Bytes(120, 5);
  auto scrambled = Scramble(plain, "skpfw");
  std::vector<uint8_t> back;
  EXPECT_EQ(Unscramble(scrambled, "skpfx", back, 200), kScrambleWrongKey);
  EXPECT_EQ(Unscramble(scrambled, "skpf", back, 200), kScrambleWrongKey);
  EXPECT_EQ(Unscramble(scrambled, "", back, 200), kScrambleWrongKey);

  // Every single-bit change is caught, never accepted: a change to the salt or
  // key text of the copies (or the zero that ends each) reads as a wrong key,
  // any other as damage.
  int damaged = 0, wrongKey = 0;
  for (size_t bit = 0; bit < scrambled.size() * 8; ++bit) {
    auto changed = scrambled;
    changed[bit / 8] ^= static_cast<uint8_t>(0x80 >> (bit % 8));
    int r = Unscramble(changed, "skpfw", back, 200);
    ASSERT_TRUE(r == kScrambleDamaged || r == kScrambleWrongKey) << "bit " << bit << " gave " << r;
    (r == kScrambleDamaged ? damaged : wrongKey)++;
  }
  const int textBits = (5 + 1 + 5 + 1) * 8;  // "vqrlm" and "skpfw", each with its ending zero
  EXPECT_EQ(wrongKey, textBits);
  EXPECT_EQ(damaged, static_cast<int>(scrambled.size()) * 8 - textBits);
}

TEST(UtilScrambler, CapacityAndBadInput) {
  auto plain = Bytes(40, 1);
  std::vector<uint8_t> out(100, 0xEE);
  EXPECT_EQ(ScrambleData(plain.data(), 40, out.data(), 75, "skpfw"), kScrambleOutputTooSmall);
  EXPECT_EQ(out, std::vector<uint8_t>(100, 0xEE));
  EXPECT_EQ(ScrambleData(plain.data(), 40, out.data(), 76, "skpfw"), 76);

  std::vector<uint8_t> scrambled(out.begin(), out.begin() + 76), back;
  EXPECT_EQ(Unscramble(scrambled, "skpfw", back, 39), kScrambleOutputTooSmall);
  EXPECT_EQ(Unscramble(scrambled, "skpfw", back, 40), 40);
  // Checks run before the capacity test: a wrong key still reads as a wrong key.
  EXPECT_EQ(Unscramble(scrambled, "other", back, 0), kScrambleWrongKey);

  // Keys longer than the 16 bytes the copy can hold are refused, not silently unreadable.
  EXPECT_EQ(ScrambleData(plain.data(), 40, out.data(), 100, "abcdefghijklmnopq"), kScrambleBadInput);
  EXPECT_EQ(ScrambleData(plain.data(), 40, out.data(), 100, std::string_view("ab\0c", 4)), kScrambleBadInput);

  // Inputs too short to hold the appended copies fail without reading past them.
  for (size_t len = 0; len < kScrambleOverhead; ++len) {
    std::vector<uint8_t> shortInput = Bytes(len, 3);
    EXPECT_EQ(Unscramble(shortInput, "skpfw", back, 100), kScrambleBadInput) << len;
  }

  // An empty input scrambles to exactly the 36 appended bytes.
  uint8_t tiny[36];
  EXPECT_EQ(ScrambleData(nullptr, 0, tiny, sizeof tiny, "skpfw"), 36);
  EXPECT_EQ(UnscrambleData(tiny, sizeof tiny, nullptr, 0, "skpfw"), 0);
}

}  // namespace
