// USB links of the shipped library against simulated base stations on the
// serial layer's simulated ports (and one on a pty through the real
// backend): the scans with busy ports and latches, the serial-to-port
// pairing, opens, frames and the receive failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/QvWKL766Comm/BaseStationSerial.h"
#include "sim/SerialServer.h"
#include "tests/support/TestSupport.h"

namespace {

using quorvel::serial::BridgeIds;
using quorvel::serial::LatchAnswer;
using quorvel::sim::BaseStation;
using quorvel::sim::SerialTFrameDevice;
using quorvel::sim::SimTFault;

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new qvtest::RuntimeFolderEnvironment);

constexpr uint16_t kVendor = 0x0F76;
constexpr uint16_t kProduct = 0x0766;
const uint8_t kRuinf[12] = {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};

class UsbLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::platform::SetTimeScale(0);
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::serial::SetBridgeIds("QvWKL766Comm", {kVendor, 0});
  }
  void TearDown() override {
    Ports().Clear();
    quorvel::serial::ClearBridgeIds();
    quorvel::platform::SetTimeScale(1);
  }
  static quorvel::serial::SimSerialPorts& Ports() { return quorvel::serial::SimSerialPorts::Instance(); }

  // A station behind `port`.
  std::shared_ptr<SerialTFrameDevice> Station(uint32_t serial, int32_t port,
                                              std::shared_ptr<quorvel::sim::TFrameDevice> device = nullptr) {
    if (!device) device = std::make_shared<BaseStation>(serial, "Station", "");
    auto adapter = std::make_shared<SerialTFrameDevice>(device);
    EXPECT_EQ(Ports().Attach(adapter, kVendor, kProduct, port), port);
    return adapter;
  }

  static std::vector<uint32_t> Serials(int32_t* count, uint16_t product = kProduct, int32_t skipLatch = 1) {
    std::array<uint32_t, 256> serials{};
    *count = QvWKL766_GetSerial(serials.data(), 256, product, skipLatch);
    std::vector<uint32_t> out;
    for (uint32_t s : serials)
      if (s != 0) out.push_back(s);
    return out;
  }
};

TEST_F(UsbLinks, NoBridgeOfEitherVendor) {
  std::array<uint8_t, 256> flags{};
  flags.fill(9);
  EXPECT_EQ(QvWKL766_GetConnectNum(flags.data(), 256, kProduct, 1), 0);
  int32_t count = -1;
  EXPECT_TRUE(Serials(&count).empty());
  EXPECT_EQ(count, 0);
  EXPECT_EQ(QvWKL766_OpenUSBComm(0x009A0001), QVWKL766_ERR_COMOPEN);
  EXPECT_EQ(QvWKL766_GetSerial(nullptr, 256, kProduct, 1), 0);
}

TEST_F(UsbLinks, ScansPairEachSerialWithItsPort) {
  auto a = Station(0x009A0001, 2);
  Station(0x009A0002, 4);
  Ports().SetHeldElsewhere(4, true);  // another program holds this station
  auto c = Station(0x009A0003, 5);

  std::array<uint8_t, 256> flags{};
  EXPECT_EQ(QvWKL766_GetConnectNum(flags.data(), 256, kProduct, 1), 3);  // the busy port counts
  EXPECT_EQ(flags[1], 1);
  EXPECT_EQ(flags[3], 1);
  EXPECT_EQ(flags[4], 1);
  EXPECT_EQ(flags[2], 0);
  int32_t count = 0;
  EXPECT_EQ(Serials(&count), (std::vector<uint32_t>{0x009A0001, 0x009A0003}));
  EXPECT_EQ(count, 2);
  // Each serial keeps its own port: the busy one shifts nothing.
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0001), 2);
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0003), 5);
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0002), QVWKL766_ERR_COMOPEN);
  EXPECT_EQ(QvWKL766_GetSerialPort(0), QVWKL766_ERR_COMOPEN);
  EXPECT_EQ(QvWKL766_OpenUSBComm(0), QVWKL766_ERR_COMOPEN);

  // A port held by a link of this library is listed with that link's station.
  ASSERT_EQ(QvWKL766_OpenUSBComm(0x009A0003), 0);
  EXPECT_TRUE(c->IsOpen());
  EXPECT_EQ(Serials(&count), (std::vector<uint32_t>{0x009A0001, 0x009A0003}));
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0003), 5);
  EXPECT_EQ(QvWKL766_CloseComm(0x009A0003), 0);
  EXPECT_FALSE(c->IsOpen());
  // Once closed, a holder elsewhere is no longer taken for the closed link's station.
  Ports().SetHeldElsewhere(5, true);
  EXPECT_EQ(Serials(&count), (std::vector<uint32_t>{0x009A0001}));
  EXPECT_FALSE(a->IsOpen());  // a scan never leaves a port open
}

