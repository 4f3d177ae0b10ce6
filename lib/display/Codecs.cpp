#include "lib/display/Codecs.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace quorvel::display {
namespace {

constexpr double kNudge = 0.000000001;

// The smallest exponent e (at most maxExponent) that fits the rounded
// mantissa into 12 bits; -1 when even maxExponent does not.
int ExponentFor(double y, int maxExponent) {
  for (int e = 0; e <= maxExponent; ++e)
    if (std::trunc(y / std::ldexp(1.0, e) + 0.5) <= 4095) return e;
  return -1;
}

std::string Digits(int64_t n) {
  return std::to_string(n);
}

// Fixed text with `decimals` digits after the point, whatever the locale.
std::string Fixed(double value, int decimals) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// The four-significant-digit text of x (at least 10) and the value it shows.
std::string TextOf(double x, int32_t decimals, double* shown) {
  double q = 0;
  std::string out;
  if (x < 1000) {
    int64_t n = 0;
    size_t integerDigits = 0;
    if (x < 100) {
      n = static_cast<int64_t>(std::trunc(x * 100));
      q = static_cast<double>(n) / 100;
      integerDigits = q >= 100 ? 3 : 2;
    } else {
      n = static_cast<int64_t>(std::trunc(x * 10));
      q = static_cast<double>(n) / 10;
      integerDigits = q >= 1000 ? 4 : 3;
    }
    const std::string t = Digits(n);
    out = t.substr(0, integerDigits);
    if (decimals != 0) {
      out += '.';
      // The next `decimals` characters of t; its end stops them.
      out += t.substr(std::min(integerDigits, t.size()), static_cast<size_t>(decimals));
    }
  } else {
    int i = 0;
    while (x / std::pow(10.0, i) >= 1) ++i;
    const double unit = std::pow(10.0, i - 4);
    q = std::trunc(x / unit) * unit;
    int j = 0;
    while (q / std::pow(10.0, j) >= 1) ++j;
    out = Digits(static_cast<int64_t>(std::trunc(q / std::pow(10.0, j - 4))));
    while (out.size() < static_cast<size_t>(j)) out += '0';
  }
  *shown = q + kNudge;
  return out;
}

// The caller's text holds eight characters and a terminator: a longer text
// (nine integer digits) is left empty rather than cut to a wrong number.
void PutDisplayText(char* text, const std::string& full) {
  const std::string& shown = full.size() <= 8 ? full : std::string();
  std::memcpy(text, shown.c_str(), shown.size() + 1);
}

// Characters of the full text in the layout of the thousands text:
// `pattern` holds character indexes and '.' for the point.
void PutKilo(char* kilo, const std::string& text, const char* pattern) {
  for (size_t i = 0; pattern[i]; ++i) {
    const size_t at = static_cast<size_t>(pattern[i] - '0');
    kilo[i] = pattern[i] == '.' ? '.' : at < text.size() ? text[at] : '\0';
  }
}

double LightValue(uint32_t code, double scale) {
  const uint32_t m = code & 0xFFF;
  const int e = static_cast<int>((code >> 12) & 0xF);
  return std::ldexp(static_cast<double>(m), e) / scale;
}

// The reading and full text of a light code: below `small` the fixed text
// (decimals < 0: the integer part alone, without the nudge), above it the
// four significant digits.
std::string LightText(double v, double small, int32_t decimals, int32_t largeDecimals, double* r) {
  if (v < small) {
    if (decimals < 0) {
      *r = v;
      return Digits(static_cast<int64_t>(std::trunc(v)));
    }
    *r = v + kNudge;
    return Fixed(*r, decimals);
  }
  return TextOf(v, largeDecimals, r);
}

}  // namespace

int32_t NormalizeLight(double reading, double scale) {
  const double y = (reading + kNudge) * scale;
  if (!std::isfinite(y)) return 0xFFFF;
  const int e = ExponentFor(y, 15);
  if (e < 0) return 0xFFFF;  // beyond the largest code (4095 x 2^15)
  if (e == 0) {
    // The low 16 bits of trunc(y), also for negative readings far beyond
    // what a 64-bit integer holds.
    double low = std::fmod(std::trunc(y), 65536.0);
    if (low < 0) low += 65536.0;
    return static_cast<int32_t>(low);
  }
  const auto mantissa = static_cast<int64_t>(std::trunc(y / std::ldexp(1.0, e) + 0.5));
  return static_cast<int32_t>(static_cast<uint16_t>(mantissa + e * 4096));
}

double ConvertIlluminance(uint32_t code, char* text, char* kilo) {
  double r = 0;
  const std::string t = LightText(LightValue(code, kIlluminanceScale), 100, 2, 2, &r);
  PutDisplayText(text, t);
  if (r >= 1000000)
    PutKilo(kilo, t, "0123");
  else if (r >= 100000)
    PutKilo(kilo, t, "012.3");
  else if (r >= 10000)
    PutKilo(kilo, t, "01.23");
  return r;
}

double ConvertUv(uint32_t code, char* text) {
  double r = 0;
  PutDisplayText(text, LightText(LightValue(code, kUvScale), 10, 3, 3, &r));
  return r;
}

double ConvertIntegratedIlluminance(uint32_t code, char* text, char* kilo) {
  double r = 0;
  const std::string t = LightText(LightValue(code, kIntegratedIlluminanceScale), 10, -1, 0, &r);
  PutDisplayText(text, t);
  if (r >= 10000000)
    PutKilo(kilo, t, "01234");
  else if (r >= 1000000)
    PutKilo(kilo, t, "0123");
  else if (r >= 100000)
    PutKilo(kilo, t, "012.3");
  else if (r >= 10000)
    PutKilo(kilo, t, "01.23");
  return r;
}

double ConvertIntegratedUv(uint32_t code, char* text, char* kilo) {
  double r = 0;
  const std::string t = LightText(LightValue(code, kUvScale), 10, 3, 3, &r);
  PutDisplayText(text, t);
  if (r >= 1000000)
    PutKilo(kilo, t, "0123");
  else if (r >= 100000)
    PutKilo(kilo, t, "012.3");
  else if (r >= 10000)
    PutKilo(kilo, t, "01.23");
  else if (r >= 1000)
    PutKilo(kilo, t, "0.123");
  return r;
}

int32_t NormalizeCo2(int32_t value) {
  if (value < 0) return 0xF000;
  const int e = ExponentFor(static_cast<double>(value), 7);
  if (e < 0) return 0x7FFF;  // the largest positive code, 4095 x 2^7
  const auto mantissa = static_cast<int64_t>(std::trunc(value / std::ldexp(1.0, e) + 0.5));
  return static_cast<int32_t>(static_cast<uint16_t>(mantissa + e * 4096));
}

int32_t ConvertCo2(uint32_t code) {
  code &= 0xFFFF;
  if (code >= 0xF000 && code <= 0xF00F) return -1;
  const int e = static_cast<int>((code >> 12) & 7);
  const int32_t m = static_cast<int32_t>(code & 0xFFF);
  return (code & 0x8000) ? -((4096 - m) << e) : m << e;
}

}  // namespace quorvel::display
