// The collector families: the six exports the main program uses, driven
// through the simulated serial collector exactly as its collector-family job
// drives them, and the wrappers' own rules (the last block, the no-data
// header, the legacy data kept in the collector, the USB forms).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/State.h"
#include "lib/collector/WKL73C_01_DLL.h"
#include "lib/collector/WKL73U_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/collector/SerialCollector.h"
#include "sim/collector/UsbCollector.h"
#include "tests/support/TestSupport.h"

namespace {

namespace kl = quorvel::kl7x;
using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::LoggerFault;
using quorvel::sim::SerialCollector;
using Bytes = std::vector<uint8_t>;

// Shifted right by 17 this gives 20, the same number Config stores as modelCode; the low part is
// 0x3A11.
constexpr uint32_t kSerial = 0x00283A11;
constexpr int32_t kPort = 7;

// Builds the simulated logger's content; the tests compare what the exports return with these
// values, so a change here has to be followed in their literals.
CollectorLoggerConfig Config(size_t bytes, uint8_t kind = 80) {
  CollectorLoggerConfig c;
  c.serial = kSerial;
  c.modelCode = 20;
  c.name = "Stall 4";
  c.interval = 60;
  c.start = "20240305070809";
  c.kind = kind;
  c.chType = 146;
  c.aplMemo = "2\n-1.5\n1\nkPa";
  c.data.resize(bytes);
  // The i / 256 term keeps the 1024-byte blocks apart: i * 13 alone repeats every 256 bytes, so a
  // block delivered twice or out of order would still compare equal. With it block 0 starts with 0
  // and block 1 with 4.
  for (size_t i = 0; i < bytes; ++i) c.data[i] = static_cast<uint8_t>(i * 13 + i / 256);
  return c;
}

// Puts a simulated logger behind a simulated serial collector on one port and points the library
// at that port. A test calls Start itself, because the data size and the kind differ from test to
// test.
class CollectorWrapperTest : public ::testing::Test {
 protected:
  // An ASSERT that fails in here leaves only this helper; the test body that called it still runs
  // on.
  void Start(size_t bytes, uint8_t kind = 80) {
    logger = std::make_shared<CollectorLogger>(Config(bytes, kind));
    collector = std::make_shared<SerialCollector>(logger);
    ASSERT_EQ(quorvel::serial::SimSerialPorts::Instance().Attach(collector, 0x1A2B, 0x0733, kPort), kPort);
    // The family's optical probe leaves the collector at 38400 baud.
    QvKL73C_DLLInit(kPort, 38400);
  }
  void TearDown() override {
    // The library is ended before the simulated ports are cleared, so that its port still exists
    // when it lets go.
    DllEndFunc();
    quorvel::serial::SimSerialPorts::Instance().Clear();
  }
  // The sub bytes of the data-block requests in the order the collector received them: 0x06
  // accepts the block before, 0x15 asks for the same one again.
  std::vector<int> BlockSubs() const {
    std::vector<int> subs;
    for (const auto& r : collector->Requests())
      if (r.command == 0x41) subs.push_back(r.sub);
    return subs;
  }
  // The time scale and the runtime folder stand before the devices, so they are set up first and,
  // members being destroyed in reverse order, go last.
  quorvel::platform::ScopedTimeScale scale{0};
  qvtest::PrivateRuntimeFolder runtime;
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<SerialCollector> collector;
};

TEST_F(CollectorWrapperTest, TheSixExportsDownloadAsTheJobDrivesThem) {
  // 5000 bytes make four full blocks and a last one of 904, so the download also covers a short
  // block.
  Start(5000, 179);
  // Probe.
  ASSERT_EQ(QvKL73C_Get7sChgComSpeed_LumCom(4), 1);
  int32_t serialNumber = 0;
  ASSERT_EQ(QvKL73C_GetW7SRNumber_LumCom(&serialNumber), 1);
  EXPECT_EQ(static_cast<uint32_t>(serialNumber), kSerial);
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL73C_Get7sHeader_LumCom(io, &header, 1), 1);
  EXPECT_EQ(kl::Le16(header.bytes + 68), 5000);
  EXPECT_EQ(header.bytes[37], 179);
  EXPECT_EQ(header.bytes[36], 146);
  EXPECT_EQ(0, std::memcmp(header.bytes + 2, "Stall 4", 7));
  EXPECT_EQ(0, std::memcmp(header.bytes + 20, "20240305070809", 14));
  // The serial collector form repeats bytes 15..18 of the record at 76..79; the USB test below
  // expects those four to stay as they were.
  EXPECT_EQ(0, std::memcmp(header.bytes + 76, header.bytes + 15, 4));
  uint8_t memo[256] = {};
  QvKL73C_Get77iAplMemoAll_LumCom(memo);
  ASSERT_EQ(QvKL73C_Get77iAplMemoAll_LumCom(memo), 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(memo), "2\n-1.5\n1\nkPa");

