// The USB optical cable against a simulated cable on the simulated pipe
// backend (virtual time): the cable's own commands, the break commands, the
// packets of long requests, the reply checks and the piecewise block read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <numeric>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Links.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/KL7xLumCom/OpticalCable.h"
#include "tests/support/TestSupport.h"

namespace {

namespace kl = quorvel::kl7x;
using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::LoggerFault;
using quorvel::sim::UsbCableFault;
using quorvel::sim::UsbOpticalCable;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendor = 0x1A2B;
constexpr uint16_t kCollectorPid = 0x0201;
constexpr uint16_t kCablePid = 0x0202;
constexpr uint32_t kSerial = 0x00283A11;

std::vector<int32_t> Comm() {
  const auto& e = kl::Error();
  return std::vector<int32_t>(e.comm, e.comm + e.commCount);
}
std::vector<int32_t> Framed() {
  const auto& e = kl::Error();
  return std::vector<int32_t>(e.framed, e.framed + e.framedCount);
}

class UsbCableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::platform::SetModuleFolderOverride(folder.path());
    std::string ini =
        "[MachineKind]\nUSBInstanceCount=2\npidName=pid_0201\nGUID_Data1=1\nGUID_Data2=2\n"
        "GUID_Data3=3\n";
    for (int i = 0; i < 8; ++i)
      ini += "GUID_Data4[" + std::to_string(i) + "]=" + std::to_string(i + 1) + "\n";
    std::ofstream(folder.path() + "/QvW7_CmnUSB.ini") << ini;
    backend().Clear();
    backend().SetIds({kVendor, kCollectorPid, kCablePid});
    CollectorLoggerConfig c;
    c.serial = kSerial;
    c.modelCode = 20;
    c.name = "Cold room";
    c.start = "20240305070809";
    c.data.resize(3000);
    for (size_t i = 0; i < c.data.size(); ++i) c.data[i] = static_cast<uint8_t>(i * 3 + i / 97);
    logger = std::make_shared<CollectorLogger>(c);
    cable = std::make_shared<UsbOpticalCable>(logger, kVendor, kCablePid);
    backend().Attach(cable);
    ASSERT_EQ(QvKL76U_DLLInit(), 1);
    kl::Error().Clear();
  }
  void TearDown() override {
    QvW7USB_WKLCloseComm();
    backend().Clear();
    quorvel::platform::SetModuleFolderOverride("");
  }
  static quorvel::usbpipe::SimPipeBackend& backend() { return quorvel::usbpipe::SimPipeBackend::Instance(); }
  // The first packets the host wrote for each cable command, in order.
  std::vector<std::array<uint8_t, 64>> PacketsOf(uint8_t command) {
    std::vector<std::array<uint8_t, 64>> out;
    for (const auto& p : cable->Packets())
      if (p[0] == command) out.push_back(p);
    return out;
  }

  qvtest::TempFolder folder;
  quorvel::platform::ScopedTimeScale scale{0};
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<UsbOpticalCable> cable;
};

TEST_F(UsbCableTest, InitTriesThreeTimesAndKeepsTheCodesOfTheFailures) {
  cable->InjectFault({UsbCableFault::kSilent, 0x06});
  cable->InjectFault({UsbCableFault::kSilent, 0x06});
  CKL76UInitInfo info{{1, 0, 1, 1, 1}};
  ASSERT_EQ(QvKL76U_InitKL76U(&info), 1);
  EXPECT_EQ(info.switches[4], 0);
  EXPECT_EQ(cable->InitFlags(), 0x0D);
  EXPECT_EQ(Comm(), (std::vector<int32_t>{-103, -103}));
  EXPECT_EQ(PacketsOf(0x06).size(), 3u);

  for (int i = 0; i < 3; ++i) cable->InjectFault({UsbCableFault::kSilent, 0x06});
  EXPECT_EQ(QvKL76U_InitKL76U(&info), 0);
  int32_t out[10] = {};
  EXPECT_EQ(QvKL76U_ComError(out), 0);
  EXPECT_EQ(out[9], -1000);
}

