// Record table, record download (blocks with acknowledge and resend),
// progress and cancel, and the record-start block.
#include <atomic>
#include <thread>

#include "lib/display/Core.h"
#include "lib/display/tests/Fixture.h"

namespace quorvel::display::testing {
namespace {

// Channel arrays for one download, prefilled with 0x5A5A so that a test can see whether a reading
// was stored. The pointers refer into data, so the vectors must not be resized, and a copy would
// still point at the arrays of its source.
struct Arrays {
  explicit Arrays(int32_t channels, size_t size = 8000)
      : data(static_cast<size_t>(channels), std::vector<int16_t>(size, 0x5A5A)) {
    for (auto& d : data) pointers.push_back(d.data());
  }
  std::vector<std::vector<int16_t>> data;
  std::vector<int16_t*> pointers;
  int16_t* const* get() const { return pointers.data(); }
};

// The table read uses its own command, 0x55, while a download fetches its header blocks with 0x40.
// The transcript is cleared after the identification, so the count of three covers this one call.
TEST_F(DisplayTest, RecordTableIsTheThreeInfoBlocks) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    DisplayLoggerConfig config;
    config.interval = 600;
    auto logger = Attach(lib.model, 25, 0x31, 0, config);
    const uint32_t serial = Identify(lib);
    logger->ClearTranscript();
    DisplayRecTbl table;
    ASSERT_EQ(lib.getRecTbl(serial, &table), 0);
    EXPECT_EQ(Bytes(table.bytes.begin(), table.bytes.end()), logger->Table());
    EXPECT_EQ(FramesOf(*logger, 0x55).size(), 3u);
    EXPECT_EQ(lib.getRecTbl(serial, nullptr), QVDISPLAY_ARGUMENT_ERR);
    EXPECT_EQ(lib.getRecTbl(serial + 1, &table), QVDISPLAY_DEVICE_OPEN_ERR);
    // A failing block leaves the caller's table as it was.
    DisplayRecTbl untouched;
    untouched.bytes.fill(0xEE);
    // The fault is set just before the call it is meant for; the checksum error must reach the
    // caller while the 0xEE fill stays.
    logger->InjectFault({DisplayFault::Kind::BadSum, 0, 0x55});
    EXPECT_EQ(lib.getRecTbl(serial, &untouched), QVDISPLAY_RCV_CHECKSUM_ERR);
    EXPECT_EQ(untouched.bytes[0], 0xEE);
    serial::SimSerialPorts::Instance().Clear();
  }
}

// Downloads 8000 readings through each library and compares them with the generated records, then
// checks the frames that were exchanged and the status left behind.
TEST_F(DisplayTest, FullMemoryDownloadOfEveryLibrary) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    auto logger = Attach(lib.model, 8000, 0x41);
    const uint32_t serial = Identify(lib);
    logger->ClearTranscript();
    Arrays arrays(lib.channels);
    DisplayRecTbl table;
    ASSERT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), 8000);
    const auto expected = DisplayLogger::MakeRecords(lib.channels, 8000);
    for (int32_t c = 0; c < lib.channels; ++c)
      for (size_t r = 0; r < 8000; r += 997)
        ASSERT_EQ(static_cast<uint16_t>(arrays.data[c][r]), expected[c][r])
            << "channel " << c << " record " << r;
    // The sampling in steps of 997 ends at record 7976, so the very last value, which lies in the
    // partial block, is checked on its own.
    EXPECT_EQ(static_cast<uint16_t>(arrays.data[lib.channels - 1][7999]), expected[lib.channels - 1][7999]);
    // 0 asks for everything; 64000 or 48000 bytes in 63 or 47 blocks, the last one partial.
    const auto headers = FramesOf(*logger, 0x40);
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0].data, (Bytes{0, 0}));
    const auto blocks = FramesOf(*logger, 0x41);
    EXPECT_EQ(blocks.size(), lib.channels == 4 ? 63u : 47u);
    // 0x06 throughout means that no block was asked for a second time.
    for (const auto& b : blocks) EXPECT_EQ(b.subCode, 0x06);
    EXPECT_EQ(Le16(table.data() + DisplayRecTbl::kByteCount), lib.channels == 4 ? 64000 : 48000);
    // Starting from 9 shows that the call writes zeros to both outputs even when it reports idle.
    int16_t total = 9, received = 9;
    EXPECT_EQ(lib.getRcvStatus(serial, &total, &received), QVDISPLAY_IDLE_STATUS);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(received, 0);
    serial::SimSerialPorts::Instance().Clear();
  }
}

