// Whole road of a collector-family download against zero-latency simulated
// loggers (an optical cable and a collector on simulated serial ports), from
// the query (as the bridge's task runs it: the probe, arguments and save
// path, progress poller, the download, the klx or pv5 file written, the
// answer) to the saved file, next to the command library's calls of the
// same download alone. Rounds run in interleaved pairs; the medians and
// their ratio are printed.
//   jobs_collector_bench [rounds]
#include "bridge/JsFunction.h"
#include "com/jobs/CollectorJobs.h"
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/CollectorLogger.h"
#include "sim/OpticalCable.h"
#include "sim/SerialCollector.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Ms(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

quorvel::sim::CollectorLoggerConfig Config(uint32_t serial, uint8_t kind, uint8_t chType) {
  quorvel::sim::CollectorLoggerConfig c;
  c.serial = serial;
  c.modelCode = static_cast<uint16_t>((serial >> 17) & 0x7F);
  c.name = "Bench";
  c.start = "20261201080000";
  c.kind = kind;
  c.chType = chType;
  for (int i = 0; i < 32000; ++i) {
    const uint16_t v = static_cast<uint16_t>(1000 + (i * 7) % 300);
    c.data.push_back(static_cast<uint8_t>(v));
    c.data.push_back(static_cast<uint8_t>(v >> 8));
  }
  return c;
}

// The library's calls of one download, as the job makes them.
bool LibraryAlone(const mirel::com::CollectorFamily& f, int32_t port) {
  f.dllInit(port, f.probeBaud);
  int32_t serial = 0;
  mirel::com::Header7s header{};
  int16_t io[2] = {0, 0};
  if (!f.speed(4) || (f.cable && !f.dllInit(port, 2400)) || !f.serialNumber(&serial) ||
      !f.header(io, header.data(), 1) || !f.speed(1))
    return false;
  if (f.cable) f.dllInit(port, 19200);
  int16_t all[2] = {0, static_cast<int16_t>(0xFFFF)};
  if (!f.cable && !f.header(all, header.data(), 1)) return false;
  uint32_t bytes = static_cast<uint32_t>(header[68] | header[69] << 8);
  std::vector<uint8_t> data;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  for (int32_t block = 0; bytes > 0; ++block) {
    const int32_t wanted = static_cast<int32_t>(std::min<uint32_t>(bytes, 1024));
    int32_t req[2] = {wanted, block};
    if (!f.rawData(req, buf, 1, wanted == static_cast<int32_t>(bytes))) return false;
    data.insert(data.end(), buf, buf + wanted);
    bytes -= static_cast<uint32_t>(wanted);
  }
  return data.size() == 64000;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 20;
  char runtime[] = "/tmp/qv-collector-bench-XXXXXX";
  char saves[] = "/tmp/qv-collector-bench-saves-XXXXXX";
  if (!mkdtemp(runtime) || !mkdtemp(saves)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", runtime, 1);
  quorvel::platform::SetTimeScale(0);
  mirel::cef::JsQueryFunction::Progress::SetPeriodsForTesting(200, 50);

  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.Attach(std::make_shared<quorvel::sim::SerialOpticalCable>(
                   std::make_shared<quorvel::sim::CollectorLogger>(Config((20u << 17) | 1, 80, 13))),
               0x1A2B, 0x0734, 3);
  ports.Attach(std::make_shared<quorvel::sim::SerialCollector>(
                   std::make_shared<quorvel::sim::CollectorLogger>(Config((21u << 17) | 2, 80, 13))),
               0x1A2B, 0x0733, 4);

  struct Road {
    const char* name;
    const mirel::com::CollectorFamily& family;
    int32_t port;
    const char* comInfo;
  };
  const Road roads[] = {
      {"optical cable (KL76U8), 32000 readings", mirel::com::kKL76U8Family, 3,
       R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})"},
      {"collector (KL73DCi), 32000 readings", mirel::com::kKL73DCiFamily, 4,
       R"({"com":1,"descr":"","model":"KL-73DCi","name":"","port":4})"},
  };
  std::printf("full-memory download, zero-latency simulators, %d rounds in interleaved pairs\n", rounds);
  for (const Road& r : roads) {
    mirel::com::CollectorGetRecord job(r.family, "bench");
    QvKL73C_DLLInit(4, 38400);
    std::vector<double> alone, road, unsaved, ratios;
    auto libraryRound = [&] {
      const auto start = Clock::now();
      if (!LibraryAlone(r.family, r.port)) return false;
      alone.push_back(Ms(start));
      return true;
    };
    auto queryRound = [&](bool save, std::vector<double>& times) {
      picojson::value request;
      const std::string saveMember =
          save ? std::string(R"(,"save":{"path":")") + saves + R"(/bench","overwrite":true})" : std::string();
      picojson::parse(request, std::string(R"({"comInfo":)") + r.comInfo +
                                   R"(,"mode":"all","onProgressID":"p")" + saveMember + "}");
      auto waiter = std::make_shared<Waiter>();
      auto callback = std::make_shared<mirel::cef::JsQueryCallback>(waiter, 1);
      std::shared_ptr<mirel::cef::JsQueryFunction> clone(job.Clone());
      const auto start = Clock::now();
      clone->Query(nullptr, request, callback);
      std::string text;
      if (!waiter->Wait(text) || text.find("\"isSuccess\":true") == std::string::npos) {
        std::fprintf(stderr, "query failed: %s\n", text.c_str());
        return false;
      }
      times.push_back(Ms(start));
      return true;
    };
    for (int i = 0; i < rounds; ++i) {
      // The pair's order alternates, so neither side always runs first.
      const bool ok = i % 2 == 0 ? libraryRound() && queryRound(true, road) && queryRound(false, unsaved)
                                 : queryRound(false, unsaved) && queryRound(true, road) && libraryRound();
      if (!ok) {
        std::fprintf(stderr, "round %d failed\n", i);
        return 1;
      }
      ratios.push_back(road.back() / alone.back());
    }
    std::printf(
        "%s\n  library calls alone      %8.2f ms\n  query, no save           %8.2f ms\n"
        "  query to saved file      %8.2f ms\n  ratio                    %8.2f (median of pairs)\n",
        r.name, Median(alone), Median(unsaved), Median(road), Median(ratios));
  }
  return 0;
}
