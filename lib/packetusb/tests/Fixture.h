// Shared set-up of the packet library tests: a private runtime folder for the
// lease file and the enumeration flag, a zero-latency bus with one logger of
// each model, and both libraries seen through one small adapter.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/packetusb/PacketLogger.h"
#include "tests/support/TestSupport.h"

namespace packettest {

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;

constexpr uint32_t kSerial39 = 0x0C1A0039;
constexpr uint32_t kSerial3 = 0x0002A017;

// Each test program gives the process its own runtime folder before any
// library call.
using qvtest::RuntimeFolderEnvironment;

// One library and the logger it is tested with.
struct Lib {
  const char* name;
  int channels;
  uint32_t serial;
  std::function<int32_t(int32_t index, uint32_t*, int16_t*, char*)> enumerate;
  // channels: 3 (or 2) arrays of 8000; headers: 128 bytes
  std::function<int32_t(int16_t* const*, uint8_t*, uint16_t requested)> download;
  std::function<int32_t(uint16_t*, int16_t*)> status;
  std::function<int32_t(uint32_t)> cancel;
  std::function<int32_t(int16_t*)> macCode;
  std::function<int32_t(uint8_t*)> table;  // the whole settings table
};

inline std::vector<Lib> Libs() {
  return {
      {"QvKl39UCom", 3, kSerial39,
       [](int32_t i, uint32_t* s, int16_t* m, char* n) { return QvKl39UCom_GetConctMachInfo(i, s, m, n, 2); },
       [](int16_t* const* c, uint8_t* h, uint16_t r) {
         return QvKl39UCom_GetRecData(kSerial39, c[0], c[1], c[2], h, h + 64, r, 2);
       },
       [](uint16_t* t, int16_t* r) { return QvKl39UCom_GetRcvStatus(kSerial39, t, r); },
       [](uint32_t s) { return QvKl39UCom_CancelCom(s); },
       [](int16_t* m) { return QvKl39UCom_GetMacCode(kSerial39, m, 2); },
       [](uint8_t* t) { return QvKl39UCom_GetRecTbl2(kSerial39, t, t + 64, 2); }},
      {"QvKl3UCom", 2, kSerial3,
       [](int32_t i, uint32_t* s, int16_t* m, char* n) { return QvKl3UCom_GetConctMachInfo(i, s, m, n, 2); },
       [](int16_t* const* c, uint8_t* h, uint16_t r) {
         return QvKl3UCom_GetRecData(kSerial3, c[0], c[1], h, r, 2);
       },
       [](uint16_t* t, int16_t* r) { return QvKl3UCom_GetRcvStatus(kSerial3, t, r); },
       [](uint32_t s) { return QvKl3UCom_CancelCom(s); },
       [](int16_t* m) { return QvKl3UCom_GetMacCode(kSerial3, m, 2); },
       [](uint8_t* t) { return QvKl3UCom_GetRecTbl2(kSerial3, t, 2); }},
  };
}

class PacketFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& bus = quorvel::vusb::SimBus::Instance();
    bus.Clear();
    quorvel::platform::SetTimeScale(0);
    PacketLoggerConfig c3;
    c3.model = PacketModel::kThreeChannel;
    c3.serial = kSerial39;
    c3.name = "Store room";
    c3.channelNames = {"Temperature", "Humidity", "Pressure"};
    c3.start = "20261201080000";
    c3.samples = PacketLogger::MakeSamples(3, 8000);
    three = std::make_shared<PacketLogger>(c3);
    PacketLoggerConfig c2;
    c2.model = PacketModel::kTwoChannel;
    c2.serial = kSerial3;
    c2.machineCode = 1079;
    c2.name = "Cold box 2";
    c2.channelNames = {"Inside", "Outside"};
    c2.samples = PacketLogger::MakeSamples(2, 8000);
    two = std::make_shared<PacketLogger>(c2);
    ASSERT_EQ(bus.Attach(three), 0);
    ASSERT_EQ(bus.Attach(two), 1);
    // Each library finds the logger of its model.
    uint32_t serial = 0;
    int16_t code = 0;
    char name[64] = {};
    ASSERT_EQ(QvKl39UCom_GetConctMachInfo(0, &serial, &code, name, 2), 0);
    ASSERT_EQ(QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2), 0);
    ASSERT_EQ(QvKl3UCom_GetConctMachInfo(1, &serial, &code, name, 2), 0);
    three->ClearTranscript();
    two->ClearTranscript();
  }
  void TearDown() override { quorvel::vusb::SimBus::Instance().Clear(); }

  std::shared_ptr<PacketLogger> LoggerOf(const Lib& lib) { return lib.channels == 3 ? three : two; }

  std::shared_ptr<PacketLogger> three, two;
};

// Arrays of one full memory per channel, as the main program passes them.
struct Arrays {
  std::vector<std::vector<int16_t>> values{3, std::vector<int16_t>(8000, -1)};
  int16_t* ptr[3] = {values[0].data(), values[1].data(), values[2].data()};
  uint8_t headers[128] = {};
};

}  // namespace packettest
