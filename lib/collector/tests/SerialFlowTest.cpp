// The serial collector's download flows and where their results land in the
// receive record: the logger's data through the collector, the collector's
// data list after a data-list header, the data kept in the collector after
// a confirmed list, the remote units' data, and the record fields of the
// other commands.
#include <cstring>
#include <functional>

#include "lib/collector/tests/SerialFixture.h"

namespace collectortest {
namespace {

using quorvel::sim::CollectorFault;
using quorvel::sim::LoggerFault;
namespace rec = wkl73c_rec;

std::vector<uint8_t> Pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + i / 200);
  return v;
}

TEST_F(SerialCollectorTest, TheDownloadStartTakesTheRecordedCountAndSizesTheBuffer) {
  struct Row {
    uint32_t asked;
    uint32_t taken;
    uint32_t buffer;
  };
  for (const Row& row : {Row{0, 3000, 3072}, Row{5000, 3000, 3072}, Row{1000, 1000, 1024}}) {
    SCOPED_TRACE(row.asked);
    uint32_t count = row.asked;
    ASSERT_EQ(W7InitDataGet(&count, 0), 1);
    EXPECT_EQ(count, row.taken);
    EXPECT_EQ(Rec32(rec::kByteCount), row.taken);
    EXPECT_EQ(GetRecvAllData()->dataBufferSize, row.buffer);
    CloseComm();
  }
  // The parsed header of the last start (1000 bytes of 3000).
  EXPECT_EQ(Rec16(1488), 60);                                     // h 0..1, the interval
  EXPECT_EQ(0, std::memcmp(Rec() + 1490, "Stall 4", 7));          // h 2..9
  EXPECT_EQ(0, std::memcmp(Rec() + 1508, "20240305070809", 14));  // h 18..31
  EXPECT_EQ(Rec()[1525], 80);                                     // h 34, the kind code
  EXPECT_EQ(Rec()[1537], 0x80);                                   // h 43, the flag
  EXPECT_EQ(Rec16(1556), 1000);                                   // h 58..59
  EXPECT_EQ(Rec16(1558), 3000);                                   // h 60..61
  EXPECT_EQ(0, std::memcmp(Rec() + 64, logger->Header(1000).data(), 64));
}

TEST_F(SerialCollectorTest, TheLoggerDataArriveBlockByBlockWithRepeats) {
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  ASSERT_EQ(count, 3000u);
  EXPECT_FALSE(line->closed);  // the start keeps the port open for the first block
  collector->ClearRequests();
  struct Step {
    int32_t length, block, again;
    uint8_t status;
  };
  // Block 1 is asked for again once; its status is still its number + 1.
  const Step steps[] = {{1024, 0, 0, 1}, {1024, 1, 0, 2}, {1024, 1, 1, 2}, {952, 2, 0, 3}};
  for (const Step& s : steps) {
    uint8_t status = 0;
    ASSERT_EQ(W7DataGet1(s.length, s.block, s.again, &status), 1) << s.block;
    EXPECT_EQ(status, s.status);
  }
  EXPECT_EQ(logger->BlocksSent(), (std::vector<int32_t>{0, 1, 1, 2}));
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->dataBuffer, logger->Config().data.data(), 3000));
  // Each block read closes the port, so every later block opens it again
  // and sends the wake byte first.
  EXPECT_EQ(line->opens, 4);
  EXPECT_TRUE(line->closed);
  const auto requests = collector->Requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_FALSE(requests[0].afterWake);  // the port the start left open
  for (size_t i = 1; i < requests.size(); ++i) EXPECT_TRUE(requests[i].afterWake) << i;
  // A block past the buffer's end is refused without asking the collector.
  collector->ClearRequests();
  uint8_t status = 0;
  EXPECT_EQ(W7DataGet1(1024, 3, 0, &status), 0);
  EXPECT_EQ(GetLastErrState(), -111);
  EXPECT_TRUE(collector->Requests().empty());
  // The end frees the buffer and closes the port; a block then fails the same way.
  DllEndFunc();
  EXPECT_TRUE(line->closed);
  EXPECT_EQ(GetRecvAllData()->dataBuffer, nullptr);
  EXPECT_EQ(W7DataGet1(16, 0, 0, &status), 0);
  EXPECT_EQ(GetLastErrState(), -111);
}

