// The klz writers against their practical limit: the bare writer of
// bench/BareKlz.h, which writes the same document (byte for byte, checked)
// into one buffer with a branch-free base64 and stores it by one durable
// write (temporary file, sync, rename, folder sync). Roads:
//   klz libQvFl.so (disk|memory): the path-form export of a Wi-Fi/LAN
//     logger download, two channels of samples/2 readings;
//   klz main program (disk|memory): the main program's own writer
//     (KlzFile saved whole), two channels of samples/2 readings.
// "disk" writes into TMPDIR (else /tmp), "memory" into /dev/shm.
//
// Usage: QvFlBench [samples] [pairs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BareKlz.h"
#include "bench/Pairs.h"
#include "file/KlzFile.h"
#include "file/RecordFile.h"
#include "lib/QvFl/QvFl.h"
#include "lib/QvFl/tests/Fixtures.h"

using namespace qvfl_test;
using qvbench::Fail;

namespace {

std::string Hex8(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", v);
  return text;
}

// ---- libQvFl.so: the path-form export of a Wi-Fi/LAN logger

// The document the library writes for the fixture, spelled out by hand.
void BareLibraryDocument(const std::string& path, const KL3wfUSB& k) {
  qvbench::BareKlzDocument d;
  d.encoding = "utf-8";
  d.version = "1.22";
  d.name = path.substr(path.rfind('/') + 1);
  d.baseSerial = Hex8(uint32_t(k.id));
  d.baseModel = "KL-34wf";
  d.baseName = k.name;
  const Samples* data[2] = {&k.ch1, &k.ch2};
  const std::string tags[2] = {k.ch1Name, k.ch2Name};
  for (int c = 0; c < 2; ++c) {
    qvbench::BareKlzChannel ch;
    ch.serial = d.baseSerial;
    ch.model = "KL-34wf";
    ch.tag = tags[c];
    ch.name = k.name;
    ch.num = std::to_string(c + 1);
    ch.timeDiff = "540";
    ch.stdBias = "0";
    ch.dstBias = "60";
    ch.timeZone = "JST";
    ch.type = "13";
    ch.unixTime = std::to_string(k.lastUnixTime - int64_t(data[c]->size() - 1) * 60);
    ch.dataId = "17";
    ch.interval = "60";
    ch.count = std::to_string(data[c]->size());
    ch.data = reinterpret_cast<const uint8_t*>(data[c]->data());
    ch.dataSize = data[c]->size() * 2;
    ch.recordProp = k.recTbl.data();
    ch.recordPropSize = k.recTbl.size();
    d.channels.push_back(std::move(ch));
  }
  qvbench::WriteKlz(path, d, true);
}

KL3wfUSB LibraryFixture(size_t samples) {
  KL3wfUSB k;
  k.id = int32_t(IdOf(9, 0x0009));
  k.name = "Line1";
  k.ch1Name = "T1";
  k.ch2Name = "T2";
  PutU16(k.recTbl, 0, 60);
  PutU16(k.recTbl, 10, 17);
  k.recTbl[32] = 13;
  k.recTbl[33] = 13;
  for (size_t i = 0; i < samples / 2; ++i) {
    k.ch1.push_back(uint16_t(1000 + i % 500));
    k.ch2.push_back(uint16_t(1200 + i % 300));
  }
  k.lastUnixTime = 1600000000;
  return k;
}

// ---- the main program's own writer

namespace klz = quorvel::file::klz;

klz::KlzFile MainFixture(size_t samples) {
  klz::KlzFile f;
  klz::KlzFileData& d = f.Data();
  d.name = "bench.klz";
  d.author = "bench";
  d.base = {0x1A2B3C4D, "KL-3wb", "Line1"};
  d.group.name = "Group";
  for (int c = 0; c < 2; ++c) {
    klz::KlzChData ch;
    ch.serial = 0x1A2B3C4D;
    ch.model = "KL-3wb";
    ch.tag = std::string(1, 'T') + char('1' + c);
    ch.name = "Line1";
    ch.num = c;
    ch.timeDiff = 540;
    ch.stdBias = 0;
    ch.dstBias = 60;
    ch.timeZone = "JST";
    ch.type = 13;
    ch.unixTime = 1600000000;
    ch.dataId = 17;
    ch.interval = 60;
    ch.count = uint32_t(samples / 2);
    for (size_t i = 0; i < samples / 2; ++i) {
      const uint16_t v = uint16_t(1000 + (i * (c + 3)) % 700);
      ch.data.push_back(uint8_t(v));
      ch.data.push_back(uint8_t(v >> 8));
    }
    ch.upperLimit = std::make_shared<const uint16_t>(1300);
    ch.recordProp.assign(64, uint8_t(c + 1));
    d.channels.push_back(std::move(ch));
  }
  return f;
}

// The main program's document by hand.
void BareMainDocument(const std::string& path, const klz::KlzFileData& f) {
  qvbench::BareKlzDocument d;
  d.encoding = "UTF-8";
  d.version = "1.26";
  d.name = f.name;
  d.author = f.author;
  d.hasAuthor = true;
  d.hasGroup = true;
  d.baseSerial = Hex8(f.base.serial);
  d.baseModel = f.base.model;
  d.baseName = f.base.name;
  d.groupName = f.group.name;
  for (const klz::KlzChData& c : f.channels) {
    qvbench::BareKlzChannel ch;
    ch.serial = Hex8(c.serial);
    ch.model = c.model;
    ch.tag = c.tag;
    ch.name = c.name;
    ch.num = std::to_string(c.num + 1);
    ch.timeDiff = std::to_string(c.timeDiff);
    ch.stdBias = std::to_string(c.stdBias);
    ch.dstBias = std::to_string(c.dstBias);
    ch.timeZone = c.timeZone;
    ch.type = std::to_string(c.type);
    ch.unixTime = std::to_string(c.unixTime);
    ch.dataId = std::to_string(c.dataId);
    ch.interval = std::to_string(c.interval);
    ch.count = std::to_string(c.count);
    ch.data = c.data.data();
    ch.dataSize = c.data.size();
    ch.upperLimit = c.upperLimit ? std::to_string(*c.upperLimit) : std::string();
    ch.lowerLimit = c.lowerLimit ? std::to_string(*c.lowerLimit) : std::string();
    ch.scaleExpr = c.scaleExpr;
    ch.recordProp = c.recordProp.data();
    ch.recordPropSize = c.recordProp.size();
    d.channels.push_back(std::move(ch));
  }
  qvbench::WriteKlz(path, d, false);
}

// Runs one road pair in `folder` and checks that both sides wrote the same bytes.
void Road(const std::string& road, const std::string& folder, int pairs,
          const std::function<void(const std::string&)>& project,
          const std::function<void(const std::string&)>& bare, bool sameName) {
  if (!qvbench::Selected(road)) return;
  const std::string a = folder + "/project.klz", b = folder + (sameName ? "/bare/project.klz" : "/bare.klz");
  std::filesystem::create_directories(folder + "/bare");
  project(a);
  bare(b);
  std::string pa = qvbench::ReadWhole(a), pb = qvbench::ReadWhole(b);
  if (pa.empty() || pa != pb) Fail(road + ": the limit does not write the same document");
  const qvbench::PairResult r = qvbench::RunPairs(
      pairs, 1, [&] { project(a); }, [&] { bare(b); });
  qvbench::PrintRoad(road, r);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t samples = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1000000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : qvbench::Pairs(21);

  const KL3wfUSB k = LibraryFixture(samples);
  Time time;
  time.bias = -540;
  time.daylightBias = -60;
  time.name = L"JST";
  klz::KlzFile mainFile = MainFixture(samples);

  struct Place {
    const char* label;
    std::string parent;
  } places[] = {{"disk", qvbench::DiskParent()}, {"memory", qvbench::MemoryParent()}};
  for (const Place& place : places) {
    const std::string folder = qvbench::MakeFolder(place.parent, "qv-klz-bench");
    // The library names the file after the path: the bare loop writes the
    // same name in a folder of its own.
    Road(
        std::string("klz libQvFl.so (") + place.label + ")", folder, pairs,
        [&](const std::string& path) {
          const std::wstring wide(path.begin(), path.end());
          if (QvFlCreateKlzRecordedDataKL3wfUSB(wide.c_str(), &time, &k, L"utf-8") != 0)
            Fail("export failed");
        },
        [&](const std::string& path) { BareLibraryDocument(path, k); }, true);
    Road(
        std::string("klz main program (") + place.label + ")", folder, pairs,
        [&](const std::string& path) { quorvel::file::SaveRecordFile(mainFile, path); },
        [&](const std::string& path) { BareMainDocument(path, mainFile.Data()); }, false);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
