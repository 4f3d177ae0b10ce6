// Fuzz target: a vendor-USB device whose replies, data packets and streamed
// packets come from the input, driving the Wi-Fi/LAN library's download and
// its readers. The input is byte 0: which export; then chunks of [flags,
// size, size bytes]: flags bit 0 keeps the data number of the input (else the
// request's is echoed), bit 1 keeps the command byte (else echoed); size is
// taken modulo 65.
#include <stdlib.h>

#include <cstring>
#include <deque>
#include <vector>

#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/VendorDevice.h"

namespace {

struct Chunk {
  uint8_t flags;
  std::vector<uint8_t> bytes;
};

class ScriptedDevice : public quorvel::sim::VendorDevice {
 public:
  std::deque<Chunk> chunks;

 protected:
  void OnPacket(const uint8_t* data, int32_t length) override {
    if (length == 64 && data[4] == 1 && data[5] == 0 && !continuation_) {
      continuation_ = true;  // the data packet of a two-packet request follows
      return;
    }
    continuation_ = false;
    if (chunks.empty()) return;
    Chunk reply = Next();
    if (!(reply.flags & 1) && reply.bytes.size() >= 8) {
      reply.bytes[6] = data[6];
      reply.bytes[7] = data[7];
    }
    if (!(reply.flags & 2) && !reply.bytes.empty()) reply.bytes[0] = data[0];
    uint8_t packet[64] = {};
    if (!reply.bytes.empty()) std::memcpy(packet, reply.bytes.data(), reply.bytes.size());
    QueueData(packet, reply.bytes.size());  // the reply as it stands, short ones included
    // A download streams the rest; a block read takes one data packet.
    const uint8_t command = data[0];
    const bool oneData = command == 'W' || command == 'U' || command == 'm' || command == 0x60;
    for (int32_t k = 1; !chunks.empty() && (command == 'A' || (oneData && k == 1)); ++k) {
      const Chunk c = Next();
      std::memset(packet, 0, 64);
      if (!c.bytes.empty()) std::memcpy(packet, c.bytes.data(), c.bytes.size());
      if (command == 'A')
        QueueStream(packet, k, c.bytes.size());
      else
        QueueData(packet, c.bytes.size());
    }
  }

 private:
  Chunk Next() {
    Chunk c = chunks.front();
    chunks.pop_front();
    return c;
  }
  bool continuation_ = false;
};

constexpr uint32_t kSerial = (27u << 17) | 0x0101;  // UTF-8 names

std::shared_ptr<ScriptedDevice> Setup() {
  static bool once = [] {
    char folder[] = "/tmp/qv-kl3wf-fuzz-XXXXXX";
    if (mkdtemp(folder)) setenv("QUORVEL_RUNTIME_DIR", folder, 1);
    quorvel::platform::SetTimeScale(0);
    return true;
  }();
  (void)once;
  auto& bus = quorvel::vusb::SimBus::Instance();
  bus.Clear();
  auto device = std::make_shared<ScriptedDevice>();
  bus.Attach(device);
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::vector<Chunk> script;
  for (size_t i = 1; i + 2 <= size;) {
    const uint8_t flags = data[i];
    const size_t n = std::min<size_t>(data[i + 1] % 65, size - i - 2);
    script.push_back({flags, std::vector<uint8_t>(data + i + 2, data + i + 2 + n)});
    i += 2 + n;
  }
  auto device = Setup();
  // A well-formed identification, so that the serial is listed: 'X' (the
  // serial), '5', 'W' and its names packet.
  uint8_t x[64] = {'X', 0, 6}, five[64] = {'5', 0, 6}, w[64] = {'W', 0, 6}, names[64] = {'N'};
  x[12] = kSerial & 0xFF;
  x[13] = (kSerial >> 8) & 0xFF;
  x[14] = (kSerial >> 16) & 0xFF;
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128], group[128];
  device->chunks.push_back({0, std::vector<uint8_t>(x, x + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(five, five + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(w, w + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(names, names + 64)});
  if (QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2) != 0) return 0;
  device->chunks.clear();
  device->ClearTranscript();
  for (auto& c : script) device->chunks.push_back(std::move(c));

  static std::vector<int16_t> a(8000), b(8000);
  uint8_t header[64], block[64], log[768];
  char t[5][16];
  int32_t v[8];
  switch (data[0] % 6) {
    case 0:
      QvKL3wfCom_GetRecData(kSerial, a.data(), b.data(), header, 0, 2);
      break;
    case 1:
      QvKL3wfCom_GetName(kSerial, t[0], t[1], t[2], t[3], 2);
      break;
    case 2:
      QvKL3wfCom_GetLog(kSerial, log, 2);
      break;
    case 3: {
      char network[32];
      QvKL3wfCom_GetWirelessLan(kSerial, 1, &v[0], network, &v[1], &v[2], &v[3], &v[4], t[0], t[1], t[2],
                                t[3], t[4], &v[5], 2);
      break;
    }
    case 4:
      QvKL3wfCom_GetRecTbl2(kSerial, block, 2);
      break;
    default:
      QvKL3wfCom_GetHistory(kSerial, log, 2);
      break;
  }
  return 0;
}
