// Writes the seed inputs of the reply fuzz target (ReplyFuzz.cpp) from whole
// conversations with the simulated loggers: every export the target drives,
// for both libraries, with the replies and data packets a well-behaved logger
// sends, so the fuzzer starts from complete downloads and reads.
//   packetusb_make_reply_seeds <folder>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/packetusb/PacketLogger.h"

namespace {

using quorvel::sim::PacketLogger;

// Passes everything to the logger and notes the packets it hands the host.
class Recorder : public quorvel::vusb::SimDevice {
 public:
  // Shares ownership of the logger, so it lives as long as the recorder does on the bus.
  explicit Recorder(std::shared_ptr<PacketLogger> inner) : inner_(std::move(inner)) {}
  bool Open() override { return inner_->Open(); }
  void Close() override { inner_->Close(); }
  int32_t Send(const uint8_t* data, int32_t length) override { return inner_->Send(data, length); }
  int32_t VendorRequest(int32_t request) override { return inner_->VendorRequest(request); }
  // The size is read after the inner call, when it holds the length actually received. Failed and
  // empty receives leave no entry, so a seed holds just packets with content, in the order the
  // library got them. The lock covers the list alone, not the wait inside the logger, so Take is
  // not held up by a slow receive.
  int32_t Receive(uint8_t* buffer, int32_t* size, int32_t timeoutSec, int32_t packetNo) override {
    const int32_t result = inner_->Receive(buffer, size, timeoutSec, packetNo);
    if (result >= 0 && size && *size > 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.emplace_back(buffer, buffer + *size);
    }
    return result;
  }
  // Hands over the packets noted since the last call and starts afresh. The clear is needed
  // because a moved-from vector has no guaranteed content.
  std::vector<std::vector<uint8_t>> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto out = std::move(packets_);
    packets_.clear();
    return out;
  }

 private:
  std::shared_ptr<PacketLogger> inner_;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> packets_;
};

constexpr uint32_t kSerial = 0x0002A017;  // the serial the fuzz target enumerates

// A seed is the selector byte, then for each packet a flags byte, a length byte and the data. The
// length has one byte, so it holds for packets of up to 255 bytes. A 64-byte packet thus takes 66
// bytes in the file. The result of fclose counts because buffered data may reach the disk only
// then.
bool Write(const std::string& path, uint8_t selector, const std::vector<std::vector<uint8_t>>& packets) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fputc(selector, f);
  for (const auto& p : packets) {
    // flags 3: the data management number and command byte as the logger sent them
    std::fputc(3, f);
    std::fputc(static_cast<int>(p.size()), f);
    std::fwrite(p.data(), 1, p.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
    return 2;
  }
  quorvel::platform::SetTimeScale(0);
  const char* names[] = {"data", "table", "names", "history"};
  int written = 0;
  // The loop value serves as the model switch and later as the low bit of the selector, so it has
  // to stay 0 or 1.
  for (int three = 0; three < 2; ++three) {
    // The downloads twice: a short one and one of many packets.
    for (int what = 0; what < 5; ++what) {
      // Pass 4 wraps to case 0 in the modulo below and so repeats the download with more samples.
      // Five passes for each of two models give ten seeds.
      const bool longer = what == 4;
      quorvel::sim::PacketLoggerConfig config;
      config.model =
          three ? quorvel::sim::PacketModel::kThreeChannel : quorvel::sim::PacketModel::kTwoChannel;
      config.serial = kSerial;
      config.machineCode = three ? 1096 : 1079;
      config.name = "Store room";
      config.channelNames = {"Temp", "Humid", "Light"};
      config.start = "20240131235900";
      // With three channels of two bytes each, 700 samples are 4200 bytes of data and 40 samples
      // are 240.
      config.samples = PacketLogger::MakeSamples(three ? 3 : 2, longer ? 700 : 40);
      auto logger = std::make_shared<PacketLogger>(config);
      auto recorder = std::make_shared<Recorder>(logger);
      auto& bus = quorvel::vusb::SimBus::Instance();
      // Emptying the bus puts the new recorder at index 0, which the enumeration below asks for.
      // The logger of the previous pass would otherwise still hold that place.
      bus.Clear();
      bus.Attach(recorder);
      uint32_t serial = 0;
      int16_t code = 0;
      char name[32];
      const int32_t found = three ? QvKl39UCom_GetConctMachInfo(0, &serial, &code, name, 2)
                                  : QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2);
      // The exports below address the logger by serial, so the enumeration must both succeed and
      // find this one.
      if (found != 0 || serial != kSerial) {
        std::fprintf(stderr, "enumeration failed (%d)\n", found);
        return 1;
      }
      recorder->Take();  // the fuzz target answers the enumeration itself
      // Each array holds a full memory of one channel. Being static, they are allocated once and
      // reused by the later passes.
      static std::vector<int16_t> a(8000), b(8000), c(8000);
      uint8_t headers[128], block[128], history[120];
      char n1[32], n2[16], n3[16], n4[16];
      int32_t result = -1;
      switch (what % 4) {
        case 0:
          result = three ? QvKl39UCom_GetRecData(kSerial, a.data(), b.data(), c.data(), headers, headers + 64,
                                                 0, 2)
                         : QvKl3UCom_GetRecData(kSerial, a.data(), b.data(), headers, 0, 2);
          break;
        case 1:
          result = three ? QvKl39UCom_GetRecTbl2(kSerial, block, block + 64, 2)
                         : QvKl3UCom_GetRecTbl2(kSerial, block, 2);
          break;
        case 2:
          result = three ? QvKl39UCom_GetMacName(kSerial, n1, n2, n3, n4, 2)
                         : QvKl3UCom_GetMacName(kSerial, n1, n2, n3, 2);
          break;
        default:
          result =
              three ? QvKl39UCom_GetHistory(kSerial, history, 2) : QvKl3UCom_GetHistory(kSerial, history, 2);
      }
      // A download returns its sample count, so a positive result is a success too.
      if (result < 0) {
        std::fprintf(stderr, "%s of the %s-channel logger failed (%d)\n", names[what % 4],
                     three ? "three" : "two", result);
        return 1;
      }
      const std::string path = std::string(argv[1]) + "/whole-" + names[what % 4] + (longer ? "-long" : "") +
                               (three ? "-three" : "-two");
      // The operation sits above the model bit: the history of the three-channel logger gives 3 <<
      // 1 | 1 = 7. The long and short downloads share a selector and differ in file name and
      // packets. Take also empties the recorder.
      if (!Write(path, static_cast<uint8_t>(((what % 4) << 1) | three), recorder->Take())) return 1;
      ++written;
    }
  }
  std::printf("%d seeds written\n", written);
  return 0;
}
