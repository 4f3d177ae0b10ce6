// The request every command export of the serial collector library sends, as
// the simulated collector received it, against a table of the expected
// command, sub-code, length field and data bytes.
#include <cstring>
#include <functional>
#include <string>

#include "lib/collector/tests/SerialFixture.h"

namespace collectortest {
namespace {

using Bytes = std::vector<uint8_t>;

// One row pairs an export call with the request it must produce. The call is stored as a function
// and runs only when the loop reaches the row, so it sees the values the shared locals have at
// that moment. The length field is listed apart from the data because the two are compared
// separately.
struct Case {
  const char* name;
  std::function<void()> call;
  uint8_t command;
  uint8_t sub;
  uint16_t length;
  Bytes data;
  // Rows that leave this out expect a request that is not marked as pass-through. The rows that
  // expect the mark have to spell out true after the data.
  bool passThrough = false;
};

// Short parameters go out in a four-byte field filled up with zeros, so {0x88, 0x13} becomes 88 13
// 00 00 and an empty list becomes four zeros. A longer list would be cut to four bytes, so it must
// be written out in the row without this helper.
Bytes Pad4(Bytes b) {
  b.resize(4, 0);
  return b;
}

// Each byte is one more than the byte before it, so a byte that lands at the wrong offset shows up
// as a wrong value. The values wrap after 0xFF; the longest run used here, 64 bytes from 0x40,
// ends at 0x7F.
Bytes Sequence(size_t n, uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// The settings block of the recording start and the header write, laid out
// from the argument table: a1 at 0, the texts at 2, 10 and 18, a5 a6 at 32,
// a7 a8 at 42, a9 a10 a11 at 48, a13 at 51, a12 at 53, a14 at 55, a16 at 56,
// a15 at 58, a17 at 62.
Bytes SettingsBlock(bool withTail) {
  // The whole block is compared, gaps included, so each byte not set below is expected to be sent
  // as zero.
  Bytes b(64, 0);
  b[0] = 0x3C;
  // Eight characters fill bytes 2 to 9 completely, with no terminator. The shorter "TWO" below
  // leaves bytes 13 to 17 of its field at zero.
  std::memcpy(&b[2], "NAMEONE!", 8);
  std::memcpy(&b[10], "TWO", 3);
  std::memcpy(&b[18], "20240102030405", 14);
  b[32] = 5;
  b[33] = 6;
  b[42] = 7;
  b[43] = 8;
  b[48] = 9;
  b[49] = 10;
  b[50] = 11;
  // The thirteenth argument comes before the twelfth in the block, the reverse of the call order.
  // Keep this in mind when matching the values 0x0C0C and 0x0D0D in the calls against these bytes.
  b[51] = 0x0D;  // a13
  b[52] = 0x0D;
  b[53] = 0x0C;  // a12
  b[54] = 0x0C;
  // The four bytes from here hold 0x0C0D0E0F with the lowest byte first, so 0x0F is at 58 and 0x0C
  // at 61.
  b[55] = 14;
  b[58] = 0x0F;
  b[59] = 0x0E;
  b[60] = 0x0D;
  b[61] = 0x0C;
  // Only the recording start has a sixteenth and a seventeenth argument. The header write stops at
  // fifteen, so for it bytes 56 and 62 must stay zero.
  if (withTail) {
    b[56] = 16;
    b[62] = 17;
  }
  return b;
}

// Runs each row's call against the simulated collector and compares the last request that arrived,
// field by field. The rows share one collector and the locals below, so their order is part of the
// test, and a new row must not disturb what a later one relies on.
TEST_F(SerialCollectorTest, EveryCommandExportSendsTheRequestOfItsTable) {
  // The byte ranges are 0x40 to 0x7F for the 64-byte block, 0x80 to 0xAD for the 46-byte one and
  // 0x20 to 0x47 for the 40-byte one.
  const Bytes block = Sequence(64, 0x40);
  const Bytes block46 = Sequence(46, 0x80);
  const Bytes entry40 = Sequence(40, 0x20);
  // All eight bytes are used and there is no terminating zero, so this array may only be handled
  // as a field of fixed size.
  const uint8_t name8[8] = {'L', 'O', 'G', 'G', 'E', 'R', '0', '1'};
  const uint8_t more8[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  const uint8_t memo8[8] = {9, 8, 7, 6, 5, 4, 3, 2};
  uint8_t status = 0;
  // 5000 is 0x1388, which is why the first row expects 88 13. The rows capture this variable by
  // reference, so its value must still be 5000 when the loop starts.
  uint32_t count = 5000;
  Bytes settings33 = Sequence(33, 1);
  // Wr_Rec_Start: 0 a, 1 b, 2..3 s0..1, 20..31 s2..13, 32..33 s14..15, 34 s17,
  // 35 s18, 44 s19, 45 s20, 50 s21, 53..54 s22..23, 55..56 s24..25, 57 s26,
  // 60..61 s28..29, 62..63 s30..31, 65 s32.
  Bytes recStart(66, 0);
  // The two leading arguments differ from all the settings values, which run from 1 to 33, so a
  // mix-up between the arguments and the settings is visible.
  recStart[0] = 0xA1;
  recStart[1] = 0xB2;
  // The settings count up from 1, so s(i) is i + 1. The expected byte at 57, for example, is s(26)
  // = 27.
  auto s = [&](int i) { return settings33[i]; };
  recStart[2] = s(0);
  recStart[3] = s(1);
  // Twelve settings bytes move as one run: s(2) = 3 goes to byte 20 and s(13) = 14 goes to byte
  // 31. Bytes 4 to 19 before them stay zero.
  for (int i = 0; i < 12; ++i) recStart[20 + i] = s(2 + i);
  recStart[32] = s(14);
  recStart[33] = s(15);
  // s(16) is left out on purpose of the layout, so the value 17 appears nowhere in the expected
  // data. The same holds for s(27), value 28, between bytes 57 and 60.
  recStart[34] = s(17);
  recStart[35] = s(18);
  recStart[44] = s(19);
  recStart[45] = s(20);
  recStart[50] = s(21);
  recStart[53] = s(22);
  recStart[54] = s(23);
  recStart[55] = s(24);
  recStart[56] = s(25);
  recStart[57] = s(26);
  recStart[60] = s(28);
  recStart[61] = s(29);
  recStart[62] = s(30);
  recStart[63] = s(31);
  // The last settings byte, 33, closes the 66-byte request, and byte 64 before it stays zero.
  recStart[65] = s(32);
  // Two leading bytes and the 64-byte block give the 66 that the row expects in the length field.
  Bytes memoWrite = {0x0A, 0x0B};
  memoWrite.insert(memoWrite.end(), block.begin(), block.end());
  // The parts add up to 2 + 8 + 8 + 1 = 19 bytes, the length in both rows that use them. Those
  // rows differ in the type argument, which shows in the sub-code and not in the data: type 1
  // gives 1 and type 5 gives 0.
  Bytes newMachine = {1, 2};
  newMachine.insert(newMachine.end(), name8, name8 + 8);
  newMachine.insert(newMachine.end(), more8, more8 + 8);
  newMachine.push_back(9);

  // Rows that capture by reference are valid only because the table and the locals live in the
  // same function. Multi-byte numbers mostly go out lowest byte first, but W7ComReq and ReqCommand
  // send 0x1234 as 12 34, so take the order from the row and not from a general rule. Several
  // exports share a command code and are told apart only by their data: 0x77 carries 1 to set and
  // 0x80 to get.
  const std::vector<Case> cases = {
      // Logger commands.
      // The download commands first: a recording start empties the logger.
      {"W7InitDataGet kind 0", [&] { W7InitDataGet(&count, 0); }, 0x40, 0, 4, Pad4({0x88, 0x13})},
      {"W7InitDataGet kind 1",
       [&] {
         // Assigned inside the call because the earlier row uses the same variable with 5000.
         // Setting it before the table would change that row too. 0x0102 is expected as 02 01.
         count = 0x0102;
         W7InitDataGet(&count, 1);
       },
       0x44, 0, 4, Pad4({0x02, 0x01})},
      {"W7DataGet1 again 0", [&] { W7DataGet1(16, 0, 0, &status); }, 0x41, 0x06, 4, Pad4({})},
      {"W7DataGet1 again 1", [&] { W7DataGet1(16, 0, 1, &status); }, 0x41, 0x15, 4, Pad4({})},
      {"W7DataGetEvent", [] { W7DataGetEvent(0, 1); }, 0x41, 0x15, 4, Pad4({})},
      {"W7DataGet2", [] { W7DataGet2(16, 0, 0); }, 0x45, 0x06, 4, Pad4({})},
      {"W7RecStart", [] { W7RecStart(); }, 0x30, 0, 4, Pad4({})},
      {"W7RevRecStart", [] { W7RevRecStart(0x5ABCD); }, 0x31, 0, 4, {0xCD, 0xAB, 0x50, 0x00}},
      {"W7RecStop", [] { W7RecStop(); }, 0x32, 0, 4, Pad4({})},
      {"W7CrntDataGet", [] { W7CrntDataGet(); }, 0x33, 0, 4, Pad4({})},
      {"W7GetCrtData", [] { W7GetCrtData(); }, 0x33, 0, 4, Pad4({})},
      {"W7GetDataCount", [] { W7GetDataCount(); }, 0x34, 0, 4, Pad4({})},
      {"W7MachineCodeGet", [] { W7MachineCodeGet(); }, 0x35, 1, 4, Pad4({})},
      {"W77iMachineCodeGet", [] { W77iMachineCodeGet(0); }, 0x35, 0, 4, Pad4({})},
      {"W7MachineNameGet", [] { W7MachineNameGet(); }, 0x36, 0, 4, Pad4({})},
      {"W7UnitSet", [] { W7UnitSet(3); }, 0x37, 0, 4, Pad4({3})},
      {"WKLDisplayChange", [] { WKLDisplayChange(2); }, 0x38, 0, 4, Pad4({2})},
      {"W78PT_SelectSensor", [] { W78PT_SelectSensor(1); }, 0x38, 0, 4, Pad4({1})},
      {"W7DataSetStart",
       [] {
         // The small numbers equal their own argument positions: 5 is the fifth argument, 14 the
         // fourteenth and 17 the last. An unexpected byte in a failure message therefore tells
         // which argument it came from.
         W7DataSetStart(0x3C, "NAMEONE!", "TWO", "20240102030405", 5, 6, 7, 8, 9, 10, 11, 0x0C0C, 0x0D0D, 14,
                        0x0C0D0E0F, 16, 17);
       },
       0x3D, 0, 64, SettingsBlock(true)},
      {"DataSetStart_KL77i", [&] { DataSetStart_KL77i(block.data()); }, 0x3D, 0, 64, block},
      {"W7ComReq", [] { W7ComReq(0x1234); }, 0x3E, 0, 4, Pad4({0x12, 0x34})},
      {"W7ComCancel", [] { W7ComCancel(); }, 0x3F, 0, 4, Pad4({})},
      {"W7HeaderWriteReq", [] { W7HeaderWriteReq(); }, 0x50, 0, 4, Pad4({})},
      {"W7HeaderSetByte", [] { W7HeaderSetByte(5, 0x77); }, 0x52, 0, 4, {5, 0, 0x77, 0}},
      {"W7HeaderGetByte", [] { W7HeaderGetByte(5); }, 0x53, 0, 4, Pad4({5})},
      {"W7HeaderSetAll",
       [] {
         // The same values as in the recording start without the last two, so the two expected
         // blocks differ only at bytes 56 and 62.
         W7HeaderSetAll(0x3C, "NAMEONE!", "TWO", "20240102030405", 5, 6, 7, 8, 9, 10, 11, 0x0C0C, 0x0D0D, 14,
                        0x0C0D0E0F);
       },
       0x54, 0, 64, SettingsBlock(false)},
      {"W7WriteSetTable", [&] { W7WriteSetTable(block.data()); }, 0x54, 0, 64, block},
      {"W7HeaderGetAll", [] { W7HeaderGetAll(); }, 0x55, 0, 4, Pad4({})},
      {"W7MemoSetAll", [&] { W7MemoSetAll(block.data()); }, 0x58, 0, 64, block},
      {"W7MemoGetAll", [] { W7MemoGetAll(); }, 0x59, 0, 4, Pad4({})},
      {"W7iSetUserMemo", [] { W7iSetUserMemo(3, 9); }, 0x5A, 0, 4, {3, 0, 9, 0}},
      {"W7iGetUserMemo", [] { W7iGetUserMemo(3); }, 0x5B, 0, 4, Pad4({3})},
      {"W7iSetUserMemoAll", [&] { W7iSetUserMemoAll(block.data()); }, 0x5C, 0, 64, block},
      {"W7iGetUserMemoAll", [] { W7iGetUserMemoAll(); }, 0x5D, 0, 4, Pad4({})},
      {"W77iAplMemoSetAll", [&] { W77iAplMemoSetAll(block.data()); }, 0x6B, 0, 64, block},
      {"W77iAplMemoGetAll", [] { W77iAplMemoGetAll(); }, 0x6C, 0, 4, Pad4({})},
      {"W7iGetSecID", [] { W7iGetSecID(); }, 0x74, 0, 4, Pad4({})},
      {"W7iSetSecID", [] { W7iSetSecID(2, 0x11223344); }, 0x75, 2, 4, {0x44, 0x33, 0x22, 0x11}},
      {"W7iCertifcSecID", [] { W7iCertifcSecID(1, 0x01020304); }, 0x76, 1, 4, {4, 3, 2, 1}},
      {"W7iSetIrDA", [] { W7iSetIrDA(1); }, 0x77, 0, 4, Pad4({1})},
      {"W7iGetIrDA", [] { W7iGetIrDA(); }, 0x77, 0, 4, Pad4({0x80})},
      {"W7iGetEEPROM", [] { W7iGetEEPROM(); }, 0x78, 0, 4, Pad4({})},
      {"W77iSetAdj",
       [] { W77iSetAdj(0x01020304, 0x0506, 0x0708, 0x090A, 0x0B0C); },
       0x79,
       0,
       12,
       {4, 3, 2, 1, 6, 5, 8, 7, 0x0A, 9, 0x0C, 0x0B}},
      {"W77iGetAdj", [] { W77iGetAdj(); }, 0x7A, 0, 4, Pad4({})},
      {"W77iSetAdjHist", [&] { W77iSetAdjHist(entry40.data(), 4); }, 0x7B, 4, 40, entry40},
      {"W77iGetAdjHist", [] { W77iGetAdjHist(4); }, 0x7C, 4, 4, Pad4({})},
      {"W77iSetSensor", [] { W77iSetSensor(1, 2); }, 0x7E, 0, 4, Pad4({1, 2})},
      {"W77iGetSensor", [] { W77iGetSensor(); }, 0x7F, 0, 4, Pad4({})},
      {"W7iGetEEPROMTest", [] { W7iGetEEPROMTest(0x1234); }, 0x87, 0, 4, Pad4({0x34, 0x12})},
      {"W77iSetEEPROM", [&] { W77iSetEEPROM(block46.data()); }, 0x8C, 0, 46, block46, true},
      {"W77iGetEEPROM", [] { W77iGetEEPROM(); }, 0x8D, 0, 4, Pad4({}), true},
      {"W77iSetCheckMode_ON", [] { W77iSetCheckMode_ON(); }, 0x70, 0, 4, {0, 4, 2, 4}, true},
      {"W77iSetCheckMode_OFF", [] { W77iSetCheckMode_OFF(); }, 0x71, 0, 4, Pad4({}), true},
      {"W77iGetCode_Test", [] { W77iGetCode_Test(); }, 0x35, 0, 4, Pad4({}), true},
      {"W77iInitSensorSettings", [] { W77iInitSensorSettings(); }, 0xC4, 0, 4, {0, 4, 7, 5}},
      {"W77iInitPulseSensorSettings", [] { W77iInitPulseSensorSettings(); }, 0xC4, 0xB5, 4, {0, 4, 7, 5}},
      {"W7SRNumberGet", [] { W7SRNumberGet(); }, 0xB3, 0, 4, Pad4({})},
      {"W7ChgSpeed", [] { W7ChgSpeed(4); }, 0xE0, 0, 4, Pad4({4})},
      {"W7ClearArmTime", [] { W7ClearArmTime(); }, 0xE1, 0, 4, Pad4({})},
      {"W7GetArmTime", [] { W7GetArmTime(); }, 0xE2, 0, 4, Pad4({})},
      // Collector commands.
      {"MachineCodeGet", [] { MachineCodeGet(); }, 0x25, 0, 4, Pad4({})},
      {"ReqCommand", [] { ReqCommand(0x1234); }, 0x1E, 0, 2, {0x12, 0x34}},
      {"MemoCheck 0", [&] { MemoCheck(0, memo8); }, 0x6A, 0, 8, Bytes(memo8, memo8 + 8)},
      {"MemoCheck 1", [] { MemoCheck(1, nullptr); }, 0x6A, 1, 4, Pad4({})},
      {"TimeSet2", [] { TimeSet2(2024, 3, 5, 7, 8, 9); }, 0x69, 0, 8, {0xE8, 0x07, 3, 5, 7, 8, 9, 0}},
      {"TimeSetEng",
       [] { TimeSetEng(2024, 3, 5, 7, 8, 9, 0x01020304); },
       0x69,
       0,
       12,
       {0xE8, 0x07, 3, 5, 7, 8, 9, 0, 4, 3, 2, 1}},
      {"PowerSet", [] { PowerSet(1); }, 0x9A, 0, 4, Pad4({1})},
      {"CheckModeSet", [] { CheckModeSet(7); }, 0x70, 0, 4, {7, 0, 0x26, 4}},
      {"GroupListGet", [] { GroupListGet(0); }, 0x6E, 0, 4, Pad4({})},
      {"MachineListGet", [] { MachineListGet(3, 0); }, 0x6F, 0, 4, Pad4({3})},
      {"NewMachineSet type 1", [&] { NewMachineSet(1, 2, name8, more8, 9, 1, 0); }, 0x60, 1, 19, newMachine},
      {"NewMachineSet type 5", [&] { NewMachineSet(1, 2, name8, more8, 9, 5, 0); }, 0x60, 0, 19, newMachine},
      {"MachineIDDelete", [] { MachineIDDelete(4); }, 0x65, 0, 4, Pad4({4})},
      {"MachineNameDelete", [] { MachineNameDelete(4, 5); }, 0x64, 0, 4, Pad4({4, 5})},
      {"W7MachineAllDelete", [] { W7MachineAllDelete(); }, 0x23, 0, 4, Pad4({0x26, 4})},
      {"DataDelete", [] { DataDelete(3, 2); }, 0x68, 2, 4, Pad4({3})},
      {"FreqChannelGet", [] { FreqChannelGet(); }, 0x67, 0, 4, Pad4({})},
      {"DataNameListCheck", [] { DataNameListCheck(); }, 0x63, 0, 4, Pad4({})},
      {"SetMachineCountMode 0 0", [] { SetMachineCountMode(0, 0); }, 0xD2, 0, 4, Pad4({0x2D, 8})},
      {"SetMachineCountMode 0 1", [] { SetMachineCountMode(0, 1); }, 0xD2, 0, 4, Pad4({0x2D, 0x20})},
      {"SetMachineCountMode 0 2", [] { SetMachineCountMode(0, 2); }, 0xD2, 0, 4, Pad4({0x2D, 0})},
      {"SetMachineCountMode 1", [] { SetMachineCountMode(1, 1); }, 0xD3, 0, 4, Pad4({0x2D})},
      {"WRLimitData write", [] { WRLimitData(5, 6, 0, 0); }, 0xD2, 0, 4, Pad4({5, 6})},
      {"WRLimitData read", [] { WRLimitData(5, 6, 1, 0); }, 0xD3, 0, 4, Pad4({5})},
      {"SetTableWriteReq", [] { SetTableWriteReq(0); }, 0xD0, 0, 4, Pad4({})},
      {"MonitorWOutRead", [] { MonitorWOutRead(); }, 0xD3, 0, 4, Pad4({0x32})},
      {"MonitorWOutWrite", [] { MonitorWOutWrite(7); }, 0xD2, 0, 4, Pad4({0x32, 7})},
      {"MonitorOutTableWrite on", [] { MonitorOutTableWrite(3); }, 0xD2, 0, 4, Pad4({0x32, 0x10})},
      {"MonitorOutTableWrite off", [] { MonitorOutTableWrite(0); }, 0xD2, 0, 4, Pad4({0x32, 0})},
      {"MonitorStateWr_Set", [] { MonitorStateWr_Set(1, 2, 3); }, 0x27, 0, 4, Pad4({1, 2, 3})},
      {"MonitorWOutPut", [] { MonitorWOutPut(1, 2); }, 0x26, 0, 4, Pad4({1, 2})},
      {"MonitorDataRead 1", [] { MonitorDataRead(1); }, 0x81, 0, 4, Pad4({0})},
      {"MonitorDataRead 2", [] { MonitorDataRead(2); }, 0x81, 0, 4, Pad4({0})},
      {"MonitorDataRead 3", [] { MonitorDataRead(3); }, 0x81, 0, 4, Pad4({1})},
      {"MonitorDataRead 4", [] { MonitorDataRead(4); }, 0x81, 0, 4, Pad4({1})},
      {"DataListHeaderGet", [] { DataListHeaderGet(2, 1); }, 0x20, 2, 2, {0, 0}},
      {"InitDataGet", [&] { InitDataGet(&count, 1); }, 0x20, 1, 2, {0, 0}},
      {"Common_DataListGet", [] { Common_DataListGet(3); }, 0x11, 3, 4, Pad4({})},
      {"Common_TrendTemplGet 5", [] { Common_TrendTemplGet(5); }, 0x13, 0, 4, Pad4({1})},
      {"Common_TrendTemplGet 0", [] { Common_TrendTemplGet(0); }, 0x13, 0, 4, Pad4({0})},
      {"Common_TemplUnitSet 9", [] { Common_TemplUnitSet(9); }, 0x14, 0, 4, Pad4({15})},
      {"Common_TemplUnitSet 0", [] { Common_TemplUnitSet(0); }, 0x14, 0, 4, Pad4({14})},
      {"Common_MCodeGet", [] { Common_MCodeGet(); }, 0x15, 0, 4, Pad4({})},
      // Remote-unit commands.
      {"Wr_Remote_RealScan flag 1", [] { Wr_Remote_RealScan(1, 2, 0, 1, 9); }, 0x28, 0, 4, Pad4({1, 2, 9})},
      {"Wr_Remote_RealScan flag 0", [] { Wr_Remote_RealScan(1, 2, 16, 0, 9); }, 0x28, 16, 4, Pad4({1, 2, 0})},
      {"Wr_Remote_Search", [] { Wr_Remote_Search(1, 2); }, 0x2D, 0, 4, Pad4({1, 2})},
      {"Wr_Temp_Get kind 1 flag 1", [] { Wr_Temp_Get(1, 2, 1, 1, 9); }, 0x2C, 1, 4, Pad4({1, 2, 0x10})},
      {"Wr_Temp_Get kind 0 flag 1", [] { Wr_Temp_Get(1, 2, 0, 1, 9); }, 0x2C, 0, 4, Pad4({1, 2, 9})},
      {"Wr_Temp_Get kind 0x11 flag 1", [] { Wr_Temp_Get(1, 2, 0x11, 1, 9); }, 0x2C, 0x11, 4,
       Pad4({1, 2, 0x10})},
      {"Wr_Remote_Data_Get", [] { Wr_Remote_Data_Get(1, 2, 0x1234); }, 0x2A, 0, 4, {1, 2, 0x34, 0x12}},
      {"Wr_Com_Cancel", [] { Wr_Com_Cancel(); }, 0x2F, 0, 4, Pad4({})},
      {"Wr_RecState_Set", [] { Wr_RecState_Set(1, 2, 3); }, 0x24, 0, 4, {1, 2, 0x30, 3}},
      {"Wr_Rec_Start", [&] { Wr_Rec_Start(0xA1, 0xB2, 0, settings33.data()); }, 0x2B, 0, 66, recStart},
      {"Wr_Memo_Write", [&] { Wr_Memo_Write(0x0A, 0x0B, block.data()); }, 0x29, 0, 66, memoWrite},
      {"Wr_Memo_Read", [] { Wr_Memo_Read(1, 2, 3); }, 0x2E, 3, 4, Pad4({1, 2})},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first makes sure the request examined below comes from this row, and that a row
    // which sends nothing is noticed instead of passing on an old request.
    collector->ClearRequests();
    c.call();
    const auto requests = collector->Requests();
    // Calling back() on an empty list is undefined, so this check has to stop the test. It returns
    // from the whole test function, and the rows after the failing one do not run.
    ASSERT_FALSE(requests.empty());
    // An export may send more than one request, and only the last is compared. The reference stays
    // valid because the list above is held in a local variable.
    const auto& q = requests.back();
    EXPECT_EQ(q.command, c.command);
    EXPECT_EQ(q.sub, c.sub);
    EXPECT_EQ(q.length, c.length);
    // Comparing the vectors also compares their sizes, so missing padding fails here even when the
    // length field is right.
    EXPECT_EQ(q.data, c.data);
    EXPECT_EQ(q.passThrough, c.passThrough);
    // Each row closes the port before the next call, so a row does not depend on the one before it
    // having left the port open.
    CloseComm();
  }
}

// Checks the same 64 bytes twice: cut into the frames that were sent, and as the block the
// simulated collector keeps in its state after receiving them.
TEST_F(SerialCollectorTest, RecordingStartsSendTheirBlockAsFourFrames) {
  // Common_RecStart2: 0..1 interval, 2..9 name, 18..31 the 14 bytes, 32 = 13,
  // 34 = 0x51, 42, 43, 58..61; in four 16-byte frames of command 0x12.
  ASSERT_EQ(Common_RecStart2(600, "ABCDEFGHIJ", "20240305070809", 0x42, 0x43, 0x11223344), 1);
  Bytes block(64, 0);
  // 600 is 0x0258 and goes lowest byte first, as 58 02.
  block[0] = 0x58;
  block[1] = 0x02;
  // The name passed has ten characters, but the field takes eight. "IJ" is dropped, and bytes 10
  // to 17 must stay zero.
  std::memcpy(&block[2], "ABCDEFGH", 8);
  std::memcpy(&block[18], "20240305070809", 14);
  // This value and the 0x51 at byte 34 are not among the arguments of the call; the export puts
  // them in itself.
  block[32] = 13;
  block[34] = 0x51;
  block[42] = 0x42;
  block[43] = 0x43;
  block[58] = 0x44;
  block[59] = 0x33;
  block[60] = 0x22;
  block[61] = 0x11;
  const auto requests = collector->Requests();
  // The loop below indexes four entries, so any other number of frames has to end the test here.
  ASSERT_EQ(requests.size(), 4u);
  for (uint8_t sub = 0; sub < 4; ++sub) {
    EXPECT_EQ(requests[sub].command, 0x12);
    EXPECT_EQ(requests[sub].sub, sub);
    EXPECT_EQ(requests[sub].length, 16);
    // Frame n carries bytes 16n to 16n + 15. Frame 2, for example, holds bytes 32 to 47, with the
    // 13, the 0x51 and the two single-byte arguments.
    EXPECT_EQ(requests[sub].data, Bytes(block.begin() + 16 * sub, block.begin() + 16 * sub + 16));
  }
  EXPECT_EQ(collector->State().recordingBlock, block);
}

}  // namespace
}  // namespace collectortest
