#include "file/Pv5File.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>

#include "file/TimeFormatter.h"
#include "platform/TimeZone.h"

namespace quorvel::file {

namespace {

constexpr int32_t kChannelCode = 2300;
const char kSignature[] = "PXP78 ";

size_t PaddedLength(uint64_t sampleBytes) {
  return static_cast<size_t>((sampleBytes + 15) / 16 * 16);
}

// Stores x as mantissa · 10^(−exponent): x is scaled by tens until its
// magnitude reaches 1000, the scaled value must not exceed 9999 (nor fall
// below 1000 for a factor), and the mantissa is it truncated toward zero.
// The digits come from the shortest decimal text of x, so a factor typed as
// 0.011 is stored as 1100 · 10^−5 rather than the 1099 that repeated binary
// multiplication (0.011 · 10^5 = 1099.999…) would truncate to.
void StoreDecimal(Pv5ChHeader& h, size_t mantissaOff, size_t exponentOff, double x, bool isOffset) {
  if (isOffset && x == 0.0) {
    h.SetS16(mantissaOff, 0);
    h.SetU8(exponentOff, 0);
    return;
  }
  Ensure(std::isfinite(x) && x != 0.0, kChannelCode);
  // Shortest text that reads back as x, in the form "[-]d[.ddd]e±NN".
  char text[64];
  auto res = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
  Ensure(res.ec == std::errc(), kChannelCode);
  std::string_view sci(text, static_cast<size_t>(res.ptr - text));
  const bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  const size_t ePos = sci.find('e');
  Ensure(ePos != std::string_view::npos, kChannelCode);
  std::string digits;
  for (char c : sci.substr(0, ePos))
    if (c != '.') digits += c;
  int power = 0;  // |x| = d.ddd · 10^power
  std::string_view exp = sci.substr(ePos + 1);
  const bool expNegative = !exp.empty() && exp.front() == '-';
  if (!exp.empty() && (exp.front() == '-' || exp.front() == '+')) exp.remove_prefix(1);
  auto expRes = std::from_chars(exp.data(), exp.data() + exp.size(), power);
  Ensure(expRes.ec == std::errc(), kChannelCode);
  if (expNegative) power = -power;
  // Scaling by tens while below 1000 leaves the first four digits before
  // the point, unless |x| already has more.
  const int e = power < 3 ? 3 - power : 0;
  const int wholeDigits = power + 1 + e;
  Ensure(e <= 255 && wholeDigits == 4, kChannelCode);
  digits.resize(std::max<size_t>(digits.size(), 4), '0');
  const int mantissa = std::stoi(digits.substr(0, 4));
  const bool fraction = digits.find_first_not_of('0', 4) != std::string::npos;
  Ensure(mantissa < 9999 || !fraction, kChannelCode);  // 9999.5 is above 9999
  h.SetS16(mantissaOff, static_cast<int16_t>(negative ? -mantissa : mantissa));
  h.SetU8(exponentOff, static_cast<uint8_t>(e));
}

}  // namespace

Pv5Header::Pv5Header() {
  std::memcpy(bytes.data(), kSignature, 6);
  bytes[126] = 0x0D;
  bytes[127] = 0x0A;
}

void Pv5Header::SetChannel(int index) {
  Ensure(index >= 0 && index <= 7, 2100);
  bytes[6] = static_cast<uint8_t>(bytes[6] | (1u << index));
}

int Pv5Header::GetChannelCount() const {
  return std::popcount(U64(6));
}

Pv5ChHeader::Pv5ChHeader() {
  bytes[254] = 0x0D;
  bytes[255] = 0x0A;
}

void Pv5ChHeader::SetInterval(int64_t ms) {
  Ensure(ms > 0, kChannelCode);
  if (ms < 1000) {
    SetU8(pv5::kIntervalUnit, 1);
    SetU32(pv5::kInterval, static_cast<uint32_t>(ms));
    return;
  }
  Ensure(ms % 1000 == 0 && ms / 1000 <= 0xFFFFFFFFll, kChannelCode);
  SetU8(pv5::kIntervalUnit, 0);
  SetU32(pv5::kInterval, static_cast<uint32_t>(ms / 1000));
}

void Pv5ChHeader::SetStartTime(uint32_t t) {
  SetStartTime(t, TimeZoneInfo());  // FileLibException 102 when the zone cannot be read
}

void Pv5ChHeader::SetStartTime(uint32_t t, const TimeZoneInfo& tz) {
  SetU32(pv5::kFirstTime, t);
  // The local time of the sample uses the offset in force at the sample's
  // own time, so a winter recording saved in summer is not an hour off;
  // when the zone cannot tell, the offset in force now.
  int32_t bias = tz.bias + (tz.daylightNow ? tz.daylightBias : tz.standardBias);
  if (auto at = platform::CurrentTimeZone()->BiasAt(t)) bias = *at;
  int64_t local = static_cast<int64_t>(t) - 60 * static_cast<int64_t>(bias);
  std::wstring wide = TimeFormatter(L"%Y%m%d%H%M%S", false).Format(local, 0);
  // Digits only, identical in every code page.
  std::string text(wide.begin(), wide.end());
  text += "000";
  Ensure(text.size() == pv5::kStartTextSize, kChannelCode);
  SetText(pv5::kStartText, pv5::kStartTextSize, text);
}

void Pv5ChHeader::SetUnit(int kind) {
  std::string unit;
  switch (kind) {
    case 5:
      unit =
          "\x81\x8B"
          "C";
      break;  // degree sign and C in code page 932
    case 6:
      unit = "%RH";
      break;
    case 10:
      unit = "mA";
      break;
    case 11:
      unit = "V";
      break;
    case 12:
    case 13:
      unit = "pulse";
      break;
    case 32:
      unit = "ppm";
      break;
    default:
      throw FileLibException(kChannelCode);
  }
  SetText(pv5::kUnit, pv5::kUnitSize, unit);
}

void Pv5ChHeader::SetScale(double factor) {
  StoreDecimal(*this, pv5::kScaleMantissa, pv5::kScaleExponent, factor, false);
}

void Pv5ChHeader::SetOffset(double offset) {
  StoreDecimal(*this, pv5::kOffsetMantissa, pv5::kOffsetExponent, offset, true);
}

void Pv5ChHeader::Validate() const {
  int16_t number = S16(pv5::kChNumber);
  Ensure(number >= 1 && number <= 8, kChannelCode);
  uint32_t logger = U32(pv5::kLoggerType);
  static const uint32_t kLoggers[] = {0, 163, 164, 165, 179, 180, 181, 1124};
  Ensure(std::find(std::begin(kLoggers), std::end(kLoggers), logger) != std::end(kLoggers), kChannelCode);
  Ensure(U8(pv5::kTypeFlag) == (logger == 1124 ? 0 : 1), kChannelCode);
  Ensure(U8(pv5::kFlag1) == 0 || U8(pv5::kFlag1) == 0xF0, kChannelCode);
  Ensure(U8(pv5::kSettingA) == 0 || U8(pv5::kSettingA) == 0x80, kChannelCode);
  int16_t signedValue = S16(pv5::kSignedValue);
  Ensure(signedValue >= -999 && signedValue <= 999, kChannelCode);
  Ensure(U8(pv5::kSettingB) <= 2, kChannelCode);
  uint8_t chType = U8(pv5::kChType);
  Ensure(chType == 0 || chType == 77 || chType == 78 || chType == 129 || chType == 146, kChannelCode);
  Ensure(U8(pv5::kFlag2) <= 1, kChannelCode);
  int kind = -1;
  switch (logger) {
    case 163:
    case 179:
      kind = 10;
      break;
    case 164:
    case 180:
      kind = 11;
      break;
    case 165:
    case 181:
      kind = chType == 77 ? 13 : chType == 78 ? 12 : -1;
      break;
    case 1124:
      kind = number == 1 ? 32 : number == 2 ? 5 : number == 3 ? 6 : -1;
      break;
    default:
      break;  // logger type 0 has no kind
  }
  Ensure(kind >= 0 && U8(pv5::kKind) == kind, kChannelCode);
}

void Pv5Ch::Read(std::istream& in) {
  static const char* const kWhere = "quorvel::file::Pv5Ch::Read";
  Stuff::ReadBinary(in, 2210, header.bytes.size(), header.bytes.data(), "quorvel::file::Pv5ChHeader::Read");
  // The count is a full 32-bit value: the sample read grows only with the
  // bytes that really arrive, so a damaged count fails as a short file
  // instead of reserving gigabytes.
  uint64_t sampleBytes = 2 * static_cast<uint64_t>(header.U32(pv5::kCount));
  size_t padded = PaddedLength(sampleBytes);
  if (padded == 0) return;
  Stuff::ReadBinary(in, 2310, sampleBytes, data.Own(), kWhere);
  Stuff::SkipBinary(in, 2311, padded - static_cast<size_t>(sampleBytes), kWhere);
}

void Pv5File::write(std::ostream& out) {
  static const uint8_t kZeros[16] = {};
  Stuff::WriteBinary(out, 2100, header.bytes);
  for (const Pv5Ch& ch : channels) {
    Stuff::WriteBinary(out, 2200, ch.header.bytes);
    if (ch.data.empty()) continue;
    Stuff::WriteBinary(out, 2300, ch.data);
    uint64_t sampleBytes = 2 * static_cast<uint64_t>(ch.header.U32(pv5::kCount));
    size_t padded = PaddedLength(sampleBytes);
    if (padded > sampleBytes)
      Stuff::WriteBinary(out, 2301, kZeros, padded - static_cast<size_t>(sampleBytes));
  }
}

void Pv5File::read(std::istream& in) {
  Stuff::ReadBinary(in, 2110, header.bytes.size(), header.bytes.data(), "quorvel::file::Pv5Header::Read");
  channels.assign(static_cast<size_t>(header.GetChannelCount()), Pv5Ch{});
  for (Pv5Ch& ch : channels) ch.Read(in);
}

void Pv5File::validate() {
  Ensure(std::memcmp(header.bytes.data(), kSignature, 6) == 0, 2100);
  Ensure(header.GetChannelCount() == static_cast<int>(channels.size()), kChannelCode);
  for (const Pv5Ch& ch : channels) {
    ch.header.Validate();
    Ensure(ch.data.size() == 2 * static_cast<uint64_t>(ch.header.U32(pv5::kCount)), kChannelCode);
  }
}

bool Pv5File::hasData() const {
  return std::any_of(channels.begin(), channels.end(), [](const Pv5Ch& ch) { return !ch.data.empty(); });
}

}  // namespace quorvel::file
