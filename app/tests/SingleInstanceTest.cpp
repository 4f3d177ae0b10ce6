/*
 * Checks what a later start is told while an earlier one with the same title and folder holds the
 * lock: handed over if the holder listens, continue if it stays silent past the timeout.
 */
#include "app/SingleInstance.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cstdlib>
#include <thread>

using quorvel::shell::SingleInstance;

using qvtest::TempFolder;

TEST(AppShellSingleInstance, ALaterStartAsksTheFirstToPresentItself) {
  TempFolder dir;
  SingleInstance first("Quorvel Desk Ver.1.0", dir.path());
  ASSERT_EQ(first.Check(), SingleInstance::Result::First);
  int presented = 0;
  first.Listen([&] { ++presented; });

  // Another title is another program.
  SingleInstance other("Record Fetcher Ver.1.0", dir.path());
  EXPECT_EQ(other.Check(), SingleInstance::Result::First);

  std::atomic<int> result{-1};
  // Check() waits for the holder's answer, so it runs on its own thread while this one turns the
  // main loop that delivers the request to `first`.
  std::thread second([&] {
    SingleInstance later("Quorvel Desk Ver.1.0", dir.path());
    result = static_cast<int>(later.Check());
  });
  // The iteration does not block, since the thread storing `result` would not wake the loop.
  gint64 until = g_get_monotonic_time() + 60 * G_USEC_PER_SEC;
  while (result < 0 && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, FALSE);
  second.join();
  EXPECT_EQ(result, static_cast<int>(SingleInstance::Result::HandedOver));
  EXPECT_EQ(presented, 1);
}

TEST(AppShellSingleInstance, AHolderThatDoesNotAnswerLetsTheStartGoOn) {
  TempFolder dir;
  SingleInstance first("Quorvel Desk Ver.1.0", dir.path());
  ASSERT_EQ(first.Check(), SingleInstance::Result::First);  // holds the lock, never listens
  SingleInstance later("Quorvel Desk Ver.1.0", dir.path());
  later.SetAnswerTimeoutMs(100);
  EXPECT_EQ(later.Check(), SingleInstance::Result::Continue);
}
