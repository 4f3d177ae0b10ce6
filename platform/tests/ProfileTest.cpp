/*
 * Covers two readers of ini text that differ in strictness. Profile works on text in memory and
 * gives the default for a text with a key outside any group, while ReadProfileStrings works on a
 * file and skips such a line. The second test also holds the one-pass reader to the same answers
 * as ReadProfileString called key by key.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/PrivateProfile.h"

using quorvel::platform::Profile;
using quorvel::platform::ProfileKey;
using quorvel::platform::ReadProfileString;
using quorvel::platform::ReadProfileStrings;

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
  // The default 7 occurs as no value in the texts, so a result of 7 shows that the fallback was
  // taken.
  for (const auto& c : cases)
    EXPECT_EQ(Profile::IntFromText(c.text, "Settings", "WindowWidth", 7), c.value) << c.text;

  // Writing one key must leave the comment and the other key in place.
  const std::string kept = Profile::TextWithInt("# the user's note\n[Settings]\nWindowHeight=600\n",
                                                "Settings", "WindowWidth", 1024);
  EXPECT_NE(kept.find("# the user's note"), std::string::npos);
  EXPECT_EQ(Profile::IntFromText(kept, "Settings", "WindowHeight", 0), 600);
  EXPECT_EQ(Profile::IntFromText(kept, "Settings", "WindowWidth", 0), 1024);
  // A text that cannot be read is replaced by one that can.
  const std::string fresh = Profile::TextWithInt("no group\x01", "Settings", "InitializedWindowSize", 1);
  EXPECT_EQ(Profile::IntFromText(fresh, "Settings", "InitializedWindowSize", 0), 1);
}

TEST(PlatformProfile, SeveralKeysInOnePassReadAsOneByOne) {
  const std::string path = ::testing::TempDir() + "/profile-keys.ini";
  {
    std::ofstream out(path, std::ios::binary);
    // For section a, k is "1": names match without regard to case and the first of k and K wins.
    // Its j is "4", found in the second [a] group with the quotes removed; neither the commented j
    // nor the one after the unclosed header counts. Section B finds [b] and reads '3' as 3.
    out << "k=0\n[A]\nk=1\nK=2\n; j=x\n[b]\n k = '3'\n[broken\nj=5\n[a]\nj=\"4\"\n";
  }
  const std::vector<ProfileKey> keys = {{"a", "k"}, {"B", "k"}, {"a", "j"}, {"a", "missing"}, {"c", "k"}};
  const auto values = ReadProfileStrings(path, keys);
  const std::vector<std::optional<std::string>> expected = {"1", "3", "4", std::nullopt, std::nullopt};
  EXPECT_EQ(values, expected);
  for (size_t i = 0; i < keys.size(); ++i)
    EXPECT_EQ(ReadProfileString(path, keys[i].section, keys[i].key), expected[i]) << keys[i].key;
  // A missing file still gives one empty entry per key.
  EXPECT_EQ(ReadProfileStrings(path + ".none", keys), std::vector<std::optional<std::string>>(keys.size()));
  std::remove(path.c_str());
}
