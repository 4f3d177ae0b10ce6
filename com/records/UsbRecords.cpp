/*
 * Turns raw logger blocks and a scale text into start and last-data times, scale factors, names,
 * channel kinds and file extensions. The time path reads a digit text from the block, converts it
 * to UTC with the zone's bias, and then either counts readings forward from the start or goes back
 * from the present; two logger families share it with different sizes. Scale texts are checked for
 * form, converted independently of the program's locale, and cut to a set number of significant
 * digits. Type codes that the switches do not list throw instead of falling back to a default.
 */
#include "com/records/UsbRecords.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "platform/CodePage.h"
#include "platform/TimeZone.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace mirel::com {
namespace {

[[noreturn]] void Illegal(const char* source, int line) {
  // Never returns, so the switches that end in this call need no value after it.
  throw quorvel::detail::SeriousError(source, line, "illegal value.");
}

std::string TrimBlanks(const std::string& text) {
  return Trim(text, " \t");
}

// Whole-text number in the C locale (no leading blanks, nothing left over).
bool ParseNumber(const std::string& text, double& out) {
  // strtod would skip leading blanks, so they are refused first.
  if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
  // Under a locale with a decimal comma, "1.5" would stop after the 1, hence a private C locale.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0)) return false;
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text.c_str(), &end, c);
  freelocale(c);
  // Range errors show in errno, which was cleared above, and leftovers such as the x of "1.5x"
  // show in end. On failure out keeps its old value.
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  out = value;
  return true;
}

}  // namespace

std::string ReadFixedText(const uint8_t* block, std::size_t offset, std::size_t length) {
  std::string text;
  // A field filled to its full length needs no terminating zero. The caller must make sure that
  // offset + length lies within the block.
  for (std::size_t i = 0; i < length && block[offset + i] != 0; ++i)
    text.push_back(static_cast<char>(block[offset + i]));
  return text;
}

