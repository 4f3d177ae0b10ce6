// Whole road of a Bluetooth LE download against zero-latency simulated
// loggers (the query as the bridge's task runs it: arguments, save path,
// open, settings, the record command on the executor with progress, the klz
// file built, written and renamed, the answer handed back) next to its
// practical limit, the same work by the leanest means: on a bare worker
// thread (bench/BareWorker.h) the check that the save folder takes the new
// file (bench/Pairs.h), the bare frame exchange of the same records
// over the same device link (the same request frames, one after the other,
// no command, executor or job; each reply's status or block number checked
// as the road checks it, and each reply's CRC where the link checks frames by
// CRC), the same klz document written from the readings and the header it
// received by the bare writer of bench/BareKlz.h (the whole document in one
// buffer, one durable write; the document's other texts are the road's own,
// read once from its first file, the zone's read afresh as the road reads
// it), and the answer's text handed back. Both write the same path; the
// benchmark fails when the files or answers differ. The two run in
// interleaved pairs; one line per road (bench/Pairs.h).
//   jobs_ble_road_bench [pairs]
#include "bench/BareKlz.h"
#include "bench/BareWorker.h"
#include "bench/Pairs.h"
#include "bridge/JsFunction.h"
#include "com/BleWatcher1.h"
#include "com/Scmd.h"
#include "com/jobs/BleJobs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/bench/AnswerWaiter.h"
#include "platform/Clock.h"
#include "platform/ble/SimRadio.h"
#include "sim/ble/BleLogger.h"

#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

