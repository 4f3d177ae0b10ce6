// One optical download through a base station, from the query (as the
// bridge's task runs it: arguments and save path, progress, the link
// library's frames, the klz file written, the answer) to the saved file,
// against the zero-latency simulated station with the protocol's waits
// skipped (time scale 0), next to its practical limit: the bare exchange of
// the same frames over the serial layer (each reply read whole, its sum
// checked and its body kept, as any reader of the frames must) plus a raw
// durable write of the file the road saved. Interleaved pairs, one line
// (bench/Pairs.h).
//   jobs_optical_bench [pairs]
#include "bench/Pairs.h"
#include "bridge/JsFunction.h"
#include "com/Tcmd.h"
#include "com/jobs/BaseStationJobs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/QvWKL766Comm/BaseStationSerial.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kStation = (77u << 17) | 1;
constexpr uint32_t kUnit = (66u << 17) | 1;
constexpr int32_t kRecords = 8000;  // 32000 bytes of two channels
constexpr size_t kChunk = 1024;
constexpr int32_t kPort = 1;

// Writes one request and reads its reply frame whole (form '2': 16-bit
// length and sum), without waiting in between beyond what the bytes take to
// arrive; checks the sum and keeps the body.
bool Exchange(int32_t handle, const std::vector<uint8_t>& request, std::vector<uint8_t>& kept) {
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
  if (got != need || reply[0] != 'T') return false;
  uint32_t sum = 0;
  for (size_t i = 4; i < need - 2; ++i) sum += reply[i];
  if ((sum & 0xFFFFu) != static_cast<uint32_t>(reply[need - 2] | (reply[need - 1] << 8))) return false;
  kept.insert(kept.end(), reply.begin() + 4, reply.begin() + static_cast<std::ptrdiff_t>(need - 2));
  return true;
}

// The job answers before its lease closes the link: the port is free a
// moment later. Waited for outside the timed parts.
void WaitForPort() {
  for (int i = 0; i < 1000; ++i) {
    int32_t handle = 0;
    const int32_t opened = Qv766UsbSerialEx_OpenComm(kPort, 16384, 16384, 38400, &handle);
    if (opened == 0) Qv766UsbSerialEx_CloseComm(handle);
    if (opened != -7) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The bare frames of one download: the first request, then as many
// follow-ups as the data take.
bool BareDownload() {
  int32_t handle = 0;
  const int32_t opened = Qv766UsbSerialEx_OpenComm(kPort, 16384, 16384, 38400, &handle);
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
  std::vector<uint8_t> kept;
  bool ok = Exchange(handle, quorvel::com::buildTcmdPrmsFrame("EISUC", first), kept);
  const size_t parts = (static_cast<size_t>(kRecords) * 4 + kChunk - 1) / kChunk;
  for (size_t i = 0; ok && i < parts; ++i)
    ok = Exchange(handle, quorvel::com::buildTcmdPrmsFrame("EISUC", next), kept);
  Qv766UsbSerialEx_CloseComm(handle);
  return ok && kept.size() > static_cast<size_t>(kRecords) * 4;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(15);
  const std::string road =
      "optical download road through a base station (8000 two-channel records in parts of 1024)";
  const std::string runtime = qvbench::MakeFolder(qvbench::DiskParent(), "qv-optical-bench");
  const std::pair<const char*, std::string> places[] = {
      {"saved", qvbench::MakeFolder(qvbench::DiskParent(), "qv-optical-bench-saves")},
      {"saved in memory", qvbench::MakeFolder(qvbench::MemoryParent(), "qv-optical-bench-saves")},
  };
  setenv("QUORVEL_RUNTIME_DIR", runtime.c_str(), 1);
  quorvel::platform::SetTimeScale(0);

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
  if (searcher.Search().size() != 1) qvbench::Fail("simulated station not found");
  mirel::com::WKL766GetRecordViaOptical job("app.com.WKL766.getRecordViaOptical");

  for (const auto& [place, saves] : places) {
    const std::string name = road + ", " + place;
    if (!qvbench::Selected(name)) continue;
    const std::string request =
        R"({"comInfo":{"com":1,"serial":"009A0001","model":"WKL-766C","name":"","descr":"","port":1},)"
        R"("mode":"all","onProgressID":"p","save":{"path":")" +
        saves + R"(/bench","overwrite":true}})";
    auto download = [&] {
      std::string text;
      if (!qvbench::RunQuery(job, request, text) || text.find("\"isSuccess\":true") == std::string::npos)
        qvbench::Fail(name + ": the download failed: " + text);
    };
    download();  // warm-up, and the file the limit writes too
    WaitForPort();
    const std::string saved = qvbench::ReadWhole(saves + "/bench.klz");
    if (saved.empty()) qvbench::Fail(name + ": nothing saved");
    const std::string raw = saves + "/raw.klz";
    auto limit = [&] {
      if (!BareDownload()) qvbench::Fail(name + ": the bare exchange failed");
      qvbench::RawDurableWrite(raw, saved);
    };
    const bool onlyProject = qvbench::OneSide() == "project";
    const bool onlyLimit = qvbench::OneSide() == "limit";
    std::vector<double> project, bare;
    for (int i = 0; i < pairs; ++i) {
      if (!onlyLimit) project.push_back(qvbench::TimeMs(download));
      WaitForPort();
      if (!onlyProject) bare.push_back(qvbench::TimeMs(limit));
    }
    qvbench::PrintRoad(name, qvbench::FromTimes(project, bare));
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  for (const auto& place : places) std::filesystem::remove_all(place.second, ignored);
  return 0;
}
