// Simulated display loggers behind simulated ports, and the four libraries'
// exports behind one table, so that a test can run against each library.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/display/QvKL30UiCom.h"
#include "lib/display/QvKL32UICom.h"
#include "lib/display/QvWKL730Com.h"
#include "lib/display/QvWKL732Com.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/display/DisplayLogger.h"
#include "tests/support/TestSupport.h"

namespace quorvel::display::testing {

using sim::DisplayFault;
using sim::DisplayLogger;
using sim::DisplayLoggerConfig;
using sim::DisplayModel;
using Bytes = std::vector<uint8_t>;

// The exports every library has, of one library.
struct Lib {
  // Tests also use this value as an index, as in Libs()[static_cast<size_t>(model)], so the
  // entries of Libs() must stand in the order of the enum's values.
  DisplayModel model;
  const char* name;
  // Tells a test how many arrays getRecData needs, and separates the light libraries (4) from the
  // CO2 libraries (3) where their answers differ.
  int32_t channels;
  int32_t (*isConnect)(char*, int32_t);
  // name buffers: two 8-byte fields or one 32-byte name
  int32_t (*identify)(int32_t port, uint32_t* serial, int16_t* model, char* names);
  // The first argument is the serial number that identify returned, not a port.
  int32_t (*getRecTbl)(uint32_t, DisplayRecTbl*);
  int32_t (*getRecData)(uint32_t, int16_t* const*, DisplayRecTbl*, int32_t);
  int32_t (*getRcvStatus)(uint32_t, int16_t*, int16_t*);
  int32_t (*cancel)(uint32_t);
  int32_t (*getMacCode)(uint32_t, int16_t*);
  // Unsigned, while the exports hand the code out as int16_t, so tests cast that to uint16_t
  // before they compare.
  uint16_t ownModelCode;
};

// Built on the first call and kept until the process ends, so a reference to an entry stays valid
// across tests.
inline const std::vector<Lib>& Libs() {
  static const std::vector<Lib> libs = {
      {DisplayModel::WKL732, "QvWKL732Com", 4, QvWKL732Com_IsConnect,
       [](int32_t p, uint32_t* s, int16_t* m, char* n) {
         // The two 8-byte fields share the one names buffer: bytes 0 to 7 and 8 to 15. A caller
         // that runs through the whole list still needs 32 bytes for the entries with a single
         // name.
         return QvWKL732Com_GetConctMachInfo(p, s, m, n, n + 8);
       },
       QvWKL732Com_GetRecTbl,
       [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
         return QvWKL732Com_GetRecData(s, c[0], c[1], c[2], c[3], t, n);
       },
       QvWKL732Com_GetRcvStatus, QvWKL732Com_CancelDownload, QvWKL732Com_GetMacCode, 0x0467},
      {DisplayModel::KL32Ui, "QvKL32UICom", 4, QvKl32UiCom_IsConnect, QvKl32UiCom_GetConctMachInfo,
       QvKl32UiCom_GetRecTbl,
       [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
         return QvKl32UiCom_GetRecData(s, c[0], c[1], c[2], c[3], t, n);
       },
       QvKl32UiCom_GetRcvStatus, QvKl32UiCom_CancelDownload, QvKl32UiCom_GetMacCode, 0x0467},
      {DisplayModel::KL30Ui, "QvKL30UiCom", 3, QvKl30UiCom_IsConnect, QvKl30UiCom_GetConctMachInfo,
       QvKl30UiCom_GetRecTbl,
       [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
         // Three channels, so c[3] is not touched and the caller's array may end after c[2].
         return QvKl30UiCom_GetRecData(s, c[0], c[1], c[2], t, n);
       },
       QvKl30UiCom_GetRcvStatus, QvKl30UiCom_CancelDownload, QvKl30UiCom_GetMacCode, 1124},
      {DisplayModel::WKL730, "QvWKL730Com", 3, QvWKL730Com_IsConnect,
       [](int32_t p, uint32_t* s, int16_t* m, char* n) {
         return QvWKL730Com_GetConctMachInfo(p, s, m, n, n + 8);
       },
       QvWKL730Com_GetRecTbl,
       [](uint32_t s, int16_t* const* c, DisplayRecTbl* t, int32_t n) {
         return QvWKL730Com_GetRecData(s, c[0], c[1], c[2], t, n);
       },
       QvWKL730Com_GetRcvStatus, QvWKL730Com_CancelDownload, QvWKL730Com_GetMacCode, 0x0480},
  };
  return libs;
}

// Serial numbers whose model code matches each personality's family.
inline uint32_t SerialFor(DisplayModel model, uint32_t low) {
  const uint32_t code = model == DisplayModel::WKL732   ? 96
                        : model == DisplayModel::WKL730 ? 98
                        : model == DisplayModel::KL32Ui ? 5
                                                        : 7;
  // The mask keeps `low` out of the model code. For WKL732 and 0x123: 96 << 17 is 0xC00000, and
  // the result is 0xC00123.
  return code << 17 | (low & 0x1FFFF);
}

class DisplayTest : public ::testing::Test {
 protected:
  // The simulated ports and the bridge ids are shared by the whole process, so what an earlier
  // test left there would shift port numbers and counts.
  void SetUp() override {
    env_.Set("QUORVEL_RUNTIME_DIR", runtime_.path().c_str());
    env_.Set("QUORVEL_SIM", nullptr);
    serial::SimSerialPorts::Instance().Clear();
    serial::ClearBridgeIds();
  }
  void TearDown() override {
    serial::SimSerialPorts::Instance().Clear();
    serial::ClearBridgeIds();
  }

