// The whole road of one download against its fair limit, on zero-latency
// simulated loggers at time scale 0. The road is the query as the bridge
// runs it (a fresh job, its task, arguments, save path, progress poller,
// the library's calls, the record worked in, the klx file built and saved
// whole, the answer); the limit is the library calls the road makes (the
// channel names and the download) plus a raw durable write (temporary
// file, sync, rename, folder sync) of the very bytes the road saved.
// Roads: full-memory downloads of both packet families, saved on disk
// (TMPDIR, else /tmp) and in memory (/dev/shm), and the query without a
// save against the download call alone. Last, the process's resident
// memory after 100 downloads against after the first.
//   jobs_whole_road_bench [pairs]
#include "bench/Pairs.h"
#include "bridge/JsFunction.h"
#include "com/jobs/UsbJobs.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/packetusb/PacketLogger.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;
using qvbench::Fail;

namespace {

// The page the progress values go to: each message is made and dropped, as
// a view that hands it on would.
class Page : public mirel::cef::Browser {
 public:
  int64_t GetIdentifier() const override { return 1; }
  void SendProcessMessage(const std::string&, GVariant* args) override {
    if (args) g_variant_unref(g_variant_ref_sink(args));
  }
  size_t RunningQueryCount() const override { return 0; }
};

double ResidentMegabytes() {
  const std::string statm = qvbench::ReadWhole("/proc/self/statm");
  long pages = 0, resident = 0;
  if (std::sscanf(statm.c_str(), "%ld %ld", &pages, &resident) != 2) return 0;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

struct Family {
  const char* name;
  mirel::cef::JsQueryFunction* job;
  std::string comInfo;
  std::function<void()> names;     // the library's name read of a saving download
  std::function<void()> download;  // the library's download
  const char* extension;
};

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(31);
  const std::string runtime = qvbench::MakeFolder(qvbench::DiskParent(), "qv-jobs-bench");
  setenv("QUORVEL_RUNTIME_DIR", runtime.c_str(), 1);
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
  if (s39.Search().size() != 1 || s3.Search().size() != 1) Fail("simulated loggers not found");

  static std::vector<int16_t> a(8000), b(8000), c(8000);
  static uint8_t headers[128];
  static char name[64], n1[64], n2[64], n3[64];
  mirel::com::KL39UGetRecord job39("app.com.KL39U.getRecord");
  mirel::com::KL3UiGetRecord job3("app.com.KL3Ui.getRecord");
  const Family families[] = {
      {"three channels", &job39,
       R"({"com":1,"serial":"0C1A0039","model":"KL-39U","name":"Bench","descr":""})",
       [] {
         if (QvKl39UCom_GetMacName(0x0C1A0039, name, n1, n2, n3, 2) != 0) Fail("names");
       },
       [] {
         if (QvKl39UCom_GetRecData(0x0C1A0039, a.data(), b.data(), c.data(), headers, headers + 64, 0, 2) !=
             8000)
           Fail("library download");
       },
       "thp"},
      {"two channels", &job3, R"({"com":1,"serial":"0002A017","model":"KL-3Ui","name":"Bench","descr":""})",
       [] {
         if (QvKl3UCom_GetMacName(0x0002A017, name, n1, n2, 2) != 0) Fail("names");
       },
       [] {
         if (QvKl3UCom_GetRecData(0x0002A017, a.data(), b.data(), headers, 0, 2) != 8000)
           Fail("library download");
       },
       "klx"},
  };
  auto page = std::make_shared<Page>();
  // One query of the family, as the bridge runs it: a fresh job on a task of
  // the scheduler, the answer awaited here.
  auto query = [&](const Family& f, const std::string* folder) {
    const std::string saveMember =
        folder ? R"(,"save":{"path":")" + *folder + R"(/bench","overwrite":true})" : std::string();
    const std::string request =
        R"({"comInfo":)" + f.comInfo + R"(,"mode":"all","onProgressID":"p")" + saveMember + "}";
    std::string text;
    if (!qvbench::RunQuery(*f.job, request, text, page) ||
        (folder && text.find("\"isSuccess\":true") == std::string::npos))
      Fail("query failed: " + text);
  };

  const std::string folders[2] = {qvbench::MakeFolder(qvbench::DiskParent(), "qv-jobs-saves"),
                                  qvbench::MakeFolder(qvbench::MemoryParent(), "qv-jobs-saves")};

  // Resident memory: after the first download of the process and after 100.
  const std::string memoryRoad = "resident memory after 100 downloads (limit: after the first)";
  double first = 0, hundred = 0;
  if (qvbench::Selected(memoryRoad)) {
    query(families[0], &folders[1]);
    first = ResidentMegabytes();
    for (int i = 1; i < 100; ++i) query(families[i % 2], &folders[1]);
    hundred = ResidentMegabytes();
  }

  const char* places[2] = {"disk", "memory"};
  for (const Family& f : families) {
    for (int p = 0; p < 2; ++p) {
      const std::string road = std::string("download road, ") + f.name + ", saved (" + places[p] + ")";
      if (!qvbench::Selected(road)) continue;
      const std::string saved = folders[p] + "/bench." + f.extension;
      query(f, &folders[p]);
      const std::string bytes = qvbench::ReadWhole(saved);
      if (bytes.empty()) Fail("nothing saved");
      const std::string raw = folders[p] + "/raw." + f.extension;
      const qvbench::PairResult r = qvbench::RunPairs(
          pairs, 2, [&] { query(f, &folders[p]); },
          [&] {
            f.names();
            f.download();
            qvbench::RawDurableWrite(raw, bytes);
          });
      // The first reading's time follows the clock, so only the size is compared.
      if (qvbench::ReadWhole(saved).size() != bytes.size())
        Fail("the road saved another file the second time");
      qvbench::PrintRoad(road, r);
    }
    const std::string road = std::string("download road, ") + f.name + ", not saved";
    if (!qvbench::Selected(road)) continue;
    const qvbench::PairResult r = qvbench::RunPairs(
        pairs, 2, [&] { query(f, nullptr); }, [&] { f.download(); });
    qvbench::PrintRoad(road, r);
  }
  if (qvbench::Selected(memoryRoad)) qvbench::PrintRoad(memoryRoad, hundred, first, "MB");

  std::error_code ignored;
  for (const std::string& folder : folders) std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove_all(runtime, ignored);
  return 0;
}