TEST_F(SerialCollectorTest, EveryBlockReadClosesThePort) {
  // W7DataGet1 above; the second block command and the event read as well.
  const struct {
    const char* name;
    std::function<int32_t(int32_t block)> read;
  } reads[] = {
      {"W7DataGet2", [](int32_t block) { return W7DataGet2(1024, block, 0); }},
      {"W7DataGetEvent", [](int32_t block) { return W7DataGetEvent(block, 0); }},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    uint32_t count = 0;
    ASSERT_EQ(W7InitDataGet(&count, 1), 1);
    collector->ClearRequests();
    const int32_t opens = line->opens;
    ASSERT_EQ(r.read(0), 1);
    EXPECT_TRUE(line->closed);
    ASSERT_EQ(r.read(1), 1);
    EXPECT_TRUE(line->closed);
    EXPECT_EQ(line->opens, opens + 1);
    const auto requests = collector->Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].afterWake);
    EXPECT_TRUE(requests[1].afterWake);
  }
}

TEST_F(SerialCollectorTest, OnlyTheFirstBlockCommandAcceptsAnyStatus) {
  // 0x41 takes the block number in the status byte; 0x45 wants the acknowledge.
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 1), 1);
  logger->InjectFault({LoggerFault::kStatus, 0x45, 1});
  EXPECT_EQ(W7DataGet2(1024, 0, 0), 0);
  EXPECT_EQ(GetLastErrState(), -111);
  EXPECT_EQ(W7DataGet2(1024, 0, 1), 1);
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  uint8_t status = 0;
  logger->InjectFault({LoggerFault::kStatus, 0x41, 0x15});
  EXPECT_EQ(W7DataGet1(1024, 0, 0, &status), 1);
  EXPECT_EQ(status, 0x15);
}

TEST_F(SerialCollectorTest, AHeaderThatFailsItsChecksFillsNothing) {
  logger->InjectFault({LoggerFault::kBadSum, 0x40});
  uint32_t count = 0;
  EXPECT_EQ(W7InitDataGet(&count, 0), 0);
  EXPECT_EQ(GetLastErrState(), -110);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Rec16(1488), 0);
  EXPECT_EQ(Rec16(1558), 0);
  EXPECT_EQ(GetRecvAllData()->dataBuffer, nullptr);
}

TEST_F(SerialCollectorTest, TheDataListFlowReadsTheCollectorsList) {
  const std::vector<uint8_t> kept = Pattern(2100, 3);
  std::vector<uint8_t> header(320, 0);
  header[2] = 0xF4;  // format 0x22F4: the count comes from r 60..61
  header[3] = 0x22;
  header[37] = 0x5A;
  header[60] = static_cast<uint8_t>(kept.size());
  header[61] = static_cast<uint8_t>(kept.size() >> 8);
  collector->Edit([&](auto& s) {
    s.kept = kept;
    s.dataListHeader = header;
  });
  uint32_t count = 7;
  ASSERT_EQ(InitDataGet(&count, 1), 1);
  EXPECT_EQ(count, 2100u);
  EXPECT_EQ(Rec32(rec::kByteCount), 2100u);
  EXPECT_EQ(GetRecvAllData()->dataBufferSize, 3072u);
  EXPECT_EQ(Rec16(1424), 0x22F4);
  EXPECT_EQ(Rec()[1566], 0x5A);
  for (int32_t block = 0; block < 3; ++block) {
    const int32_t length = block < 2 ? 1024 : 52;
    ASSERT_EQ(DataListGetOneCycle(length, block, 0), 1) << block;
  }
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->dataBuffer, kept.data(), kept.size()));
  // The header command closed the port; the first cycle opened it with the
  // wake byte and the cycles kept it open.
  const auto all = collector->Requests();
  EXPECT_TRUE(all[1].afterWake);
  EXPECT_FALSE(all[2].afterWake);
  EXPECT_FALSE(all[3].afterWake);
}

