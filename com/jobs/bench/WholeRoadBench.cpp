// The whole road of one download against its fair limit, on zero-latency
// simulated loggers at time scale 0. The road is the query as the bridge
// runs it (a fresh job, its task, arguments, save path, progress poller,
// the library's calls, the record worked in, the klx file built and saved
// whole, the answer handed back); the limit is the same work by the
// leanest means: on a bare worker thread (bench/BareWorker.h) the check
// that the save folder takes the new file (bench/Pairs.h), the library
// calls the road makes (the channel names and the download), the file's
// bytes packed by hand from the readings and the header blocks the download
// returned (bench/BareKlx.h; the few fields the format derives by rule come
// from the same record rules and time-zone reading the road uses), a raw
// durable write of them (temporary file, sync, rename, folder sync) and the
// answer's text handed back to the waiting thread. Both write the same
// path; the benchmark fails when the files or answers differ.
// Roads: full-memory downloads of both packet families, saved on disk
// (TMPDIR, else /tmp) and in memory (/dev/shm), and the query without a
// save against the download and the answer alone. Then the hand-off alone
// under every road: 100 us of work run on the task scheduler, the poster
// waiting for its answer as the queries above are waited for, against the
// same work on the limits' bare worker, in this process beside the roads'
// threads. Then spaced tasks: the processor time of the whole process for
// one empty task posted 5 ms after the last (its post, run and answer, and
// whatever the pool does until the next), against the same on a pool of its
// own that never stays awake for a next task (no keep-hot): what the
// program's pool costs a query that comes alone. Last, the process's
// resident memory after 100 downloads against after the first.
//   jobs_whole_road_bench [pairs]
#include "bench/BareKlx.h"
#include "bench/BareWorker.h"
#include "bench/Pairs.h"
#include "bridge/JsFunction.h"
#include "com/jobs/UsbJobs.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "com/records/UsbRecords.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "platform/TaskScheduler.h"
#include "platform/TimeZone.h"
#include "sim/packetusb/PacketLogger.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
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

using mirel::com::BlockS16;
using mirel::com::BlockU16;
using mirel::com::BlockU32;
using Block = KL3URecTblBlock;

// What the limit downloads into: the readings and header blocks of the
// library's calls, and the channel names when saving.
struct Download {
  std::vector<int16_t> ch[3] = {std::vector<int16_t>(8000), std::vector<int16_t>(8000),
                                std::vector<int16_t>(8000)};
  Block headers[2]{};
  char name[64]{}, names[3][64]{};
  size_t count = 0;
};

// The fields both packet families' channels share, from the header block.
qvbench::BareKlxChannel Channel(const Block& block, int k, int64_t lastTime, const Download& d) {
  qvbench::BareKlxChannel c;
  c.number = k;
  c.interval = BlockU16(block.data(), Block::kInterval);
  c.firstTime = static_cast<uint32_t>(lastTime - static_cast<int64_t>(d.count - 1) * c.interval);
  c.loggerType = BlockU16(block.data(), Block::kLoggerType);
  c.settingA = block.data()[Block::kSettingA];
  c.settingB = block.data()[Block::kSettingB];
  c.readings = d.ch[k].data();
  c.count = d.count;
  qvbench::ReadZone(c);
  return c;
}

void SetScale(qvbench::BareKlxChannel& c, const mirel::com::KlxScale& scale) {
  c.scaleFlag = scale.flag;
  c.scaleWord = scale.value;
  c.scaleFactor = scale.factor;
  c.scaleOffset = scale.offset;
  c.scaleConstant = scale.constant;
}

struct Family {
  const char* name;
  mirel::cef::JsQueryFunction* job;
  std::string comInfo;  // as the answer echoes it (members in key order)
  uint32_t serial;
  std::function<void(Download&)> names;     // the library's name read of a saving download
  std::function<void(Download&)> download;  // the library's download
  // The file's bytes from what the download returned.
  std::function<void(const Download&, std::string&)> pack;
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

