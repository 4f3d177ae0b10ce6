// The USB pipes' libusb backend and the USB collector library on it, with the
// devices behind a stand-in for the kernel's USB interface (UsbfsDevice.h):
// what libusb lists for the configured ids, a whole collector download in
// bulk transfers, a read that times out and a device that is unplugged.
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "lib/collector/tests/UsbFixture.h"
#include "platform/UsbPipe/UsbPipe.h"
#include "tests/support/UsbfsDevice.h"

namespace usbtest {
namespace {

using quorvel::usbpipe::BackendChoice;
using quorvel::usbpipe::Status;
using usbfstest::Usbfs;

constexpr int kCollectorPort = 3;
constexpr int kHidPort = 4;          // the family's vendor id, but interface 0 is not a vendor interface
constexpr int kOtherVendorPort = 5;  // another maker's vendor interface
constexpr int kCablePort = 6;        // takes what is written, has nothing to read

usbfstest::UsbfsDeviceSpec Spec(int port, uint16_t vendor, uint16_t product, uint8_t interfaceClass = 0xFF,
                                std::shared_ptr<quorvel::usbpipe::SimPipeDevice> behind = nullptr) {
  usbfstest::UsbfsDeviceSpec spec;
  spec.port = port;
  spec.vendor = vendor;
  spec.product = product;
  spec.interfaceClass = interfaceClass;
  spec.behind = std::move(behind);
  return spec;
}

// The devices exist before libusb is first used, for the whole program.
class UsbfsDevices : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!Usbfs::Preloaded()) return;
    bed = std::make_unique<Usbfs>();
    logger = std::make_shared<CollectorLogger>(UsbLoggerConfig(3000));
    collector = std::make_shared<UsbCollector>(logger, kVendor, kCollectorPid);
    bed->Add(Spec(kCollectorPort, kVendor, kCollectorPid, 0xFF, collector));
    bed->Add(Spec(kHidPort, kVendor, kCollectorPid, 0x03));
    bed->Add(Spec(kOtherVendorPort, 0x0403, kCollectorPid));
    bed->Add(Spec(kCablePort, kVendor, kCablePid));
  }
  void TearDown() override { bed.reset(); }

  static inline std::unique_ptr<Usbfs> bed;
  static inline std::shared_ptr<CollectorLogger> logger;
  static inline std::shared_ptr<UsbCollector> collector;
};

const auto* const gDevices = ::testing::AddGlobalTestEnvironment(new UsbfsDevices);

class UsbfsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!UsbfsDevices::bed) GTEST_SKIP() << "needs umockdev's preload library (LD_PRELOAD)";
    quorvel::platform::SetModuleFolderOverride(folder.path());
    std::ofstream(folder.path() + "/usb-ids.ini")
        << "[WKL73U_01_DLL]\nvendor=1a2b\nproduct=0201\n[KL7xLumCom_01_DLL]\nvendor=1a2b\nproduct=0301\n";
    std::ofstream(folder.path() + "/QvW7_CmnUSB.ini") << IniText("pid_0201");
    quorvel::usbpipe::ChooseBackend(BackendChoice::kReal);
  }
  void TearDown() override {
    quorvel::usbpipe::ChooseBackend(BackendChoice::kAuto);
    quorvel::platform::SetModuleFolderOverride("");
  }

  qvtest::TempFolder folder;
  quorvel::platform::ScopedTimeScale scale{0};
};

TEST_F(UsbfsTest, OnlyVendorInterfacesOfTheConfiguredVendorAreListed) {
  const auto devices = quorvel::usbpipe::Enumerate();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].path, "\\\\?\\usb#vid_1a2b&pid_0201#1-3#if00");
  EXPECT_EQ(devices[1].path, "\\\\?\\usb#vid_1a2b&pid_0301#1-6#if00");
  EXPECT_EQ(devices[0].productId, kCollectorPid);
  EXPECT_EQ(devices[1].productId, kCablePid);
}

TEST_F(UsbfsTest, ACollectorDownloadRunsThroughLibusb) {
  ASSERT_EQ(QvW7USB_DLLInit(), 1);
  DllInitFunc_USB();
  QvW7USB_SetPortKind(201);
  uint16_t count = 0;
  ASSERT_EQ(W7DataGetReq1_USB(count), 1);
  EXPECT_EQ(count, 3000);
  for (int32_t block = 0; block < 3; ++block) {
    uint8_t status = 0;
    ASSERT_EQ(W7DataGet1_USB(block < 2 ? 1024 : 952, block, 0, status), 1) << block;
  }
  EXPECT_EQ(0,
            std::memcmp(GetRecvAllData_USB()->dataBuffer, UsbfsDevices::logger->Config().data.data(), 3000));
  QvW7USB_WKLCloseComm();
  DllEndFunc_USB();
  // The start and the three block requests went down the bulk OUT endpoint
  // as whole 64-byte packets, as the collector received them.
  const auto written = UsbfsDevices::bed->Written(kCollectorPort);
  const auto received = UsbfsDevices::collector->Packets();
  ASSERT_EQ(written.size(), 4u);
  ASSERT_EQ(received.size(), written.size());
  for (size_t i = 0; i < written.size(); ++i)
    EXPECT_TRUE(written[i] == std::vector<uint8_t>(received[i].begin(), received[i].end())) << i;
}

TEST_F(UsbfsTest, AReadThatGetsNothingTimesOutAndAnUnpluggedDeviceIsGone) {
  auto device = quorvel::usbpipe::Open("\\\\?\\usb#vid_1a2b&pid_0301#1-6#if00");
  ASSERT_TRUE(device);
  ASSERT_TRUE(device->OpenPipe(quorvel::usbpipe::kReadPipe));
  ASSERT_TRUE(device->OpenPipe(quorvel::usbpipe::kWritePipe));
  uint8_t buffer[64] = {0x41};
  int32_t done = -1;
  EXPECT_EQ(device->Transfer(quorvel::usbpipe::kReadPipe, buffer, 64, 20, &done), Status::kTimeout);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(device->Transfer(quorvel::usbpipe::kWritePipe, buffer, 64, 1000, &done), Status::kOk);
  EXPECT_EQ(done, 64);
  UsbfsDevices::bed->Unplug(kCablePort);
  EXPECT_EQ(device->Transfer(quorvel::usbpipe::kWritePipe, buffer, 64, 1000, &done), Status::kNoDevice);
  EXPECT_EQ(done, 0);
}

}  // namespace
}  // namespace usbtest
