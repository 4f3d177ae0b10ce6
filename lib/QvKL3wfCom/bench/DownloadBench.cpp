// Full-memory downloads of the Wi-Fi/LAN library against zero-latency
// simulated loggers, each next to the bare exchange of the same packets or
// frames through the driver layer alone (the practical limit of the road).
// Library and bare runs alternate; the median of the per-pair ratios is the
// figure. Usage: kl3wf_bench [pairs]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/ByteChecks.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/WifiLogger.h"
#include "sim/WifiScenario.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<bool()>& run) {
  const auto start = Clock::now();
  if (!run()) {
    std::fprintf(stderr, "a run failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Figures {
  double library = 0, bare = 0, ratio = 0;
};

// Alternates the two runs `pairs` times; medians of each and of the ratios.
Figures Interleave(int pairs, const std::function<bool()>& library, const std::function<bool()>& bare) {
  std::vector<double> a, b, r;
  for (int i = 0; i < pairs; ++i) {
    const double x = Seconds(library);
    const double y = Seconds(bare);
    a.push_back(x);
    b.push_back(y);
    r.push_back(x / y);
  }
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  return {median(a), median(b), median(r)};
}

// The vendor-USB download's packets with nothing of the library: the
// request, its reply and the 501 streamed packets, straight through the driver.
bool BareVendorDownload(int32_t index, int32_t packets) {
  if (QvKl3UComEx_OpenDevice(index) != 0) return false;
  uint8_t request[64] = {'A'};
  request[8] = 2;
  bool ok = QvKl3UComEx_SndData(index, request, 64) >= 0;
  uint8_t buffer[64];
  int32_t size = 0;
  for (int32_t k = 0; ok && k <= packets; ++k) ok = QvKl3UComEx_RcvData(index, buffer, 2, &size, k) >= 0;
  QvKl3UComEx_CloseDevice(index);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : 31;
  char folder[] = "/tmp/qv-kl3wf-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", folder, 1);
  quorvel::platform::SetTimeScale(0);

  // ---- vendor USB: 8000 records, the header and 500 data packets
  constexpr uint32_t kSerial = (9u << 17) | 0x0101;
  quorvel::sim::WifiLoggerConfig config;
  config.serial = kSerial;
  config.ch1 = quorvel::sim::WifiRamp(0, 8000);
  config.ch2 = quorvel::sim::WifiRamp(1, 8000);
  auto logger = std::make_shared<quorvel::sim::WifiVendorLogger>(config);
  auto& bus = quorvel::vusb::SimBus::Instance();
  bus.Attach(logger);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128], group[128];
  if (QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2) != 0) {
    std::fprintf(stderr, "enumeration failed\n");
    return 1;
  }
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64];
  const Figures vendor = Interleave(
      pairs,
      [&] {
        const bool ok = QvKL3wfCom_GetRecData(kSerial, ch1.data(), ch2.data(), header, 0, 2) == 8000;
        logger->ClearTranscript();
        logger->ClearRequests();
        return ok;
      },
      [&] {
        const bool ok = BareVendorDownload(0, 501);
        logger->ClearTranscript();
        logger->ClearRequests();
        return ok;
      });
  std::printf(
      "vendor USB, full memory (8000 records, 502 packets): library %.2f ms, bare exchange %.2f ms, "
      "median ratio %.2f over %d pairs\n",
      vendor.library * 1e3, vendor.bare * 1e3, vendor.ratio, pairs);

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
