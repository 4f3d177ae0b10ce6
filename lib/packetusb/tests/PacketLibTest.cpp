// Both packet libraries against simulated loggers: enumeration, tables and
// names, full-memory downloads with progress and cancel, the reply check, the
// simulator's faults, and a second process holding a lease.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <future>
#include <thread>

#include "lib/packetusb/tests/Fixture.h"

namespace packettest {
namespace {

using quorvel::sim::Event;
using quorvel::sim::Fault;
using quorvel::sim::FaultKind;

// Registered while statics are initialised, because the environment must be known before the tests
// start running. GoogleTest takes ownership of the object and deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new RuntimeFolderEnvironment);

class PacketLib : public PacketFixture {};

TEST_F(PacketLib, BothLibrariesEnumerateAndReadTablesAndNames) {
  // Each library counts both loggers on the bus, whatever their model.
  EXPECT_EQ(QvKl39UCom_IsConnect(), 2);
  EXPECT_EQ(QvKl3UCom_IsConnect(), 2);
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    // The indices follow the order in which the fixture attached the loggers: three channels
    // first, then two.
    const int32_t index = lib.channels == 3 ? 0 : 1;
    uint32_t serial = 0;
    int16_t code = 0;
    char name[64] = {};
    const int64_t waited = quorvel::platform::VirtualMillis();
    ASSERT_EQ(lib.enumerate(index, &serial, &code, name), 0);
    // Three exchanges, each with its pause before the reply, on the one clock
    // of the process (the test set its scale to 0).
    EXPECT_GE(quorvel::platform::VirtualMillis() - waited, 300);
    EXPECT_EQ(serial, lib.serial);
    EXPECT_EQ(code, lib.channels == 3 ? 1096 : 1079);
    EXPECT_STREQ(name, lib.channels == 3 ? "Store room" : "Cold box 2");
    uint8_t table[128] = {};
    ASSERT_EQ(lib.table(table), 0);
    const auto memory = LoggerOf(lib)->Table();
    // Compares as many bytes as the logger's own table has, since the buffer is sized for the
    // larger of the two models.
    EXPECT_EQ(0, std::memcmp(table, memory.data(), memory.size()));
  }
  char name[64] = {}, c1[64] = {}, c2[64] = {}, c3[64] = {};
  ASSERT_EQ(QvKl39UCom_GetMacName(kSerial39, name, c1, c2, c3, 2), 0);
  EXPECT_STREQ(c3, "Pressure");
  ASSERT_EQ(QvKl3UCom_GetMacName(kSerial3, name, c1, c2, 2), 0);
  EXPECT_STREQ(name, "Cold box 2");
  EXPECT_STREQ(c2, "Outside");
  // The two-channel name request carries no block byte.
  for (const Event& e : two->Transcript()) {
    if (e.kind == Event::kSent && e.bytes[0] == 'W') {
      EXPECT_EQ(e.bytes[8], 0);
    }
  }
}

// The fixture has already enumerated indices 0 and 1, so the two-channel logger is known when the
// test starts. Asking for index 0 again drops it, and its serial is refused until index 1 is
// enumerated once more.
TEST_F(PacketLib, EnumeratingIndexZeroForgetsLoggersFoundEarlier) {
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  ASSERT_EQ(QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2), 0);  // clears the table, enters index 0
  int16_t machine = 0;
  EXPECT_EQ(QvKl3UCom_GetMacCode(kSerial3, &machine, 2), QVKL3U_DEVICE_MISMATCH);
  // The refusal comes from the library's own table; the logger sees no command.
  EXPECT_TRUE(two->Commands().empty());
  ASSERT_EQ(QvKl3UCom_GetConctMachInfo(1, &serial, &code, name, 2), 0);
  EXPECT_EQ(QvKl3UCom_GetMacCode(kSerial3, &machine, 2), 0);
}