  // Download: speed change, a fresh header for everything, the blocks; one
  // spoiled block is asked again.
  ASSERT_EQ(QvKL73C_Get7sChgComSpeed_LumCom(1), 1);
  EXPECT_EQ(logger->SpeedCode(), 1);
  CGet7sHeader_Data fresh{};
  int16_t all[2] = {0, static_cast<int16_t>(0xFFFF)};
  ASSERT_EQ(QvKL73C_Get7sHeader_LumCom(all, &fresh, 1), 1);
  uint32_t bytes = kl::Le16(fresh.bytes + 68);
  ASSERT_EQ(bytes, 5000u);
  Bytes data;
  // ack tells the next call what became of the previous block: 1 moves on, 0 has the same block
  // sent again.
  int32_t block = 0, ack = 1, failures = 0;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  while (bytes > 0) {
    const int32_t wanted = static_cast<int32_t>(std::min<uint32_t>(bytes, 1024));
    int32_t req[2] = {wanted, block};
    // The check on failures keeps the repeat of block 2 from being spoiled as well, since it comes
    // through here with the same block number.
    if (block == 2 && failures == 0) logger->InjectFault({LoggerFault::kBadSum, 0x41});
    if (QvKL73C_Get7sRawData_LumCom(req, buf, ack) == 0) {
      // One failure is expected; a second one ends the test instead of letting the loop ask for
      // ever.
      ASSERT_LT(++failures, 2);
      // bytes and block stay as they are, so the next round builds the identical request and only
      // the acknowledgement differs.
      ack = 0;
      continue;
    }
    // The status place holds the block's number counted from one: block 0 gives 1 and the last,
    // block 4, gives 5.
    ASSERT_EQ(buf[KL7X_BLOCK_STATUS], block + 1);
    data.insert(data.end(), buf, buf + req[0]);
    bytes -= static_cast<uint32_t>(req[0]);
    ack = 1;
    ++block;
  }
  EXPECT_EQ(data, logger->Config().data);
  // Six requests for five blocks: 0, 1 and the spoiled 2 with 0x06, block 2 again with 0x15, then
  // 3 and 4 with 0x06.
  EXPECT_EQ(BlockSubs(), (std::vector<int>{0x06, 0x06, 0x06, 0x15, 0x06, 0x06}));
  // The last block ended the connection: the data buffer is gone.
  EXPECT_EQ(GetRecvAllData()->dataBuffer, nullptr);
}

TEST_F(CollectorWrapperTest, TheBlockThatReachesTheHeadersCountEndsTheConnection) {
  // 4096 is exactly four full blocks, so no short block marks the end; only the comparison with
  // the count from the header can find it.
  Start(4096);
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL73C_Get7sHeader_LumCom(io, &header, 1), 1);
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  for (int32_t block = 0; block < 4; ++block) {
    int32_t req[2] = {1024, block};
    ASSERT_EQ(QvKL73C_GetW7RawData_LumCom(req, buf, 1), 1) << block;  // the second name
    // Checks both directions: the buffer must still be there after blocks 0 to 2 and must be gone
    // after block 3, whose end is 3 * 1024 + 1024 = 4096.
    EXPECT_EQ(GetRecvAllData()->dataBuffer == nullptr, block == 3) << block;
  }
  // A read with no buffer left is no block: a failure, not zeros.
  int32_t req[2] = {1024, 0};
  EXPECT_EQ(QvKL73C_Get7sRawData_LumCom(req, buf, 1), 0);
}

TEST_F(CollectorWrapperTest, AHeaderWithoutDataEndsTheConnection) {
  Start(0);
  CGet7sHeader_Data header{};
  int16_t io[2] = {0, 0};
  // An empty logger is not a failed call: the result is 1 and the overall code stays 0, while -203
  // in the framed list is the only sign that there is nothing to download.
  EXPECT_EQ(QvKL73C_Get7sHeader_LumCom(io, &header, 1), 1);
  EXPECT_EQ(kl::Error().framed[0], -203);
  EXPECT_EQ(kl::Error().overall, 0);

  // A model code of 0 is no answer.
  logger->InjectFault({LoggerFault::kData, 0x35, 0, Bytes(6, 0)});
  // The 0xEE fill shows that the refused code is not copied to the caller.
  Bytes code(6, 0xEE);
  EXPECT_EQ(QvKL73C_Get7sCode_LumCom(code.data()), 0);  // the second name
  EXPECT_EQ(kl::Error().overall, -1000);
  EXPECT_EQ(code, Bytes(6, 0xEE));
}

