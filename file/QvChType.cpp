/*
 * Converts raw 16-bit and 32-bit sample codes into fixed-point integers, doubles and display
 * texts, and back again. A raw code is first decoded to a scaled integer; dividing that by the
 * type's divisor gives the reading, and placing a decimal point in it gives the text. Most channel
 * types are a constant table row interpreted by one shared class, and a few classes override
 * single conversions. A lookup by numeric code hands out references to constant objects built at
 * compile time, so calls leave no state behind and need no order. No-data codes must be tested
 * before a conversion, because the numeric conversions decode them like readings.
 */
#include "file/QvChType.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <span>

#include "base/ScriptErrors.h"

namespace quorvel::detail {

namespace {

constexpr const char* kSource = "QvChType.h";

// Raises the serious error for a 16-bit call on the 32-bit type. Being [[noreturn]], it lets
// callers with a return type end without a return statement.
[[noreturn]] void Refuse(int line) {
  ThrowSeriousError(kSource, line, "使用禁止");
}

// Reads the code as two's complement: 0xF93E becomes −1730.
inline int32_t S16(uint16_t raw) {
  return static_cast<int16_t>(raw);
}

// floor/trunc results converted to int32 without undefined behaviour: values
// outside the 32-bit range saturate, NaN gives 0.
int32_t ToInt32(double v) {
  // NaN must be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it.
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// floor(x × D + 0.1): the 0.1 absorbs a product that lands just below an integer.
int32_t ScaleDouble(double x, double d) {
  // For example 0.29 × 100 comes out as 28.999999999999996; adding 0.1 before floor gives 29
  // instead of 28. The price is that a true fraction of 0.9 or more also goes up.
  return ToInt32(std::floor(x * d + 0.1));
}

// Widens char by char, which is right for ASCII only; the callers here pass nothing but digits,
// points and minus signs.
std::wstring Widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

std::string DecimalA(long long v) {
  char buf[32];
  // The longest long long text is 20 characters with its sign, so 32 bytes leave room for the
  // terminator.
  std::snprintf(buf, sizeof buf, "%lld", v);
  return buf;
}

// Number text with the type's decimals (plain integer for 0 decimals).
void NumberTextA(int32_t scaled, int decimals, std::string& out) {
  // Zero decimals need their own branch because FormatFixedPointA throws for fewer than one.
  if (decimals == 0) {
    out = DecimalA(scaled);
  } else {
    FormatFixedPointA(scaled, decimals, out);
  }
}

// Goes through the narrow version so both texts follow the same formatting rules.
void NumberTextW(int32_t scaled, int decimals, std::wstring& out) {
  std::string a;
  NumberTextA(scaled, decimals, a);
  out = Widen(a);
}

// Adds the blank even when the unit is empty, so a caller whose type may have no unit has to check
// that first.
void AppendUnit(int withUnit, const std::wstring& unit, std::wstring& out) {
  if (withUnit != 0) {
    out += L" ";
    out += unit;
  }
}

const std::wstring kNoDataText = L"----";

// Digit-table helpers: insert a point after k digits, cut to k characters.
std::string PointAfter(const std::string& s, size_t k) {
  // Needs k ≤ s.size(), since substr throws beyond the end; the digit tables keep k below the
  // digit count. "12345" with k = 3 gives "123.45".
  return s.substr(0, k) + "." + s.substr(k);
}
// Drops characters without rounding: "123.45" cut to 5 is "123.4". The point counts as a
// character.
std::string CutTo(const std::string& s, size_t k) {
  return s.size() > k ? s.substr(0, k) : s;
}

// R(k) of the display rounding: k ≥ 0 rounds to 10^k, k < 0 to 10^k decimals.
double RoundDisplay(double x, int k) {
  // Truncates to the kept place, with 0.1 added so that a quotient just below an integer still
  // counts as that integer. With k = 2, 123456 → 1234.56 → 1234 → 123400.
  if (k >= 0) {
    double p = std::pow(10.0, k);
    return std::trunc(x / p + 0.1) * p;
  }
  // Scales up and then divides by the same whole power, so 123.45 with k = −1 becomes 1234 / 10,
  // the double nearest to 123.4.
  double p = std::pow(10.0, -k);
  return std::trunc(x * p + 0.1) / p;
}

// One display rounding step: a reading strictly above threshold is rounded with
// RoundDisplay(reading, k). The lists run from the highest threshold down because the first match
// is taken.
struct RoundRule {
  double threshold;
  int k;
};

// --- unsigned exponent–mantissa (illuminance family) ---

int32_t ExpMantToScaled(uint16_t raw) {
  // The value is mantissa · 2^exponent. 0xDA4D has exponent 13 and mantissa 2637, giving 21602304;
  // the largest code gives 4095 · 2^15 = 134184960, which still fits int32_t.
  int32_t e = raw >> 12;
  int32_t m = raw & 0x0FFF;
  return m << e;
}

uint16_t ScaledToExpMant(int32_t scaled) {
  // The encoding has no sign, so negative values become code 0.
  if (scaled < 0) return 0;
  uint32_t v = static_cast<uint32_t>(scaled);
  uint32_t e = 0;
  // Halves until 12 bits remain and counts the halvings as the exponent. Dropped low bits are
  // lost, so the result rounds down: 5000 gives 0x19C4 and reads back as 5000, but 4097 gives
  // 0x1800 and reads back as 4096.
  while (v > 0x0FFF) {
    v >>= 1;
    ++e;
  }
  // Exponents above 15 are outside the encoding: give the largest code.
  if (e > 15) return 0xFFFF;
  return static_cast<uint16_t>(e * 4096 + v);
}

// Neighbouring codes by reading; 0xFFFF and 0 stay where they are.
uint16_t ExpMantStepUp(uint16_t raw) {
  if (raw == 0xFFFF) return raw;
  uint16_t e = raw >> 12;
  uint16_t m = raw & 0x0FFF;
  // Handled before the carry below, so e + 1 cannot run past the four exponent bits.
  if (e == 15) return static_cast<uint16_t>(raw + 1);
  // A full mantissa continues at half scale under the next exponent: 0x0FFF (4095) steps to 0x1800
  // (2048 · 2 = 4096). A plain raw + 1 would give 0x1000, which reads 0.
  if (m == 0x0FFF) return static_cast<uint16_t>(((e + 1) << 12) | 0x800);
  return static_cast<uint16_t>(raw + 1);
}
uint16_t ExpMantStepDown(uint16_t raw) {
  if (raw == 0) return raw;
  uint16_t e = raw >> 12;
  uint16_t m = raw & 0x0FFF;
  // Mirror of the carry in ExpMantStepUp: 0x1800 (4096) steps down to 0x0FFF (4095), not to 0x17FF
  // (4094).
  if (e > 0 && m == 0x800) return static_cast<uint16_t>(((e - 1) << 12) | 0x0FFF);
  return static_cast<uint16_t>(raw - 1);
}

// --- signed exponent–mantissa ---

int32_t SignedExpMantToScaled(uint16_t raw) {
  int32_t s = raw >> 15;
  int32_t e = (raw >> 12) & 7;
  int32_t m = raw & 0x0FFF;
  // With the sign bit set the mantissa counts up from −4096, so 0x8FFF is −1 and 0xF000 is −4096 ·
  // 128 = −524288. A larger mantissa therefore means a higher reading for both signs.
  int32_t base = s ? (m - 4096) : m;
  return base * (1 << e);
}

uint16_t ScaledToSignedExpMant(int32_t scaled) {
  bool negative = scaled < 0;
  // Widened to 64 bits before negating, because the magnitude of the smallest int32_t does not fit
  // in 32 bits.
  int64_t a = negative ? -static_cast<int64_t>(scaled) : scaled;
  uint32_t e = 0;
  // Shifting the magnitude rather than the signed value makes lost bits round toward zero for both
  // signs.
  while (a > 0x0FFF) {
    a >>= 1;
    ++e;
  }
  // Magnitudes from 524288 up, of either sign, give 0xF000. The rows that use this encoding count
  // that code as no data.
  if (e > 7) return 0xF000;
  // A negative mantissa is stored as its low 12 bits in two's complement. For −5000 the magnitude
  // becomes 2500 with exponent 1, the mantissa 4096 − 2500 = 0x63C, and the code 0x963C.
  uint32_t mant = negative ? static_cast<uint32_t>(-a) & 0x0FFF : static_cast<uint32_t>(a);
  uint32_t raw = (e << 12) | (negative ? 0x8000u : 0u) | mant;
  return static_cast<uint16_t>(raw);
}

// The neighbouring codes by reading, from −4096 × 2^7 (0xF000) to 0x7FFF;
// a step across zero goes between 0x8FFF (−1) and 0.
uint16_t SignedExpMantStepUp(uint16_t raw) {
  uint16_t s = raw >> 15;
  uint16_t e = (raw >> 12) & 7;
  uint16_t m = raw & 0x0FFF;
  if (s == 0) {
    // The top code stays put, which also keeps e + 1 in the next line within three bits.
    if (raw == 0x7FFF) return raw;
    if (m == 0x0FFF) return static_cast<uint16_t>(((e + 1) << 12) | 0x800);
    return static_cast<uint16_t>(raw + 1);
  }
  // A negative code at mantissa 0x800 moves to the finer exponent below: 0x9800 (−2048 · 2 =
  // −4096) steps up to 0x8001 (−4095).
  if (e > 0 && m >= 0x800) {
    return static_cast<uint16_t>(0x8000 | ((e - 1) << 12) | (((m - 0x800) / 2) + 1));
  }
  // Adding 1 here would carry into the exponent and give 0x9000, which reads −8192.
  if (raw == 0x8FFF) return 0;
  return static_cast<uint16_t>(raw + 1);
}
uint16_t SignedExpMantStepDown(uint16_t raw) {
  uint16_t s = raw >> 15;
  uint16_t e = (raw >> 12) & 7;
  uint16_t m = raw & 0x0FFF;
  if (s == 0) {
    if (raw == 0) return 0x8FFF;
    // The same reading has mantissa 2m under the exponent below, so one step down is 2m − 1:
    // 0x1800 (4096) goes to 0x0FFF (4095).
    if (e > 0 && m <= 0x800) return static_cast<uint16_t>(((e - 1) << 12) | ((2 * m - 1) & 0x0FFF));
    return static_cast<uint16_t>(raw - 1);
  }
  // Must come before the next test: 0xF000 has mantissa 0 and exponent 7, and e + 1 would spill
  // into the sign bit.
  if (raw == 0xF000) return raw;
  // −4096 · 2^e is the lowest reading of its exponent, so the step continues at −2049 · 2^(e+1):
  // 0x8000 (−4096) goes to 0x97FF (−4098).
  if (m == 0) return static_cast<uint16_t>(0x8000 | ((e + 1) << 12) | 0x7FF);
  return static_cast<uint16_t>(raw - 1);
}
}  // namespace

// Writes value / 10^decimals as text using integers only, so no binary fraction can disturb the
// digits. Takes 1 to 9 decimals and throws otherwise, because decimals − 1 indexes the format
// table.
void FormatFixedPointA(int value, int decimals, std::string& out) {
  // The fraction is zero-padded to its full width; without that, 1005 with 2 decimals would read
  // "10.5" instead of "10.05".
  static const char* const kFormats[] = {"%lld.%01lld", "%lld.%02lld", "%lld.%03lld",
                                         "%lld.%04lld", "%lld.%05lld", "%lld.%06lld",
                                         "%lld.%07lld", "%lld.%08lld", "%lld.%09lld"};
  if (decimals < 1 || decimals > 9) ThrowSeriousError(kSource, __LINE__, "illegal value.");
  long long v = value;
  // The sign is taken off first because the whole part can be 0: −5 with 1 decimal splits into 0
  // and 5, and the minus of "-0.5" would be lost.
  bool negative = v < 0;
  if (negative) v = -v;
  long long p = 1;
  for (int i = 0; i < decimals; ++i) p *= 10;
  char buf[48];
  buf[0] = '-';
  // The digits start at buf + 1, so a negative number is taken from buf with its '-' and a
  // positive one from one character later.
  std::snprintf(buf + 1, sizeof buf - 1, kFormats[decimals - 1], v / p, v % p);
  out.assign(negative ? buf : buf + 1);
}

void FormatFixedPointW(int value, int decimals, std::wstring& out) {
  std::string a;
  FormatFixedPointA(value, decimals, a);
  out = Widen(a);
}

// ---------------------------------------------------------------- base

bool QvChTypeBase::IsAvailable() const {
  return true;
}
// The 32-bit calls default to their 16-bit counterparts on the low half of the raw value, so the
// upper 16 bits are ignored: 0x1EEEE is tested as 0xEEEE. A type with real 32-bit samples has to
// override them.
bool QvChTypeBase::IsNoData32(uint32_t raw) const {
  return IsNoData16(static_cast<uint16_t>(raw));
}
uint32_t QvChTypeBase::GetRawMax32() const {
  return GetRawMax16();
}
uint32_t QvChTypeBase::GetRawMin32() const {
  return GetRawMin16();
}
uint32_t QvChTypeBase::StepUp32(uint32_t raw) const {
  return StepUp16(static_cast<uint16_t>(raw));
}
uint32_t QvChTypeBase::StepDown32(uint32_t raw) const {
  return StepDown16(static_cast<uint16_t>(raw));
}
int32_t QvChTypeBase::RawToScaled32(uint32_t raw) const {
  return RawToScaled16(static_cast<uint16_t>(raw));
}
uint32_t QvChTypeBase::ScaledToRaw32(int32_t scaled) const {
  return ScaledToRaw16(scaled);
}
double QvChTypeBase::RawToDouble32(uint32_t raw) const {
  return RawToDouble16(static_cast<uint16_t>(raw));
}
uint32_t QvChTypeBase::DoubleToRaw32(double value) const {
  return DoubleToRaw16(value);
}
void QvChTypeBase::RawToText32(uint32_t raw, int withUnit, std::wstring& out) const {
  RawToText16(static_cast<uint16_t>(raw), withUnit, out);
}
// Without an override the display value is the plain reading, unrounded.
double QvChTypeBase::RawToDisplayDouble16(uint16_t raw) const {
  return RawToDouble16(raw);
}
double QvChTypeBase::RawToDisplayDouble32(uint32_t raw) const {
  // Goes through RawToDouble32 and not the 16-bit display call, so a type that refuses 16-bit
  // calls is still served.
  return RawToDouble32(raw);
}

// ---------------------------------------------------------------- Null

std::vector<uint8_t> QvChTypeNull::GetNoDataPattern() const {
  // The null type has no missing-sample bytes, a sample size of 0 and no unit; its conversions
  // treat the raw code as a plain unsigned number.
  return {};
}
int QvChTypeNull::GetSampleSize() const {
  return 0;
}
bool QvChTypeNull::IsNoData16(uint16_t) const {
  return false;
}
uint16_t QvChTypeNull::GetRawMax16() const {
  return 0xFFFF;
}
uint16_t QvChTypeNull::GetRawMin16() const {
  return 0;
}
uint16_t QvChTypeNull::StepUp16(uint16_t raw) const {
  // Wraps at the ends instead of stopping: 0xFFFF steps up to 0, and 0 steps down to 0xFFFF.
  return static_cast<uint16_t>(raw + 1);
}
uint16_t QvChTypeNull::StepDown16(uint16_t raw) const {
  return static_cast<uint16_t>(raw - 1);
}
int32_t QvChTypeNull::RawToScaled16(uint16_t raw) const {
  return raw;
}
uint16_t QvChTypeNull::ScaledToRaw16(int32_t scaled) const {
  return static_cast<uint16_t>(scaled);
}
double QvChTypeNull::RawToDouble16(uint16_t raw) const {
  return raw;
}
uint16_t QvChTypeNull::DoubleToRaw16(double value) const {
  // Drops the fraction, then keeps the low 16 bits: 70000.0 gives 4464 and −1.5 gives 0xFFFF.
  return static_cast<uint16_t>(ToInt32(std::trunc(value)));
}
void QvChTypeNull::RawToText16(uint16_t raw, int, std::wstring& out) const {
  out = Widen(DecimalA(raw));
}
void QvChTypeNull::RawToNumberText(uint16_t raw, std::wstring& out) const {
  out = Widen(DecimalA(raw));
}
void QvChTypeNull::RawToNumberText(uint16_t raw, std::string& out) const {
  out = DecimalA(raw);
}
std::wstring QvChTypeNull::GetUnit() const {
  return L"";
}

// ---------------------------------------------------------------- display texts

namespace {

// How a display text shows a reading by the number of its digits (of its
// magnitude; a minus sign goes in front): where the point goes, how many
// characters are kept, and the unit after the blank.
constexpr int kNoPoint = 99;
struct DigitRule {
  int point;            // digits before the point, kNoPoint for none; 0 or less: "0." and -point zeros first
  size_t keep;          // characters kept of the number; 0: all
  const wchar_t* unit;  // null: no unit part at all
};

// A digit table: the rules for 1, 2, ... digits; its last rule serves every
// longer number too.
using DigitTable = std::span<const DigitRule>;

// Scaled values are hundredths of a lux. 123456 (1234.56 lx) shows as "1234 lx", and 1234567
// (12345.67 lx) as "12.34 klx".
constexpr DigitRule kIlluminanceDigits[] = {
    {-1, 0, L"lx"},        // 1 digit: 0.0d
    {0, 0, L"lx"},         // 2 digits: 0.dd
    {1, 0, L"lx"},         // 3 digits: d.dd
    {2, 0, L"lx"},         // 4 digits: dd.dd
    {3, 5, L"lx"},         // 5 digits: ddd.d
    {kNoPoint, 4, L"lx"},  // 6 digits: dddd
    {2, 5, L"klx"},        // 7 digits: dd.dd k
    {3, 5, L"klx"},        // 8 digits: ddd.d k
    {kNoPoint, 0, L"lx"},  // 9 or more: all digits
};
constexpr DigitRule kIlluminanceCumulativeDigits[] = {
    {kNoPoint, 0, L"lxh"},   // 1 digit: d
    {kNoPoint, 0, L"lxh"},   // 2 digits: dd
    {kNoPoint, 0, L"lxh"},   // 3 digits: ddd
    {kNoPoint, 0, L"lxh"},   // 4 digits: dddd
    {2, 5, L"klxh"},         // 5 digits: dd.dd k
    {3, 5, L"klxh"},         // 6 digits: ddd.d k
    {kNoPoint, 4, L"klxh"},  // 7 digits: dddd k
    {2, 5, L"Mlxh"},         // 8 digits: dd.dd M
    {kNoPoint, 0, L"lxh"},   // 9 or more: all digits
};
// The UV tables work in mW/cm² up to their seventh digit; no UV text is
// longer than five characters.
constexpr DigitRule kUvDigits[] = {
    {-2, 5, L"mW/cm2"},       // 1 digit: 0.00d m
    {-1, 5, L"mW/cm2"},       // 2 digits: 0.0dd m
    {0, 5, L"mW/cm2"},        // 3 digits: 0.ddd m
    {1, 5, L"mW/cm2"},        // 4 digits: d.ddd m
    {2, 5, L"mW/cm2"},        // 5 digits: dd.dd m
    {3, 5, L"mW/cm2"},        // 6 digits: ddd.d m
    {1, 5, L"W/cm2"},         // 7 digits: d.ddd
    {2, 5, L"W/cm2"},         // 8 digits: dd.dd
    {kNoPoint, 5, L"W/cm2"},  // 9 or more: the first five digits
};
// Scaled values are millionths of a W/cm2h, so the last three digits are the fraction in mW. Seven
// digits still show in mW: 1234567 becomes "1234 mW/cm2h".
constexpr DigitRule kUvCumulativeDigits[] = {
    {-2, 5, L"mW/cm2h"},        // 1 digit: 0.00d m
    {-1, 5, L"mW/cm2h"},        // 2 digits: 0.0dd m
    {0, 5, L"mW/cm2h"},         // 3 digits: 0.ddd m
    {1, 5, L"mW/cm2h"},         // 4 digits: d.ddd m
    {2, 5, L"mW/cm2h"},         // 5 digits: dd.dd m
    {3, 5, L"mW/cm2h"},         // 6 digits: ddd.d m
    {kNoPoint, 4, L"mW/cm2h"},  // 7 digits: dddd m
    {2, 5, L"W/cm2h"},          // 8 digits: dd.dd
    {kNoPoint, 5, L"W/cm2h"},   // 9 or more: the first five digits
};
// Current and voltage: the digits of the magnitude, the sign in front.
constexpr DigitRule kCurrentDigits[] = {
    {-1, 0, L"mA"},          // 1 digit: 0.0d
    {0, 0, L"mA"},           // 2 digits: 0.dd
    {1, 0, L"mA"},           // 3 digits: d.dd
    {2, 0, L"mA"},           // 4 digits: dd.dd
    {3, 5, L"mA"},           // 5 digits: ddd.d
    {1, 5, L"A"},            // 6 digits: d.ddd
    {kNoPoint, 0, nullptr},  // 7 or more: all digits, no unit
};
// Scaled values are tenths of a millivolt: 1234 shows as "123.4 mV", and 12345 (1234.5 mV) as
// "1.234 V".
constexpr DigitRule kVoltageDigits[] = {
    {0, 0, L"mV"},           // 1 digit: 0.d
    {1, 0, L"mV"},           // 2 digits: d.d
    {2, 0, L"mV"},           // 3 digits: dd.d
    {3, 0, L"mV"},           // 4 digits: ddd.d
    {1, 5, L"V"},            // 5 digits: d.ddd
    {2, 5, L"V"},            // 6 digits: dd.dd
    {kNoPoint, 0, nullptr},  // 7 or more: all digits, no unit
};

// Builds a text from the digit count alone. With the current table, −12345 has five digits, so the
// point goes after three ("123.45"), five characters are kept ("123.4"), and the sign and unit
// give "-123.4 mA". The table must not be empty; RawToText16 checks that.
void DigitText(DigitTable table, int32_t scaled, int withUnit, std::wstring& out) {
  const std::string digits = DecimalA(std::llabs(static_cast<long long>(scaled)));
  // There is at least one digit, as 0 prints as "0", so the index starts at 0; counts beyond the
  // table end at its last rule.
  const DigitRule& rule = table[std::min(digits.size(), table.size()) - 1];
  std::string number = digits;
  // Short numbers get leading zeros: "7" with point −1 becomes "0.07".
  if (rule.point <= 0)
    number = "0." + std::string(static_cast<size_t>(-rule.point), '0') + digits;
  else if (rule.point != kNoPoint)
    number = PointAfter(digits, static_cast<size_t>(rule.point));
  // Cut before the sign is added, so a minus does not use up one of the kept characters.
  if (rule.keep != 0) number = CutTo(number, rule.keep);
  if (scaled < 0) number = "-" + number;
  out = Widen(number);
  if (withUnit != 0 && rule.unit != nullptr) {
    out += L" ";
    out += rule.unit;
  }
}

// These steps keep the same places as the illuminance text: 12345.67 becomes 12340, which the text
// shows as 12.34 klx.
const RoundRule kIlluminanceRounding[] = {{100000, 2}, {10000, 1}, {1000, 0}, {100, -1}};
const RoundRule kIlluminanceCumulativeRounding[] = {
    {10000000, 4}, {1000000, 3}, {100000, 2}, {10000, 1}, {1000, 0}};
// Above 1000 whole numbers, above 100 one decimal, above 10 two: 12.345 becomes 12.34. Readings up
// to 10 stay unrounded.
const RoundRule kThreeStepRounding[] = {{1000, 0}, {100, -1}, {10, -2}};
const RoundRule kUvCumulativeRounding[] = {{10000000, 4}, {1000000, 3}, {100000, 2}, {10000, 1},
                                           {1000, 0},     {100, -1},    {10, -2}};

}  // namespace

// ---------------------------------------------------------------- the rows

enum class Encoding {
  kSigned16,       // scaled = signed 16-bit raw + offset
  kUnsigned16,     // scaled = unsigned 16-bit raw + offset
  kExpMant,        // unsigned: 4-bit exponent, 12-bit mantissa
  kSignedExpMant,  // bit 15 sign, bits 14–12 exponent, bits 11–0 mantissa
};

// The raw codes that mean "no data", and the bytes stored for a missing sample.
struct NoData {
  uint16_t low = 1, high = 0;  // codes low..high; none when low > high
  // Taken low byte first, each row's pattern is a code within its own low..high range, so a stored
  // gap reads back as no data: {0x02, 0xF0} is 0xF002, inside 0xF000..0xFFFF.
  uint8_t bytes[2] = {};
  // 0 makes GetNoDataPattern return an empty vector.
  int byteCount = 0;
};

// Everything that distinguishes one plain 16-bit channel type from another; QvChType16 reads it
// through row_, so a new type of a known encoding needs a row, an instance and a case in
// GetQvChType.
struct QvChType16Row {
  Encoding encoding;
  int32_t offset = 0;  // of the 16-bit encodings
  // The codes of the lowest and highest reading, not the smallest and largest codes: rawMin may be
  // numerically above rawMax, as 0xF93E is above 0x7918 in the Celsius row.
  uint16_t rawMin = 0, rawMax = 0;
  NoData noData = {};
  // Must equal 10^decimals, or the number text and the double would show different readings.
  double divisor = 1;  // reading = scaled / divisor
  int decimals = 0;    // of the number text
  const wchar_t* unit = L"";
  DigitTable digits = {};                    // none: the number text, then " " and the unit (if any)
  std::span<const RoundRule> rounding = {};  // of the display value; none when empty
};

namespace {

constexpr NoData kNoDataEEEE{0xEEEE, 0xEEEE, {0xEE, 0xEE}, 2};

// rawMin 0xF93E is −1730, less 1000 is −2730, or −273.0; rawMax 0x7918 is 31000, or 3000.0. The
// no-data code 0xEEEE would decode to −537.0, outside that range.
constexpr QvChType16Row kCelsiusRow{.encoding = Encoding::kSigned16,
                                    .offset = -1000,
                                    .rawMin = 0xF93E,
                                    .rawMax = 0x7918,
                                    .noData = kNoDataEEEE,
                                    .divisor = 10,
                                    .decimals = 1,
                                    .unit = L"°C"};
// Changes a copy, so the Fahrenheit and humidity rows share the Celsius offset, limits and no-data
// code; editing the Celsius row changes them too.
constexpr QvChType16Row WithUnit(QvChType16Row row, const wchar_t* unit) {
  row.unit = unit;
  return row;
}
constexpr QvChType16Row kFahrenheitRow = WithUnit(kCelsiusRow, L"°F");
constexpr QvChType16Row kHumidityRow = WithUnit(kCelsiusRow, L"%");
// rawMax is the code just below 0xEEEE, so the range stops short of no data at 6116.5.
constexpr QvChType16Row kPressureRow{.encoding = Encoding::kUnsigned16,
                                     .rawMax = 0xEEED,
                                     .noData = kNoDataEEEE,
                                     .divisor = 10,
                                     .decimals = 1,
                                     .unit = L"hPa"};
// The offset moves the range up for a finer step: raw 0 reads 500.00 and 0xEEE0 (61152) reads
// 1111.52.
constexpr QvChType16Row kPressureHRow{.encoding = Encoding::kUnsigned16,
                                      .offset = 50000,
                                      .rawMax = 0xEEE0,
                                      .noData = kNoDataEEEE,
                                      .divisor = 100,
                                      .decimals = 2,
                                      .unit = L"hPa"};
constexpr QvChType16Row kPulseRow{.encoding = Encoding::kUnsigned16,
                                  .rawMax = 0xEFFF,
                                  .noData = {0xF000, 0xFFFF, {0x02, 0xF0}, 2},
                                  .unit = L"pulse"};
// Readings use the low 14 bits, up to 16383; codes with the top bit set count as no data.
constexpr QvChType16Row kPulsePxpRow{.encoding = Encoding::kUnsigned16,
                                     .rawMax = 0x3FFF,
                                     .noData = {0x8000, 0xFFFF, {0xEE, 0xEE}, 2},
                                     .unit = L"pulse"};
// Sign–magnitude millivolts (its own conversions), read in volts.
constexpr QvChType16Row kVoltagePxpRow{.encoding = Encoding::kUnsigned16,
                                       .rawMin = 0x7FFF,
                                       .rawMax = 0x3FFF,
                                       .noData = {0x8000, 0xFFFF, {0xEE, 0xEE}, 2},
                                       .divisor = 1000,
                                       .decimals = 3,
                                       .unit = L"V"};
// Plain counts without a unit.
constexpr QvChType16Row kZms3Row{
    .encoding = Encoding::kUnsigned16, .rawMax = 0xEFFF, .noData = {0xF000, 0xFFFF, {0xFF, 0xFF}, 2}};
constexpr QvChType16Row kIlluminanceRow{.encoding = Encoding::kExpMant,
                                        .rawMax = 0xDA4D,
                                        .noData = kNoDataEEEE,
                                        .divisor = 100,
                                        .decimals = 2,
                                        .unit = L"lx",
                                        .digits = kIlluminanceDigits,
                                        .rounding = kIlluminanceRounding};
// With noData left at its default no code counts as missing and the pattern is empty. rawMax
// 0xFABE is 2750 · 2^15 = 90112000.
constexpr QvChType16Row kIlluminanceCumulativeRow{.encoding = Encoding::kExpMant,
                                                  .rawMax = 0xFABE,
                                                  .unit = L"lxh",
                                                  .digits = kIlluminanceCumulativeDigits,
                                                  .rounding = kIlluminanceCumulativeRounding};
constexpr QvChType16Row kUvRow{.encoding = Encoding::kExpMant,
                               .rawMax = 0x99E7,
                               .noData = kNoDataEEEE,
                               .divisor = 1000,
                               .decimals = 3,
                               .unit = L"W/cm2",
                               .digits = kUvDigits,
                               .rounding = kThreeStepRounding};
// rawMax 0xEEED is 3821 · 2^14 = 62603264, or 62.603264 after the divisor.
constexpr QvChType16Row kUvCumulativeRow{.encoding = Encoding::kExpMant,
                                         .rawMax = 0xEEED,
                                         .divisor = 1000000,
                                         .decimals = 6,
                                         .unit = L"W/cm2h",
                                         .digits = kUvCumulativeDigits,
                                         .rounding = kUvCumulativeRounding};
// The sixteen lowest readings of the signed encoding serve as no data, and rawMin is the first of
// them; a caller starting from GetRawMin16 therefore starts on a no-data code.
constexpr QvChType16Row kCo2Row{.encoding = Encoding::kSignedExpMant,
                                .rawMin = 0xF000,
                                .rawMax = 0x7FFF,
                                .noData = {0xF000, 0xF00F, {0x00, 0xF0}, 2},
                                .unit = L"ppm"};
constexpr QvChType16Row kCurrentRow{.encoding = Encoding::kSignedExpMant,
                                    .rawMin = 0xF000,
                                    .rawMax = 0x7FFF,
                                    .noData = {0xF000, 0xF00F, {0x0F, 0xF0}, 2},
                                    .divisor = 100,
                                    .decimals = 2,
                                    .unit = L"mA",
                                    .digits = kCurrentDigits};
// The highest code 0x7FFF is 4095 · 128 = 524160, or 52416.0 mV, which the digit table shows as
// "52.41 V".
constexpr QvChType16Row kVoltageRow{.encoding = Encoding::kSignedExpMant,
                                    .rawMin = 0xF000,
                                    .rawMax = 0x7FFF,
                                    .noData = {0xF000, 0xF00F, {0x0F, 0xF0}, 2},
                                    .divisor = 10,
                                    .decimals = 1,
                                    .unit = L"mV",
                                    .digits = kVoltageDigits,
                                    .rounding = kThreeStepRounding};
// Has no digit table, so the text is the number with one decimal; the rounding affects just the
// display double.
constexpr QvChType16Row kLxDbRow{.encoding = Encoding::kSignedExpMant,
                                 .rawMin = 0xF000,
                                 .rawMax = 0x7FFF,
                                 .noData = {0xF000, 0xF00F, {0x0F, 0xF0}, 2},
                                 .divisor = 10,
                                 .decimals = 1,
                                 .unit = L"dB",
                                 .rounding = kThreeStepRounding};

}  // namespace

// ---------------------------------------------------------------- QvChType16

std::vector<uint8_t> QvChType16::GetNoDataPattern() const {
  return std::vector<uint8_t>(row_->noData.bytes, row_->noData.bytes + row_->noData.byteCount);
}
int QvChType16::GetSampleSize() const {
  return 2;
}
bool QvChType16::IsNoData16(uint16_t raw) const {
  // With the default range 1..0 no code can pass both tests, so such a type has no missing
  // samples.
  return raw >= row_->noData.low && raw <= row_->noData.high;
}
uint16_t QvChType16::GetRawMax16() const {
  return row_->rawMax;
}
uint16_t QvChType16::GetRawMin16() const {
  return row_->rawMin;
}
uint16_t QvChType16::StepUp16(uint16_t raw) const {
  // The 16-bit encodings compare readings, not codes, because a signed range runs through the wrap
  // from 0xFFFF (−1) to 0. The exponent encodings stop at the ends of the encoding instead of at
  // the row's limits.
  switch (row_->encoding) {
    case Encoding::kSigned16:
    case Encoding::kUnsigned16:
      // One raw step, while the reading is below the top of the range.
      return RawToScaled16(raw) < RawToScaled16(GetRawMax16()) ? static_cast<uint16_t>(raw + 1) : raw;
    case Encoding::kExpMant:
      return ExpMantStepUp(raw);
    case Encoding::kSignedExpMant:
      return SignedExpMantStepUp(raw);
  }
  return raw;
}
uint16_t QvChType16::StepDown16(uint16_t raw) const {
  switch (row_->encoding) {
    case Encoding::kSigned16:
    case Encoding::kUnsigned16:
      return RawToScaled16(raw) > RawToScaled16(GetRawMin16()) ? static_cast<uint16_t>(raw - 1) : raw;
    case Encoding::kExpMant:
      return ExpMantStepDown(raw);
    case Encoding::kSignedExpMant:
      return SignedExpMantStepDown(raw);
  }
  return raw;
}
int32_t QvChType16::RawToScaled16(uint16_t raw) const {
  switch (row_->encoding) {
    case Encoding::kSigned16:
      return S16(raw) + row_->offset;
    case Encoding::kUnsigned16:
      return raw + row_->offset;
    case Encoding::kExpMant:
      return ExpMantToScaled(raw);
    case Encoding::kSignedExpMant:
      return SignedExpMantToScaled(raw);
  }
  return 0;
}
uint16_t QvChType16::ScaledToRaw16(int32_t scaled) const {
  switch (row_->encoding) {
    case Encoding::kSigned16:
    case Encoding::kUnsigned16:
      // Subtracts unsigned so that extreme values wrap instead of overflowing, then keeps the low
      // 16 bits without a range check. Celsius 250 (25.0) gives 250 + 1000 = 1250.
      return static_cast<uint16_t>(static_cast<uint32_t>(scaled) - static_cast<uint32_t>(row_->offset));
    case Encoding::kExpMant:
      return ScaledToExpMant(scaled);
    case Encoding::kSignedExpMant:
      return ScaledToSignedExpMant(scaled);
  }
  return 0;
}
double QvChType16::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / row_->divisor;
}
uint16_t QvChType16::DoubleToRaw16(double value) const {
  // For 25.0 °C: 25.0 × 10 gives scaled 250, then raw 1250.
  return ScaledToRaw16(ScaleDouble(value, row_->divisor));
}
void QvChType16::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  // Tested before decoding, because a no-data code would otherwise print as a reading; the dashes
  // take no unit.
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  if (!row_->digits.empty()) {
    // The table rule brings its own unit with prefix, so the row's unit is not used on this path.
    DigitText(row_->digits, RawToScaled16(raw), withUnit, out);
    return;
  }
  NumberTextW(RawToScaled16(raw), row_->decimals, out);
  const std::wstring unit = GetUnit();
  // A type without a unit would otherwise end in a stray blank.
  if (!unit.empty()) AppendUnit(withUnit, unit, out);
}
void QvChType16::RawToNumberText(uint16_t raw, std::wstring& out) const {
  // Makes no no-data test: Celsius 0xEEEE comes out as "-537.0", so callers check IsNoData16
  // themselves.
  NumberTextW(RawToScaled16(raw), row_->decimals, out);
}
void QvChType16::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), row_->decimals, out);
}
double QvChType16::RawToDisplayDouble16(uint16_t raw) const {
  const double value = RawToDouble16(raw);
  // The first threshold below the value decides. All thresholds are positive, so negative readings
  // pass through unrounded.
  for (const RoundRule& rule : row_->rounding) {
    if (value > rule.threshold) return RoundDisplay(value, rule.k);
  }
  return value;
}
std::wstring QvChType16::GetUnit() const {
  return row_->unit;
}