TEST_F(UsbLinks, ABusyPortIsTriedElevenTimes) {
  // Every open waits 10 ms (protocol time) before it tries; a port held
  // elsewhere answers busy each time, and the eleventh busy answer ends it.
  Station(0x009A0004, 4);
  Ports().SetHeldElsewhere(4, true);
  std::array<uint8_t, 256> flags{};
  const int64_t before = quorvel::platform::VirtualMillis();
  EXPECT_EQ(QvWKL766_GetConnectNum(flags.data(), 256, kProduct, 1), 1);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 11 * 10);
  EXPECT_EQ(flags[3], 1);
}

// A station whose port notes how many opens of the library's ports run at
// the same moment (each open takes a little real time).
class OpenCounter : public SerialTFrameDevice {
 public:
  OpenCounter(uint32_t serial, std::atomic<int32_t>& running, std::atomic<int32_t>& most)
      : SerialTFrameDevice(std::make_shared<BaseStation>(serial, "Counted", "")),
        running_(running),
        most_(most) {}
  bool Open(int32_t baud) override {
    const int32_t now = ++running_;
    int32_t seen = most_.load();
    while (now > seen && !most_.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    --running_;
    return SerialTFrameDevice::Open(baud);
  }

 private:
  std::atomic<int32_t>& running_;
  std::atomic<int32_t>& most_;
};

TEST_F(UsbLinks, PortOpensRunOneAtATimeAcrossThreads) {
  std::atomic<int32_t> running{0}, most{0};
  for (int32_t port = 1; port <= 4; ++port)
    ASSERT_EQ(Ports().Attach(std::make_shared<OpenCounter>(0x009A0010 + port, running, most), kVendor,
                             kProduct, port),
              port);
  std::vector<std::thread> scans;
  for (int i = 0; i < 4; ++i)
    scans.emplace_back([] {
      for (int round = 0; round < 3; ++round) {
        std::array<uint8_t, 256> flags{};
        QvWKL766_GetConnectNum(flags.data(), 256, kProduct, 1);
      }
    });
  for (auto& t : scans) t.join();
  EXPECT_EQ(most.load(), 1);
}

TEST_F(UsbLinks, LatchFlagsAndUnitsThatDoNotIdentify) {
  auto good = Station(0x009A0001, 1);
  auto clear = Station(0x009A0002, 2);
  clear->SetLatch(LatchAnswer::Ok, 0x0007);
  auto unreadable = Station(0x009A0003, 3);
  unreadable->SetLatch(LatchAnswer::Failed, 0);
  std::array<uint8_t, 256> flags{};
  EXPECT_EQ(QvWKL766_GetConnectNum(flags.data(), 256, kProduct, 0), 1);
  EXPECT_EQ((std::array<uint8_t, 3>{flags[0], flags[1], flags[2]}), (std::array<uint8_t, 3>{1, 2, 3}));
  int32_t count = 0;
  EXPECT_EQ(Serials(&count, kProduct, 0), std::vector<uint32_t>{0x009A0001});
  EXPECT_EQ(Serials(&count, kProduct, 1).size(), 3u);

  // A reply whose STATUS does not end in 0000, or with a bad sum, is not listed.
  auto& refusing = static_cast<BaseStation&>(clear->Device());
  refusing.InjectFault({SimTFault::Kind::kStatus, 20001, "RUINF"});
  auto& garbled = static_cast<BaseStation&>(unreadable->Device());
  garbled.InjectFault({SimTFault::Kind::kBadCheck, 0, "RUINF"});
  EXPECT_EQ(Serials(&count, kProduct, 1), std::vector<uint32_t>{0x009A0001});
}

TEST_F(UsbLinks, ABrokenReplyDoesNotHideTheStationFromLaterScans) {
  // The first scan's RUINF reply starts with garbage: the station is not
  // listed then, and the rest of that reply must not spoil the scans after it.
  auto station = Station(0x009A0001, 2);
  static_cast<BaseStation&>(station->Device()).InjectFault({SimTFault::Kind::kGarbage, 'X', "RUINF"});
  int32_t count = 0;
  EXPECT_TRUE(Serials(&count).empty());
  for (int scan = 0; scan < 3; ++scan) EXPECT_EQ(Serials(&count), std::vector<uint32_t>{0x009A0001}) << scan;
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0001), 2);
}

