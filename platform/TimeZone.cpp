#include "platform/TimeZone.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string>

namespace quorvel::platform {
namespace {

std::wstring WidenAscii(const char* text) {
  std::wstring out;
  if (text)
    for (const char* p = text; *p; ++p) out += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return out;
}

bool LocalAt(int64_t utcSeconds, std::tm& tm) {
  const time_t t = static_cast<time_t>(utcSeconds);
  return localtime_r(&t, &tm) != nullptr;
}

std::mutex g_providerMutex;
std::shared_ptr<const TimeZoneProvider> g_provider;  // null = system

const std::shared_ptr<const TimeZoneProvider>& SystemProvider() {
  static const std::shared_ptr<const TimeZoneProvider> system = std::make_shared<SystemTimeZone>();
  return system;
}

}  // namespace

std::optional<int32_t> TimeZoneProvider::BiasAt(int64_t utcSeconds) const {
  TimeZoneInformation info;
  TimeZoneState state = GetInformation(utcSeconds, info);
  if (state == TimeZoneState::Invalid) return std::nullopt;
  return ActiveBias(info, state);
}

namespace {

// The last year sampled, under the TZ variable it was sampled with: the C
// library reads its zone once (and again only when TZ changes and the zone
// is set anew), so the same year and variable give the same values, and a
// read costs one conversion instead of a year of them.
struct SampledYear {
  bool valid = false;
  int year = 0;
  std::string tz;
  TimeZoneInformation info;
};
std::mutex g_sampledMutex;
SampledYear g_sampled;

std::string TzVariable() {
  const char* tz = std::getenv("TZ");
  return tz ? std::string(1, '=') + tz : std::string();  // unset differs from empty
}

}  // namespace

TimeZoneState SystemTimeZone::GetInformation(int64_t utcSeconds, TimeZoneInformation& info) const {
  std::tm now{};
  if (!LocalAt(utcSeconds, now)) return TimeZoneState::Invalid;
  const std::string tz = TzVariable();
  {
    std::lock_guard<std::mutex> lock(g_sampledMutex);
    if (g_sampled.valid && g_sampled.year == now.tm_year && g_sampled.tz == tz) {
      info = g_sampled.info;
      if (!info.hasDaylight) return TimeZoneState::Unknown;
      return now.tm_isdst > 0 ? TimeZoneState::Daylight : TimeZoneState::Standard;
    }
  }

  // Sample the year once a day from its first day: the offset of a standard
  // period gives the bias, the offset of a daylight period the daylight bias.
  // Standard time is taken from the part of the year not in daylight time;
  // when the year begins in daylight time (southern zones), from mid-year.
  std::tm jan1{};
  jan1.tm_year = now.tm_year;
  jan1.tm_mon = 0;
  jan1.tm_mday = 1;
  jan1.tm_hour = 12;
  jan1.tm_isdst = -1;
  time_t start = timegm(&jan1);
  if (start == static_cast<time_t>(-1)) return TimeZoneState::Invalid;

  std::optional<long> standardOffset, daylightOffset;
  std::string standardName, daylightName;
  for (int day = 0; day < 366 && !(standardOffset && daylightOffset); ++day) {
    std::tm tm{};
    if (!LocalAt(static_cast<int64_t>(start) + day * 86400LL, tm)) continue;
    if (tm.tm_isdst > 0) {
      if (!daylightOffset) {
        daylightOffset = tm.tm_gmtoff;
        daylightName = tm.tm_zone ? tm.tm_zone : "";
      }
    } else if (!standardOffset) {
      standardOffset = tm.tm_gmtoff;
      standardName = tm.tm_zone ? tm.tm_zone : "";
    }
  }
  if (!standardOffset) {
    // Daylight all year: treat the current offset as standard.
    standardOffset = now.tm_gmtoff;
    standardName = now.tm_zone ? now.tm_zone : "";
    daylightOffset.reset();
  }

  info = TimeZoneInformation{};
  info.bias = static_cast<int32_t>(-*standardOffset / 60);
  info.standardBias = 0;
  info.standardName = WidenAscii(standardName.c_str());
  if (daylightOffset) {
    info.hasDaylight = true;
    info.daylightBias = static_cast<int32_t>(-(*daylightOffset - *standardOffset) / 60);
    info.daylightName = WidenAscii(daylightName.c_str());
  }
  {
    std::lock_guard<std::mutex> lock(g_sampledMutex);
    g_sampled = SampledYear{true, now.tm_year, tz, info};
  }
  if (!info.hasDaylight) return TimeZoneState::Unknown;
  return now.tm_isdst > 0 ? TimeZoneState::Daylight : TimeZoneState::Standard;
}

std::optional<int32_t> SystemTimeZone::BiasAt(int64_t utcSeconds) const {
  std::tm tm{};
  if (!LocalAt(utcSeconds, tm)) return std::nullopt;
  return static_cast<int32_t>(-tm.tm_gmtoff / 60);
}

TimeZoneState FixedTimeZone::GetInformation(int64_t, TimeZoneInformation& info) const {
  if (state_ != TimeZoneState::Invalid) info = info_;
  return state_;
}

std::shared_ptr<const TimeZoneProvider> CurrentTimeZone() {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  return g_provider ? g_provider : SystemProvider();
}

std::shared_ptr<const TimeZoneProvider> SetTimeZoneProvider(
    std::shared_ptr<const TimeZoneProvider> provider) {
  std::lock_guard<std::mutex> lock(g_providerMutex);
  auto previous = g_provider ? g_provider : SystemProvider();
  g_provider = (provider == SystemProvider()) ? nullptr : std::move(provider);
  return previous;
}

int64_t UtcNowSeconds() {
  return static_cast<int64_t>(std::time(nullptr));
}

TimeZoneState GetTimeZoneInformation(TimeZoneInformation& info) {
  return CurrentTimeZone()->GetInformation(UtcNowSeconds(), info);
}

}  // namespace quorvel::platform
