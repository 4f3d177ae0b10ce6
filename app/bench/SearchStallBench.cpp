// The longest stall of the main loop while a logger search runs, as the
// program runs one: the program's script functions registered, its search
// runner installed, app.com.searchLogger started as the bridge starts a
// query, and the main loop turning on this thread with a 2 ms timer, whose
// longest gap between two runs is the stall. The loggers are the simulated
// ones of search-10-loggers.json at real pace. Prints one line, the longest
// stall over the searches (QV_BENCH_PAIRS of them, default 3):
//   search stall: <ms> (<n> loggers, search <s>)
// A search that fails, or finds other than the scenario's loggers, fails
// the benchmark (exit status 1).
//   app_search_stall_bench
#include "app/Program.h"
#include "app/ScriptFunctions.h"
#include "app/UiThread.h"
#include "app/tests/MainLoopProbe.h"
#include "bench/Pairs.h"
#include "bridge/JsManager.h"
#include "com/jobs/DeviceJobs.h"
#include "sim/Scenario.h"

#include <glib.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using apptest::Clock;
using apptest::LoopAnswer;
using apptest::OnTick;
using apptest::Stall;

constexpr size_t kLoggers = 10;

size_t ResultCount(const std::string& text) {
  picojson::value value;
  if (!picojson::parse(value, text).empty() || !value.is<picojson::array>()) return 0;
  return value.get<picojson::array>().size();
}

}  // namespace

int main() {
  const std::string runtime = qvbench::MakeFolder(qvbench::DiskParent(), "qv-search-bench");
  setenv("QUORVEL_RUNTIME_DIR", runtime.c_str(), 1);
  setenv("QUORVEL_SIM", QV_SEARCH_SCENARIO, 1);
  if (quorvel::sim::ScenarioTimeScale(QV_SEARCH_SCENARIO) != 1)
    qvbench::Fail("the scenario must run at real pace");

  mirel::cef::InitUiThread();
  mirel::cef::JsManager manager;
  mirel::cef::JsRegistrar registrar(manager);
  mirel::cef::RegisterJsFunctions(registrar);
  mirel::cef::InstallSearchRunner();
  mirel::com::JsSearchLogger job("app.com.searchLogger");

  const int searches = qvbench::Pairs(3);
  double longest = 0, slowest = 0;
  for (int i = 0; i < searches; ++i) {
    auto answer = std::make_shared<LoopAnswer>();
    picojson::value request;
    picojson::parse(request, "{}");
    std::shared_ptr<mirel::cef::JsQueryFunction> query(job.Clone());
    Stall stall;
    const guint tick = g_timeout_add(2, OnTick, &stall);
    const auto start = Clock::now();
    query->Query(nullptr, request, std::make_shared<mirel::cef::JsQueryCallback>(answer, 1));
    while (!answer->Done()) g_main_context_iteration(nullptr, TRUE);
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    g_source_remove(tick);
    OnTick(&stall);  // the gap up to the answer counts too

    std::string text;
    if (!answer->Ok(text)) qvbench::Fail("the search failed: " + text);
    if (ResultCount(text) != kLoggers) qvbench::Fail("the search found other loggers: " + text);
    longest = std::max(longest, stall.longest);
    slowest = std::max(slowest, took);
  }
  std::printf("search stall: %.0f ms (%zu loggers, search %.2f s)\n", longest, kLoggers, slowest);
  std::fflush(stdout);
  std::filesystem::remove_all(runtime);
  return 0;
}
