// The window keeps answering while loggers are searched: with the program's
// search runner the registry searches leave the main loop, which turns on
// this thread with a 2 ms timer, while two logger searches asked for at once
// run on simulated loggers at real pace.
#include "app/Program.h"
#include "app/ScriptFunctions.h"
#include "app/UiThread.h"
#include "bridge/JsManager.h"
#include "com/jobs/DeviceJobs.h"
#include "sim/Scenario.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// Three loggers whose searches take about a second each at real pace: one
// on vendor USB, one display logger on its USB-serial bridge, one in the
// optical window of a base station.
constexpr const char* kScenario = R"({"timeScale": 1, "devices": [
  {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A017", "name": "Cold box",
   "channels": ["Inside", "Outside"], "interval": 300, "start": "20261210120000", "records": 10},
  {"family": "serial-display", "model": "WKL732", "serial": "00C00123", "name": "Lab",
   "channels": ["T", "H", "L", "U"], "interval": 60, "start": "20261201000000", "records": 10},
  {"family": "base-station", "model": "WKL-766C", "serial": "009A0001", "name": "Hall", "descr": "",
   "window": {"serial": "00840001", "name": "Cold", "deviceName": "Cold room", "interval": 600, "channels": 2, "records": 10}}
]})";

class Answer : public mirel::cef::AnswerSink {
 public:
  void Deliver(bool ok, int32_t, const std::string& text) override {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
      m_ok = ok;
      m_text = text;
    }
    g_main_context_wakeup(nullptr);
  }
  void EndWithoutAnswer() override { Deliver(false, 0, "no answer"); }
  bool Done() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }
  // "ok:<text>" or "fail:<text>".
  std::string Outcome() {
    std::lock_guard lock(m_mutex);
    return (m_ok ? "ok:" : "fail:") + m_text;
  }

 private:
  std::mutex m_mutex;
  bool m_done = false, m_ok = false;
  std::string m_text;
};

struct Stall {
  Clock::time_point last = Clock::now();
  double longest = 0;  // ms
};

gboolean OnTick(gpointer data) {
  auto& stall = *static_cast<Stall*>(data);
  const auto now = Clock::now();
  stall.longest =
      std::max(stall.longest, std::chrono::duration<double, std::milli>(now - stall.last).count());
  stall.last = now;
  return G_SOURCE_CONTINUE;
}

std::string Serials(const std::string& outcome) {
  picojson::value value;
  const std::string text = outcome.substr(outcome.find(':') + 1);
  if (!picojson::parse(value, text).empty() || !value.is<picojson::array>()) return outcome;
  std::string serials;
  for (const auto& r : value.get<picojson::array>()) serials += r.get("serial").to_str() + " ";
  return serials;
}

TEST(AppSearchThread, TheMainLoopKeepsTurningWhileSearchesRun) {
  qvtest::TempFolder folder("search-thread");
  ASSERT_TRUE(qvtest::WriteFile(folder / "scenario.json", kScenario));
  ASSERT_EQ(quorvel::sim::ScenarioTimeScale(folder / "scenario.json"), 1);
  qvtest::EnvGuard env;
  env.Set("QUORVEL_SIM", folder / "scenario.json");
  qvtest::PrivateRuntimeFolder runtime;

  mirel::cef::InitUiThread();
  mirel::cef::JsManager manager;
  mirel::cef::JsRegistrar registrar(manager);
  mirel::cef::RegisterJsFunctions(registrar);
  mirel::cef::InstallSearchRunner();
  mirel::com::JsSearchLogger job("app.com.searchLogger");

  picojson::value request;
  picojson::parse(request, "{}");
  Stall stall;
  const guint tick = g_timeout_add(2, OnTick, &stall);
  // The second search waits for the first one's registry searches, step by
  // step; both find the same loggers.
  std::shared_ptr<Answer> answers[2] = {std::make_shared<Answer>(), std::make_shared<Answer>()};
  std::shared_ptr<mirel::cef::JsQueryFunction> queries[2];
  for (int i = 0; i < 2; ++i) {
    queries[i].reset(job.Clone());
    queries[i]->Query(nullptr, request, std::make_shared<mirel::cef::JsQueryCallback>(answers[i], i + 1));
  }
  const auto start = Clock::now();
  while (!answers[0]->Done() || !answers[1]->Done()) g_main_context_iteration(nullptr, TRUE);
  const double took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  OnTick(&stall);
  g_source_remove(tick);
  mirel::com::SetFrameThreadRunner(nullptr);

  for (auto& answer : answers) EXPECT_EQ(Serials(answer->Outcome()), "00840001 00C00123 0002A017 ");
  // Each search takes seconds at this pace; the loop never waited more than
  // a fraction of one.
  EXPECT_GT(took, 1000);
  EXPECT_LT(stall.longest, 400) << "searches took " << took << " ms";
}

}  // namespace
