// One optical download through a base station, from the query (as the
// bridge's task runs it: arguments and save path, progress, the link
// library's frames, the klz file built and written, the answer handed back)
// to the saved file, against the zero-latency simulated station with the
// protocol's waits skipped (time scale 0), next to its practical limit, the
// same work by the leanest means: on a bare worker thread
// (bench/BareWorker.h) the check that the save folder takes the new file
// (bench/Pairs.h), the bare exchange of the same request frames over the
// serial layer (each request after the purges every send of the link makes,
// each reply read whole, its sum and status checked and its data
// taken out of its parameters, as any reader of the frames must), the
// same klz document written from the header and the records it received by
// the bare writer of bench/BareKlz.h (the whole document in one buffer, one
// durable write; the document's other texts are the road's own, read once
// from its first file, the zone's read afresh as the road reads it), and the
// answer's text handed back. Both write
// the same path; the benchmark fails when the files or answers differ.
// Interleaved pairs, one line (bench/Pairs.h).
//   jobs_optical_bench [pairs]
#include "bench/BareKlz.h"
#include "bench/BareWorker.h"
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
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr uint32_t kStation = (77u << 17) | 1;
constexpr uint32_t kUnit = (66u << 17) | 1;
constexpr int32_t kRecords = 8000;  // 32000 bytes of two channels
constexpr size_t kChunk = 1024;
constexpr int32_t kPort = 1;

// The value of `key` among a reply body's parameters (the command name,
// ':', then KEY '=' len16 value ...); false when it is absent or the body is
// broken.
bool Param(const uint8_t* body, size_t size, std::string_view key, const uint8_t*& value, size_t& n) {
  const uint8_t* end = body + size;
  const uint8_t* p = static_cast<const uint8_t*>(std::memchr(body, ':', size));
  if (!p) return false;
  for (++p; p < end;) {
    const uint8_t* equals = static_cast<const uint8_t*>(std::memchr(p, '=', static_cast<size_t>(end - p)));
    if (!equals || end - equals < 3) return false;
    const size_t length = static_cast<size_t>(equals[1] | equals[2] << 8);
    if (static_cast<size_t>(end - equals - 3) < length) return false;
    if (std::string_view(reinterpret_cast<const char*>(p), static_cast<size_t>(equals - p)) == key) {
      value = equals + 3;
      n = length;
      return true;
    }
    p = equals + 3 + length;
  }
  return false;
}

