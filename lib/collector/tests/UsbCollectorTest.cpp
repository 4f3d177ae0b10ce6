// The USB collector library on a simulated USB collector: the command packet
// of every export against a table, the download in blocks, the data kept in
// the collector with its end mark, and where results land in the receive
// record.
#include <cstring>
#include <functional>
#include <vector>

#include "lib/collector/tests/UsbFixture.h"
#include "platform/TimeZone.h"
#include "sim/KL7xLumCom/CollectorScenario.h"

namespace usbtest {
namespace {

using quorvel::sim::LoggerFault;
using quorvel::sim::UsbCollectorFault;
using Packet = std::array<uint8_t, 64>;
namespace rec = wkl73u_rec;

// A native command packet: command, length field, parameters from byte 12.
Packet Native(uint8_t command, uint16_t length, std::vector<uint8_t> params, uint8_t continuations = 0) {
  // Starting from zeros matters because whole packets are compared: an export that leaves old
  // bytes in an unused position fails its row.
  Packet p{};
  p[0] = command;
  // The number of further packets that follow this one. It is zero for a command that fits in a
  // single packet.
  p[4] = continuations;
  // The length is given by the caller and not taken from the parameters, because several commands
  // are expected with a length field of 0 although parameters follow, such as 0x66 with its two
  // bytes.
  p[8] = static_cast<uint8_t>(length);
  p[9] = static_cast<uint8_t>(length >> 8);
  // Writes from byte 12 without a bounds check, so at most 52 parameters fit in the 64-byte
  // packet.
  for (size_t i = 0; i < params.size(); ++i) p[12 + i] = params[i];
  return p;
}

// A pass-through packet (0x6E): 12 = 0, 13 the reply time-out in seconds, 14
// the logger command, 15 the sub-code, 16..17 the data length, data from 18.
Packet Pass(uint8_t command, uint8_t sub, std::vector<uint8_t> data, uint8_t seconds = 1) {
  Packet p{};
  const size_t n = data.size();
  p[0] = 0x6E;
  // The data starts at byte 18, which leaves 46 bytes in the first packet. Up to 46 bytes need no
  // further packet; a 64-byte block announces one.
  p[4] = n > 46 ? 1 : 0;
  // The six bytes from 12 to 17 count along with the data, so four data bytes give 10 and a
  // 64-byte block gives 70. Only the low byte is written, which is enough for data of up to 249
  // bytes.
  p[8] = static_cast<uint8_t>(6 + n);
  p[13] = seconds;
  p[14] = command;
  p[15] = sub;
  p[16] = static_cast<uint8_t>(n);
  // Copies what fits and leaves out the rest without a sign. A row with longer data must list the
  // remainder as a continuation packet.
  for (size_t i = 0; i < n && i < 46; ++i) p[18 + i] = data[i];
  return p;
}

// Called without an argument it gives four zeros, the data of a logger command that has no
// parameters. A list longer than four bytes would be cut.
std::vector<uint8_t> Four(std::vector<uint8_t> b = {}) {
  b.resize(4, 0);
  return b;
}

// The cast lets the values wrap after 0xFF, so any length is valid input.
std::vector<uint8_t> Sequence(size_t n, uint8_t first) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
  return v;
}

// Compares complete 64-byte packets in two tables: first the exports judged by their opening
// packet and its continuations, then the writes that must ask for the table permit beforehand. The
// end of the test covers a refused permit and an argument out of range.
TEST_F(UsbTest, EveryExportSendsTheCommandPacketOfItsTable) {
  QvW7USB_SetPortKind(201);
  const std::vector<uint8_t> block = Sequence(64, 0x40);
  const uint8_t name8[8] = {'U', 'N', 'I', 'T', '-', '0', '0', '7'};
  const uint8_t more8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t memo8[8] = {8, 7, 6, 5, 4, 3, 2, 1};
  // Different high and low bytes make the byte order visible: the download request expects 02 01.
  uint16_t count = 0x0102;
  uint8_t status = 0;
  Packet continuation64{};
  // The 18 bytes that do not fit in the first packet, values 0x6E to 0x7F, move to the start of
  // the next one. The other 46 bytes of that packet stay zero.
  std::copy(block.begin() + 46, block.end(), continuation64.begin());

  struct Case {
    const char* name;
    std::function<void()> call;
    Packet packet;
    // Stays empty for exports that send a single packet, so only rows with a 64-byte block have to
    // fill it.
    std::vector<Packet> continuations = {};
  };
  // The type, last in the call, comes first in the packet, followed by the two numbers. The length
  // of 20 covers bytes 12 to 31: three single bytes, two fields of eight and the closing 9.
  Packet newMachine = Native(0x60, 20, {5, 1, 2});
  std::copy(name8, name8 + 8, newMachine.begin() + 15);
  std::copy(more8, more8 + 8, newMachine.begin() + 23);
  newMachine[31] = 9;
  // The length of 9 is the flag byte and the eight memo bytes, which start right behind it at byte
  // 13.
  Packet memoCheck0 = Native(0x6A, 9, {0});
  std::copy(memo8, memo8 + 8, memoCheck0.begin() + 13);

  // Argument order and packet order differ in places: MachineIDDelete_USB(4, 5) and
  // DataDelete_USB(4, 5) send 5 before 4, while MachineNameDelete_USB(4, 5) sends a zero and then
  // 4, 5. The second argument of GetRegistList_USB, 99, does not appear in its packet, and the
  // memo flag 3 is sent as 1. The block reads are the rows that expect a reply time-out of 6
  // seconds instead of 1.
  const std::vector<Case> cases = {
      {"W7RecStart_USB", [] { W7RecStart_USB(); }, Pass(0x30, 0, Four())},
      {"W7RevRecStart_USB", [] { W7RevRecStart_USB(0x5ABCD); }, Pass(0x31, 0, {0xCD, 0xAB, 0x50, 0})},
      {"W7RecStop_USB", [] { W7RecStop_USB(); }, Pass(0x32, 0, Four())},
      {"W7GetCrtData_USB", [] { W7GetCrtData_USB(); }, Pass(0x33, 0, Four())},
      {"W7GetDataCount_USB", [] { W7GetDataCount_USB(); }, Pass(0x34, 0, Four())},
      {"W7MachineCodeGet_USB", [] { W7MachineCodeGet_USB(); }, Pass(0x35, 1, std::vector<uint8_t>(6, 0))},
      {"W7MachineNameGet_USB", [] { W7MachineNameGet_USB(); }, Pass(0x36, 0, Four())},
      {"WKLDisplayChange_USB", [] { WKLDisplayChange_USB(3); }, Pass(0x38, 0, Four({3}))},
      {"W78PT_SelectSensor_USB", [] { W78PT_SelectSensor_USB(2); }, Pass(0x38, 0, Four({2}))},
      {"W7DataGetReq1_USB", [&] { W7DataGetReq1_USB(count); }, Pass(0x40, 0, Four({0x02, 0x01}))},
      {"W7DataGet1_USB again 0", [&] { W7DataGet1_USB(16, 0, 0, status); }, Pass(0x41, 0x06, Four(), 6)},
      {"W7DataGet1_USB again 1", [&] { W7DataGet1_USB(16, 0, 1, status); }, Pass(0x41, 0x15, Four(), 6)},
      {"W7TableWrPermitUSB", [] { W7TableWrPermitUSB(); }, Pass(0x50, 0, Four())},
      {"W7WriteSetTableUSB",
       [&] { W7WriteSetTableUSB(block.data()); },
       Pass(0x54, 0, block),
       {continuation64}},
      {"W7HeaderGetAll_USB", [] { W7HeaderGetAll_USB(); }, Pass(0x55, 0, Four())},
      {"W7MemoSetAll_USB", [&] { W7MemoSetAll_USB(block.data()); }, Pass(0x58, 0, block), {continuation64}},
      {"W7MemoGetAll_USB",
       [] { W7MemoGetAll_USB(); },
       Pass(0x59, 0, std::vector<uint8_t>(64, 0)),
       {Packet{}}},
      {"W7iSetUserMemo_USB", [] { W7iSetUserMemo_USB(3, 9); }, Pass(0x5A, 0, {3, 0, 9, 0})},
      {"W7iGetUserMemo_USB", [] { W7iGetUserMemo_USB(3); }, Pass(0x5B, 0, Four({3}))},
      {"W7iSetUserMemoAll_USB",
       [&] { W7iSetUserMemoAll_USB(block.data()); },
       Pass(0x5C, 0, block),
       {continuation64}},
      {"W7iGetUserMemoAll_USB", [] { W7iGetUserMemoAll_USB(); }, Pass(0x5D, 0, Four())},
      {"W7iGetSecID_USB", [] { W7iGetSecID_USB(); }, Pass(0x74, 0, Four())},
      {"W7iSetSecID_USB", [] { W7iSetSecID_USB(2, 0x11223344); }, Pass(0x75, 2, {0x44, 0x33, 0x22, 0x11})},
      {"W7iCertifcSecID_USB", [] { W7iCertifcSecID_USB(1, 0x01020304); }, Pass(0x76, 1, {4, 3, 2, 1})},
      {"W7iSetIrDA_USB", [] { W7iSetIrDA_USB(1); }, Pass(0x77, 0, Four({1}))},
      {"W7iGetIrDA_USB", [] { W7iGetIrDA_USB(); }, Pass(0x77, 0, Four({0x80}))},
      {"W7iGetEEPROM_USB", [] { W7iGetEEPROM_USB(); }, Pass(0x78, 0, Four())},
      {"W7iGetEEPROM_TEST_USB", [] { W7iGetEEPROM_TEST_USB(0x1234); }, Pass(0x87, 0, Four({0x34, 0x12}))},
      {"W7SRNumberGet_USB", [] { W7SRNumberGet_USB(); }, Pass(0xB3, 0, Four())},
      {"W7ChgSpeed_USB", [] { W7ChgSpeed_USB(4); }, Pass(0xE0, 0, Four({4}))},
      {"W7ClearArmTime_USB", [] { W7ClearArmTime_USB(); }, Pass(0xE1, 0, Four())},
      {"W7GetArmTime_USB", [] { W7GetArmTime_USB(); }, Pass(0xE2, 0, Four())},
      // Native commands.
      {"MachineCodeGet_USB", [] { MachineCodeGet_USB(); }, Native(0x35, 0, {})},
      {"NewMachineSet_USB", [&] { NewMachineSet_USB(1, 2, name8, more8, 9, 5); }, newMachine},
      {"MachineNameDelete_USB", [] { MachineNameDelete_USB(4, 5); }, Native(0x61, 3, {0, 4, 5})},
      {"MachineIDDelete_USB", [] { MachineIDDelete_USB(4, 5); }, Native(0x62, 2, {5, 4})},
      {"AllMachineDelete_USB", [] { AllMachineDelete_USB(); }, Native(0x63, 0, {})},
      {"GetGroupList_USB", [] { GetGroupList_USB(); }, Native(0x65, 0, {})},
      {"GetRegistList_USB", [] { GetRegistList_USB(7, 99); }, Native(0x66, 0, {0, 7})},
      {"MemoCheck_USB flag 1", [] { MemoCheck_USB(3, nullptr); }, Native(0x6A, 0, {1})},
      {"MemoCheck_USB flag 0", [&] { MemoCheck_USB(0, memo8); }, memoCheck0},
      {"DataAllHeaderGet_USB", [] { DataAllHeaderGet_USB(); }, Native(0x6C, 0, {})},
      {"DataHeaderGet_USB", [] { DataHeaderGet_USB(2); }, Native(0x40, 0, {0, 2})},
      {"DataGetFrom73U_USB", [] { DataGetFrom73U_USB(3); }, Native(0x41, 2, {0, 3})},
      {"DataDelete_USB", [] { DataDelete_USB(4, 5); }, Native(0x6D, 2, {5, 4})},
      {"SetTableWriteReq", [] { SetTableWriteReq(0u); }, Native(0xD0, 0, {})},
      {"SetMachineCountModeRead_USB", [] { SetMachineCountModeRead_USB(); }, Native(0xD3, 1, {0x2D})},
      {"MonitorWOutRead_USB", [] { MonitorWOutRead_USB(); }, Native(0xD3, 0, {0x32})},
      {"ReadLimitData_USB", [] { ReadLimitData_USB(7); }, Native(0xD3, 1, {7})},
      {"CommonDataGet_USB", [] { CommonDataGet_USB(); }, Native(0x02, 0, {6})},
      {"CommonGetDataHeader_USB", [] { CommonGetDataHeader_USB(); }, Native(0x02, 0, {6})},
      {"CommonTemplUnitSet_USB 0", [] { CommonTemplUnitSet_USB(0); }, Native(0x02, 0, {14})},
      {"CommonTemplUnitSet_USB 1", [] { CommonTemplUnitSet_USB(1); }, Native(0x02, 0, {15})},
      {"CommonMCodeGet_USB", [] { CommonMCodeGet_USB(); }, Native(0x02, 0, {17})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    collector->ClearPackets();
    c.call();
    const auto packets = collector->Packets();
    // Guards the indexing below. More packets than listed are accepted, because an export may go
    // on sending after its first command.
    ASSERT_GE(packets.size(), 1u + c.continuations.size());
    EXPECT_EQ(packets[0], c.packet);
    for (size_t i = 0; i < c.continuations.size(); ++i) EXPECT_EQ(packets[1 + i], c.continuations[i]);
  }

  // The writes that need the table permit send it first, then their packet.
  struct Pair {
    const char* name;
    // Unlike the rows of the first table these return their result, since the success of the whole
    // pair is checked as well.
    std::function<int32_t()> call;
    Packet second;
  };
  // The count mode argument is translated before it is sent: 1 becomes 0x20 and 0 becomes 8. The
  // limit values 7 and 8 go out unchanged.
  const Pair pairs[] = {
      {"SetMachineCountModeWrite_USB 1", [] { return SetMachineCountModeWrite_USB(1); },
       Native(0xD2, 2, {0x2D, 0x20})},
      {"SetMachineCountModeWrite_USB 0", [] { return SetMachineCountModeWrite_USB(0); },
       Native(0xD2, 2, {0x2D, 8})},
      {"MonitorWOutWrite_USB", [] { return MonitorWOutWrite_USB(5); }, Native(0xD2, 0, {0x32, 5})},
      {"WriteLimitData_USB", [] { return WriteLimitData_USB(7, 8); }, Native(0xD2, 2, {7, 8})},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.name);
    collector->ClearPackets();
    EXPECT_EQ(p.call(), 1);
    const auto packets = collector->Packets();
    // An exact count, so a repeated permit or an additional packet after the write fails here.
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0], Native(0xD0, 0, {}));
    EXPECT_EQ(packets[1], p.second);
  }
  // Without the permit nothing else goes out.
  collector->ClearPackets();
  // The fault is aimed at the permit command only; the write command itself would still be
  // accepted if it were sent.
  collector->InjectFault({UsbCollectorFault::kRefuse, 0xD0});
  EXPECT_EQ(WriteLimitData_USB(7, 8), 0);
  // The single packet is the permit request itself, which shows that the refusal stopped the write
  // that would have followed.
  EXPECT_EQ(collector->Packets().size(), 1u);
  // A unit other than 0 and 1 sends nothing.
  collector->ClearPackets();
  EXPECT_EQ(CommonTemplUnitSet_USB(2), 0);
  EXPECT_TRUE(collector->Packets().empty());
}

