// The USB-serial driver layer: the shared port map, the real backend on pty
// pairs (real descriptors, real termios), the simulated backend, and the
// bridge chip's latch read on both.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CP210xRuntime/CP210xRuntime.h"
#include "platform/Clock.h"
#include "platform/Pty.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "tests/support/TestSupport.h"

namespace quorvel::serial {
namespace {

using Bytes = std::vector<uint8_t>;

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_.Set("QUORVEL_RUNTIME_DIR", runtime_.path().c_str());
    env_.Set("QUORVEL_SIM", nullptr);
    SimSerialPorts::Instance().Clear();
  }
  void TearDown() override { SimSerialPorts::Instance().Clear(); }

  qvtest::TempFolder runtime_;
  qvtest::EnvGuard env_;
  platform::ScopedTimeScale noWaiting_{0};
};

std::vector<int32_t> Present(const char* selection) {
  uint8_t table[QV766_PORT_COUNT];
  std::memset(table, 0xAA, sizeof table);
  std::vector<int32_t> ports;
  if (Qv766UsbSerialEx_CheckPort(selection, table) != 0) return ports;
  for (int i = 0; i < QV766_PORT_COUNT; ++i) {
    EXPECT_TRUE(table[i] == 0 || table[i] == 1) << "entry " << i << " left unwritten";
    if (table[i]) ports.push_back(i + 1);
  }
  return ports;
}

// ---------------------------------------------------------------- port map

TEST_F(SerialTest, PortMapKeepsNumbersAndGivesNewNodesTheLowestFreeNumber) {
  auto numbers = [](const std::vector<PortEntry>& entries) {
    std::map<std::string, int32_t> m;
    for (const auto& e : entries) m[e.node] = e.port;
    return m;
  };
  auto first = numbers(NumberPorts({{"/dev/ttyUSB0", 0x10c4, 0x1}, {"/dev/ttyUSB1", 0x10c4, 0x2}}));
  EXPECT_EQ(first["/dev/ttyUSB0"], 1);
  EXPECT_EQ(first["/dev/ttyUSB1"], 2);
  // Found in another order, and with a new one: old numbers stay.
  auto second = numbers(NumberPorts({{"/dev/ttyUSB2", 0x10c4, 0x3}, {"/dev/ttyUSB1", 0x10c4, 0x2}}));
  EXPECT_EQ(second["/dev/ttyUSB1"], 2);
  EXPECT_EQ(second["/dev/ttyUSB2"], 3);
  EXPECT_EQ(second["/dev/ttyUSB0"], 1);  // gone for now, but its number is kept
  ForgetPort("/dev/ttyUSB0");
  EXPECT_EQ(numbers(NumberPorts({{"/dev/ttyUSB9", 0x10c4, 0x9}}))["/dev/ttyUSB9"], 1);
  // Broken lines in the file are dropped, the rest still counts.
  { std::ofstream(PortMapPath(), std::ios::app) << "zz\tfound\tnope\n7\tfound\t10c4:0001\t-\trelative\n"; }
  EXPECT_EQ(LookupPort(2)->node, "/dev/ttyUSB1");
  EXPECT_FALSE(LookupPort(7));
}

