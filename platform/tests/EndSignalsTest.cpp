// A signal that asks the program to end reaches the watch's function on the
// main loop instead of ending the process; once the watch is gone it ends
// the process again, and a signal the process was started with ignored stays
// ignored.
#include "platform/EndSignals.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <vector>

namespace quorvel::platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Turns the default main context until `done` holds or `seconds` have passed.
bool TurnUntil(const std::function<bool()>& done, double seconds) {
  const gint64 until = g_get_monotonic_time() + static_cast<gint64>(seconds * G_USEC_PER_SEC);
  while (!done() && g_get_monotonic_time() < until)
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  return done();
}

void (*Disposition(int signal))(int) {
  struct sigaction current {};
  sigaction(signal, nullptr, &current);
  return current.sa_handler;
}

TEST(PlatformEndSignals, EachArrivesOnTheMainLoopWhileWatched) {
  std::vector<int> seen;
  {
    EndSignalWatch watch([&](int signal) { seen.push_back(signal); });
    for (int signal : kSignals) {
      SCOPED_TRACE(signal);
      ASSERT_EQ(raise(signal), 0);
      EXPECT_TRUE(TurnUntil([&] { return !seen.empty() && seen.back() == signal; }, 10));
    }
  }
  EXPECT_EQ(seen, std::vector<int>(std::begin(kSignals), std::end(kSignals)));
  for (int signal : kSignals) EXPECT_EQ(Disposition(signal), SIG_DFL) << signal;
}

TEST(PlatformEndSignals, ASignalStartedIgnoredStaysIgnored) {
  struct sigaction ignore {
  }, before{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &before), 0);
  std::vector<int> seen;
  {
    EndSignalWatch watch([&](int signal) { seen.push_back(signal); });
    ASSERT_EQ(raise(SIGHUP), 0);
    ASSERT_EQ(raise(SIGTERM), 0);  // watched: it comes, and SIGHUP did not come before it
    EXPECT_TRUE(TurnUntil([&] { return !seen.empty(); }, 10));
    TurnUntil([] { return false; }, 0.05);
  }
  EXPECT_EQ(seen, std::vector<int>{SIGTERM});
  EXPECT_EQ(Disposition(SIGHUP), SIG_IGN);
  sigaction(SIGHUP, &before, nullptr);
}

}  // namespace
}  // namespace quorvel::platform
