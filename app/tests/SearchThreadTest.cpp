// The window keeps answering while loggers are searched: with the program's
// search runner the registry searches leave the main loop. Two logger
// searches asked for at once run on simulated loggers while the main loop
// turns on this thread; the packet logger's first request is held until the
// main loop has run a callback, which a search on the main loop's thread
// would never let happen.
#include "app/Program.h"
#include "app/ScriptFunctions.h"
#include "app/UiThread.h"
#include "app/tests/MainLoopProbe.h"
#include "bridge/JsManager.h"
#include "com/jobs/DeviceJobs.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/Scenario.h"
#include "tests/support/TestSupport.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using apptest::LoopAnswer;

// Three loggers at real pace, as the program meets them: one on vendor USB,
// one display logger on its USB-serial bridge, one in the optical window of
// a base station.
constexpr const char* kScenario = R"({"timeScale": 1, "devices": [
  {"family": "packet-usb", "model": "KL3Ui", "serial": "0002A017", "name": "Cold box",
   "channels": ["Inside", "Outside"], "interval": 300, "start": "20261210120000", "records": 10},
  {"family": "serial-display", "model": "WKL732", "serial": "00C00123", "name": "Lab",
   "channels": ["T", "H", "L", "U"], "interval": 60, "start": "20261201000000", "records": 10},
  {"family": "base-station", "model": "WKL-766C", "serial": "009A0001", "name": "Hall", "descr": "",
   "window": {"serial": "00840001", "name": "Cold", "deviceName": "Cold room", "interval": 600, "channels": 2, "records": 10}}
]})";

// Stands in front of the scenario's packet logger: notes a request that
// arrives on the main loop's thread, and holds the first request until the
// main loop has run a callback posted from here (a minute guards a hang).
class LoopWatch : public quorvel::vusb::SimDevice {
 public:
  LoopWatch(std::shared_ptr<quorvel::vusb::SimDevice> inner, std::thread::id loopThread)
      : inner_(std::move(inner)), loopThread_(loopThread) {}

  bool Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  int32_t Send(const uint8_t* data, int32_t length) override {
    if (std::this_thread::get_id() == loopThread_) onLoopThread = true;
    if (!held_.exchange(true)) {
      g_idle_add(
          [](gpointer self) -> gboolean {
            auto* watch = static_cast<LoopWatch*>(self);
            std::lock_guard lock(watch->mutex_);
            watch->loopTurned_ = true;
            watch->turned_.notify_all();
            return G_SOURCE_REMOVE;
          },
          this);
      std::unique_lock lock(mutex_);
      turnedWhileHeld = turned_.wait_for(lock, std::chrono::minutes(1), [this] { return loopTurned_; });
    }
    return inner_->Send(data, length);
  }
  int32_t Receive(uint8_t* buffer, int32_t* size, int32_t timeoutSec, int32_t packetNo) override {
    return inner_->Receive(buffer, size, timeoutSec, packetNo);
  }
  int32_t VendorRequest(int32_t request) override { return inner_->VendorRequest(request); }

  std::atomic<bool> onLoopThread{false};
  std::atomic<bool> turnedWhileHeld{false};

 private:
  std::shared_ptr<quorvel::vusb::SimDevice> inner_;
  const std::thread::id loopThread_;
  std::atomic<bool> held_{false};
  std::mutex mutex_;
  std::condition_variable turned_;
  bool loopTurned_ = false;
};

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

  // The scenario's bus holds the packet logger alone; the watch takes its place.
  auto& bus = quorvel::vusb::SimBus::Instance();
  ASSERT_EQ(bus.Count(), 1);
  auto watch = std::make_shared<LoopWatch>(bus.Device(0), std::this_thread::get_id());
  bus.Clear();
  ASSERT_EQ(bus.Attach(watch), 0);

  mirel::cef::InitUiThread();
  mirel::cef::JsManager manager;
  mirel::cef::JsRegistrar registrar(manager);
  mirel::cef::RegisterJsFunctions(registrar);
  mirel::cef::InstallSearchRunner();
  mirel::com::JsSearchLogger job("app.com.searchLogger");

  picojson::value request;
  picojson::parse(request, "{}");
  // The second search waits for the first one's registry searches, step by
  // step; both find the same loggers.
  std::shared_ptr<LoopAnswer> answers[2] = {std::make_shared<LoopAnswer>(), std::make_shared<LoopAnswer>()};
  std::shared_ptr<mirel::cef::JsQueryFunction> queries[2];
  for (int i = 0; i < 2; ++i) {
    queries[i].reset(job.Clone());
    queries[i]->Query(nullptr, request, std::make_shared<mirel::cef::JsQueryCallback>(answers[i], i + 1));
  }
  while (!answers[0]->Done() || !answers[1]->Done()) g_main_context_iteration(nullptr, TRUE);
  mirel::com::SetFrameThreadRunner(nullptr);

  for (auto& answer : answers) EXPECT_EQ(Serials(answer->Outcome()), "00840001 00C00123 0002A017 ");
  EXPECT_FALSE(watch->onLoopThread.load()) << "a search talked to the logger from the main loop's thread";
  EXPECT_TRUE(watch->turnedWhileHeld.load()) << "the main loop did not turn while a search waited";
  bus.Clear();
}

}  // namespace
