/*
 * Checks the driver's C calls against a simulated device that queues a reply and three stream
 * packets for a packet sent to it. The fixture empties the process-wide bus and attaches one
 * device at index 0 for the tests of open, send, receive, time-out and abort. The scenario tests
 * start this same program again with environment variables set, because the bus is filled from its
 * scenario once, when it is created. The child checks the device count and serials, and its exit
 * code carries the result back.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/VendorDevice.h"

namespace {

using quorvel::vusb::SimBus;

// A device that answers every packet with a reply and then a stream of three
// packets, so receives can be held at a pause.
class EchoDevice : public quorvel::sim::VendorDevice {
 protected:
  void OnPacket(const uint8_t* data, int32_t) override {
    QueueReply(data);
    uint8_t packet[64] = {};
    // Byte 0 carries the packet's number, 1 to 3, which tells stream packets apart from the echoed
    // reply.
    for (int32_t k = 1; k <= 3; ++k) {
      packet[0] = static_cast<uint8_t>(k);
      QueueStream(packet, k);
    }
  }
};

class VusbBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bus outlives a single test, and Attach must return index 0 below, so whatever is
    // attached already has to go first.
    SimBus::Instance().Clear();
    device = std::make_shared<EchoDevice>();
    ASSERT_EQ(SimBus::Instance().Attach(device), 0);
  }
  void TearDown() override { SimBus::Instance().Clear(); }
  std::shared_ptr<EchoDevice> device;
};

TEST_F(VusbBus, OpenSendReceiveFollowTheDriverContract) {
  uint8_t packet[64] = {0x58};
  uint8_t buffer[64];
  int32_t size = -1;
  EXPECT_EQ(QvKl3UComEx_GetConnectNum(), 1);
  EXPECT_EQ(QvKl3UComEx_OpenDevice(1), QVKL3UCOMEX_ERR_NO_DEVICE);
  EXPECT_EQ(QvKl3UComEx_SndData(0, packet, 64), QVKL3UCOMEX_ERR_NOT_OPEN);
  EXPECT_EQ(QvKl3UComEx_RcvData(0, buffer, 1, &size, 0), QVKL3UCOMEX_ERR_NOT_OPEN);
  ASSERT_EQ(QvKl3UComEx_OpenDevice(0), 0);
  EXPECT_EQ(QvKl3UComEx_OpenDevice(0), QVKL3UCOMEX_ERR_OPEN);  // one open at a time
  EXPECT_EQ(QvKl3UComEx_SndData(0, packet, 65), QVKL3UCOMEX_ERR_ARGUMENT);
  ASSERT_EQ(QvKl3UComEx_SndData(0, packet, 64), 64);
  ASSERT_EQ(QvKl3UComEx_RcvData(0, buffer, 2, &size, 0), 0);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(buffer[0], 0x58);
  for (int k = 1; k <= 3; ++k) ASSERT_EQ(QvKl3UComEx_RcvData(0, buffer, 2, &size, k), 0);
  // Nothing more will come: the receive times out.
  EXPECT_EQ(QvKl3UComEx_RcvData(0, buffer, 2, &size, 4), QVKL3UCOMEX_ERR_TIMEOUT);
  EXPECT_EQ(QvKl3UComEx_CloseDevice(0), 0);
  EXPECT_FALSE(device->IsOpen());
}

TEST_F(VusbBus, AbortRequestFromAnotherThreadEndsAPendingReceive) {
  uint8_t packet[64] = {0x41};
  ASSERT_EQ(QvKl3UComEx_OpenDevice(0), 0);
  device->PauseBeforePacket(2);
  ASSERT_EQ(QvKl3UComEx_SndData(0, packet, 64), 64);
  auto receiver = std::async(std::launch::async, [] {
    uint8_t buffer[64];
    int32_t size = 0;
    int32_t rc = 0;
    // Receives 0 and 1 succeed and receive 2 waits at the pause. Its 30 s limit exceeds the 10 s
    // the test waits for the result, so an abort without effect shows up as a failed wait.
    for (int k = 0; k <= 2 && rc == 0; ++k) rc = QvKl3UComEx_RcvData(0, buffer, 30, &size, k);
    return rc;
  });
  // The request has to arrive while the receive is pending, so the test first waits for the device
  // to reach the pause.
  ASSERT_TRUE(device->WaitUntilPaused(std::chrono::seconds(10)));
  EXPECT_EQ(QvKl3UComEx_VendReq(0, 2), 0);
  ASSERT_EQ(receiver.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_EQ(receiver.get(), QVKL3UCOMEX_ERR_ABORTED);
  EXPECT_EQ(device->StreamDelivered(), 1);
  EXPECT_EQ(device->StreamDropped(), 2);  // the transfer stopped on the device
  QvKl3UComEx_CloseDevice(0);
}

// Run in a child process with QUORVEL_SIM set (see the test below).
TEST(VusbScenarioChild, ReportsTheScenarioDevices) {
  const char* expect = std::getenv("VUSB_CHILD");
  if (!expect) GTEST_SKIP() << "runs only as the child of the scenario test";
  ASSERT_EQ(QvKl3UComEx_GetConnectNum(), std::atoi(expect));
  for (int32_t index = 0; index < QvKl3UComEx_GetConnectNum(); ++index) {
    ASSERT_EQ(QvKl3UComEx_OpenDevice(index), 0);
    uint8_t request[64] = {0x58};
    uint8_t reply[64];
    int32_t size = 0;
    ASSERT_EQ(QvKl3UComEx_SndData(index, request, 64), 64);
    ASSERT_EQ(QvKl3UComEx_RcvData(index, reply, 2, &size, 0), 0);
    // The serial is little-endian in bytes 12 to 15: 39 00 1A 0C gives 0x0C1A0039. The cast keeps
    // a top byte of 0x80 or more from being shifted into the sign bit of an int.
    const uint32_t serial =
        reply[12] | reply[13] << 8 | reply[14] << 16 | static_cast<uint32_t>(reply[15]) << 24;
    // Four entries match the count of 4 that the parent passes; a scenario with more devices needs
    // more entries here.
    const uint32_t expected[] = {0x0C1A0039u, 0x0002A017u, 0x00120101u, 0x00360202u};  // the demo's devices
    EXPECT_EQ(serial, expected[index]);
    QvKl3UComEx_CloseDevice(index);
  }
}

// Runs the child test in a fresh process with the environment variable set.
int RunChild(const char* scenario, const char* expect) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    setenv("QUORVEL_SIM", scenario, 1);
    setenv("VUSB_CHILD", expect, 1);
    // A forked child alone would inherit a bus the parent has already created; exec starts with
    // fresh statics, so the scenario is read.
    execl("/proc/self/exe", "child", "--gtest_filter=VusbScenarioChild.*", static_cast<char*>(nullptr));
    // Reached only if exec fails. It keeps the child from running on through the parent's tests,
    // and 127 fails the parent's comparison with 0.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(VusbScenario, EveryProcessSeesTheScenarioDevicesAtTheSameIndexes) {
  for (int run = 0; run < 2; ++run)
    EXPECT_EQ(RunChild("../../sim/scenarios/demo.json", "4"), 0) << "run " << run;
}

TEST(VusbScenario, AScenarioThatCannotBeReadLeavesTheBusEmpty) {
  EXPECT_EQ(RunChild("../../sim/scenarios/missing.json", "0"), 0);
  EXPECT_EQ(RunChild("", "0"), 0);  // an empty name names no scenario
}

}  // namespace
