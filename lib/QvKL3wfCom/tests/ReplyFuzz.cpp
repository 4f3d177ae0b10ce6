// Fuzz target: a logger whose replies come from the input, driving the
// Wi-Fi/LAN library's downloads and readers on both links. Byte 0: bit 7 the
// link (set: the USB-serial bridge), the rest which export.
// Vendor USB: chunks of [flags, size, size bytes]: flags bit 0 keeps the data
// number of the input (else the request's is echoed), bit 1 keeps the
// command byte (else echoed); size is taken modulo 65; replies, data packets
// and streamed packets in turn.
// Bridge: the logger identifies itself properly; then chunks of [size high,
// size low (modulo 1300), size bytes], each the raw reply to the next frame.
#include <stdlib.h>

#include <deque>
#include <mutex>
#include <vector>

#include "base/ByteChecks.h"
#include "lib/QvKL3wfCom/QvKL3wfCom.h"
#include "lib/packetusb/tests/ScriptedDevice.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "tests/support/ProcessTempFolder.h"

namespace {

using replyfuzz::Chunk;
using replyfuzz::ScriptedDevice;

// A bridge logger: the identification answered properly ('5', 'V'), every
// later frame by the next scripted reply as it stands.
class ScriptedBridge : public quorvel::serial::SimSerialDevice {
 public:
  // Filled before the logger is attached. A frame takes the front entry; an empty entry uses up
  // its frame without an answer, and once the queue is dry the logger stays silent.
  std::deque<std::vector<uint8_t>> replies;
  // Sent low byte first in the '5' reply; the library lists the logger under this number.
  uint32_t serial = 0;

  bool Open(int32_t) override { return true; }
  void Close() override {}
  // Gathers bytes until a whole frame is there, since a frame may come in several writes. A frame
  // is five head bytes, the data and two CRC bytes, so one without data is 7 long. The CRC is not
  // checked here.
  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard lock(mutex_);
    in_.insert(in_.end(), bytes, bytes + count);
    while (in_.size() >= 7 && in_[0] == 0x01) {
      const size_t length = static_cast<size_t>(in_[3] | in_[4] << 8);
      if (in_.size() < length + 7) break;
      const uint8_t command = in_[1];
      // The frame leaves the buffer before it is answered, so a second frame in the same write is
      // handled by the next turn of the loop.
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length + 7));
      // Proper answers end with the first 'V'. Later '5' and 'V' frames get scripted replies too,
      // so the input can also disturb a repeated identification.
      if (command == 0x35 && !identified_) {
        std::vector<uint8_t> d(20, 0);
        d[0] = 29;
        // For kBridgeSerial, 0x3A0202, bytes 4 to 7 become 02 02 3A 00. The model code 29 in byte
        // 0 agrees with the serial shifted right by 17.
        for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<uint8_t>(serial >> (8 * i));
        Answer(command, d);
      } else if (command == 'V' && !identified_) {
        identified_ = true;
        // The names come without a zero byte, so the reader has to find their end by length.
        Answer(command, std::vector<uint8_t>(74, 'n'));
      } else if (!replies.empty()) {
        out_.insert(out_.end(), replies.front().begin(), replies.front().end());
        replies.pop_front();
      }
    }
    // Bytes that do not begin with the start byte are dropped whole, such as the lone zero sent
    // after a timeout; otherwise they would block the loop for later frames.
    if (!in_.empty() && in_[0] != 0x01) in_.clear();
    return true;
  }
  // Hands over what is waiting, up to max, and returns 0 when there is nothing; a long reply is
  // thus read in several calls.
  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(max, out_.size());
    std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }
  // Only 0 discards waiting replies; other values leave them in place.
  void Purge(int32_t which) override {
    std::lock_guard lock(mutex_);
    if (which == 0) out_.clear();
  }
  quorvel::serial::LatchAnswer ReadLatch(uint16_t*) override {
    return quorvel::serial::LatchAnswer::NotSupported;
  }

 private:
  // Called from Write with mutex_ held, so it must not lock it again. The frame echoes the
  // command, carries 0x06 in the status place and the length low byte first, and ends with the CRC
  // high byte first.
  void Answer(uint8_t command, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame = {0x01, command, 0x06, static_cast<uint8_t>(data.size()),
                                  static_cast<uint8_t>(data.size() >> 8)};
    frame.insert(frame.end(), data.begin(), data.end());
    const uint16_t crc = quorvel::Crc16Xmodem(frame);
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
    out_.insert(out_.end(), frame.begin(), frame.end());
  }

  std::mutex mutex_;
  std::vector<uint8_t> in_, out_;
  // Set by the first 'V' and not reset; a new input gets a new logger instead.
  bool identified_ = false;
};

constexpr uint32_t kSerial = (27u << 17) | 0x0101;  // UTF-8 names
constexpr uint32_t kBridgeSerial = (29u << 17) | 0x0202;

