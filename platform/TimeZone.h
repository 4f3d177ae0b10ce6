// The computer's time zone in the shape the rest of the program expects:
// biases in minutes west of UTC (UTC = local time + bias), a standard and a
// daylight bias added to it while that period is in force, the zone names and
// whether the zone observes daylight time at all.
//
// The system provider reads the C library's zone (the TZ environment variable,
// else /etc/localtime). Tests install a fixed provider with
// SetTimeZoneProvider or ScopedTimeZone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

struct TimeZoneInformation {
  int32_t bias = 0;           // minutes west of UTC in standard time
  int32_t standardBias = 0;   // added to bias during standard time (0 here)
  int32_t daylightBias = 0;   // added to bias during daylight time (e.g. -60)
  std::wstring standardName;  // e.g. L"CET"
  std::wstring daylightName;  // e.g. L"CEST"; empty without daylight time
  bool hasDaylight = false;   // the zone switches to daylight time in the year asked
};

// Mirrors the result of the classic query: Unknown when the zone has no
// daylight time, Standard or Daylight for the period in force, Invalid when
// the zone cannot be read (then the information is not filled).
enum class TimeZoneState : int32_t { Invalid = -1, Unknown = 0, Standard = 1, Daylight = 2 };

class QV_PLATFORM_API TimeZoneProvider {
 public:
  virtual ~TimeZoneProvider() = default;
  // The zone's values for the year that contains utcSeconds and the period in
  // force at that instant.
  virtual TimeZoneState GetInformation(int64_t utcSeconds, TimeZoneInformation& info) const = 0;
  // Minutes west of UTC in force at utcSeconds (bias plus the standard or
  // daylight bias of the period then in force); nullopt when unreadable.
  virtual std::optional<int32_t> BiasAt(int64_t utcSeconds) const;
};

// The system zone through the C library.
class QV_PLATFORM_API SystemTimeZone final : public TimeZoneProvider {
 public:
  TimeZoneState GetInformation(int64_t utcSeconds, TimeZoneInformation& info) const override;
  std::optional<int32_t> BiasAt(int64_t utcSeconds) const override;
};

// A zone with fixed values and a fixed period, for tests. State Invalid makes
// every query fail as an unreadable zone does.
class QV_PLATFORM_API FixedTimeZone final : public TimeZoneProvider {
 public:
  FixedTimeZone(TimeZoneInformation info, TimeZoneState state) : info_(std::move(info)), state_(state) {}
  TimeZoneState GetInformation(int64_t utcSeconds, TimeZoneInformation& info) const override;

 private:
  TimeZoneInformation info_;
  TimeZoneState state_;
};

// The provider in use (the system one unless replaced). Safe on any thread.
QV_PLATFORM_API std::shared_ptr<const TimeZoneProvider> CurrentTimeZone();
// Installs a provider; null restores the system provider. Returns the previous one.
QV_PLATFORM_API std::shared_ptr<const TimeZoneProvider> SetTimeZoneProvider(
    std::shared_ptr<const TimeZoneProvider> provider);

// Seconds since 1970 UTC, now.
QV_PLATFORM_API int64_t UtcNowSeconds();

// The current provider's values for now.
QV_PLATFORM_API TimeZoneState GetTimeZoneInformation(TimeZoneInformation& info);

// The bias in force for a state: bias + daylightBias for Daylight, else bias + standardBias.
inline int32_t ActiveBias(const TimeZoneInformation& info, TimeZoneState state) {
  return info.bias + (state == TimeZoneState::Daylight ? info.daylightBias : info.standardBias);
}

// Installs a provider for the lifetime of the object (tests).
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(std::shared_ptr<const TimeZoneProvider> provider)
      : previous_(SetTimeZoneProvider(std::move(provider))) {}
  ScopedTimeZone(TimeZoneInformation info, TimeZoneState state)
      : ScopedTimeZone(std::make_shared<FixedTimeZone>(std::move(info), state)) {}
  ~ScopedTimeZone() { SetTimeZoneProvider(previous_); }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::shared_ptr<const TimeZoneProvider> previous_;
};

}  // namespace quorvel::platform