// A station whose late reply to an earlier request (cut short) arrives just
// after the port was opened and flushed, before the scan's own request.
class LateReplyDevice : public SerialTFrameDevice {
 public:
  explicit LateReplyDevice(std::shared_ptr<BaseStation> station) : SerialTFrameDevice(station) {}
  bool Open(int32_t baud) override {
    late_ = {'T', '2', 9, 0, 'E', 'I', 'S'};
    purgesSinceOpen_ = 0;
    return SerialTFrameDevice::Open(baud);
  }
  void Purge(int32_t which) override {
    // The open's own flush comes before the late bytes; a later one drops them.
    if (which == 0 && ++purgesSinceOpen_ > 1) late_.clear();
    SerialTFrameDevice::Purge(which);
  }
  int32_t Read(uint8_t* buffer, size_t max) override {
    if (!late_.empty() && max > 0) {
      const size_t n = std::min(max, late_.size());
      std::copy_n(late_.begin(), n, buffer);
      late_.erase(late_.begin(), late_.begin() + static_cast<std::ptrdiff_t>(n));
      return static_cast<int32_t>(n);
    }
    return SerialTFrameDevice::Read(buffer, max);
  }

 private:
  int32_t purgesSinceOpen_ = 0;
  std::vector<uint8_t> late_;
};

TEST_F(UsbLinks, TheScanDropsWhatWaitsOnTheLineBeforeItsRequest) {
  auto device = std::make_shared<LateReplyDevice>(std::make_shared<BaseStation>(0x009A0005, "Late", ""));
  ASSERT_EQ(Ports().Attach(device, kVendor, kProduct, 4), 4);
  int32_t count = 0;
  EXPECT_EQ(Serials(&count), std::vector<uint32_t>{0x009A0005});
}

TEST_F(UsbLinks, AStationMovedToAnotherPortOpensThere) {
  Station(0x009A0001, 2);
  int32_t count = 0;
  ASSERT_EQ(Serials(&count), std::vector<uint32_t>{0x009A0001});
  // Unplugged and plugged in where it gets port 3.
  Ports().Detach(2);
  Station(0x009A0001, 3);
  ASSERT_EQ(Serials(&count), std::vector<uint32_t>{0x009A0001});
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0001), 3);
  ASSERT_EQ(QvWKL766_OpenUSBComm(0x009A0001), 0);
  EXPECT_EQ(QvWKL766_CloseComm(0x009A0001), 0);
}

// A unit whose SER is no hexadecimal number.
class OddUnit : public BaseStation {
 public:
  OddUnit() : BaseStation(1, "Odd", "") {}

 protected:
  std::optional<Params> Answer(const std::string& name, const Params& request) override {
    auto reply = BaseStation::Answer(name, request);
    if (name == "RUINF") (*reply)["SER"] = Text("009Z0001");
    return reply;
  }
};

