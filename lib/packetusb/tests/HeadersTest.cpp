// The public headers of the packet libraries use fixed-width integer types
// only. (The exact export lists are checked by the PacketExports.* tests.)
#include <gtest/gtest.h>

#include "lib/packetusb/PacketCodes.h"
#include "tests/support/TestSupport.h"

namespace {

TEST(PacketHeaders, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKl39UCom.h", "QvKl3UCom.h", "PacketCodes.h", "KL3URecTblBlock.h"}) {
    EXPECT_TRUE(qvtest::UsesFixedWidthTypes(header));
  }
}

// One table names the results of the three libraries; each names a part.
TEST(PacketHeaders, EachLibraryNamesItsOwnResults) {
  using quorvel::packetusb::Family;
  using quorvel::packetusb::ResultName;
  const struct {
    int32_t code;
    const char* threeChannel;
    const char* twoChannel;
    const char* wifiLan;
  } rows[] = {
      {0, "", "", ""},
      {-1, "DEVICE_MISMATCH", "DEVICE_MISMATCH", "DEVICE_MISMATCH"},
      {-10, "ACK_NOW_ONREC", "", "ACK_NOW_ONREC"},
      {-14, "", "", "MNGTABLE_ERR"},
      {-16, "", "", ""},
      {-21, "NO_RECDATA", "NO_RECDATA", ""},
      {-22, "BUFARIA_ERR", "BUFARIA_ERR", "BUFARIA_ERR"},
      {-24, "", "", "IDLE_STATUS"},
  };
  for (const auto& row : rows) {
    EXPECT_STREQ(ResultName(row.code, Family::ThreeChannel), row.threeChannel) << row.code;
    EXPECT_STREQ(ResultName(row.code, Family::TwoChannel), row.twoChannel) << row.code;
    EXPECT_STREQ(ResultName(row.code, Family::WifiLan), row.wifiLan) << row.code;
  }
}

}  // namespace
