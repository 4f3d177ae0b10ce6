#include "file/QvChType.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/ScriptErrors.h"

namespace quorvel::detail {

namespace {

constexpr const char* kSource = "QvChType.h";

[[noreturn]] void Refuse(int line) {
  ThrowSeriousError(kSource, line, "使用禁止");
}

inline int32_t S16(uint16_t raw) {
  return static_cast<int16_t>(raw);
}

// floor/trunc results converted to int32 without undefined behaviour: values
// outside the 32-bit range saturate, NaN gives 0.
int32_t ToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min()))
    return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max()))
    return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// floor(x × D + 0.1): the 0.1 absorbs a product that lands just below an integer.
int32_t ScaleDouble(double x, double d) {
  return ToInt32(std::floor(x * d + 0.1));
}

std::wstring Widen(const std::string& s) {
  return std::wstring(s.begin(), s.end());
}

std::string DecimalA(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", v);
  return buf;
}

// Number text with the type's decimals (plain integer for 0 decimals).
void NumberTextA(int32_t scaled, int decimals, std::string& out) {
  if (decimals == 0) {
    out = DecimalA(scaled);
  } else {
    FormatFixedPointA(scaled, decimals, out);
  }
}

void NumberTextW(int32_t scaled, int decimals, std::wstring& out) {
  std::string a;
  NumberTextA(scaled, decimals, a);
  out = Widen(a);
}

void AppendUnit(int withUnit, const std::wstring& unit, std::wstring& out) {
  if (withUnit != 0) {
    out += L" ";
    out += unit;
  }
}

const std::wstring kNoDataText = L"----";

// Digit-table helpers: insert a point after k digits, cut to k characters.
std::string PointAfter(const std::string& s, size_t k) {
  return s.substr(0, k) + "." + s.substr(k);
}
std::string CutTo(const std::string& s, size_t k) {
  return s.size() > k ? s.substr(0, k) : s;
}

// R(k) of the display rounding: k ≥ 0 rounds to 10^k, k < 0 to 10^k decimals.
double RoundDisplay(double x, int k) {
  if (k >= 0) {
    double p = std::pow(10.0, k);
    return std::trunc(x / p + 0.1) * p;
  }
  double p = std::pow(10.0, -k);
  return std::trunc(x * p + 0.1) / p;
}

struct RoundRule {
  double threshold;
  int k;
};

template <size_t N>
double ApplyRounding(double x, const RoundRule (&rules)[N]) {
  for (const auto& r : rules) {
    if (x > r.threshold) return RoundDisplay(x, r.k);
  }
  return x;
}

// --- unsigned exponent–mantissa (illuminance family) ---

int32_t ExpMantToScaled(uint16_t raw) {
  int32_t e = raw >> 12;
  int32_t m = raw & 0x0FFF;
  return m << e;
}

uint16_t ScaledToExpMant(int32_t scaled) {
  if (scaled < 0) return 0;
  uint32_t v = static_cast<uint32_t>(scaled);
  uint32_t e = 0;
  while (v > 0x0FFF) {
    v >>= 1;
    ++e;
  }
  // Exponents above 15 are outside the encoding: give the largest code.
  if (e > 15) return 0xFFFF;
  return static_cast<uint16_t>(e * 4096 + v);
}

// --- signed exponent–mantissa ---

int32_t SignedExpMantToScaled(uint16_t raw) {
  int32_t s = raw >> 15;
  int32_t e = (raw >> 12) & 7;
  int32_t m = raw & 0x0FFF;
  int32_t base = s ? (m - 4096) : m;
  return base * (1 << e);
}

uint16_t ScaledToSignedExpMant(int32_t scaled) {
  bool negative = scaled < 0;
  int64_t a = negative ? -static_cast<int64_t>(scaled) : scaled;
  uint32_t e = 0;
  while (a > 0x0FFF) {
    a >>= 1;
    ++e;
  }
  if (e > 7) return 0xF000;
  uint32_t mant = negative ? static_cast<uint32_t>(-a) & 0x0FFF : static_cast<uint32_t>(a);
  uint32_t raw = (e << 12) | (negative ? 0x8000u : 0u) | mant;
  return static_cast<uint16_t>(raw);
}

}  // namespace

