// The serial collector link: wait profiles, receive procedures and their
// error states, the wake byte, the port exports and the paced write.
#include "lib/collector/SerialLink.h"

#include <cstring>

#include "lib/collector/tests/SerialFixture.h"

namespace collectortest {
namespace {

using quorvel::collector::Link;
using quorvel::sim::CollectorFault;
using quorvel::sim::LoggerFault;

TEST_F(SerialCollectorTest, EachWaitProfileFailsAtItsFirstFailingIdleTime) {
  // Profiles 0-3 fail on reaching their limit, 4-12 on exceeding it.
  const int64_t firstFailing[13] = {5000,  3250,  1500,  6000, 660,  5500, 60,
                                    14000, 42700, 16000, 5500, 4000, 11000};
  const int32_t handle = WKLOpenComm(kPort, 8192, 8192);
  ASSERT_NE(handle, WKL_NO_HANDLE);
  uint8_t buffer[16];
  for (int32_t p = 0; p < 13; ++p) {
    SCOPED_TRACE(p);
    waited.Mark();
    EXPECT_FALSE(Link().Wait(5, p, buffer));
    EXPECT_EQ(waited.Since(), firstFailing[p]);
    EXPECT_EQ(GetLastErrState(), -102);
  }
  // A request for no bytes succeeds after the first pause.
  waited.Mark();
  EXPECT_TRUE(Link().Wait(0, 3, buffer));
  EXPECT_EQ(waited.Since(), 100);
}

TEST_F(SerialCollectorTest, AShortReplyFailsOnlyAtTheProfileLimitAndATrickleCompletes) {
  collector->InjectFault({CollectorFault::kCut, 0x30, 7});
  waited.Mark();
  EXPECT_EQ(W7RecStart(), 0);
  EXPECT_EQ(GetLastErrState(), -102);
  EXPECT_GE(waited.Since(), 5000);  // not at the first quiet pass
  EXPECT_LT(waited.Since(), 5100);

  // A block of 1031 bytes, 8 bytes every poll of profile 3 (100 ms): 12.9 s
  // in all, past the profile's 6 s, and still whole.
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  collector->InjectFault({CollectorFault::kTrickle, 0x41, 8, 100});
  uint8_t status = 0;
  waited.Mark();
  EXPECT_EQ(W7DataGet1(1024, 0, 0, &status), 1);
  EXPECT_GT(waited.Since(), 12000);
  EXPECT_EQ(0, std::memcmp(GetRecvAllData()->dataBuffer, logger->Config().data.data() + 3000 - count, 1024));
}

TEST_F(SerialCollectorTest, ReplyChecksGiveTheirErrorStates) {
  struct Row {
    const char* name;
    CollectorFault fault;
    std::function<int32_t()> call;
    int32_t result;
    int32_t state;
  };
  const Row rows[] = {
      {"one-phase refusal", {CollectorFault::kStatus, 0x30, 0x15}, [] { return W7RecStart(); }, 0, -111},
      {"two-phase refusal", {CollectorFault::kStatus, 0xB3, 0x15}, [] { return W7SRNumberGet(); }, 0, -113},
      {"two-phase other status",
       {CollectorFault::kStatus, 0xB3, 0x09},
       [] { return W7SRNumberGet(); },
       0,
       -101},
      {"two-phase reply to another command",
       {CollectorFault::kWrongCode, 0xB3, 0xB4},
       [] { return W7SRNumberGet(); },
       0,
       -101},
      {"two-phase wrong start byte",
       {CollectorFault::kBadStart, 0xB3},
       [] { return W7SRNumberGet(); },
       0,
       -101},
      {"one-phase wrong code",
       {CollectorFault::kWrongCode, 0x30, 0x31},
       [] { return W7RecStart(); },
       0,
       -101},
      {"one-phase sum", {CollectorFault::kBadSum, 0x30}, [] { return W7RecStart(); }, 0, -110},
      {"two-phase sum", {CollectorFault::kBadSum, 0xB3}, [] { return W7SRNumberGet(); }, 0, -110},
      {"monitor refusal", {CollectorFault::kStatus, 0x81, 0x1F}, [] { return MonitorDataRead(1); }, 0, -118},
      {"header write while recording",
       {CollectorFault::kStatus, 0x52, 0x09},
       [] { return W7HeaderSetByte(1, 2); },
       0,
       -114},
      {"silence", {CollectorFault::kSilent, 0x25}, [] { return MachineCodeGet(); }, 0, -102},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ClearError();
    collector->InjectFault(row.fault);
    EXPECT_EQ(row.call(), row.result);
    EXPECT_EQ(GetLastErrState(), row.state);
  }
  // A data block (0x41) takes any status: the block number arrives in it.
  uint32_t count = 0;
  ASSERT_EQ(W7InitDataGet(&count, 0), 1);
  uint8_t status = 0;
  logger->InjectFault({LoggerFault::kStatus, 0x41, 0x15});
  EXPECT_EQ(W7DataGet1(1024, 0, 0, &status), 1);
  EXPECT_EQ(status, 0x15);
}

TEST_F(SerialCollectorTest, TheWakeByteGoesOnlyWithACommandThatOpensThePort) {
  ASSERT_EQ(CheckModeSet(1), 1);  // leaves the port open
  ASSERT_EQ(W7RecStart(), 1);     // finds it open, closes it
  ASSERT_EQ(W7RecStop(), 1);      // opens it again
  const auto requests = collector->Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_TRUE(requests[0].afterWake);
  EXPECT_FALSE(requests[1].afterWake);
  EXPECT_TRUE(requests[2].afterWake);
  EXPECT_EQ(line->opens, 2);
  // The wake byte goes 20 ms after the open and 20 ms before the frame.
  EXPECT_EQ(line->written[0], 0x00);
  EXPECT_EQ(line->written[1], 0x01);
}

TEST_F(SerialCollectorTest, BaudRatesReachThePortInFull) {
  EXPECT_EQ(BaudRateSet(4), 4);  // no such selector: nothing changes
  ASSERT_EQ(W7RecStart(), 1);
  EXPECT_EQ(line->settings.baudRate, 19200u);
  EXPECT_EQ(line->settings.dataBits, 8);
  EXPECT_EQ(line->settings.parity, 0);
  EXPECT_EQ(line->settings.stopBits, 0);
  EXPECT_EQ(BaudRateSet(3), 3);
  ASSERT_EQ(W7RecStart(), 1);
  EXPECT_EQ(line->settings.baudRate, 2400u);
  EXPECT_EQ(BaudRateSetA(115200), 115200);
  ASSERT_EQ(W7RecStart(), 1);
  EXPECT_EQ(line->settings.baudRate, 115200u);  // not cut to 16 bits
}

TEST_F(SerialCollectorTest, EndRightAfterInitClosesNothing) {
  EXPECT_EQ(DllInitFunc(kPort, 9600), kPort);
  EXPECT_EQ(DllEndFunc(), 9600);
  EXPECT_EQ(GetLastErrState(), 1);
  EXPECT_EQ(line->opens, 0);
}

TEST_F(SerialCollectorTest, PortExportsWorkOnTheOneOpenPort) {
  busy = true;
  EXPECT_EQ(WKLOpenComm(kPort, 8192, 8192), WKL_NO_HANDLE);
  EXPECT_EQ(GetLastErrState(), -109);
  EXPECT_EQ(W7RecStart(), 0);
  EXPECT_EQ(GetLastErrState(), -109);
  EXPECT_TRUE(collector->Requests().empty());
  busy = false;

  int32_t handle = WKLOpenComm(kPort, 8192, 8192);
  ASSERT_NE(handle, WKL_NO_HANDLE);
  EXPECT_EQ(WKLOpenComm(kPort, 8192, 8192), handle);
  EXPECT_EQ(WKLOpenComm(kPort + 1, 8192, 8192), WKL_NO_HANDLE);  // never the wrong port
  EXPECT_EQ(WKLFlushComm(handle, 2), 2);
  EXPECT_EQ(WKLFlushComm(handle, 1), 1);
  WKLLINESETTINGS settings;
  ASSERT_EQ(WKLGetStatus(handle, &settings), 1);
  EXPECT_EQ(settings.baudRate, 19200u);
  settings.baudRate = 4800;
  EXPECT_EQ(WKLSetStatus(handle, &settings), 1);
  EXPECT_EQ(line->settings.baudRate, 4800u);
  EXPECT_EQ(WKLWriteComm(handle + 1, line->written.data(), 1), -107);

  // A break byte goes out alone; the collector sees it before the next frame.
  EXPECT_EQ(Wr_Send_BreakCommand(), 1);
  EXPECT_EQ(W7RecStart(), 1);  // port was open: no wake byte
  EXPECT_EQ(collector->Breaks(), 1);
  EXPECT_FALSE(collector->Requests().back().afterWake);
  EXPECT_EQ(Wr_Send_BreakCommand(), 0);  // closed now

  handle = WKLOpenComm(kPort, 8192, 8192);
  uint8_t buffer[8];
  EXPECT_EQ(WKLReadComm(handle, buffer, 8), 0);
  line->readFails = true;
  EXPECT_EQ(WKLReadComm(handle, buffer, 8), -106);
  EXPECT_EQ(GetLastErrState(), -106);
  line->readFails = false;
  EXPECT_EQ(WKLCloseComm(&handle), 1);
  EXPECT_EQ(handle, WKL_NO_HANDLE);
  EXPECT_EQ(CloseComm(), 0);
}

TEST_F(SerialCollectorTest, ThePacedWriteWaitsForRoomAndGivesUp) {
  const int32_t handle = WKLOpenComm(kPort, 8192, 8192);
  const std::vector<uint8_t> bytes(1025, 0x55);
  EXPECT_EQ(WKLWriteComm(handle, bytes.data(), 1025), -107);  // more than the window: refused at once
  line->transmitQueued = 1004;
  EXPECT_EQ(WKLWriteComm(handle, bytes.data(), 20), 20);
  line->transmitQueued = 1010;
  quorvel::platform::ScopedVirtualClock clock;  // the time-out counts pauses alone, whatever the load
  waited.Mark();
  EXPECT_EQ(WKLWriteComm(handle, bytes.data(), 20), -107);  // the queue never drains
  EXPECT_EQ(waited.Since(), 1000);
  EXPECT_EQ(GetLastErrState(), -107);
}

}  // namespace
}  // namespace collectortest
