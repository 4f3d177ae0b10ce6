// The serial optical cable: the library against a simulated cable with a
// logger in front of it, behind a simulated port (virtual time) and served
// on a pty so that the real backend of the USB-serial layer carries every
// byte. The main program's download sequence, the legacy download with its
// running sum, the recording starts and the raw exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/QvW7_CmnRSDLL.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/KL7xLumCom/OpticalCable.h"
#include "sim/SerialServer.h"
#include "tests/support/TestSupport.h"

namespace {

using quorvel::Le16;
using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::LoggerFault;
using quorvel::sim::SerialOpticalCable;
namespace serial = quorvel::serial;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSerial = 0x00283A11;  // model code 20
constexpr uint16_t kVendor = 0x1A2B;
constexpr uint16_t kProduct = 0x0734;

CollectorLoggerConfig Config(size_t bytes) {
  CollectorLoggerConfig c;
  c.serial = kSerial;
  c.modelCode = 20;
  c.name = "Freezer";
  c.interval = 60;
  c.start = "20240305070809";
  c.kind = 80;
  c.data.resize(bytes);
  for (size_t i = 0; i < bytes; ++i) c.data[i] = static_cast<uint8_t>(i * 7 + i / 256);
  return c;
}

// True when the transport still held the port (it closes it now).
bool PortWasOpen() {
  return QvW7RS_WKLCloseComm() != 0;
}

// The main program's road over the serial cable: the probe (speed change at
// the stored rate, 2400 baud, serial number, header kept open), then the
// download (speed change, 19200 baud, a fresh header for `wanted` bytes when
// given, blocks with acknowledge and repeat, the last one closing the port).
// `beforeBlock` runs before each block read.
struct Road {
  int32_t serial = 0;
  CGet7sHeader_Data header{};
  Bytes data;
  std::vector<int32_t> statuses;
  int32_t failures = 0;
};

template <typename BeforeBlock>
Road MainProgramRoad(int32_t port, uint16_t wanted, BeforeBlock beforeBlock) {
  Road r;
  EXPECT_EQ(QvKL76C_Get7sChgComSpeed_LumCom(4), 1);
  QvKL76C_DLLInit(port, 2400);
  EXPECT_EQ(QvKL76C_GetW7SRNumber_LumCom(&r.serial), 1);
  int16_t io[2] = {0, 0};
  EXPECT_EQ(QvKL76C_Get7sHeader_LumCom(io, &r.header, 1), 1);
  EXPECT_TRUE(PortWasOpen());  // kept open for what follows

  EXPECT_EQ(QvKL76C_Get7sChgComSpeed_LumCom(1), 1);
  EXPECT_FALSE(PortWasOpen());
  QvKL76C_DLLInit(port, 19200);
  uint32_t bytes = Le16(r.header.bytes + 68);
  if (wanted > 0) {
    CGet7sHeader_Data fresh{};
    int16_t req[2] = {0, static_cast<int16_t>(wanted)};
    EXPECT_EQ(QvKL76C_Get7sHeader_LumCom(req, &fresh, 1), 1);
    bytes = Le16(fresh.bytes + 68);
  }
  int32_t block = 0, ack = 1;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  while (bytes > 0 && r.failures < 2) {
    const int32_t want = static_cast<int32_t>(std::min<uint32_t>(bytes, 1024));
    int32_t req[2] = {want, block};
    beforeBlock(block);
    if (QvKL76C_Get7sRawData_LumCom(req, buf, ack, want == static_cast<int32_t>(bytes)) == 0) {
      ack = 0;
      ++r.failures;
      continue;
    }
    r.statuses.push_back(buf[KL7X_BLOCK_STATUS]);
    r.data.insert(r.data.end(), buf, buf + req[0]);
    bytes -= static_cast<uint32_t>(req[0]);
    ack = 1;
    ++block;
  }
  return r;
}

class SerialCableTest : public ::testing::Test {
 protected:
  void TearDown() override {
    QvW7RS_WKLCloseComm();
    serial::SimSerialPorts::Instance().Clear();
  }
  // A cable behind simulated port `port`.
  std::shared_ptr<SerialOpticalCable> Attach(size_t bytes, int32_t port = 3) {
    logger = std::make_shared<CollectorLogger>(Config(bytes));
    auto cable = std::make_shared<SerialOpticalCable>(logger);
    EXPECT_EQ(serial::SimSerialPorts::Instance().Attach(cable, kVendor, kProduct, port), port);
    return cable;
  }
  qvtest::PrivateRuntimeFolder runtime;
  std::shared_ptr<CollectorLogger> logger;
};

TEST_F(SerialCableTest, BeforeDllInitTheExportsUseCom1At19200) {
  quorvel::platform::ScopedTimeScale scale(0);
  auto cable = Attach(100, 1);
  int32_t serialNumber = 0;
  ASSERT_EQ(QvKL76C_GetW7SRNumber_LumCom(&serialNumber), 1);
  EXPECT_EQ(static_cast<uint32_t>(serialNumber), kSerial);
  EXPECT_EQ(cable->Opens(), (std::vector<int32_t>{19200}));
  EXPECT_FALSE(PortWasOpen());
  // The wake byte, then the request: 01 B3 00 02 00 00 00 B6 00.
  EXPECT_EQ(cable->Written(), (Bytes{0x00, 0x01, 0xB3, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB6, 0x00}));
}

TEST_F(SerialCableTest, TheMainProgramsRoadOnASimulatedPort) {
  quorvel::platform::ScopedTimeScale scale(0);
  auto cable = Attach(2500);
  QvKL76C_DLLInit(3, 2400);  // as the optical probe of the search leaves it
  Road road = MainProgramRoad(3, 0, [](int32_t) {});
  EXPECT_EQ(static_cast<uint32_t>(road.serial), kSerial);
  EXPECT_EQ(road.data, logger->Config().data);
  EXPECT_EQ(road.statuses, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(logger->SpeedCode(), 1);
  // Opens: speed change, serial, header (kept), speed change; then the three
  // blocks share one open, the last closing it.
  EXPECT_EQ(cable->Opens(), (std::vector<int32_t>{2400, 2400, 2400, 2400, 19200}));
  EXPECT_FALSE(PortWasOpen());
  EXPECT_EQ(0, std::memcmp(road.header.bytes + 2, "Freezer", 7));
}

TEST_F(SerialCableTest, AFailedBlockIsAskedAgainAndTheBlockCountsComeFromTheHeader) {
  quorvel::platform::ScopedTimeScale scale(0);
  auto cable = Attach(4096);
  QvKL76C_DLLInit(3, 2400);
  // A count of 4096: block 3 is the last; a spoiled block 1 is asked again (0x15).
  bool spoiled = false;
  Road road = MainProgramRoad(3, 3000, [&](int32_t block) {
    if (block == 1 && !spoiled) logger->InjectFault({LoggerFault::kBadSum, 0x41});
    spoiled = spoiled || block == 1;
  });
  EXPECT_EQ(road.failures, 1);
  ASSERT_EQ(road.data.size(), 3000u);
  EXPECT_TRUE(std::equal(road.data.begin(), road.data.end(), logger->Config().data.end() - 3000));
  const auto frames = logger->Received();
  std::vector<int> subs;
  for (const auto& f : frames)
    if (f.command == 0x41) subs.push_back(f.sub);
  EXPECT_EQ(subs, (std::vector<int>{0x06, 0x06, 0x15, 0x06}));
}

TEST_F(SerialCableTest, RepliesAreReadWhateverTheirStatus) {
  // The serial cable takes a reply's data whatever status it carries (a
  // logger that is recording answers 0x09, a refusal 0x15): the frame and
  // its sum decide.
  quorvel::platform::ScopedTimeScale scale(0);
  Attach(3000);
  QvKL76C_DLLInit(3, 19200);
  for (const uint8_t status : {0x09, 0x15, 0x00}) {
    SCOPED_TRACE(static_cast<int>(status));
    logger->InjectFault({LoggerFault::kStatus, 0xB3, status});
    int32_t serialNumber = 0;
    EXPECT_EQ(QvKL76C_GetW7SRNumber_LumCom(&serialNumber), 1);
    EXPECT_EQ(static_cast<uint32_t>(serialNumber), kSerial);

    logger->InjectFault({LoggerFault::kStatus, 0x40, status});
    CGet7sHeader_Data header{};
    int16_t io[2] = {0, 0};
    EXPECT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 0), 1);
    EXPECT_EQ(io[0], 64);
    EXPECT_EQ(Le16(header.bytes + 68), 3000);

    logger->InjectFault({LoggerFault::kStatus, 0xE0, status});
    EXPECT_EQ(QvKL76C_Get7sChgComSpeed_LumCom(1), 1);
    EXPECT_EQ(logger->SpeedCode(), 1);

    logger->InjectFault({LoggerFault::kStatus, 0x6C, status});
    uint8_t memo[256] = {};
    EXPECT_EQ(QvKL76C_Get77iAplMemoAll_LumCom(memo), 1);
    EXPECT_FALSE(PortWasOpen());
  }
}

