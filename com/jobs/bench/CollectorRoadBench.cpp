// Whole road of a collector-family download against zero-latency simulated
// loggers (an optical cable and a collector on simulated serial ports), from
// the query (as the bridge's task runs it: the probe, arguments and save
// path, progress poller, the download, the klx file built and written, the
// answer handed back) to the saved file, next to its practical limit, the
// same work by the leanest means: on a bare worker thread
// (bench/BareWorker.h) the check that the save folder takes the new file
// (bench/Pairs.h), the command library's calls of the same download, the
// klx file's bytes packed by hand from the header and the readings they
// returned (bench/BareKlx.h; the fields the format derives by rule through
// the same record rules and time-zone reading as the road), a raw durable
// write of them and the answer's text handed back. Both write the same path;
// the benchmark fails when the files or answers differ. The two run in
// interleaved pairs; one line per road (bench/Pairs.h).
//   jobs_collector_bench [pairs]
#include "bench/BareKlx.h"
#include "bench/BareWorker.h"
#include "bench/Pairs.h"
#include "bridge/JsFunction.h"
#include "com/jobs/CollectorJobs.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "com/records/UsbRecords.h"
#include "file/QvChType.h"
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/TimeZone.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/KL7xLumCom/OpticalCable.h"
#include "sim/collector/SerialCollector.h"

#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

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

using mirel::com::BlockU16;
using mirel::com::BlockU32;

// What the limit downloads: the header and the readings' bytes.
struct Download {
  int32_t serial = 0;
  mirel::com::Header7s header{};
  std::vector<uint8_t> data;
};

// The library's calls of one download, as the job makes them.
bool LibraryAlone(const mirel::com::CollectorFamily& f, int32_t port, Download& d) {
  f.dllInit(port, f.probeBaud);
  int16_t io[2] = {0, 0};
  if (!f.speed(4) || (f.cable && !f.dllInit(port, 2400)) || !f.serialNumber(&d.serial) ||
      !f.header(io, d.header.data(), 1) || !f.speed(1))
    return false;
  if (f.cable) f.dllInit(port, 19200);
  int16_t all[2] = {0, static_cast<int16_t>(0xFFFF)};
  mirel::com::Header7s fresh{};
  uint32_t bytes = BlockU16(d.header.data(), 68);
  if (!f.cable) {
    if (!f.header(all, fresh.data(), 1)) return false;
    bytes = BlockU16(fresh.data(), 68);
  }
  d.data.reserve(bytes);
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  for (int32_t block = 0; bytes > 0; ++block) {
    const int32_t wanted = static_cast<int32_t>(std::min<uint32_t>(bytes, 1024));
    int32_t req[2] = {wanted, block};
    if (!f.rawData(req, buf, 1, wanted == static_cast<int32_t>(bytes))) return false;
    d.data.insert(d.data.end(), buf, buf + wanted);
    bytes -= static_cast<uint32_t>(wanted);
  }
  return d.data.size() == 64000;
}

// The klx file of the download: one channel, its header's fields in place.
void Pack(const Download& d, std::string& bytes) {
  namespace h = mirel::com::KL76U8Stuff;
  const uint8_t* header = d.header.data();
  qvbench::BareKlxChannel c;
  c.number = 1;
  const std::string name = h::HeaderName(header);
  c.name = name;
  c.interval = BlockU16(header, h::kInterval);
  c.count = d.data.size() / 2;
  const int64_t last = h::LastDataTime(header, quorvel::platform::UtcNowSeconds());
  c.firstTime = static_cast<uint32_t>(last - static_cast<int64_t>(c.count - 1) * c.interval);
  c.loggerType = header[h::kLoggerType];
  c.settingA = header[h::kSettingA];
  c.settingB = header[h::kSettingB];
  c.hasSerial = true;
  c.serial = static_cast<uint32_t>(d.serial);
  c.chType = header[h::kChType];
  c.limitUnit = BlockU16(header, h::kLimitSwitch) != 0 ? 'C' : 0;
  const auto& celsius = quorvel::detail::GetQvChType(13);
  c.limit1 = static_cast<int16_t>(celsius.RawToScaled16(BlockU16(header, h::kLimit1)));
  c.limit2 = static_cast<int16_t>(celsius.RawToScaled16(BlockU16(header, h::kLimit2)));
  qvbench::ReadZone(c);
  c.readings = d.data.data();
  qvbench::PackKlx({c}, bytes);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(20);
  const std::string runtime = qvbench::MakeFolder(qvbench::DiskParent(), "qv-collector-bench");
  const std::pair<const char*, std::string> places[] = {
      {"saved", qvbench::MakeFolder(qvbench::DiskParent(), "qv-collector-bench-saves")},
      {"saved in memory", qvbench::MakeFolder(qvbench::MemoryParent(), "qv-collector-bench-saves")},
  };
  setenv("QUORVEL_RUNTIME_DIR", runtime.c_str(), 1);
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
      {"collector-family download road, optical cable KL76U8 (32000 readings)", mirel::com::kKL76U8Family, 3,
       R"({"com":1,"descr":"","model":"KL-76U8","name":"","port":3})"},
      {"collector-family download road, collector KL73DCi (32000 readings)", mirel::com::kKL73DCiFamily, 4,
       R"({"com":1,"descr":"","model":"KL-73DCi","name":"","port":4})"},
  };
  // The limit's buffers are made for each download, as the road's are.
  qvbench::BareWorker worker;
  for (const Road& r : roads) {
    for (const auto& [place, saves] : places) {
      const std::string name = std::string(r.name) + ", " + place;
      if (!qvbench::Selected(name)) continue;
      mirel::com::CollectorGetRecord job(r.family, "bench");
      const std::string request = std::string(R"({"comInfo":)") + r.comInfo +
                                  R"(,"mode":"all","onProgressID":"p")" + R"(,"save":{"path":")" + saves +
                                  R"(/bench","overwrite":true}})";
      auto road = [&] {
        std::string text;
        if (!qvbench::RunQuery(job, request, text) ||
            text.find(R"("save":{"isSuccess":true)") == std::string::npos)
          qvbench::Fail(name + ": the download failed: " + text);
        return text;
      };
      const std::string path = saves + "/bench.klx";
      const std::string answer = R"({"comInfo":)" + std::string(r.comInfo) +
                                 R"(,"isSuccess":true,"save":{"isSuccess":true,"path":)" +
                                 picojson::value(path).serialize() + "}}";
      auto limit = [&] {
        return worker.Run([&] {
          qvbench::ProbeSaveTarget(path);
          Download d;
          std::string bytes;
          if (!LibraryAlone(r.family, r.port, d)) qvbench::Fail(name + ": the library's download failed");
          Pack(d, bytes);
          qvbench::RawDurableWrite(path, bytes);
          return answer;
        });
      };
      qvbench::CheckSameSave(name, road, limit, path);
      qvbench::PrintRoad(name, qvbench::RunPairs(pairs, 2, road, limit));
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  for (const auto& place : places) std::filesystem::remove_all(place.second, ignored);
  return 0;
}
