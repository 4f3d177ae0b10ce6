// The vendor-USB link: enumeration next to a packet-family logger, the reply
// check, the argument rules, the record download with progress and cancel,
// and the record table.
#include <functional>
#include <thread>

#include "lib/QvKL3wfCom/tests/Fixture.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/NamedLock.h"

namespace wifitest {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

using quorvel::sim::Fault;
using quorvel::sim::FaultKind;

class Enumeration : public VendorFixture {
 protected:
  Enumeration() { enumerate_ = false; }
};

TEST_F(Enumeration, ListsBothLoggersAndIdentifiesThePacketLoggerWithoutDisturbingIt) {
  EXPECT_EQ(QvKL3wfCom_IsConnect(), 3);
  struct Row {
    int32_t index;
    uint32_t serial;
    int16_t code;
    std::string name;
  } rows[] = {
      {0, kSerialWf, 9, "Store 1"},
      {1, kSerialPacket, 1096, "Packet room"},
      {2, kSerialWb, 27, "K\xFChlraum"},  // UTF-8 in the logger, the legacy code page out
  };
  for (const auto& row : rows) {
    uint32_t serial = 0;
    int16_t code = 0;
    char name[128] = {}, group[128] = {};
    ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(row.index, &serial, &code, name, group, 2), 0) << row.index;
    EXPECT_EQ(serial, row.serial);
    EXPECT_EQ(code, row.code);
    EXPECT_EQ(std::string(name), row.name);
  }
  // Each identification was 'X', '5', 'W' with the data numbers 0, 1, 2.
  const auto requests = wf->Requests();
  ASSERT_EQ(requests.size(), 3u);
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(requests[i].command, std::string("X5W")[i]);
    EXPECT_EQ(requests[i].dataNumber, i);
  }
  // The packet logger only answered the three identification requests.
  EXPECT_EQ(packet->Commands(), (std::vector<uint8_t>{'X', '5', 'W'}));
  EXPECT_FALSE(packet->IsOpen());
  EXPECT_EQ(quorvel::kl3wf::Devices().Size(), 3u);
}

TEST_F(Enumeration, RepeatedIndexReplacesItsEntryAndAMovedSerialRestartsItsDataNumber) {
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
  EXPECT_EQ(quorvel::kl3wf::Devices().Size(), 1u);
  auto entry = quorvel::kl3wf::Devices().Find(kSerialWf);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->dataNumber.load(), 3u);
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  EXPECT_EQ(entry->dataNumber.load(), 4u);
  // The logger moves to index 2 (the bus is rebuilt).
  auto& bus = quorvel::vusb::SimBus::Instance();
  bus.Clear();
  bus.Attach(packet);
  bus.Attach(wb);
  bus.Attach(wf);
  ASSERT_EQ(QvKL3wfCom_GetConctMachInfo(2, &serial, &code, name, group, 2), 0);
  EXPECT_EQ(entry->deviceIndex.load(), 2);
  EXPECT_EQ(entry->dataNumber.load(), 3u);
  EXPECT_EQ(quorvel::kl3wf::Devices().Size(), 1u);
}

TEST_F(Enumeration, TimeOutAboveTheLimitLeavesTheFlagFree) {
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  EXPECT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 181), QVKL3WF_ARGUMENT_ERR);
  quorvel::platform::NamedLock flag("QvKl3xUCom");
  EXPECT_TRUE(flag.TryLock());
}

TEST_F(Enumeration, AHeldFlagMakesEnumerationWaitFiveSecondsThenAnswerInUse) {
  quorvel::platform::NamedLock flag("QvKl3xUCom");
  ASSERT_TRUE(flag.TryLock());
  const int64_t before = quorvel::platform::VirtualMillis();
  uint32_t serial = 0;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  EXPECT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), QVKL3WF_DEVICE_IN_USE);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 5000);
  EXPECT_TRUE(wf->Requests().empty());
  flag.Unlock();
  EXPECT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
}

TEST_F(Enumeration, ThePacketLibrariesWaitWhileThisLibraryEnumerates) {
  wf->HoldRequest('X');
  std::thread enumeration([] {
    uint32_t serial = 0;
    int16_t code = 0;
    char name[128] = {}, group[128] = {};
    EXPECT_EQ(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
  });
  ASSERT_TRUE(wf->WaitUntilHeld(std::chrono::seconds(10)));
  const int64_t before = quorvel::platform::VirtualMillis();
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32] = {};
  EXPECT_EQ(QvKl3UCom_GetConctMachInfo(1, &serial, &code, name, 2), QVKL3U_DEVICE_IN_USE);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 5000);
  wf->ReleaseHold();
  enumeration.join();
  EXPECT_EQ(QvKl3UCom_GetConctMachInfo(1, &serial, &code, name, 2), 0);
  EXPECT_EQ(serial, kSerialPacket);
}

