// Settings, names, history and recording exports of both libraries: what
// reaches the logger's memory, what comes back, and the argument rules.
#include <cstring>
#include <functional>

#include "lib/packetusb/KL3URecTblBlock.h"
#include "lib/packetusb/tests/Fixture.h"

namespace packettest {
namespace {

using quorvel::sim::Event;
using quorvel::sim::Fault;
using quorvel::sim::FaultKind;

// Joins two bytes, low one first: 0x58 at i and 0x02 at i + 1 give 0x0258, which is 600. The
// vector index is not checked, so i + 1 must lie inside the table.
uint16_t At16(const std::vector<uint8_t>& m, size_t i) {
  return static_cast<uint16_t>(m[i] | m[i + 1] << 8);
}
// The low word comes first, so 0x01020304 sits in memory as 04 03 02 01. The upper half is widened
// before the shift, because a word of 0x8000 or more shifted as a plain int would run into the
// sign bit.
uint32_t At32(const std::vector<uint8_t>& m, size_t i) {
  return At16(m, i) | static_cast<uint32_t>(At16(m, i + 2)) << 16;
}

// The command bytes and block numbers of the request packets sent.
std::vector<std::pair<char, int>> Requests(const PacketLogger& logger) {
  // Packets are kept in the order they were sent, so a comparison with this list checks the order
  // of requests as well as their number.
  std::vector<std::pair<char, int>> out;
  for (const Event& e : logger.Transcript())
    if (e.kind == Event::kSent && e.value == 0) out.emplace_back(static_cast<char>(e.bytes[0]), e.bytes[12]);
  return out;
}

// Adds nothing to the fixture; it only gives these tests a suite name of their own.
class PacketSettings : public PacketFixture {};

TEST_F(PacketSettings, ThreeChannelTableWritesBothBlocksAndReadsThemBack) {
  // Several values spell the decimal offset they land on: 0x32 goes to byte 32, 0x42 to byte 42.
  // The call takes 0x43 before 0x42, so a mix-up of these two neighbours shows in the checks
  // below.
  ASSERT_EQ(QvKl39UCom_SetRecTbl(kSerial39, 600, "20261224183000", 0x32, 0x33, 0x43, 0x42, 0x48, 0x0A0B0C0D,
                                 1001, 1002, 1003, 1004, 1005, 1006, 0x01020304, 301, 302, 303, 304, 305, 306,
                                 0x99, 0x1234, 2),
            0);
  // Each block write needs its own 'P' request before it, so two blocks make four requests.
  EXPECT_EQ(Requests(*three), (std::vector<std::pair<char, int>>{{'P', 0}, {'T', 0}, {'P', 0}, {'T', 1}}));
  const auto m = three->Table();
  EXPECT_EQ(At16(m, 0), 600);
  EXPECT_EQ(At32(m, 14), 0x01020304u);
  EXPECT_EQ(std::string(m.begin() + 18, m.begin() + 32), "20261224183000");
  EXPECT_EQ(m[32], 0x32);  // the text's terminator does not stay
  EXPECT_EQ(m[42], 0x42);
  EXPECT_EQ(m[43], 0x43);
  EXPECT_EQ(At32(m, 58), 0x0A0B0C0Du);
  // 0x40 is 64, the first byte of block 1. The six calibration values follow in steps of two
  // bytes, which puts the sixth at 0x40 + 5 * 2 = 0x4A.
  EXPECT_EQ(At16(m, 0x40), 1001);
  EXPECT_EQ(At16(m, 0x4A), 1006);
  // Each channel's pair is stored in the reverse of the argument order: 302, 301, then 304, 303,
  // then 306, 305. That is why 305, the first value of channel 3, is the last word, at 0x5A.
  EXPECT_EQ(At16(m, 0x50), 302);  // channel 1 second value
  EXPECT_EQ(At16(m, 0x52), 301);  // channel 1 first value
  EXPECT_EQ(At16(m, 0x5A), 305);
  EXPECT_EQ(m[0x60], 0x99);
  EXPECT_EQ(At16(m, 0x62), 0x1234);

  uint16_t interval, cal[6], lim[6], w58, w60, w62, w134;
  // Fourteen characters and a terminator. The table stores no terminator, since byte 32 already
  // belongs to the next field.
  char start[15] = {};
  uint8_t b32, b33, b43, b42, b48, b132;
  uint32_t w44, calibTime;
  ASSERT_EQ(QvKl39UCom_GetRecTbl(kSerial39, &interval, start, &b32, &b33, &b43, &b42, &w44, &b48, &cal[0],
                                 &cal[1], &cal[2], &cal[3], &cal[4], &cal[5], &calibTime, &lim[0], &lim[1],
                                 &lim[2], &lim[3], &lim[4], &lim[5], &w58, &w60, &w62, &b132, &w134, 2),
            0);
  EXPECT_EQ(interval, 600);
  EXPECT_STREQ(start, "20261224183000");
  EXPECT_EQ(b43, 0x43);
  EXPECT_EQ(cal[5], 1006);
  EXPECT_EQ(calibTime, 0x01020304u);
  // The read undoes the swap in memory, so callers see the limits in the order they passed them.
  EXPECT_EQ(lim[0], 301);
  EXPECT_EQ(lim[1], 302);
  EXPECT_EQ(lim[5], 306);
  // The value written as one 32-bit argument comes back as two words: 0x0A0B0C0D has its low half,
  // 0x0C0D, at byte 58 and its high half at byte 60.
  EXPECT_EQ(w58, 0x0C0D);
  EXPECT_EQ(w60, 0x0A0B);
  EXPECT_EQ(b132, 0x99);
  EXPECT_EQ(w134, 0x1234);

  // Starting with the table writes block 1 first, and the logger records.
  three->ClearTranscript();
  ASSERT_EQ(QvKl39UCom_SetRecTblRecStart(kSerial39, 60, nullptr, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0, 0, 0,
                                         0, 0, 0, 0, 0, 0, 2),
            0);
  // This write uses '=' where the plain table write uses 'T'. The exact match relies on the
  // transcript having been cleared, or the earlier requests would be listed too.
  EXPECT_EQ(Requests(*three), (std::vector<std::pair<char, int>>{{'P', 0}, {'=', 1}, {'P', 0}, {'=', 0}}));
  EXPECT_TRUE(three->Recording());
  EXPECT_EQ(three->Table()[18], 0);  // a null start text writes an empty text
}

TEST_F(PacketSettings, TwoChannelTableIsOneBlock) {
  // The start text is 16 characters long, two more than its field holds. If the extra "99" spilled
  // over, it would overwrite byte 32, which is expected to be 1.
  ASSERT_EQ(QvKl3UCom_SetRecTbl(kSerial3, 120, "2026122418300099", 1, 2, 3, 4, 5, 0x11223344, 901, 902, 903,
                                904, 0x55667788, 401, 402, 403, 404, 2),
            0);
  EXPECT_EQ(Requests(*two), (std::vector<std::pair<char, int>>{{'P', 0}, {'T', 0}}));
  const auto m = two->Table();
  EXPECT_EQ(std::string(m.begin() + 18, m.begin() + 32), "20261224183000");  // cut at 14 characters
  EXPECT_EQ(m[32], 1);
  // Here the calibration words sit at bytes 34 to 41, inside the only block, unlike the
  // three-channel table, which keeps them in its second block.
  EXPECT_EQ(At16(m, 34), 901);
  EXPECT_EQ(At16(m, 40), 904);
  EXPECT_EQ(At16(m, 50), 402);
  EXPECT_EQ(At16(m, 52), 401);
  EXPECT_EQ(At16(m, 54), 404);
  EXPECT_EQ(At16(m, 56), 403);
  EXPECT_EQ(At32(m, 58), 0x11223344u);
  uint16_t interval, cal[4], lim[4], w58, w60, w62;
  char start[15] = {};
  uint8_t b32, b33, b43, b42, b48;
  uint32_t w44, calibTime;
  ASSERT_EQ(QvKl3UCom_GetRecTbl(kSerial3, &interval, start, &b32, &b33, &b43, &b42, &w44, &b48, &cal[0],
                                &cal[1], &cal[2], &cal[3], &calibTime, &lim[0], &lim[1], &lim[2], &lim[3],
                                &w58, &w60, &w62, 2),
            0);
  EXPECT_EQ(interval, 120);
  EXPECT_EQ(b43, 3);
  EXPECT_EQ(b42, 4);
  EXPECT_EQ(cal[3], 904);
  EXPECT_EQ(calibTime, 0x55667788u);
  EXPECT_EQ(lim[0], 401);
  EXPECT_EQ(lim[3], 404);
  EXPECT_EQ(w60, 0x1122);
  // Reads the same table as raw bytes and picks fields by offset, so the block layout is checked
  // against what the field-by-field call returned.
  KL3URecTblBlock block;
  ASSERT_EQ(QvKl3UCom_GetRecTbl2(kSerial3, block.bytes, 2), 0);
  EXPECT_EQ(block.U16(KL3URecTblBlock::kInterval), 120);
  EXPECT_EQ(block.U32(KL3URecTblBlock::kCalibTime), 0x55667788u);
}

TEST_F(PacketSettings, LimitsCalibrationAndHistoryRoundTrip) {
  ASSERT_EQ(QvKl39UCom_SetLimit(kSerial39, 11, 12, 21, 22, 31, 32, 2), 0);
  // Six limits of two bytes make 12 byte writes, and a permission for each gives 24. The count
  // holds only while this is the first call of the test that reaches the logger.
  EXPECT_EQ(three->Commands().size(), 24u);  // a permission and a byte write per byte
  uint16_t l[6];
  // Starts at a value other than the expected 0, so the check below proves that the call wrote it.
  uint8_t state = 0xFF;
  ASSERT_EQ(QvKl39UCom_GetLimit(kSerial39, &l[0], &l[1], &l[2], &l[3], &l[4], &l[5], &state, 2), 0);
  EXPECT_EQ(std::vector<uint16_t>(l, l + 6), (std::vector<uint16_t>{11, 12, 21, 22, 31, 32}));
  EXPECT_EQ(state, 0);
  ASSERT_EQ(QvKl39UCom_SetCalibration(kSerial39, 1, 2, 3, 4, 5, 6, 2), 0);
  uint16_t c[6];
  ASSERT_EQ(QvKl39UCom_GetCalibration(kSerial39, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], 2), 0);
  EXPECT_EQ(std::vector<uint16_t>(c, c + 6), (std::vector<uint16_t>{1, 2, 3, 4, 5, 6}));
  uint32_t t = 0;
  ASSERT_EQ(QvKl39UCom_SetCalibTime(kSerial39, 0xCAFEF00D, 2), 0);
  ASSERT_EQ(QvKl39UCom_GetCalibTime(kSerial39, &t, 2), 0);
  EXPECT_EQ(t, 0xCAFEF00Du);
  uint8_t history[120], back[120] = {};
  // Runs from 200 down to 81: every byte is different and none is zero, so a swapped, shifted or
  // missing byte cannot match the zeroed buffer.
  for (int i = 0; i < 120; ++i) history[i] = static_cast<uint8_t>(200 - i);
  ASSERT_EQ(QvKl39UCom_SetHistory(kSerial39, history, 2), 0);
  ASSERT_EQ(QvKl39UCom_GetHistory(kSerial39, back, 2), 0);
  EXPECT_EQ(0, std::memcmp(history, back, 120));
  uint8_t mode = 0;
  uint16_t value = 0;
  ASSERT_EQ(QvKl39UCom_SetPressMode(kSerial39, 2, 1013, 2), 0);
  ASSERT_EQ(QvKl39UCom_GetPressMode(kSerial39, &mode, &value, 2), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(value, 1013);

  ASSERT_EQ(QvKl3UCom_SetLimit(kSerial3, 41, 42, 51, 52, 2), 0);
  // Leaves only the opens made by the read below to be counted.
  two->ClearTranscript();
  ASSERT_EQ(QvKl3UCom_GetLimit(kSerial3, &l[0], &l[1], &l[2], &l[3], &state, 2), 0);
  EXPECT_EQ(std::vector<uint16_t>(l, l + 4), (std::vector<uint16_t>{41, 42, 51, 52}));
  int opens = 0;
  for (const Event& e : two->Transcript()) opens += e.kind == Event::kOpen;
  EXPECT_EQ(opens, 1);  // one lease for both exchanges
  ASSERT_EQ(QvKl3UCom_SetCalibration(kSerial3, 7, 8, 9, 10, 2), 0);
  ASSERT_EQ(QvKl3UCom_GetCalibration(kSerial3, &c[0], &c[1], &c[2], &c[3], 2), 0);
  EXPECT_EQ(std::vector<uint16_t>(c, c + 4), (std::vector<uint16_t>{7, 8, 9, 10}));
  ASSERT_EQ(QvKl3UCom_SetHistory(kSerial3, history, 2), 0);
  // The buffer still holds the same bytes from the three-channel read; without clearing it, the
  // comparison would pass even if this call wrote nothing.
  std::memset(back, 0, sizeof back);
  ASSERT_EQ(QvKl3UCom_GetHistory(kSerial3, back, 2), 0);
  // Only the first 80 bytes are compared for the two-channel logger, against 120 for the other.
  EXPECT_EQ(0, std::memcmp(history, back, 80));
  uint8_t revision = 0, comMode = 0;
  ASSERT_EQ(QvKl3UCom_SetComMode(kSerial3, 3, 2), 0);
  ASSERT_EQ(QvKl3UCom_GetComMode(kSerial3, &comMode, 2), 0);
  EXPECT_EQ(comMode, 3);
  EXPECT_EQ(QvKl3UCom_GetRomRevision(kSerial3, &revision, 2), 0);
}

TEST_F(PacketSettings, FullLengthNamesHaveNoTerminator) {
  const char* full = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345";  // 32 characters
  // The first two names fill their fields of 32 and 16 bytes exactly, while the null one must read
  // back as an empty text.
  ASSERT_EQ(QvKl39UCom_SetMacName(kSerial39, full, "0123456789abcdef", nullptr, "c3", 2), 0);
  // One byte larger than each field, so that the '#' fill shows a write past the end.
  char name[33], c1[17], c2[17], c3[17];
  std::memset(name, '#', sizeof name);
  std::memset(c1, '#', sizeof c1);
  ASSERT_EQ(QvKl39UCom_GetMacName(kSerial39, name, c1, c2, c3, 2), 0);
  EXPECT_EQ(std::string(name, 32), full);
  EXPECT_EQ(name[32], '#');  // nothing written past the 32 bytes
  EXPECT_EQ(std::string(c1, 16), "0123456789abcdef");
  EXPECT_EQ(c1[16], '#');
  EXPECT_STREQ(c2, "");
  EXPECT_STREQ(c3, "c3");
  ASSERT_EQ(QvKl3UCom_SetMacName(kSerial3, "Freezer", "In", "Out", 2), 0);
  ASSERT_EQ(QvKl3UCom_GetMacName(kSerial3, name, c1, c2, 2), 0);
  // The buffer held 32 letters before this read, so the match proves that a shorter name does get
  // a terminator.
  EXPECT_STREQ(name, "Freezer");
  EXPECT_STREQ(c2, "Out");
}

TEST_F(PacketSettings, TableByteAddressLimits) {
  const struct {
    std::function<int32_t(uint8_t)> write;
    std::shared_ptr<PacketLogger>* logger;
    // Highest address a byte write accepts.
    uint8_t last;
  } libs[] = {
      {[](uint8_t a) { return QvKl39UCom_SetRecTblByte(kSerial39, a, 0x5A, 2); }, &three, 0x7E},
      {[](uint8_t a) { return QvKl3UCom_SetRecTblByte(kSerial3, a, 0x5A, 2); }, &two, 0x3F},
  };
  for (const auto& lib : libs) {
    auto& logger = **lib.logger;
    // The refused addresses are 0x7F and 0x40. The first still lies within the 128 bytes of two
    // blocks, so the three-channel limit is one lower than the table size alone would give.
    EXPECT_EQ(lib.write(lib.last + 1), QVKL3U_ARGUMENT_ERR);
    // Must be checked before the accepted write, which does send commands.
    EXPECT_TRUE(logger.Commands().empty());
    EXPECT_EQ(lib.write(lib.last), 0);
    EXPECT_EQ(logger.Table()[lib.last], 0x5A);
  }
  uint8_t value = 0;
  ASSERT_EQ(QvKl39UCom_GetRecTblByte(kSerial39, 0x7E, &value, 2), 0);
  EXPECT_EQ(value, 0x5A);
}

TEST_F(PacketSettings, ByteWritesStopAtTheFirstFailureAndKeepWhatWasWritten) {
  // The faults are used up in order, one for each 'R' write. Status 0x06 lets the first two writes
  // count as done; 0x0F refuses the third, and its error is what the call returns.
  three->InjectFault({FaultKind::kStatus, 0x06, 'R'});
  three->InjectFault({FaultKind::kStatus, 0x06, 'R'});
  three->InjectFault({FaultKind::kStatus, 0x0F, 'R'});
  EXPECT_EQ(QvKl39UCom_SetLimit(kSerial39, 0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666, 2),
            QVKL3U_ACK_COMMAND_REF);
  const auto m = three->Table();
  EXPECT_EQ(At16(m, 0x50), 0x2222);  // channel 1 second value: both bytes written
  EXPECT_EQ(At16(m, 0x54), 0);       // never reached
  size_t writes = 0;
  for (uint8_t c : three->Commands()) writes += c == 'R';
  // A complete call would make 12 writes. Exactly three shows that the refused one is neither
  // retried nor followed by others.
  EXPECT_EQ(writes, 3u);
}

TEST_F(PacketSettings, RecordingLoggerRefusesTableWrites) {
  ASSERT_EQ(QvKl3UCom_StartRec(kSerial3, 2), 0);
  // The same write succeeds after the stop below, so the recording state is the only cause of the
  // refusal.
  EXPECT_EQ(QvKl3UCom_SetRecTblByte(kSerial3, 1, 1, 2), QVKL3U_ACK_NOW_ONREC);
  ASSERT_EQ(QvKl3UCom_RecStop(kSerial3, 2), 0);
  EXPECT_EQ(QvKl3UCom_SetRecTblByte(kSerial3, 1, 1, 2), 0);
  int16_t count = 0;
  ASSERT_EQ(QvKl3UCom_GetRecNum(kSerial3, &count, 2), 0);
  EXPECT_EQ(count, 8000);
}

TEST_F(PacketSettings, ArgumentErrorsSendNothing) {
  int16_t v = 0;
  char name[32];
  uint8_t block[128];
  // Entries fail through a last argument of 181, a serial of 0, a null pointer or a device index
  // of 100. The lambdas capture by reference and run only in the loop below.
  const std::function<int32_t()> calls[] = {
      [&] { return QvKl39UCom_GetMacCode(kSerial39, &v, 181); },
      [&] { return QvKl39UCom_GetMacCode(0, &v, 2); },
      [&] { return QvKl39UCom_GetMacCode(kSerial39, nullptr, 2); },
      [&] {
        return QvKl39UCom_SetRecTbl(kSerial39, 1, "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 181);
      },
      [&] { return QvKl39UCom_GetRecTbl2(kSerial39, block, nullptr, 2); },
      [&] { return QvKl39UCom_GetConctMachInfo(0, nullptr, &v, name, 2); },
      [&] { return QvKl39UCom_GetConctMachInfo(100, reinterpret_cast<uint32_t*>(block), &v, name, 2); },
      [&] { return QvKl39UCom_SetLimit(kSerial39, 0, 0, 0, 0, 0, 0, 181); },
      [&] { return QvKl3UCom_GetCurrent(kSerial3, &v, nullptr, 2); },
      [&] { return QvKl3UCom_SetHistory(kSerial3, nullptr, 2); },
  };
  for (size_t i = 0; i < std::size(calls); ++i) EXPECT_EQ(calls[i](), QVKL3U_ARGUMENT_ERR) << i;
  // Checked once after all the calls, so a single packet sent by any of them fails the test; the
  // index printed in the loop covers only wrong return codes.
  EXPECT_TRUE(three->Commands().empty());
  EXPECT_TRUE(two->Commands().empty());
}

}  // namespace
}  // namespace packettest
