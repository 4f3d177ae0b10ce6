// The USB-serial bridge link: enumeration of the bridge loggers after the
// vendor devices, the frame and its CRC, every reply fault, replies in
// pieces, busy ports, the bridge download with progress, retries and cancel,
// the record table; and the same link over a real pty.
#include <sys/stat.h>

#include <thread>

#include "base/ByteChecks.h"
#include "lib/QvKL3wfCom/tests/BridgeFixture.h"
#include "sim/SerialServer.h"

namespace wifitest {
namespace {

// Calls the library's exports against simulated loggers and checks the return code, the outputs
// and the requests the logger noted down. Most tests start from loggers the fixture has already
// enumerated, so a serial leads to its port, and from cleared request lists, so the frames found
// there are the test's own. A fault or pause is set on the logger before the call that is to meet
// it. Downloads that are watched or cancelled run on a second thread while the test thread uses
// the same serial. The pointer exists so that googletest, which then owns the environment, gets it
// before the tests run.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

using Fault = WifiBridgeLogger::Fault;

// Leaves the device list empty after SetUp, so that the calls in these tests make the first
// identification and can meet faults in it.
class BridgeEnumeration : public BridgeFixture {
 protected:
  BridgeEnumeration() { enumerateAll_ = false; }
};

TEST_F(BridgeEnumeration, BridgeLoggersFollowTheVendorDevicesInPortOrderAndKeepTheirPlaces) {
  // Three vendor devices, three bridge ports (the busy one counted).
  EXPECT_EQ(QvKL3wfCom_IsConnect(), 6);
  // The second pass asks for loggers that are already listed; they must come back under the same
  // indexes and must not be added twice.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    struct Row {
      int32_t index;
      uint32_t serial;
      int16_t code;
      std::string name;
    } rows[] = {{3, kSerial34A, 29, "Keller Ost"}, {4, kSerial38A, 30, "Halle"}};
    for (const auto& row : rows) {
      uint32_t serial = 0;
      int16_t code = 0;
      char name[128] = {}, group[128] = {};
      ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(row.index, &serial, &code, name, group, 2), 0) << row.index;
      EXPECT_EQ(serial, row.serial);
      EXPECT_EQ(code, row.code);
      EXPECT_EQ(std::string(name), row.name);
      EXPECT_EQ(std::string(group), "Group A");
    }
    EXPECT_EQ(quorvel::kl3wf::Devices().Find(kSerial34A)->port.load(), kPort34A);
    EXPECT_EQ(quorvel::kl3wf::Devices().Find(kSerial38A)->port.load(), kPort38A);
    // The busy port gives no logger, and no listed logger is listed again.
    uint32_t serial = 0x5A5A5A5A;
    int16_t code = 0;
    char name[128] = {}, group[128] = {};
    // IsConnect counted six devices, yet index 5 has no logger: the held port is counted without
    // being opened, and only identification shows that nothing can be read there.
    EXPECT_LT(QvKL3wfCom_GetConctMachInfo(5, &serial, &code, name, group, 2), 0);
    // The vendor devices at indexes 0 to 2 were counted but not asked for, so the list holds just
    // the two bridge loggers.
    EXPECT_EQ(quorvel::kl3wf::Devices().Size(), 2u);
  }
  // Each identification was '5' then 'V'.
  std::string frames;
  for (const auto& r : a34->Logger().Requests()) frames += static_cast<char>(r.command);
  // The first two frames are the first identification; what later calls sent to this logger is
  // left unchecked.
  EXPECT_EQ(frames.substr(0, 2), "5V");
  EXPECT_EQ(busy->Logger().Requests().size(), 0u);
}

TEST_F(BridgeEnumeration, AModelReplyWithoutItsSerialListsNothing) {
  // Two data bytes hold the model code but end before the serial, which starts at byte 4 of the
  // reply's data.
  a34->Logger().InjectFault(Fault::Cut, '5', 2);  // the model code only
  uint32_t serial = 0x5A5A5A5A;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  // Port 3 is skipped; port 7's logger is listed in its place.
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(3, &serial, &code, name, group, 2), 0);
  EXPECT_EQ(serial, kSerial38A);
  EXPECT_FALSE(quorvel::kl3wf::Devices().Find(kSerial34A));
}

