// LAN links against a loopback base station: login, frames, close and
// reopen, the failures of the login, and several links at once.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <thread>

#include "lib/QvWKL766Comm/Internal.h"
#include "lib/QvWKL766Comm/QvWKL766Comm.h"
#include "lib/QvWKL766Comm/tests/LoopbackStation.h"
#include "platform/Clock.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "platform/QvTcpCom766/SimNetwork.h"
#include "sim/QvWKL766Comm/BaseStation.h"
#include "sim/QvWKL766Comm/BaseStationSerial.h"
#include "sim/QvWKL766Comm/LanStation.h"
#include "sim/Scenario.h"

using quorvel::test::LoopbackStation;
using namespace quorvel::wkl766;

namespace {

const uint8_t kRuinf[12] = {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01};

// Sends RUINF on the link and receives the reply; its length.
int32_t AskUnitOn(int32_t id) {
  EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), 0);
  uint8_t buffer[65536];
  return QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, sizeof buffer, 5);
}

// Short login and receive limits so the failure cases run fast.
class LanLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LibraryLimits();
    LibraryLimits().connectMs = 3000;
    LibraryLimits().loginStepMs = 400;
    LibraryLimits().lanDefaultRecvSec = 1;
  }
  void TearDown() override { LibraryLimits() = saved_; }

  static std::shared_ptr<quorvel::sim::BaseStation> Station(uint32_t serial) {
    return std::make_shared<quorvel::sim::BaseStation>(serial, "Hall", "ground floor");
  }

  static int32_t AskUnit(int32_t id) { return AskUnitOn(id); }

  Limits saved_;
};

TEST_F(LanLinks, OpenLoginExchangeCloseAndReopen) {
  auto device = Station(0x009A0001);
  LoopbackStation server(device, "secret");
  int32_t id = -1;
  ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), "secret", 1, &id), 0);
  EXPECT_GE(id, 1);
  EXPECT_LE(id, 99999);
  EXPECT_EQ(server.Passwords(), std::vector<std::string>{"secret"});

  ASSERT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), 0);
  uint8_t buffer[65536];
  const int32_t n = QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, sizeof buffer, 0);
  ASSERT_GT(n, 4);
  EXPECT_EQ(buffer[0], 'T');
  EXPECT_EQ(n, 4 + (buffer[2] | (buffer[3] << 8)) + 2);
  EXPECT_NE(std::string(reinterpret_cast<char*>(buffer), static_cast<size_t>(n)).find("SER="),
            std::string::npos);
  EXPECT_EQ(device->Commands(), std::vector<std::string>{"RUINF"});

  // Nothing more comes: the default wait (shortened here) ends the receive.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, sizeof buffer, 0), QVWKL766_ERR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));

  // A receive buffer too small for the frame.
  ASSERT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), 0);
  EXPECT_EQ(QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, 10, 5), QVWKL766_ERR_RECVSIZE);

  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), QVWKL766_ERR_SERIALNUM);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), QVWKL766_ERR_SERIALNUM);

  // The same id comes back, with the same thread, and the password went with the close.
  {
    const auto record = LinkTable::Instance().Find(static_cast<uint32_t>(id));
    ASSERT_TRUE(record);
    std::lock_guard<std::mutex> lock(record->m);
    EXPECT_TRUE(record->password.empty());
    EXPECT_NE(record->worker, nullptr);
  }
  int32_t again = -1;
  ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), "secret", 1, &again), 0);
  EXPECT_EQ(again, id);
  EXPECT_GT(AskUnit(again), 0);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(again)), 0);
  EXPECT_EQ(server.Connections(), 2);
}

