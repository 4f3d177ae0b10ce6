// The public headers of the packet libraries use fixed-width integer types
// only. (The exact export lists are checked by the PacketExports.* tests.)
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(PacketHeaders, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKl39UCom.h", "QvKl3UCom.h", "PacketCodes.h", "KL3URecTblBlock.h"}) {
    EXPECT_TRUE(qvtest::UsesFixedWidthTypes(header));
  }
}

}  // namespace
