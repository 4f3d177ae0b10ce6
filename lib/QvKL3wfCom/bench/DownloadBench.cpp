// Full-memory downloads of the Wi-Fi/LAN library against zero-latency
// simulated loggers, each next to the bare exchange of the same packets or
// frames through the driver layer alone, each reply checked and its data
// kept as any reader must (the practical limit of the road).
// Library and bare runs alternate; one line per road with the median of the
// per-pair ratios and the median times (bench/Pairs.h).
// Usage: kl3wf_bench [pairs]
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"
#include "bench/Pairs.h"
#include "lib/QvKL3wfCom/KL3wfLayouts.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/QvKL3wfCom/WifiBridgeDevice.h"
#include "sim/QvKL3wfCom/WifiLogger.h"
#include "sim/QvKL3wfCom/WifiScenario.h"

namespace {

// A run that fails ends the benchmark.
std::function<void()> Checked(const char* what, std::function<bool()> run) {
  return [what, run = std::move(run)] {
    if (!run()) qvbench::Fail(what);
  };
}

// The readings of two-channel records (two little-endian values each) in
// the channel arrays, as the library splits them.
void Split(const std::vector<uint8_t>& data, int16_t* ch1, int16_t* ch2) {
  for (size_t r = 0; r < data.size() / 4; ++r) {
    ch1[r] = static_cast<int16_t>(quorvel::Le16(&data[4 * r]));
    ch2[r] = static_cast<int16_t>(quorvel::Le16(&data[4 * r + 2]));
  }
}

// The vendor-USB download's packets with nothing of the library but what any
// reader must do: the request with its data number, the reply checked
// (number echoed, size, command, status), every streamed packet received
// whole, the header kept and the data split into the channel arrays.
// The number of records, -1 when an exchange fails.
int32_t BareVendorDownload(int32_t index, uint8_t* header, int16_t* ch1, int16_t* ch2) {
  if (QvKl3UComEx_OpenDevice(index) != 0) return -1;
  static uint16_t number = 0;
  uint8_t request[64] = {'A'};
  request[8] = 2;
  quorvel::PutLe16(request + 6, ++number);
  uint8_t packet[64];
  int32_t size = 0;
  bool ok = QvKl3UComEx_SndData(index, request, 64) >= 0 &&
            QvKl3UComEx_RcvData(index, packet, 2, &size, 0) >= 0 && size == 64 &&
            quorvel::Le16(packet + 6) == number && packet[0] == 'A' && packet[2] == 0x06;
  const int32_t packets = ok ? quorvel::Le16(packet + 4) : 0;
  const int32_t bytes = ok ? quorvel::Le16(packet + 8) : 0;
  ok = ok && packets >= 2 && bytes >= 64 && bytes <= 64 * packets;
  std::vector<uint8_t> data;
  data.reserve(ok ? static_cast<size_t>(bytes - 64) : 0);
  for (int32_t k = 1; ok && k <= packets; ++k) {
    ok = QvKl3UComEx_RcvData(index, packet, 2, &size, k) >= 0 && size == 64;
    if (k == 1)
      std::memcpy(header, packet, 64);
    else
      data.insert(data.end(), packet,
                  packet + std::min<size_t>(64, static_cast<size_t>(bytes - 64) - data.size()));
  }
  QvKl3UComEx_CloseDevice(index);
  if (!ok) return -1;
  Split(data, ch1, ch2);
  return static_cast<int32_t>(data.size() / 4);
}

// One frame and its whole reply through the USB-serial layer alone: purge,
// write, read until the reply's announced length is in, and check the reply
// as any reader of the frames has to: its start byte, its command, its
// status (but in a block's reply, where that byte is no status) and its CRC.
bool BareFrame(int32_t handle, uint8_t command, uint8_t sub, const uint8_t* data, size_t size,
               std::vector<uint8_t>& reply) {
  std::vector<uint8_t> frame(5 + size + 2);
  frame[0] = 0x01;
  frame[1] = command;
  frame[2] = sub;
  frame[3] = static_cast<uint8_t>(size);
  frame[4] = static_cast<uint8_t>(size >> 8);
  if (size) std::memcpy(&frame[5], data, size);
  const uint16_t crc = quorvel::Crc16Xmodem(std::span<const uint8_t>(frame.data(), 5 + size));
  frame[5 + size] = static_cast<uint8_t>(crc >> 8);
  frame[6 + size] = static_cast<uint8_t>(crc);
  if (Qv766UsbSerialEx_FlushComm(handle, 0) == 0) return false;
  if (Qv766UsbSerialEx_WriteComm(handle, frame.data(), static_cast<int32_t>(frame.size())) < 0) return false;
  reply.assign(5, 0);
  size_t got = 0, want = 5;
  for (int idle = 0; got < want && idle < 100000;) {
    const int32_t n = Qv766UsbSerialEx_ReadComm(handle, reply.data() + got, static_cast<int32_t>(want - got));
    if (n > 0) {
      got += static_cast<size_t>(n);
      idle = 0;
    } else {
      ++idle;
    }
    if (got == 5 && want == 5) {
      want = 5 + (reply[3] | reply[4] << 8) + 2;
      reply.resize(want);
    }
  }
  if (got != want || reply[0] != 0x01 || reply[1] != command || (command != 'A' && reply[2] != 0x06))
    return false;
  const uint16_t check = quorvel::Crc16Xmodem(std::span<const uint8_t>(reply.data(), want - 2));
  return reply[want - 2] == static_cast<uint8_t>(check >> 8) &&
         reply[want - 1] == static_cast<uint8_t>(check);
}

// The bridge download's frames with nothing of the library but what any
// reader must do: the table request and every block through the USB-serial
// layer, each reply checked, the table kept, the count of records it
// announces bounded by the caller's arrays (twice the count asked for), and
// the blocks' records split into the channel arrays. The number of records,
// -1 when a frame fails.
int32_t BareBridgeDownload(int32_t port, uint32_t requested, uint8_t* table, int16_t* ch1, int16_t* ch2) {
  int32_t handle = 0;
  if (Qv766UsbSerialEx_OpenComm(port, 0x4000, 0x4000, 38400, &handle) != 0) return -1;
  uint8_t count[4] = {static_cast<uint8_t>(requested), static_cast<uint8_t>(requested >> 8), 0, 0};
  std::vector<uint8_t> reply;
  bool ok = BareFrame(handle, 0x40, 0, count, 4, reply) && reply.size() == 7 + 128;
  if (ok) std::memcpy(table, reply.data() + 5, 128);
  const uint32_t records = ok ? quorvel::Le32(table + quorvel::kl3wf::KL3ARecTbl::kRecordCount) : 0;
  ok = ok && records > 0 && records <= 2 * requested;
  std::vector<uint8_t> data;
  data.reserve(4 * records);
  for (uint32_t b = 0; ok && b < (4 * records + 1023) / 1024; ++b) {
    ok = BareFrame(handle, 'A', 0, nullptr, 0, reply) &&
         reply.size() - 7 == std::min<size_t>(1024, 4 * records - data.size());
    if (ok) data.insert(data.end(), reply.begin() + 5, reply.end() - 2);
  }
  Qv766UsbSerialEx_CloseComm(handle);
  if (!ok) return -1;
  Split(data, ch1, ch2);
  return static_cast<int32_t>(data.size() / 4);
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(31);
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
  std::vector<int16_t> ch1(8000), ch2(8000), bare1(8000), bare2(8000);
  uint8_t header[64], bareHeader[64];
  const char* vendorRoad = "Wi-Fi/LAN vendor USB, full memory (8000 records, 502 packets)";
  if (qvbench::Selected(vendorRoad)) {
    const auto vendor = qvbench::RunPairs(
        pairs, 1,
        Checked("the library's vendor-USB download",
                [&] {
                  const bool ok =
                      QvKL3wfCom_GetRecData(kSerial, ch1.data(), ch2.data(), header, 0, 2) == 8000;
                  logger->ClearTranscript();
                  logger->ClearRequests();
                  return ok;
                }),
        Checked("the bare vendor-USB exchange", [&] {
          const bool ok = BareVendorDownload(0, bareHeader, bare1.data(), bare2.data()) == 8000;
          logger->ClearTranscript();
          logger->ClearRequests();
          return ok;
        }));
    if (bare1 != ch1 || bare2 != ch2 || std::memcmp(header, bareHeader, 64) != 0)
      qvbench::Fail("the bare vendor-USB exchange kept other readings than the library");
    qvbench::PrintRoad(vendorRoad, vendor);
  }

  // ---- bridge: 30000 records, the table and 118 blocks of 1024 bytes
  constexpr uint32_t kBridgeSerial = (29u << 17) | 0x0A01;
  constexpr uint32_t kRecords = 30000;
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.UseBridgeIds(quorvel::sim::kWifiBridgeKind, quorvel::sim::kWifiBridgeIds);
  quorvel::sim::WifiLoggerConfig bridgeConfig;
  bridgeConfig.serial = kBridgeSerial;
  bridgeConfig.ch1 = quorvel::sim::WifiRamp(0, kRecords);
  bridgeConfig.ch2 = quorvel::sim::WifiRamp(1, kRecords);
  auto bridgeLogger = std::make_shared<quorvel::sim::WifiBridgeLogger>(bridgeConfig);
  const int32_t port =
      ports.Attach(std::make_shared<quorvel::sim::WifiBridgeDevice>(bridgeLogger),
                   quorvel::sim::kWifiBridgeIds.vendorId, quorvel::sim::kWifiBridgeIds.productId, 1);
  if (port != 1 || QvKL3wfCom_GetConctMachInfo(1, &serial, &code, name, group, 2) != 0) {
    std::fprintf(stderr, "bridge enumeration failed\n");
    return 1;
  }
  std::vector<int16_t> b1(kRecords), b2(kRecords), bareB1(kRecords), bareB2(kRecords);
  uint8_t table[128], bareTable[128];
  const char* bridgeRoad = "Wi-Fi/LAN USB-serial bridge, full memory (30000 records, 119 frames)";
  if (qvbench::Selected(bridgeRoad)) {
    const auto bridge = qvbench::RunPairs(
        pairs, 1,
        Checked("the library's bridge download",
                [&] {
                  const bool ok = QvKL3wfCom_GetRecData_3A(kBridgeSerial, b1.data(), b2.data(), table,
                                                           kRecords, 2) == int32_t(kRecords);
                  bridgeLogger->ClearRequests();
                  return ok;
                }),
        Checked("the bare bridge exchange", [&] {
          const bool ok = BareBridgeDownload(port, kRecords, bareTable, bareB1.data(), bareB2.data()) ==
                          int32_t(kRecords);
          bridgeLogger->ClearRequests();
          return ok;
        }));
    if (bareB1 != b1 || bareB2 != b2 || std::memcmp(table, bareTable, 128) != 0)
      qvbench::Fail("the bare bridge exchange kept other readings than the library");
    qvbench::PrintRoad(bridgeRoad, bridge);
  }
  ports.Clear();

  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