// Covers three recording starts. The first is checked in the packets and in the collector's state,
// the other two in the table that reaches the logger. The last two run one after the other on the
// same logger, and the third relies on what the second left there.
TEST_F(UsbTest, TheRecordingStartsCarryTheirBlockInTheContinuationPacket) {
  QvW7USB_SetPortKind(201);
  ASSERT_EQ(CommonRecStart2_USB(600, "ABCDEFGHIJ", "20240305070809", 0x42, 0x43, 0x11223344, 0x34), 1);
  const auto packets = collector->Packets();
  ASSERT_EQ(packets.size(), 2u);
  // The first packet holds only the parameter 5 and announces one continuation. None of the
  // settings are in it.
  EXPECT_EQ(packets[0], Native(0x02, 0, {5}, 1));
  Packet block{};
  block[0] = 0x58;
  block[1] = 0x02;
  std::memcpy(&block[2], "ABCDEFGH", 8);
  std::memcpy(&block[18], "20240305070809", 14);
  // The serial version of this start puts the 13 at byte 32 and a fixed 0x51 at 34. Here the 13 is
  // at 33 and byte 34 comes from the last argument, so the two expected blocks cannot be shared.
  block[33] = 13;
  block[34] = 0x34;
  block[42] = 0x42;
  block[43] = 0x43;
  block[58] = 0x44;
  block[59] = 0x33;
  block[60] = 0x22;
  block[61] = 0x11;
  EXPECT_EQ(packets[1], block);
  EXPECT_EQ(collector->State().recordingBlock, block);

  // The recording start of the logger: the 17-value block and its continuation.
  collector->ClearPackets();
  // The same arguments as the serial recording start, so the expected block matches the one the
  // serial test builds.
  ASSERT_EQ(W7DataSetStart_USB(0x3C, "NAMEONE!", "TWO", "20240102030405", 5, 6, 7, 8, 9, 10, 11, 0x0C0C,
                               0x0D0D, 14, 0x0C0D0E0F, 16, 17),
            1);
  std::vector<uint8_t> settings(64, 0);
  settings[0] = 0x3C;
  std::memcpy(&settings[2], "NAMEONE!", 8);
  std::memcpy(&settings[10], "TWO", 3);
  std::memcpy(&settings[18], "20240102030405", 14);
  settings[32] = 5;
  settings[33] = 6;
  settings[42] = 7;
  settings[43] = 8;
  settings[48] = 9;
  settings[49] = 10;
  settings[50] = 11;
  // The thirteenth argument sits before the twelfth, against the order of the call.
  settings[51] = settings[52] = 0x0D;
  settings[53] = settings[54] = 0x0C;
  settings[55] = 14;
  settings[56] = 16;
  settings[58] = 0x0F;
  settings[59] = 0x0E;
  settings[60] = 0x0D;
  settings[61] = 0x0C;
  settings[62] = 17;
  Packet table{};
  std::copy(settings.begin(), settings.end(), table.begin());
  // Reading the table back from the logger checks both packets at once: bytes 46 to 63, where 7 of
  // the values from 48 upwards are set, arrive only with the continuation.
  EXPECT_EQ(logger->Table(), table);

  // The seventh family's start puts its fifteen values on a zero block, not
  // on the header just read (as the serial export does).
  ASSERT_EQ(W7DataSetStartKL7S_USB(30, "NEWNAME", "20250101000000", 4, 5, 6, 7, 8, 0x0909, 0x0A0A, 0x0B0B, 12,
                                   13, 14, 0x0F0F0F0F),
            1);
  // The logger still holds the table of the previous start, with "TWO" at byte 10 and 17 at byte
  // 62. Those places must now be zero, which proves that nothing was carried over.
  Packet kl7s{};
  kl7s[0] = 30;
  std::memcpy(&kl7s[2], "NEWNAME", 7);
  std::memcpy(&kl7s[18], "20250101000000", 14);
  // The values 4 and 5 go to bytes 33 and 35, not to the neighbouring bytes 32 and 33 as in the
  // start above.
  kl7s[33] = 4;
  kl7s[35] = 5;
  kl7s[42] = 6;
  kl7s[43] = 7;
  kl7s[48] = 8;
  kl7s[49] = kl7s[50] = 9;
  kl7s[51] = kl7s[52] = 0x0A;
  kl7s[53] = kl7s[54] = 0x0B;
  kl7s[55] = 12;
  kl7s[56] = 13;
  kl7s[57] = 14;
  kl7s[58] = kl7s[59] = kl7s[60] = kl7s[61] = 0x0F;
  EXPECT_EQ(logger->Table(), kl7s);
}