void FormatFixedPointA(int value, int decimals, std::string& out) {
  static const char* const kFormats[] = {"%lld.%01lld", "%lld.%02lld", "%lld.%03lld",
                                         "%lld.%04lld", "%lld.%05lld", "%lld.%06lld",
                                         "%lld.%07lld", "%lld.%08lld", "%lld.%09lld"};
  if (decimals < 1 || decimals > 9) ThrowSeriousError(kSource, __LINE__, "illegal value.");
  long long v = value;
  bool negative = v < 0;
  if (negative) v = -v;
  long long p = 1;
  for (int i = 0; i < decimals; ++i) p *= 10;
  char buf[48];
  buf[0] = '-';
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
double QvChTypeBase::RawToDisplayDouble16(uint16_t raw) const {
  return RawToDouble16(raw);
}
double QvChTypeBase::RawToDisplayDouble32(uint32_t raw) const {
  return RawToDouble32(raw);
}

// ---------------------------------------------------------------- Null

std::vector<uint8_t> QvChTypeNull::GetNoDataPattern() const {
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

// ---------------------------------------------------------------- CELSIUS

std::vector<uint8_t> QvChTypeCELSIUS::GetNoDataPattern() const {
  return {0xEE, 0xEE};
}
int QvChTypeCELSIUS::GetSampleSize() const {
  return 2;
}
bool QvChTypeCELSIUS::IsNoData16(uint16_t raw) const {
  return raw == 0xEEEE;
}
uint16_t QvChTypeCELSIUS::GetRawMax16() const {
  return 0x7918;
}
uint16_t QvChTypeCELSIUS::GetRawMin16() const {
  return 0xF93E;
}
uint16_t QvChTypeCELSIUS::StepUp16(uint16_t raw) const {
  return RawToScaled16(raw) < RawToScaled16(GetRawMax16()) ? static_cast<uint16_t>(raw + 1) : raw;
}
uint16_t QvChTypeCELSIUS::StepDown16(uint16_t raw) const {
  return RawToScaled16(raw) > RawToScaled16(GetRawMin16()) ? static_cast<uint16_t>(raw - 1) : raw;
}
int32_t QvChTypeCELSIUS::RawToScaled16(uint16_t raw) const {
  return S16(raw) - 1000;
}
uint16_t QvChTypeCELSIUS::ScaledToRaw16(int32_t scaled) const {
  return static_cast<uint16_t>(static_cast<uint32_t>(scaled) + 1000u);
}
double QvChTypeCELSIUS::RawToDouble16(uint16_t raw) const {
  return (S16(raw) - 1000) / 10.0;
}
uint16_t QvChTypeCELSIUS::DoubleToRaw16(double value) const {
  return static_cast<uint16_t>(static_cast<uint32_t>(ScaleDouble(value, 10.0)) + 1000u);
}
void QvChTypeCELSIUS::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  FormatFixedPointW(RawToScaled16(raw), 1, out);
  AppendUnit(withUnit, GetUnit(), out);
}
void QvChTypeCELSIUS::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 1, out);
}
void QvChTypeCELSIUS::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 1, out);
}
std::wstring QvChTypeCELSIUS::GetUnit() const {
  return L"°C";
}

// ---------------------------------------------------------------- FAHRENHEIT

// Celsius to Fahrenheit rounds down and back rounds up, so a Celsius raw value
// survives the trip unchanged.
int32_t QvChTypeFAHRENHEIT::RawToScaled16(uint16_t raw) const {
  int32_t c = S16(raw) - 1000;
  return static_cast<int32_t>(std::floor(c * 1.8)) + 320;
}
uint16_t QvChTypeFAHRENHEIT::ScaledToRaw16(int32_t scaled) const {
  double c = std::ceil((5.0 * scaled - 1600.0) / 9.0);
  return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(c)) + 1000u);
}
double QvChTypeFAHRENHEIT::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 10.0;
}
uint16_t QvChTypeFAHRENHEIT::DoubleToRaw16(double value) const {
  double t = std::floor(value * 10 + 0.1);
  double c = std::ceil(((t - 320.0) * 5.0) / 9.0);
  return static_cast<uint16_t>(static_cast<uint32_t>(ToInt32(c)) + 1000u);
}
std::wstring QvChTypeFAHRENHEIT::GetUnit() const {
  return L"°F";
}

// ---------------------------------------------------------------- HUMIDITY

uint16_t QvChTypeHUMIDITY::StepUp16(uint16_t raw) const {
  int32_t t = S16(raw) + 10;
  return t < 32767 ? static_cast<uint16_t>(t) : raw;
}
uint16_t QvChTypeHUMIDITY::StepDown16(uint16_t raw) const {
  int32_t t = S16(raw) - 10;
  return t > -32768 ? static_cast<uint16_t>(t) : raw;
}
double QvChTypeHUMIDITY::RawToDouble16(uint16_t raw) const {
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
  out = DecimalA(static_cast<long long>(std::floor(RawToScaled16(raw) / 10.0)));
}
std::wstring QvChTypeHUMIDITY::GetUnit() const {
  return L"%";
}

