// The public headers of the link library and the TCP link library use
// fixed-width integer types only. (The exact export lists are checked by the
// LinkExports.* tests.)
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>

namespace {

TEST(LinkHeaders, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {QV_HEADER_WKL766, QV_HEADER_TCP}) {
    std::ifstream in(header);
    ASSERT_TRUE(in) << header;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text = std::regex_replace(text, std::regex("//[^\n]*"), "");
    std::smatch m;
    EXPECT_FALSE(std::regex_search(text, m, std::regex("\\b(long|short|int|unsigned)\\b")))
        << header << ": " << m.str();
  }
}

}  // namespace