// Follows a download from the start request, which delivers the size and the header, through the
// block reads that fill the buffer. The start has to come first, because it creates the buffer the
// blocks are written to.
TEST_F(UsbTest, TheDownloadReadsTheHeaderThenBlocks) {
  QvW7USB_SetPortKind(201);
  uint16_t count = 0;
  ASSERT_EQ(W7DataGetReq1_USB(count), 1);
  EXPECT_EQ(count, 3000);
  EXPECT_EQ(Rec16(rec::kByteCount), 3000);
  // The buffer is larger than the data: 3000 bytes need three blocks of 1024, which makes 3072.
  EXPECT_EQ(GetRecvAllData_USB()->dataBufferSize, 3072u);
  // The header: 46 bytes from the first reply, 18 from the further packet.
  const auto h = logger->Header(0);
  // Puts four header bytes together with the lowest first, to compare them with the 32-bit value
  // in the record.
  EXPECT_EQ(Rec32(rec::kHeaderFirstBytes), static_cast<uint32_t>(h[0] | h[1] << 8 | h[2] << 16 | h[3] << 24));
  EXPECT_EQ(Rec16(88), 30);
  EXPECT_EQ(0, std::memcmp(Rec() + 90, "Bay 12", 6));
  EXPECT_EQ(0, std::memcmp(Rec() + 108, "20240305070809", 14));
  EXPECT_EQ(Rec()[125], 179);
  EXPECT_EQ(Rec16(156), 3000);
  EXPECT_EQ(Rec16(158), 3000);

  struct Step {
    int32_t length, block, again;
    uint8_t status;
  };
  // Two full blocks and 3000 - 2048 = 952 bytes make up the data. Block 1 is requested a second
  // time with the repeat flag, and the status must again be 2, the block number plus one, and not
  // move on.
  for (const Step& s : {Step{1024, 0, 0, 1}, Step{1024, 1, 0, 2}, Step{1024, 1, 1, 2}, Step{952, 2, 0, 3}}) {
    uint8_t status = 0;
    ASSERT_EQ(W7DataGet1_USB(s.length, s.block, s.again, status), 1) << s.block;
    EXPECT_EQ(status, s.status);
  }
  // The complete comparison shows that each block is stored by its number. If the repeated block 1
  // had been appended, the bytes of block 2 would be in the wrong place.
  EXPECT_EQ(0, std::memcmp(GetRecvAllData_USB()->dataBuffer, logger->Config().data.data(), 3000));
  // A block that comes short (a further packet missing) fails.
  uint16_t again = 0;
  // A new start is made so that the fault meets a block read and not the header. The variable
  // again only receives the count here; it is not the repeat flag of the block read.
  ASSERT_EQ(W7DataGetReq1_USB(again), 1);
  // The fault names 0x6E because the block read travels inside a pass-through packet, and that is
  // the command the collector sees.
  collector->InjectFault({UsbCollectorFault::kMissingFurther, 0x6E});
  uint8_t status = 0;
  EXPECT_EQ(W7DataGet1_USB(1024, 0, 0, status), 0);
  EXPECT_EQ(GetLastErrState_USB(), -123);
  EXPECT_EQ(status, 1);  // the status byte is kept on failure too
}

