/*
 * Turns UTC seconds into local date digits by applying the zone's bias for that moment and
 * splitting the result into day and time of day; the current offset is read separately.
 */
#include "lib/collector/LocalTime.h"

#include <cstdio>
#include <cstring>

#include "platform/TimeZone.h"

namespace quorvel::collector {
namespace {

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  // Counts from 0000-03-01, so the leap day ends each year: day 0 becomes 719468, era 4, yoe 369,
  // doy 306, mp 10, giving 1970-01-01.
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

void FormatLocalTime14(int64_t utcSeconds, char out[14]) {
  const auto bias = platform::CurrentTimeZone()->BiasAt(utcSeconds);
  // The bias is in minutes, positive west of UTC: -540 adds 32400 seconds. Without a bias the time
  // stays UTC.
  const int64_t local = utcSeconds - static_cast<int64_t>(bias.value_or(0)) * 60;
  int64_t days = local / 86400;
  int64_t rest = local % 86400;
  // Division truncates toward zero, so local second -1 is moved to day -1, 23:59:59.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  int64_t year = 0;
  unsigned month = 0, day = 0;
  CivilFromDays(days, &year, &month, &day);
  char text[64];
  std::snprintf(text, sizeof text, "%04lld%02u%02u%02d%02d%02d ", static_cast<long long>(year), month, day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  std::memcpy(out, text, 14);
}

bool LocalOffsetEastSeconds(int32_t* seconds) {
  platform::TimeZoneInformation info;
  const platform::TimeZoneState state = platform::GetTimeZoneInformation(info);
  // On failure the caller's value is left untouched.
  if (state == platform::TimeZoneState::Invalid) return false;
  *seconds = -platform::ActiveBias(info, state) * 60;
  return true;
}

}  // namespace quorvel::collector
