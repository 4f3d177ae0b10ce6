/*
 * Turns launcher arguments into a key/value map and then into typed options. ParseArguments takes
 * each argument verbatim and passes it to ParseCommandLine when its value starts with a quote;
 * ReadOptions interprets the merged map. Both parsers lower-case keys, which ReadOptions needs
 * because it looks them up in lower case.
 */
#include "launcher/Options.h"

namespace quorvel::launcher {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

// Changes the bytes A to Z alone, so UTF-8 sequences pass through intact and the locale has no
// influence.
std::string AsciiLower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

OptionMap ParseCommandLine(const std::string& text) {
  OptionMap options;
  size_t i = 0;
  const size_t n = text.size();
  for (;;) {
    while (i < n && IsSpace(text[i])) ++i;
    if (i >= n) break;
    const size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string key = AsciiLower(text.substr(i, eq - i));
    i = eq + 1;
    while (i < n && IsSpace(text[i])) ++i;
    // Blanks after "=" are skipped, so "arg= x" gives "x"; with nothing after them, no entry is
    // stored.
    if (i >= n) break;
    std::string value;
    if (text[i] == '"') {
      size_t j = i + 1;
      bool closed = false;
      while (j < n) {
        if (text[j] == '"') {
          if (j + 1 < n && text[j + 1] == '"') {
            value += "\"\"";
            j += 2;
            continue;
          }
          closed = true;
          break;
        }
        value += text[j++];
      }
      // An unclosed quote drops this pair and ends parsing; earlier pairs stay.
      if (!closed) break;
      i = j + 1;
    } else {
      size_t j = i;
      while (j < n && text[j] != ' ' && text[j] != '\t') ++j;
      value = text.substr(i, j - i);
      i = j;
    }
    options[key] = value;
  }
  return options;
}

OptionMap ParseArguments(const std::vector<std::string>& args) {
  OptionMap options;
  for (const std::string& a : args) {
    const size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    // The size test comes first because "arg=" has no character after "="; it falls through and
    // stores an empty value.
    if (eq + 1 < a.size() && a[eq + 1] == '"') {
      // A quoted value, as a command-line text writes it.
      for (auto& [k, v] : ParseCommandLine(a)) options[k] = v;
      continue;
    }
    options[AsciiLower(a.substr(0, eq))] = a.substr(eq + 1);
  }
  return options;
}

LauncherOptions ReadOptions(const OptionMap& options) {
  LauncherOptions o;
  if (auto it = options.find("arg"); it != options.end()) o.path = it->second;
  // Values other than "true", such as "1" or "yes", count as false; a missing key keeps the
  // default.
  if (auto it = options.find("append"); it != options.end()) o.append = AsciiLower(it->second) == "true";
  if (auto it = options.find("lang"); it != options.end()) o.japanese = AsciiLower(it->second) == "jpn";
  return o;
}

}  // namespace quorvel::launcher
