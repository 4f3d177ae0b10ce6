// Fuzz target: a device whose replies and data packets come from the input,
// driving the enumeration, block reads and both downloads. The input is
// byte 0: which export; then chunks of [flags, size, size bytes]: flags bit 0
// keeps the data management number of the input (else the request's is
// echoed), bit 1 keeps the command byte (else echoed); size is taken modulo 65.
#include <stdlib.h>

#include <vector>

#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "lib/packetusb/tests/ScriptedDevice.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "tests/support/ProcessTempFolder.h"

namespace {

using replyfuzz::Chunk;
using replyfuzz::ScriptedDevice;

constexpr uint32_t kSerial = 0x0002A017;

std::shared_ptr<ScriptedDevice> Setup() {
  static bool once = [] {
    const std::string& folder = qvtest::ProcessTempFolder("packetusb-fuzz");
    if (!folder.empty()) setenv("QUORVEL_RUNTIME_DIR", folder.c_str(), 1);
    quorvel::platform::SetTimeScale(0);
    return true;
  }();
  (void)once;
  auto& bus = quorvel::vusb::SimBus::Instance();
  bus.Clear();
  auto device = std::make_shared<ScriptedDevice>();
  bus.Attach(device);
  // Enumerate with a well-formed identity so the serial is known.
  uint8_t x[64] = {'X', 0, 6}, five[64] = {'5', 0, 6}, w[64] = {'W', 0, 6}, name[64] = {'N'};
  x[12] = 0x17;
  x[13] = 0xA0;
  x[14] = 0x02;
  for (auto* reply : {x, five, w}) device->chunks.push_back({0, std::vector<uint8_t>(reply, reply + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(name, name + 64)});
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
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  // Each library needs the serial entered; the identity chunks serve one
  // enumeration, so the other library gets its own.
  const bool three = data[0] & 1;
  if (three) {
    if (QvKl39UCom_GetConctMachInfo(0, &serial, &code, name, 2) != 0) return 0;
  } else if (QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2) != 0) {
    return 0;
  }
  // The enumeration took its chunks; the script queues the rest.
  device->chunks.clear();
  device->ClearTranscript();
  for (auto& c : script) device->chunks.push_back(std::move(c));

  static std::vector<int16_t> a(8000), b(8000), c(8000);
  uint8_t headers[128], block[128];
  char n1[32], n2[16], n3[16], n4[16];
  switch ((data[0] >> 1) % 4) {
    case 0:
      if (three)
        QvKl39UCom_GetRecData(kSerial, a.data(), b.data(), c.data(), headers, headers + 64, 0, 2);
      else
        QvKl3UCom_GetRecData(kSerial, a.data(), b.data(), headers, 0, 2);
      break;
    case 1:
      if (three)
        QvKl39UCom_GetRecTbl2(kSerial, block, block + 64, 2);
      else
        QvKl3UCom_GetRecTbl2(kSerial, block, 2);
      break;
    case 2:
      if (three)
        QvKl39UCom_GetMacName(kSerial, n1, n2, n3, n4, 2);
      else
        QvKl3UCom_GetMacName(kSerial, n1, n2, n3, 2);
      break;
    default: {
      uint8_t history[120];
      if (three)
        QvKl39UCom_GetHistory(kSerial, history, 2);
      else
        QvKl3UCom_GetHistory(kSerial, history, 2);
      break;
    }
  }
  return 0;
}