TEST_F(PacketLib, FullMemoryDownloadWithProgressPolledMidway) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    auto logger = LoggerOf(lib);
    const int32_t headers = lib.channels == 3 ? 2 : 1;
    // Header packets count towards the total. Three channels give 2 + 48000 / 64 = 752 packets,
    // two channels 1 + 32000 / 64 = 501.
    const int32_t packets = headers + 8000 * 2 * lib.channels / 64;
    // Starting at 9 shows that the failing status call itself writes the zeros.
    uint16_t total = 9;
    int16_t received = 9;
    EXPECT_EQ(lib.status(&total, &received), -1);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(received, 0);

    // Set before the download starts, so the transfer is sure to stop there. Packet numbers start
    // at 1, so a pause before packet 400 leaves 399 received.
    logger->PauseBeforePacket(400);
    Arrays a;
    // The download blocks until it ends, so it runs on a second thread while this one polls. The
    // arrays are declared first and therefore outlive the future, whose destructor waits for the
    // thread.
    auto download = std::async(std::launch::async, [&] { return lib.download(a.ptr, a.headers, 0); });
    ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(20)));
    ASSERT_EQ(lib.status(&total, &received), 0);
    EXPECT_EQ(total, packets);
    EXPECT_EQ(received, 399);
    logger->Resume();
    ASSERT_EQ(download.get(), 8000);

    const auto samples = PacketLogger::MakeSamples(lib.channels, 8000);
    // The step of 997 checks nine rows per channel, from 0 to 7976; the last row, 7999, gets its
    // own check on the first channel.
    for (int c = 0; c < lib.channels; ++c)
      for (int r = 0; r < 8000; r += 997)
        ASSERT_EQ(static_cast<uint16_t>(a.values[c][r]), samples[c][r]) << c << r;
    EXPECT_EQ(static_cast<uint16_t>(a.values[0][7999]), samples[0][7999]);
    // The data byte count is stored low byte first, at 58-59 for three channels and at 60-61 for
    // two. For three channels it is 48000, or 0xBB80, so byte 58 is 0x80 and byte 59 is 0xBB.
    EXPECT_EQ(a.headers[lib.channels == 3 ? 58 : 60] | a.headers[lib.channels == 3 ? 59 : 61] << 8,
              8000 * 2 * lib.channels);
    // Progress exists only while a download runs; afterwards the status call fails as it did
    // before the start.
    EXPECT_EQ(lib.status(&total, &received), -1);
    EXPECT_FALSE(logger->IsOpen());
  }
}

TEST_F(PacketLib, CancelFromAnotherThreadStopsTheTransfer) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    auto logger = LoggerOf(lib);
    logger->PauseBeforePacket(200);
    Arrays a;
    auto download = std::async(std::launch::async, [&] { return lib.download(a.ptr, a.headers, 0); });
    ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(20)));
    uint16_t total = 0;
    int16_t received = 0;
    ASSERT_EQ(lib.status(&total, &received), 0);
    EXPECT_EQ(received, 199);
    // The logger is still paused and the test does not resume it, so the cancel itself has to end
    // the transfer.
    EXPECT_EQ(lib.cancel(lib.serial), 0);
    ASSERT_EQ(download.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(download.get(), QVKL3U_CANCELLED);
    EXPECT_EQ(logger->StreamDelivered(), 199);
    EXPECT_GT(logger->StreamDropped(), 0);  // the device stopped sending
    // The two-channel library resynchronises the device before it closes it.
    std::vector<int32_t> order;
    for (const Event& e : logger->Transcript()) {
      // Closes are noted as -1 in the same list as the vendor requests, so one comparison checks
      // their relative order. Request 2 goes out on a cancel in both libraries; request 0 is the
      // resynchronisation.
      if (e.kind == Event::kVendorRequest) order.push_back(e.value);
      if (e.kind == Event::kClose) order.push_back(-1);
    }
    const std::vector<int32_t> expected =
        lib.channels == 3 ? std::vector<int32_t>{2, -1} : std::vector<int32_t>{2, 0, -1};
    EXPECT_EQ(order, expected);
    EXPECT_EQ(lib.status(&total, &received), -1);
    // A cancel acts only on a running download.
    EXPECT_EQ(lib.cancel(lib.serial), -1);
  }
}

// A real cancel sends vendor request 2, so empty request lists show that the refused calls stopped
// inside the library.
TEST_F(PacketLib, CancelWithSerialZeroOrAnUnknownSerialTouchesNoDevice) {
  for (const Lib& lib : Libs()) {
    EXPECT_EQ(lib.cancel(0), -1);
    EXPECT_EQ(lib.cancel(0x12345678), -1);
    EXPECT_EQ(lib.cancel(lib.serial), -1);  // known, but nothing runs
  }
  EXPECT_TRUE(three->VendorRequests().empty());
  EXPECT_TRUE(two->VendorRequests().empty());
}