using quorvel::com::Bytes;

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(30);
  const std::string folder = qvbench::MakeFolder(qvbench::DiskParent(), "qv-ble-bench");
  const std::pair<const char*, std::string> places[] = {
      {"saved", folder},
      {"saved in memory", qvbench::MakeFolder(qvbench::MemoryParent(), "qv-ble-bench-saves")},
  };
  const std::string scenario = folder + "/empty.json";
  std::ofstream(scenario) << R"({"timeScale": 0, "devices": []})";
  // The process's radio is the simulated one; no protocol wait takes time.
  setenv("QUORVEL_SIM", scenario.c_str(), 1);
  setenv("QUORVEL_RUNTIME_DIR", folder.c_str(), 1);
  quorvel::platform::SetTimeScale(0);
  auto& radio = quorvel::ble::SimRadio::Instance();

  struct Road {
    const char* name;
    uint32_t serial;
    uint64_t address;
    int records;
    mirel::cef::JsQueryFunction* job;
    int checkMode;
    uint8_t headerCommand;
    Bytes headerData;
    bool libraryLayout;  // the record-file library writes its file, else the main program
    int channels;        // readings interleaved in records of this many
  };
  mirel::com::KL3wbGetRecordViaBle kl3wb("app.com.KL3wf.getRecordViaBle");
  mirel::com::KL2GetRecord kl2("app.com.KL2.getRecord");
  Road roads[] = {
      {"Bluetooth LE download road, KL-34wb (16000 records, second generation)", (26u << 17) | 0x102,
       0xC0FFEE000102, 16000, &kl3wb, quorvel::com::Scmd::CheckCrc, 0x48, Bytes{0, 0}, false, 2},
      {"Bluetooth LE download road, KL24 (16000 records, first generation)", (22u << 17) | 0x101,
       0xC0FFEE000101, 16000, &kl2, quorvel::com::Scmd::CheckSum, 0x49, Bytes{1, 0, 0, 0}, true, 1},
  };

  for (const Road& r : roads) {
    const bool any = std::any_of(std::begin(places), std::end(places), [&](const auto& place) {
      return qvbench::Selected(std::string(r.name) + ", " + place.first);
    });
    if (!any) continue;
    quorvel::sim::BleLoggerConfig c;
    c.address = r.address;
    c.serial = r.serial;
    c.name = "Bench";
    c.password = "1234";
    c.start = 1765000000;
    c.interval = 60;
    quorvel::sim::BleLogger probe(c);
    c.samples = quorvel::sim::BleLogger::MakeSamples(probe.Channels(), r.records);
    radio.Add(std::make_shared<quorvel::sim::BleLogger>(c));

    // A search puts the logger in the registry, as the page does first.
    {
      mirel::com::JsSearchBLE search("app.com.searchBLE");
      std::string text;
      qvbench::RunQuery(search, R"({"timeout":1})", text);
    }
    const auto info = mirel::com::ComRegistry::Instance().FindBleDevice(r.address);
    if (!info) {
      std::fprintf(stderr, "the simulated logger was not heard\n");
      return 1;
    }

    // The bare exchange: the same request frames over the same link, the
    // header's data and each reply's data kept. A reply's status byte is the
    // header's acknowledgement, then each block's number (from 1, in one
    // byte), as any reader of the replies checks it; where the link checks
    // frames by CRC, each reply's CRC (the last two bytes, high byte first)
    // is checked too, as the road checks it.
    const Bytes header = quorvel::com::Scmd::BuildFrame(1, r.headerCommand, 0, r.headerData, r.checkMode);
    const Bytes block = quorvel::com::Scmd::BuildFrame(1, 'A', 0, Bytes(4, 0), r.checkMode);
    auto crcOk = [&](const Bytes& reply) {
      if (r.checkMode != quorvel::com::Scmd::CheckCrc) return true;
      const size_t n = reply.size() - 2;
      const uint16_t crc = quorvel::com::Crc16(reply.data(), static_cast<int>(n));
      return reply[n] == static_cast<uint8_t>(crc >> 8) && reply[n + 1] == static_cast<uint8_t>(crc);
    };
    auto bare = [&](Bytes& headerKept, Bytes& kept) {
      auto device = quorvel::com::BleWatcher1::MakeDevice(r.address, r.serial, L"");
      device->passcode = 0x34333231;  // "1234"
      device->ObtainPlatformDevice(radio);
      device->FindService();
      device->doOpen();
      Bytes reply;
      size_t total = 0, got = 0;
      uint8_t number = 0;
      if (device->doExchange(header, reply) == 1 && reply.size() >= 7 && crcOk(reply) && reply[2] == 0x06) {
        const size_t n = quorvel::com::ReadU16(reply, 3);
        if (reply.size() >= 5 + n)
          headerKept.assign(reply.begin() + 5, reply.begin() + 5 + static_cast<std::ptrdiff_t>(n));
        total = quorvel::com::ReadU16(reply, 5 + 30);
        kept.reserve(total);
      }
      while (got < total) {
        if (device->doExchange(block, reply) != 1 || reply.size() < 7 || !crcOk(reply) ||
            reply[2] != ++number)
          break;
        const size_t n = quorvel::com::ReadU16(reply, 3);
        if (reply.size() < 5 + n) break;
        kept.insert(kept.end(), reply.begin() + 5, reply.begin() + 5 + static_cast<std::ptrdiff_t>(n));
        got += n;
      }
      device->disconnect();
      if (got != total || total == 0)
        qvbench::Fail(std::string(r.name) + ": the bare exchange got " + std::to_string(got) + " of " +
                      std::to_string(total) + " bytes");
    };

    // The limit's buffers are made for each download, as the road's are.
    qvbench::BareWorker worker;
    for (const auto& [place, saves] : places) {
      const std::string name = std::string(r.name) + ", " + place;
      if (!qvbench::Selected(name)) continue;
      const std::string comInfo =
          R"({"bluetoothAddress":)" + std::to_string(r.address) + R"(,"com":4,"password":"1234"})";
      const std::string request = R"({"comInfo":)" + comInfo +
                                  R"(,"mode":"all","onProgressID":"p","save":{"path":")" + saves +
                                  R"(/bench","overwrite":true}})";
      auto road = [&] {
        std::string text;
        if (!qvbench::RunQuery(*r.job, request, text) ||
            text.find(R"("save":{"isSuccess":true)") == std::string::npos)
          qvbench::Fail(name + ": the download failed: " + text);
        return text;
      };
      const std::string path = saves + "/bench.klz";
      road();  // warm-up, and the document whose texts the limit writes too
      qvbench::BareKlzDocument document = qvbench::ReadKlzTexts(qvbench::ReadWhole(path));
      if (document.channels.size() != static_cast<size_t>(r.channels))
        qvbench::Fail(name + ": the road's document has another number of channels");
      const std::string answer = R"({"comInfo":)" + comInfo +
                                 R"(,"isSuccess":true,"save":{"isSuccess":true,"path":)" +
                                 picojson::value(path).serialize() + "}}";
      auto limit = [&] {
        return worker.Run([&] {
          qvbench::ProbeSaveTarget(path);
          Bytes headerKept, kept;
          bare(headerKept, kept);
          qvbench::WriteDownloadKlz(path, document, kept, headerKept, r.libraryLayout);
          return answer;
        });
      };
      qvbench::CheckSameSave(name, road, limit, path,
                             [&](const std::string& saved) { document = qvbench::ReadKlzTexts(saved); });
      qvbench::PrintRoad(name, qvbench::RunPairs(pairs, 1, road, limit));
    }
    radio.Remove(r.address);
  }
  std::error_code ignored;
  for (const auto& place : places) std::filesystem::remove_all(place.second, ignored);
  return 0;
}