// ---------------------------------------------------------------- FAHRENHEIT

// Celsius to Fahrenheit rounds down and back rounds up, so a Celsius raw value
// survives the trip unchanged.
int32_t QvChTypeFAHRENHEIT::RawToScaled16(uint16_t raw) const {
  // Works in tenths of a degree: raw 1251 is 251 (25.1 °C), 251 · 1.8 = 451.8 goes down to 451,
  // and adding 320 gives 771 (77.1 °F). The 1000 is repeated in all three conversions here rather
  // than read from the row, so it must change along with the row's offset.
  int32_t c = S16(raw) - 1000;
  return static_cast<int32_t>(std::floor(c * 1.8)) + 320;
}
uint16_t QvChTypeFAHRENHEIT::ScaledToRaw16(int32_t scaled) const {
  // Undoes the step above: 771 gives (3855 − 1600) / 9 = 250.56, rounded up to 251, so raw 1251
  // again. Rounding down here would lose a tenth on each trip.
  double c = std::ceil((5.0 * scaled - 1600.0) / 9.0);
  return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(c)) + 1000u);
}
uint16_t QvChTypeFAHRENHEIT::DoubleToRaw16(double value) const {
  // Rounds to tenths of a degree Fahrenheit first, as ScaleDouble does, so 77.1 leads to the same
  // raw 1251 as scaled 771.
  double t = std::floor(value * 10 + 0.1);
  double c = std::ceil(((t - 320.0) * 5.0) / 9.0);
  return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(c)) + 1000u);
}