TEST_F(SerialCableTest, ACountOf1024MakesTheFirstBlockTheLast) {
  quorvel::platform::ScopedTimeScale scale(0);
  Attach(1024);
  QvKL76C_DLLInit(3, 19200);
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 1), 1);
  ASSERT_EQ(Le16(header.bytes + 68), 1024);
  EXPECT_TRUE(PortWasOpen());
  ASSERT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 1), 1);
  // Block 0 holds all 1024 bytes: it closes the port although the caller
  // left the close flag clear.
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  int32_t req[2] = {1024, 0};
  ASSERT_EQ(QvKL76C_Get7sRawData_LumCom(req, buf, 1, 0), 1);
  EXPECT_FALSE(PortWasOpen());
  EXPECT_TRUE(std::equal(buf, buf + 1024, logger->Config().data.begin()));
}

TEST_F(SerialCableTest, BlockRepliesAreCheckedBeforeAnythingIsCopied) {
  quorvel::platform::ScopedTimeScale scale(0);
  Attach(3000);
  QvKL76C_DLLInit(3, 19200);
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 1), 1);
  EXPECT_EQ(io[0], 64);

  // A block of 1025 bytes would run over the sum and status bytes: refused.
  logger->InjectFault({LoggerFault::kData, 0x41, 0, Bytes(1025, 0x33)});
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  int32_t req[2] = {1024, 0};
  EXPECT_EQ(QvKL76C_Get7sRawData_LumCom(req, buf, 1, 0), 0);
  EXPECT_EQ(buf[1044], 0);
  EXPECT_EQ(buf[1046], 0);
  int32_t codes[10] = {};
  EXPECT_EQ(QvKL76U_ComError(codes), 0);
  EXPECT_EQ(codes[9], -1000);
  EXPECT_FALSE(PortWasOpen());

  // A serial-number reply longer than the number: refused, the number untouched.
  logger->InjectFault({LoggerFault::kData, 0xB3, 0, Bytes(8, 0x44)});
  int32_t serialNumber = 5;
  EXPECT_EQ(QvKL76C_GetW7SRNumber_LumCom(&serialNumber), 0);
  EXPECT_EQ(serialNumber, 5);

  // A memo whose sum is wrong leaves the buffer as it was.
  logger->InjectFault({LoggerFault::kBadSum, 0x6C});
  uint8_t memo[256];
  std::memset(memo, 0xAB, sizeof memo);
  EXPECT_EQ(QvKL76C_Get77iAplMemoAll_LumCom(memo), 0);
  EXPECT_EQ(memo[0], 0xAB);
  // A one-byte answer with a wrong sum is a failure too.
  logger->InjectFault({LoggerFault::kBadSum, 0x7A});
  uint8_t adjustment[12];
  EXPECT_EQ(QvKL76C_Get77iAdjustment_LumCom(adjustment), 0);

  // A block whose sum is wrong fails and leaves the buffer clear, though
  // its bytes were received into it.
  ASSERT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 1), 1);
  logger->InjectFault({LoggerFault::kBadSum, 0x41});
  std::memset(buf, 0xAB, sizeof buf);
  EXPECT_EQ(QvKL76C_Get7sRawData_LumCom(req, buf, 1, 0), 0);
  EXPECT_TRUE(std::all_of(buf, buf + sizeof buf, [](uint8_t b) { return b == 0; }));
  // The next block arrives whole, its sum's bytes cleared after the data.
  ASSERT_EQ(QvKL76C_Get7sHeader_LumCom(io, &header, 1), 1);
  ASSERT_EQ(QvKL76C_Get7sRawData_LumCom(req, buf, 1, 0), 1);
  EXPECT_TRUE(std::equal(buf, buf + 1024, logger->Config().data.begin()));
  EXPECT_TRUE(std::all_of(buf + 1024, buf + KL7X_BLOCK_STATUS, [](uint8_t b) { return b == 0; }));
}

