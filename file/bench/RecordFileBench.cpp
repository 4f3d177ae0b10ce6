// Throughput of the record-file writers: builds and saves a klx, a pv5 and a
// klz file into a temporary folder (through the whole-file sink, fsync and
// rename included) and prints samples per second. Not a test; run it on a
// Release build: file_record_bench [repetitions]
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "file/KlxFile.h"
#include "file/KlzFile.h"
#include "file/Pv5File.h"
#include "file/RecordFile.h"

using namespace quorvel::file;

namespace {

std::vector<uint8_t> Samples(size_t n) {
  std::vector<uint8_t> v(2 * n);
  for (size_t i = 0; i < n; ++i) {
    uint16_t s = static_cast<uint16_t>(1000 + (i * 37) % 600);
    v[2 * i] = static_cast<uint8_t>(s);
    v[2 * i + 1] = static_cast<uint8_t>(s >> 8);
  }
  return v;
}

// Best time in seconds of reps runs of fn.
double Best(int reps, const std::function<void()>& fn) {
  double best = 1e30;
  for (int i = 0; i < reps; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (s < best) best = s;
  }
  return best;
}

void Report(const char* what, size_t samples, size_t bytes, double seconds) {
  std::printf("%-58s %9zu samples %10zu bytes %8.2f ms %12.0f samples/s\n", what, samples, bytes,
              seconds * 1e3, samples / seconds);
}

size_t FileSize(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  long n = std::ftell(f);
  std::fclose(f);
  return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 5;
  if (reps < 1) reps = 1;
  char folderTemplate[] = "/tmp/qvbench.XXXXXX";
  const char* folder = mkdtemp(folderTemplate);
  if (!folder) return 1;
  const std::string dir = folder;

  const size_t kBinarySamples = 1000000;
  const int kChannels = 2;
  const std::vector<uint8_t> binary = Samples(kBinarySamples);

  // klx: the layout's count field holds five digits, so one channel holds
  // at most 99,999 samples; a million samples per channel are written as
  // the writer's throughput (count field at its maximum).
  {
    std::string path = dir + "/bench.klx";
    double s = Best(reps, [&] {
      KlxFile f;
      for (int c = 0; c < kChannels; ++c) {
        f.header.SetChannel(c);
        KlxCh ch;
        ch.header.SetChannelNumber(c);
        ch.header.SetInterval(1);
        ch.header.SetDataCount(99999);
        ch.data = binary;
        f.channels.push_back(std::move(ch));
      }
      SaveRecordFile(f, path);
    });
    Report("klx, 2 channels x 1,000,000 samples, saved", kChannels * kBinarySamples, FileSize(path), s);

    const size_t kValid = 99999;
    const std::vector<uint8_t> valid(binary.begin(), binary.begin() + 2 * kValid);
    s = Best(reps, [&] {
      KlxFile f;
      for (int c = 0; c < kChannels; ++c) {
        f.header.SetChannel(c);
        KlxCh ch;
        ch.header.SetChannelNumber(c);
        ch.header.SetInterval(1);
        ch.header.SetDataCount(static_cast<int>(kValid));
        ch.data = valid;
        f.channels.push_back(std::move(ch));
      }
      f.validate();
      SaveRecordFile(f, path);
    });
    Report("klx, 2 channels x 99,999 samples (largest valid), saved", kChannels * kValid, FileSize(path), s);
  }

  // pv5: a 32-bit count, a million samples per channel fit.
  {
    std::string path = dir + "/bench.pvx";
    double s = Best(reps, [&] {
      Pv5File f;
      for (int c = 0; c < kChannels; ++c) {
        f.header.SetChannel(c);
        Pv5Ch ch;
        ch.header.SetS16(pv5::kChNumber, static_cast<int16_t>(c + 1));
        ch.header.SetU32(pv5::kCount, static_cast<uint32_t>(kBinarySamples));
        ch.data = binary;
        f.channels.push_back(std::move(ch));
      }
      SaveRecordFile(f, path);
    });
    Report("pv5, 2 channels x 1,000,000 samples, saved", kChannels * kBinarySamples, FileSize(path), s);
  }

  // klz: 100,000 samples in one channel (base64 text).
  {
    const size_t kKlzSamples = 100000;
    const std::vector<uint8_t> data(binary.begin(), binary.begin() + 2 * kKlzSamples);
    std::string path = dir + "/bench.klz";
    double s = Best(reps, [&] {
      klz::KlzFile f;
      f.Data().name = "bench.klz";
      f.Data().base = {0x12345678, "model", "logger"};
      klz::KlzChData ch;
      ch.serial = 0x12345678;
      ch.model = "model";
      ch.name = "channel";
      ch.type = 13;
      ch.interval = 60;
      ch.count = static_cast<uint32_t>(kKlzSamples);
      ch.data = data;
      f.Data().channels.push_back(std::move(ch));
      f.validate();
      SaveRecordFile(f, path);
    });
    Report("klz, 1 channel x 100,000 samples, saved", kKlzSamples, FileSize(path), s);
  }

  for (const char* name : {"bench.klx", "bench.pvx", "bench.klz"}) std::remove((dir + "/" + name).c_str());
  rmdir(folder);
  return 0;
}