TEST_F(Enumeration, NoDeviceAndNoBridgeCountsNothingAndFindsNothing) {
  quorvel::vusb::SimBus::Instance().Clear();
  EXPECT_EQ(QvKL3wfCom_IsConnect(), 0);
  uint32_t serial = 0x5A5A5A5A;
  int16_t code = 0;
  char name[128] = {}, group[128] = {};
  // Finding no logger to list is no success.
  EXPECT_LT(QvKL3wfCom_GetConctMachInfo(0, &serial, &code, name, group, 2), 0);
  EXPECT_EQ(serial, 0x5A5A5A5Au);
}

// ---------------------------------------------------------------- reply check

struct ReplyCase {
  const char* what;
  Fault fault;
  int32_t expected;
  bool resync;
};

TEST_F(VendorFixture, EachReplyFaultGivesItsCode) {
  const ReplyCase cases[] = {
      {"status recording", {FaultKind::kStatus, 0x09}, QVKL3WF_ACK_NOW_ONREC, false},
      {"status refused", {FaultKind::kStatus, 0x0F}, QVKL3WF_ACK_COMMAND_REF, false},
      {"status busy", {FaultKind::kStatus, 0x13}, QVKL3WF_ACK_BUSY, false},
      {"status unknown", {FaultKind::kStatus, 0x42}, QVKL3WF_ACK_STATUS_ERR, false},
      {"wrong echo", {FaultKind::kWrongCommand}, QVKL3WF_ACK_CMD_ERR, false},
      {"wrong data number", {FaultKind::kWrongDmn}, QVKL3WF_INVALID_DATA_ERR, true},
      {"63 bytes", {FaultKind::kShort, 63}, QVKL3WF_ACK_SIZE_ERR, false},
      {"silent", {FaultKind::kSilent}, -4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf->ClearTranscript();
    wf->InjectFault(c.fault);
    int16_t model = 0;
    EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), c.expected);
    EXPECT_EQ(wf->VendorRequests() == std::vector<int32_t>{0}, c.resync);
    EXPECT_FALSE(wf->IsOpen());
    // The logger is free again for the next call.
    EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
    EXPECT_EQ(model, 9);
  }
}

TEST_F(VendorFixture, AReplyTooShortToCarryItsNumberIsANumberMismatch) {
  wf->InjectFault({FaultKind::kShort, 4});
  int16_t model = 0;
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), QVKL3WF_INVALID_DATA_ERR);
  EXPECT_EQ(wf->VendorRequests(), std::vector<int32_t>{0});
}

TEST_F(VendorFixture, DataNumberWrapsOnTheWire) {
  quorvel::kl3wf::Devices().Find(kSerialWf)->dataNumber = 0xFFFF;
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  const auto requests = wf->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].dataNumber, 0xFFFF);
  EXPECT_EQ(requests[1].dataNumber, 0x0000);
}

TEST_F(VendorFixture, TheProtocolPausesAreMade) {
  int64_t before = quorvel::platform::VirtualMillis();
  int16_t model = 0;
  ASSERT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), 0);
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 100);  // before the reply
  before = quorvel::platform::VirtualMillis();
  ASSERT_EQ(QvKL3wfCom_SetRecTblByte(kSerialWf, 5, 7, 2), 0);
  // 'P' (100), 100 after it, 'R' (100).
  EXPECT_EQ(quorvel::platform::VirtualMillis() - before, 300);
}

// ---------------------------------------------------------------- argument rules