// Cuts the input into replies, lists the logger and runs one export. Lengths are taken high byte
// first: 05 20 is 1312, modulo 1300 gives 12. A last reply longer than the input is cut to what is
// left.
int FuzzBridge(const uint8_t* data, size_t size) {
  auto logger = std::make_shared<ScriptedBridge>();
  logger->serial = kBridgeSerial;
  for (size_t at = 1; at + 2 <= size;) {
    const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]) % 1300;
    at += 2;
    const size_t take = std::min(length, size - at);
    logger->replies.emplace_back(data + at, data + at + take);
    at += take;
  }
  // An empty vendor bus puts the bridge logger at index 0.
  quorvel::vusb::SimBus::Instance().Clear();
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.Clear();
  ports.UseBridgeIds("QvKL3wfCom", {1, 2});
  ports.Attach(logger, 1, 2, 1);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128], group[128];
  // The identification does not depend on the input, so a failure here is a finding and not a
  // rejected input.
  if (QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2) != 0) __builtin_trap();
  // Static, so that the large arrays are not allocated again for each input; they keep values from
  // earlier runs.
  static std::vector<int16_t> a(30000), b(30000);
  uint8_t table[128], log[2040], block[64];
  char list[3000], t[5][32];
  int32_t v[8];
  // The mask removes the link bit: a first byte of 0x83 gives 3 and runs GetAPInfo.
  switch ((data[0] & 0x7F) % 7) {
    case 0: {
      const int32_t n = QvKL3wfCom_GetRecData_3A(kBridgeSerial, a.data(), b.data(), table, 30000, 2);
      // A count above the arrays' size would mean that the export claims records beyond what the
      // caller asked for.
      if (n > 30000) __builtin_trap();
      break;
    }
    case 1:
      QvKL3wfCom_GetName(kBridgeSerial, t[0], t[1], t[2], t[3], 2);
      break;
    case 2:
      QvKL3wfCom_GetLog(kBridgeSerial, log, 2);
      break;
    case 3:
      QvKL3wfCom_GetAPInfo(kBridgeSerial, list, sizeof list, 2);
      break;
    case 4: {
      uint8_t valid = 0;
      QvKL3wfCom_GetCertTable(kBridgeSerial, block, &valid, 2);
      break;
    }
    case 5:
      QvKL3wfCom_GetWirelessLan(kBridgeSerial, 2, &v[0], t[0], &v[1], &v[2], &v[3], &v[4], t[1], t[2], t[3],
                                t[4], t[4], &v[5], 2);
      break;
    default:
      QvKL3wfCom_SetAutoTransmitTime(kBridgeSerial, 1, 2, 60, 0, 0, 0, 0, 0, 0, 0, 0, 2);
      break;
  }
  ports.Clear();
  return 0;
}

std::shared_ptr<ScriptedDevice> Setup() {
  // Runs once per process. The folder must be in the environment before the library looks for it,
  // and a time scale of 0 keeps timeouts from slowing the runs.
  static bool once = [] {
    const std::string& folder = qvtest::ProcessTempFolder("kl3wf-fuzz");
    if (!folder.empty()) setenv("QUORVEL_RUNTIME_DIR", folder.c_str(), 1);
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

// Bit 7 of the first byte picks the link. On the vendor link the script is cut first, then the
// logger is identified with fixed packets, and only then is the script loaded for the chosen
// export.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 0x80) {
    quorvel::platform::SetTimeScale(0);
    return FuzzBridge(data, size);
  }
  quorvel::serial::SimSerialPorts::Instance().Clear();
  std::vector<Chunk> script;
  for (size_t i = 1; i + 2 <= size;) {
    const uint8_t flags = data[i];
    // The loop condition guarantees two bytes at i, so the subtraction cannot wrap. A size byte of
    // 70 gives 5; the largest chunk is 64 bytes, a whole packet.
    const size_t n = std::min<size_t>(data[i + 1] % 65, size - i - 2);
    script.push_back({flags, std::vector<uint8_t>(data + i + 2, data + i + 2 + n)});
    i += 2 + n;
  }
  auto device = Setup();
  // A well-formed identification, so that the serial is listed: 'X' (the
  // serial), '5', 'W' and its names packet.
  uint8_t x[64] = {'X', 0, 6}, five[64] = {'5', 0, 6}, w[64] = {'W', 0, 6}, names[64] = {'N'};
  // Three bytes are enough: kSerial is 0x360101, sent as 01 01 36, and its top byte is the zero
  // already there.
  x[12] = kSerial & 0xFF;
  x[13] = (kSerial >> 8) & 0xFF;
  x[14] = (kSerial >> 16) & 0xFF;
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128], group[128];
  // Flags 0 lets the device echo the data number and the command, so the fixed packets match
  // whatever the library asks.
  device->chunks.push_back({0, std::vector<uint8_t>(x, x + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(five, five + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(w, w + 64)});
  device->chunks.push_back({0, std::vector<uint8_t>(names, names + 64)});
  if (QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2) != 0) return 0;
  // Identification packets that were not used must go, or the export under test would receive them
  // ahead of the script.
  device->chunks.clear();
  device->ClearTranscript();
  for (auto& c : script) device->chunks.push_back(std::move(c));

  static std::vector<int16_t> a(8000), b(8000);
  // The log buffer serves both GetLog and GetHistory.
  uint8_t header[64], block[64], log[768];
  char t[5][16];
  int32_t v[8];
  // Bit 7 is clear on this path, so the whole byte picks the export: 0x08 gives 2 and runs GetLog.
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