// Writes one request and reads its reply frame whole (form '2': 16-bit
// length and sum), without waiting in between beyond what the bytes take to
// arrive; checks the sum and the status (5.0) and appends the reply's data
// to `kept`. Before the request, the purges every send on this road makes,
// which are steps of the exchange (each drops what a late or cut reply left
// on the line), not a way of doing it: the base-station transport clears
// the bytes not yet sent and then those received and not read, and the link
// library's send (QvWKL766_SendComm) purges the received bytes once more, a
// failed purge failing the send.
bool Exchange(int32_t handle, const std::vector<uint8_t>& request, std::vector<uint8_t>& reply,
              std::vector<uint8_t>& kept) {
  Qv766UsbSerialEx_FlushComm(handle, 1);
  Qv766UsbSerialEx_FlushComm(handle, 0);
  if (Qv766UsbSerialEx_FlushComm(handle, 0) == 0) return false;
  if (Qv766UsbSerialEx_WriteComm(handle, request.data(), static_cast<int32_t>(request.size())) < 0)
    return false;
  // The head first, then the buffer as large as the head says.
  reply.resize(4);
  size_t got = 0, need = 4;
  for (int spins = 0; got < need && spins < 1000000; ++spins) {
    const int32_t n = Qv766UsbSerialEx_ReadComm(handle, reply.data() + got, static_cast<int32_t>(need - got));
    if (n < 0) return false;
    got += static_cast<size_t>(n);
    if (got == 4 && need == 4) {
      need = 4 + (reply[2] | (reply[3] << 8)) + 2;
      reply.resize(need);
    }
  }
  if (got != need || reply[0] != 'T') return false;
  uint32_t sum = 0;
  for (size_t i = 4; i < need - 2; ++i) sum += reply[i];
  if ((sum & 0xFFFFu) != static_cast<uint32_t>(reply[need - 2] | (reply[need - 1] << 8))) return false;
  const uint8_t* value = nullptr;
  size_t n = 0;
  if (!Param(reply.data() + 4, need - 6, "STATUS", value, n) || n != 9 ||
      std::memcmp(value, "0005", 4) != 0 || std::memcmp(value + 5, "0000", 4) != 0)
    return false;
  if (Param(reply.data() + 4, need - 6, "DATA", value, n)) kept.insert(kept.end(), value, value + n);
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

// What the bare exchange keeps: the unit's settings and name replies, the
// records' header and the records.
struct Download {
  std::vector<uint8_t> reply, unit, header, records;
};

// The road's request frames of one download, one after the other: the
// station's identity, the unit's settings and name, the first part of the
// records (their header) and as many more as the records take.
bool BareDownload(const std::vector<std::vector<uint8_t>>& frames, const std::vector<std::string>& names,
                  Download& d) {
  int32_t handle = 0;
  const int32_t opened = Qv766UsbSerialEx_OpenComm(kPort, 16384, 16384, 38400, &handle);
  if (opened != 0) {
    std::fprintf(stderr, "bare exchange: the port did not open (%d)\n", opened);
    return false;
  }
  bool ok = true, first = true;
  for (size_t i = 0; ok && i < frames.size(); ++i) {
    std::vector<uint8_t>& kept = names[i] != "EISUC" ? d.unit : first ? d.header : d.records;
    if (names[i] == "EISUC") first = false;
    ok = Exchange(handle, frames[i], d.reply, kept);
  }
  Qv766UsbSerialEx_CloseComm(handle);
  return ok && d.records.size() == static_cast<size_t>(kRecords) * 4;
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

  // The frames the road sends for one download, as the station received them.
  const auto request = [](const std::string& saves) {
    return R"({"comInfo":{"com":1,"descr":"","model":"WKL-766C","name":"","port":1,"serial":"009A0001"},)"
           R"("mode":"all","onProgressID":"p","save":{"path":")" +
           saves + R"(/bench","overwrite":true}})";
  };
  std::vector<std::vector<uint8_t>> frames;
  std::vector<std::string> names;
  {
    std::string text;
    station->ClearTranscript();
    qvbench::RunQuery(job, request(places[0].second), text);
    WaitForPort();
    names = station->Commands();
    const auto requests = station->Requests();
    for (size_t i = 0; i < names.size() && i < requests.size(); ++i) {
      quorvel::com::TcmdPrms prms;
      for (const auto& [key, value] : requests[i]) prms[key] = value;
      frames.push_back(quorvel::com::buildTcmdPrmsFrame(names[i], prms));
    }
  }

  // The limit's buffers are made for each download, as the road's are.
  qvbench::BareWorker worker;
  for (const auto& [place, saves] : places) {
    const std::string name = road + ", " + place;
    if (!qvbench::Selected(name)) continue;
    auto download = [&] {
      std::string text;
      if (!qvbench::RunQuery(job, request(saves), text) ||
          text.find("\"isSuccess\":true") == std::string::npos)
        qvbench::Fail(name + ": the download failed: " + text);
      return text;
    };
    const std::string path = saves + "/bench.klz";
    download();  // warm-up, and the document whose texts the limit writes too
    WaitForPort();
    qvbench::BareKlzDocument document = qvbench::ReadKlzTexts(qvbench::ReadWhole(path));
    if (document.channels.size() != 2)
      qvbench::Fail(name + ": the road's document has another number of channels");
    const std::string answer =
        R"({"comInfo":{"com":1,"descr":"","model":"WKL-766C","name":"","port":1,"serial":"009A0001"},)"
        R"("isSuccess":true,"save":{"isSuccess":true,"path":)" +
        picojson::value(path).serialize() + "}}";
    auto limit = [&] {
      return worker.Run([&] {
        qvbench::ProbeSaveTarget(path);
        Download d;
        if (!BareDownload(frames, names, d)) qvbench::Fail(name + ": the bare exchange failed");
        qvbench::WriteDownloadKlz(path, document, d.records, d.header, true);
        return answer;
      });
    };
    qvbench::CheckSameSave(
        name,
        [&] {
          std::string text = download();
          WaitForPort();
          return text;
        },
        limit, path, [&](const std::string& saved) { document = qvbench::ReadKlzTexts(saved); });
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