TEST_F(UsbLinks, FramesAndReceiveFailures) {
  auto adapter = Station(0x009A0001, 3);
  Station(1, 6, std::make_shared<OddUnit>());
  int32_t count = 0;
  EXPECT_EQ(Serials(&count), std::vector<uint32_t>{0x009A0001});
  auto& station = static_cast<BaseStation&>(adapter->Device());
  ASSERT_EQ(QvWKL766_OpenUSBComm(0x009A0001), 0);
  EXPECT_EQ(QvWKL766_OpenUSBComm(0x009A0001), 0);  // open already

  uint8_t buffer[65536];
  ASSERT_EQ(QvWKL766_ClearCommBuf(0x009A0001, 1), 0);
  ASSERT_EQ(QvWKL766_SendComm(0x009A0001, kRuinf, sizeof kRuinf), 0);
  const int32_t n = QvWKL766_RecvComm(0x009A0001, buffer, sizeof buffer, 0);
  ASSERT_GT(n, 4);
  EXPECT_EQ(n, 4 + (buffer[2] | (buffer[3] << 8)) + 2);

  const struct {
    SimTFault fault;
    int32_t code;
  } cases[] = {
      {{SimTFault::Kind::kSilent, 0, "RUINF"}, QVWKL766_ERR_TIMEOUT},
      {{SimTFault::Kind::kGarbage, 'X', "RUINF"}, QVWKL766_ERR_RECVDATA},
      {{SimTFault::Kind::kShort, 20, "RUINF"}, QVWKL766_ERR_TIMEOUT},
      {{SimTFault::Kind::kOversize, 70000, "RUINF"}, QVWKL766_ERR_RECVSIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    station.InjectFault(c.fault);
    ASSERT_EQ(QvWKL766_SendComm(0x009A0001, kRuinf, sizeof kRuinf), 0);
    const int64_t before = quorvel::platform::VirtualMillis();
    EXPECT_EQ(QvWKL766_RecvComm(0x009A0001, buffer, sizeof buffer, 0), c.code);
    if (c.code == QVWKL766_ERR_TIMEOUT) {
      // The default wait of two whole seconds: between 2 and 3 s of the clock.
      const int64_t waited = quorvel::platform::VirtualMillis() - before;
      EXPECT_GE(waited, 1900);
      EXPECT_LT(waited, 3100);
    }
  }
  // The next frame after each failure arrives whole: the line was left clean.
  ASSERT_EQ(QvWKL766_SendComm(0x009A0001, kRuinf, sizeof kRuinf), 0);
  EXPECT_GT(QvWKL766_RecvComm(0x009A0001, buffer, sizeof buffer, 2), 0);

  EXPECT_EQ(QvWKL766_RecvComm(0x009A0001, nullptr, 10, 0), QVWKL766_ERR_ARGUMENT);
  EXPECT_EQ(QvWKL766_CloseComm(0x009A0001), 0);
  EXPECT_EQ(QvWKL766_SendComm(0x009A0001, kRuinf, sizeof kRuinf), QVWKL766_ERR_SERIALNUM);
  EXPECT_EQ(QvWKL766_RecvComm(0x009A0001, buffer, sizeof buffer, 0), QVWKL766_ERR_SERIALNUM);
  EXPECT_EQ(QvWKL766_ClearCommBuf(0x12345678, 0), QVWKL766_ERR_SERIALNUM);
  EXPECT_EQ(QvWKL766_CloseComm(0x12345678), QVWKL766_ERR_SERIALNUM);
}

// The same scan, open and exchange through the real serial backend: the
// station answers on a pty declared as a bridge port.
TEST_F(UsbLinks, RealBackendOnAPty) {
  quorvel::platform::SetTimeScale(1);
  auto device = std::make_shared<BaseStation>(0x009A0007, "Pty", "");
  auto adapter = std::make_shared<SerialTFrameDevice>(device);
  quorvel::sim::SerialServer server(adapter);
  ASSERT_TRUE(server.IsServing());
  const int32_t port = quorvel::serial::DeclarePort(server.Node(), kVendor, 0x0767, 0x0008);
  ASSERT_GT(port, 0);
  struct Forget {
    std::string node;
    ~Forget() { quorvel::serial::ForgetPort(node); }
  } forget{server.Node()};

  int32_t count = 0;
  EXPECT_EQ(Serials(&count, 0x0767, 0), std::vector<uint32_t>{0x009A0007});
  EXPECT_EQ(QvWKL766_GetSerialPort(0x009A0007), port);
  ASSERT_EQ(QvWKL766_OpenUSBComm(0x009A0007), 0);
  ASSERT_EQ(QvWKL766_SendComm(0x009A0007, kRuinf, sizeof kRuinf), 0);
  uint8_t buffer[4096];
  EXPECT_GT(QvWKL766_RecvComm(0x009A0007, buffer, sizeof buffer, 2), 0);
  EXPECT_EQ(QvWKL766_CloseComm(0x009A0007), 0);
  EXPECT_EQ(device->Commands(), (std::vector<std::string>{"RUINF", "RUINF"}));
}

}  // namespace