TEST_F(SerialTest, PortMapIsTheSameInAnotherProcess) {
  NumberPorts({{"/dev/ttyUSB4", 0x10c4, 0xea60}});
  const pid_t child = fork();
  if (child == 0) {
    // The child finds the ports the other way round and must agree.
    auto entries = NumberPorts({{"/dev/ttyUSB5", 0x10c4, 0xea60}, {"/dev/ttyUSB4", 0x10c4, 0xea60}});
    int ok = 0;
    for (const auto& e : entries)
      ok += (e.node == "/dev/ttyUSB4" && e.port == 1) + (e.node == "/dev/ttyUSB5" && e.port == 2);
    _exit(ok == 2 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LookupPort(2)->node, "/dev/ttyUSB5");
}

TEST_F(SerialTest, FullPortMapFreesTheNumberOfAVanishedNodeOnly) {
  std::vector<FoundPort> found;
  for (int i = 0; i < QV766_PORT_COUNT; ++i) found.push_back({"/dev/qv-gone-" + std::to_string(i), 1, 2});
  ASSERT_EQ(NumberPorts(found).size(), 256u);
  // A node declared or found now takes the number of the first entry whose node is gone.
  EXPECT_EQ(DeclarePort("/dev/qv-declared", 1, 2), 1);
  auto entries = NumberPorts({{"/dev/null", 1, 2}});
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(LookupPort(2)->node, "/dev/null");
  // When every entry names a device that is there, nothing is evicted.
  std::vector<FoundPort> present;
  for (const auto& e : entries) present.push_back({e.node, 1, 2});
  present.push_back({"/dev/zero", 1, 2});
  EXPECT_EQ(NumberPorts(present).size(), 256u);
  EXPECT_EQ(LookupPort(2)->node, "/dev/null");
}

// ---------------------------------------------------------------- real backend on a pty

struct PtyPort {
  platform::PtyPair pty;
  int32_t port = 0;
  explicit PtyPort(int32_t latch = -1) { port = DeclarePort(pty.SlavePath(), 0x10c4, 0xea61, latch); }
  Bytes Take(size_t count, int32_t timeoutMs = 2000) {
    Bytes out;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (out.size() < count && std::chrono::steady_clock::now() < end) {
      uint8_t buffer[256];
      const int32_t n = pty.Read(buffer, std::min(sizeof buffer, count - out.size()), 20);
      if (n < 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }
};

TEST_F(SerialTest, PtyPortIsFoundByItsIdsAndCarriesBytesRawBothWays) {
  PtyPort dev;
  ASSERT_TRUE(dev.pty.IsOpen());
  ASSERT_GT(dev.port, 0);
  EXPECT_EQ(Present("10c4-ea61"), std::vector<int32_t>{dev.port});
  EXPECT_EQ(Present("10C4-EA61"), std::vector<int32_t>{dev.port});
  EXPECT_TRUE(Present("10c4-ea60").empty());
  uint8_t table[QV766_PORT_COUNT];
  EXPECT_EQ(Qv766UsbSerialEx_CheckPort("10c4-ea60", table), 1);

  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &h), 0);
  EXPECT_GT(h, 0);
  // Bytes a cooked tty would change or act on pass unchanged.
  const Bytes special = {0x0D, 0x0A, 0x03, 0x11, 0x13, 0x7F, 0x00, 0xFF, 0x04};
  EXPECT_EQ(Qv766UsbSerialEx_WriteComm(h, special.data(), 9), 9);
  EXPECT_EQ(dev.Take(9), special);
  ASSERT_TRUE(dev.pty.Write(special.data(), special.size()));
  uint8_t got[16] = {};
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 100, got, 9, 20), 9);
  EXPECT_EQ(Bytes(got, got + 9), special);
  // Nothing waiting: the plain read answers 0 at once.
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 16), 0);
  EXPECT_EQ(Qv766UsbSerialEx_CloseComm(h), 0);
  EXPECT_EQ(Qv766UsbSerialEx_CloseComm(h), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_WriteComm(h, special.data(), 1), QV766_ERR_WRITE);
}

TEST_F(SerialTest, ReadWaitCollectsPiecesAndStopsAtItsBudget) {
  PtyPort dev;
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &h), 0);
  std::thread writer([&] {
    for (uint8_t b = 1; b <= 5; ++b) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      dev.pty.Write(&b, 1);
    }
  });
  uint8_t got[8] = {};
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 100, got, 5, 20), 5);
  writer.join();
  EXPECT_EQ(Bytes(got, got + 5), (Bytes{1, 2, 3, 4, 5}));

  // Silence: the budget is wait x tries milliseconds.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 30, got, 5, 3), 0);
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
  EXPECT_GE(ms.count(), 85);
  EXPECT_LT(ms.count(), 1000);
  // Fewer bytes than expected: what came is answered at the end of the budget.
  const uint8_t two[2] = {7, 8};
  dev.pty.Write(two, 2);
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 20, got, 5, 5), 2);
  Qv766UsbSerialEx_CloseComm(h);
}

TEST_F(SerialTest, FlushDropsWhatWaitsToBeRead) {
  PtyPort dev;
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &h), 0);
  const uint8_t stale[3] = {1, 2, 3};
  dev.pty.Write(stale, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 1), 1);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 0), 1);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 2), 0);
  uint8_t got[4];
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 4), 0);
  Qv766UsbSerialEx_CloseComm(h);
}

TEST_F(SerialTest, HeldPortAnswersBusyToThisProcessAndToOthers) {
  PtyPort dev;
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &h), 0);
  int32_t second = 0;
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 38400, &second), QV766_ERR_BUSY);
  const pid_t child = fork();
  if (child == 0) {
    int32_t other = 0;
    _exit(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &other) == QV766_ERR_BUSY ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  Qv766UsbSerialEx_CloseComm(h);
  // Released: the next holder gets it.
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &second), 0);
  Qv766UsbSerialEx_CloseComm(second);
}