TEST_F(SerialCollectorTest, TheKeptDataFlowReadsHeaderPartsThenListCycles) {
  const std::vector<uint8_t> kept = Pattern(1500, 9);
  std::array<uint8_t, 64> header{};
  header[0] = 0x3C;  // interval 60
  std::memcpy(&header[2], "KEPTDATA", 8);
  std::memcpy(&header[18], "202401020304", 12);
  header[34] = 177;
  header[48] = 0x48;
  collector->Edit([&](auto& s) {
    s.kept = kept;
    s.keptHeader = header;
    s.listInfo = 0x0203;
  });
  ASSERT_EQ(Common_DataListGet(0), 1);
  EXPECT_EQ(Rec16(1646), 0x0203);
  EXPECT_EQ(Common_GetDataHeader(), 1500);
  EXPECT_EQ(Rec16(1556), 1500);  // (c 58..59) - 2
  EXPECT_EQ(Rec16(1488), 60);
  EXPECT_EQ(0, std::memcmp(Rec() + 1490, "KEPTDATA", 8));
  EXPECT_EQ(0, std::memcmp(Rec() + 1508, "202401020304", 12));
  EXPECT_EQ(Rec()[1525], 177);
  EXPECT_EQ(Rec()[1544], 0x48);
  EXPECT_EQ(GetRecvAllData()->dataBufferSize, 1500u);  // exactly the byte count
  ASSERT_EQ(CommonDataListGetOneCycle(1024, 0, 0), 1);
  ASSERT_EQ(CommonDataListGetOneCycle(476, 1, 0), 1);
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->dataBuffer, kept.data(), kept.size()));
  // Nothing more: the collector answers with its status 4.
  EXPECT_EQ(CommonDataListGetOneCycle(16, 0, 0), -1);
  EXPECT_EQ(GetLastErrState(), -116);
}

TEST_F(SerialCollectorTest, CollectorStatusesEndTheKeptDataFlow) {
  collector->Edit([&](auto& s) { s.kept = Pattern(100, 1); });
  ASSERT_EQ(Common_DataListGet(0), 1);
  ASSERT_EQ(Common_GetDataHeader(), 100);
  struct Row {
    int32_t status;
    int32_t state;
  };
  for (const Row& row : {Row{1, -117}, Row{2, -115}, Row{4, -116}}) {
    SCOPED_TRACE(row.status);
    // The second header part is a status reply (the confirmation and the
    // first part pass).
    collector->InjectFault({CollectorFault::kCollectorStatus, 0x11, row.status, 0, 2});
    ASSERT_EQ(Common_DataListGet(0), 1);
    EXPECT_EQ(Common_GetDataHeader(), 0);
    EXPECT_EQ(GetLastErrState(), row.state);
    EXPECT_TRUE(line->closed);  // a failed header closes the port
  }
  // A list cycle answered by a status gives -1 with the collector's state.
  ASSERT_EQ(Common_DataListGet(0), 1);
  ASSERT_EQ(Common_GetDataHeader(), 100);
  collector->InjectFault({CollectorFault::kCollectorStatus, 0x21, 2});
  EXPECT_EQ(CommonDataListGetOneCycle(100, 0, 0), -1);
  EXPECT_EQ(GetLastErrState(), -115);
  // Without a data buffer a cycle still reads, and copies nothing.
  ASSERT_EQ(Common_DataListGet(0), 1);
  ASSERT_EQ(Common_GetDataHeader(), 100);
  DllEndFunc();
  EXPECT_EQ(CommonDataListGetOneCycle(100, 0, 0), 1);
}

TEST_F(SerialCollectorTest, AKeptByteCountBelowTwoIsNoData) {
  // The collector counts the bytes it keeps plus 2; 2, 1 and 0 all mean no
  // data (a count below 2 never wraps to 65534 or more).
  for (int32_t counted : {2, 1, 0}) {
    SCOPED_TRACE(counted);
    collector->Edit([&](auto& s) {
      s.kept.clear();
      s.keptCountOverride = counted;
    });
    ASSERT_EQ(Common_DataListGet(0), 1);
    EXPECT_EQ(Common_GetDataHeader(), 0);
    EXPECT_EQ(GetLastErrState(), -116);
    EXPECT_EQ(Rec16(1556), 0);
    EXPECT_EQ(GetRecvAllData()->dataBuffer, nullptr);
  }
}

