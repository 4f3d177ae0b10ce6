// One optical download through a base station against the zero-latency
// simulated station (it answers at once), next to the bare exchange of the
// same frames over the serial layer (no library, no waits), measured in
// interleaved pairs. Run at the protocol's own pace (time scale 1: the link
// library's prescribed waits, 20 ms after each header byte and 100 ms before
// each follow-up request) and with the waits skipped (time scale 0: what the
// code itself costs).
//   jobs_optical_bench [rounds]
#include "bridge/JsFunction.h"
#include "com/Tcmd.h"
#include "com/jobs/BaseStationJobs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/BaseStation.h"
#include "sim/BaseStationSerial.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t kStation = (77u << 17) | 1;
constexpr uint32_t kUnit = (66u << 17) | 1;
constexpr int32_t kRecords = 8000;  // 32000 bytes of two channels
constexpr size_t kChunk = 1024;
constexpr int32_t kPort = 1;

using Waiter = qvbench::AnswerWaiter;

double Ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Writes one request and reads its reply frame whole, without waiting in
// between beyond what the bytes take to arrive.
bool Exchange(int32_t handle, const std::vector<uint8_t>& request) {
  if (Qv766UsbSerialEx_WriteComm(handle, request.data(), static_cast<int32_t>(request.size())) < 0)
    return false;
  std::vector<uint8_t> reply(70000);
  size_t got = 0, need = 4;
  for (int spins = 0; got < need && spins < 1000000; ++spins) {
    const int32_t n = Qv766UsbSerialEx_ReadComm(handle, reply.data() + got,
                                                static_cast<int32_t>(std::min(need, reply.size()) - got));
    if (n < 0) return false;
    got += static_cast<size_t>(n);
    if (got >= 4 && need == 4) need = 4 + (reply[2] | (reply[3] << 8)) + 2;
  }
  return got == need;
}

// The bare frames of one download: the first request, then as many
// follow-ups as the data take.
bool BareDownload() {
  int32_t handle = 0;
  // The job answers before its lease closes the link: wait for the port.
  int32_t opened = -1;
  for (int i = 0; i < 1000 && opened != 0; ++i) {
    opened = Qv766UsbSerialEx_OpenComm(kPort, 16384, 16384, 38400, &handle);
    if (opened == -7) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (opened != 0) {
    std::fprintf(stderr, "bare exchange: the port did not open (%d)\n", opened);
    return false;
  }
  quorvel::com::TcmdPrms first;
  first["MODE"] = {'2'};
  first["RANGE"] = {'0'};
  quorvel::com::TcmdPrms next;
  next["MODE"] = {'9'};
  next["RANGE"] = {'0'};
  bool ok = Exchange(handle, quorvel::com::buildTcmdPrmsFrame("EISUC", first));
  const size_t parts = (static_cast<size_t>(kRecords) * 4 + kChunk - 1) / kChunk;
  for (size_t i = 0; ok && i < parts; ++i)
    ok = Exchange(handle, quorvel::com::buildTcmdPrmsFrame("EISUC", next));
  Qv766UsbSerialEx_CloseComm(handle);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  char runtime[] = "/tmp/qv-optical-bench-XXXXXX";
  char saves[] = "/tmp/qv-optical-bench-saves-XXXXXX";
  if (!mkdtemp(runtime) || !mkdtemp(saves)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", runtime, 1);

  auto station = std::make_shared<quorvel::sim::BaseStation>(kStation, "Bench", "");
  quorvel::sim::SimRemoteUnit unit;
  unit.serial = kUnit;
  unit.name = "Bench";
  unit.deviceName = "Bench unit";
  unit.ch2Type = 208;
  unit.Generate(kRecords);
  station->SetWindowUnit(unit);
  station->SetChunkSize(kChunk);
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.Attach(std::make_shared<quorvel::sim::SerialTFrameDevice>(station), 0x0F76, 0x0766, kPort);
  quorvel::serial::SetBridgeIds("QvWKL766Comm", {0x0F76, 0});
  quorvel::serial::SetBridgeIds("WKL766", {0x0F76, 0x0766});
  auto& registry = mirel::com::ComRegistry::Instance();
  registry.EnsureExecutorFactory([] { return std::make_shared<mirel::com::ExecutorFactory766>(); });
  mirel::com::SearchUsbWKL766 searcher;
  if (searcher.Search().size() != 1) {
    std::fprintf(stderr, "simulated station not found\n");
    return 1;
  }
  mirel::com::WKL766GetRecordViaOptical job("app.com.WKL766.getRecordViaOptical");

  auto download = [&] {
    picojson::value request;
    picojson::parse(
        request,
        R"({"comInfo":{"com":1,"serial":"009A0001","model":"WKL-766C","name":"","descr":"","port":1},)"
        R"("mode":"all","onProgressID":"p","save":{"path":")" +
            std::string(saves) + R"(/bench","overwrite":true}})");
    auto waiter = std::make_shared<Waiter>();
    auto callback = std::make_shared<mirel::cef::JsQueryCallback>(waiter, 1);
    std::shared_ptr<mirel::cef::JsQueryFunction> clone(job.Clone());
    clone->Query(nullptr, request, callback);
    std::string text;
    if (!waiter->Wait(text) || text.find("\"isSuccess\":true") == std::string::npos)
      std::fprintf(stderr, "download failed: %s\n", text.c_str());
  };

  std::printf(
      "optical download of %d two-channel records (%d bytes in parts of %zu), zero-latency station,\n"
      "%d interleaved pairs (ms: median; ratio: median of the pairs' ratios)\n",
      kRecords, kRecords * 4, kChunk, rounds);
  for (double scale : {1.0, 0.0}) {
    quorvel::platform::SetTimeScale(scale);
    std::vector<double> road, bare, ratio;
    for (int i = 0; i < rounds; ++i) {
      auto start = Clock::now();
      download();
      road.push_back(Ms(start));
      // The job answers before its lease closes the link: the port is free a moment later.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      start = Clock::now();
      if (!BareDownload()) std::fprintf(stderr, "bare exchange failed\n");
      bare.push_back(Ms(start));
      ratio.push_back(road.back() / std::max(bare.back(), 1e-3));
    }
    std::printf(
        "time scale %.0f:\n  job to saved klz file    %9.2f\n  bare frame exchange      %9.2f\n"
        "  ratio                    %9.1f\n",
        scale, Median(road), Median(bare), Median(ratio));
  }
  return 0;
}