// A failed start must not leave the results of an earlier download behind, since a caller could
// take them for new data. Both attempts are made with the logger silent, the first with a count of
// 0 and the second with 5000.
TEST_F(UsbTest, AFailedDownloadStartLeavesNoCountAndNoBuffer) {
  QvW7USB_SetPortKind(201);
  uint16_t count = 0;
  ASSERT_EQ(W7DataGetReq1_USB(count), 1);
  // Makes sure there is a buffer to lose. Without it the null check after the failure would prove
  // nothing.
  ASSERT_NE(GetRecvAllData_USB()->dataBuffer, nullptr);
  logger->InjectFault({LoggerFault::kSilent, 0x40});
  count = 0;
  EXPECT_EQ(W7DataGetReq1_USB(count), 0);
  EXPECT_EQ(Rec16(rec::kByteCount), 0);
  EXPECT_EQ(GetRecvAllData_USB()->dataBuffer, nullptr);
  count = 5000;  // a caller's count never sizes a buffer without a header
  logger->InjectFault({LoggerFault::kSilent, 0x40});
  EXPECT_EQ(W7DataGetReq1_USB(count), 0);
  EXPECT_EQ(Rec16(rec::kByteCount), 0);
  EXPECT_EQ(GetRecvAllData_USB()->dataBufferSize, 0u);
}