TEST_F(SerialCableTest, TheLegacyDownloadChecksItsRunningSum) {
  quorvel::platform::ScopedTimeScale scale(0);
  Attach(2500);
  QvKL76C_DLLInit(3, 19200);
  int16_t code = 0;
  ASSERT_EQ(QvKL76C_Get7Code_LumCom(&code), 1);
  EXPECT_EQ(code, 20);

  int16_t rec[4] = {};
  CGet7RecHeader_Data hdr;
  ASSERT_EQ(QvKL76C_Get7RecHeaderData_LumCom(rec, &hdr), 1);
  EXPECT_EQ(static_cast<uint16_t>(rec[0]), 2500);
  EXPECT_EQ(Le16(hdr.bytes + 38), 2500);
  EXPECT_EQ(Le16(hdr.bytes + 40), 2500);
  std::vector<uint8_t> out(3072, 0xEE);
  ASSERT_EQ(QvKL76C_Get7RecRawData_LumCom(rec, out.data()), 1);
  EXPECT_TRUE(std::equal(logger->Config().data.begin(), logger->Config().data.end(), out.begin()));
  EXPECT_EQ(Bytes(out.begin() + 2500, out.end()), Bytes(572, 0));

  // A total that does not match the bytes: -300.
  logger->InjectLegacyFault(quorvel::sim::LegacyFault::kBadTotal);
  ASSERT_EQ(QvKL76C_Get7RecHeaderData_LumCom(rec, &hdr), 1);
  EXPECT_EQ(QvKL76C_Get7RecRawData_LumCom(rec, out.data()), 0);
  EXPECT_EQ(quorvel::kl7x::Error().legacy[0], -300);

  // No data at all fails at once.
  int16_t none[4] = {};
  EXPECT_EQ(QvKL76C_Get7RecRawData_LumCom(none, out.data()), 0);
}