bool ParseDigitTime(const std::string& text, std::tm& tm) {
  // Checks the shape, not the ranges of the fields. "20240229123045" becomes tm_year 124, tm_mon
  // 1, tm_mday 29, 12:30:45; a refused text leaves tm untouched.
  if (text.size() != 14 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  auto num = [&](std::size_t at, std::size_t n) { return std::atoi(text.substr(at, n).c_str()); };
  tm = std::tm{};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  return true;
}

KlxScale MakeKlxScalePair(uint32_t value, uint16_t factor, int16_t offset) {
  KlxScale scale;
  scale.value = value;
  // A factor of 0 means no scale is set: the neutral pair 1000 and 0 replaces it, and the given
  // offset is dropped. A stored 1000 and 0 also gets flag 0, while 1000 with offset 5 gets flag 2.
  // The value is kept in all cases.
  if (factor == 0) {
    scale.factor = 1000;
    scale.offset = 0;
    scale.flag = 0;
  } else {
    scale.factor = factor;
    scale.offset = offset;
    scale.flag = (factor == 1000 && offset == 0) ? 0 : 2;
  }
  return scale;
}

namespace KL3UiStuff {

int32_t GetChType(uint32_t serial, int32_t channel) {
  // The channel matters for codes 2 and 4 only, where anything but channel 0 counts as the second
  // one.
  switch (quorvel::com::ToModelCode(serial)) {
    case 1:
      return 13;
    case 2:
      return channel == 0 ? 13 : 208;
    case 4:
      return channel == 0 ? 13 : 209;
    default:
      Illegal("KL3UiStuff", 72);
  }
}

std::string MakeChannelName(const KL3UiRecData& record, int32_t channel) {
  const std::string own = TrimBlanks(channel == 0 ? record.channelName1 : record.channelName2);
  // A channel name of blanks alone counts as none. "Store" with " Door " gives "Store Door".
  return own.empty() ? record.loggerName : record.loggerName + " " + own;
}

int64_t ParseStartTime(const KL3URecTblBlock& block, quorvel::file::TimeZoneReading& zone) {
  const std::string text =
      ReadFixedText(block.data(), KL3URecTblBlock::kStart, KL3URecTblBlock::kStartLength);
  std::tm tm{};
  if (!ParseDigitTime(text, tm)) return 0;
  // Local wall-clock time read as standard time: UTC = local + bias.
  const int64_t local = static_cast<int64_t>(timegm(&tm));
  // Bias is in minutes and leaves out daylight time even when that is in force. With -60, 12:00
  // local becomes 11:00 UTC; with an invalid zone the local time is taken as UTC.
  int32_t bias = 0;
  if (zone.State() != quorvel::platform::TimeZoneState::Invalid)
    bias = zone.Info().bias + zone.Info().standardBias;
  const int64_t utc = local + static_cast<int64_t>(bias) * 60;
  // Fourteen zeros pass the digit test and land long before 1970. They become 0, which
  // LastDataTimeOf takes as no start time, just like an unreadable text.
  return utc < 0 ? 0 : utc;
}

namespace {

int64_t LastDataTimeOf(const KL3URecTblBlock& block, int64_t now, uint16_t fullCount, uint16_t readingSize,
                       quorvel::file::TimeZoneReading& zone) {
  const uint16_t bytes = BlockU16(block.data(), KL3URecTblBlock::kRecordedBytes);
  // Counting from the start is used when the setting byte is 0x80 or the byte count differs from
  // the full one. Otherwise, or when the start time cannot be read, the elapsed seconds are taken
  // off now. The start is in UTC, so now must be too, or the two ways would disagree.
  if (block.bytes[KL3URecTblBlock::kSettingA] == 0x80 || bytes != fullCount) {
    const int64_t start = ParseStartTime(block, zone);
    if (start != 0) {
      const int32_t n = bytes / readingSize;
      // The first reading falls on the start itself, so n readings span n - 1 intervals: 4000
      // bytes at 4 each are 1000 readings, the last one 999 intervals later. None or one gives the
      // start.
      if (n > 1) return start + static_cast<int64_t>(n - 1) * block.Interval();
      return start;
    }
  }
  return now - static_cast<int64_t>(BlockU32(block.data(), KL3URecTblBlock::kElapsed));
}

}  // namespace

int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now) {
  quorvel::file::TimeZoneReading zone;
  // 32000 bytes at 4 per reading make 8000 readings; the KL39U variant reaches the same number
  // with 48000 and 6.
  return LastDataTimeOf(block, now, 32000, 4, zone);
}

int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now, quorvel::file::TimeZoneReading& zone) {
  return LastDataTimeOf(block, now, 32000, 4, zone);
}

}  // namespace KL3UiStuff

namespace KL39UStuff {

KlxScale MakeKlxScale(const KL3URecTblBlock& block1, const KL3URecTblBlock& block2, int32_t channel) {
  if (channel < 0 || channel > 2) Illegal("KL39UStuff", 247);
  // The calibration time comes from the first block, the pairs from the second at 4 bytes per
  // channel: channel 2 has its factor at byte 8 and its offset at byte 10.
  return MakeKlxScalePair(BlockU32(block1.data(), KL3URecTblBlock::kCalibTime),
                          BlockU16(block2.data(), static_cast<std::size_t>(4 * channel)),
                          BlockS16(block2.data(), static_cast<std::size_t>(4 * channel + 2)));
}

int64_t LastDataTime(const KL3URecTblBlock& block1, int64_t now) {
  quorvel::file::TimeZoneReading zone;
  return KL3UiStuff::LastDataTimeOf(block1, now, 48000, 6, zone);
}

int64_t LastDataTime(const KL3URecTblBlock& block1, int64_t now, quorvel::file::TimeZoneReading& zone) {
  return KL3UiStuff::LastDataTimeOf(block1, now, 48000, 6, zone);
}

}  // namespace KL39UStuff

