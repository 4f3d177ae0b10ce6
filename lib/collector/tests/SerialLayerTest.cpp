// The shipped serial libraries over the USB-serial layer: the simulated
// collector behind a simulated port in-process, and served on a pty pair so
// that the real backend (port map, termios, exclusive open) carries every
// byte. Open, speed change, a held port answering busy, a vanished port.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/Scenario.h"
#include "sim/SerialServer.h"
#include "sim/collector/SerialCollector.h"
#include "tests/support/TestSupport.h"

namespace {

using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::SerialCollector;
namespace serial = quorvel::serial;

constexpr uint32_t kSerial = 0x00283A11;
constexpr uint16_t kVendor = 0x1A2B;
constexpr uint16_t kProduct = 0x0733;

std::shared_ptr<CollectorLogger> MakeLogger(size_t bytes) {
  CollectorLoggerConfig c;
  c.serial = kSerial;
  c.modelCode = 20;
  c.name = "Pty";
  c.data.resize(bytes);
  for (size_t i = 0; i < bytes; ++i) c.data[i] = static_cast<uint8_t>(i * 11 + i / 256);
  return std::make_shared<CollectorLogger>(c);
}

uint32_t SerialOf() {
  const uint8_t* r = GetRecvAllData()->bytes + 644808;
  return r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
}

// Reads a whole download through the library: the header, then blocks.
void Download(const std::shared_ptr<CollectorLogger>& logger) {
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  const uint32_t bytes = static_cast<uint32_t>(logger->Config().data.size());
  ASSERT_EQ(count, bytes);
  for (uint32_t block = 0; block * 1024 < bytes; ++block) {
    uint8_t status = 0;
    const int32_t length = static_cast<int32_t>(std::min<uint32_t>(1024, bytes - block * 1024));
    ASSERT_EQ(W7DataGet1(length, static_cast<int32_t>(block), 0, &status), 1) << block;
    EXPECT_EQ(status, block + 1);
  }
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->dataBuffer, logger->Config().data.data(), bytes));
  DllEndFunc();
}

class SerialLayerTest : public ::testing::Test {
 protected:
  void TearDown() override {
    DllEndFunc();
    CloseComm();
    QvW7RS_WKLCloseComm();
    serial::SimSerialPorts::Instance().Clear();
  }
  qvtest::PrivateRuntimeFolder runtime;  // the port map of this test alone
};

TEST_F(SerialLayerTest, TheCollectorBehindASimulatedPort) {
  quorvel::platform::ScopedTimeScale scale(0);
  auto& ports = serial::SimSerialPorts::Instance();
  auto logger = MakeLogger(2500);
  auto collector = std::make_shared<SerialCollector>(logger);
  const int32_t port = ports.Attach(collector, kVendor, kProduct, 7);
  ASSERT_EQ(port, 7);
  DllInitFunc(port, 38400);
  ASSERT_EQ(W7SRNumberGet(), 1);
  EXPECT_EQ(SerialOf(), kSerial);
  EXPECT_EQ(collector->Baud(), 38400);
  Download(logger);

  // The line settings of the open port.
  const int32_t handle = WKLOpenComm(port, 8192, 8192);
  ASSERT_NE(handle, WKL_NO_HANDLE);
  WKLLINESETTINGS line;
  ASSERT_EQ(WKLGetStatus(handle, &line), 1);
  EXPECT_EQ(line.baudRate, 38400u);
  EXPECT_EQ(line.dataBits, 8);
  CloseComm();

  // Held by someone else: -109 and nothing sent.
  ports.SetHeldElsewhere(port, true);
  collector->ClearRequests();
  EXPECT_EQ(W7SRNumberGet(), 0);
  EXPECT_EQ(GetLastErrState(), -109);
  EXPECT_TRUE(collector->Requests().empty());
  ports.SetHeldElsewhere(port, false);

  // The port vanishes in the middle of a download.
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  ports.Detach(port);
  uint8_t status = 0;
  EXPECT_EQ(W7DataGet1(1024, 0, 0, &status), 0);
  EXPECT_EQ(GetLastErrState(), -107);  // the request could not be written
  DllEndFunc();                        // the caller ends the download
  EXPECT_EQ(W7SRNumberGet(), 0);
  EXPECT_EQ(GetLastErrState(), -109);
}

TEST_F(SerialLayerTest, TheCollectorOnAPtyThroughTheRealBackend) {
  ASSERT_FALSE(serial::SimSerialPorts::Instance().Active());
  auto logger = MakeLogger(3000);
  auto collector = std::make_shared<SerialCollector>(logger);
  quorvel::sim::SerialServer server(collector);
  ASSERT_TRUE(server.IsServing());
  const int32_t port = serial::DeclarePort(server.Node(), kVendor, kProduct);
  ASSERT_GT(port, 0);

  DllInitFunc(port, 19200);
  ASSERT_EQ(W7SRNumberGet(), 1);
  EXPECT_EQ(SerialOf(), kSerial);
  EXPECT_TRUE(collector->Requests().front().afterWake);
  Download(logger);

  // A speed change: the logger switches, the library opens at the new rate.
  ASSERT_EQ(W7ChgSpeed(4), 1);
  EXPECT_EQ(logger->SpeedCode(), 4);
  EXPECT_EQ(BaudRateSet(3), 3);
  const int32_t handle = WKLOpenComm(port, 8192, 8192);
  ASSERT_NE(handle, WKL_NO_HANDLE);
  WKLLINESETTINGS line;
  ASSERT_EQ(WKLGetStatus(handle, &line), 1);  // read back from the tty's termios
  EXPECT_EQ(line.baudRate, 2400u);
  EXPECT_EQ(line.dataBits, 8);
  EXPECT_EQ(line.parity, 0);
  EXPECT_EQ(line.stopBits, 0);
  line.baudRate = 9600;
  ASSERT_EQ(WKLSetStatus(handle, &line), 1);
  ASSERT_EQ(WKLGetStatus(handle, &line), 1);
  EXPECT_EQ(line.baudRate, 9600u);
  ASSERT_EQ(W7SRNumberGet(), 1);  // on the port left open: no wake byte
  EXPECT_FALSE(collector->Requests().back().afterWake);

  // Another holder has the port: -109, and the other holder keeps it.
  int32_t other = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(port, 4096, 4096, 19200, &other), 0);
  EXPECT_EQ(W7SRNumberGet(), 0);
  EXPECT_EQ(GetLastErrState(), -109);
  Qv766UsbSerialEx_CloseComm(other);
  ASSERT_EQ(W7SRNumberGet(), 1);

  // The bridge is unplugged in the middle of a download.
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  server.Unplug();
  uint8_t status = 0;
  EXPECT_EQ(W7DataGet1(1024, 0, 0, &status), 0);
  EXPECT_LT(GetLastErrState(), 0);
  DllEndFunc();
  EXPECT_EQ(W7SRNumberGet(), 0);
  serial::ForgetPort(server.Node());
}