// Reads data kept in the collector packet by packet: first the header, which sets the size and the
// buffer, then one call per packet until the end mark. After that it goes through the ways the
// header request can fail.
TEST_F(UsbTest, TheKeptDataEndsWithTheEndMark) {
  QvW7USB_SetPortKind(201);
  Packet header{};
  header[0] = 60;
  std::memcpy(&header[2], "KEPT", 4);
  header[34] = 80;
  std::vector<Packet> list(3);
  // Each packet is filled with its own value, 0x10, 0x11 and 0x12, so the buffer shows which
  // packet landed where.
  for (size_t k = 0; k < list.size(); ++k) list[k].fill(static_cast<uint8_t>(0x10 + k));
  collector->Edit([&](auto& s) {
    s.keptHeader = header;
    s.keptList = list;
  });
  ASSERT_EQ(CommonGetDataHeader_USB(), 1);
  EXPECT_EQ(Rec16(88), 60);
  EXPECT_EQ(0, std::memcmp(Rec() + 90, "KEPT", 4));
  EXPECT_EQ(Rec()[125], 80);
  EXPECT_EQ(Rec16(156), 3 * 64);  // (c 58..59) - 2
  // header + 3 list packets + end mark announced: room for 5 packets.
  ASSERT_EQ(GetRecvAllData_USB()->dataBufferSize, 5u * 64u);
  // Taken only after the header request, because that call provides the buffer. The size check
  // before it makes the fill of 320 bytes below valid.
  uint8_t* buffer = GetRecvAllData_USB()->dataBuffer;
  // A value that occurs in none of the packets, so bytes the download does not write can be
  // recognised afterwards.
  std::memset(buffer, 0x77, 5 * 64);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(CommonDataListGetOneCycle_USB(i), 1) << i;
  // The end mark has its own result, -2, different from 1 for a packet and 0 for a failure. A
  // reading loop has to treat it as the normal end.
  EXPECT_EQ(CommonDataListGetOneCycle_USB(3), -2);
  // The first list packet is at the very start of the buffer. The header goes to the record and
  // takes no slot here.
  EXPECT_EQ(buffer[0], 0x10);
  EXPECT_EQ(buffer[2 * 64 + 63], 0x12);
  // The end mark is stored too, in the slot after the last packet: 3 * 64 + 16 = 208 is its first
  // marked byte and 211 its last.
  EXPECT_EQ(buffer[3 * 64 + 16], 0xBB);
  EXPECT_EQ(buffer[3 * 64 + 19], 0xEE);
  EXPECT_EQ(buffer[3 * 64 + 20], 0x77);  // bytes 20..63 of the end-mark slot stay
  EXPECT_EQ(buffer[3 * 64 + 63], 0x77);
  EXPECT_EQ(CommonDataListGetOneCycle_USB(4), 0);  // no packet: -123
  EXPECT_EQ(GetLastErrState_USB(), -123);

  // A refused header: -126, or -115 when the refusal's byte 13 is 1; no list.
  collector->InjectFault({UsbCollectorFault::kRefuse, 0x02, 0});
  EXPECT_EQ(CommonGetDataHeader_USB(), 0);
  EXPECT_EQ(GetLastErrState_USB(), -126);
  // After the refusal the record no longer has a buffer, so the local pointer taken earlier must
  // not be used from here on.
  EXPECT_EQ(GetRecvAllData_USB()->dataBuffer, nullptr);
  collector->InjectFault({UsbCollectorFault::kRefuse, 0x02, 1});
  EXPECT_EQ(CommonGetDataHeader_USB(), 0);
  EXPECT_EQ(GetLastErrState_USB(), -115);
  // No answer at all gives the same code as a plain refusal, -126, and not the -123 of a missing
  // list packet.
  collector->InjectFault({UsbCollectorFault::kSilent, 0x02});
  EXPECT_EQ(CommonGetDataHeader_USB(), 0);
  EXPECT_EQ(GetLastErrState_USB(), -126);
  // A kept count below 2 is no data, never 65534.
  collector->Edit([&](auto& s) {
    s.keptList.clear();
    // Replaces the count that the header announces. With 1, less than the 2 that are subtracted
    // from it, the byte count must come out as 0, and the request itself still succeeds.
    s.keptCountOverride = 1;
  });
  ASSERT_EQ(CommonGetDataHeader_USB(), 1);
  EXPECT_EQ(Rec16(156), 0);
}