namespace KL32UiStuff {

KlxScale MakeKlxScale(const DisplayRecTbl& table) {
  return MakeKlxScalePair(BlockU32(table.data(), DisplayRecTbl::kScaleWord),
                          BlockU16(table.data(), DisplayRecTbl::kScaleFactor),
                          BlockS16(table.data(), DisplayRecTbl::kScaleOffset));
}

}  // namespace KL32UiStuff

namespace KL30UiStuff {

std::string GetLoggerName(const DisplayRecTbl& table) {
  uint8_t name[32];
  // The name lies in two halves, the first at 146 and the second before it at 128. They are joined
  // before reading, so a zero in the first half ends the name and a full 32 characters still fit.
  std::memcpy(name, table.data() + 146, 16);
  std::memcpy(name + 16, table.data() + 128, 16);
  return ReadFixedText(name, 0, sizeof name);
}

std::string GetChannelName(const DisplayRecTbl& table, int32_t channel) {
  if (channel < 0 || channel > 2) Illegal("KL30UiStuff", 73);
  return ReadFixedText(table.data(), DisplayRecTbl::kChannelName + 16 * static_cast<std::size_t>(channel),
                       16);
}

}  // namespace KL30UiStuff

namespace KL76U8Stuff {

bool IsPv5Type(const uint8_t* header) {
  switch (header[kLoggerType]) {
    case 179:
    case 180:
    case 181:
      return true;
    case 80:
    case 82:
    case 177:
    case 178:
      return false;
    default:
      Illegal("KL76U8Stuff", 354);
  }
}

int32_t GetPv5ChKind(const uint8_t* header) {
  switch (header[kChType]) {
    case 77:
      return 13;
    case 78:
      return 12;
    case 129:
      return 10;
    case 146:
      return 11;
    default:
      Illegal("KL76U8Stuff", 297);
  }
}

std::wstring GetFileExtension(const uint8_t* header) {
  // These groups must match IsPv5Type: the types it accepts get "pvx", those it denies "klx".
  switch (header[kLoggerType]) {
    case 80:
    case 82:
    case 177:
    case 178:
      return L"klx";
    case 179:
    case 180:
    case 181:
      return L"pvx";
    default:
      Illegal("KL76U8Stuff", 167);
  }
}

ScaleSetting::ScaleSetting() = default;
ScaleSetting::~ScaleSetting() = default;

SigValue::SigValue(double v, int32_t significant) : value(v), digits(significant) {
  Normalize();
}

void SigValue::Normalize() {
  // Limits the working count only; digits keeps what the caller set.
  const int32_t d = std::clamp(digits, 1, 17);
  // Numbers are written and read in the C locale, whatever the program's is.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  // uselocale affects the calling thread alone. The previous locale has to be put back before c is
  // freed, as a locale in use must not be freed.
  const locale_t previous = c != static_cast<locale_t>(0) ? uselocale(c) : static_cast<locale_t>(0);
  // Room for the longest fixed forms: the largest double has 309 digits, and the smallest at 17
  // digits needs 340 decimals.
  char buffer[512];
  // Writes one digit more than wanted. With d = 3, 1.23456 becomes "+1.235e+00", is cut to "+1.23"
  // and ends as 1.23. With d = 1 the decimal point goes too, so two characters are cut.
  std::snprintf(buffer, sizeof buffer, "%+.*e", d, value);
  const std::string written(buffer);
  const size_t e = written.find('e');
  std::string mantissa = written.substr(0, e);
  const std::string exponent = e == std::string::npos ? std::string("+00") : written.substr(e + 1);
  // d significant digits remain: the last one is cut, not rounded again.
  const size_t cut = mantissa.size() >= 2 && mantissa[mantissa.size() - 2] == '.' ? 2 : 1;
  mantissa.resize(mantissa.size() - std::min(cut, mantissa.size()));
  const std::string exponentForm = mantissa + "e" + exponent;
  // Reads the cut text back, so that the number and its texts agree.
  value = std::strtod(exponentForm.c_str(), nullptr);
  // Decimals that show d digits in fixed form: with d = 3, 0.0123 needs 2 + 2 = 4, while 1230
  // gives -1 and is written without decimals.
  const int32_t places = (d - 1) - std::atoi(exponent.c_str());
  if (places > 0)
    std::snprintf(buffer, sizeof buffer, "%.*f", places, value);
  else
    std::snprintf(buffer, sizeof buffer, "%.0f", value);
  std::string fixed(buffer);
  if (previous != static_cast<locale_t>(0)) uselocale(previous);
  if (c != static_cast<locale_t>(0)) freelocale(c);
  // Needs a decimal point, or "1230" would shrink to "123". "2.50" becomes "2.5" and "2.00"
  // becomes "2".
  if (trim != 0 && fixed.find('.') != std::string::npos) {
    while (!fixed.empty() && fixed.back() == '0') fixed.pop_back();
    if (!fixed.empty() && fixed.back() == '.') fixed.pop_back();
  }
  exponentText.assign(exponentForm.begin(), exponentForm.end());
  text.assign(fixed.begin(), fixed.end());
}

ScaleSetting ParseScaleSetting(const std::string& text) {
  ScaleSetting setting;
  if (text.empty()) return setting;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    // Empty pieces are kept, so a text ending in a line feed after the decimals still has its
    // fourth part, an empty unit.
    parts.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  auto fail = [] { throw cef::JsExecuteException(9999, std::wstring()); };
  if (parts.size() < 4) fail();
  // Four empty parts mean no scale, the same as an empty text; a mix of empty and filled numbers
  // fails below.
  if (parts[0].empty() && parts[1].empty() && parts[2].empty() && parts[3].empty()) return setting;
  double factor = 0, offset = 0;
  // The form is tested first because strtod also takes "inf", "nan" and hexadecimal.
  if (!IsNumericText(parts[0]) || !ParseNumber(parts[0], factor) || !std::isfinite(factor)) fail();
  setting.factor.value = factor;
  // Setting value alone would leave the texts of the old number in place.
  setting.factor.Normalize();
  if (!IsNumericText(parts[1]) || !ParseNumber(parts[1], offset) || !std::isfinite(offset)) fail();
  setting.offset.value = offset;
  setting.offset.Normalize();
  // The number of decimals is a count of digits: plain digits only.
  if (!IsAllDigits(parts[2])) fail();
  int64_t decimals = 0;
  // Stops at INT32_MAX, so a long run of digits can overflow neither the 64-bit sum nor the cast
  // below.
  for (char ch : parts[2]) decimals = std::min<int64_t>(decimals * 10 + (ch - '0'), INT32_MAX);
  setting.decimals = static_cast<int32_t>(decimals);
  setting.unit = StringToWide(parts[3], quorvel::platform::kCpAcp);
  return setting;
}

}  // namespace KL76U8Stuff

bool IsNumericText(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  auto digit = [&](size_t at) { return at < n && text[at] >= '0' && text[at] <= '9'; };
  if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t intStart = i;
  while (digit(i)) ++i;
  const size_t intDigits = i - intStart;
  // Digits must come before any point, so ".5" is refused.
  if (intDigits == 0) return false;
  if (i < n && text[i] == '.') {
    // A leading zero may stand only alone before a point: "0.5" passes and "00.5" does not, though
    // "007" without a point does.
    if (intDigits > 1 && text[intStart] == '0') return false;
    ++i;
    const size_t fracStart = i;
    while (digit(i)) ++i;
    if (i == fracStart) return false;
  }
  if (i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    const size_t expStart = i;
    while (digit(i)) ++i;
    if (i == expStart) return false;
  }
  // Anything left over, a trailing blank included, makes the text no number.
  return i == n;
}

}  // namespace mirel::com