std::wstring QvChTypeHUMIDITY_H::GetUnit() const {
  return L"%";
}

// ---------------------------------------------------------------- ATMOSPHERIC_PRESSURE

uint16_t QvChTypeATMOSPHERIC_PRESSURE::GetRawMax16() const {
  return 0xEEED;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE::GetRawMin16() const {
  return 0;
}
int32_t QvChTypeATMOSPHERIC_PRESSURE::RawToScaled16(uint16_t raw) const {
  return raw;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE::ScaledToRaw16(int32_t scaled) const {
  return static_cast<uint16_t>(scaled);
}
double QvChTypeATMOSPHERIC_PRESSURE::RawToDouble16(uint16_t raw) const {
  return raw / 10.0;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE::DoubleToRaw16(double value) const {
  return static_cast<uint16_t>(ScaleDouble(value, 10.0));
}
std::wstring QvChTypeATMOSPHERIC_PRESSURE::GetUnit() const {
  return L"hPa";
}

uint16_t QvChTypeATMOSPHERIC_PRESSURE_H::GetRawMax16() const {
  return 0xEEE0;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE_H::GetRawMin16() const {
  return 0;
}
int32_t QvChTypeATMOSPHERIC_PRESSURE_H::RawToScaled16(uint16_t raw) const {
  return raw + 50000;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE_H::ScaledToRaw16(int32_t scaled) const {
  return static_cast<uint16_t>(static_cast<uint32_t>(scaled) - 50000u);
}
double QvChTypeATMOSPHERIC_PRESSURE_H::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 100.0;
}
uint16_t QvChTypeATMOSPHERIC_PRESSURE_H::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 100.0));
}
void QvChTypeATMOSPHERIC_PRESSURE_H::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  FormatFixedPointW(RawToScaled16(raw), 2, out);
  AppendUnit(withUnit, GetUnit(), out);
}
void QvChTypeATMOSPHERIC_PRESSURE_H::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 2, out);
}
void QvChTypeATMOSPHERIC_PRESSURE_H::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 2, out);
}
std::wstring QvChTypeATMOSPHERIC_PRESSURE_H::GetUnit() const {
  return L"hPa";
}

// ---------------------------------------------------------------- ILLUMINANCE family

namespace {

// Text of the illuminance family from the digit tables: the number part and
// the unit prefix that goes before the unit.
struct DigitText {
  std::string number;
  std::string prefix;
};

DigitText IlluminanceDigits(int32_t scaled) {
  std::string s = DecimalA(scaled);
  switch (s.size()) {
    case 1:
      return {"0.0" + s, ""};
    case 2:
      return {"0." + s, ""};
    case 3:
      return {PointAfter(s, 1), ""};
    case 4:
      return {PointAfter(s, 2), ""};
    case 5:
      return {CutTo(PointAfter(s, 3), 5), ""};
    case 6:
      return {CutTo(s, 4), ""};
    case 7:
      return {CutTo(PointAfter(s, 2), 5), "k"};
    case 8:
      return {CutTo(PointAfter(s, 3), 5), "k"};
    default:
      return {s, ""};
  }
}

DigitText IlluminanceCumulativeDigits(int32_t scaled) {
  std::string s = DecimalA(scaled);
  switch (s.size()) {
    case 1:
    case 2:
    case 3:
    case 4:
      return {s, ""};
    case 5:
      return {CutTo(PointAfter(s, 2), 5), "k"};
    case 6:
      return {CutTo(PointAfter(s, 3), 5), "k"};
    case 7:
      return {CutTo(s, 4), "k"};
    case 8:
      return {CutTo(PointAfter(s, 2), 5), "M"};
    default:
      return {s, ""};
  }
}

DigitText UvDigits(int32_t scaled, bool cumulative) {
  std::string s = DecimalA(scaled);
  DigitText t;
  switch (s.size()) {
    case 1:
      t = {"0.00" + s, "m"};
      break;
    case 2:
      t = {"0.0" + s, "m"};
      break;
    case 3:
      t = {"0." + s, "m"};
      break;
    case 4:
      t = {PointAfter(s, 1), "m"};
      break;
    case 5:
      t = {CutTo(PointAfter(s, 2), 5), "m"};
      break;
    case 6:
      t = {CutTo(PointAfter(s, 3), 5), "m"};
      break;
    case 7:
      t = cumulative ? DigitText{CutTo(s, 4), "m"} : DigitText{CutTo(PointAfter(s, 1), 5), ""};
      break;
    case 8:
      t = {CutTo(PointAfter(s, 2), 5), ""};
      break;
    default:
      t = {s, ""};
      break;
  }
  t.number = CutTo(t.number, 5);
  return t;
}

void DigitTextOut(const DigitText& t, int withUnit, const std::wstring& unit, std::wstring& out) {
  out = Widen(t.number);
  if (withUnit != 0) {
    out += L" ";
    out += Widen(t.prefix);
    out += unit;
  }
}

const RoundRule kIlluminanceRounding[] = {{100000, 2}, {10000, 1}, {1000, 0}, {100, -1}};
const RoundRule kIlluminanceCumulativeRounding[] = {
    {10000000, 4}, {1000000, 3}, {100000, 2}, {10000, 1}, {1000, 0}};
const RoundRule kThreeStepRounding[] = {{1000, 0}, {100, -1}, {10, -2}};
const RoundRule kUvCumulativeRounding[] = {{10000000, 4}, {1000000, 3}, {100000, 2}, {10000, 1},
                                           {1000, 0},     {100, -1},    {10, -2}};

}  // namespace

