#include "platform/Profile.h"

#include <gtest/gtest.h>

using quorvel::platform::Profile;

TEST(PlatformProfile, IntegersReadAndWrittenInTheIniText) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"[Settings]\nWindowWidth=800\n", 800},
      {"[Settings]\nWindowWidth=-3\n", -3},
      {"[Settings]\nWindowWidth=abc\n", 7},  // not a number: the default
      {"[Other]\nWindowWidth=800\n", 7},
      {"WindowWidth=800\n", 7},  // a key outside any group: the text cannot be read
      {"", 7},
      {"\xff\xfe[Settings]\n", 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Profile::IntFromText(c.text, "Settings", "WindowWidth", 7), c.value) << c.text;

  const std::string kept = Profile::TextWithInt("# the user's note\n[Settings]\nWindowHeight=600\n",
                                                "Settings", "WindowWidth", 1024);
  EXPECT_NE(kept.find("# the user's note"), std::string::npos);
  EXPECT_EQ(Profile::IntFromText(kept, "Settings", "WindowHeight", 0), 600);
  EXPECT_EQ(Profile::IntFromText(kept, "Settings", "WindowWidth", 0), 1024);
  // A text that cannot be read is replaced by one that can.
  const std::string fresh = Profile::TextWithInt("no group\x01", "Settings", "InitializedWindowSize", 1);
  EXPECT_EQ(Profile::IntFromText(fresh, "Settings", "InitializedWindowSize", 0), 1);
}