TEST_F(CollectorWrapperTest, TheLegacyDataKeptInTheCollector) {
  // The logger's own 10 bytes play no part here; the header and data under test are the ones
  // placed in the collector's state.
  Start(10);
  collector->Edit([](quorvel::sim::SerialCollectorState& s) {
    s.keptHeader.fill(0);
    s.keptHeader[0] = 60;
    s.kept.resize(2500);
    // These bytes repeat every 256, so blocks 0 and 1 are identical and the block number checked
    // at the buffer's end is what tells them apart.
    for (size_t i = 0; i < s.kept.size(); ++i) s.kept[i] = static_cast<uint8_t>(i);
  });
  CGet7RecHeader_Data hdr;
  // Read and copied, but without keep-open the answer is 0.
  EXPECT_EQ(QvKL73C_Get7RecHeaderData_LumCom(nullptr, &hdr, 0), 0);
  EXPECT_EQ(kl::Le16(hdr.bytes + 38), 2500);
  EXPECT_EQ(kl::Le16(hdr.bytes + 40), 2500);
  EXPECT_EQ(kl::Le16(hdr.bytes), 60);
  ASSERT_EQ(QvKL73C_Get7RecHeaderData_LumCom(nullptr, &hdr, 1), 1);
  std::vector<uint8_t> buf(KL7X_DATA_LIST_BUFFER_SIZE);
  Bytes data;
  for (uint32_t block = 0; block < 3; ++block) {
    // The request holds the byte count as 16 bits at 0 and the block number as 32 bits at 8; 2500
    // bytes are asked for as 1024, 1024 and 452.
    uint8_t request[12] = {};
    kl::PutLe16(request, block < 2 ? 1024 : 452);
    kl::PutLe32(request + 8, block);
    ASSERT_EQ(QvKL73C_Get7RecRawData_LumCom(request, buf.data(), 1), 1) << block;
    // Here the last four bytes give the block number as asked for, from zero, unlike the status of
    // a framed block, which is one higher.
    EXPECT_EQ(kl::Le32(buf.data() + KL7X_DATA_LIST_BUFFER_SIZE - 4), block);
    data.insert(data.end(), buf.begin(), buf.begin() + (block < 2 ? 1024 : 452));
  }
  EXPECT_EQ(data, collector->State().kept);

  // Nothing kept: no data, -302 and -203, the connection ended.
  collector->Edit([](quorvel::sim::SerialCollectorState& s) { s.kept.clear(); });
  // Unlike the framed header, which still succeeds without data, the legacy header answers 0 even
  // with keep-open set.
  EXPECT_EQ(QvKL73C_Get7RecHeaderData_LumCom(nullptr, &hdr, 1), 0);
  EXPECT_EQ(kl::Error().legacy[0], -302);
  EXPECT_EQ(kl::Error().framed[0], -203);
}

TEST_F(CollectorWrapperTest, ReadingsAndSettingsThroughTheSerialCollector) {
  Start(100);
  int16_t current[2] = {};
  ASSERT_EQ(QvKL73C_Get7sCrtData_LumCom(current), 1);
  EXPECT_EQ(current[0], 0x0123);
  uint8_t name[KL7X_NAME_BUFFER_SIZE];
  ASSERT_EQ(QvKL73C_GetW7MachineName_LumCom(name), 1);
  EXPECT_EQ(0, std::memcmp(name, "Stall 4", 7));
  Bytes code(6, 0);
  ASSERT_EQ(QvKL73C_GetW7Code_LumCom(code.data()), 1);
  EXPECT_EQ(kl::Le16(code.data()), 20);
  uint8_t memo[64];
  std::fill(std::begin(memo), std::end(memo), 0x31);
  ASSERT_EQ(QvKL73C_GetW7MemoWriteAll_LumCom(memo), 1);
  uint8_t back[64] = {};
  ASSERT_EQ(QvKL73C_GetW7MemoReadAll_LumCom(back), 1);
  EXPECT_EQ(0, std::memcmp(back, memo, 64));
  ASSERT_EQ(QvKL73C_GetKL77iElectric_RecStart_LumCom(30, "ELEC0001", "20250101000000", 1, 2, 3, 4, 5, 6, 7, 8,
                                                     0x35),
            1);
  // The last argument lands at byte 35 of the logger's table, and byte 55 becomes 1 without being
  // given.
  EXPECT_EQ(logger->Table()[35], 0x35);
  EXPECT_EQ(logger->Table()[55], 1);
}