TEST_F(VendorFixture, ArgumentRulesInTheirOrder) {
  int16_t a = 0, b = 0;
  uint8_t block[64] = {};
  struct Rule {
    const char* what;
    int32_t got;
    int32_t expected;
  } rules[] = {
      {"time-out 181", QvKL3wfCom_GetCurrent(kSerialWf, &a, &b, 181), QVKL3WF_ARGUMENT_ERR},
      {"serial 0", QvKL3wfCom_GetCurrent(0, &a, &b, 2), QVKL3WF_ARGUMENT_ERR},
      {"_3A export for model 9", QvKL3wfCom_GetRomRevision_3A(kSerialWf, &a, &a, &a, 2), QVKL3WF_MODEL_ERR},
      {"vendor-only export for model 29", QvKL3wfCom_GetRecTbl2(kSerial3A, block, 2), QVKL3WF_MODEL_ERR},
      {"model error before the time-out", QvKL3wfCom_GetRecTbl2(kSerial3A, block, 181), QVKL3WF_MODEL_ERR},
      {"unlisted serial", QvKL3wfCom_GetRecTbl2(kSerialWf + 1, block, 2), QVKL3WF_DEVICE_MISMATCH},
      {"_3A export: -20 first", QvKL3wfCom_GetRomRevision_3A(0, &a, &a, &a, 2), QVKL3WF_ARGUMENT_ERR},
  };
  for (const auto& r : rules) EXPECT_EQ(r.got, r.expected) << r.what;
  EXPECT_TRUE(wf->Requests().empty());
}

TEST_F(VendorFixture, ASecondCallOnTheLoggerWhileTheFirstTalksIsInUse) {
  wf->PauseBeforePacket(3);
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64];
  std::thread download([&] { QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2); });
  ASSERT_TRUE(wf->WaitUntilPaused(std::chrono::seconds(10)));
  int16_t model = 0;
  EXPECT_EQ(QvKL3wfCom_GetMacCode(kSerialWf, &model, 2), QVKL3WF_DEVICE_IN_USE);
  // The write permission answers the same case with -2.
  EXPECT_EQ(QvKL3wfCom_SetRecTblByte(kSerialWf, 1, 1, 2), QVKL3WF_DEVICE_OPEN_ERR);
  wf->Resume();
  download.join();
}

// ---------------------------------------------------------------- download

TEST_F(VendorFixture, FullDownloadSplitsEveryRecord) {
  std::vector<int16_t> ch1(8000, -1), ch2(8000, -1);
  uint8_t header[64] = {};
  ASSERT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2), 8000);
  const auto ramp1 = quorvel::sim::WifiRamp(0, 8000), ramp2 = quorvel::sim::WifiRamp(1, 8000);
  for (size_t i = 0; i < 8000; ++i) {
    ASSERT_EQ(static_cast<uint16_t>(ch1[i]), ramp1[i]) << i;
    ASSERT_EQ(static_cast<uint16_t>(ch2[i]), ramp2[i]) << i;
  }
  const auto* h = reinterpret_cast<const quorvel::kl3wf::KL3wfRecHeader*>(header);
  EXPECT_EQ(h->Interval(), 60);
  EXPECT_EQ(h->DataBytes(), 32000);
  // Request 'A', then packets 1 ... 501.
  const auto transcript = wf->Transcript();
  int32_t lastPacket = 0;
  for (const auto& e : transcript)
    if (e.kind == quorvel::sim::Event::kReceive) lastPacket = e.value;
  EXPECT_EQ(lastPacket, 501);
  int16_t total = 0, done = 0;
  EXPECT_EQ(QvKL3wfCom_GetRcvStatus(kSerialWf, &total, &done), QVKL3WF_IDLE_STATUS);
}

TEST_F(VendorFixture, RequestedByteCountDecidesTheRecords) {
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  EXPECT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 10, 2), 2);
}

TEST_F(VendorFixture, NoRecordsAnswersNoDataWithTheHeader) {
  wf->SetSamples({}, {});
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  EXPECT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2), QVKL3WF_NO_RECDATA);
  EXPECT_EQ(header[0], 60);  // packet 1 arrived as the header
  EXPECT_FALSE(wf->IsOpen());
}

TEST_F(VendorFixture, CountsThatDoNotAddUpAreRefused) {
  struct Case {
    const char* what;
    int32_t packets, bytes, headerBytes;
  } cases[] = {
      {"more bytes than the packets carry", 3, 64 * 3 + 1, -1},
      {"fewer bytes than the packets need", 4, 64 * 2, -1},
      {"header promises more than arrived", -1, -1, 32000 + 4},
      {"header promises more than the arrays hold", 502, 64 + 32004, 32004},
  };
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    wf->SetDownloadCounts(c.packets, c.bytes, c.headerBytes);
    EXPECT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2),
              QVKL3WF_INVALID_DATA_ERR);
    EXPECT_FALSE(wf->IsOpen());
  }
}

TEST_F(VendorFixture, AShortPacketIsAnErrorAndADeviceGoneSilentGivesTheDriverCode) {
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  wf->SilentFromPacket(7);
  EXPECT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2), -4);
  EXPECT_FALSE(wf->IsOpen());
}

