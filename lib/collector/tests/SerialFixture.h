// Shared set-up of the serial collector tests: a simulated collector with a
// logger in front of it behind a scripted port, and protocol waits on
// virtual time (time scale 0) for the library and the collector alike.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <numeric>
#include <vector>

#include "lib/collector/SerialPort.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "platform/Clock.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/collector/SerialCollector.h"

namespace collectortest {

using quorvel::collector::LineSettings;
using quorvel::collector::OpenResult;
using quorvel::collector::SerialPort;
using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::SerialCollector;

// The one port number the fixture's opener accepts; another number is answered with kMissing.
constexpr uint16_t kPort = 5;
constexpr uint32_t kSerial = 0x00283A11;  // model code 20

// The protocol waits made since the last Mark().
class WaitedTime {
 public:
  // Without a Mark, Since counts from zero on the virtual clock, so call this just before the step
  // being measured.
  void Mark() { start_ = quorvel::platform::VirtualMillis(); }
  int64_t Since() const { return quorvel::platform::VirtualMillis() - start_; }

 private:
  int64_t start_ = 0;
};

// A port whose far end is a simulated collector (or nothing).
class ScriptedPort : public SerialPort {
 public:
  // Shared by the fixture and the port, so a test can still read closed and written after the
  // library has destroyed its port object.
  struct Line {
    // When null, reads return 0 bytes and writes are recorded but answered by nobody.
    std::shared_ptr<SerialCollector> device;
    LineSettings settings;
    int32_t transmitQueued = 0;
    bool readFails = false;
    bool closed = false;
    // Counts successful opens; refused ones leave it unchanged.
    int32_t opens = 0;
    std::vector<uint8_t> written;  // every byte written, in order
  };
  explicit ScriptedPort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  int32_t Read(uint8_t* buffer, int32_t n) override {
    // Fails before the device is asked, so a waiting reply is not consumed.
    if (line_->readFails) return -1;
    return line_->device ? line_->device->ToHost(buffer, static_cast<size_t>(n)) : 0;
  }
  int32_t Write(const uint8_t* bytes, int32_t n) override {
    line_->written.insert(line_->written.end(), bytes, bytes + n);
    if (line_->device) line_->device->FromHost(bytes, static_cast<size_t>(n));
    return n;
  }
  bool Purge(bool transmit, bool receive) override {
    // The device takes the receive flag first, the reverse of this method's own order.
    if (line_->device) line_->device->Purge(receive, transmit);
    return true;
  }
  int32_t TransmitQueued() override { return line_->transmitQueued; }
  bool GetLine(LineSettings* settings) override {
    *settings = line_->settings;
    return true;
  }
  bool SetLine(const LineSettings& settings) override {
    line_->settings = settings;
    return true;
  }
  bool Close() override {
    line_->closed = true;
    return true;
  }

 private:
  std::shared_ptr<Line> line_;
};

// Adding i / 256 keeps the data from repeating every 256 bytes, since 7 * 256 is 0 modulo 256.
// Byte 1024 holds 4 where byte 0 holds 0, so a block stored in the wrong place shows up.
inline CollectorLoggerConfig LoggerConfig(size_t bytes) {
  CollectorLoggerConfig c;
  c.serial = kSerial;
  c.modelCode = 20;
  c.name = "Stall 4";
  c.interval = 60;
  c.start = "20240305070809";
  c.kind = 80;
  c.data.resize(bytes);
  for (size_t i = 0; i < bytes; ++i) c.data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return c;
}

class SerialCollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    logger = std::make_shared<CollectorLogger>(LoggerConfig(3000));
    collector = std::make_shared<SerialCollector>(logger);
    line = std::make_shared<ScriptedPort::Line>();
    line->device = collector;
    // The opener looks at busy and line at each open, so a test can change them, or swap
    // line->device, after set-up. It is installed before DllInitFunc so that the library finds the
    // scripted port from its first call.
    quorvel::collector::SetSerialOpener(
        [this](uint16_t number, uint32_t baud, OpenResult* result) -> std::unique_ptr<SerialPort> {
          // Busy wins over a wrong number: while it is set, any port gives kBusy.
          if (number != kPort || busy) {
            *result = busy ? OpenResult::kBusy : OpenResult::kMissing;
            return nullptr;
          }
          // Each open starts from default settings plus the baud rate asked for, dropping what
          // SetLine stored earlier.
          line->settings = LineSettings{};
          line->settings.baudRate = baud;
          ++line->opens;
          line->closed = false;
          *result = OpenResult::kOk;
          return std::make_unique<ScriptedPort>(line);
        });
    DllInitFunc(kPort, 19200);
  }
  void TearDown() override {
    // The library is ended while line and opener still exist. The opener is then removed because
    // it holds a pointer to this fixture, which is about to be destroyed.
    DllEndFunc();
    quorvel::collector::SetSerialOpener({});
  }
  const uint8_t* Rec() { return GetRecvAllData()->bytes; }
  // Low byte first: 0xF4 followed by 0x22 reads as 0x22F4. Rec32 joins two such halves, the low
  // one first.
  uint16_t Rec16(uint32_t at) { return static_cast<uint16_t>(Rec()[at] | (Rec()[at + 1] << 8)); }
  uint32_t Rec32(uint32_t at) { return Rec16(at) | (static_cast<uint32_t>(Rec16(at + 2)) << 16); }

  // Declared first, so it is in force before SetUp runs and is destroyed after the members below.
  quorvel::platform::ScopedTimeScale scale{0};
  WaitedTime waited;
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<SerialCollector> collector;
  std::shared_ptr<ScriptedPort::Line> line;
  bool busy = false;
};

}  // namespace collectortest
