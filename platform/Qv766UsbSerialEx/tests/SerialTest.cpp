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

TEST_F(SerialTest, PortNumbersFollowTheBridgeNotTheNode) {
  // The number of each bridge (by serial number, else place) as the map holds it now.
  auto numbers = [](const std::vector<PortEntry>& entries) {
    std::map<std::string, int32_t> m;
    for (const auto& e : entries) m[e.usbSerial + "@" + e.usbPath + " " + e.node] = e.port;
    return m;
  };
  auto portOf = [](const std::string& serial, const std::string& path) {
    for (int32_t p = 1; p <= 16; ++p) {
      const auto e = LookupPort(p);
      if (e && e->usbSerial == serial && e->usbPath == path) return p;
    }
    return 0;
  };
  auto nodeOf = [](int32_t port) { return LookupPort(port) ? LookupPort(port)->node : "(none)"; };
  NumberPorts({{"/dev/ttyUSB0", 0x10c4, 0xea60, "A1", "1-1"}, {"/dev/ttyUSB1", 0x10c4, 0xea60, "B2", "1-2"}});
  const int32_t a = portOf("A1", "1-1"), b = portOf("B2", "1-2");
  ASSERT_EQ(std::vector<int32_t>({a, b}), std::vector<int32_t>({1, 2}));

  // The two bridges come back on each other's nodes: each keeps its number.
  NumberPorts({{"/dev/ttyUSB0", 0x10c4, 0xea60, "B2", "1-2"}, {"/dev/ttyUSB1", 0x10c4, 0xea60, "A1", "1-1"}});
  EXPECT_EQ(nodeOf(a), "/dev/ttyUSB1");
  EXPECT_EQ(nodeOf(b), "/dev/ttyUSB0");
  // A replugged into another socket alone: its number still; B is away and
  // its number opens nothing, although its old node exists again.
  NumberPorts({{"/dev/ttyUSB0", 0x10c4, 0xea60, "A1", "2-4"}});
  EXPECT_EQ(nodeOf(a), "/dev/ttyUSB0");
  EXPECT_EQ(nodeOf(b), "");
  EXPECT_EQ(PortIdentity(b), "");
  int32_t handle = 0;
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(b, 64, 64, 9600, &handle), QV766_ERR_NO_PORT);
  // B comes back at a new node: its number again.
  NumberPorts({{"/dev/ttyUSB0", 0x10c4, 0xea60, "A1", "2-4"}, {"/dev/ttyUSB7", 0x10c4, 0xea60, "B2", "1-2"}});
  EXPECT_EQ(nodeOf(b), "/dev/ttyUSB7");

  // Bridges without a serial number, and two that share one, are known by
  // their place: swapped nodes keep the numbers, another socket is another port.
  const std::vector<FoundPort> placed = {{"/dev/ttyUSB2", 0x10c4, 0xea60, "", "3-1"},
                                         {"/dev/ttyUSB3", 0x10c4, 0xea60, "", "3-2"},
                                         {"/dev/ttyUSB4", 0x10c4, 0xea60, "0001", "4-1"},
                                         {"/dev/ttyUSB5", 0x10c4, 0xea60, "0001", "4-2"}};
  NumberPorts(placed);
  const std::vector<int32_t> before = {portOf("", "3-1"), portOf("", "3-2"), portOf("0001", "4-1"),
                                       portOf("0001", "4-2")};
  EXPECT_EQ(before, std::vector<int32_t>({3, 4, 5, 6}));
  NumberPorts({{"/dev/ttyUSB3", 0x10c4, 0xea60, "", "3-1"},
               {"/dev/ttyUSB2", 0x10c4, 0xea60, "", "3-2"},
               {"/dev/ttyUSB5", 0x10c4, 0xea60, "0001", "4-1"},
               {"/dev/ttyUSB4", 0x10c4, 0xea60, "0001", "4-2"}});
  EXPECT_EQ(nodeOf(3), "/dev/ttyUSB3");
  EXPECT_EQ(nodeOf(4), "/dev/ttyUSB2");
  EXPECT_EQ(nodeOf(5), "/dev/ttyUSB5");
  EXPECT_EQ(nodeOf(6), "/dev/ttyUSB4");
  // One of the pair alone, where it was: its number.
  NumberPorts({{"/dev/ttyUSB4", 0x10c4, 0xea60, "0001", "4-2"}});
  EXPECT_EQ(nodeOf(6), "/dev/ttyUSB4");
  EXPECT_EQ(nodeOf(5), "");
  NumberPorts({{"/dev/ttyUSB2", 0x10c4, 0xea60, "", "3-3"}});
  EXPECT_EQ(portOf("", "3-3"), 7);

  // A map written before bridges had identities is read on.
  { std::ofstream(PortMapPath(), std::ios::app) << "9\tfound\t10c4:0001\t-\t/dev/ttyS9\n"; }
  EXPECT_EQ(nodeOf(9), "/dev/ttyS9");
  EXPECT_EQ(numbers(NumberPorts({{"/dev/ttyS9", 0x10c4, 0x0001}}))["@ /dev/ttyS9"], 9);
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