TEST_F(VendorFixture, CancelFromAnotherThreadStopsAtTheNextPacketAndResynchronises) {
  wf->PauseBeforePacket(200);
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  int32_t result = 0;
  std::thread download(
      [&] { result = QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2); });
  ASSERT_TRUE(wf->WaitUntilPaused(std::chrono::seconds(10)));
  int16_t total = 0, done = 0;
  ASSERT_EQ(QvKL3wfCom_GetRcvStatus(kSerialWf, &total, &done), 0);
  EXPECT_EQ(total, 501);
  EXPECT_EQ(done, 199);
  EXPECT_EQ(QvKL3wfCom_CancelCom(kSerialWf), 0);
  wf->Resume();
  download.join();
  EXPECT_EQ(result, QVKL3WF_DOWNLOAD_CANCEL);
  EXPECT_EQ(wf->VendorRequests(), std::vector<int32_t>{0});
  EXPECT_EQ(QvKL3wfCom_GetRcvStatus(kSerialWf, &total, &done), QVKL3WF_IDLE_STATUS);
  EXPECT_EQ(QvKL3wfCom_CancelCom(kSerialWf + 1), QVKL3WF_SERIAL_NOTFOUND);
}

TEST_F(VendorFixture, CancelMadeWhileTheDownloadStartsIsKeptAndAnEarlierOneIsDropped) {
  std::vector<int16_t> ch1(8000), ch2(8000);
  uint8_t header[64] = {};
  // A flag left from before the download is dropped when it starts.
  ASSERT_EQ(QvKL3wfCom_CancelCom(kSerialWf), 0);
  EXPECT_EQ(QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2), 8000);
  // A cancel that arrives while the download request is answered stops it
  // before its first packet.
  wf->HoldRequest('A');
  int32_t result = 0;
  std::thread download(
      [&] { result = QvKL3wfCom_GetRecData(kSerialWf, ch1.data(), ch2.data(), header, 0, 2); });
  ASSERT_TRUE(wf->WaitUntilHeld(std::chrono::seconds(10)));
  EXPECT_EQ(QvKL3wfCom_CancelCom(kSerialWf), 0);
  wf->ReleaseHold();
  download.join();
  EXPECT_EQ(result, QVKL3WF_DOWNLOAD_CANCEL);
  EXPECT_EQ(wf->StreamDelivered(), 0);
}

TEST_F(VendorFixture, RecordTableRoundTripsThroughEveryField) {
  ASSERT_EQ(QvKL3wfCom_SetRecTbl_KL37(kSerialWf, 600, 0x11223344, 0x55667788, 1, 2, 3, 4, 5, 0x0A0B0C0D, 11,
                                      12, 13, 14, 1, 4, 3, 2),
            0);
  const auto t = wf->Table();
  EXPECT_EQ(t[18], 0xF0);
  EXPECT_EQ(t[50], 0x46);  // channel 2 code 3 (4), channel 1 code 4 (6)
  EXPECT_EQ(quorvel::Le16(&t[52]), 0xEF10);
  int16_t p2, p10, p11, p12, p13, w58, w60, w62;
  int32_t p3[2], p8;
  uint8_t p4, p5, p6, p7, p9, s1, s2;
  ASSERT_EQ(QvKL3wfCom_GetRecTbl_KL37(kSerialWf, &p2, p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10, &p11, &p12,
                                      &p13, &s1, &s2, &w58, &w60, &w62, 2),
            0);
  EXPECT_EQ(p2, 600);
  EXPECT_EQ(p3[0], 0x11223344);
  EXPECT_EQ(p3[1], 0x55667788);
  EXPECT_EQ(std::vector<int>({p4, p5, p6, p7, p9}), std::vector<int>({1, 2, 3, 4, 5}));
  EXPECT_EQ(std::vector<int>({p10, p11, p12, p13}), std::vector<int>({11, 12, 13, 14}));
  EXPECT_EQ(s1, 4);
  EXPECT_EQ(s2, 3);
  EXPECT_EQ(static_cast<uint16_t>(w58), 0x0C0D);
  EXPECT_EQ(static_cast<uint16_t>(w60), 0x0A0B);
  // The write went 'P', 'T' (with its data packet), then the read 'U'.
  std::string commands;
  for (const auto& r : wf->Requests()) commands += static_cast<char>(r.command);
  EXPECT_EQ(commands, "PTU");
}