// ---------------------------------------------------------------- HUMIDITY

uint16_t QvChTypeHUMIDITY::StepUp16(uint16_t raw) const {
  // Steps ten codes, one whole percent, since this type shows no tenths; a single code would often
  // leave the shown reading unchanged. Raw is returned as is when the step would reach the end of
  // the signed 16-bit range.
  int32_t t = S16(raw) + 10;
  return t < 32767 ? static_cast<uint16_t>(t) : raw;
}
uint16_t QvChTypeHUMIDITY::StepDown16(uint16_t raw) const {
  int32_t t = S16(raw) - 10;
  return t > -32768 ? static_cast<uint16_t>(t) : raw;
}
double QvChTypeHUMIDITY::RawToDouble16(uint16_t raw) const {
  // Integer division, so the tenths are gone before the conversion to double: scaled 557 gives
  // 55.0.
  return static_cast<double>(RawToScaled16(raw) / 10);
}
void QvChTypeHUMIDITY::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  RawToNumberText(raw, out);
  AppendUnit(withUnit, GetUnit(), out);
}
void QvChTypeHUMIDITY::RawToNumberText(uint16_t raw, std::wstring& out) const {
  std::string a;
  RawToNumberText(raw, a);
  out = Widen(a);
}
void QvChTypeHUMIDITY::RawToNumberText(uint16_t raw, std::string& out) const {
  // Rounds down to whole percent: raw 1557 is scaled 557 and prints "55".
  out = DecimalA(static_cast<long long>(std::floor(RawToScaled16(raw) / 10.0)));
}

