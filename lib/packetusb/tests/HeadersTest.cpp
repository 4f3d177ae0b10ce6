// The public headers of the packet libraries use fixed-width integer types
// only. (The exact export lists are checked by the PacketExports.* tests.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(PacketHeaders, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKl39UCom.h", "QvKl3UCom.h", "PacketCodes.h", "KL3URecTblBlock.h"}) {
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Comments aside, no plain int, long, short or unsigned appears.
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, std::regex("\\b(long|short|int|unsigned)\\b")))
        << header << ": " << m.str();
  }
}

}  // namespace