TEST_F(BridgeEnumeration, AShortOrEmptyNameReplyStillListsTheLogger) {
  // A short reply names what it holds (zeros after it); one without data
  // leaves the names as they were.
  const struct {
    int32_t bytes;
    const char *name, *group;
  } cases[] = {{0, "before", "before"}, {4, "Kell", ""}, {30, "Keller Ost", "Grou"}};
  // The 30-byte case shows the layout: the name starts at byte 0 and the group at byte 26, so four
  // bytes of "Group A" remain. With 4 bytes the group lies wholly in the zeros and comes out
  // empty.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // An injected fault is spent by one reply, so it is set again for each case. The logger is
    // listed from the first round on, and its names must still be read afresh.
    a34->Logger().InjectFault(Fault::Cut, 'V', c.bytes);
    uint32_t serial = 0;
    int16_t code = 0;
    char name[128] = "before", group[128] = "before";
    ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(3, &serial, &code, name, group, 2), 0);
    EXPECT_EQ(serial, kSerial34A);
    EXPECT_EQ(std::string(name), c.name);
    EXPECT_EQ(std::string(group), c.group);
    EXPECT_EQ(quorvel::kl3wf::Devices().Find(kSerial34A)->port.load(), kPort34A);
  }
}

// 0x31C3 is the well-known check value of CRC-16/XMODEM for the digits 1 to 9. The second input is
// a frame head without data: start byte, command, sub-command and a zero length. It ties the
// library's own routine to the shared one that the simulation side can use.
TEST(BridgeFrames, CrcIsXmodemStoredHighByteFirst) {
  const uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(quorvel::kl3wf::FrameCrc(text, sizeof text), 0x31C3);
  const uint8_t frame[] = {0x01, 0x50, 0x1B, 0x00, 0x00};
  EXPECT_EQ(quorvel::kl3wf::FrameCrc(frame, sizeof frame), quorvel::Crc16Xmodem(frame));
}

// ---------------------------------------------------------------- the reply check

TEST_F(BridgeFixture, EachReplyFaultGivesItsCode) {
  struct Case {
    const char* what;
    Fault fault;
    // For a status fault this is the byte put in place 2 of the reply; the other faults in this
    // table leave it 0.
    int32_t value;
    int32_t expected;
    int32_t zeros;  // 0x00 bytes left on the line
  } cases[] = {
      {"no SOH", Fault::Soh, 0, QVKL3WF_BRIDGE_SOH_ERR, 0},
      {"another command, CRC right", Fault::Command, 0, QVKL3WF_INVALID_DATA_ERR, 0},
      {"recording", Fault::Status, 0x09, QVKL3WF_ACK_NOW_ONREC, 0},
      {"not accepted", Fault::Status, 0x0F, QVKL3WF_ACK_COMMAND_REF, 0},
      {"communication in progress", Fault::Status, 0x13, QVKL3WF_ACK_BUSY, 0},
      {"refused", Fault::Status, 0x15, QVKL3WF_BRIDGE_NAK, 0},
      {"unknown status", Fault::Status, 0x42, QVKL3WF_ACK_STATUS_ERR, 0},
      {"bad CRC", Fault::Crc, 0, QVKL3WF_BRIDGE_CRC_ERR, 0},
      {"silence", Fault::Silent, 0, QVKL3WF_DEVICE_TIMEOUT_ERR, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The logger's count runs on through the whole loop, so each case is measured against its own
    // starting value.
    const int32_t zerosBefore = a34->Logger().LoneZeros();
    a34->Logger().InjectFault(c.fault, 0x35, c.value);
    int16_t model = 0x7777;
    // The first call meets the fault and must report its code; the second has no fault and proves
    // that the link recovered without a new enumeration.
    EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), c.expected);
    EXPECT_EQ(model, 0x7777);  // the output untouched
    // The zero byte a timed-out exchange leaves behind reaches the logger
    // with the next frame.
    EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), 0);
    EXPECT_EQ(model, 29);
    EXPECT_EQ(a34->Logger().LoneZeros() - zerosBefore, c.zeros);
  }
  // The stray zero byte must not spoil the frame that follows it, or the logger would count a bad
  // frame here.
  EXPECT_EQ(a34->Logger().BadFrames(), 0);
  // Error paths must close the port as well; a port left open after a fault would make these two
  // counts differ.
  EXPECT_EQ(a34->Opens(), a34->Closes());
}