// Gives the simulated collector known contents, then calls one reading export after another and
// looks at fixed offsets of the receive record. The record is shared and some exports write the
// same offsets, so each check has to follow its own call directly.
TEST_F(UsbTest, ResultsLandAtTheirRecordOffsets) {
  QvW7USB_SetPortKind(201);
  std::array<uint8_t, 16> group{};
  group.fill(0x21);
  collector->Edit([&](auto& s) {
    // Two groups of 16 bytes explain the list size of 32 and the check of byte 31, the last byte
    // of the second group.
    s.groups = {group, group};
    s.registered[4] = {group};
    s.table[7] = 0x5C;
    s.table[0x2D] = 0x20;
    s.keptModelCode = 0x0456;
  });
  ASSERT_EQ(MachineCodeGet_USB(), 1);
  EXPECT_EQ(Rec()[80], 0x4A);
  EXPECT_EQ(Rec()[81], 0x00);
  EXPECT_EQ(Rec()[84], 0x07);
  EXPECT_EQ(Rec()[85], 0x08);
  EXPECT_EQ(Rec()[86], 0x09);
  collector->InjectFault({UsbCollectorFault::kRefuse, 0x35});
  EXPECT_EQ(MachineCodeGet_USB(), 0);
  // A failed request must clear the fields that the successful one before it had filled, so that
  // old values are not taken for an answer.
  for (uint32_t at : {80u, 81u, 84u, 85u, 86u}) EXPECT_EQ(Rec()[at], 0) << at;
  // This export asks the logger and not the collector, yet it writes to the same area from offset
  // 80, with a different meaning for the bytes.
  ASSERT_EQ(W7MachineCodeGet_USB(), 1);
  EXPECT_EQ(Rec16(80), 20);
  EXPECT_EQ(Rec16(82), 0x0605);  // data 4..5
  EXPECT_EQ(Rec()[85], 0x0A);    // data 2 and 3
  EXPECT_EQ(Rec()[86], 0x0B);
  ASSERT_EQ(W7SRNumberGet_USB(), 1);
  EXPECT_EQ(Rec32(588), kSerial);
  ASSERT_EQ(W7GetCrtData_USB(), 1);
  EXPECT_EQ(Rec16(264), 0x0123);
  EXPECT_EQ(Rec16(266), 0x0456);
  ASSERT_EQ(W7MachineNameGet_USB(), 1);
  // Compared as a string, so a terminating zero must follow the name. The name in the header is
  // compared by length only and gives no such promise.
  EXPECT_STREQ(reinterpret_cast<const char*>(Rec() + 332), "Bay 12");
  ASSERT_EQ(W7iGetEEPROM_USB(), 1);
  EXPECT_EQ(Rec()[594], 1);
  ASSERT_EQ(GetGroupList_USB(), 1);
  EXPECT_EQ(Rec16(8), 2);
  ASSERT_EQ(GetRecvAllData_USB()->groupListSize, 32u);
  EXPECT_EQ(GetRecvAllData_USB()->groupList[31], 0x21);
  ASSERT_EQ(GetRegistList_USB(4, 0), 1);
  EXPECT_EQ(Rec16(16), 1);
  ASSERT_EQ(ReadLimitData_USB(7), 1);
  EXPECT_EQ(Rec()[190], 0x5C);
  ASSERT_EQ(SetMachineCountModeRead_USB(), 1);
  EXPECT_EQ(Rec()[18], 0x20);
  EXPECT_EQ(Rec()[0], 0x2D);
  ASSERT_EQ(CommonMCodeGet_USB(), 1);
  EXPECT_EQ(Rec16(188), 0x0456);
  ASSERT_EQ(MemoCheck_USB(1, nullptr), 1);
  // With the lowest byte first, the two words stand for the reply bytes 9, 8, 7, 6 and 5, 4, 3, 2.
  EXPECT_EQ(Rec32(172), 0x06070809u);
  EXPECT_EQ(Rec32(176), 0x02030405u);
  EXPECT_EQ(Rec()[180], 1);

  // The end releases every buffer; the counts stay.
  DllEndFunc_USB();
  const auto* r = GetRecvAllData_USB();
  EXPECT_EQ(r->groupList, nullptr);
  EXPECT_EQ(r->registList, nullptr);
  EXPECT_EQ(r->dataBuffer, nullptr);
  // The count still says 2 although the list is gone. Code that reads the lists after the end call
  // has to test the pointer and not the count.
  EXPECT_EQ(Rec16(8), 2);
  EXPECT_EQ(Rec16(16), 1);
}