TEST_F(LanLinks, OpenFailures) {
  auto device = Station(0x009A0002);
  const std::string longPassword(65, 'p');
  int32_t id = -1;
  EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", 1, longPassword.c_str(), 1, &id), QVWKL766_ERR_ARGUMENT);
  const int32_t freed = id;
  EXPECT_GE(freed, 1);
  EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", 1, "pw", 0, &id), QVWKL766_ERR_ARGUMENT);
  EXPECT_EQ(id, freed);  // the id stayed free
  EXPECT_EQ(QvWKL766_OpenLANComm(std::string(128, 'h').c_str(), 1, "pw", 1, &id), QVWKL766_ERR_ARGUMENT);
  EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", 1, "pw", 1, nullptr), QVWKL766_ERR_ARGUMENT);

  const struct {
    LoopbackStation::Login login;
    const char* password;
    int32_t code;
  } cases[] = {
      {LoopbackStation::Login::kRefuse, "secret", QVWKL766_ERR_LOGIN},
      {LoopbackStation::Login::kOk, "wrong", QVWKL766_ERR_LOGIN},
      {LoopbackStation::Login::kNoPrompt, "secret", QVWKL766_ERR_LOGIN_TR},
      {LoopbackStation::Login::kWrongPrompt, "secret", QVWKL766_ERR_LOGIN_TR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    LoopbackStation server(device, "secret", c.login);
    EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), c.password, 1, &id), c.code);
    EXPECT_EQ(id, freed);  // taken for the attempt, free again afterwards
    EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), QVWKL766_ERR_SERIALNUM);
  }

  // Nobody listens.
  uint16_t closedPort = 0;
  {
    LoopbackStation gone(device, "x");
    closedPort = gone.Port();
  }
  EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", closedPort, "secret", 1, &id), QVWKL766_ERR_CONNECT);
}

TEST_F(LanLinks, PasswordWithAControlCharacterIsRefusedBeforeAnythingIsSent) {
  auto device = Station(0x009A0004);
  LoopbackStation server(device, "secret");
  for (const char* password : {"secret\r", "se\rcret", "secret\nOK", "\r\n", "pw\r\nsecret", "sec\x1b[2Jret",
                               "\x03", "secret\x7f", "open\tsesame", "\x1f"}) {
    SCOPED_TRACE(password);
    int32_t id = -1;
    EXPECT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), password, 1, &id), QVWKL766_ERR_ARGUMENT);
    EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, sizeof kRuinf), QVWKL766_ERR_SERIALNUM);
  }
  EXPECT_EQ(server.Connections(), 0);
  EXPECT_TRUE(server.Passwords().empty());
  // A NUL cannot pass the export's C text; the check refuses it all the same.
  EXPECT_FALSE(LanPasswordAcceptable(std::string_view("sec\0ret", 7)));
  EXPECT_TRUE(LanPasswordAcceptable("open sesame !~"));
  EXPECT_TRUE(LanPasswordAcceptable("gr\xc3\xbc\xc3\x9f"));  // bytes of other characters (UTF-8) pass
}

TEST_F(LanLinks, ReceiveAfterTheStationClosedAnswersDisconnectedAtOnce) {
  auto device = Station(0x009A0005);
  LoopbackStation server(device, "pw", LoopbackStation::Login::kHangUp);
  int32_t id = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), "pw", 1, &id), 0);
  // The CPU time of this process's threads, the link's among them: a busy
  // machine delays a thread but does not add to its CPU time.
  auto cpuMs = [] {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
  };
  uint8_t buffer[65536];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const double cpuBefore = cpuMs();
    // The close ends the receive as the link notices it: the receive's five
    // seconds would end it as a time-out instead; and no core spins the
    // while (the margin is wide: a spin over the five seconds takes seconds).
    EXPECT_EQ(QvWKL766_RecvComm(static_cast<uint32_t>(id), buffer, sizeof buffer, 5), QVWKL766_ERR_CONNECT);
    EXPECT_LT(cpuMs() - cpuBefore, 250.0);
  }
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
}

TEST_F(LanLinks, SendFailuresAndCloseDuringSend) {
  auto device = Station(0x009A0003);
  LoopbackStation server(device, "pw");
  int32_t id = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", server.Port(), "pw", 1, &id), 0);
  EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), kRuinf, 0), QVWKL766_ERR_SEND);
  EXPECT_EQ(QvWKL766_SendComm(static_cast<uint32_t>(id), nullptr, 4), QVWKL766_ERR_SEND);

  // The station stops reading: a large send stays running, and a close meanwhile is refused.
  server.PauseReading(true);
  std::vector<uint8_t> big(32 << 20, 0);
  auto send = std::async(std::launch::async, [&] {
    return QvWKL766_SendComm(static_cast<uint32_t>(id), big.data(), static_cast<int32_t>(big.size()));
  });
  const auto record = LinkTable::Instance().Find(static_cast<uint32_t>(id));
  ASSERT_TRUE(record);
  while (record->sendState.load() != kRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), QVWKL766_ERR_IN_PROGRESS);
  server.PauseReading(false);
  EXPECT_EQ(send.get(), 0);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
}

