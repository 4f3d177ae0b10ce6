// The public headers of the link library and the TCP link library use
// fixed-width integer types only. (The exact export lists are checked by the
// LinkExports.* tests.)
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(LinkHeaders, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {QV_HEADER_WKL766, QV_HEADER_TCP}) {
    EXPECT_TRUE(qvtest::UsesFixedWidthTypes(header));
  }
}

}  // namespace