TEST_F(BridgeFixture, BlockRepliesAreNotStatusCheckedAndLongRepliesFitTheBuffer) {
  // 'A' with byte 2 = 0x15: taken (byte 2 of a block is no status).
  a38->Logger().InjectFault(Fault::Status, 'A', 0x15);
  // 257 records of 4 bytes make 1028 bytes, so the download takes a full block of 1024 and one of
  // 4. The same 0x15 in a reply to 0x35 would end the call with QVKL3WF_BRIDGE_NAK.
  std::vector<int16_t> ch1(257), ch2(257);
  uint8_t table[128];
  EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial38A, ch1.data(), ch2.data(), table, 257, 2), 257);
  // A reply with more data than the export takes: the export reads its bytes.
  a34->Logger().InjectFault(Fault::Long, 0x35, 3000);
  int16_t model = 0;
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), 0);
  EXPECT_EQ(model, 29);
}

TEST_F(BridgeFixture, RepliesArrivingInPiecesAreGatheredWhole) {
  a34->Logger().SetPieces(3);
  std::vector<int16_t> ch1(1500), ch2(1500);
  uint8_t table[128];
  ASSERT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2), 1500);
  // The last record lies in the sixth block (records 1280 to 1499), so a wrong value here would
  // show bytes lost or shifted while the pieces were joined.
  EXPECT_EQ(static_cast<uint16_t>(ch2[1499]), quorvel::sim::WifiRamp(1, 1500)[1499]);
}

// A failed write has its own code, distinct from the timeout that a silent logger gives.
TEST_F(BridgeFixture, AWriteThatFailsAnswersSendFailure) {
  a34->SetWriteFails(true);
  int16_t model = 0;
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), QVKL3WF_DEVICE_COMOUT_ERR);
  a34->SetWriteFails(false);
}

TEST_F(BridgeFixture, ABusyPortIsRetriedTenTimesThenInUse) {
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.SetHeldElsewhere(kPort34A, true);
  // The fixture sets the time scale to 0, so waits take no real time, but the virtual clock still
  // counts them in full. That is why the test can demand exactly 110 ms.
  const int64_t before = quorvel::platform::VirtualMillis();
  int16_t model = 0;
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), QVKL3WF_DEVICE_IN_USE);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 11 * 10);  // eleven tries, 10 ms before each
  ports.SetHeldElsewhere(kPort34A, false);
  // Running out of tries must not unlist the logger: the same serial works again as soon as the
  // port is free.
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerial34A, &model, 2), 0);
}

TEST_F(BridgeFixture, ALoggerListedWithoutABridgePortAnswersMismatchAndSendsNothing) {
  // A vendor device that reports a bridge model's serial: listed with port 0.
  auto odd = std::make_shared<WifiVendorLogger>(Config((30u << 17) | 0x0BAD, 10, "Odd"));
  const int32_t index = quorvel::vusb::SimBus::Instance().Attach(odd);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(index, &serial, &code, name, group, 2), 0);
  // Identification went over the vendor link and left requests behind; clearing them makes the
  // empty list below speak for GetName alone.
  odd->ClearRequests();
  char names[4][32];
  EXPECT_EQ(QvKL3wfCom_GetName(serial, names[0], names[1], names[2], names[3], 2), QVKL3WF_DEVICE_MISMATCH);
  EXPECT_TRUE(odd->Requests().empty());
}

// ---------------------------------------------------------------- download

