/*
 * Checks the decisions of the app shell that can be tested without a window: where a navigation
 * may go, which proxy settings and credentials apply, what a key does, and which script a power
 * event becomes. Most are single calls with fixed expectations; navigation and credentials run
 * through tables. The last test also calls a PowerMonitor's sleep handler by hand and compares the
 * events that reach its callback.
 */
#include "app/PowerEvents.h"
#include "app/WindowRules.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

using namespace mirel::cef;

TEST(AppShellWindowRules, NavigationsStayInsideOnlyForTheWholeOriginAndOnlyWebAddressesGoOutside) {
  const std::vector<std::string> inside = {"app://quorvel.local", "http://127.0.0.1:8000"};
  const auto I = Navigation::Inside, O = Navigation::Outside, N = Navigation::Nowhere;
  // `frame` is the answer expected with the last argument false, `window` with it true. They
  // differ only for about:blank and about:srcdoc.
  struct Case {
    const char* target;
    Navigation frame, window;
  } cases[] = {
      {"app://quorvel.local/other/page.html", I, I},
      {"APP://Quorvel.Local/x", I, I},
      {"app://quorvel.local", I, I},
      {"http://127.0.0.1:8000/dev.html", I, I},
      {"app://quorvel.local.evil.example/x", N, N},
      {"app://quorvel.local:8443/x", N, N},
      {"app://quorvel.local@evil.example/x", N, N},
      {"http://127.0.0.1:8001/", O, O},
      {"https://quorvel.local/x", O, O},
      {"HTTPS://example.com/a?b#c", O, O},
      {"http://example.com/a b", N, N},
      {"http://", N, N},
      {"file:///etc/passwd", N, N},
      {"data:text/html,<p>x</p>", N, N},
      {"javascript:alert(1)", N, N},
      {"mailto:someone@example.com", N, N},
      {"custom-scheme://anything", N, N},
      {"about:blank", I, N},
      {"about:srcdoc", I, N},
      {"about:config", N, N},
      {"", N, N},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DecideNavigation(c.target, inside, false), c.frame) << c.target;
    EXPECT_EQ(DecideNavigation(c.target, inside, true), c.window) << c.target;
  }
}

TEST(AppShellWindowRules, ProxyPreferenceAndCredentials) {
  // When switched off, the given host and port must not leak into the result.
  auto off = MakeProxyPreference(false, "10.0.0.1", 3128);
  EXPECT_EQ(off.mode, "system");
  EXPECT_EQ(off.server, "");
  auto on = MakeProxyPreference(true, "10.0.0.1", 3128);
  EXPECT_EQ(on.mode, "fixed_servers");
  EXPECT_EQ(on.server, "10.0.0.1:3128");

  // The configured proxy is fixed at proxy.example:3128; `host` and `port` are those asking. Both
  // flags must be set and both parts must match, the host regardless of case.
  struct Case {
    bool enable, auth;
    const char* host;
    uint32_t port;
    bool give;
  } cases[] = {
      {true, true, "proxy.example", 3128, true},   {true, true, "PROXY.example", 3128, true},
      {true, true, "proxy.example", 8080, false},  {true, true, "evil.example", 3128, false},
      {false, true, "proxy.example", 3128, false},  // system proxy in use
      {true, false, "proxy.example", 3128, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ProxyCredentialsApply(c.enable, c.auth, "proxy.example", 3128, c.host, c.port), c.give)
        << c.host;
  // rfind with position 0 can match only at the start, so 0 means "begins with"; the text after it
  // is left open.
  EXPECT_EQ(ProxyAuthWarning("p.example", 8080).rfind("p.example:8080プロキシには認証が必要です。\n", 0), 0u);
}

TEST(AppShellWindowRules, Keys) {
  EXPECT_EQ(DecideKey(GDK_KEY_I, true, true, true), KeyAction::DevTools);
  // With the last flag false the key is swallowed, not passed on; F5 below behaves the same.
  EXPECT_EQ(DecideKey(GDK_KEY_I, true, true, false), KeyAction::Swallow);
  EXPECT_EQ(DecideKey(GDK_KEY_i, true, false, true), KeyAction::Pass);
  EXPECT_EQ(DecideKey(GDK_KEY_F5, false, false, true), KeyAction::Reload);
  EXPECT_EQ(DecideKey(GDK_KEY_F5, false, false, false), KeyAction::Swallow);
  EXPECT_EQ(DecideKey(GDK_KEY_a, true, true, true), KeyAction::Pass);
}

TEST(AppShellPowerEvents, ScriptMembersFollowTheEvent) {
  auto has = [](const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; };
  std::string suspend = MakePowerEventScript(kPowerSuspend);
  EXPECT_TRUE(has(suspend, "suspend : true,"));
  EXPECT_TRUE(has(suspend, "resumeSuspend : false,"));
  EXPECT_FALSE(has(suspend, "monitorPowerOn"));
  EXPECT_EQ(suspend.rfind("(function(){  if(typeof(app.onSystemEvent) == 'function'){", 0), 0u);

  EXPECT_TRUE(has(MakePowerEventScript(kPowerSettingChange, true), "monitorPowerOn : true,"));
  EXPECT_FALSE(has(MakePowerEventScript(kPowerSettingChange), "monitorPowerOn"));
  // For an unknown event even a supplied second argument adds no monitorPowerOn member.
  std::string unknown = MakePowerEventScript(1234, false);
  EXPECT_FALSE(has(unknown, ": true"));
  EXPECT_FALSE(has(unknown, "monitorPowerOn"));

  // Declared before the monitor, whose callback refers to it, so it is destroyed after the
  // monitor.
  std::vector<uint32_t> events;
  PowerMonitor monitor([&](uint32_t e) { events.push_back(e); }, "disabled:");
  monitor.OnPrepareForSleep(true);
  // One wake-up reports two events, automatic first; the call after Stop adds none, which makes
  // three in all.
  monitor.OnPrepareForSleep(false);
  monitor.Stop();
  monitor.OnPrepareForSleep(true);
  EXPECT_EQ(events, (std::vector<uint32_t>{kPowerSuspend, kPowerResumeAutomatic, kPowerResumeSuspend}));
}