std::vector<uint8_t> QvChTypeILLUMINANCE::GetNoDataPattern() const {
  return {0xEE, 0xEE};
}
int QvChTypeILLUMINANCE::GetSampleSize() const {
  return 2;
}
bool QvChTypeILLUMINANCE::IsNoData16(uint16_t raw) const {
  return raw == 0xEEEE;
}
uint16_t QvChTypeILLUMINANCE::GetRawMax16() const {
  return 0xDA4D;
}
uint16_t QvChTypeILLUMINANCE::GetRawMin16() const {
  return 0;
}
uint16_t QvChTypeILLUMINANCE::StepUp16(uint16_t raw) const {
  if (raw == 0xFFFF) return raw;
  uint16_t e = raw >> 12;
  uint16_t m = raw & 0x0FFF;
  if (e == 15) return static_cast<uint16_t>(raw + 1);
  if (m == 0x0FFF) return static_cast<uint16_t>(((e + 1) << 12) | 0x800);
  return static_cast<uint16_t>(raw + 1);
}
uint16_t QvChTypeILLUMINANCE::StepDown16(uint16_t raw) const {
  if (raw == 0) return raw;
  uint16_t e = raw >> 12;
  uint16_t m = raw & 0x0FFF;
  if (e > 0 && m == 0x800) return static_cast<uint16_t>(((e - 1) << 12) | 0x0FFF);
  return static_cast<uint16_t>(raw - 1);
}
int32_t QvChTypeILLUMINANCE::RawToScaled16(uint16_t raw) const {
  return ExpMantToScaled(raw);
}
uint16_t QvChTypeILLUMINANCE::ScaledToRaw16(int32_t scaled) const {
  return ScaledToExpMant(scaled);
}
double QvChTypeILLUMINANCE::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 100.0;
}
uint16_t QvChTypeILLUMINANCE::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 100.0));
}
void QvChTypeILLUMINANCE::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  DigitTextOut(IlluminanceDigits(RawToScaled16(raw)), withUnit, GetUnit(), out);
}
void QvChTypeILLUMINANCE::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 2, out);
}
void QvChTypeILLUMINANCE::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 2, out);
}
double QvChTypeILLUMINANCE::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kIlluminanceRounding);
}
std::wstring QvChTypeILLUMINANCE::GetUnit() const {
  return L"lx";
}

std::vector<uint8_t> QvChTypeILLUMINANCE_CUMULATIVE::GetNoDataPattern() const {
  return {};
}
bool QvChTypeILLUMINANCE_CUMULATIVE::IsNoData16(uint16_t) const {
  return false;
}
uint16_t QvChTypeILLUMINANCE_CUMULATIVE::GetRawMax16() const {
  return 0xFABE;
}
double QvChTypeILLUMINANCE_CUMULATIVE::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw);
}
uint16_t QvChTypeILLUMINANCE_CUMULATIVE::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1.0));
}
void QvChTypeILLUMINANCE_CUMULATIVE::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  DigitTextOut(IlluminanceCumulativeDigits(RawToScaled16(raw)), withUnit, GetUnit(), out);
}
void QvChTypeILLUMINANCE_CUMULATIVE::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 0, out);
}
void QvChTypeILLUMINANCE_CUMULATIVE::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 0, out);
}
double QvChTypeILLUMINANCE_CUMULATIVE::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kIlluminanceCumulativeRounding);
}
std::wstring QvChTypeILLUMINANCE_CUMULATIVE::GetUnit() const {
  return L"lxh";
}