TEST_F(BridgeFixture, FullDownloadSplitsEveryRecordFromItsBlocks) {
  // The arrays start at -1 so that records left unwritten stand out against the expected ramp.
  std::vector<int16_t> ch1(1500, -1), ch2(1500, -1);
  uint8_t table[128] = {};
  ASSERT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2), 1500);
  const auto r1 = quorvel::sim::WifiRamp(0, 1500), r2 = quorvel::sim::WifiRamp(1, 1500);
  for (size_t i = 0; i < 1500; ++i) {
    // The exports deliver signed values while the ramp is compared as unsigned; the cast keeps the
    // bits and avoids a sign mismatch.
    ASSERT_EQ(static_cast<uint16_t>(ch1[i]), r1[i]) << i;
    ASSERT_EQ(static_cast<uint16_t>(ch2[i]), r2[i]) << i;
  }
  EXPECT_EQ(a34->LastBaud(), 38400);
  const auto* t = reinterpret_cast<const quorvel::kl3wf::KL3ARecTbl*>(table);
  EXPECT_EQ(t->RecordCount(), 1500u);
  EXPECT_EQ(t->Interval(), 60);
  // The table request, then six blocks (5 x 1024 + 880 bytes).
  std::string frames;
  for (const auto& r : a34->Logger().Requests())
    frames += r.command == 0x40 ? '@' : static_cast<char>(r.command);
  EXPECT_EQ(frames, "@AAAAAA");
  int16_t total = 0, done = 0;
  // Once the download is over, its progress is gone: the status call reports idle and no longer
  // the six blocks.
  EXPECT_EQ(QvKL3wfCom_GetRcvStatus(kSerial34A, &total, &done), QVKL3WF_IDLE_STATUS);
}

TEST_F(BridgeFixture, ProgressCountsBlocksAndCancelStopsAtTheNextBlock) {
  // 257 records are 1028 bytes: two blocks.
  a38->Logger().PauseBeforeBlock(2);
  std::vector<int16_t> ch1(257), ch2(257);
  uint8_t table[128];
  int32_t result = 0;
  std::thread download(
      [&] { result = QvKL3wfCom_GetRecData_3A(kSerial38A, ch1.data(), ch2.data(), table, 257, 2); });
  // Without this wait the status could be read before the download had started or after it had
  // ended, and the counts below would depend on thread timing.
  ASSERT_TRUE(a38->Logger().WaitUntilPaused(std::chrono::seconds(10)));
  int16_t total = 0, done = 0;
  ASSERT_EQ(QvKL3wfCom_GetRcvStatus(kSerial38A, &total, &done), 0);
  EXPECT_EQ(total, 2);
  EXPECT_EQ(done, 1);
  a38->Logger().Resume();
  // The join must come before result is read, since the other thread writes it without a lock.
  download.join();
  EXPECT_EQ(result, 257);

  // Cancel: block 3 of six is held, the cancel comes, block 4 is never asked for.
  a34->Logger().PauseBeforeBlock(3);
  std::vector<int16_t> big1(1500), big2(1500);
  std::thread second(
      [&] { result = QvKL3wfCom_GetRecData_3A(kSerial34A, big1.data(), big2.data(), table, 1500, 2); });
  ASSERT_TRUE(a34->Logger().WaitUntilPaused(std::chrono::seconds(10)));
  EXPECT_EQ(QvKL3wfCom_CancelCom(kSerial34A), 0);
  a34->Logger().Resume();
  second.join();
  EXPECT_EQ(result, QVKL3WF_DOWNLOAD_CANCEL);
  size_t blocks = 0;
  for (const auto& r : a34->Logger().Requests()) blocks += r.command == 'A';
  // The third request was already out when the cancel came, so it is counted. The cancel takes
  // effect between blocks and does not break off a running exchange.
  EXPECT_EQ(blocks, 3u);
  EXPECT_EQ(QvKL3wfCom_GetRcvStatus(kSerial34A, &total, &done), QVKL3WF_IDLE_STATUS);
}

TEST_F(BridgeFixture, CancelMadeWhileTheTableIsAskedForIsKept) {
  // Block 0 stands for the table request, which comes before the first block. A cancel made at
  // this point must not be wiped when the block loop starts.
  a34->Logger().PauseBeforeBlock(0);
  std::vector<int16_t> ch1(1500), ch2(1500);
  uint8_t table[128];
  int32_t result = 0;
  std::thread download(
      [&] { result = QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2); });
  ASSERT_TRUE(a34->Logger().WaitUntilPaused(std::chrono::seconds(10)));
  EXPECT_EQ(QvKL3wfCom_CancelCom(kSerial34A), 0);
  a34->Logger().Resume();
  download.join();
  EXPECT_EQ(result, QVKL3WF_DOWNLOAD_CANCEL);
  for (const auto& r : a34->Logger().Requests()) EXPECT_NE(r.command, 'A');
}

