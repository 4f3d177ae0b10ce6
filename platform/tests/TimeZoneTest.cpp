/*
 * Checks zone bias answers from two sides. The table test sets TZ to POSIX rules and asks the
 * system provider about fixed instants, so the expected values don't depend on the machine's own
 * zone. The other tests put fixed providers in place of the system one for the length of a scope,
 * nest them, and swap them while a second thread reads. Providers are shared by the whole process,
 * so each scope has to put back what it found.
 */
#include "platform/TimeZone.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <optional>
#include <thread>

using namespace quorvel::platform;
using qvtest::EnvGuard;

namespace {

// Points the C library at a POSIX zone rule for the test (needs no zone files).
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* tz) {
    // The order matters: tzset copies TZ into the C library, so the variable has to be set first.
    env_.emplace();
    env_->Set("TZ", tz);
    tzset();
  }
  ~ZoneGuard() {
    // Members outlive the destructor's body, so the environment guard is ended by hand here.
    // Otherwise tzset would read the test's rule once more.
    env_.reset();
    tzset();
  }

 private:
  std::optional<EnvGuard> env_;
};

// The two instants lie in opposite seasons, so each zone with a clock change is asked on either
// side of it.
constexpr int64_t kJan15_2026 = 1768478400;  // 2026-01-15 12:00 UTC
constexpr int64_t kJul15_2026 = 1784116800;  // 2026-07-15 12:00 UTC

TEST(PlatformTimeZone, SystemZoneGivesClassicBiases) {
  struct Case {
    const char* tz;
    int64_t when;
    TimeZoneState state;
    // Minutes to add to local time to reach UTC, hence negative east of Greenwich: CET is -60, EST
    // is 300.
    int32_t bias, daylightBias;
    const wchar_t* standardName;
    const wchar_t* daylightName;
    // The sum of bias and the season's own bias: EST5EDT in July gives 300 + -60 = 240.
    int32_t biasInForce;
  } cases[] = {
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJan15_2026, TimeZoneState::Standard, -60, -60, L"CET", L"CEST", -60},
      {"CET-1CEST,M3.5.0,M10.5.0/3", kJul15_2026, TimeZoneState::Daylight, -60, -60, L"CET", L"CEST", -120},
      {"EST5EDT,M3.2.0,M11.1.0", kJul15_2026, TimeZoneState::Daylight, 300, -60, L"EST", L"EDT", 240},
      // Southern zone: the year starts in daylight time.
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", kJan15_2026, TimeZoneState::Daylight, -600, -60, L"AEST", L"AEDT",
       -660},
      {"AEST-10AEDT,M10.1.0,M4.1.0/3", kJul15_2026, TimeZoneState::Standard, -600, -60, L"AEST", L"AEDT",
       -600},
      {"JST-9", kJul15_2026, TimeZoneState::Unknown, -540, 0, L"JST", L"", -540},
      {"UTC0", kJan15_2026, TimeZoneState::Unknown, 0, 0, L"UTC", L"", 0},
      {"<+0530>-5:30", kJan15_2026, TimeZoneState::Unknown, -330, 0, L"+0530", L"", -330},
  };
  // One provider serves every case, so it must follow the TZ in force at each call, not the one it
  // was built under.
  SystemTimeZone zone;
  for (const auto& c : cases) {
    ZoneGuard guard(c.tz);
    TimeZoneInformation info;
    EXPECT_EQ(zone.GetInformation(c.when, info), c.state) << c.tz;
    EXPECT_EQ(info.bias, c.bias) << c.tz;
    EXPECT_EQ(info.standardBias, 0) << c.tz;
    EXPECT_EQ(info.daylightBias, c.daylightBias) << c.tz;
    // A zone with a change rule reports daylight names and bias in winter too; Unknown stands for
    // a zone without such a rule.
    EXPECT_EQ(info.hasDaylight, c.state != TimeZoneState::Unknown) << c.tz;
    EXPECT_EQ(info.standardName, c.standardName) << c.tz;
    EXPECT_EQ(info.daylightName, c.daylightName) << c.tz;
    EXPECT_EQ(ActiveBias(info, c.state), c.biasInForce) << c.tz;
    EXPECT_EQ(zone.BiasAt(c.when), c.biasInForce) << c.tz;
  }
}

TEST(PlatformTimeZone, FixedProviderReplacesTheSystemAndIsRestored) {
  TimeZoneInformation summer{-60, 0, -60, L"CET", L"CEST", true};
  {
    ScopedTimeZone fixed(summer, TimeZoneState::Daylight);
    TimeZoneInformation info;
    EXPECT_EQ(GetTimeZoneInformation(info), TimeZoneState::Daylight);
    EXPECT_EQ(info.standardName, L"CET");
    // The fixed state decides, not the instant: January still gives -60 + -60 = -120.
    EXPECT_EQ(CurrentTimeZone()->BiasAt(kJan15_2026), -120);
    {
      ScopedTimeZone broken(TimeZoneInformation{}, TimeZoneState::Invalid);
      // Odd starting values show that a failed query leaves the caller's bias as it was.
      TimeZoneInformation untouched{7, 8, 9, L"keep", L"", false};
      EXPECT_EQ(GetTimeZoneInformation(untouched), TimeZoneState::Invalid);
      EXPECT_EQ(untouched.bias, 7);
      EXPECT_EQ(CurrentTimeZone()->BiasAt(kJan15_2026), std::nullopt);
    }
    EXPECT_EQ(GetTimeZoneInformation(info), TimeZoneState::Daylight);
  }
  EXPECT_NE(dynamic_cast<const SystemTimeZone*>(CurrentTimeZone().get()), nullptr);
}

// A reader on another thread sees, at every call, one whole provider's
// answer: the outer one or one of the swapped-in ones, never a mix.
TEST(PlatformTimeZone, ProviderSwapIsSafeWhileOtherThreadsRead) {
  ScopedTimeZone outer(TimeZoneInformation{-1, 0, 0, L"OUTER", L"", false}, TimeZoneState::Unknown);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::thread reader([&] {
    while (!stop) {
      TimeZoneInformation info;
      const TimeZoneState state = GetTimeZoneInformation(info);
      // Name and bias are paired so that a mix shows: "X" with -1, or "OUTER" with 5, counts as
      // torn.
      const bool whole = state == TimeZoneState::Unknown && !info.hasDaylight && info.daylightBias == 0 &&
                         ((info.standardName == L"OUTER" && info.bias == -1) ||
                          (info.standardName == L"X" && info.bias >= 0 && info.bias < 200));
      if (!whole) ++torn;
      ++reads;
    }
  });
  while (reads == 0) std::this_thread::yield();
  // Each pass installs a provider and removes it at the closing brace, so the reader meets changes
  // in both directions.
  for (int i = 0; i < 200; ++i) {
    ScopedTimeZone fixed(TimeZoneInformation{i, 0, 0, L"X", L"", false}, TimeZoneState::Unknown);
  }
  stop = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(torn, 0);
  // Every swap was undone: the outer provider answers again.
  TimeZoneInformation info;
  GetTimeZoneInformation(info);
  EXPECT_EQ(info.standardName, L"OUTER");
}

}  // namespace
