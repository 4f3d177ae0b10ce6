// The binary record files against their practical limit: a file object that
// holds two channels of 99,999 samples (the most a klx channel's count can
// say) saved whole (temporary file, sync, rename, folder sync), next to a
// raw write() of the same bytes under the same policy. Roads: klx and pv5,
// each on disk (TMPDIR, else /tmp) and in memory (/dev/shm), and a small
// file of each (two channels of 12,000 samples, about 48 KB, the size of a
// logger's download) where a save's fixed costs weigh most.
//   file_record_bench [pairs]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/Pairs.h"
#include "file/KlxFile.h"
#include "file/Pv5File.h"
#include "file/RecordFile.h"

using namespace quorvel::file;

namespace {

constexpr size_t kSamples = 99999;
constexpr size_t kSmallSamples = 12000;
constexpr int kChannels = 2;

std::vector<uint8_t> SampleBytes(size_t n, int channel) {
  std::vector<uint8_t> v(2 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint16_t s = static_cast<uint16_t>(1000 + (i * (37 + channel)) % 600);
    v[2 * i] = static_cast<uint8_t>(s);
    v[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  return v;
}

KlxFile MakeKlx(size_t samples) {
  KlxFile f;
  for (int c = 0; c < kChannels; ++c) {
    f.header.SetChannel(c);
    KlxCh ch;
    ch.header.SetChannelNumber(c);
    ch.header.SetName("bench");
    ch.header.SetInterval(60);
    ch.header.SetU32(klx::kLoggerType, 1079);
    ch.header.SetU8(klx::kFlag1, 0xFF);
    ch.header.SetU8(klx::kFlag2, 0xFF);
    ch.header.SetU8(klx::kFlag3, 0xFF);
    ch.header.SetU8(klx::kChType, 13);
    ch.header.SetTimeZone(TimeZoneInfo(-540, 0, -60, L"JST", false));
    ch.header.SetDataCount(static_cast<int>(samples));
    ch.data = SampleBytes(samples, c);
    f.channels.push_back(std::move(ch));
  }
  f.validate();
  return f;
}

Pv5File MakePv5(size_t samples) {
  Pv5File f;
  for (int c = 0; c < kChannels; ++c) {
    f.header.SetChannel(c);
    Pv5Ch ch;
    ch.header.SetS16(pv5::kChNumber, static_cast<int16_t>(c + 1));
    ch.header.SetU32(pv5::kLoggerType, 1124);
    ch.header.SetU8(pv5::kKind, c == 0 ? 32 : 5);
    ch.header.SetU32(pv5::kCount, static_cast<uint32_t>(samples));
    ch.data = SampleBytes(samples, c);
    f.channels.push_back(std::move(ch));
  }
  f.validate();
  return f;
}

void Road(const std::string& road, const std::string& folder, const char* extension, IRecordFile& file,
          int pairs) {
  if (!qvbench::Selected(road)) return;
  const std::string project = folder + "/project." + extension, raw = folder + "/raw." + extension;
  SaveRecordFile(file, project);
  const std::string bytes = qvbench::ReadWhole(project);
  if (bytes.empty()) qvbench::Fail(road + ": nothing saved");
  const qvbench::PairResult r = qvbench::RunPairs(
      pairs, 1, [&] { SaveRecordFile(file, project); }, [&] { qvbench::RawDurableWrite(raw, bytes); });
  if (qvbench::ReadWhole(raw) != bytes) qvbench::Fail(road + ": the limit wrote other bytes");
  qvbench::PrintRoad(road, r);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::atoi(argv[1]) : qvbench::Pairs(31);
  KlxFile klxFile = MakeKlx(kSamples), smallKlx = MakeKlx(kSmallSamples);
  Pv5File pv5File = MakePv5(kSamples), smallPv5 = MakePv5(kSmallSamples);
  struct Place {
    const char* label;
    std::string parent;
  } places[] = {{"disk", qvbench::DiskParent()}, {"memory", qvbench::MemoryParent()}};
  for (const Place& place : places) {
    const std::string folder = qvbench::MakeFolder(place.parent, "qv-record-bench");
    Road(std::string("klx (") + place.label + ")", folder, "klx", klxFile, pairs);
    Road(std::string("pv5 (") + place.label + ")", folder, "pvx", pv5File, pairs);
    Road(std::string("klx small, 48 KB (") + place.label + ")", folder, "klx", smallKlx, 4 * pairs);
    Road(std::string("pv5 small, 48 KB (") + place.label + ")", folder, "pvx", smallPv5, 4 * pairs);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  return 0;
}