TEST_F(BridgeFixture, AFailedBlockIsAskedForAgainAndThreeFailuresEndTheDownload) {
  std::vector<int16_t> ch1(1500), ch2(1500);
  uint8_t table[128];
  a34->Logger().InjectFault(Fault::Crc, 'A');
  ASSERT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2), 1500);
  EXPECT_EQ(static_cast<uint16_t>(ch1[1499]), quorvel::sim::WifiRamp(0, 1500)[1499]);
  std::vector<uint8_t> subs;
  for (const auto& r : a34->Logger().Requests())
    if (r.command == 'A') subs.push_back(r.sub);
  // One bad CRC makes seven requests for six blocks. The sub-command 0x1F marks the second request
  // as a repeat of the first block; 0x00 asks for the next one, so the repeat must not be sent as
  // 0x00.
  EXPECT_EQ(subs, (std::vector<uint8_t>{0x00, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00}));

  // Three faults in a row hit the same block, and the download ends with the code of that failure.
  for (int i = 0; i < 3; ++i) a34->Logger().InjectFault(Fault::Crc, 'A');
  EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2),
            QVKL3WF_BRIDGE_CRC_ERR);
  // A block shorter than its place in the download is no block either.
  for (int i = 0; i < 3; ++i) a34->Logger().InjectFault(Fault::Cut, 'A', 1000);
  EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2),
            QVKL3WF_INVALID_DATA_ERR);
}

TEST_F(BridgeFixture, CountsBeyondTheRequestOrTheTableAreRefused) {
  std::vector<int16_t> ch1(1500), ch2(1500);
  uint8_t table[128];
  // The logger announces more than twice the records the caller asked for
  // (its arrays hold twice the count).
  a34->Logger().SetAnnouncedRecords(3001);
  EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2),
            QVKL3WF_INVALID_DATA_ERR);
  // A table cut short: one that holds every field read (the first 116
  // bytes) is downloaded, the rest of its 128 bytes zero; a shorter one is
  // refused.
  const struct {
    int32_t bytes, result;
  } cuts[] = {{100, QVKL3WF_INVALID_DATA_ERR},
              {115, QVKL3WF_INVALID_DATA_ERR},
              {116, 1500},
              {127, 1500},
              {128, 1500}};
  uint8_t whole[128];
  // An uncut reading serves as the reference for the tables below.
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerial34A, whole, 1, 2), 0);
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.bytes);
    // The filler makes the zero tail meaningful: at a cut of 116, bytes 116 to 127 must have been
    // written as 0 by the export and not left at 0x77.
    std::memset(table, 0x77, sizeof table);
    a34->Logger().InjectFault(Fault::Cut, 0x40, c.bytes);
    EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2), c.result);
    if (c.result < 0) continue;
    EXPECT_EQ(std::vector<uint8_t>(table, table + c.bytes), std::vector<uint8_t>(whole, whole + c.bytes));
    EXPECT_EQ(std::vector<uint8_t>(table + c.bytes, table + 128), std::vector<uint8_t>(128 - c.bytes, 0));
  }
  // No records.
  a34->Logger().SetAnnouncedRecords(0);
  // A count of 0 has its own code, so a caller can tell an empty logger from a bad reply.
  EXPECT_EQ(QvKL3wfCom_GetRecData_3A(kSerial34A, ch1.data(), ch2.data(), table, 1500, 2), QVKL3WF_NO_RECDATA);
}