TEST_F(LanLinks, TwoLinksAtOnce) {
  auto first = Station(0x009A0011);
  auto second = Station(0x009A0012);
  LoopbackStation a(first, "one");
  LoopbackStation b(second, "two");
  int32_t idA = 0, idB = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("127.0.0.1", a.Port(), "one", 1, &idA), 0);
  ASSERT_EQ(QvWKL766_OpenLANComm("localhost", b.Port(), "two", 1, &idB), 0);
  EXPECT_NE(idA, idB);
  // Interleaved on two threads: each link talks only to its own station.
  auto askA = std::async(std::launch::async, [&] { return AskUnit(idA); });
  auto askB = std::async(std::launch::async, [&] { return AskUnit(idB); });
  EXPECT_GT(askA.get(), 0);
  EXPECT_GT(askB.get(), 0);
  EXPECT_EQ(first->Commands().size(), 1u);
  EXPECT_EQ(second->Commands().size(), 1u);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(idA)), 0);
  EXPECT_GT(AskUnit(idB), 0);  // the other link lives on
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(idB)), 0);
}

}  // namespace

namespace {

// The same link on the TCP library's simulated network: no socket, and the
// login's waits on the protocol clock.
TEST(LanLinksSimulated, LoginAndFramesWithoutSockets) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  auto& network = quorvel::tcp::SimTcpNetwork::Instance();
  auto device = std::make_shared<quorvel::sim::BaseStation>(0x009A0021, "Sim", "");
  auto station = std::make_shared<quorvel::sim::LanStationHost>(device, "pw");
  network.Attach("station.sim", 5000, station);
  auto silent = std::make_shared<quorvel::sim::LanStationHost>(
      device, "pw", quorvel::sim::LanStationHost::Login::kNoPrompt);
  network.Attach("silent.sim", 5000, silent);
  struct Clear {
    ~Clear() { quorvel::tcp::SimTcpNetwork::Instance().Clear(); }
  } clear;

  int32_t id = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("station.sim", 5000, "pw", 1, &id), 0);
  EXPECT_GT(AskUnitOn(id), 0);
  EXPECT_EQ(device->Commands(), std::vector<std::string>{"RUINF"});
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(QvWKL766_OpenLANComm("station.sim", 5000, "bad", 1, &id), QVWKL766_ERR_LOGIN);
  EXPECT_EQ(QvWKL766_OpenLANComm("silent.sim", 5000, "pw", 1, &id), QVWKL766_ERR_LOGIN_TR);
  EXPECT_EQ(QvWKL766_OpenLANComm("nowhere.sim", 5000, "pw", 1, &id), QVWKL766_ERR_CONNECT);
  EXPECT_EQ(station->Connections(), 2);
}

}  // namespace

namespace {

// A scenario's station on the network, as the simulators put it there.
TEST(LanLinksSimulated, ScenarioStation) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  quorvel::sim::Scenario scenario;
  std::string error;
  ASSERT_TRUE(quorvel::sim::ParseScenario(R"({"devices": [{"family": "lan-base-station", "serial": "009A0031",
      "host": "hall.example", "tcpPort": 5001, "password": "open sesame",
      "window": {"serial": "00840031", "records": 5},
      "faults": [{"kind": "replyStatus", "value": 20001, "command": "EISUC"}]}]})",
                                          &scenario, &error))
      << error;
  quorvel::sim::LanStationEntry entry;
  ASSERT_TRUE(quorvel::sim::MakeLanStation(scenario.devices[0], &entry, &error)) << error;
  EXPECT_EQ(entry.host, "hall.example");
  EXPECT_EQ(entry.port, 5001);
  auto& network = quorvel::tcp::SimTcpNetwork::Instance();
  network.Attach(entry.host, entry.port, entry.endpoint);
  struct Clear {
    ~Clear() { quorvel::tcp::SimTcpNetwork::Instance().Clear(); }
  } clear;
  int32_t id = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("hall.example", 5001, "open sesame", 1, &id), 0);
  EXPECT_GT(AskUnitOn(id), 0);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
  EXPECT_EQ(entry.station->Commands(), std::vector<std::string>{"RUINF"});

  quorvel::sim::Scenario broken;
  ASSERT_TRUE(quorvel::sim::ParseScenario(R"({"devices": [{"family": "lan-base-station", "serial": "1"}]})",
                                          &broken, &error));
  EXPECT_FALSE(quorvel::sim::MakeLanStation(broken.devices[0], &entry, &error));
  EXPECT_NE(error.find("host"), std::string::npos);
}

}  // namespace