// ---------------------------------------------------------------- VOLTAGE_PXP78

// Stepping follows the reading (sign–magnitude order) from −16383 mV to
// +16383 mV; no-data codes stay as they are.
uint16_t QvChTypeVOLTAGE_PXP78::StepUp16(uint16_t raw) const {
  // RawToScaled16 ignores bit 15, so without this test 0xEEEE would be stepped as if it read
  // −12014.
  if (IsNoData16(raw)) return raw;
  int32_t v = RawToScaled16(raw);
  // Steps the reading and encodes it again, because below zero the code falls as the reading
  // rises: 0x4001 (−1) goes to 0.
  return v < 0x3FFF ? ScaledToRaw16(v + 1) : raw;
}
uint16_t QvChTypeVOLTAGE_PXP78::StepDown16(uint16_t raw) const {
  if (IsNoData16(raw)) return raw;
  int32_t v = RawToScaled16(raw);
  return v > -0x3FFF ? ScaledToRaw16(v - 1) : raw;
}
int32_t QvChTypeVOLTAGE_PXP78::RawToScaled16(uint16_t raw) const {
  // Bit 14 is the sign and the low 14 bits are the magnitude, so 0 and 0x4000 both read 0.
  int32_t mag = raw & 0x3FFF;
  return (raw & 0x4000) ? -mag : mag;
}
uint16_t QvChTypeVOLTAGE_PXP78::ScaledToRaw16(int32_t scaled) const {
  int64_t a = scaled < 0 ? -static_cast<int64_t>(scaled) : scaled;
  // Keeps 14 bits of the magnitude without saturating, so scaled must lie within ±16383: 16384
  // would become 0. −1500 gives 0x5DC with the sign bit, 0x45DC.
  uint16_t raw = static_cast<uint16_t>(a & 0x3FFF);
  if (scaled < 0) raw |= 0x4000;
  return raw;
}
void QvChTypeVOLTAGE_PXP78::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
  // The text shows the scaled millivolts directly and puts "m" before the row's "V": "-1500 mV",
  // where RawToNumberText gives "-1.500".
  if (withUnit != 0) out += L" m" + GetUnit();
}