// The count is turned into bytes for the header request, low byte first: 10 records of 8 bytes are
// {80, 0}. The caller's arrays need only hold the requested number of readings, so the arrays here
// are exactly that long.
TEST_F(DisplayTest, RequestedCountSizesTheRequestAndNeverTheArrays) {
  const Lib& lib = Libs()[0];  // four channels, 8-byte records
  auto logger = Attach(lib.model, 3000, 0x42);
  const uint32_t serial = Identify(lib);
  DisplayRecTbl table;
  {
    Arrays arrays(4, 10);
    logger->ClearTranscript();
    ASSERT_EQ(lib.getRecData(serial, arrays.get(), &table, 10), 10);
    EXPECT_EQ(FramesOf(*logger, 0x40)[0].data, (Bytes{80, 0}));
    // The logger sends the newest ten.
    EXPECT_EQ(static_cast<uint16_t>(arrays.data[0][9]), DisplayLogger::MakeRecords(4, 3000)[0][2999]);
  }
  {
    Arrays arrays(4, 100);
    logger->ClearTranscript();
    // 65636 keeps 100 in its low 16 bits; 100 records are 800 bytes, or 0x0320.
    ASSERT_EQ(lib.getRecData(serial, arrays.get(), &table, 65536 + 100), 100);  // low 16 bits count
    EXPECT_EQ(FramesOf(*logger, 0x40)[0].data, (Bytes{0x20, 0x03}));
  }
  Arrays arrays(4);
  // One more than the 8000 readings of a full memory is refused.
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 8001), QVDISPLAY_ARGUMENT_ERR);
  // One null in the middle is enough for a refusal, though the first pointer is valid.
  int16_t* const missing[] = {arrays.pointers[0], nullptr, arrays.pointers[2], arrays.pointers[3]};
  EXPECT_EQ(lib.getRecData(serial, missing, &table, 10), QVDISPLAY_ARGUMENT_ERR);
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), nullptr, 10), QVDISPLAY_ARGUMENT_ERR);
  EXPECT_EQ(lib.getRecData(serial + 1, arrays.get(), &table, 10), QVDISPLAY_DEVICE_OPEN_ERR);
}

// The caller's arrays have room for ten records of six bytes, 60 in all, but the logger announces
// 800. The library must compare the two after the header and stop before it requests a block,
// since storing the surplus would run past the arrays.
TEST_F(DisplayTest, LoggerAnnouncingMoreThanTheArraysHoldIsRefused) {
  DisplayLoggerConfig config;
  config.announcedBytes = 800;  // 100 records, while 10 were asked for
  auto logger = Attach(DisplayModel::KL30Ui, 100, 0x43, 0, config);
  const Lib& lib = Libs()[2];
  const uint32_t serial = Identify(lib);
  Arrays arrays(3, 10);
  DisplayRecTbl table;
  logger->ClearTranscript();
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 10), QVDISPLAY_BUFARIA_ERR);
  EXPECT_TRUE(FramesOf(*logger, 0x41).empty());
  EXPECT_EQ(arrays.data[0][10 - 1], 0x5A5A);
}

// Both cases end in the same result by different ways: with nothing announced there is nothing to
// store, while five bytes are fetched and then yield no complete record.
TEST_F(DisplayTest, EmptyMemoryAndPartialRecordsGiveNoData) {
  const Lib& lib = Libs()[3];
  auto logger = Attach(lib.model, 0, 0x44);
  const uint32_t serial = Identify(lib);
  Arrays arrays(3);
  DisplayRecTbl table;
  table.bytes.fill(0xEE);
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), QVDISPLAY_NO_RECDATA);
  EXPECT_EQ(Le32(table.data() + DisplayRecTbl::kSerial), serial);  // the table is filled all the same
  serial::SimSerialPorts::Instance().Clear();
  // Five bytes: one block of five, and no whole record of six.
  DisplayLoggerConfig config;
  config.announcedBytes = 5;
  logger = Attach(lib.model, 1, 0x44, 0, config);
  // The new logger is attached with the same serial argument, so the serial from the first
  // identification is used again below.
  Identify(lib);
  logger->ClearTranscript();
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), QVDISPLAY_NO_RECDATA);
  EXPECT_EQ(FramesOf(*logger, 0x41).size(), 1u);
}

