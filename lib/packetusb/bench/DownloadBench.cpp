// Full-memory downloads against zero-latency simulated loggers: packets per
// second and the library's CPU time per packet (the simulator's own share,
// measured alone, is taken off).
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/PacketLogger.h"

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;

namespace {

double ThreadCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// CPU time of the simulator alone serving one download of `packets` packets.
double SimulatorCpuPerDownload(PacketLogger& logger, int32_t packets, int rounds) {
  const double start = ThreadCpuSeconds();
  for (int i = 0; i < rounds; ++i) {
    logger.Open();
    uint8_t request[64] = {'A'};
    request[8] = 2;
    logger.Send(request, 64);
    uint8_t buffer[64];
    int32_t size = 0;
    for (int32_t k = 0; k <= packets; ++k) logger.Receive(buffer, &size, 2, k);
    logger.Close();
    logger.ClearTranscript();
  }
  return (ThreadCpuSeconds() - start) / rounds;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 50;
  char folder[] = "/tmp/qv-packetusb-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", folder, 1);
  auto& bus = quorvel::vusb::SimBus::Instance();
  quorvel::platform::SetTimeScale(0);

  PacketLoggerConfig c3;
  c3.model = PacketModel::kThreeChannel;
  c3.serial = 0x0C1A0039;
  c3.samples = PacketLogger::MakeSamples(3, 8000);
  PacketLoggerConfig c2;
  c2.model = PacketModel::kTwoChannel;
  c2.serial = 0x0002A017;
  c2.samples = PacketLogger::MakeSamples(2, 8000);
  auto three = std::make_shared<PacketLogger>(c3);
  auto two = std::make_shared<PacketLogger>(c2);
  bus.Attach(three);
  bus.Attach(two);
  uint32_t serial;
  int16_t code;
  char name[32];
  if (QvKl39UCom_GetConctMachInfo(0, &serial, &code, name, 2) != 0 ||
      QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2) != 0 ||
      QvKl3UCom_GetConctMachInfo(1, &serial, &code, name, 2) != 0) {
    std::fprintf(stderr, "enumeration failed\n");
    return 1;
  }

  std::vector<int16_t> ch1(8000), ch2(8000), ch3(8000);
  uint8_t headers[128];
  struct Case {
    const char* name;
    int32_t packets;  // reply not counted
    PacketLogger* logger;
    int32_t (*download)(int16_t*, int16_t*, int16_t*, uint8_t*);
  } cases[] = {
      {"QvKl39UCom_GetRecData (3 channels, 48000 bytes)", 2 + 750, three.get(),
       [](int16_t* a, int16_t* b, int16_t* c, uint8_t* h) {
         return QvKl39UCom_GetRecData(0x0C1A0039, a, b, c, h, h + 64, 0, 2);
       }},
      {"QvKl3UCom_GetRecData (2 channels, 32000 bytes)", 1 + 500, two.get(),
       [](int16_t* a, int16_t* b, int16_t*, uint8_t* h) {
         return QvKl3UCom_GetRecData(0x0002A017, a, b, h, 0, 2);
       }},
  };
  for (const auto& c : cases) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = ThreadCpuSeconds();
    for (int i = 0; i < rounds; ++i) {
      if (c.download(ch1.data(), ch2.data(), ch3.data(), headers) != 8000) {
        std::fprintf(stderr, "%s failed\n", c.name);
        return 1;
      }
      c.logger->ClearTranscript();
    }
    const double cpu = ThreadCpuSeconds() - cpuStart;
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double simCpu = SimulatorCpuPerDownload(*c.logger, c.packets, rounds);
    const double packets = static_cast<double>(c.packets) * rounds;
    std::printf(
        "%s: %d downloads, %.0f packets/s, %.2f us CPU per packet in all, %.2f us of it the library's\n",
        c.name, rounds, packets / wall, cpu / packets * 1e6, (cpu / rounds - simCpu) / c.packets * 1e6);
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