// Fills the source bytes with values that name their own offsets, then checks where the export
// puts them. The entry list comes from one call and the extra header from another, which is made
// only for a data set whose header has the matching format.
TEST_F(UsbTest, DataHeadersAndTheExtraHeaderOfFormat22F4) {
  QvW7USB_SetPortKind(201);
  quorvel::sim::UsbDataSet set;
  for (int i = 0; i < 64; ++i) set.entry[i] = static_cast<uint8_t>(i);
  set.header.resize(128);
  // Each header byte is 0x80 plus its offset, ending at 0xFF, so an expected value such as 0x80 +
  // 37 reads as source byte 37.
  for (size_t i = 0; i < set.header.size(); ++i) set.header[i] = static_cast<uint8_t>(0x80 + i);
  // Bytes 2 and 3 hold the format lowest byte first, F4 then 22, and replace the counting values
  // there.
  set.header[2] = 0xF4;
  set.header[3] = 0x22;
  set.data = std::vector<uint8_t>(100, 0x5A);
  collector->Edit([&](auto& s) { s.dataSets = {set, set}; });
  ASSERT_EQ(DataAllHeaderGet_USB(), 1);
  EXPECT_EQ(Rec16(182), 2);
  // The pointer is fetched once and read again after later calls, so the library has to keep using
  // the same record while its contents change.
  const auto* r = GetRecvAllData_USB();
  ASSERT_EQ(r->dataHeadersSize, 128u);
  // Entry: 2..5 <- s 2..5, 6..13 <- s 6..13, 15..22 <- s 14..21, 40..47 <- s 38..45.
  EXPECT_EQ(r->dataHeaders[64 + 2], 2);
  // Byte 14 is a gap, and from 15 on the entry is shifted by one, so byte 15 holds source byte 14.
  // After the gap at 39 the shift is two, with 38 at byte 40, and at byte 60 it is back to none.
  EXPECT_EQ(r->dataHeaders[14], 0);
  EXPECT_EQ(r->dataHeaders[15], 14);
  EXPECT_EQ(r->dataHeaders[23], 0);
  EXPECT_EQ(r->dataHeaders[39], 0);
  EXPECT_EQ(r->dataHeaders[40], 38);
  EXPECT_EQ(r->dataHeaders[59], 57);
  EXPECT_EQ(r->dataHeaders[60], 60);
  ASSERT_EQ(DataHeaderGet_USB(1), 1);
  // Half the size of before: the single header replaces the list of two and is not added to it.
  ASSERT_EQ(r->dataHeadersSize, 64u);
  EXPECT_EQ(r->dataHeaders[2], 0xF4);
  ASSERT_EQ(r->extraHeaderSize, 70u);
  EXPECT_EQ(r->extraHeader[0], 0x80 + 37);
  EXPECT_EQ(r->extraHeader[2], 0x80 + 110);
  EXPECT_EQ(r->extraHeader[14], 0x80 + 64);
  EXPECT_EQ(r->extraHeader[32], 0x80 + 80);
  // Byte 66 of the extra header comes from source byte 84 + 25 = 109.
  EXPECT_EQ(r->extraHeader[36 + 6 * 5], 0x80 + 84 + 25);
  EXPECT_EQ(r->extraHeader[69], 0x80 + 123);
  ASSERT_EQ(DataGetFrom73U_USB(0), 1);
  // The 100 data bytes take two packets of 64, hence 128. Byte 99 is the last one that holds data.
  ASSERT_EQ(r->dataBufferSize, 128u);
  EXPECT_EQ(r->dataBuffer[99], 0x5A);
}