uint16_t QvChTypeUV_INTENSITY::GetRawMax16() const {
  return 0x99E7;
}
double QvChTypeUV_INTENSITY::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 1000.0;
}
uint16_t QvChTypeUV_INTENSITY::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1000.0));
}
void QvChTypeUV_INTENSITY::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  // The digit table works in mW/cm², so the unit is always "W/cm2" after the prefix.
  DigitTextOut(UvDigits(RawToScaled16(raw), false), withUnit, L"W/cm2", out);
}
void QvChTypeUV_INTENSITY::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 3, out);
}
void QvChTypeUV_INTENSITY::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 3, out);
}
double QvChTypeUV_INTENSITY::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kThreeStepRounding);
}
std::wstring QvChTypeUV_INTENSITY::GetUnit() const {
  return L"W/cm2";
}

std::vector<uint8_t> QvChTypeUV_INTENSITY_CUMULATIVE::GetNoDataPattern() const {
  return {};
}
bool QvChTypeUV_INTENSITY_CUMULATIVE::IsNoData16(uint16_t) const {
  return false;
}
uint16_t QvChTypeUV_INTENSITY_CUMULATIVE::GetRawMax16() const {
  return 0xEEED;
}
double QvChTypeUV_INTENSITY_CUMULATIVE::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 1000000.0;
}
uint16_t QvChTypeUV_INTENSITY_CUMULATIVE::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1000000.0));
}
void QvChTypeUV_INTENSITY_CUMULATIVE::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  DigitTextOut(UvDigits(RawToScaled16(raw), true), withUnit, GetUnit(), out);
}
void QvChTypeUV_INTENSITY_CUMULATIVE::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 6, out);
}
void QvChTypeUV_INTENSITY_CUMULATIVE::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 6, out);
}
double QvChTypeUV_INTENSITY_CUMULATIVE::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kUvCumulativeRounding);
}
std::wstring QvChTypeUV_INTENSITY_CUMULATIVE::GetUnit() const {
  return L"W/cm2h";
}

// ---------------------------------------------------------------- PrimitiveUINT16

int QvChTypePrimitiveUINT16::GetSampleSize() const {
  return 2;
}
uint16_t QvChTypePrimitiveUINT16::GetRawMin16() const {
  return 0;
}
uint16_t QvChTypePrimitiveUINT16::StepUp16(uint16_t raw) const {
  return raw < GetRawMax16() ? static_cast<uint16_t>(raw + 1) : raw;
}
uint16_t QvChTypePrimitiveUINT16::StepDown16(uint16_t raw) const {
  return raw > GetRawMin16() ? static_cast<uint16_t>(raw - 1) : raw;
}
int32_t QvChTypePrimitiveUINT16::RawToScaled16(uint16_t raw) const {
  return raw;
}
uint16_t QvChTypePrimitiveUINT16::ScaledToRaw16(int32_t scaled) const {
  return static_cast<uint16_t>(scaled);
}
double QvChTypePrimitiveUINT16::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw);
}
uint16_t QvChTypePrimitiveUINT16::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1.0));
}
void QvChTypePrimitiveUINT16::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 0, out);
}
void QvChTypePrimitiveUINT16::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 0, out);
}

std::vector<uint8_t> QvChTypePULSE_WKL767::GetNoDataPattern() const {
  return {0x02, 0xF0};
}
bool QvChTypePULSE_WKL767::IsNoData16(uint16_t raw) const {
  return raw > 0xEFFF;
}
uint16_t QvChTypePULSE_WKL767::GetRawMax16() const {
  return 0xEFFF;
}
void QvChTypePULSE_WKL767::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
  AppendUnit(withUnit, GetUnit(), out);
}
std::wstring QvChTypePULSE_WKL767::GetUnit() const {
  return L"pulse";
}

std::vector<uint8_t> QvChTypePULSE_PXP78::GetNoDataPattern() const {
  return {0xEE, 0xEE};
}
bool QvChTypePULSE_PXP78::IsNoData16(uint16_t raw) const {
  return (raw & 0x8000) != 0;
}
uint16_t QvChTypePULSE_PXP78::GetRawMax16() const {
  return 0x3FFF;
}
void QvChTypePULSE_PXP78::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
  AppendUnit(withUnit, GetUnit(), out);
}
std::wstring QvChTypePULSE_PXP78::GetUnit() const {
  return L"pulse";
}