  mirel::com::KL39UGetRecord job39("app.com.KL39U.getRecord");
  mirel::com::KL3UiGetRecord job3("app.com.KL3Ui.getRecord");
  const Family families[] = {
      {"three channels", &job39,
       R"({"com":1,"descr":"","model":"KL-39U","name":"Bench","serial":"0C1A0039"})", 0x0C1A0039,
       [](Download& d) {
         if (QvKl39UCom_GetMacName(0x0C1A0039, d.name, d.names[0], d.names[1], d.names[2], 2) != 0)
           Fail("names");
       },
       [](Download& d) {
         const int32_t n = QvKl39UCom_GetRecData(0x0C1A0039, d.ch[0].data(), d.ch[1].data(), d.ch[2].data(),
                                                 d.headers[0].data(), d.headers[1].data(), 0, 2);
         if (n != 8000) Fail("library download");
         d.count = static_cast<size_t>(n);
       },
       [](const Download& d, std::string& bytes) {
         const Block& block = d.headers[0];
         const int64_t last = mirel::com::KL39UStuff::LastDataTime(block, quorvel::platform::UtcNowSeconds());
         std::vector<qvbench::BareKlxChannel> channels;
         for (int k = 0; k < 3; ++k) {
           qvbench::BareKlxChannel c = Channel(block, k, last, d);
           c.name = std::string_view(d.names[k], strnlen(d.names[k], sizeof d.names[k]));
           SetScale(c, mirel::com::KL39UStuff::MakeKlxScale(block, d.headers[1], k));
           c.chType = k == 0 ? block.data()[Block::kTypeCh1] : k == 1 ? block.data()[Block::kTypeCh2] : 65;
           channels.push_back(c);
         }
         qvbench::PackKlx(channels, bytes);
       },
       "thp"},
      {"two channels", &job3, R"({"com":1,"descr":"","model":"KL-3Ui","name":"Bench","serial":"0002A017"})",
       0x0002A017,
       [](Download& d) {
         if (QvKl3UCom_GetMacName(0x0002A017, d.name, d.names[0], d.names[1], 2) != 0) Fail("names");
       },
       [](Download& d) {
         const int32_t n =
             QvKl3UCom_GetRecData(0x0002A017, d.ch[0].data(), d.ch[1].data(), d.headers[0].data(), 0, 2);
         if (n != 8000) Fail("library download");
         d.count = static_cast<size_t>(n);
       },
       [](const Download& d, std::string& bytes) {
         const Block& block = d.headers[0];
         const int64_t last = mirel::com::KL3UiStuff::LastDataTime(block, quorvel::platform::UtcNowSeconds());
         // Channel names: the logger's name (from the page), then the channel's own.
         std::string names[2];
         std::vector<qvbench::BareKlxChannel> channels;
         for (int k = 0; k < 2; ++k) {
           qvbench::BareKlxChannel c = Channel(block, k, last, d);
           names[k] = "Bench";
           const std::string_view own(d.names[k], strnlen(d.names[k], sizeof d.names[k]));
           if (!own.empty()) names[k].append(" ").append(own);
           c.name = names[k];
           const int pair = k == 0 ? Block::kScale1 : Block::kScale2;
           SetScale(c, mirel::com::MakeKlxScalePair(BlockU32(block.data(), Block::kCalibTime),
                                                    BlockU16(block.data(), pair),
                                                    BlockS16(block.data(), pair + 2)));
           c.hasSerial = true;
           c.serial = 0x0002A017;
           c.chType = static_cast<uint8_t>(mirel::com::KL3UiStuff::GetChType(0x0002A017, k));
           channels.push_back(c);
         }
         qvbench::PackKlx(channels, bytes);
       },
       "klx"},
  };
  auto page = std::make_shared<Page>();
  auto request = [](const Family& f, const std::string* folder) {
    const std::string saveMember =
        folder ? R"(,"save":{"path":")" + *folder + R"(/bench","overwrite":true})" : std::string();
    return R"({"comInfo":)" + f.comInfo + R"(,"mode":"all","onProgressID":"p")" + saveMember + "}";
  };
  // One query of the family, as the bridge runs it: a fresh job on a task of
  // the scheduler, the answer awaited here.
  auto query = [&](const Family& f, const std::string* folder) {
    std::string text;
    if (!qvbench::RunQuery(*f.job, request(f, folder), text, page) ||
        (folder && text.find("\"isSuccess\":true") == std::string::npos))
      Fail("query failed: " + text);
    return text;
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

  // The limit's buffers are made for each download, as the road's are.
  qvbench::BareWorker worker;
  const char* places[2] = {"disk", "memory"};
  for (const Family& f : families) {
    for (int p = 0; p < 2; ++p) {
      const std::string road = std::string("download road, ") + f.name + ", saved (" + places[p] + ")";
      if (!qvbench::Selected(road)) continue;
      const std::string path = folders[p] + "/bench." + f.extension;
      const std::string pathText = picojson::value(path).serialize();  // as JSON text
      auto limit = [&] {
        return worker.Run([&] {
          qvbench::ProbeSaveTarget(path);
          Download d;
          std::string bytes;
          f.names(d);
          f.download(d);
          f.pack(d, bytes);
          qvbench::RawDurableWrite(path, bytes);
          return R"({"comInfo":)" + f.comInfo + R"(,"save":{"isSuccess":true,"path":)" + pathText + "}}";
        });
      };
      qvbench::CheckSameSave(
          road, [&] { return query(f, &folders[p]); }, limit, path);
      const qvbench::PairResult r = qvbench::RunPairs(
          pairs, 2, [&] { query(f, &folders[p]); }, limit);
      qvbench::PrintRoad(road, r);
    }
    const std::string road = std::string("download road, ") + f.name + ", not saved";
    if (!qvbench::Selected(road)) continue;
    auto limit = [&] {
      return worker.Run([&] {
        Download d;
        f.download(d);
        return R"({"comInfo":)" + f.comInfo + "}";
      });
    };
    if (qvbench::OneSide().empty() && query(f, nullptr) != limit())
      Fail(road + ": the limit does not give the same answer");
    const qvbench::PairResult r = qvbench::RunPairs(
        pairs, 2, [&] { query(f, nullptr); }, limit);
    qvbench::PrintRoad(road, r);
  }
  const std::string handOffRoad = "thread hand-off alone (100 us of work)";
  if (qvbench::Selected(handOffRoad)) {
    auto work = [] {
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until) {
      }
      return std::string("{}");
    };
    auto project = [&] {
      auto waiter = std::make_shared<qvbench::AnswerWaiter>();
      quorvel::platform::TaskScheduler::Default().Post([&work, waiter] { waiter->Deliver(true, 0, work()); });
      std::string text;
      waiter->Wait(text);
    };
    const qvbench::PairResult r = qvbench::RunPairs(pairs * 4, 8, project, [&] { worker.Run(work); });
    qvbench::PrintRoad(handOffRoad, r);
  }
  const std::string spacedRoad =
      "spaced empty tasks, 5 ms apart (processor time of each; limit: the pool without keep-hot)";
  if (qvbench::Selected(spacedRoad)) {
    quorvel::platform::TaskScheduler sleeping(std::chrono::seconds(10), std::chrono::microseconds(0));
    auto spaced = [](quorvel::platform::TaskScheduler& pool) {
      auto waiter = std::make_shared<qvbench::AnswerWaiter>();
      pool.Post([waiter] { waiter->Deliver(true, 0, "{}"); });
      std::string text;
      waiter->Wait(text);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    auto project = [&] { spaced(quorvel::platform::TaskScheduler::Default()); };
    auto limit = [&] { spaced(sleeping); };
    qvbench::PrintRoad(spacedRoad, qvbench::RunPairs(std::max(pairs, 60), 4, project, limit, qvbench::CpuMs));
  }
  if (qvbench::Selected(memoryRoad)) qvbench::PrintRoad(memoryRoad, hundred, first, "MB");

  std::error_code ignored;
  for (const std::string& folder : folders) std::filesystem::remove_all(folder, ignored);
  std::filesystem::remove_all(runtime, ignored);
  return 0;
}