TEST_F(SerialCollectorTest, RemoteDataProgressAndAUnitThatFallsSilent) {
  collector->Edit([](auto& s) {
    s.progressReports = 3;
    s.remoteState1 = 0x61;
    s.remoteState2 = 0x62;
  });
  ASSERT_EQ(Wr_Remote_Data_Get(1, 2, 3), 1);
  EXPECT_EQ(Rec16(rec::kProgress), 3);
  EXPECT_EQ(Rec()[rec::kRemoteState1], 0x61);
  EXPECT_EQ(Rec()[rec::kRemoteState2], 0x62);

  collector->InjectFault({CollectorFault::kSilentAfter, 0x2A, 2});
  waited.Mark();
  EXPECT_EQ(Wr_Remote_Data_Get(1, 2, 3), 0);
  EXPECT_EQ(GetLastErrState(), -102);
  EXPECT_GE(waited.Since(), 42700);     // profile 8 ran out
  EXPECT_EQ(Rec16(rec::kProgress), 2);  // the last progress values stay
  EXPECT_EQ(Rec16(rec::kByteCount), 0x20);
  EXPECT_EQ(Rec()[rec::kRemoteState1], 0);
  EXPECT_EQ(Rec()[rec::kRemoteState2], 0x20);

  // Cycle by cycle: progress keeps the port open, the final reply closes it.
  ASSERT_EQ(Wr_Remote_Data_Get_Start(1, 2, 3), 1);
  EXPECT_EQ(Wr_Remote_Data_Get_OneCycle(), 0);
  EXPECT_EQ(Wr_Remote_Data_Get_OneCycle(), 0);
  EXPECT_EQ(Wr_Remote_Data_Get_OneCycle(), 0);
  EXPECT_EQ(Wr_Remote_Data_Get_OneCycle(), 1);
  EXPECT_TRUE(line->closed);
  EXPECT_EQ(Wr_Remote_Data_Get_OneCycle(), -1);
}

TEST_F(SerialCollectorTest, RequestsThatCannotBeMetAreRefusedOrStopEarly) {
  // MemoCheck has no request for other subs: nothing is sent.
  EXPECT_EQ(MemoCheck(2, nullptr), 0);
  EXPECT_EQ(MemoCheck(255, nullptr), 0);
  EXPECT_TRUE(collector->Requests().empty());
  // A recording start stops at the first frame that fails.
  collector->InjectFault({CollectorFault::kStatus, 0x12, 0x15, 0, 1});
  EXPECT_EQ(Common_RecStart(60, "NAME", 0, 1, 2, 3), 0);
  EXPECT_EQ(collector->Requests().size(), 2u);
  EXPECT_EQ(GetLastErrState(), -111);
}

