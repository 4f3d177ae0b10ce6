#include "app/BrowserManager.h"

#include <gtest/gtest.h>

#include <deque>
#include <map>

using namespace mirel::cef;

namespace {

// A page that records what it was asked and answers when the test says so.
class FakePage : public BrowserTarget {
 public:
  void AskPage(bool exit, std::function<void()> got, std::function<void(bool)> answer) override {
    (exit ? told : asked)++;
    if (alive) got();
    pending.push_back(std::move(answer));
  }
  void EvalScript(const std::string& script) override { scripts.push_back(script); }
  void Answer(bool value) {
    auto fn = std::move(pending.front());
    pending.pop_front();
    fn(value);
  }
  int asked = 0, told = 0;
  bool alive = true;  // a live page's bridge confirms that it got the question
  std::deque<std::function<void(bool)>> pending;
  std::vector<std::string> scripts;
};

struct Fixture {
  Fixture() {
    manager.SetPoster([this](std::function<void()> step) { steps.push_back(std::move(step)); });
    manager.SetTimer(
        [this](std::chrono::milliseconds, std::function<void()> step) { timers.push_back(std::move(step)); });
  }
  // The answer deadlines armed so far pass.
  void PassDeadlines() {
    auto due = std::move(timers);
    timers.clear();
    for (auto& t : due) t();
    RunSteps();
  }
  void RunSteps() {
    while (!steps.empty()) {
      auto s = std::move(steps.front());
      steps.pop_front();
      s();
    }
  }
  void Request() {
    manager.ExitRequest([this] { ++closed; });
  }
  Manager manager;
  std::deque<std::function<void()>> steps;
  std::vector<std::function<void()>> timers;
  int closed = 0;
};

}  // namespace

TEST(AppShellHandshake, NoPageClosesAtOnce) {
  Fixture f;
  f.Request();
  EXPECT_EQ(f.closed, 1);
  EXPECT_FALSE(f.manager.IsClosing());
}

TEST(AppShellHandshake, AllAgreeThenAllAreToldThenTheFrameCloses) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(2, &a);
  f.manager.AddWindow(1, &b);
  f.Request();
  EXPECT_EQ(a.asked + b.asked, 2);
  f.Request();  // dropped while the handshake runs
  EXPECT_EQ(a.asked + b.asked, 2);

  a.Answer(true);
  b.Answer(true);
  f.RunSteps();
  EXPECT_EQ(a.told + b.told, 2);
  EXPECT_EQ(f.closed, 0);
  a.Answer(false);  // app.onExit answering false still exits
  b.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
  EXPECT_FALSE(f.manager.IsClosing());
}

TEST(AppShellHandshake, OneRefusalKeepsTheProgramAndALaterRequestAsksAgain) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(1, &a);
  f.manager.AddWindow(2, &b);
  f.Request();
  a.Answer(false);
  b.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 0);
  EXPECT_FALSE(f.manager.IsClosing());
  EXPECT_EQ(a.told, 0);

  f.Request();
  EXPECT_EQ(a.asked, 2);
  a.Answer(true);
  b.Answer(true);
  f.RunSteps();
  a.Answer(true);
  b.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, StrayAndLateAnswersChangeNothing) {
  Fixture f;
  FakePage a;
  f.manager.AddWindow(1, &a);
  f.manager.ConfirmCloseCallback(1, true);  // no handshake running
  f.manager.ConfirmCloseCallback(99, true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 0);

  f.Request();
  f.manager.ConfirmCloseCallback(99, false);  // unknown page
  a.Answer(false);
  f.RunSteps();
  // An answer of the abandoned round cannot close the next one.
  f.Request();
  auto stale = [&] { f.manager.ConfirmCloseCallback(1, true); };
  f.manager.FinishClose(false);
  stale();
  f.RunSteps();
  EXPECT_EQ(f.closed, 0);
}

TEST(AppShellHandshake, APageThatGoesAwayDoesNotHoldUpTheClose) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(1, &a);
  f.manager.AddWindow(2, &b);
  f.Request();
  a.Answer(true);
  f.manager.RemoveWindow(2);  // b closed or crashed before it answered
  f.RunSteps();
  ASSERT_EQ(a.told, 1);
  a.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, BroadcastReachesEveryPageAndBaseUrlCutsAtTheLastSlash) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(1, &a);
  f.manager.AddWindow(2, &b);
  f.manager.BroadcastScript("x()");
  EXPECT_EQ(a.scripts, std::vector<std::string>{"x()"});
  EXPECT_EQ(b.scripts, std::vector<std::string>{"x()"});

  CefManager m;
  m.settings.startUrl = L"app://quorvel.local/QuorvelDesk/index.html";
  EXPECT_EQ(m.GetResourceBaseUrl(), "app://quorvel.local/QuorvelDesk/");
  m.settings.startUrl = L"nothing";
  EXPECT_EQ(m.GetResourceBaseUrl(), "");
}

