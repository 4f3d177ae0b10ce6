/*
 * Checks how option text becomes launcher settings, in two stages. ParseCommandLine takes one line
 * of text and ParseArguments a ready-split argument list, and both yield an OptionMap. ReadOptions
 * then turns such a map into the path and the two flags, with defaults for absent keys.
 */
#include "launcher/Options.h"

#include <gtest/gtest.h>

namespace quorvel::launcher {
namespace {

// Keys are lowered to small letters, values keep their case, and a repeated key keeps its last
// value. Empty quotes give an empty value, but an unclosed quote or nothing but blanks after the
// equals sign drops the key altogether.
TEST(LauncherOptions, ParseCommandLine) {
  const struct {
    const char* line;
    OptionMap expected;
  } cases[] = {
      {"lang=jpn append=true arg=\"C:/my data/rec.klz\" ",
       {{"lang", "jpn"}, {"append", "true"}, {"arg", "C:/my data/rec.klz"}}},
      {"ARG=/a.klz Lang=ENG", {{"arg", "/a.klz"}, {"lang", "ENG"}}},
      {"arg=/a.klz arg=/b.klz", {{"arg", "/b.klz"}}},
      {"  \t\r\narg=  \t/x.klz", {{"arg", "/x.klz"}}},
      // An unquoted value ends at a blank; the text up to the next "=" is the next key.
      {"arg=/my file.klz lang=jpn", {{"arg", "/my"}, {"file.klz lang", "jpn"}}},
      {"arg=/my file.klz", {{"arg", "/my"}}},
      {"arg=\"a\"\"b\" lang=jpn", {{"arg", "a\"\"b"}, {"lang", "jpn"}}},
      {"arg=\"\" lang=jpn", {{"arg", ""}, {"lang", "jpn"}}},
      {"lang=jpn arg=\"/never/closed", {{"lang", "jpn"}}},
      {"lang=jpn arg=   ", {{"lang", "jpn"}}},
      {"", {}},
      {"no options here", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseCommandLine(c.line), c.expected) << c.line;
}

// Quotes are taken off only when they enclose the whole value. Entries without an equals sign or
// without a key are skipped.
TEST(LauncherOptions, ArgumentsAreTakenVerbatim) {
  const struct {
    std::vector<std::string> args;
    OptionMap expected;
  } cases[] = {
      {{"lang=jpn", "append=true", "arg=/data/my \"quoted\" file=1.klz"},
       {{"lang", "jpn"}, {"append", "true"}, {"arg", "/data/my \"quoted\" file=1.klz"}}},
      {{"ARG=/a", "arg=/b"}, {{"arg", "/b"}}},
      // Quoted values, as a command-line text writes them.
      {{"arg=\"/x y.klz\"", "lang=\"a\"\"b\""}, {{"arg", "/x y.klz"}, {"lang", "a\"\"b"}}},
      {{"stray", "=value", "arg=/keep \"this\""}, {{"arg", "/keep \"this\""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseArguments(c.args), c.expected) << c.args.size();
}

// Only "true" and "jpn" switch the flags on, in capitals too; "1", "yes" and "ja" leave them off.
TEST(LauncherOptions, ReadOptionsAndDefaults) {
  const struct {
    OptionMap map;
    std::string path;
    bool append, japanese;
  } cases[] = {
      {{}, "", false, false},
      {{{"append", "TRUE"}, {"lang", "JPN"}, {"arg", "/r.klz"}}, "/r.klz", true, true},
      {{{"append", "1"}, {"lang", "eng"}}, "", false, false},
      {{{"append", "yes"}, {"lang", "ja"}}, "", false, false},
  };
  for (const auto& c : cases) {
    const LauncherOptions o = ReadOptions(c.map);
    EXPECT_EQ(o.path, c.path);
    EXPECT_EQ(o.append, c.append);
    EXPECT_EQ(o.japanese, c.japanese);
  }
}

}  // namespace
}  // namespace quorvel::launcher
