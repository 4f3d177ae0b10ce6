// The libraries over the real backend of the USB-serial layer: a simulated
// display logger served on a pty pair, reached through the port map, real
// descriptors and termios.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "lib/display/tests/Fixture.h"
#include "sim/SerialServer.h"

namespace quorvel::display::testing {
namespace {

// These tests never use Attach: a simulated port would take the place of the real backend. They
// use port_, and lastPort_ stays 0, so Identify of the fixture cannot be used here.
class DisplayPtyTest : public DisplayTest {
 protected:
  // Serves the logger on a pty declared as a port of its bridge (latch bit 3 set).
  std::unique_ptr<sim::SerialServer> Serve(const std::shared_ptr<DisplayLogger>& logger, uint16_t product) {
    serial::SetBridgeIds(DisplayLogger::LibraryName(logger->Model()), {0x2F1D, product});
    auto server = std::make_unique<sim::SerialServer>(logger);
    EXPECT_TRUE(server->IsServing());
    // The pty has no bridge chip behind it, so the ids and the latch value are declared along with
    // the node.
    port_ = serial::DeclarePort(server->Node(), 0x2F1D, product, 0x08);
    EXPECT_GT(port_, 0);
    // The caller must hold on to the server for as long as the port is used, and needs it to
    // forget the port.
    return server;
  }
  int32_t port_ = 0;
};

// Builds the same kind of logger as Attach does, with matching serial and channel count, but
// connects it to nothing.
std::shared_ptr<DisplayLogger> Logger(DisplayModel model, int32_t records) {
  DisplayLoggerConfig config;
  config.model = model;
  config.serial = SerialFor(model, 0x0ABC);
  config.records = DisplayLogger::MakeRecords(
      model == DisplayModel::WKL732 || model == DisplayModel::KL32Ui ? 4 : 3, records);
  return std::make_shared<DisplayLogger>(config);
}

TEST_F(DisplayPtyTest, EnumerationAndFullDownloadOverARealDescriptor) {
  // One light and one CO2 library, which covers four and three channels and both layouts of the
  // name buffer.
  for (const Lib& lib : {Libs()[0], Libs()[2]}) {
    SCOPED_TRACE(lib.name);
    // With simulated ports active the test would pass without touching a descriptor.
    ASSERT_FALSE(serial::SimSerialPorts::Instance().Active());
    auto logger = Logger(lib.model, 8000);
    auto server = Serve(logger, 0x0900);
    char present[256] = {};
    ASSERT_EQ(lib.isConnect(present, 256), 1);
    ASSERT_EQ(present[port_ - 1], 1);
    uint32_t serial = 0;
    int16_t model = 0;
    char names[32];
    ASSERT_EQ(lib.identify(port_, &serial, &model, names), 0);
    EXPECT_EQ(serial, logger->Serial());
    std::vector<std::vector<int16_t>> data(static_cast<size_t>(lib.channels), std::vector<int16_t>(8000));
    std::vector<int16_t*> arrays;
    // The pointers lead into the vectors of `data`, which must not be resized before the download
    // is over.
    for (auto& d : data) arrays.push_back(d.data());
    DisplayRecTbl table;
    // A count of 0 asks for all stored readings, and the return value is the number delivered.
    ASSERT_EQ(lib.getRecData(serial, arrays.data(), &table, 0), 8000);
    const auto expected = DisplayLogger::MakeRecords(lib.channels, 8000);
    // The last reading and one from the middle show that blocks were neither lost nor shifted.
    EXPECT_EQ(static_cast<uint16_t>(data[1][7999]), expected[1][7999]);
    EXPECT_EQ(static_cast<uint16_t>(data[0][4321]), expected[0][4321]);
    // The pty's number may go to another process's terminal once it closes;
    // a stale entry would then count as a second present port.
    serial::ForgetPort(server->Node());
  }
}

TEST_F(DisplayPtyTest, HeldPortIsBusyForEveryoneElse) {
  auto logger = Logger(DisplayModel::WKL732, 0);
  auto server = Serve(logger, 0x0901);
  int32_t handle = 0;
  ASSERT_EQ(Qv766UsbSerialEx_OpenComm(port_, 16384, 16384, 19200, &handle), 0);
  int32_t second = 0;
  // Even the process that holds the port cannot open it a second time.
  EXPECT_EQ(Qv766UsbSerialEx_OpenComm(port_, 16384, 16384, 19200, &second), QV766_ERR_BUSY);
  // Another process holds it: counted by the scan, "in use" to the identification.
  Qv766UsbSerialEx_CloseComm(handle);
  // `ready` tells the parent that the child has tried to open the port; `release` tells the child
  // to let go of it.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // Only the calling thread lives on in the child, so the logger is still served by the parent.
  const pid_t child = fork();
  if (child == 0) {
    int32_t h = 0;
    const char ok = Qv766UsbSerialEx_OpenComm(port_, 16384, 16384, 19200, &h) == 0 ? 'y' : 'n';
    (void)!write(ready[1], &ok, 1);
    // Blocks until the parent writes, which keeps the port held during the checks below.
    char c;
    (void)!read(release[0], &c, 1);
    // Ends the child without running destructors or exit handlers, which belong to the parent's
    // test run. The port is released with the process.
    _exit(0);
  }
  char ok = 0;
  // Waits for the child's answer; without it the checks could run before the port is held.
  ASSERT_EQ(read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, 'y');
  char present[256] = {};
  EXPECT_EQ(QvWKL732Com_IsConnect(present, 256), 1);
  uint32_t serial = 0;
  int16_t model = 0;
  char names[16];
  EXPECT_EQ(QvWKL732Com_GetConctMachInfo(port_, &serial, &model, names, names + 8), QVDISPLAY_DEVICE_IN_USE);
  (void)!write(release[1], "x", 1);
  int status = 0;
  // Only after the child has ended is the port certain to be free for the identification that
  // follows.
  waitpid(child, &status, 0);
  EXPECT_EQ(QvWKL732Com_GetConctMachInfo(port_, &serial, &model, names, names + 8), 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(DisplayPtyTest, PortThatVanishesMidDownloadFailsTheDownload) {
  auto logger = Logger(DisplayModel::KL32Ui, 8000);
  auto server = Serve(logger, 0x0902);
  const Lib& lib = Libs()[1];
  uint32_t serial = 0;
  int16_t model = 0;
  char names[32];
  ASSERT_EQ(lib.identify(port_, &serial, &model, names), 0);
  // Stops the logger in the middle of the 8000 readings, so the port vanishes at the same point in
  // each run.
  logger->PauseBeforeBlock(10);
  std::vector<std::vector<int16_t>> data(4, std::vector<int16_t>(8000));
  std::vector<int16_t*> arrays;
  for (auto& d : data) arrays.push_back(d.data());
  DisplayRecTbl table;
  // Starts at 1, which is not the expected result, and is atomic because the download thread
  // writes it.
  std::atomic<int32_t> result{1};
  std::thread download([&] { result = lib.getRecData(serial, arrays.data(), &table, 0); });
  ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(10)));
  // Unplugged while the logger is paused and resumed afterwards; the other order would let the
  // download race on.
  server->Unplug();
  logger->Resume();
  download.join();
  EXPECT_EQ(result.load(), QVDISPLAY_DEVICE_COMOUT_ERR);
  // The failed download leaves no busy state behind, and the serial is still in the device list.
  EXPECT_EQ(lib.getRcvStatus(serial, nullptr, nullptr), QVDISPLAY_IDLE_STATUS);
}

}  // namespace
}  // namespace quorvel::display::testing