std::vector<uint8_t> QvChTypeVOLTAGE_PXP78::GetNoDataPattern() const {
  return {0xEE, 0xEE};
}
bool QvChTypeVOLTAGE_PXP78::IsNoData16(uint16_t raw) const {
  return (raw & 0x8000) != 0;
}
uint16_t QvChTypeVOLTAGE_PXP78::GetRawMax16() const {
  return 0x3FFF;
}
uint16_t QvChTypeVOLTAGE_PXP78::GetRawMin16() const {
  return 0x7FFF;
}
// Stepping follows the reading (sign–magnitude order) from −16383 mV to
// +16383 mV; no-data codes stay as they are.
uint16_t QvChTypeVOLTAGE_PXP78::StepUp16(uint16_t raw) const {
  if (IsNoData16(raw)) return raw;
  int32_t v = RawToScaled16(raw);
  return v < 0x3FFF ? ScaledToRaw16(v + 1) : raw;
}
uint16_t QvChTypeVOLTAGE_PXP78::StepDown16(uint16_t raw) const {
  if (IsNoData16(raw)) return raw;
  int32_t v = RawToScaled16(raw);
  return v > -0x3FFF ? ScaledToRaw16(v - 1) : raw;
}
int32_t QvChTypeVOLTAGE_PXP78::RawToScaled16(uint16_t raw) const {
  int32_t mag = raw & 0x3FFF;
  return (raw & 0x4000) ? -mag : mag;
}
uint16_t QvChTypeVOLTAGE_PXP78::ScaledToRaw16(int32_t scaled) const {
  int64_t a = scaled < 0 ? -static_cast<int64_t>(scaled) : scaled;
  uint16_t raw = static_cast<uint16_t>(a & 0x3FFF);
  if (scaled < 0) raw |= 0x4000;
  return raw;
}
double QvChTypeVOLTAGE_PXP78::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 1000.0;
}
uint16_t QvChTypeVOLTAGE_PXP78::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1000.0));
}
void QvChTypeVOLTAGE_PXP78::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
  if (withUnit != 0) out += L" m" + GetUnit();
}
void QvChTypeVOLTAGE_PXP78::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 3, out);
}
void QvChTypeVOLTAGE_PXP78::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 3, out);
}
std::wstring QvChTypeVOLTAGE_PXP78::GetUnit() const {
  return L"V";
}

std::vector<uint8_t> QvChTypeZMS3_UINT16::GetNoDataPattern() const {
  return {0xFF, 0xFF};
}
bool QvChTypeZMS3_UINT16::IsNoData16(uint16_t raw) const {
  return raw >= 0xF000;
}
uint16_t QvChTypeZMS3_UINT16::GetRawMax16() const {
  return 0xEFFF;
}
void QvChTypeZMS3_UINT16::RawToText16(uint16_t raw, int, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
}
std::wstring QvChTypeZMS3_UINT16::GetUnit() const {
  return L"";
}

// ---------------------------------------------------------------- PrimitiveUINT32