TEST_F(SerialCableTest, TheRawExchangeLeavesThePortOpen) {
  quorvel::platform::ScopedTimeScale scale(0);
  Attach(10);
  const Bytes request = {0x01, 0xB3, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB6, 0x00};
  uint8_t reply[11];
  ASSERT_EQ(QvKL76C_MyPacket_LumCom(3, 19200, 500, request.data(), 9, reply, 11), 1);
  EXPECT_EQ(reply[1], 0xB3);
  EXPECT_EQ(Le16(reply + 3), 4);
  // No reply within the time-out: 0, the buffer full of 0xFF, the port still open.
  uint8_t none[8];
  const uint8_t unit = 0x0E;  // a unit byte is answered with one byte only
  EXPECT_EQ(QvKL76C_MyPacket_LumCom(3, 19200, 500, &unit, 1, none, 8), 0);
  EXPECT_EQ(Bytes(none, none + 8), Bytes(8, 0xFF));
  // A reply length of 0: written, and 0.
  EXPECT_EQ(QvKL76C_MyPacket_LumCom(3, 19200, 500, request.data(), 9, reply, 0), 0);
  EXPECT_EQ(QvKLCOMMON_CloseCom(), 1);
}

// ---------------------------------------------------------------- on a pty

class SerialCablePtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(serial::SimSerialPorts::Instance().Active());
    logger = std::make_shared<CollectorLogger>(Config(2500));
    cable = std::make_shared<SerialOpticalCable>(logger);
    server = std::make_unique<quorvel::sim::SerialServer>(cable);
    ASSERT_TRUE(server->IsServing());
    port = serial::DeclarePort(server->Node(), kVendor, kProduct);
    ASSERT_GT(port, 0);
  }
  void TearDown() override { QvW7RS_WKLCloseComm(); }
  qvtest::PrivateRuntimeFolder runtime;
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<SerialOpticalCable> cable;
  std::unique_ptr<quorvel::sim::SerialServer> server;
  int32_t port = 0;
};

