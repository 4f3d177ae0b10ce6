// Full-memory downloads through the command library's serial-cable exports
// (the main program's sequence: header kept open, 1024-byte blocks, the last
// closing the port) against a zero-latency simulated cable, next to the bare
// exchange of the same bytes through the same serial transport (the wake
// byte before the header's request, each request out on purged queues, its
// reply's head and then its data and sum in, the head and sum checked and
// the data kept): the practical limit.
// The two run in interleaved pairs; one line per road (bench/Pairs.h).
//   kl7x_download_bench [pairs]
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/Pairs.h"
#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/collector/QvW7_CmnRSDLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/KL7xLumCom/OpticalCable.h"

namespace {

constexpr int32_t kPort = 3;
constexpr uint32_t kBytes = 64000;  // a full memory: 32000 readings

std::vector<uint8_t> Frame(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> f;
  f.reserve(data.size() + 7);
  for (uint8_t b : {uint8_t{0x01}, command, sub, static_cast<uint8_t>(data.size()), uint8_t{0}})
    f.push_back(b);
  for (uint8_t b : data) f.push_back(b);
  uint32_t sum = 0;
  for (uint8_t b : f) sum += b;
  f.push_back(static_cast<uint8_t>(sum));
  f.push_back(static_cast<uint8_t>(sum >> 8));
  return f;
}

// The library's download: false when a call fails or the bytes differ.
bool LibraryDownload(const std::vector<uint8_t>& expected) {
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  if (!QvKL76C_Get7sHeader_LumCom(io, &header, 1)) return false;
  uint32_t bytes = static_cast<uint32_t>(header.bytes[68] | header.bytes[69] << 8);
  std::vector<uint8_t> data;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  for (int32_t block = 0; bytes > 0; ++block) {
    const int32_t wanted = static_cast<int32_t>(std::min<uint32_t>(bytes, 1024));
    int32_t req[2] = {wanted, block};
    if (!QvKL76C_Get7sRawData_LumCom(req, buf, 1, wanted == static_cast<int32_t>(bytes))) return false;
    data.insert(data.end(), buf, buf + wanted);
    bytes -= static_cast<uint32_t>(wanted);
  }
  return data == expected;
}

// A reply of `data` bytes: its head (start byte, that length) and its 16-bit
// byte sum (low byte first) over everything before it.
bool ReplyMatches(const uint8_t* reply, size_t data) {
  if (reply[0] != 0x01 || static_cast<size_t>(reply[3] | reply[4] << 8) != data) return false;
  const size_t size = 5 + data + 2;
  uint32_t sum = 0;
  for (size_t i = 0; i + 2 < size; ++i) sum += reply[i];
  return reply[size - 2] == static_cast<uint8_t>(sum) && reply[size - 1] == static_cast<uint8_t>(sum >> 8);
}

// Each request goes out on queues emptied first (a stray byte of an earlier
// exchange would otherwise be taken for the reply); every implementation of
// the cable's link purges both before it writes.
bool Send(const uint8_t* bytes, int32_t n) {
  QvW7RS_WKLFlushComm(0);
  QvW7RS_WKLFlushComm(1);
  return QvW7RS_WKLWriteComm(bytes, n) > 0;
}

// A reply is read as its head and then the data and sum the head announces:
// nothing else tells a reader how long the reply is, and the transport's read
// completes only on the count asked for.
bool ReadReply(int32_t timeoutMs, uint8_t* reply, size_t data) {
  if (QvW7RS_WKLReadComm(timeoutMs, reply, 5, 10) != 1) return false;
  const int32_t announced = reply[3] | reply[4] << 8;
  return static_cast<size_t>(announced) == data &&
         QvW7RS_WKLReadComm(timeoutMs, reply + 5, announced + 2, 10) == 1 && ReplyMatches(reply, data);
}

// The same frames bare through the transport, each reply's sum checked and
// its data kept, as any reader of the frames must; the data are compared
// with what the logger holds, as the library's side is.
bool BareExchange(const std::vector<uint8_t>& expected) {
  if (QvW7RS_WKLOpenComm(kPort, 8192, 8192, 19200) != 1) return false;
  const uint8_t wake = 0x00;
  const auto header = Frame(0x40, 0, {0, 0});
  uint8_t reply[1100];
  bool ok = Send(&wake, 1) && Send(header.data(), static_cast<int32_t>(header.size())) &&
            ReadReply(2000, reply, 64);
  const auto block = Frame(0x41, 0x06, {0, 0});
  std::vector<uint8_t> data;
  for (uint32_t at = 0; ok && at < kBytes; at += 1024) {
    const size_t n = std::min<uint32_t>(kBytes - at, 1024);
    ok = Send(block.data(), static_cast<int32_t>(block.size())) && ReadReply(5000, reply, n);
    data.insert(data.end(), reply + 5, reply + 5 + n);
  }
  QvW7RS_WKLCloseComm();
  return ok && data == expected;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? std::max(1, atoi(argv[1])) : qvbench::Pairs(30);
  const char* road = "collector-family command library, serial optical cable download (64000 bytes)";
  if (!qvbench::Selected(road)) return 0;
  char runtime[] = "/tmp/qv-kl7x-bench-XXXXXX";
  if (!mkdtemp(runtime)) return 1;
  setenv("QUORVEL_RUNTIME_DIR", runtime, 1);
  quorvel::platform::SetTimeScale(0);

  quorvel::sim::CollectorLoggerConfig c;
  c.serial = (20u << 17) | 1;
  c.modelCode = 20;
  c.name = "Bench";
  c.start = "20261201080000";
  for (uint32_t i = 0; i < kBytes; ++i) c.data.push_back(static_cast<uint8_t>(i * 7 + i / 256));
  auto logger = std::make_shared<quorvel::sim::CollectorLogger>(c);
  quorvel::serial::SimSerialPorts::Instance().Attach(
      std::make_shared<quorvel::sim::SerialOpticalCable>(logger), 0x1A2B, 0x0734, kPort);
  QvKL76C_DLLInit(kPort, 19200);

  auto library = [&] {
    if (!LibraryDownload(c.data)) qvbench::Fail("library download");
  };
  auto bare = [&] {
    if (!BareExchange(c.data)) qvbench::Fail("bare exchange");
  };
  qvbench::PrintRoad(road, qvbench::RunPairs(pairs, 1, library, bare));
  return 0;
}
