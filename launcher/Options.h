// Options of the graph launcher: "key=value" pairs, keys lower-cased, a
// repeated key keeps its last value.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace quorvel::launcher {

using OptionMap = std::map<std::string, std::string>;

// Parses one command-line text: keys run to "=" (blanks included), values are
// either quoted (to the next quote not followed by another; a doubled quote
// stays doubled) or run to the next blank or tab. Never fails: what was
// stored before a malformed part is kept.
OptionMap ParseCommandLine(const std::string& text);

// Parses the program's arguments (without the program name). Each argument
// "key=value" is one option with its value taken verbatim, so any file name
// passes unchanged; a value that starts with a double quote is read by the
// command-line rules instead (quotes removed). Arguments without a key are
// ignored; later options win.
OptionMap ParseArguments(const std::vector<std::string>& args);

struct LauncherOptions {
  std::string path;       // "arg": the record file; empty: hand nothing over
  bool append = false;    // "append" is "true" (any case)
  bool japanese = false;  // "lang" is "jpn" (any case)
};
LauncherOptions ReadOptions(const OptionMap& options);

std::string AsciiLower(std::string text);

}  // namespace quorvel::launcher