TEST_F(BridgeFixture, RecordTableExports) {
  uint8_t table[128] = {};
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerial34A, table, 1, 2), 0);
  EXPECT_EQ(reinterpret_cast<const quorvel::kl3wf::KL3ARecTbl*>(table)->RecordCount(), 1500u);
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerial34A, table, 0, 2), 0);
  EXPECT_EQ(quorvel::kl3wf::Le32(table + 60), kSerial34A);
  // The two refused calls differ from the accepted one in the sixth and seventh arguments: 1 and
  // 0, then 0x80 and 2, against 0x80 and 1.
  EXPECT_EQ(QvKL3wfCom_SetRecTblRecStart_3A(kSerial34A, 300, 7, 0, 1, 1, 0, 9, 2), QVKL3WF_ARGUMENT_ERR);
  EXPECT_EQ(QvKL3wfCom_SetRecTblRecStart_3A(kSerial34A, 300, 7, 0, 1, 0x80, 2, 9, 2), QVKL3WF_ARGUMENT_ERR);
  EXPECT_EQ(QvKL3wfCom_SetRecTblRecStart_3A(kSerial34A, 300, 7, 0, 1, 0x80, 1, 9, 2), 0);
  // The list is kept in a variable because start refers into it. Its last entry belongs to the
  // accepted call.
  const auto requests = a34->Logger().Requests();
  const auto& start = requests.back();
  ASSERT_EQ(start.params.size(), 64u);
  // Numbers travel low byte first, so 300 (0x012C) is sent as 2C 01; 7 and 9 follow as 32-bit
  // values at bytes 18 and 22.
  EXPECT_EQ(quorvel::Le16(start.params.data()), 300);
  EXPECT_EQ(start.params[3], 1);
  EXPECT_EQ(quorvel::kl3wf::Le32(start.params.data() + 18), 7u);
  EXPECT_EQ(quorvel::kl3wf::Le32(start.params.data() + 22), 9u);
  EXPECT_EQ(start.params[40], 1);
  EXPECT_EQ(start.params[41], 0x80);
  // This logger is listed too, but its model code is 9, and the export refuses it by model.
  EXPECT_EQ(QvKL3wfCom_GetRecTbl_3A(kSerialWf, table, 1, 2), QVKL3WF_MODEL_ERR);
}

// ---------------------------------------------------------------- on a real pty

class BridgePty : public VendorFixture {
 protected:
  BridgePty() { enumerate_ = false; }
};

TEST_F(BridgePty, EnumerationAndFullDownloadOverARealDescriptor) {
  // Simulated ports still attached here would mean that the test does not run over the descriptor.
  ASSERT_FALSE(quorvel::serial::SimSerialPorts::Instance().Active());
  // With the vendor bus empty, the pty's logger is the one device counted and gets index 0.
  quorvel::vusb::SimBus::Instance().Clear();
  // Protocol waits run at a fifth of real time: the pty's bytes arrive in real time.
  quorvel::platform::ScopedTimeScale scale(0.2);
  auto device = BridgeDevice(kSerial38A, 3000, "Pty room");
  quorvel::serial::SetBridgeIds(quorvel::sim::kWifiBridgeKind, quorvel::sim::kWifiBridgeIds);
  quorvel::sim::SerialServer server(device);
  ASSERT_TRUE(server.IsServing());
  const int32_t port = quorvel::serial::DeclarePort(server.Node(), quorvel::sim::kWifiBridgeIds.vendorId,
                                                    quorvel::sim::kWifiBridgeIds.productId);
  ASSERT_GT(port, 0);
  EXPECT_EQ(QvKL3wfCom_IsConnect(), 1);
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
  EXPECT_EQ(serial, kSerial38A);
  EXPECT_EQ(std::string(name), "Pty room");
  EXPECT_EQ(quorvel::kl3wf::Devices().Find(kSerial38A)->port.load(), port);
  std::vector<int16_t> ch1(3000), ch2(3000);
  uint8_t table[128];
  // 3000 records are 12000 bytes: eleven blocks of 1024 and a last one of 736.
  ASSERT_EQ(QvKL3wfCom_GetRecData_3A(kSerial38A, ch1.data(), ch2.data(), table, 3000, 2), 3000);
  EXPECT_EQ(static_cast<uint16_t>(ch2[2999]), quorvel::sim::WifiRamp(1, 3000)[2999]);
  // The port and the bridge ids are registered outside the fixture, so they are withdrawn here, or
  // later tests could find a port that no longer answers.
  quorvel::serial::ForgetPort(server.Node());
  quorvel::serial::ClearBridgeIds();
}

}  // namespace
}  // namespace wifitest
