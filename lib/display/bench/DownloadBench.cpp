// Full-memory downloads of the display-logger libraries against the
// zero-latency simulated logger, next to the bare exchange of the same frames
// through the USB-serial layer (request out, reply in, each reply checked as
// any reader must and its data kept, the readings sorted into the channel
// arrays): the practical limit. Rounds run in interleaved pairs; one line per
// library with the median ratio and the median times (bench/Pairs.h).
//   display_download_bench [rounds] [pty]
// With "pty" the logger is served on a pty pair through the real backend.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/ByteChecks.h"
#include "base/LittleEndian.h"
#include "bench/Pairs.h"
#include "lib/display/QvKL30UiCom.h"
#include "lib/display/QvWKL732Com.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/SerialServer.h"
#include "sim/display/DisplayLogger.h"

using quorvel::sim::DisplayLogger;
using quorvel::sim::DisplayLoggerConfig;
using quorvel::sim::DisplayModel;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// A request frame with its byte sum.
std::vector<uint8_t> Frame(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f = {0x01, command, sub, static_cast<uint8_t>(data.size()), 0};
  for (uint8_t b : data) f.push_back(b);
  uint32_t sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

// A reply as any reader of these frames must check it: start byte, command,
// status (the header blocks), length and byte sum.
bool ReplyOk(const uint8_t* reply, int32_t received, int32_t expected, uint8_t command) {
  if (received != expected || reply[0] != 0x01 || reply[1] != command) return false;
  if (command != 0x41 && reply[2] != 0x06) return false;
  if (quorvel::Le16(reply + 3) + 7 != received) return false;
  const size_t body = static_cast<size_t>(received) - 2;
  return quorvel::Le16(reply + body) == ByteSum16({reply, body});
}

// The same frames as a download, exchanged bare, each reply checked and its
// data kept: the table blocks in `table`, the data blocks in one buffer whose
// records are sorted into the channel arrays. False when a reply fails.
bool BareExchange(int32_t port, int32_t blocks, int32_t bytes, int32_t channels, uint8_t* table,
                  std::vector<std::vector<int16_t>>& out) {
  int32_t h = 0;
  if (Qv766UsbSerialEx_OpenComm(port, 16384, 16384, 19200, &h) != 0) return false;
  uint8_t reply[2048];
  bool ok = true;
  for (uint8_t b = 0; b < 3 && ok; ++b) {
    const auto f = Frame(0x40, b, {0, 0});  // 0: the whole memory, as the library asks
    Qv766UsbSerialEx_WriteComm(h, f.data(), static_cast<int32_t>(f.size()));
    ok = ReplyOk(reply, Qv766UsbSerialEx_ReadCommWait(h, 100, reply, 71, 20), 71, 0x40);
    if (ok) std::memcpy(table + 64 * b, reply + 5, 64);
  }
  std::vector<uint8_t> buffer(static_cast<size_t>(bytes));
  const auto next = Frame(0x41, 0x06, {});
  uint8_t counter = 0;  // each block's counter follows the one before
  for (int32_t k = 0; k < blocks && ok; ++k) {
    const int32_t size = k == blocks - 1 ? bytes - 1024 * (blocks - 1) : 1024;
    Qv766UsbSerialEx_WriteComm(h, next.data(), static_cast<int32_t>(next.size()));
    ok = ReplyOk(reply, Qv766UsbSerialEx_ReadCommWait(h, 1000, reply, size + 7, 50), size + 7, 0x41) &&
         (k == 0 || reply[2] == counter);
    counter = static_cast<uint8_t>(reply[2] + 1);
    if (ok) std::memcpy(buffer.data() + 1024 * static_cast<size_t>(k), reply + 5, static_cast<size_t>(size));
  }
  Qv766UsbSerialEx_CloseComm(h);
  const size_t recordSize = 2 * static_cast<size_t>(channels);
  for (size_t r = 0; ok && r < buffer.size() / recordSize; ++r)
    for (int32_t c = 0; c < channels; ++c)
      out[static_cast<size_t>(c)][r] = static_cast<int16_t>(quorvel::Le16(&buffer[r * recordSize + 2 * c]));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(40);
  const bool pty = argc > 2 && std::strcmp(argv[2], "pty") == 0;
  char folder[] = "/tmp/qv-display-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", folder, 1);
  quorvel::platform::SetTimeScale(0);  // the protocol's pauses take no time

  struct Case {
    const char* name;
    DisplayModel model;
    int32_t channels;
    uint16_t product;
  } cases[] = {{"display library, 8000 readings (QvWKL732Com, 4 channels)", DisplayModel::WKL732, 4, 0x0732},
               {"display library, 8000 readings (QvKl30UiCom, 3 channels)", DisplayModel::KL30Ui, 3, 0x0300}};
  for (const Case& c : cases) {
    const std::string road = std::string(c.name) + (pty ? " on a pty pair" : "");
    if (!qvbench::Selected(road)) continue;
    DisplayLoggerConfig config;
    config.model = c.model;
    config.serial = (c.channels == 4 ? 96u : 7u) << 17 | 0x42;
    config.records = DisplayLogger::MakeRecords(c.channels, 8000);
    auto logger = std::make_shared<DisplayLogger>(config);
    const quorvel::serial::BridgeIds ids{0x2F1D, c.product};
    quorvel::serial::SetBridgeIds(DisplayLogger::LibraryName(c.model), ids);
    std::unique_ptr<quorvel::sim::SerialServer> server;
    int32_t port = 0;
    auto& ports = quorvel::serial::SimSerialPorts::Instance();
    ports.Clear();
    if (pty) {
      server = std::make_unique<quorvel::sim::SerialServer>(logger);
      port = quorvel::serial::DeclarePort(server->Node(), ids.vendorId, ids.productId, 0x08);
    } else {
      port = ports.Attach(logger, ids.vendorId, ids.productId);
    }
    uint32_t serial = 0;
    int16_t model = 0;
    char names[32];
    const int32_t found = c.channels == 4
                              ? QvWKL732Com_GetConctMachInfo(port, &serial, &model, names, names + 8)
                              : QvKl30UiCom_GetConctMachInfo(port, &serial, &model, names);
    if (found != 0) {
      std::fprintf(stderr, "%s: identification failed (%d)\n", c.name, found);
      return 1;
    }
    const int32_t bytes = 8000 * 2 * c.channels;
    const int32_t blocks = (bytes + 1023) / 1024;
    std::vector<std::vector<int16_t>> data(4, std::vector<int16_t>(8000));
    DisplayRecTbl table, bareTable;
    std::vector<std::vector<int16_t>> bareData(4, std::vector<int16_t>(8000));
    std::vector<double> library, bare;
    for (int i = 0; i < rounds; ++i) {
      auto t = Clock::now();
      const int32_t n = c.channels == 4 ? QvWKL732Com_GetRecData(serial, data[0].data(), data[1].data(),
                                                                 data[2].data(), data[3].data(), &table, 0)
                                        : QvKl30UiCom_GetRecData(serial, data[0].data(), data[1].data(),
                                                                 data[2].data(), &table, 0);
      const double lib = Seconds(t);
      t = Clock::now();
      const bool ok = BareExchange(port, blocks, bytes, c.channels, bareTable.data(), bareData);
      const double raw = Seconds(t);
      logger->ClearTranscript();
      if (n != 8000 || !ok || bareData != data) {
        std::fprintf(stderr, "%s: round %d failed (%d, %d)\n", c.name, i, n, ok);
        return 1;
      }
      library.push_back(lib * 1e3);
      bare.push_back(raw * 1e3);
    }
    qvbench::PrintRoad(road, qvbench::FromTimes(library, bare));
    if (server) quorvel::serial::ForgetPort(server->Node());
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