// Two bridges on pty pairs, enumerated as USB serial ports with identities
// of their own at device nodes that are links to the ptys, as udev names
// them: when the nodes change hands, each bridge keeps its number and a
// port opens only the bridge it stands for.
TEST_F(SerialTest, TwoPtyBridgesThatSwapNodesKeepTheirNumbers) {
  qvtest::TempFolder dev{"serial-nodes"};
  PtyPort a, b;  // the ptys (their declarations are dropped: the bridges are found, not declared)
  ForgetPort(a.pty.SlavePath());
  ForgetPort(b.pty.SlavePath());
  const std::string usb0 = dev / "ttyUSB0", usb1 = dev / "ttyUSB1";
  std::mutex mutex;
  std::vector<FoundPort> system;
  auto plug = [&](const PtyPort& at0, const std::string& id0, const PtyPort& at1, const std::string& id1) {
    std::lock_guard lock(mutex);
    ::unlink(usb0.c_str());
    ::unlink(usb1.c_str());
    ASSERT_EQ(::symlink(at0.pty.SlavePath().c_str(), usb0.c_str()), 0);
    ASSERT_EQ(::symlink(at1.pty.SlavePath().c_str(), usb1.c_str()), 0);
    system = {{usb0, 0x10c4, 0xea62, id0, "1-" + id0}, {usb1, 0x10c4, 0xea62, id1, "1-" + id1}};
  };
  SetPortEnumerator([&] {
    std::lock_guard lock(mutex);
    return system;
  });
  struct Restore {
    ~Restore() { SetPortEnumerator({}); }
  } restore;
  // The bridge's number carries a byte to that bridge's pty.
  auto reaches = [](int32_t port, PtyPort& target) {
    int32_t h = 0;
    if (Qv766UsbSerialEx_OpenComm(port, 64, 64, 19200, &h) != 0) return false;
    const uint8_t byte = 0x5A;
    const bool sent = Qv766UsbSerialEx_WriteComm(h, &byte, 1) == 1;
    Qv766UsbSerialEx_CloseComm(h);
    return sent && target.Take(1) == Bytes{0x5A};
  };

  plug(a, "A", b, "B");
  ASSERT_EQ(Present("10c4-ea62"), std::vector<int32_t>({1, 2}));
  const int32_t portA = LookupPort(1)->usbSerial == "A" ? 1 : 2, portB = 3 - portA;
  EXPECT_TRUE(reaches(portA, a));
  EXPECT_TRUE(reaches(portB, b));
  const std::string identityA = PortIdentity(portA);

  plug(b, "B", a, "A");  // the nodes change hands
  // Until the next search the map still names the old nodes; the open finds
  // the other bridge there and refuses.
  int32_t h = 0;
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(portA, 64, 64, 19200, &h), QV766_ERR_NO_PORT);
  ASSERT_EQ(Present("10c4-ea62"), std::vector<int32_t>({1, 2}));
  EXPECT_EQ(LookupPort(portA)->node, usb1);
  EXPECT_EQ(PortIdentity(portA), identityA);
  EXPECT_TRUE(reaches(portA, a));
  EXPECT_TRUE(reaches(portB, b));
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

  // Silence: the line is waited on for the budget, wait x tries milliseconds
  // (what the budget comes to is shown on virtual time below).
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 30, got, 5, 3), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(85));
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
  // One write reaches the port whole: once its first byte is read, the
  // rest waits to be read.
  const uint8_t stale[4] = {0, 1, 2, 3};
  dev.pty.Write(stale, 4);
  uint8_t got[4];
  ASSERT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 100, got, 1, 600), 1);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 1), 1);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 0), 1);
  EXPECT_EQ(Qv766UsbSerialEx_FlushComm(h, 2), 0);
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
  // The hang-up fails the port: the wait ends, and every later read fails.
  const int32_t n = Qv766UsbSerialEx_ReadCommWait(h, 1000, got, 8, 5);
  EXPECT_LE(n, 1);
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

  // The pty's bytes reach the port before the close: a write arrives whole,
  // and its first byte is read.
  PtyPort pty;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(pty.port, 16384, 16384, 19200, &h), 0);
  const uint8_t reply[4] = {0, 1, 2, 3};
  pty.pty.Write(reply, 4);
  ASSERT_EQ(Qv766UsbSerialEx_ReadCommWait(h, 100, got, 1, 600), 1);
  Qv766UsbSerialEx_CloseComm(h);
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(pty.port, 16384, 16384, 19200, &h), 0);
  EXPECT_EQ(Qv766UsbSerialEx_ReadComm(h, got, 4), 0);
  Qv766UsbSerialEx_CloseComm(h);
}

TEST_F(SerialTest, ASilentWaitTakesWaitTimesTriesUpToTenSeconds) {
  auto dev = std::make_shared<EchoDevice>();
  auto& ports = SimSerialPorts::Instance();
  ports.Attach(dev, 1, 2);
  int32_t h = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(1, 16384, 16384, 19200, &h), 0);
  const struct {
    int32_t wait, tries;
    int64_t waited;
  } cases[] = {{30, 3, 90}, {100, 1, 100}, {0, 5, 5}, {10000, 20, 10000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.wait << " x " << c.tries);
    uint8_t got[4];
    const int64_t before = platform::VirtualMillis();
    EXPECT_EQ(Qv766UsbSerialEx_ReadCommWait(h, c.wait, got, 4, c.tries), 0);
    EXPECT_EQ(platform::VirtualMillis() - before, c.waited);
  }
  Qv766UsbSerialEx_CloseComm(h);
}

}  // namespace
}  // namespace quorvel::serial