std::vector<uint8_t> QvChTypePrimitiveUINT32::GetNoDataPattern() const {
  return {};
}
int QvChTypePrimitiveUINT32::GetSampleSize() const {
  return 4;
}
bool QvChTypePrimitiveUINT32::IsNoData16(uint16_t) const {
  Refuse(__LINE__);
}
bool QvChTypePrimitiveUINT32::IsNoData32(uint32_t) const {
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

std::wstring QvChTypePULSE_WKL767_CUMULATIVE::GetUnit() const {
  return L"pulse";
}

// ---------------------------------------------------------------- signed exponent–mantissa

int QvChTypeFloatingPointNumberType0::GetSampleSize() const {
  return 2;
}
bool QvChTypeFloatingPointNumberType0::IsNoData16(uint16_t raw) const {
  return static_cast<uint16_t>(raw + 0x1000) < 16;
}
uint16_t QvChTypeFloatingPointNumberType0::GetRawMax16() const {
  return 0x7FFF;
}
uint16_t QvChTypeFloatingPointNumberType0::GetRawMin16() const {
  return 0xF000;
}
uint16_t QvChTypeFloatingPointNumberType0::StepUp16(uint16_t raw) const {
  uint16_t s = raw >> 15;
  uint16_t e = (raw >> 12) & 7;
  uint16_t m = raw & 0x0FFF;
  if (s == 0) {
    if (raw == 0x7FFF) return raw;
    if (m == 0x0FFF) return static_cast<uint16_t>(((e + 1) << 12) | 0x800);
    return static_cast<uint16_t>(raw + 1);
  }
  if (e > 0 && m >= 0x800) {
    return static_cast<uint16_t>(0x8000 | ((e - 1) << 12) | (((m - 0x800) / 2) + 1));
  }
  if (raw == 0x8FFF) return 0;
  return static_cast<uint16_t>(raw + 1);
}
uint16_t QvChTypeFloatingPointNumberType0::StepDown16(uint16_t raw) const {
  uint16_t s = raw >> 15;
  uint16_t e = (raw >> 12) & 7;
  uint16_t m = raw & 0x0FFF;
  if (s == 0) {
    if (raw == 0) return 0x8FFF;
    if (e > 0 && m <= 0x800) return static_cast<uint16_t>(((e - 1) << 12) | ((2 * m - 1) & 0x0FFF));
    return static_cast<uint16_t>(raw - 1);
  }
  if (raw == 0xF000) return raw;
  if (m == 0) return static_cast<uint16_t>(0x8000 | ((e + 1) << 12) | 0x7FF);
  return static_cast<uint16_t>(raw - 1);
}
int32_t QvChTypeFloatingPointNumberType0::RawToScaled16(uint16_t raw) const {
  return SignedExpMantToScaled(raw);
}
uint16_t QvChTypeFloatingPointNumberType0::ScaledToRaw16(int32_t scaled) const {
  return ScaledToSignedExpMant(scaled);
}

namespace {

// Current and voltage texts from the digit tables: magnitude digits, then the
// sign in front; the unit depends on the digit count.
struct SignedDigitText {
  std::string number;
  std::wstring unit;  // empty: no unit part at all
};

SignedDigitText CurrentDigits(int32_t scaled) {
  std::string s = DecimalA(std::llabs(static_cast<long long>(scaled)));
  SignedDigitText t;
  switch (s.size()) {
    case 1:
      t = {"0.0" + s, L"mA"};
      break;
    case 2:
      t = {"0." + s, L"mA"};
      break;
    case 3:
      t = {PointAfter(s, 1), L"mA"};
      break;
    case 4:
      t = {PointAfter(s, 2), L"mA"};
      break;
    case 5:
      t = {CutTo(PointAfter(s, 3), 5), L"mA"};
      break;
    case 6:
      t = {CutTo(PointAfter(s, 1), 5), L"A"};
      break;
    default:
      t = {s, L""};
      break;
  }
  if (scaled < 0) t.number = "-" + t.number;
  return t;
}

SignedDigitText VoltageDigits(int32_t scaled) {
  std::string s = DecimalA(std::llabs(static_cast<long long>(scaled)));
  SignedDigitText t;
  switch (s.size()) {
    case 1:
      t = {"0." + s, L"mV"};
      break;
    case 2:
      t = {PointAfter(s, 1), L"mV"};
      break;
    case 3:
      t = {PointAfter(s, 2), L"mV"};
      break;
    case 4:
      t = {PointAfter(s, 3), L"mV"};
      break;
    case 5:
      t = {CutTo(PointAfter(s, 1), 5), L"V"};
      break;
    case 6:
      t = {CutTo(PointAfter(s, 2), 5), L"V"};
      break;
    default:
      t = {s, L""};
      break;
  }
  if (scaled < 0) t.number = "-" + t.number;
  return t;
}

void SignedDigitTextOut(const SignedDigitText& t, int withUnit, std::wstring& out) {
  out = Widen(t.number);
  if (withUnit != 0 && !t.unit.empty()) {
    out += L" ";
    out += t.unit;
  }
}

}  // namespace

std::vector<uint8_t> QvChTypeCO2::GetNoDataPattern() const {
  return {0x00, 0xF0};
}
double QvChTypeCO2::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw);
}
uint16_t QvChTypeCO2::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 1.0));
}
void QvChTypeCO2::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  out = Widen(DecimalA(RawToScaled16(raw)));
  AppendUnit(withUnit, GetUnit(), out);
}
void QvChTypeCO2::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 0, out);
}
void QvChTypeCO2::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 0, out);
}
std::wstring QvChTypeCO2::GetUnit() const {
  return L"ppm";
}