// ---------------------------------------------------------------- PrimitiveUINT32

std::vector<uint8_t> QvChTypePrimitiveUINT32::GetNoDataPattern() const {
  return {};
}
int QvChTypePrimitiveUINT32::GetSampleSize() const {
  // Samples are 4 bytes wide, so the 16-bit calls of this type throw through Refuse and callers
  // must use the 32-bit ones.
  return 4;
}
bool QvChTypePrimitiveUINT32::IsNoData16(uint16_t) const {
  Refuse(__LINE__);
}
bool QvChTypePrimitiveUINT32::IsNoData32(uint32_t) const {
  // All 32-bit codes are counts; none is set aside for missing samples.
  return false;
}
uint16_t QvChTypePrimitiveUINT32::GetRawMax16() const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::GetRawMax32() const {
  return 0xFFFFFFFFu;
}
uint16_t QvChTypePrimitiveUINT32::GetRawMin16() const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::GetRawMin32() const {
  return 0;
}
uint16_t QvChTypePrimitiveUINT32::StepUp16(uint16_t) const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::StepUp32(uint32_t raw) const {
  // Stops at the largest count instead of wrapping to 0; StepDown32 stops at 0 in the same way.
  return raw < 0xFFFFFFFFu ? raw + 1 : raw;
}
uint16_t QvChTypePrimitiveUINT32::StepDown16(uint16_t) const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::StepDown32(uint32_t raw) const {
  return raw > 0 ? raw - 1 : raw;
}
int32_t QvChTypePrimitiveUINT32::RawToScaled16(uint16_t) const {
  Refuse(__LINE__);
}
int32_t QvChTypePrimitiveUINT32::RawToScaled32(uint32_t raw) const {
  // Keeps the bits as they are, so ScaledToRaw32 restores the same raw value.
  return static_cast<int32_t>(raw);
}
uint16_t QvChTypePrimitiveUINT32::ScaledToRaw16(int32_t) const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::ScaledToRaw32(int32_t scaled) const {
  return static_cast<uint32_t>(scaled);
}
double QvChTypePrimitiveUINT32::RawToDouble16(uint16_t) const {
  Refuse(__LINE__);
}
double QvChTypePrimitiveUINT32::RawToDouble32(uint32_t raw) const {
  return static_cast<int32_t>(raw);
}
uint16_t QvChTypePrimitiveUINT32::DoubleToRaw16(double) const {
  Refuse(__LINE__);
}
uint32_t QvChTypePrimitiveUINT32::DoubleToRaw32(double value) const {
  // Uses the same 0.1 allowance as ScaleDouble; ToInt32 limits the result to 2147483647 at the
  // top.
  return static_cast<uint32_t>(ToInt32(std::floor(value + 0.1)));
}
void QvChTypePrimitiveUINT32::RawToText16(uint16_t, int, std::wstring&) const {
  Refuse(__LINE__);
}
void QvChTypePrimitiveUINT32::RawToNumberText(uint16_t, std::wstring&) const {
  Refuse(__LINE__);
}
void QvChTypePrimitiveUINT32::RawToNumberText(uint16_t, std::string&) const {
  Refuse(__LINE__);
}
double QvChTypePrimitiveUINT32::RawToDisplayDouble16(uint16_t) const {
  Refuse(__LINE__);
}