// ---------------------------------------------------------------- USB collector

class UsbCollectorWrapperTest : public ::testing::Test {
 protected:
  // The library finds its USB settings through the module folder, so the override and the ini file
  // must be in place, and the device attached, before QvKL73U_DLLInit.
  void SetUp() override {
    quorvel::platform::SetModuleFolderOverride(folder.path());
    std::string ini =
        "[MachineKind]\nUSBInstanceCount=1\npidName=pid_0201\nGUID_Data1=1\nGUID_Data2=2\n"
        "GUID_Data3=3\n";
    for (int i = 0; i < 8; ++i)
      ini += "GUID_Data4[" + std::to_string(i) + "]=" + std::to_string(i + 1) + "\n";
    // The stream is a temporary, closed at the end of this statement, so the file is complete on
    // disk before the library starts.
    std::ofstream(folder.path() + "/QvW7_CmnUSB.ini") << ini;
    auto& pipes = quorvel::usbpipe::SimPipeBackend::Instance();
    pipes.Clear();
    pipes.SetIds({0x1A2B, 0x0201, 0x0202});
    logger = std::make_shared<CollectorLogger>(Config(3000));
    collector = std::make_shared<quorvel::sim::UsbCollector>(logger, 0x1A2B, 0x0201);
    pipes.Attach(collector);
    ASSERT_EQ(QvKL73U_DLLInit(), 1);
  }
  void TearDown() override {
    // Undoes SetUp backwards: the library ends while its simulated pipe is still attached, and the
    // folder override goes last.
    DllEndFunc_USB();
    quorvel::usbpipe::SimPipeBackend::Instance().Clear();
    quorvel::platform::SetModuleFolderOverride("");
  }
  qvtest::TempFolder folder;
  quorvel::platform::ScopedTimeScale scale{0};
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<quorvel::sim::UsbCollector> collector;
};

TEST_F(UsbCollectorWrapperTest, ADownloadThroughTheUsbCollector) {
  int32_t serialNumber = 0;
  ASSERT_EQ(QvKL73U_GetW7SRNumber_LumCom(&serialNumber), 1);
  EXPECT_EQ(static_cast<uint32_t>(serialNumber), kSerial);
  CGet7sHeader_Data header;
  // The fill makes bytes the export leaves alone recognisable; a zeroed record could not show that
  // 76..79 are skipped.
  std::memset(header.bytes, 0xEE, sizeof header.bytes);
  int16_t io[2] = {0, 0};
  ASSERT_EQ(QvKL73U_Get7sHeader_LumCom(io, &header, 1), 1);
  // io[1] is an output here; the cast reads it as unsigned, as a count above 32767 would be
  // negative in an int16_t.
  EXPECT_EQ(static_cast<uint16_t>(io[1]), 3000);  // the count the collector library settled on
  EXPECT_EQ(kl::Le16(header.bytes + 68), 3000);
  EXPECT_EQ(header.bytes[76], 0xEE);  // the USB form leaves 76..79
  Bytes data;
  uint8_t buf[KL7X_BLOCK_BUFFER_SIZE];
  for (int32_t block = 0; block < 3; ++block) {
    // 3000 bytes are 1024 + 1024 + 952, and the third block reaches the header's count.
    int32_t req[2] = {block < 2 ? 1024 : 952, block};
    ASSERT_EQ(QvKL73U_Get7sRawData_LumCom(req, buf, 1), 1) << block;
    data.insert(data.end(), buf, buf + req[0]);
  }
  EXPECT_EQ(data, logger->Config().data);
  // After the last block the buffers are gone: a further read is a failure,
  // never a read through a missing buffer.
  int32_t req[2] = {1024, 0};
  EXPECT_EQ(QvKL73U_Get7sRawData_LumCom(req, buf, 1), 0);
  EXPECT_EQ(GetRecvAllData_USB()->dataBuffer, nullptr);

  CGet7NowData_Data now{};
  EXPECT_EQ(QvKL73U_Get7NowData_LumCom(&now), 0);
  EXPECT_EQ(kl::Error().overall, -1000);
}

}  // namespace