// A block request with 0x06 accepts the block before and asks for the next; 0x15 asks for the same
// one again. Three bad replies to one block end the download. A counter out of sequence ends it at
// once, without a resend.
TEST_F(DisplayTest, BadBlocksAreAskedForAgainAtMostTwice) {
  // In these rows the fourth value of a fault is the number of good blocks before it strikes, and
  // the further faults of a row hit the resends. With 1, the second block fails: 6, 6, then 0x15
  // for the repeat and 6 for the third block.
  struct Case {
    std::vector<DisplayFault> faults;
    int32_t result;
    std::vector<uint8_t> subCodes;  // of the block requests
  } cases[] = {
      {{{DisplayFault::Kind::BadSum, 0, 0x41, 1}}, 300, {6, 6, 0x15, 6}},
      {{{DisplayFault::Kind::Short, 100, 0x41, 1}, {DisplayFault::Kind::Silent, 0, 0x41, 1}},
       300,
       {6, 6, 0x15, 0x15, 6}},
      {{{DisplayFault::Kind::BadSum, 0, 0x41, 2},
        {DisplayFault::Kind::BadSum, 0, 0x41, 2},
        {DisplayFault::Kind::BadSum, 0, 0x41, 2}},
       QVDISPLAY_RCV_CHECKSUM_ERR,
       {6, 6, 6, 0x15, 0x15}},
      {{{DisplayFault::Kind::Short, 500, 0x41},
        {DisplayFault::Kind::Short, 500, 0x41},
        {DisplayFault::Kind::DataSize, 500, 0x41}},
       QVDISPLAY_RCV_SIZE_ERR,
       {6, 0x15, 0x15}},
      // Counters 0xFE, 0xFF, 0x00: a skip at the second block meets an
      // expected 0xFF, which stands for "not known" and takes any counter;
      // at the third it is out of sequence.
      {{{DisplayFault::Kind::SkipCounter, 0, 0x41, 1}}, 300, {6, 6, 6}},
      {{{DisplayFault::Kind::SkipCounter, 0, 0x41, 2}}, QVDISPLAY_RCV_BLOCKNO_ERR, {6, 6, 6}},
  };
  const Lib& lib = Libs()[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    DisplayLoggerConfig config;
    config.firstCounter = 0xFE;                             // the counter runs through 0xFF and wraps
    auto logger = Attach(lib.model, 300, 0x45, 0, config);  // 2400 bytes: three blocks
    const uint32_t serial = Identify(lib);
    // Set after the identification, so that the faults wait for the download.
    for (const auto& f : c.faults) logger->InjectFault(f);
    logger->ClearTranscript();
    Arrays arrays(4);
    DisplayRecTbl table;
    EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), c.result);
    std::vector<uint8_t> subCodes;
    for (const auto& f : FramesOf(*logger, 0x41)) subCodes.push_back(f.subCode);
    EXPECT_EQ(subCodes, c.subCodes);
    // Even when two good blocks came before the failing third, the first reading is untouched:
    // readings go to the caller only after the whole transfer has succeeded.
    if (c.result < 0) {
      EXPECT_EQ(arrays.data[0][0], 0x5A5A) << "no readings after a failure";
    }
    // A failed download must also leave the data phase, or the status would go on reporting
    // progress.
    EXPECT_EQ(lib.getRcvStatus(serial, nullptr, nullptr), QVDISPLAY_IDLE_STATUS);
    serial::SimSerialPorts::Instance().Clear();
  }
}

// The logger holds back its reply at a chosen block, so the second thread meets the download at a
// known point without relying on timing. Status and cancel must work while the download call is
// still running.
TEST_F(DisplayTest, ProgressAndCancelFromAnotherThreadDuringTheDataPhase) {
  for (const Lib& lib : Libs()) {
    SCOPED_TRACE(lib.name);
    auto logger = Attach(lib.model, 8000, 0x46);
    const uint32_t serial = Identify(lib);
    logger->PauseBeforeBlock(20);
    Arrays arrays(lib.channels);
    DisplayRecTbl table;
    // 1 is neither an error code nor the expected count, so a result that was never stored would
    // show.
    std::atomic<int32_t> result{1};
    std::thread download([&] { result = lib.getRecData(serial, arrays.get(), &table, 0); });
    ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(10)));
    int16_t total = 0, received = 0;
    EXPECT_EQ(lib.getRcvStatus(serial, &total, &received), 0);
    EXPECT_EQ(total, lib.channels == 4 ? 63 : 47);
    // Block numbers start at 0: blocks 0 to 19 have arrived, and the request for block 20 is
    // waiting for its reply.
    EXPECT_EQ(received, 20);
    EXPECT_EQ(lib.cancel(serial), 0);
    // The cancel comes before the logger goes on, so it is already pending when block 20 arrives.
    // Resuming first would let the download run ahead of it.
    logger->Resume();
    download.join();
    EXPECT_EQ(result.load(), QVDISPLAY_CANCELLED);
    // Block 20 was the last one asked for.
    EXPECT_EQ(FramesOf(*logger, 0x41).size(), 21u);
    EXPECT_EQ(lib.getRcvStatus(serial, &total, &received), QVDISPLAY_IDLE_STATUS);
    // The cancel ended with that download: the next one runs whole.
    EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), 8000);
    serial::SimSerialPorts::Instance().Clear();
  }
}