// Echoes every byte back to the host.
class EchoDevice : public serial::SimSerialDevice {
 public:
  bool Open(int32_t) override { return true; }
  void Close() override {}
  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.insert(queue_.end(), bytes, bytes + count);
    return true;
  }
  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    while (n < max && !queue_.empty()) {
      buffer[n++] = queue_.front();
      queue_.pop_front();
    }
    return static_cast<int32_t>(n);
  }
  void Purge(int32_t) override {}
  serial::LatchAnswer ReadLatch(uint16_t*) override { return serial::LatchAnswer::NotSupported; }

 private:
  std::mutex mutex_;
  std::deque<uint8_t> queue_;
};

TEST_F(SerialLayerTest, TheTransportOnAPtyMovesEveryByteUnchanged) {
  ASSERT_FALSE(serial::SimSerialPorts::Instance().Active());
  quorvel::sim::SerialServer server(std::make_shared<EchoDevice>());
  ASSERT_TRUE(server.IsServing());
  const int32_t port = serial::DeclarePort(server.Node(), kVendor, kProduct);
  ASSERT_GT(port, 0);
  ASSERT_EQ(QvW7RS_WKLOpenComm(static_cast<uint16_t>(port), 8192, 8192, 115200), 1);
  // Bytes a cooked tty would turn or swallow: CR, LF, XON, XOFF, NUL, DEL, 0xFF.
  const uint8_t bytes[] = {0x0D, 0x0A, 0x11, 0x13, 0x00, 0x7F, 0xFF, 0x03, 0x1C};
  ASSERT_EQ(QvW7RS_WKLWriteComm(bytes, sizeof bytes), static_cast<int32_t>(sizeof bytes));
  uint8_t back[sizeof bytes] = {};
  ASSERT_EQ(QvW7RS_WKLReadComm(2000, back, sizeof back, 10), 1);
  EXPECT_EQ(0, std::memcmp(bytes, back, sizeof bytes));

  // A second holder of the port is refused; the open port stays in use.
  int32_t other = 0;
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(port, 4096, 4096, 19200, &other), QV766_ERR_BUSY);
  EXPECT_NE(QvW7RS_WKLCloseComm(), 0);
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(port, 4096, 4096, 19200, &other), 0);
  EXPECT_EQ(QvW7RS_WKLOpenComm(static_cast<uint16_t>(port), 8192, 8192, 19200), -109);
  Qv766UsbSerialEx_CloseComm(other);
  // A port number outside the map is no port.
  EXPECT_EQ(QvW7RS_WKLOpenComm(static_cast<uint16_t>(port + 1), 8192, 8192, 19200), -109);
  serial::ForgetPort(server.Node());
}

}  // namespace

namespace {

TEST_F(SerialLayerTest, AScenarioPutsItsSerialCollectorsOnTheSimulatedPorts) {
  quorvel::platform::ScopedTimeScale scale(0);
  quorvel::sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(quorvel::sim::ParseScenario(R"({"devices": [
      {"family": "collector-serial", "serial": "00283A11", "model": "KL73DCi", "port": 12,
       "name": "Freezer", "records": [10, 20, 30, 40]},
      {"family": "collector-serial", "serial": "002A0001", "model": "KL73DCi", "busy": true}]})",
                                          &scenario, &error))
      << error;
  auto& ports = serial::SimSerialPorts::Instance();
  ASSERT_TRUE(quorvel::sim::AttachSerialDevices(scenario, ports, &error)) << error;
  // The collector family's bridge is found by its ids.
  uint8_t present[256] = {};
  const auto ids = serial::FindBridgeIds("KL73DCi");
  ASSERT_TRUE(ids.has_value());
  ASSERT_EQ(Qv766UsbSerialEx_CheckPort(serial::SelectionText(*ids).c_str(), present), 0);
  EXPECT_EQ(present[11], 1);
  DllInitFunc(12, 38400);
  ASSERT_EQ(W7SRNumberGet(), 1);
  EXPECT_EQ(SerialOf(), 0x00283A11u);
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  EXPECT_EQ(count, 8u);
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->bytes + 1490, "Freezer", 7));
  // The second one is held by another program.
  DllInitFunc(1, 38400);
  EXPECT_EQ(W7SRNumberGet(), 0);
  EXPECT_EQ(GetLastErrState(), -109);
  serial::ClearBridgeIds();
}

}  // namespace