  // A logger of the model with `records` generated readings, on `port`
  // (0: the next free one), its bridge ids known to its library.
  std::shared_ptr<DisplayLogger> Attach(DisplayModel model, int32_t records, uint32_t low = 0x123,
                                        int32_t port = 0, DisplayLoggerConfig config = {}) {
    config.model = model;
    // Serial and records set by the test win; `low` and `records` only fill in what the config
    // leaves empty.
    if (config.serial == 0) config.serial = SerialFor(model, low);
    const int32_t channels = model == DisplayModel::WKL732 || model == DisplayModel::KL32Ui ? 4 : 3;
    if (config.records.empty()) config.records = DisplayLogger::MakeRecords(channels, records);
    auto logger = std::make_shared<DisplayLogger>(config);
    // The product id follows the model, 0x0700 for enum value 0 up to 0x0703 for 3, so two loggers
    // of one model share their ids and one library finds both.
    const serial::BridgeIds ids{0x2F1D, static_cast<uint16_t>(0x0700 + static_cast<int>(model))};
    serial::SetBridgeIds(DisplayLogger::LibraryName(model), ids);
    lastPort_ = serial::SimSerialPorts::Instance().Attach(logger, ids.vendorId, ids.productId, port);
    // EXPECT and not ASSERT, because a function that returns a value cannot hold an ASSERT.
    EXPECT_GT(lastPort_, 0);
    return logger;
  }

  // Identifies the logger on the last attached port through `lib`.
  uint32_t Identify(const Lib& lib) {
    uint32_t serial = 0;
    int16_t model = 0;
    char names[32] = {};
    EXPECT_EQ(lib.identify(lastPort_, &serial, &model, names), 0) << lib.name;
    return serial;
  }

  // Changes with each Attach, so Identify has to run before the next logger is attached.
  int32_t lastPort_ = 0;
  // Declared before env_, hence destroyed after it: the folder outlives the guard of the variable
  // that names it.
  qvtest::TempFolder runtime_;
  qvtest::EnvGuard env_;
  platform::ScopedTimeScale noWaiting_{0};
};

// Frames the logger received of one command.
inline std::vector<sim::DisplayFrame> FramesOf(const DisplayLogger& logger, uint8_t command) {
  // The frames are copied in the order received, so tests may index them and clear the transcript
  // afterwards.
  std::vector<sim::DisplayFrame> out;
  for (const auto& f : logger.Transcript())
    if (f.command == command) out.push_back(f);
  return out;
}

}  // namespace quorvel::display::testing