// A cancel counts from the start of a download call, header phase included, but must not be kept
// for a later call. Both sides are checked here, the idle case first.
TEST_F(DisplayTest, CancelWhileTheDownloadStartsIsNotLostAndNoneIsLeftOver) {
  const Lib& lib = Libs()[0];
  auto logger = Attach(lib.model, 800, 0x47);
  const uint32_t serial = Identify(lib);
  Arrays arrays(4);
  DisplayRecTbl table;
  // A cancel while no download runs has no effect on the next one.
  ASSERT_EQ(lib.cancel(serial), 0);
  EXPECT_EQ(lib.getRecData(serial, arrays.get(), &table, 0), 800);
  // A cancel in the header phase stops the download before its first block.
  logger->ClearTranscript();
  logger->PauseBeforeHeader(1);
  std::atomic<int32_t> result{1};
  std::thread download([&] { result = lib.getRecData(serial, arrays.get(), &table, 0); });
  ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(10)));
  EXPECT_EQ(lib.getRcvStatus(serial, nullptr, nullptr), QVDISPLAY_IDLE_STATUS);  // no data phase yet
  EXPECT_EQ(lib.cancel(serial), 0);
  logger->Resume();
  download.join();
  EXPECT_EQ(result.load(), QVDISPLAY_CANCELLED);
  // The pause is at header 1, the second of three; the cancel takes effect after its reply, so the
  // third is not requested.
  EXPECT_EQ(FramesOf(*logger, 0x40).size(), 2u);
  EXPECT_TRUE(FramesOf(*logger, 0x41).empty());
  // For an unknown serial, cancel and status report a different error than the download itself,
  // which gives QVDISPLAY_DEVICE_OPEN_ERR.
  EXPECT_EQ(lib.cancel(serial + 1), QVDISPLAY_BUFARIA_ERR);
  EXPECT_EQ(lib.getRcvStatus(serial + 1, nullptr, nullptr), QVDISPLAY_BUFARIA_ERR);
}

// The arguments have distinct bytes, so a swapped or misplaced one shows. Numbers go low byte
// first, and 0x1BB and 0x1CC keep only their low byte. Each channel takes five bytes: its single
// byte, then the second 16-bit value before the first, so 0x3132 and 0x3334 become 34 33 32 31.
TEST_F(DisplayTest, RecordStartBlockLayout) {
  auto four = Attach(DisplayModel::WKL732, 0, 0x48);
  const uint32_t s4 = Identify(Libs()[0]);
  ASSERT_EQ(QvWKL732Com_SetRecTblRecStart(s4, 0x1122, 0x33445566, 0x778899AA, 0x1BB, 0x1CC, 0x0DDEEFF0, 0x11,
                                          0x22, 0x31, 0x3132, 0x3334, 0x41, 0x4142, 0x4344, 0x51, 0x5152,
                                          0x5354, 0x61, 0x6162, 0x6364, 0x7172, 0x8182),
            0);
  EXPECT_EQ(four->RecordStartBlock(),
            (Bytes{0x22, 0x11, 0x66, 0x55, 0x44, 0x33, 0xAA, 0x99, 0x88, 0x77, 0xBB, 0xCC, 0xF0, 0xEF,
                   0xDE, 0x0D, 0x11, 0x22, 0x31, 0x34, 0x33, 0x32, 0x31, 0x41, 0x44, 0x43, 0x42, 0x41,
                   0x51, 0x54, 0x53, 0x52, 0x51, 0x61, 0x64, 0x63, 0x62, 0x61, 0x72, 0x71, 0x82, 0x81}));
  auto three = Attach(DisplayModel::KL30Ui, 0, 0x49);
  const uint32_t s3 = Identify(Libs()[2]);
  ASSERT_EQ(
      QvKl30UiCom_SetRecTblRecStart(s3, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 0x1234),
      0);
  const Bytes block = three->RecordStartBlock();
  // Only the low byte of 0x1234 is stored; byte 39, which holds the high byte in the four-channel
  // form, stays 0.
  EXPECT_EQ(block[38], 0x34);
  // Bytes 33 to 37 are the place of the fourth channel, which this model does not have.
  for (int i : {33, 34, 35, 36, 37, 39, 40, 41}) EXPECT_EQ(block[i], 0) << i;
  EXPECT_EQ(block[31], 16);  // argument 17 at 31, argument 18 at 29
  EXPECT_EQ(block[29], 17);
}

}  // namespace
}  // namespace quorvel::display::testing
