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
#include <mutex>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kLoggers = 10;

// The answer, handed to the main loop's thread.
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
  void EndWithoutAnswer() override { Deliver(false, 0, "ended without an answer"); }
  bool Done() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }
  bool Ok(std::string& text) {
    std::lock_guard lock(m_mutex);
    text = m_text;
    return m_ok;
  }

 private:
  std::mutex m_mutex;
  bool m_done = false, m_ok = false;
  std::string m_text;
};

struct Stall {
  Clock::time_point last;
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
    auto answer = std::make_shared<Answer>();
    picojson::value request;
    picojson::parse(request, "{}");
    std::shared_ptr<mirel::cef::JsQueryFunction> query(job.Clone());
    Stall stall{Clock::now()};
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
