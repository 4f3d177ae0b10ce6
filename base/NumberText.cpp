/*
 * Converts numbers to text and back with charconv, which ignores the locale, so the decimal
 * separator is always a point.
 */
#include "base/NumberText.h"

#include <charconv>

namespace quorvel::com {

// Gives the shortest text that reads back as the same double, such as "0.1".
std::string DoubleToText(double value) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string DoubleToFixedText(double value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > 17) decimals = 17;
  // The largest double has 309 digits before the point; with sign, point and 17 decimals that is
  // 328 characters.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  if (r.ec != std::errc()) return DoubleToText(value);
  return std::string(buf, r.ptr);
}

std::optional<double> TextToDouble(const std::string& text) {
  if (text.empty() || text.front() == '+') return std::nullopt;
  // Digits, point, sign and exponent only: the reader would also take
  // "inf" and "nan", which are no decimal numbers.
  if (text.find_first_not_of("0123456789.-+eE") != std::string::npos) return std::nullopt;
  double value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be consumed: "1.5-2" passes the character check but stops after "1.5" and
  // is refused.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<int64_t> TextToInt64(const std::string& text) {
  int64_t value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // Reading "12.0" stops at the point, so it is no integer here.
  if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace quorvel::com