TEST_F(PacketLib, ReplyCheckAndInjectedFaultsGiveTheirCodes) {
  // Both libraries must give the same code for each fault, which is why one table serves them.
  const struct {
    const char* what;
    Fault fault;
    int32_t code;
  } cases[] = {
      {"accepted", {FaultKind::kStatus, 0x06}, 0},
      {"refused while recording", {FaultKind::kStatus, 0x09}, QVKL3U_ACK_NOW_ONREC},
      {"command not accepted", {FaultKind::kStatus, 0x0F}, QVKL3U_ACK_COMMAND_REF},
      {"unknown status", {FaultKind::kStatus, 0x15}, QVKL3U_ACK_STATUS_ERR},
      {"wrong data management number", {FaultKind::kWrongDmn}, QVKL3U_INVALID_DATA_ERR},
      {"wrong command echo", {FaultKind::kWrongCommand}, QVKL3U_ACK_CMD_ERR},
      {"short reply", {FaultKind::kShort, 40}, QVKL3U_ACK_SIZE_ERR},
      {"reply of 4 bytes", {FaultKind::kShort, 4}, QVKL3U_ACK_SIZE_ERR},
      {"split reply", {FaultKind::kSplit}, QVKL3U_ACK_SIZE_ERR},
      {"silent device", {FaultKind::kSilent}, QVKL3U_DEVICE_TIMEOUT_ERR},
  };
  for (const Lib& lib : Libs()) {
    auto logger = LoggerOf(lib);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lib.name) + ": " + c.what);
      // Limits the vendor requests checked below to this case.
      logger->ClearTranscript();
      // An injected fault is used up by the exchange it spoils: the last call of this test
      // succeeds though nothing clears the silent fault.
      logger->InjectFault(c.fault);
      int16_t code = 0;
      EXPECT_EQ(lib.macCode(&code), c.code);
      EXPECT_FALSE(logger->IsOpen());  // released on every path
      // Only a number mismatch resynchronises the device.
      const bool resync = c.code == QVKL3U_INVALID_DATA_ERR;
      EXPECT_EQ(logger->VendorRequests(), resync ? std::vector<int32_t>{0} : std::vector<int32_t>{});
    }
    int16_t code = 0;
    // Unlike an injected fault, the send and open failures stay on until they are switched off.
    logger->SetSendFails(true);
    EXPECT_EQ(lib.macCode(&code), QVKL3U_DEVICE_COMOUT_ERR);
    logger->SetSendFails(false);
    logger->SetOpenFails(true);
    EXPECT_EQ(lib.macCode(&code), QVKL3U_DEVICE_OPEN_ERR);
    logger->SetOpenFails(false);
    // Shows that none of the failures leaves the library or the logger stuck.
    EXPECT_EQ(lib.macCode(&code), 0);
  }
}

TEST_F(PacketLib, DownloadCountsAreCheckedAgainstTheDataAndTheArrays) {
  using Overrides = PacketLogger::DownloadOverrides;
  for (const Lib& lib : Libs()) {
    auto logger = LoggerOf(lib);
    const int32_t headers = lib.channels == 3 ? 2 : 1;
    const int32_t full = 8000 * 2 * lib.channels;
    const int32_t fullPackets = headers + full / 64;
    // The overrides are the announced byte count, the packet count and the header's data count, in
    // that order, with -1 leaving a value as it is. A silentFrom of 0 means the logger keeps
    // sending. The expected code is either an error or samples per channel: a data count of 640
    // gives 640 / 6 = 106 for three channels, the partial row being dropped, and 640 / 4 = 160 for
    // two.
    const struct {
      const char* what;
      Overrides overrides;
      int32_t silentFrom;
      uint16_t requested;
      int32_t code;
    } cases[] = {
        {"header count beyond the data", {-1, -1, full + 64}, 0, 0, QVKL3U_INVALID_DATA_ERR},
        {"header count of 65535", {-1, -1, 65535}, 0, 0, QVKL3U_INVALID_DATA_ERR},
        // Three channels: the count at 58-59, not the recording's at 60-61.
        {"header count below the data", {-1, -1, 600}, 0, 0, 600 / (2 * lib.channels)},
        // The byte count sizes the buffer; it need not match the packets.
        {"byte count that also counts a second header", {full + 128, -1, -1}, 0, 0, 8000},
        {"byte count beyond the packets", {full + 64 + 640, -1, -1}, 0, 0, 8000},
        {"byte count of 65535", {65535, -1, -1}, 0, 0, 8000},
        // Ten data packets fit the buffer; the rest arrive and are dropped.
        {"byte count below the packets", {64 + 640, -1, 640}, 0, 0, 640 / (2 * lib.channels)},
        {"header count beyond a short buffer", {64 + 640, -1, -1}, 0, 0, QVKL3U_INVALID_DATA_ERR},
        {"byte count below one block", {10, -1, -1}, 0, 0, QVKL3U_INVALID_DATA_ERR},
        {"packet count beyond what the logger sends",
         {-1, fullPackets + 5, -1},
         0,
         0,
         QVKL3U_DEVICE_TIMEOUT_ERR},
        {"device silent mid-transfer", {}, 300, 0, QVKL3U_DEVICE_TIMEOUT_ERR},
        {"request beyond the arrays", {}, 0, static_cast<uint16_t>(full + 2), QVKL3U_ARGUMENT_ERR},
        {"only headers announced", {-1, headers, -1}, 0, 0, QVKL3U_NO_RECDATA},
        {"smaller request", {}, 0, static_cast<uint16_t>(60 * lib.channels), 30},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lib.name) + ": " + c.what);
      logger->SetDownloadOverrides(c.overrides);
      logger->SilentFromPacket(c.silentFrom);
      Arrays a;
      // The request counts bytes over all channels, and 0 sets no limit. The smaller request is
      // 180 bytes for three channels and 120 for two, 30 samples either way.
      EXPECT_EQ(lib.download(a.ptr, a.headers, c.requested), c.code);
      // Both settings stay in force until changed, so they are reset before the next case.
      logger->SilentFromPacket(0);
      logger->SetDownloadOverrides({});
      EXPECT_FALSE(logger->IsOpen());
      uint16_t total = 0;
      int16_t received = 0;
      EXPECT_EQ(lib.status(&total, &received), -1);
      // Nothing is written past what the data held.
      const int32_t written = c.code > 0 ? c.code : 0;
      // After a full download index 8000 would lie outside the array. In the other cases the first
      // unwritten element must still hold the -1 it was filled with; after an error that is
      // element 0, so a failed download leaves the first channel's start untouched.
      if (written < 8000) {
        EXPECT_EQ(a.values[0][written], -1);
      }
      if (written > 0) {
        const auto samples = PacketLogger::MakeSamples(lib.channels, 8000);
        // The last value of the last channel is the one a wrong channel split or a short copy
        // would spoil first.
        EXPECT_EQ(static_cast<uint16_t>(a.values[lib.channels - 1][written - 1]),
                  samples[lib.channels - 1][written - 1]);
      }
    }
  }
}