TEST_F(UsbCableTest, TheCablesOwnRecords) {
  uint8_t info[KL7X_CABLE_INFO_SIZE];
  ASSERT_EQ(QvKL76U_GetKL76UInfo(info), 1);
  EXPECT_EQ(info[0], 0x35);  // the 16-bit value of bytes 12 (high) and 13 (low)
  EXPECT_EQ(info[1], 0x01);
  EXPECT_EQ(0, std::memcmp(info + 2, "U8", 2));
  EXPECT_EQ(0, std::memcmp(info + 4, "KL-76U8 optical cable", 21));
  EXPECT_EQ(info[40], 0x01);
  ASSERT_EQ(QvKL76U_GetKL76UCode(info), 1);
  EXPECT_EQ(info[40], 0x35);
  EXPECT_EQ(PacketsOf(0x06).size(), 2u);  // each initialised the cable first

  const uint8_t which = 7;
  uint8_t remote[8];
  ASSERT_EQ(QvKL76U_GetRemoteCodeForKL76U(&which, remote), 1);
  EXPECT_EQ(remote[1], 7);
  EXPECT_EQ(0, std::memcmp(remote + 2, "RMT001", 6));

  const uint8_t setting[2] = {0x01, 0x80};
  uint8_t echo[2] = {};
  ASSERT_EQ(QvKL76U_SetKL76UIrDA(setting, echo), 1);
  EXPECT_EQ(cable->IrDA(), (std::array<uint8_t, 2>{0x01, 0x80}));
  // An echo that differs: the exchange worked, the export fails.
  cable->InjectFault({UsbCableFault::kByte12, 0x03, 0x7F});
  EXPECT_EQ(QvKL76U_SetKL76UIrDA(setting, echo), 0);
  EXPECT_EQ(echo[0], 0x7F);
  EXPECT_EQ(kl::Error().overall, -1000);

  CWriteKL76UOpMemory write{{5, 6, 7, 8}};
  CReadKL76UOpMemory read{};
  ASSERT_EQ(QvKL76U_WROpMemory(&write, &read), 1);
  EXPECT_EQ(read.bytes[0], 5);
  EXPECT_EQ(read.bytes[12], 8);
  CWriteKL76UOpMemory readOnly{{0, 9, 9, 9}};
  ASSERT_EQ(QvKL76U_WROpMemory(&readOnly, &read), 1);
  EXPECT_EQ(read.bytes[4], 6);  // nothing written: the memory as it was
  EXPECT_EQ(PacketsOf(0x05).back()[8], 0);

  // Nothing pending: the dummy read finds nothing.
  EXPECT_EQ(QvKL76U_InitDummyRead(), 1);
}

TEST_F(UsbCableTest, TheBreakCommands) {
  ASSERT_EQ(QvKL76U_SendW7BrkCmd_LumCom(), 1);
  const auto w7 = PacketsOf(0x11).back();
  EXPECT_EQ(w7[8], 1);
  EXPECT_EQ(w7[12], 0x00);

  CGet7NowData_Data now{};
  ASSERT_EQ(QvKL76U_Send7BrkCmd_LumCom(&now), 1);
  const auto legacy = PacketsOf(0x10).back();
  EXPECT_EQ(legacy[12], 0x0B);
  EXPECT_EQ(legacy[10], 10);
  EXPECT_EQ(kl::Le16(legacy.data() + 4), 10);  // the cable word of the legacy break
  EXPECT_EQ(now.bytes[0], 0x01);

  // No logger answers: two tries, then -1000.
  logger->InjectLegacyFault(quorvel::sim::LegacyFault::kSilent);
  logger->InjectLegacyFault(quorvel::sim::LegacyFault::kSilent);
  kl::Error().Clear();
  EXPECT_EQ(QvKL76U_Send7BrkCmd_LumCom(&now), 0);
  EXPECT_EQ(kl::Error().overall, -1000);
  EXPECT_EQ(Comm(), (std::vector<int32_t>{-100, -100}));
}

