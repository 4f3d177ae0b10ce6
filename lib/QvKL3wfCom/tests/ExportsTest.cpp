// The public headers use fixed-width types. (The library's export list is
// checked against tests/exports-QvKL3wfCom.txt by cmake/CheckExports.cmake.)
#include <gtest/gtest.h>

#include "tests/support/TestSupport.h"

namespace {

TEST(KL3wfExports, PublicHeadersUseFixedWidthTypes) {
  for (const char* header : {"QvKL3wfCom.h", "KL3wfLayouts.h"}) {
    EXPECT_TRUE(qvtest::UsesFixedWidthTypes(header));
  }
}

}  // namespace