std::wstring QvChTypePrimitiveUINT32::GetUnit() const {
  return L"pulse";
}

// ---------------------------------------------------------------- factory

namespace {

// The shared instances, one final object each.
template <typename Type>
class Instance final : public Type {
 public:
  using Type::Type;
};

// constinit has these objects built at compile time, so the lookup works even while other static
// objects are still being initialised.
constinit const QvChTypeNull kNull{};
constinit const Instance<QvChType16> kCelsius{kCelsiusRow};
constinit const QvChTypeFAHRENHEIT kFahrenheit{kFahrenheitRow};
constinit const QvChTypeHUMIDITY kHumidity{kHumidityRow};
// Shares the humidity row with kHumidity but uses the plain class, so it keeps the tenths: raw
// 1557 prints "55.7" here and "55" there.
constinit const Instance<QvChType16> kHumidityH{kHumidityRow};
constinit const Instance<QvChType16> kPressure{kPressureRow};
constinit const Instance<QvChType16> kPressureH{kPressureHRow};
constinit const Instance<QvChType16> kIlluminance{kIlluminanceRow};
constinit const Instance<QvChType16> kIlluminanceCumulative{kIlluminanceCumulativeRow};
constinit const Instance<QvChType16> kUv{kUvRow};
constinit const Instance<QvChType16> kUvCumulative{kUvCumulativeRow};
constinit const Instance<QvChType16> kPulse{kPulseRow};
constinit const Instance<QvChType16> kPulsePxp{kPulsePxpRow};
constinit const QvChTypeVOLTAGE_PXP78 kVoltagePxp{kVoltagePxpRow};
constinit const Instance<QvChType16> kZms3{kZms3Row};
constinit const QvChTypePrimitiveUINT32 kPulseCumulative{};
constinit const Instance<QvChType16> kCo2{kCo2Row};
constinit const Instance<QvChType16> kCurrent{kCurrentRow};
constinit const Instance<QvChType16> kVoltage{kVoltageRow};
constinit const Instance<QvChType16> kLxDb{kLxDbRow};

}  // namespace

