// Whole road of one download against zero-latency simulated loggers, from
// the query (as the bridge's task runs it: arguments, save path, progress
// poller, library download, record work, klx file written and renamed,
// answer) to the saved file, next to the library's download call alone.
//   jobs_whole_road_bench [rounds]
#include "bridge/JsFunction.h"
#include "com/jobs/UsbJobs.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/PacketLogger.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;
using Clock = std::chrono::steady_clock;

namespace {

class Waiter : public mirel::cef::AnswerSink {
 public:
  void Deliver(bool ok, int32_t, const std::string& text) override {
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_ok = ok;
    m_text = text;
    m_cv.notify_all();
  }
  void EndWithoutAnswer() override { Deliver(false, 0, "ended"); }
  bool Wait(std::string& text) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_done; });
    text = m_text;
    return m_ok;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false, m_ok = false;
  std::string m_text;
};

struct Stats {
  double min = 0, median = 0;
};

Stats Measure(int rounds, const std::function<void()>& once) {
  std::vector<double> ms;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    once();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 30;
  char runtime[] = "/tmp/qv-jobs-bench-XXXXXX";
  char saves[] = "/tmp/qv-jobs-bench-saves-XXXXXX";
  if (!mkdtemp(runtime) || !mkdtemp(saves)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", runtime, 1);
  auto& bus = quorvel::vusb::SimBus::Instance();
  quorvel::platform::SetTimeScale(0);

  PacketLoggerConfig c3;
  c3.model = PacketModel::kThreeChannel;
  c3.serial = 0x0C1A0039;
  c3.name = "Bench";
  c3.channelNames = {"A", "B", "C"};
  c3.start = "20261201080000";
  c3.samples = PacketLogger::MakeSamples(3, 8000);
  PacketLoggerConfig c2;
  c2.model = PacketModel::kTwoChannel;
  c2.serial = 0x0002A017;
  c2.machineCode = 1079;
  c2.name = "Bench";
  c2.channelNames = {"A", "B"};
  c2.start = "20261201080000";
  c2.samples = PacketLogger::MakeSamples(2, 8000);
  bus.Attach(std::make_shared<PacketLogger>(c3));
  bus.Attach(std::make_shared<PacketLogger>(c2));
  mirel::com::KL39USearchUsb s39;
  mirel::com::KL3UiSearchUsb s3;
  if (s39.Search().size() != 1 || s3.Search().size() != 1) {
    std::fprintf(stderr, "simulated loggers not found\n");
    return 1;
  }

  struct Family {
    const char* name;
    mirel::cef::JsQueryFunction* job;
    std::string comInfo;
    std::function<int32_t()> download;
  };
  static std::vector<int16_t> a(8000), b(8000), c(8000);
  static uint8_t headers[128];
  mirel::com::KL39UGetRecord job39("app.com.KL39U.getRecord");
  mirel::com::KL3UiGetRecord job3("app.com.KL3Ui.getRecord");
  const Family families[] = {
      {"three channels (8000 readings, 48000 bytes)", &job39,
       R"({"com":1,"serial":"0C1A0039","model":"KL-39U","name":"Bench","descr":""})",
       [] {
         return QvKl39UCom_GetRecData(0x0C1A0039, a.data(), b.data(), c.data(), headers, headers + 64, 0, 2);
       }},
      {"two channels (8000 readings, 32000 bytes)", &job3,
       R"({"com":1,"serial":"0002A017","model":"KL-3Ui","name":"Bench","descr":""})",
       [] { return QvKl3UCom_GetRecData(0x0002A017, a.data(), b.data(), headers, 0, 2); }},
  };

  std::printf("full-memory download, zero-latency simulator, %d rounds (ms: min / median)\n", rounds);
  for (const Family& f : families) {
    const Stats library = Measure(rounds, [&] {
      if (f.download() != 8000) std::fprintf(stderr, "library download failed\n");
    });
    auto query = [&](bool save) {
      picojson::value request;
      const std::string saveMember =
          save ? R"(,"save":{"path":")" + std::string(saves) + R"(/bench","overwrite":true})" : std::string();
      picojson::parse(
          request, R"({"comInfo":)" + f.comInfo + R"(,"mode":"all","onProgressID":"p")" + saveMember + "}");
      auto waiter = std::make_shared<Waiter>();
      auto callback = std::make_shared<mirel::cef::JsQueryCallback>(waiter, 1);
      std::shared_ptr<mirel::cef::JsQueryFunction> clone(f.job->Clone());
      clone->Query(nullptr, request, callback);
      std::string text;
      if (!waiter->Wait(text) || (save && text.find("\"isSuccess\":true") == std::string::npos)) {
        std::fprintf(stderr, "query failed: %s\n", text.c_str());
      }
    };
    const Stats unsaved = Measure(rounds, [&] { query(false); });
    const Stats road = Measure(rounds, [&] { query(true); });
    std::printf(
        "%s\n  library download alone   %7.2f / %7.2f\n  query, no save           %7.2f / %7.2f\n"
        "  query to saved file      %7.2f / %7.2f\n",
        f.name, library.min, library.median, unsaved.min, unsaved.median, road.min, road.median);
  }
  return 0;
}