TEST_F(SerialTest, OpenRefusesBadArgumentsAndUnknownPorts) {
  int32_t h = 0;
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(0, 1, 1, 19200, &h), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(257, 1, 1, 19200, &h), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(1, 1, 1, 12345, &h), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(1, 1, 1, 19200, nullptr), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(40, 1, 1, 19200, &h), QV766_ERR_NO_PORT);  // not in the map
  const int32_t port = DeclarePort("/dev/qv-no-such-node", 1, 2);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(port, 1, 1, 19200, &h), QV766_ERR_NO_PORT);
  const int32_t notTty = DeclarePort("/dev/null", 1, 2);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(notTty, 1, 1, 19200, &h), QV766_ERR_NO_PORT);
  uint8_t table[QV766_PORT_COUNT];
  for (const char* bad : {"10c4ea60", "10c4-ea6", "10c4-ea6g", "", "10c4-ea600"})
    EXPECT_EQ(Qv766UsbSerialEx_CheckPort(bad, table), QV766_ERR_ARGUMENT) << bad;
  EXPECT_EQ(Qv766UsbSerialEx_CheckPort(nullptr, table), QV766_ERR_ARGUMENT);
  EXPECT_EQ(Qv766UsbSerialEx_CheckPort("10c4-ea60", nullptr), QV766_ERR_ARGUMENT);
}

TEST_F(SerialTest, HungUpLineFailsReadsAndWritesAtOnce) {
  PtyPort dev;
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(dev.port, 16384, 16384, 19200, &h), 0);
  const uint8_t one = 1;
  dev.pty.Write(&one, 1);
  dev.pty.Close();
  uint8_t got[8] = {};
  auto t0 = std::chrono::steady_clock::now();
  const int32_t n = Qv766UsbSerialEx_ReadCommWait(h, 1000, got, 8, 5);
  EXPECT_LE(n, 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 8), QV766_ERR_READ);
  EXPECT_EQ(Qv766UsbSerialEx_WriteComm(h, &one, 1), QV766_ERR_WRITE);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 0), 0);
  Qv766UsbSerialEx_CloseComm(h);
}

TEST_F(SerialTest, LatchOfDeclaredPortsAndOfPortsWithoutChip) {
  PtyPort withLatch(0x0B);
  PtyPort without;
  int32_t a = 0, b = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(withLatch.port, 16384, 16384, 19200, &a), 0);
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(without.port, 16384, 16384, 19200, &b), 0);
  uint16_t latch = 0;
  EXPECT_EQ(CP210xRT_ReadLatch(a, &latch), CP210XRT_SUCCESS);
  EXPECT_EQ(latch, 0x0B);
  EXPECT_EQ(CP210xRT_ReadLatch(b, &latch), CP210XRT_NOT_SUPPORTED);
  EXPECT_EQ(CP210xRT_ReadLatch(a, nullptr), CP210XRT_INVALID_PARAMETER);
  EXPECT_EQ(CP210xRT_ReadLatch(9999, &latch), CP210XRT_INVALID_HANDLE);
  Qv766UsbSerialEx_CloseComm(a);
  Qv766UsbSerialEx_CloseComm(b);
}

// ---------------------------------------------------------------- simulated backend

// Answers every byte with its complement; the latch as configured.
class EchoDevice : public SimSerialDevice {
 public:
  bool Open(int32_t baud) override {
    baud_ = baud;
    return !refuse;
  }
  void Close() override { closed = true; }
  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < count; ++i) out_.push_back(static_cast<uint8_t>(~bytes[i]));
    return true;
  }
  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    while (n < max && !out_.empty()) {
      buffer[n++] = out_.front();
      out_.pop_front();
    }
    return static_cast<int32_t>(n);
  }
  void Purge(int32_t which) override {
    std::lock_guard lock(mutex_);
    if (which == 0) out_.clear();
  }
  LatchAnswer ReadLatch(uint16_t* value) override {
    *value = 0x08;
    return latch;
  }

  bool refuse = false;
  std::atomic<bool> closed{false};
  LatchAnswer latch = LatchAnswer::Ok;
  int32_t baud_ = 0;

 private:
  std::mutex mutex_;
  std::deque<uint8_t> out_;
};

