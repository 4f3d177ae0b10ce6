// Time texts in the "English" or "Japanese" style from a strftime pattern.
#pragma once

#include <cstdint>
#include <string>

namespace quorvel::file {

class TimeFormatter {
 public:
  TimeFormatter(std::wstring pattern, bool withMillis)
      : pattern_(std::move(pattern)), withMillis_(withMillis) {}

  // The calendar fields of s (seconds since 1970) read as UTC, formatted by
  // the pattern: in the English style when the pattern holds "%b", else in
  // the Japanese style; then ".%03d" of ms when milliseconds are on. Empty
  // when s is outside the calendar range (before 1970 or after the year
  // 3000) or the text would exceed 63 characters.
  std::wstring Format(int64_t s, int ms) const;
  // s truncated toward zero; the milliseconds from its fraction when on.
  std::wstring FormatSeconds(double t) const;

 private:
  std::wstring pattern_;
  bool withMillis_;
};

}  // namespace quorvel::file
