// The common USB transport on the simulated USB pipes: its ini file, the
// choice of instance by product text, the read deadline in whole seconds,
// the write time-out and the port cycle on a pipe failure.
#include <array>

#include "lib/collector/tests/UsbFixture.h"

namespace usbtest {
namespace {

using quorvel::sim::UsbCollectorFault;

std::array<uint8_t, 64> Packet(uint8_t command) {
  std::array<uint8_t, 64> p{};
  p[0] = command;
  return p;
}

TEST_F(UsbTest, InitNeedsEveryKeyOfTheIniFile) {
  struct Row {
    const char* name;
    std::string text;
    int32_t result;
  };
  std::string zeroData4 = IniText("pid_0201");
  zeroData4.replace(zeroData4.find("GUID_Data4[3]=4"), 15, "GUID_Data4[3]=0");
  std::string noPid = IniText("pid_0201");
  noPid.replace(noPid.find("pidName=pid_0201"), 16, "pidName=");
  std::string noData2 = IniText("pid_0201");
  noData2.erase(noData2.find("GUID_Data2"), 16);
  const Row rows[] = {
      {"all keys", IniText("pid_0201"), 1},
      {"a zero byte of Data4", zeroData4, 0},
      {"an empty product text", noPid, 0},
      {"no Data2", noData2, 0},
      {"no file", "", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.text.empty())
      std::remove((folder.path() + "/QvW7_CmnUSB.ini").c_str());
    else
      WriteIni(row.text);
    EXPECT_EQ(QvW7USB_DLLInit(), row.result);
  }
  // The keys read before the missing one stay in force: the instance count
  // and the product text of a file without Data2 still find the collector.
  WriteIni(noData2);
  QvW7USB_SetSearchCount(0);
  EXPECT_EQ(QvW7USB_DLLInit(), 0);
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
}

TEST_F(UsbTest, TheOpenPicksTheInstanceWhosePathCarriesTheProductText) {
  backend().Clear();
  auto cable = std::make_shared<UsbCollector>(nullptr, kVendor, kCablePid);
  backend().Attach(cable);
  backend().Attach(collector);
  EXPECT_EQ(QvW7USB_IsConnect(), 2);
  QvW7USB_SetSearchCount(2);
  QvW7USB_SetPortKind(201);
  ASSERT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
  EXPECT_TRUE(collector->IsOpen());
  EXPECT_FALSE(cable->IsOpen());
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);  // already open: nothing more
  QvW7USB_WKLCloseComm();
  EXPECT_FALSE(collector->IsOpen());

  // 202 and 0 both select the cable.
  for (int32_t kind : {202, 0}) {
    SCOPED_TRACE(kind);
    QvW7USB_SetPortKind(kind);
    ASSERT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
    EXPECT_TRUE(cable->IsOpen());
    QvW7USB_WKLCloseComm();
  }

  // A busy device of another kind before the wanted one does not hide it.
  cable->SetOpenFails(true);
  QvW7USB_SetPortKind(201);
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
  QvW7USB_WKLCloseComm();
  // With one instance to try only the first (the cable) is looked at.
  QvW7USB_SetSearchCount(1);
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), -122);
  // No instance to try is no device.
  QvW7USB_SetSearchCount(0);
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), -122);
}

TEST_F(UsbTest, APipeThatWillNotOpenCyclesThePort) {
  QvW7USB_SetPortKind(201);
  collector->SetPipeFails(true);
  EXPECT_EQ(QvW7USB_WKLOpenComm(0, 0), -122);
  EXPECT_EQ(collector->Resets(), 1);
  EXPECT_FALSE(collector->IsOpen());
  EXPECT_NE(QvW7USB_Cycle_Port(), 0);  // nothing open to cycle
  collector->SetPipeFails(false);
  ASSERT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
  EXPECT_EQ(QvW7USB_Cycle_Port(), 0);
  EXPECT_EQ(collector->Resets(), 2);
}

TEST_F(UsbTest, ReadsEndAtADeadlineInWholeSecondsAndWritesAfterFiveSeconds) {
  QvW7USB_SetPortKind(201);
  ASSERT_EQ(QvW7USB_WKLOpenComm(0, 0), 0);
  uint8_t packet[64];
  int32_t count = 0;
  // 1500 ms: a deadline one whole second on; the one transfer waits all 1500.
  Mark();
  EXPECT_EQ(QvW7USB_WKLReadComm(packet, 1500, count, 0), -124);
  EXPECT_EQ(Waited(), 1500);
  // Below 1000 ms the read gives up after its first transfer.
  Mark();
  EXPECT_EQ(QvW7USB_WKLReadComm(packet, 400, count, 0), -124);
  EXPECT_EQ(Waited(), 400);

  auto machine = Packet(0x35);
  EXPECT_EQ(QvW7USB_WKLWriteComm(machine.data()), 0);
  EXPECT_EQ(QvW7USB_WKLReadComm(packet, 1000, count, 0), 64);
  EXPECT_EQ(packet[0], 0x35);
  EXPECT_EQ(packet[2], 0x06);

  collector->InjectFault({UsbCollectorFault::kStallWrite, 0x35});
  Mark();
  EXPECT_EQ(QvW7USB_WKLWriteComm(machine.data()), -123);
  EXPECT_EQ(Waited(), 5000);

  // The overlapped transfer: a time-out is a failure, with what was done.
  int32_t done = -1;
  EXPECT_EQ(Sb_AsyncRW(1, packet, 64, done, 300), 0);
  EXPECT_EQ(done, 0);
  EXPECT_NE(Sb_AsyncRW(0, machine.data(), 64, done, 300), 0);
  EXPECT_EQ(done, 64);
  EXPECT_NE(Sb_AsyncRW(1, packet, 64, done, 300), 0);
  EXPECT_EQ(done, 64);
  EXPECT_EQ(QvW7USB_WKLFlushComm(2), 0);  // does nothing
  QvW7USB_WKLCloseComm();
  EXPECT_EQ(QvW7USB_WKLWriteComm(machine.data()), -123);
}

}  // namespace
}  // namespace usbtest
