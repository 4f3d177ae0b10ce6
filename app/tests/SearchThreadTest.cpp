// The window keeps answering while loggers are searched: with the program's
// search runner the registry searches leave the main loop, which turns on
// this thread with a 2 ms timer, while two logger searches asked for at once
// run on simulated loggers at real pace.
#include "app/Program.h"
#include "app/ScriptFunctions.h"
#include "app/UiThread.h"
#include "app/tests/MainLoopProbe.h"
#include "bridge/JsManager.h"
#include "com/jobs/DeviceJobs.h"
#include "sim/Scenario.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using apptest::Clock;
using apptest::LoopAnswer;
using apptest::OnTick;
using apptest::Stall;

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
  std::shared_ptr<LoopAnswer> answers[2] = {std::make_shared<LoopAnswer>(), std::make_shared<LoopAnswer>()};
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