// The four table writes: 'T' or '=' after the write permission, a block built
// from zero, the sensor codes only from the KL37 variants and only when valid;
// GetRecTbl returns the fields apart.
TEST_F(VendorFixture, TableWritesBuildTheirBlockFromZero) {
  struct Case {
    const char* what;
    std::function<int32_t()> write;
    const char* commands;
    uint8_t byte50;
    uint16_t bytes52;
  } cases[] = {
      {"SetRecTbl",
       [] {
         return QvKL3wfCom_SetRecTbl(kSerialWf, 300, 7, 8, 1, 2, 3, 4, 5, 0x01020304, 11, 12, 13, 14, 2);
       },
       "PT", 0, 0},
      {"SetRecTblRecStart",
       [] {
         return QvKL3wfCom_SetRecTblRecStart(kSerialWf, 300, 7, 8, 1, 2, 3, 4, 5, 0x01020304, 11, 12, 13, 14,
                                             2);
       },
       "P=", 0, 0},
      {"SetRecTbl_KL37 with codes 2 and 5",
       [] {
         return QvKL3wfCom_SetRecTbl_KL37(kSerialWf, 300, 7, 8, 1, 2, 3, 4, 5, 0x01020304, 11, 12, 13, 14, 1,
                                          2, 5, 2);
       },
       "PT", 0x82, 0xEF10},
      {"SetRecTblRecStart_KL37 with an invalid code",
       [] {
         return QvKL3wfCom_SetRecTblRecStart_KL37(kSerialWf, 300, 7, 8, 1, 2, 3, 4, 5, 0x01020304, 11, 12, 13,
                                                  14, 1, 7, 1, 2);
       },
       "P=", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(QvKL3wfCom_SetRecTblByte(kSerialWf, 5, 0x77, 2), 0);
    wf->ClearRequests();
    ASSERT_EQ(c.write(), 0);
    std::string commands;
    for (const auto& r : wf->Requests()) commands += static_cast<char>(r.command);
    EXPECT_EQ(commands, c.commands);
    const auto t = wf->Table();
    EXPECT_EQ(t[5], 0);
    EXPECT_EQ(t[50], c.byte50);
    EXPECT_EQ(quorvel::Le16(&t[52]), c.bytes52);

    int16_t p2, p10, p11, p12, p13, w58, w60, w62;
    int32_t p3[2], p8;
    uint8_t p4, p5, p6, p7, p9;
    ASSERT_EQ(QvKL3wfCom_GetRecTbl(kSerialWf, &p2, p3, &p4, &p5, &p6, &p7, &p8, &p9, &p10, &p11, &p12, &p13,
                                   &w58, &w60, &w62, 2),
              0);
    EXPECT_EQ(p2, 300);
    EXPECT_EQ(p3[0], 7);
    EXPECT_EQ(p3[1], 8);
    EXPECT_EQ(std::vector<int>({p4, p5, p6, p7, p9}), std::vector<int>({1, 2, 3, 4, 5}));
    EXPECT_EQ(p8, 0);
    EXPECT_EQ(std::vector<int>({p10, p11, p12, p13}), std::vector<int>({11, 12, 13, 14}));
    EXPECT_EQ(w58, 0x0304);
    EXPECT_EQ(w60, 0x0102);
    EXPECT_EQ(w62, 0);
  }
}

TEST_F(VendorFixture, SensorCodesUnpackByHalfBytes) {
  struct Case {
    uint8_t byte50, ch1, ch2;
  } cases[] = {{0x25, 3, 2}, {0xC0, 1, 0}, {0x0B, 6, 1}, {0xFF, 0, 0}};
  for (const auto& c : cases) {
    ASSERT_EQ(QvKL3wfCom_SetRecTblByte(kSerialWf, 50, c.byte50, 2), 0);
    uint8_t value = 0;
    ASSERT_EQ(QvKL3wfCom_GetRecTblByte(kSerialWf, 50, &value, 2), 0);
    EXPECT_EQ(value, c.byte50);
    int16_t s16[7];
    int32_t p3[2], p8;
    uint8_t b[5], s1, s2;
    ASSERT_EQ(
        QvKL3wfCom_GetRecTbl_KL37(kSerialWf, &s16[0], p3, &b[0], &b[1], &b[2], &b[3], &p8, &b[4], &s16[1],
                                  &s16[2], &s16[3], &s16[4], &s1, &s2, &s16[5], &s16[6], &s16[6], 2),
        0);
    EXPECT_EQ(s1, c.ch1) << std::hex << int(c.byte50);
    EXPECT_EQ(s2, c.ch2) << std::hex << int(c.byte50);
  }
}

}  // namespace
}  // namespace wifitest