TEST_F(SerialCollectorTest, ResultsLandAtTheirRecordOffsets) {
  collector->Edit([](auto& s) {
    s.machineCode = {0x49, 0x00, 0x03, 0x01};
    s.groups = {{1, 2, 3, 4, 5, 6, 7, 8, 9}, {9, 8, 7, 6, 5, 4, 3, 2, 1}};
    s.keptModelCode = 0x0456;
    for (int i = 0; i < 64; ++i) s.monitor[i] = static_cast<uint8_t>(i);
  });
  ASSERT_EQ(MachineCodeGet(), 1);
  EXPECT_EQ(Rec()[1640], 0x49);
  EXPECT_EQ(Rec()[1641], 0x00);
  EXPECT_EQ(Rec()[1716], 0x03);
  EXPECT_EQ(Rec()[1644], 0x01);
  ASSERT_EQ(W7MachineCodeGet(), 1);
  EXPECT_EQ(Rec16(1640), 20);
  ASSERT_EQ(W7SRNumberGet(), 1);
  EXPECT_EQ(Rec32(644808), kSerial);
  ASSERT_EQ(W7GetCrtData(), 1);
  EXPECT_EQ(Rec16(644800), 0x0123);
  EXPECT_EQ(Rec16(644802), 0x0456);
  ASSERT_EQ(W7iGetEEPROM(), 1);
  EXPECT_EQ(Rec()[644814], 1);  // the infrared byte (data 22)
  EXPECT_EQ(Rec16(644882), 0x40 + 52 + ((0x40 + 53) << 8));
  EXPECT_EQ(Rec()[644884], 0x40 + 51);
  EXPECT_EQ(Rec()[644887], 0x40 + 62);
  ASSERT_EQ(W77iGetAdj(), 1);
  EXPECT_EQ(Rec32(644888), 0x13121110u);
  EXPECT_EQ(Rec32(644896), 0x1B1A1918u);
  ASSERT_EQ(W77iGetSensor(), 1);
  EXPECT_EQ(Rec()[645004], 3);
  EXPECT_EQ(Rec()[645006], 7);
  ASSERT_EQ(W77iGetEEPROM(), 1);
  EXPECT_EQ(Rec()[645008], 0x80);
  EXPECT_EQ(Rec()[645053], 0x80 + 45);
  ASSERT_EQ(GroupListGet(0), 1);
  EXPECT_EQ(Rec16(635776), 2);
  ASSERT_NE(GetRecvAllData()->groupList, nullptr);
  EXPECT_EQ(GetRecvAllData()->groupList[9], 9);
  ASSERT_EQ(DataNameListCheck(), 1);
  EXPECT_EQ(Rec16(56), 2);
  EXPECT_EQ(GetRecvAllData()->dataNameList[1], 0x0202);
  ASSERT_EQ(FreqChannelGet(), 1);
  EXPECT_EQ(Rec()[1655], 0x11);
  EXPECT_EQ(Rec()[635786], 0x20);  // 15 bytes of channel data
  ASSERT_EQ(Common_MCodeGet(), 1);
  EXPECT_EQ(Rec16(1650), 0x0456);
  ASSERT_EQ(Common_TrendTemplGet(1), 1);
  EXPECT_EQ(Rec()[644806], 1);
  EXPECT_EQ(Rec()[644804], 0x21);
  EXPECT_EQ(Rec()[644805], 0x22);
  ASSERT_EQ(MemoCheck(1, nullptr), 1);
  EXPECT_EQ(Rec32(635502), 0x04030201u);
  EXPECT_EQ(Rec32(635506), 0x08070605u);
  EXPECT_EQ(Rec()[635510], 9);
  ASSERT_EQ(MonitorDataRead(3), 1);
  // Monitor entries: bytes 28..31 from s 24..27, byte 25 not written.
  EXPECT_EQ(Rec()[644660 + 4], 4);
  EXPECT_EQ(Rec()[644660 + 6], 5);
  EXPECT_EQ(Rec()[644660 + 28], 24);
  EXPECT_EQ(Rec()[644660 + 25], 0);
  EXPECT_EQ(Rec()[644696 + 28], 32 + 24);
  ASSERT_EQ(SetMachineCountMode(0, 1), 1);
  EXPECT_EQ(Rec()[635786], 0x20);
  ASSERT_EQ(WRLimitData(7, 0x44, 0, 0), 1);
  EXPECT_EQ(Rec()[643788], 0x44);
  ASSERT_EQ(W7HeaderGetByte(34), 1);
  EXPECT_EQ(Rec()[1564], 80);
  ASSERT_EQ(Common_TemplUnitSet(1), 1);
  EXPECT_EQ(Rec()[1654], 15);
}

