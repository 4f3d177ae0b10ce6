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
#include <cstdlib>
#include <ctime>

namespace mirel::com {
namespace {

[[noreturn]] void Illegal(const char* source, int line) {
  throw quorvel::detail::SeriousError(source, line, "illegal value.");
}

std::string TrimBlanks(const std::string& text) {
  return Trim(text, " \t");
}

// Whole-text number in the C locale (no leading blanks, nothing left over).
bool ParseNumber(const std::string& text, double& out) {
  if (text.empty() || text.front() == ' ' || text.front() == '\t') return false;
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
  if (c == static_cast<locale_t>(0)) return false;
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(text.c_str(), &end, c);
  freelocale(c);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  out = value;
  return true;
}

}  // namespace

std::string ReadFixedText(const uint8_t* block, std::size_t offset, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length && block[offset + i] != 0; ++i)
    text.push_back(static_cast<char>(block[offset + i]));
  return text;
}

KlxScale MakeKlxScalePair(uint32_t value, uint16_t factor, int16_t offset) {
  KlxScale scale;
  scale.value = value;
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
  return own.empty() ? record.loggerName : record.loggerName + " " + own;
}

int64_t ParseStartTime(const KL3URecTblBlock& block) {
  quorvel::file::TimeZoneReading zone;
  return ParseStartTime(block, zone);
}

int64_t ParseStartTime(const KL3URecTblBlock& block, quorvel::file::TimeZoneReading& zone) {
  const std::string text =
      ReadFixedText(block.data(), KL3URecTblBlock::kStart, KL3URecTblBlock::kStartLength);
  if (text.size() != 14) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  auto num = [&](std::size_t at, std::size_t n) { return std::atoi(text.substr(at, n).c_str()); };
  struct tm tm {};
  tm.tm_year = num(0, 4) - 1900;
  tm.tm_mon = num(4, 2) - 1;
  tm.tm_mday = num(6, 2);
  tm.tm_hour = num(8, 2);
  tm.tm_min = num(10, 2);
  tm.tm_sec = num(12, 2);
  // Local wall-clock time read as standard time: UTC = local + bias.
  const int64_t local = static_cast<int64_t>(timegm(&tm));
  int32_t bias = 0;
  if (zone.State() != quorvel::platform::TimeZoneState::Invalid)
    bias = zone.Info().bias + zone.Info().standardBias;
  const int64_t utc = local + static_cast<int64_t>(bias) * 60;
  return utc < 0 ? 0 : utc;
}

namespace {

int64_t LastDataTimeOf(const KL3URecTblBlock& block, int64_t now, uint16_t fullCount, uint16_t readingSize,
                       quorvel::file::TimeZoneReading& zone) {
  const uint16_t bytes = BlockU16(block.data(), KL3URecTblBlock::kRecordedBytes);
  if (block.bytes[KL3URecTblBlock::kSettingA] == 0x80 || bytes != fullCount) {
    const int64_t start = ParseStartTime(block, zone);
    if (start != 0) {
      const int32_t n = bytes / readingSize;
      if (n > 1) return start + static_cast<int64_t>(n - 1) * block.Interval();
      return start;
    }
  }
  return now - static_cast<int64_t>(BlockU32(block.data(), KL3URecTblBlock::kElapsed));
}

}  // namespace

int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now) {
  quorvel::file::TimeZoneReading zone;
  return LastDataTimeOf(block, now, 32000, 4, zone);
}

int64_t LastDataTime(const KL3URecTblBlock& block, int64_t now, quorvel::file::TimeZoneReading& zone) {
  return LastDataTimeOf(block, now, 32000, 4, zone);
}

}  // namespace KL3UiStuff

namespace KL39UStuff {

KlxScale MakeKlxScale(const KL3URecTblBlock& block1, const KL3URecTblBlock& block2, int32_t channel) {
  if (channel < 0 || channel > 2) Illegal("KL39UStuff", 247);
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

ScaleSetting::~ScaleSetting() = default;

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
      Illegal("KL76U8Stuff", 40);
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
      Illegal("KL76U8Stuff", 60);
  }
}

std::wstring GetFileExtension(const uint8_t* header) {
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
      Illegal("KL76U8Stuff", 80);
  }
}

ScaleSetting ParseScaleSetting(const std::string& text) {
  ScaleSetting setting;
  if (text.empty()) return setting;
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    pieces.push_back(text.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  auto fail = [] { throw cef::JsExecuteException(9999, std::wstring()); };
  if (pieces.size() < 4) fail();
  if (pieces[0].empty() && pieces[1].empty() && pieces[2].empty() && pieces[3].empty()) return setting;
  double factor = 0, offset = 0;
  if (!ParseNumber(pieces[0], factor) || !ParseNumber(pieces[1], offset)) fail();
  if (!std::isfinite(factor) || !std::isfinite(offset)) fail();
  // The number of decimals is a count of digits: plain digits only, never
  // a fraction or exponent (which could not be turned into an int).
  if (!IsAllDigits(pieces[2])) fail();
  int64_t decimals = 0;
  for (char c : pieces[2]) decimals = std::min<int64_t>(decimals * 10 + (c - '0'), INT32_MAX);
  setting.factor = factor;
  setting.offset = offset;
  setting.decimals = static_cast<int32_t>(decimals);
  setting.unit = StringToWide(pieces[3], quorvel::platform::kCpAcp);
  return setting;
}

}  // namespace KL76U8Stuff

}  // namespace mirel::com