TEST(AppShellHandshake, ASilentPageCannotKeepTheWindowOpenForEver) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(1, &a);
  f.manager.AddWindow(2, &b);
  f.manager.SetStaleAfter(std::chrono::milliseconds(0));
  f.Request();
  a.Answer(true);  // b never answers
  f.RunSteps();
  f.Request();  // the user closes again
  f.RunSteps();
  ASSERT_EQ(a.told + b.told, 2);
  a.Answer(true);  // b stays silent again
  f.RunSteps();
  EXPECT_EQ(f.closed, 0);
  f.Request();
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, OneRequestClosesAtTheDeadlineWhenAPageIsDeadButWaitsForAPageThatGotTheQuestion) {
  Fixture f;
  FakePage live, dead;
  dead.alive = false;  // hung, crashed, or its bridge does not run the hook
  f.manager.AddWindow(1, &live);
  f.manager.AddWindow(2, &dead);
  f.Request();
  ASSERT_EQ(f.timers.size(), 1u);
  f.PassDeadlines();
  // The dead page counts as agreeing; the live one (its user may be
  // deciding) is still waited for.
  EXPECT_EQ(live.told + dead.told, 0);
  EXPECT_TRUE(f.manager.IsClosing());
  live.Answer(true);
  f.RunSteps();
  // Only the live page is told; the dead one could not hear.
  ASSERT_EQ(live.told, 1);
  ASSERT_EQ(dead.told, 0);
  live.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
  EXPECT_FALSE(f.manager.IsClosing());
  // A late answer or deadline of a handshake that already ended changes nothing.
  dead.Answer(false);
  f.PassDeadlines();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, APageThatDiesWhileBeingToldDoesNotHoldTheClose) {
  Fixture f;
  FakePage a;
  f.manager.AddWindow(1, &a);
  f.Request();
  a.Answer(true);
  a.alive = false;
  f.RunSteps();
  ASSERT_EQ(a.told, 1);
  EXPECT_EQ(f.closed, 0);
  f.PassDeadlines();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, ADeadlineOfAnEarlierRoundDoesNotCountForALaterOne) {
  Fixture f;
  FakePage a;
  f.manager.AddWindow(1, &a);
  f.Request();
  a.Answer(false);  // refused: the handshake ends, its deadline is still armed
  f.RunSteps();
  a.alive = false;
  f.Request();
  ASSERT_EQ(f.timers.size(), 2u);
  f.timers.front()();  // the first round's deadline
  f.RunSteps();
  EXPECT_TRUE(f.manager.IsClosing());
  EXPECT_EQ(f.closed, 0);
  f.timers.back()();
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
}

TEST(AppShellHandshake, ALateRefusalAfterEveryPageCountedCannotStopTheClose) {
  Fixture f;
  FakePage a, b;
  f.manager.AddWindow(1, &a);
  f.manager.AddWindow(2, &b);
  f.manager.SetStaleAfter(std::chrono::milliseconds(0));
  f.Request();
  a.Answer(true);  // b is slow
  f.Request();     // the user closes again: b counts as agreeing
  f.RunSteps();
  ASSERT_EQ(a.told, 1);
  ASSERT_EQ(b.told, 1);
  b.Answer(false);  // b's first answer arrives while the pages are told
  f.RunSteps();
  EXPECT_TRUE(f.manager.IsClosing());
  a.Answer(true);
  b.Answer(true);
  f.RunSteps();
  EXPECT_EQ(f.closed, 1);
  EXPECT_EQ(a.told, 1);
}

TEST(AppShellManager, DebugStartUrlNeedsTheDeveloperToolsMarker) {
  for (bool marker : {false, true}) {
    CefManager m;
    m.settings.startUrl = L"app://quorvel.local/QuorvelDesk/index.html";
    m.settings.debugStartUrl = L"http://localhost:8080/index.html";
    m.settings.devToolsPresent = marker;
    m.SetupSettings();
    EXPECT_EQ(m.settings.startUrl,
              marker ? L"http://localhost:8080/index.html" : L"app://quorvel.local/QuorvelDesk/index.html");
  }
}

// The page scheme serves from the start address when that is on the page
// scheme: a developer start address there also names the archive root.
TEST(AppShellManager, PagesAreServedFromTheStartAddressOnThePageScheme) {
  const struct {
    const wchar_t* debug;
    bool marker;
    const char* base;
  } cases[] = {
      {L"app://quorvel.local/DevPages/start.html", true, "app://quorvel.local/DevPages/"},
      {L"APP://quorvel.local/DevPages/start.html", true, "APP://quorvel.local/DevPages/"},
      {L"app://quorvel.local/DevPages/start.html", false, "app://quorvel.local/QuorvelDesk/"},
      {L"http://localhost:8080/index.html", true, "app://quorvel.local/QuorvelDesk/index.html"},
      {L"", true, "app://quorvel.local/QuorvelDesk/"},
  };
  for (const auto& c : cases) {
    CefManager m;
    m.settings.SetProgram("/nonexistent", "QuorvelDesk");
    m.settings.startUrl = m.settings.MakeStartUrl();
    m.settings.debugStartUrl = c.debug;
    m.settings.devToolsPresent = c.marker;
    m.SetupSettings();
    EXPECT_EQ(m.ResourceBaseUrl(), c.base) << WideToUtf8(c.debug) << " marker " << c.marker;
  }
}