TEST_F(SerialCollectorTest, NamesAndRemoteUnitsStayInsideTheirFields) {
  // A 16-byte name gets a zero at 635532; a longer one than the field is cut.
  auto named = [&](const std::string& name) {
    auto config = LoggerConfig(0);
    config.name = name;
    logger = std::make_shared<CollectorLogger>(config);
    collector = std::make_shared<SerialCollector>(logger);
    line->device = collector;
  };
  named("ABCDEFGHIJKLMNOP");
  GetRecvAllData()->bytes[635532] = 0x7F;
  ASSERT_EQ(W7MachineNameGet(), 1);
  EXPECT_EQ(0, std::memcmp(Rec() + 635516, "ABCDEFGHIJKLMNOP", 16));
  EXPECT_EQ(Rec()[635532], 0);
  named(std::string(300, 'x'));
  GetRecvAllData()->bytes[635772 + 4] = 0x7F;  // the group count that follows the name
  ASSERT_EQ(W7MachineNameGet(), 1);
  EXPECT_EQ(Rec()[635516 + 254], 'x');
  EXPECT_EQ(Rec()[635516 + 255], 0);
  EXPECT_EQ(Rec()[635772 + 4], 0x7F);

  // Remote units: entries from 22-byte records; sub 255 asks for more
  // entries than the area holds, which stops at 250.
  quorvel::sim::RemoteUnitRecord unit{};
  for (int i = 0; i < 22; ++i) unit[i] = static_cast<uint8_t>(0xA0 + i);
  collector->Edit([&](auto& s) { s.remoteUnits = {unit, unit, unit}; });
  GetRecvAllData()->bytes[643788] = 0x7E;
  ASSERT_EQ(Wr_Remote_RealScan(1, 0, 255, 0, 0), 1);
  const uint8_t* e = Rec() + 635788;
  EXPECT_EQ(e[0], 0xA0);
  EXPECT_EQ(e[4], 0xA4);
  EXPECT_EQ(e[6], 0xA5);
  EXPECT_EQ(e[21], 0xA0 + 19);
  EXPECT_EQ(e[23], 0xA0 + 21);
  EXPECT_EQ(e[25], 3);  // records in the reply
  EXPECT_EQ(e[28], 0xA5);
  EXPECT_EQ(Rec()[635788 + 3 * 32], 0);  // entries past the records are zero
  EXPECT_EQ(Rec()[643788], 0x7E);        // the field after the area is untouched
  // The temperature query's entry leaves bytes 23 and 25 out.
  ASSERT_EQ(Wr_Temp_Get(1, 0, 0x10, 0, 0), 1);
  EXPECT_EQ(Rec()[643792], 0xA0);
  EXPECT_EQ(Rec()[643792 + 23], 0);
  EXPECT_EQ(Rec()[643792 + 28], 0xA5);
  ASSERT_EQ(Wr_Temp_Get(1, 0, 0, 0, 0), 1);
  EXPECT_EQ(Rec()[1652], 0x25);
  EXPECT_EQ(Rec()[1653], 0x26);
}

TEST_F(SerialCollectorTest, AMemoReadAfterTheHeaderClearsTheRecord) {
  const std::vector<uint8_t> memo = Pattern(64, 0x30);
  ASSERT_EQ(W77iAplMemoSetAll(memo.data()), 1);
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  ASSERT_NE(GetRecvAllData()->dataBuffer, nullptr);
  ASSERT_EQ(W77iAplMemoGetAll(), 1);
  EXPECT_EQ(Rec16(1488), 0);
  EXPECT_EQ(Rec16(1558), 0);
  EXPECT_EQ(GetRecvAllData()->dataBuffer, nullptr);
  EXPECT_EQ(0, std::memcmp(Rec() + 644940, memo.data(), 64));
  // The init clears what remains, references included.
  ASSERT_EQ(GroupListGet(0), 1);
  DllInitFunc(kPort, 19200);
  EXPECT_EQ(GetRecvAllData()->groupList, nullptr);
  EXPECT_EQ(Rec()[644940 + 1], 0);
  EXPECT_EQ(Rec()[644940], 0);
}

TEST_F(SerialCollectorTest, TheSeventhFamilysRecordingStartRewritesTheHeaderJustRead) {
  ASSERT_EQ(W7DataSetStart_KL7S(30, "NEWNAME", "20250101000000", 4, 5, 6, 7, 8, 0x0909, 0x0A0A, 0x0B0B, 12,
                                13, 14, 0x0F0F0F0F),
            1);
  const auto requests = collector->Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].command, 0x40);
  std::array<uint8_t, 64> expected = logger->Header(0);
  expected[0] = 30;
  expected[1] = 0;
  std::memset(&expected[2], 0, 8);
  std::memcpy(&expected[2], "NEWNAME", 7);
  std::memcpy(&expected[18], "20250101000000", 14);
  expected[33] = 4;
  expected[35] = 5;
  expected[42] = 6;
  expected[43] = 7;
  expected[48] = 8;
  expected[49] = expected[50] = 9;
  expected[51] = expected[52] = 0x0A;
  expected[53] = expected[54] = 0x0B;
  expected[55] = 12;
  expected[56] = 13;
  expected[57] = 14;
  expected[58] = expected[59] = expected[60] = expected[61] = 0x0F;
  EXPECT_EQ(requests[1].command, 0x3D);
  EXPECT_EQ(requests[1].data, std::vector<uint8_t>(expected.begin(), expected.end()));
  // Without a header nothing is written.
  logger->InjectFault({LoggerFault::kSilent, 0x40});
  collector->ClearRequests();
  EXPECT_EQ(W7DataSetStart_KL7S(30, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(collector->Requests().size(), 1u);
}

}  // namespace
}  // namespace collectortest