namespace {

std::string CurrentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? buffer : "";
}

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The thread count once it has come down to `count` (a joined thread leaves
// the task list a moment after the join), or what it is after a minute.
size_t ThreadsOnceAt(size_t count) {
  for (int i = 0; i < 6000 && ThreadsOfThisProcess() != count; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return ThreadsOfThisProcess();
}

// A USB link whose station's serial is a small number (1) has the record of
// that id: a LAN link never takes it over, and the link thread the LAN
// link starts leaves the process's current folder alone.
TEST(LanLinksSimulated, ALanLinkNeverTakesTheIdOfAUsbLinkNorMovesTheCurrentFolder) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  auto& ports = quorvel::serial::SimSerialPorts::Instance();
  ports.Clear();
  quorvel::serial::ClearBridgeIds();
  quorvel::serial::SetBridgeIds("QvWKL766Comm", {0x0F76, 0});
  auto unit = std::make_shared<quorvel::sim::BaseStation>(1, "Small", "");
  ASSERT_EQ(ports.Attach(std::make_shared<quorvel::sim::SerialTFrameDevice>(unit), 0x0F76, 0x0766, 3), 3);
  auto& network = quorvel::tcp::SimTcpNetwork::Instance();
  network.Attach("hall.sim", 5000,
                 std::make_shared<quorvel::sim::LanStationHost>(
                     std::make_shared<quorvel::sim::BaseStation>(0x009A0041, "Hall", ""), "pw"));
  struct Clear {
    ~Clear() {
      quorvel::tcp::SimTcpNetwork::Instance().Clear();
      quorvel::serial::SimSerialPorts::Instance().Clear();
      quorvel::serial::ClearBridgeIds();
    }
  } clear;

  uint32_t serials[256] = {};
  ASSERT_EQ(QvWKL766_GetSerial(serials, 256, 0x0766, 1), 1);
  ASSERT_EQ(serials[0], 1u);
  ASSERT_EQ(QvWKL766_OpenUSBComm(1), 0);
  ASSERT_EQ(QvWKL766_CloseComm(1), 0);

  const std::string folder = CurrentFolder();
  int32_t id = 0;
  ASSERT_EQ(QvWKL766_OpenLANComm("hall.sim", 5000, "pw", 1, &id), 0);
  EXPECT_NE(id, 1);
  EXPECT_GT(AskUnitOn(id), 0);
  EXPECT_EQ(CurrentFolder(), folder);
  EXPECT_EQ(QvWKL766_CloseComm(static_cast<uint32_t>(id)), 0);
  // The USB link opens again under its own id.
  EXPECT_EQ(QvWKL766_OpenUSBComm(1), 0);
  EXPECT_EQ(QvWKL766_CloseComm(1), 0);
}

// The shipped library, loaded and unloaded while a LAN link's thread runs:
// the unload ends and joins the thread before the library's code goes.
TEST(LanLinksSimulated, UnloadingTheLibraryJoinsItsLinkThreads) {
  quorvel::platform::ScopedTimeScale virtualTime(0);
  auto& network = quorvel::tcp::SimTcpNetwork::Instance();
  network.Attach("unload.sim", 5000,
                 std::make_shared<quorvel::sim::LanStationHost>(
                     std::make_shared<quorvel::sim::BaseStation>(0x009A0042, "Unload", ""), "pw"));
  struct Clear {
    ~Clear() { quorvel::tcp::SimTcpNetwork::Instance().Clear(); }
  } clear;

  const size_t before = ThreadsOfThisProcess();
  void* library = dlopen(QV_LIB_WKL766, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  using OpenFn = int32_t (*)(const char*, uint32_t, const char*, int32_t, int32_t*);
  auto open = reinterpret_cast<OpenFn>(dlsym(library, "QvWKL766_OpenLANComm"));
  ASSERT_NE(open, nullptr);
  int32_t id = 0;
  ASSERT_EQ(open("unload.sim", 5000, "pw", 1, &id), 0);
  // The link's thread (and, under a thread checker, its own helper thread).
  const size_t running = ThreadsOfThisProcess();
  EXPECT_GT(running, before);
  ASSERT_EQ(dlclose(library), 0);
  EXPECT_EQ(ThreadsOnceAt(running - 1), running - 1);
}

}  // namespace