TEST_F(UsbTest, TheClockSettingSendsTheOffsetEastOfUtc) {
  QvW7USB_SetPortKind(201);
  quorvel::platform::TimeZoneInformation tokyo;
  // The bias is the number of minutes to add to local time to get UTC, so a zone east of UTC has a
  // negative one. The packet carries the opposite sign in seconds: 540 * 60 = 32400 = 0x7E90, sent
  // as 90 7E 00 00.
  tokyo.bias = -540;
  quorvel::platform::ScopedTimeZone zone(tokyo, quorvel::platform::TimeZoneState::Unknown);
  ASSERT_EQ(TimeSet_USB(2024, 3, 5, 7, 8, 9), 1);
  const auto packet = collector->Packets().back();
  EXPECT_EQ(packet, (Native(0x6B, 12, {0xE8, 0x07, 3, 5, 7, 8, 9, 0, 0x90, 0x7E, 0, 0})));  // 32400
  // Takes over from the valid zone until the end of the test. If the zone cannot be read, the
  // export must fail before it sends anything, because the packet would lack a valid offset.
  quorvel::platform::ScopedTimeZone broken(tokyo, quorvel::platform::TimeZoneState::Invalid);
  collector->ClearPackets();
  EXPECT_EQ(TimeSet_USB(2024, 3, 5, 7, 8, 9), 0);
  EXPECT_TRUE(collector->Packets().empty());
}

// The permit and the write that follows it share one opened transport, so the permit must not
// close it. An ordinary command, here the recording stop, closes it when it is done.
TEST_F(UsbTest, TheTablePermitLeavesTheTransportOpen) {
  QvW7USB_SetPortKind(201);
  ASSERT_EQ(SetTableWriteReq(0u), 1);
  EXPECT_TRUE(collector->IsOpen());
  ASSERT_EQ(W7RecStop_USB(), 1);
  EXPECT_FALSE(collector->IsOpen());
}

}  // namespace
}  // namespace usbtest

namespace usbtest {
namespace {

// Goes from scenario text to a working download, which shows that the values in the text reach the
// header, the data and the serial number.
TEST_F(UsbTest, AScenarioPutsItsCollectorsOnThePipes) {
  quorvel::sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(quorvel::sim::ParseScenario(R"({"devices": [
      {"family": "collector-usb", "serial": "00283A11", "model": "KL73DCi", "vendorId": "1a2b",
       "productId": "0201", "name": "Cold room", "interval": 120, "records": [100, 200, 300]},
      {"family": "packet-usb", "serial": "0C1A0039", "model": "KL39U"}]})",
                                          &scenario, &error))
      << error;
  ASSERT_TRUE(quorvel::sim::FillUsbPipe(scenario, backend(), &error)) << error;
  EXPECT_EQ(QvW7USB_IsConnect(), 1);  // the packet logger sits on another bus
  QvW7USB_SetPortKind(201);
  uint16_t count = 0;
  ASSERT_EQ(W7DataGetReq1_USB(count), 1);
  // Three records of two bytes each.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(Rec16(88), 120);
  // The name field holds eight characters, so "Cold room" arrives without its last letter.
  EXPECT_EQ(0, std::memcmp(Rec() + 90, "Cold roo", 8));
  uint8_t status = 0;
  ASSERT_EQ(W7DataGet1_USB(6, 0, 0, status), 1);
  const uint8_t* data = GetRecvAllData_USB()->dataBuffer;
  EXPECT_EQ(data[0] | data[1] << 8, 100);
  // The third record starts at byte 4; 300 is 0x012C, stored as 2C 01.
  EXPECT_EQ(data[4] | data[5] << 8, 300);
  ASSERT_EQ(W7SRNumberGet_USB(), 1);
  // The serial text is read as hexadecimal digits, not as a decimal number.
  EXPECT_EQ(Rec32(588), 0x00283A11u);

  // Parsing accepts this text, although the vendor number is not hexadecimal. The value is only
  // examined when the devices are placed on the pipe, and the message must then name the field.
  ASSERT_TRUE(quorvel::sim::ParseScenario(
      R"({"devices": [{"family": "collector-usb", "serial": 1, "vendorId": "xyz"}]})", &scenario, &error));
  EXPECT_FALSE(quorvel::sim::FillUsbPipe(scenario, backend(), &error));
  EXPECT_NE(error.find("vendorId"), std::string::npos);
}

}  // namespace
}  // namespace usbtest
