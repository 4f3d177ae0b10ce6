// Fuzz target: a display logger whose replies come from the input. The
// logger identifies itself properly (latch and three info blocks); every
// later reply is the next chunk of the input, as raw bytes on the line. The
// library then reads the table, downloads (count from the input), and runs
// the status and settings reads of its model. Input: byte 0 bit 0 the model
// (light or CO2), byte 1 the count asked for (x 32); then chunks of [size
// high, size low (modulo 1100), size bytes].
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

#include "lib/display/Core.h"
#include "lib/display/Settings.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace {

using quorvel::display::Library;
using quorvel::display::Model;
using quorvel::display::NameOutput;

class ScriptedLogger : public quorvel::serial::SimSerialDevice {
 public:
  std::deque<std::vector<uint8_t>> replies;

  bool Open(int32_t) override { return true; }
  void Close() override {}
  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard lock(mutex_);
    in_.insert(in_.end(), bytes, bytes + count);
    // One reply per whole request frame.
    while (in_.size() >= 7 && in_[0] == 0x01) {
      const size_t length = static_cast<size_t>(in_[3] | in_[4] << 8);
      if (in_.size() < length + 7) break;
      const uint8_t command = in_[1], sub = in_[2];
      in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(length + 7));
      if (command == 0x55 && identified_ < 3) {
        ++identified_;
        Queue(InfoBlock(sub));
      } else if (!replies.empty()) {
        Queue(replies.front());
        replies.pop_front();
      }
    }
    if (!in_.empty() && in_[0] != 0x01) in_.clear();
    return true;
  }
  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard lock(mutex_);
    const size_t n = std::min(max, out_.size());
    std::copy(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    out_.erase(out_.begin(), out_.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }
  void Purge(int32_t which) override {
    std::lock_guard lock(mutex_);
    if (which == 0) out_.clear();
  }
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override {
    *value = 0x08;
    return quorvel::serial::LatchAnswer::Ok;
  }

 private:
  static std::vector<uint8_t> InfoBlock(uint8_t b) {
    std::vector<uint8_t> frame = {0x01, 0x55, 0x06, 64, 0};
    std::vector<uint8_t> data(64, 0);
    if (b == 0) data[45] = 0x42;  // serial 0x42
    frame.insert(frame.end(), data.begin(), data.end());
    uint32_t sum = 0;
    for (uint8_t x : frame) sum += x;
    frame.push_back(static_cast<uint8_t>(sum));
    frame.push_back(static_cast<uint8_t>(sum >> 8));
    return frame;
  }
  void Queue(const std::vector<uint8_t>& bytes) { out_.insert(out_.end(), bytes.begin(), bytes.end()); }

  std::mutex mutex_;
  std::vector<uint8_t> in_, out_;
  int identified_ = 0;
};

const Model kLight{"FuzzLight", 4, -14, 0, -22, -23, false, NameOutput::TwoFields, true, false, 10000};
const Model kCo2{"FuzzCo2", 3, -10, 0, -22, -23, false, NameOutput::Name32, false, false, 3000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static bool once = [] {
    quorvel::platform::SetTimeScale(0);
    return true;
  }();
  (void)once;
  const bool light = (data[0] & 1) == 0;
  auto logger = std::make_shared<ScriptedLogger>();
  for (size_t at = 2; at + 2 <= size;) {
    const size_t length = static_cast<size_t>(data[at] << 8 | data[at + 1]) % 1100;
    at += 2;
    const size_t take = std::min(length, size - at);
    logger->replies.emplace_back(data + at, data + at + take);
    at += take;
  }
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.Clear();
  ports.Attach(logger, 1, 2, 1);
  Library library(light ? kLight : kCo2);
  uint32_t serial = 0;
  int16_t model = 0;
  char names[64];
  if (library.GetConctMachInfo(1, &serial, &model, names, names + 32) != 0) __builtin_trap();
  DisplayRecTbl table;
  library.GetRecTbl(serial, &table);
  std::vector<std::vector<int16_t>> channels(4, std::vector<int16_t>(8000));
  int16_t* arrays[4] = {channels[0].data(), channels[1].data(), channels[2].data(), channels[3].data()};
  const int32_t count = data[1] * 32;
  const int32_t n = library.GetRecData(serial, arrays, &table, count);
  // Never more readings than asked for, or than 8000 when all were asked for.
  if (n > (count == 0 ? 8000 : count)) __builtin_trap();
  int16_t words[6];
  int16_t* outputs[6] = {&words[0], &words[1], &words[2], &words[3], &words[4], &words[5]};
  quorvel::display::GetCurrent(library, serial, outputs);
  int32_t x[3];
  if (light) {
    quorvel::display::GetFirmVersionLight(library, serial, &words[0], &words[1], &words[2], &words[3], &x[0],
                                          &x[1], &x[2]);
  } else {
    quorvel::display::GetAutoCalibSetting(library, serial, &x[0]);
    quorvel::display::GetAirPressureSetting(library, serial, &x[1]);
  }
  char name[32];
  quorvel::display::GetMacName(library, serial, name);
  uint8_t history[80];
  quorvel::display::GetHistory(library, serial, 1, history);
  ports.Clear();
  return 0;
}