TEST_F(SerialTest, SimulatedPortsAreFoundOpenedAndHeldLikeSystemPorts) {
  auto dev = std::make_shared<EchoDevice>();
  auto other = std::make_shared<EchoDevice>();
  auto shy = std::make_shared<EchoDevice>();
  shy->refuse = true;
  auto& ports = SimSerialPorts::Instance();
  ASSERT_EQ(ports.Attach(dev, 0x10c4, 0x8001), 1);
  ASSERT_EQ(ports.Attach(other, 0x10c4, 0x8002, 7), 7);
  ASSERT_EQ(ports.Attach(shy, 0x10c4, 0x8001, 9), 9);
  EXPECT_EQ(ports.Attach(dev, 1, 1, 7), 0);  // taken
  EXPECT_TRUE(ports.Active());
  EXPECT_EQ(Present("10c4-8001"), (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(Present("10c4-8002"), std::vector<int32_t>{7});

  int32_t h = 0, again = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(1, 16384, 16384, 19200, &h), 0);
  EXPECT_EQ(dev->baud_, 19200);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(1, 16384, 16384, 19200, &again), QV766_ERR_BUSY);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(9, 16384, 16384, 19200, &again), QV766_ERR_NO_PORT);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(2, 16384, 16384, 19200, &again), QV766_ERR_NO_PORT);
  ports.SetHeldElsewhere(7, true);
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(7, 16384, 16384, 19200, &again), QV766_ERR_BUSY);

  const uint8_t request[2] = {0x01, 0xF0};
  EXPECT_EQ(Qv766UsbSerialEx_WriteComm(h, request, 2), 2);
  uint8_t got[4] = {};
  const int64_t before = platform::VirtualMillis();
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 100, got, 3, 20), 2);
  EXPECT_EQ(platform::VirtualMillis() - before, 2000);  // the whole budget, in virtual time
  EXPECT_EQ(got[0], 0xFE);
  EXPECT_EQ(got[1], 0x0F);
  uint16_t latch = 0;
  EXPECT_EQ(CP210xRT_ReadLatch(h, &latch), CP210XRT_SUCCESS);
  EXPECT_EQ(latch, 0x08);
  dev->latch = LatchAnswer::Failed;
  EXPECT_EQ(CP210xRT_ReadLatch(h, &latch), CP210XRT_DEVICE_IO_FAILED);

  // The device vanishes under the open handle.
  ports.Detach(1);
  EXPECT_EQ(Qv766UsbSerialEx_WriteComm(h, request, 2), QV766_ERR_WRITE);
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 2), QV766_ERR_READ);
  EXPECT_TRUE(Present("10c4-8001") == std::vector<int32_t>{9});
  Qv766UsbSerialEx_CloseComm(h);
  EXPECT_TRUE(dev->closed);
}

TEST_F(SerialTest, WhatArrivedBeforeTheOpenIsDroppedOnBothBackends) {
  // A reply that came while the port was closed never reaches the next
  // open: the system port flushes at open, and the simulated port does the
  // same.
  auto dev = std::make_shared<EchoDevice>();
  ASSERT_EQ(SimSerialPorts::Instance().Attach(dev, 0x10c4, 0x8001, 4), 4);
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(4, 16384, 16384, 19200, &h), 0);
  const uint8_t request[3] = {1, 2, 3};
  ASSERT_EQ(Qv766UsbSerialEx_WriteComm(h, request, 3), 3);  // its answer waits unread
  Qv766UsbSerialEx_CloseComm(h);
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(4, 16384, 16384, 19200, &h), 0);
  uint8_t got[4];
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 4), 0);
  Qv766UsbSerialEx_CloseComm(h);
  SimSerialPorts::Instance().Clear();

  PtyPort pty;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(pty.port, 16384, 16384, 19200, &h), 0);
  pty.pty.Write(request, 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  Qv766UsbSerialEx_CloseComm(h);
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(pty.port, 16384, 16384, 19200, &h), 0);
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 4), 0);
  Qv766UsbSerialEx_CloseComm(h);
}

TEST_F(SerialTest, LongestWaitIsTenSeconds) {
  auto dev = std::make_shared<EchoDevice>();
  auto& ports = SimSerialPorts::Instance();
  ports.Attach(dev, 1, 2);
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(1, 16384, 16384, 19200, &h), 0);
  uint8_t got[4];
  const int64_t before = platform::VirtualMillis();
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 10000, got, 4, 20), 0);
  EXPECT_EQ(platform::VirtualMillis() - before, 10000);
  Qv766UsbSerialEx_CloseComm(h);
}

}  // namespace
}  // namespace quorvel::serial