TEST_F(UsbCableTest, LongRequestsSplitAfter52Bytes) {
  struct Case {
    size_t n;
    size_t packets;
  };
  for (const auto& c : {Case{45, 1}, Case{46, 2}, Case{64, 2}}) {
    SCOPED_TRACE(c.n);
    cable->ClearPackets();
    Bytes data(c.n);
    std::iota(data.begin(), data.end(), 1);
    kl::ReplyHead head;
    ASSERT_TRUE(kl::usb::Request(0x58, 0, data, 1000, &head));
    const auto packets = cable->Packets();
    ASSERT_EQ(packets.size(), c.packets);
    const Bytes frame = kl::BuildFrame(0x58, 0, data.data(), data.size());
    EXPECT_EQ(packets[0][8], c.n + 7);
    EXPECT_EQ(packets[0][10], 5);
    Bytes first(frame.begin(),
                frame.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(52, frame.size())));
    first.resize(52, 0);
    EXPECT_EQ(Bytes(packets[0].begin() + 12, packets[0].end()), first);
    if (c.packets == 2) {
      Bytes rest(frame.begin() + 52, frame.end());
      rest.resize(64, 0);
      EXPECT_EQ(Bytes(packets[1].begin(), packets[1].end()), rest);
    }
    // The logger got the whole frame and accepted it.
    EXPECT_EQ(logger->Received().back().data, data);
    EXPECT_EQ(head.status, 0x06);
  }
  // 46 data bytes: the second packet holds only the sum's high byte.
  cable->ClearPackets();
  const Bytes data(46, 0xFF);
  kl::ReplyHead head;
  ASSERT_TRUE(kl::usb::Request(0x58, 0, data, 1000, &head));
  const Bytes frame = kl::BuildFrame(0x58, 0, data.data(), data.size());
  EXPECT_EQ(cable->Packets()[1][0], frame[52]);
  EXPECT_EQ(cable->Packets()[1][1], 0);
}

TEST_F(UsbCableTest, RepliesThatAreNotWholeFailTheExchange) {
  uint8_t memo[64];
  // A refusing status with data: -100, and no success.
  kl::Error().Clear();
  cable->InjectFault({UsbCableFault::kStatus, 0x12, 0x15});
  EXPECT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 0);
  EXPECT_EQ(Comm(), (std::vector<int32_t>{-100}));

  // The continuation that never comes: -103 and a failure (the memo needs one).
  kl::Error().Clear();
  cable->InjectFault({UsbCableFault::kDropLast, 0x12});
  EXPECT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 0);
  EXPECT_EQ(Comm(), (std::vector<int32_t>{-103}));

  // A reply packet without data: up to five more reads wait for a packet,
  // each failing one records -103, and -101 no longer fits the list.
  kl::Error().Clear();
  cable->InjectFault({UsbCableFault::kNoData, 0x10});
  EXPECT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 0);
  EXPECT_EQ(Comm(), (std::vector<int32_t>(5, -103)));

  // A data count above the 52 a packet holds is no reply.
  kl::Error().Clear();
  cable->InjectFault({UsbCableFault::kOverCount, 0x12, 200});
  EXPECT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 0);

  // A continuation whose sum is wrong: -200 and a failure, the memo untouched.
  std::memset(memo, 0xAB, sizeof memo);
  kl::Error().Clear();
  logger->InjectFault({LoggerFault::kBadSum, 0x59});
  EXPECT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 0);
  EXPECT_EQ(Framed(), (std::vector<int32_t>{-200}));
  EXPECT_EQ(memo[0], 0xAB);

  ASSERT_EQ(QvKL76U_GetW7MemoReadAll_LumCom(memo), 1);

  // A reply longer than one exchange carries: the cable is asked for at most
  // 116 bytes and the sum bytes, and the export fails.
  logger->InjectFault({LoggerFault::kData, 0x36, 0, Bytes(200, 'n')});
  uint8_t name[KL7X_NAME_BUFFER_SIZE];
  cable->ClearPackets();
  EXPECT_EQ(QvKL76U_GetW7MachineName_LumCom(name), 0);
  EXPECT_EQ(PacketsOf(0x12).back()[10], 118);
}

TEST_F(UsbCableTest, TheLoggersStatusMustBe06) {
  // Unlike the serial cable, the USB cable fails a reply that the logger
  // did not acknowledge with 0x06.
  logger->InjectFault({LoggerFault::kStatus, 0xB3, 0x15});
  int32_t serialNumber = 0;
  EXPECT_EQ(QvKL76U_GetW7SRNumber_LumCom(&serialNumber), 0);
  logger->InjectFault({LoggerFault::kStatus, 0x40, 0x09});
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  EXPECT_EQ(QvKL76U_Get7sHeader_LumCom(io, &header), 0);
  logger->InjectFault({LoggerFault::kStatus, 0xE0, 0x15});
  EXPECT_EQ(QvKL76U_Get7sChgComSpeed_LumCom(1), 0);
  logger->InjectFault({LoggerFault::kStatus, 0x6C, 0x15});
  uint8_t memo[256] = {};
  EXPECT_EQ(QvKL76U_Get77iAplMemoAll_LumCom(memo), 0);
  EXPECT_EQ(QvKL76U_GetW7SRNumber_LumCom(&serialNumber), 1);
  EXPECT_EQ(static_cast<uint32_t>(serialNumber), kSerial);
}