TEST_F(SerialCablePtyTest, TheMainProgramsRoadThroughTheRealBackend) {
  QvKL76C_DLLInit(port, 2400);
  bool spoiled = false;
  Road road = MainProgramRoad(port, 0, [&](int32_t block) {
    if (block == 2 && !spoiled) logger->InjectFault({LoggerFault::kBadSum, 0x41});
    spoiled = spoiled || block == 2;
  });
  EXPECT_EQ(static_cast<uint32_t>(road.serial), kSerial);
  EXPECT_EQ(road.failures, 1);
  EXPECT_EQ(road.data, logger->Config().data);
  EXPECT_EQ(road.statuses, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(logger->SpeedCode(), 1);
  EXPECT_FALSE(PortWasOpen());
  EXPECT_GE(cable->Wakes(), 4);
}

TEST_F(SerialCablePtyTest, TheLegacyDownloadThroughTheRealBackend) {
  QvKL76C_DLLInit(port, 9600);
  int16_t rec[4] = {};
  CGet7RecHeader_Data hdr;
  ASSERT_EQ(QvKL76C_Get7RecHeaderData_LumCom(rec, &hdr), 1);
  EXPECT_EQ(static_cast<uint16_t>(rec[0]), 2500);
  uint32_t sum = 0;
  for (uint8_t b : logger->LegacyHeader()) sum += b;
  EXPECT_EQ(static_cast<uint32_t>(static_cast<uint16_t>(rec[2]) | static_cast<uint16_t>(rec[3]) << 16), sum);
  std::vector<uint8_t> out(3072, 0xEE);
  ASSERT_EQ(QvKL76C_Get7RecRawData_LumCom(rec, out.data()), 1);
  EXPECT_TRUE(std::equal(logger->Config().data.begin(), logger->Config().data.end(), out.begin()));
  EXPECT_FALSE(PortWasOpen());

  CGet7NowData_Data now{};
  ASSERT_EQ(QvKL76C_Get7NowData_LumCom(&now), 1);
  EXPECT_EQ(Le16(now.bytes + 2), 0x0123);
  ASSERT_EQ(QvKL76C_Get7ChgUnit_LumCom(0x0F), 1);
  EXPECT_EQ(logger->Unit(), 0x0F);
}

TEST_F(SerialCablePtyTest, TheRecordingStartsThroughTheRealBackend) {
  QvKL76C_DLLInit(port, 19200);
  logger->ClearReceived();
  ASSERT_EQ(QvKL76C_Get7sRecStartSet_LumCom(120, "NEWNAME1", "20250101000000", 4, 5, 6, 7, 8, 9, 10, 11, 12,
                                            13, 14, 3600),
            1);
  std::vector<int> commands;
  for (const auto& f : logger->Received()) commands.push_back(f.command);
  EXPECT_EQ(commands, (std::vector<int>{0x40, 0x32, 0x50, 0x54, 0x31}));
  EXPECT_EQ(logger->Received().back().data, (Bytes{0x10, 0x0E, 0x00, 0x00}));
  const auto table = logger->Table();
  EXPECT_EQ(Le16(table.data()), 120);
  EXPECT_EQ(0, std::memcmp(table.data() + 2, "NEWNAME1", 8));
  EXPECT_EQ(Bytes(table.begin() + 58, table.begin() + 62), (Bytes{0x10, 0x0E, 0x00, 0x00}));
  EXPECT_FALSE(PortWasOpen());

  // The W7 start: a9 before a8.
  ASSERT_EQ(QvKL76C_GetW7RecStart_LumCom(60, "20250202000000", 1, 2, 3, 4, 5, 0x0808, 0x0909, 1, 7200, 0), 1);
  EXPECT_EQ(Le16(logger->Table().data() + 51), 0x0909);
  // The 77i pulse start keeps what it is not given, with 1 at 55 and 0 at 57.
  const auto before = logger->Table();
  ASSERT_EQ(QvKL76C_GetKL77iPulse_RecStart_LumCom(30, "PULSE001", "20250303000000", 0x33, 0x34, 0x42, 0x43,
                                                  0x48, 1, 2, 3, 900, 0x44, 0x45, 0x46),
            1);
  const auto after = logger->Table();
  EXPECT_EQ(after[33], 0x33);
  EXPECT_EQ(after[34], 0x34);
  EXPECT_EQ(after[55], 1);
  EXPECT_EQ(after[57], 0);
  EXPECT_EQ(after[62], before[62]);

  // The legacy start: the settings block with its sum.
  ASSERT_EQ(QvKL76C_Get7RecStart_LumCom(60, "LEGACY01", "20250404000000", 1, 2, 0), 1);
  const auto legacy = logger->Table();
  uint32_t sum = 0;
  for (int i = 0; i < 62; ++i) sum += legacy[i];
  EXPECT_EQ(Le16(legacy.data()), 60);
  EXPECT_EQ(Le16(legacy.data() + 62), static_cast<uint16_t>(sum));
  EXPECT_TRUE(logger->Recording());
}

}  // namespace
