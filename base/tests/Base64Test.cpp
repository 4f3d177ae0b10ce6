/*
 * Checks that Base64 text broken into lines of 64 characters is the same whether it is appended to
 * a string or handed piece by piece to a sink, and that the size computed beforehand matches it.
 * Whole builds the one-piece text that the streaming test takes as its reference, so the table of
 * fixed texts backs both ways of encoding.
 */
#include "base/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

std::string Whole(const std::vector<uint8_t>& data, std::string_view lineEnd) {
  std::string text;
  AppendBase64Lines(data.data(), data.size(), lineEnd, text);
  return text;
}

TEST(Base64Lines, LinesOf64CharactersEachEndedThePaddingInTheLast) {
  struct Case {
    size_t size;
    std::string text;
  } cases[] = {
      {0, ""},
      {1, "AA==\r\n"},
      {2, "AAE=\r\n"},
      {3, "AAEC\r\n"},
      {48, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\n"},
      {49, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4v\r\nMA==\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data(c.size);
    for (size_t i = 0; i < c.size; ++i) data[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(Whole(data, "\r\n"), c.text) << c.size;
    EXPECT_EQ(Base64LinesSize(c.size, 2), c.text.size()) << c.size;
  }
  // The bits 111110 111111 1111 give + and /, then the last four are filled up with zeros to
  // 111100, which is 8.
  EXPECT_EQ(Whole({0xFB, 0xFF}, "&#13;\n"), "+/8=&#13;\n");
}

// Streamed in pieces, the text is the same as in one piece; a sink that
// refuses stops the encoding at once.
TEST(Base64Lines, PiecesMakeTheSameTextAndARefusalStops) {
  std::vector<uint8_t> data(100001);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 13);
  std::string pieces;
  int calls = 0;
  EXPECT_TRUE(WriteBase64Lines(data.data(), data.size(), "&#13;\n", [&](const char* p, size_t n) {
    ++calls;
    pieces.append(p, n);
    return true;
  }));
  EXPECT_GT(calls, 1);
  EXPECT_EQ(pieces, Whole(data, "&#13;\n"));
  EXPECT_EQ(pieces.size(), Base64LinesSize(data.size(), 6));

  calls = 0;
  EXPECT_FALSE(WriteBase64Lines(data.data(), data.size(), "\r\n", [&](const char*, size_t) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1);
  // Without data the sink is not called, so even one that would refuse leaves the result true.
  EXPECT_TRUE(WriteBase64Lines(data.data(), 0, "\r\n", [](const char*, size_t) { return false; }));
}

}  // namespace
}  // namespace quorvel