std::vector<uint8_t> QvChTypeCURRENT_10_MICRO_A::GetNoDataPattern() const {
  return {0x0F, 0xF0};
}
double QvChTypeCURRENT_10_MICRO_A::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 100.0;
}
uint16_t QvChTypeCURRENT_10_MICRO_A::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 100.0));
}
void QvChTypeCURRENT_10_MICRO_A::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  SignedDigitTextOut(CurrentDigits(RawToScaled16(raw)), withUnit, out);
}
void QvChTypeCURRENT_10_MICRO_A::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 2, out);
}
void QvChTypeCURRENT_10_MICRO_A::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 2, out);
}
std::wstring QvChTypeCURRENT_10_MICRO_A::GetUnit() const {
  return L"mA";
}

std::vector<uint8_t> QvChTypeVOLTAGE_100_MICRO_V::GetNoDataPattern() const {
  return {0x0F, 0xF0};
}
double QvChTypeVOLTAGE_100_MICRO_V::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 10.0;
}
uint16_t QvChTypeVOLTAGE_100_MICRO_V::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 10.0));
}
void QvChTypeVOLTAGE_100_MICRO_V::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  SignedDigitTextOut(VoltageDigits(RawToScaled16(raw)), withUnit, out);
}
void QvChTypeVOLTAGE_100_MICRO_V::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 1, out);
}
void QvChTypeVOLTAGE_100_MICRO_V::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 1, out);
}
double QvChTypeVOLTAGE_100_MICRO_V::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kThreeStepRounding);
}
std::wstring QvChTypeVOLTAGE_100_MICRO_V::GetUnit() const {
  return L"mV";
}

std::vector<uint8_t> QvChTypeLX_100_MICRO_DB::GetNoDataPattern() const {
  return {0x0F, 0xF0};
}
double QvChTypeLX_100_MICRO_DB::RawToDouble16(uint16_t raw) const {
  return RawToScaled16(raw) / 10.0;
}
uint16_t QvChTypeLX_100_MICRO_DB::DoubleToRaw16(double value) const {
  return ScaledToRaw16(ScaleDouble(value, 10.0));
}
void QvChTypeLX_100_MICRO_DB::RawToText16(uint16_t raw, int withUnit, std::wstring& out) const {
  if (IsNoData16(raw)) {
    out = kNoDataText;
    return;
  }
  FormatFixedPointW(RawToScaled16(raw), 1, out);
  AppendUnit(withUnit, GetUnit(), out);
}
void QvChTypeLX_100_MICRO_DB::RawToNumberText(uint16_t raw, std::wstring& out) const {
  NumberTextW(RawToScaled16(raw), 1, out);
}
void QvChTypeLX_100_MICRO_DB::RawToNumberText(uint16_t raw, std::string& out) const {
  NumberTextA(RawToScaled16(raw), 1, out);
}
double QvChTypeLX_100_MICRO_DB::RawToDisplayDouble16(uint16_t raw) const {
  return ApplyRounding(RawToDouble16(raw), kThreeStepRounding);
}
std::wstring QvChTypeLX_100_MICRO_DB::GetUnit() const {
  return L"dB";
}

// ---------------------------------------------------------------- factory

namespace {
constinit const QvChTypeNull kNull{};
constinit const QvChTypeCELSIUS kCelsius{};
constinit const QvChTypeFAHRENHEIT kFahrenheit{};
constinit const QvChTypeHUMIDITY kHumidity{};
constinit const QvChTypeHUMIDITY_H kHumidityH{};
constinit const QvChTypeATMOSPHERIC_PRESSURE kPressure{};
constinit const QvChTypeATMOSPHERIC_PRESSURE_H kPressureH{};
constinit const QvChTypeILLUMINANCE kIlluminance{};
constinit const QvChTypeILLUMINANCE_CUMULATIVE kIlluminanceCumulative{};
constinit const QvChTypeUV_INTENSITY kUv{};
constinit const QvChTypeUV_INTENSITY_CUMULATIVE kUvCumulative{};
constinit const QvChTypePULSE_WKL767 kPulse{};
constinit const QvChTypePULSE_PXP78 kPulsePxp{};
constinit const QvChTypeVOLTAGE_PXP78 kVoltagePxp{};
constinit const QvChTypeZMS3_UINT16 kZms3{};
constinit const QvChTypePULSE_WKL767_CUMULATIVE kPulseCumulative{};
constinit const QvChTypeCO2 kCo2{};
constinit const QvChTypeCURRENT_10_MICRO_A kCurrent{};
constinit const QvChTypeVOLTAGE_100_MICRO_V kVoltage{};
constinit const QvChTypeLX_100_MICRO_DB kLxDb{};
}  // namespace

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
      return kNull;
  }
}

}  // namespace quorvel::detail