TEST_F(PacketLib, EmptyMemoryAnswersNoDataAndStillFillsTheHeader) {
  two->SetSamples({{}, {}});
  three->SetSamples({{}, {}, {}});
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    Arrays a;
    EXPECT_EQ(lib.download(a.ptr, a.headers, 0), QVKL3U_NO_RECDATA);
    EXPECT_EQ(a.headers[0] | a.headers[1] << 8, 60);  // the interval of the header block
    // A header that never comes: the three-channel library reports the failed
    // receive, the two-channel library answers "no data" whatever it got.
    LoggerOf(lib)->SilentFromPacket(lib.channels == 3 ? 2 : 1);
    // From packet 2 on, the three-channel logger still delivers its first header but not its
    // second; from packet 1 on, the two-channel logger loses its sole header.
    EXPECT_EQ(lib.download(a.ptr, a.headers, 0),
              lib.channels == 3 ? QVKL3U_DEVICE_TIMEOUT_ERR : QVKL3U_NO_RECDATA);
    LoggerOf(lib)->SilentFromPacket(0);
    EXPECT_FALSE(LoggerOf(lib)->IsOpen());
  }
}

TEST_F(PacketLib, SecondProcessHoldingALeaseGetsInUseUntilItDies) {
  // The child reports through this pipe once its download is under way, so the parent does not
  // test before the lease is taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // Set before the fork so that the child's copy of the logger inherits the pause. It keeps the
  // child's download unfinished, and with it the lease held.
  three->PauseBeforePacket(5);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's own copy of the bus: a download that holds the lease.
    std::thread holder([] {
      Arrays a;
      QvKl39UCom_GetRecData(kSerial39, a.ptr[0], a.ptr[1], a.ptr[2], a.headers, a.headers + 64, 0, 180);
    });
    holder.detach();
    // Reaching the pause shows that the download has opened the device. If it does not get there
    // in time, no byte is written.
    if (three->WaitUntilPaused(std::chrono::seconds(20))) (void)!write(ready[1], "x", 1);
    // Keeps the child and its download thread alive until the parent kills it. The _exit after it
    // keeps the child from running on into the parent's remaining test code.
    pause();
    _exit(0);
  }
  // With its own write end closed, the parent reads end of file if the child dies early, instead
  // of waiting for good.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  uint8_t table[128];
  EXPECT_EQ(QvKl39UCom_GetRecTbl2(kSerial39, table, table + 64, 2), QVKL3U_DEVICE_IN_USE);
  // The enumeration does not take the index either.
  uint32_t serial = 0;
  int16_t code = 0;
  char name[32];
  // The other library is refused as well, so the lease holds across both libraries and not just
  // within one.
  EXPECT_EQ(QvKl3UCom_GetConctMachInfo(0, &serial, &code, name, 2), QVKL3U_DEVICE_IN_USE);
  // The parent's copy of the logger got no command, so both refusals came before any traffic.
  EXPECT_TRUE(three->Commands().empty());

  // SIGKILL leaves the child no chance to clean up, so the lease has to come free without its
  // help.
  kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure the child is gone before the lease is tried again.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The parent's logger carries the pause set before the fork too, so it is lifted before the next
  // exchange.
  three->Resume();
  EXPECT_EQ(QvKl39UCom_GetRecTbl2(kSerial39, table, table + 64, 2), 0);
}

}  // namespace
}  // namespace packettest