// Returns a reference to a constant object that lives as long as the program, so the caller
// neither owns nor frees it. Several codes share one object, so its address does not tell which
// code was asked for.
const QvChTypeBase& GetQvChType(int code) {
  switch (code) {
    case 13:
    case 269:
      return kCelsius;
    case 14:
      return kFahrenheit;
    case 65:
      return kPressure;
    case 66:
      return kCo2;
    case 67:
      return kPressureH;
    case 73:
      return kIlluminance;
    case 77:
    case 78:
      return kPulse;
    case 85:
      return kUv;
    case 129:
      return kCurrent;
    case 146:
      return kVoltage;
    case 154:
      return kLxDb;
    case 208:
    case 464:
      return kHumidity;
    case 209:
    case 465:
      return kHumidityH;
    case 329:
      return kIlluminanceCumulative;
    case 333:
    case 334:
    case 589:
    case 590:
      return kPulseCumulative;
    case 341:
      return kUvCumulative;
    case 352:
      return kPulsePxp;
    case 384:
      return kVoltagePxp;
    case 1001:
    case 1002:
    case 1003:
      return kZms3;
    default:
      // An unknown code raises no error: it gets the null type, whose sample size is 0 and whose
      // reading is the raw number itself.
      return kNull;
  }
}

}  // namespace quorvel::detail