TEST_F(UsbCableTest, ABlockComesInPiecesOf116BytesWithItsSum) {
  CGet7sHeader_Data header;
  std::memset(header.bytes, 0xEE, sizeof header.bytes);
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL76U_Get7sHeader_LumCom(io, &header), 1);
  EXPECT_EQ(kl::Le16(header.bytes + 68), 3000);
  EXPECT_EQ(header.bytes[74], 0xEE);
  EXPECT_EQ(0, std::memcmp(header.bytes + 76, header.bytes + 15, 4));  // D14..17 again

  const auto& data = logger->Config().data;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  uint16_t req[2] = {1024, 0};
  cable->ClearPackets();
  ASSERT_EQ(QvKL76U_Get7sRawData_LumCom(req, buf, 1), 1);
  EXPECT_EQ(req[0], 98);  // nine pieces: eight of 116, one of 98
  EXPECT_EQ(PacketsOf(0x12).size(), 9u);
  EXPECT_EQ(0, std::memcmp(buf, data.data(), 1024));
  EXPECT_EQ(buf[1046], 1);
  const uint8_t head[5] = {0x01, 0x41, 0x01, 0x00, 0x04};
  EXPECT_EQ(kl::Le16(buf + 1044), kl::Sum16(data.data(), 1024, kl::Sum16(head, 5)));

  // A spoiled sum: -200, no success, yet the status byte is there.
  logger->InjectFault({LoggerFault::kBadSum, 0x41});
  ASSERT_EQ(QvKL76U_Get7sRawData_LumCom(req, buf, 1), 0);
  EXPECT_EQ(Framed(), (std::vector<int32_t>{-200}));
  EXPECT_EQ(buf[1046], 2);

  // A piece that does not come fails the block (only the sum would guard it).
  kl::Error().Clear();
  cable->InjectFault({UsbCableFault::kSilent, 0x12});
  ASSERT_EQ(QvKL76U_Get7sRawData_LumCom(req, buf, 0), 0);  // ack 0: the cable is initialised first

  // The repeat after both failures gives block 2 whole (ack 0: sent again).
  ASSERT_EQ(QvKL76U_Get7sRawData_LumCom(req, buf, 0), 1);
  EXPECT_EQ(buf[1046], 2);
  EXPECT_EQ(0, std::memcmp(buf, data.data() + 1024, 1024));
}

TEST_F(UsbCableTest, TheLegacyDownloadThroughTheCable) {
  int16_t rec[4] = {};
  CGet7RecHeader_Data hdr;
  ASSERT_EQ(QvKL76U_Get7RecHeaderData_LumCom(rec, &hdr), 1);
  EXPECT_EQ(static_cast<uint16_t>(rec[0]), 3000);
  std::vector<uint8_t> out(3072, 0xEE);
  ASSERT_EQ(QvKL76U_Get7RecRawData_LumCom(rec, out.data()), 1);
  EXPECT_TRUE(std::equal(logger->Config().data.begin(), logger->Config().data.end(), out.begin()));
  int16_t code = 0;
  ASSERT_EQ(QvKL76U_Get7Code_LumCom(&code), 1);
  EXPECT_EQ(code, 20);
}

TEST_F(UsbCableTest, TheRecordingStartThroughTheCable) {
  logger->ClearReceived();
  ASSERT_EQ(QvKL76U_Get7sRecStartSet_LumCom(120, "USBNAME1", "20250101000000", 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                            13, 14, 0),
            1);
  std::vector<int> commands;
  for (const auto& f : logger->Received())
    if (f.command != 0x00) commands.push_back(f.command);
  EXPECT_EQ(commands, (std::vector<int>{0x40, 0x32, 0x50, 0x54, 0x30}));
  EXPECT_EQ(logger->Received().back().data, (Bytes{0, 0}));
  EXPECT_TRUE(logger->Recording());
  CGetW77iEEPROMCheck_Data check{};
  std::memset(check.bytes, 0x77, sizeof check.bytes);
  ASSERT_EQ(QvKL76U_SetW77iEEPROMCheck_LumCom(&check), 1);
  Bytes expected(64, 0);  // the 46 check bytes, then zeros
  std::fill_n(expected.begin(), 46, 0x77);
  EXPECT_EQ(logger->Received().back().data, expected);
}

}  // namespace
