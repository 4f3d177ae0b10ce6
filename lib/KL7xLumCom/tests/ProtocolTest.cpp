// The two protocols without a transport: the error record and its read-out,
// framed requests and their sums, reply heads, the checks and unpacking of
// every kind of reply, the legacy replies and the settings blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "lib/KL7xLumCom/KL7xLumCom_01_DLL.h"
#include "lib/KL7xLumCom/Protocol.h"
#include "lib/KL7xLumCom/State.h"

namespace kl = quorvel::kl7x;
namespace cmd = quorvel::kl7x::cmd;

namespace {

using Bytes = std::vector<uint8_t>;

// A reply as the logger sends it: head, data, sum.
Bytes Reply(uint8_t command, uint8_t status, const Bytes& data) {
  // Requests and replies share one layout, with the status where a request has its sub byte, so
  // the request builder also makes valid replies, sum included.
  return kl::BuildFrame(command, status, data.data(), data.size());
}

// Counting bytes make each value tell its place, so a byte copied from the wrong offset shows up
// in the comparison.
Bytes Iota(size_t n, uint8_t start = 1) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), start);
  return b;
}

// Checks the head and parses the rest of a whole reply frame.
bool Parse(const kl::FramedCommand& c, Bytes frame, void* out, kl::ErrorRecord& e, bool usb = false) {
  // Follows the order a cable exchange uses: the five head bytes are checked first, then head
  // carries the length and the partial sum to the parsing of the data and sum that follow. A
  // refused head ends it before out is touched.
  kl::ReplyHead head;
  if (!kl::CheckReplyHead(frame.data(), &head, e)) return false;
  return kl::ParseFramedData(c, head, frame.data() + 5, frame.size() - 5, out, usb, e);
}

TEST(ErrorRecord, ListsKeepTheirFirstCodesAndComErrorReadsThem) {
  // QvKL76U_ComError reads the library's own record, so this test cannot use a local one as the
  // others do; it clears the shared record at its start and end to keep codes from leaking between
  // tests.
  auto& e = kl::Error();
  e.Clear();
  int32_t out[10];
  std::fill(std::begin(out), std::end(out), 77);
  // The result is 1 when nothing is recorded and 0 when there is something to read.
  EXPECT_EQ(QvKL76U_ComError(out), 1);  // nothing recorded: untouched
  EXPECT_EQ(out[0], 77);

  // Six codes go into a list that keeps five: the last -101 is dropped, while the second -100
  // stays, as duplicates are not merged.
  for (int32_t code : {-100, -101, -102, -103, -100, -101}) e.AddComm(code);
  for (int32_t code : {-200, -201, -203}) e.AddFramed(code);
  for (int32_t code : {-300, -301, -302}) e.AddLegacy(code);
  EXPECT_EQ(e.commCount, 5);
  EXPECT_EQ(e.framedCount, 2);
  EXPECT_EQ(e.legacyCount, 2);
  EXPECT_EQ(QvKL76U_ComError(out), 0);
  // Places 0..4 are the transport codes, 5..6 the framed ones, 7..8 the legacy ones and 9 the
  // overall code, which keeps its 77 here because no export has failed.
  EXPECT_EQ(std::vector<int32_t>(out, out + 10),
            (std::vector<int32_t>{-100, -101, -102, -103, -100, -200, -201, -300, -301, 77}));

  // A failed export: only the overall code.
  std::fill(std::begin(out), std::end(out), 77);
  e.Clear();
  e.SetFailed();
  EXPECT_EQ(QvKL76U_ComError(out), 0);
  EXPECT_EQ(out[9], -1000);
  // With all three lists empty only the overall code is written, so the first place keeps the
  // caller's value.
  EXPECT_EQ(out[0], 77);
  // Places without a code read 0 once the record was cleared.
  e.Clear();
  e.AddLegacy(-302);
  EXPECT_EQ(QvKL76U_ComError(out), 0);
  // The places still held 77 from the fill above, so these zeros were written by the call: one
  // legacy code is enough to have all nine list places filled in.
  EXPECT_EQ(std::vector<int32_t>(out, out + 9), (std::vector<int32_t>{0, 0, 0, 0, 0, 0, 0, -302, 0}));
  e.Clear();
}

TEST(FramedProtocol, RequestFramesCarryTheSumOfAllBytesBeforeIt) {
  struct Case {
    uint8_t command, sub;
    Bytes data;
    Bytes frame;
  };
  // A frame is 0x01, command, sub, the data length as 16 bits low byte first, the data, then the
  // sum low byte first. In the first row 0x01 + 0xB3 + 0x02 = 0xB6.
  const Case cases[] = {
      {0xB3, 0, {0, 0}, {0x01, 0xB3, 0x00, 0x02, 0x00, 0x00, 0x00, 0xB6, 0x00}},
      {0x41, 0x15, {0, 0}, {0x01, 0x41, 0x15, 0x02, 0x00, 0x00, 0x00, 0x59, 0x00}},
      {0xE0, 0, {4}, {0x01, 0xE0, 0x00, 0x01, 0x00, 0x04, 0xE6, 0x00}},
      {0x31, 0, {0x10, 0x0E, 0, 0}, {0x01, 0x31, 0x00, 0x04, 0x00, 0x10, 0x0E, 0x00, 0x00, 0x54, 0x00}},
      {0x58, 0, Bytes(64, 0xFF), {}},
  };
  for (const auto& c : cases) {
    const Bytes frame = kl::BuildFrame(c.command, c.sub, c.data.data(), c.data.size());
    ASSERT_EQ(frame.size(), c.data.size() + 7);
    // A row with an empty frame has no literal to compare with; its size and sum are still
    // checked.
    if (!c.frame.empty()) {
      EXPECT_EQ(frame, c.frame) << int(c.command);
    }
    const uint16_t sum = kl::Sum16(frame.data(), frame.size() - 2);
    EXPECT_EQ(kl::Le16(frame.data() + frame.size() - 2), sum);
  }
  // The longest request: 64 data bytes, a 71-byte frame whose sum keeps 16 bits.
  const Bytes full = kl::BuildFrame(0x58, 0, Bytes(64, 0xFF).data(), 64);
  EXPECT_EQ(full.size(), 71u);
  // 1 + 88 + 64 + 16320 = 16473, or 0x4059, so this sum needs its high byte, which the short
  // frames above leave at 0.
  EXPECT_EQ(kl::Le16(full.data() + 69), (0x01 + 0x58 + 0x40 + 64 * 0xFF) & 0xFFFF);
}

TEST(FramedProtocol, ReplyHeadsNeedSohAndALengthAndAlwaysGiveTheirPartialSum) {
  struct Case {
    Bytes head;
    bool ok;
  };
  // The status byte does not decide here: the last row is accepted with status 3, and its length
  // bytes 0x00, 0x04 mean 1024.
  const Case cases[] = {
      {{0x01, 0x40, 0x06, 0x40, 0x00}, true},
      {{0x01, 0x40, 0x06, 0x00, 0x00}, false},  // length 0
      {{0x02, 0x40, 0x06, 0x40, 0x00}, false},  // no SOH
      {{0x01, 0x41, 0x03, 0x00, 0x04}, true},   // a data block: status = its number
  };
  for (const auto& c : cases) {
    kl::ErrorRecord e;
    kl::ReplyHead head;
    EXPECT_EQ(kl::CheckReplyHead(c.head.data(), &head, e), c.ok);
    // Holds for refused heads too; for the first row it is 0x01 + 0x40 + 0x06 + 0x40 = 0x87.
    EXPECT_EQ(head.partialSum, kl::Sum16(c.head.data(), 5));
    EXPECT_EQ(e.framedCount, c.ok ? 0 : 1);
    if (!c.ok) {
      EXPECT_EQ(e.framed[0], -201);
    }
    if (c.ok) {
      // The length is compared for accepted heads only; this test fixes no value for it in a
      // refused one.
      EXPECT_EQ(head.length, kl::Le16(c.head.data() + 3));
    }
  }
}

TEST(FramedProtocol, EveryReplyKindChecksItsSumAndFitsItsOutput) {
  // Rows: the command, the reply's data, whether the sum is spoiled, the
  // result, the framed codes and what the output must hold afterwards.
  struct Case {
    const char* name;
    kl::FramedCommand command;
    Bytes data;
    bool badSum;
    bool ok;
    std::vector<int32_t> codes;
    Bytes out;  // expected first bytes of the output (0x5A: untouched)
  };
  const Bytes memo = Iota(64);
  // A wrong sum records -200, whereas data of a size that does not suit the command fails without
  // any code. Most outputs stay untouched on a wrong sum, but the serial number is already copied
  // by then. In the eeprom row the data count from 0, so each expected value is the offset it came
  // from: the first output byte is data byte 22, and the second is never written.
  const Case cases[] = {
      {"sum only", cmd::kStart, {0, 0, 0, 0}, false, true, {}, {0x5A}},
      {"sum only, wrong", cmd::kStart, {0, 0, 0, 0}, true, false, {-200}, {0x5A}},
      {"memo", cmd::kAplMemoReadAll, memo, false, true, {}, memo},
      {"memo, wrong sum: untouched", cmd::kAplMemoReadAll, memo, true, false, {-200}, {0x5A, 0x5A}},
      {"memo, short reply", cmd::kAplMemoReadAll, Iota(63), false, false, {}, {0x5A}},
      {"one byte, wrong sum fails", cmd::kUserMemoRead, {9}, true, false, {-200}, {0x5A}},
      {"adjustment, wrong sum fails", cmd::kAdjustmentGet, Iota(12), true, false, {-200}, {0x5A}},
      {"serial number", cmd::kSerial, {0x11, 0x3A, 0x28, 0x00}, false, true, {}, {0x11, 0x3A, 0x28, 0x00}},
      {"serial number, copied before the sum",
       cmd::kSerial,
       {0x11, 0x3A, 0x28, 0x00},
       true,
       false,
       {-200},
       {0x11, 0x3A, 0x28, 0x00}},
      {"serial number longer than its output", cmd::kSerial, Iota(8), false, false, {}, {0x5A}},
      {"memo byte", cmd::kMemoReadByte, {0x42, 0x99}, false, true, {}, {0x42, 0x5A}},
      {"code",
       cmd::kCode,
       {0x14, 0x00, 0x01, 0x02, 0x05, 0x06},
       false,
       true,
       {},
       // d0..3, d4..5, then from byte 6 the data from d4 with the sum
       {0x14, 0x00, 0x01, 0x02, 0x05, 0x06, 0x05, 0x06}},
      {"code longer than its record", cmd::kCode, Iota(13), false, false, {}, {0x5A}},
      {"eeprom", cmd::kEeprom, Iota(64, 0), false, true, {}, {22, 0x5A, 52, 53, 51, 54, 55, 62}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes frame = Reply(c.command.code, 0x06, c.data);
    // back() is the high byte of the sum, so this moves the sum by 0x4000 and leaves head and data
    // intact; nothing but the sum check can fail.
    if (c.badSum) frame.back() ^= 0x40;
    uint8_t out[300];
    // The fill is what makes 0x5A mean untouched in the rows above.
    std::memset(out, 0x5A, sizeof out);
    kl::ErrorRecord e;
    EXPECT_EQ(Parse(c.command, frame, out, e), c.ok);
    EXPECT_EQ(std::vector<int32_t>(e.framed, e.framed + e.framedCount), c.codes);
    // Only as many bytes as the row lists are compared, so a row with a single 0x5A vouches for
    // the first output byte alone.
    EXPECT_EQ(Bytes(out, out + c.out.size()), c.out);
  }
}

TEST(FramedProtocol, HeadersFillTheirRecordsAndReportNoData) {
  Bytes d(64);
  // Each byte is 0x80 plus its offset, so a field taken from the wrong place cannot match by
  // chance; only the counts at 58 and 60 are replaced by a real number.
  for (size_t i = 0; i < 64; ++i) d[i] = static_cast<uint8_t>(0x80 + i);
  kl::PutLe16(d.data() + 58, 3000);
  kl::PutLe16(d.data() + 60, 3000);

  // The 7s record: serial variant leaves 74..79, USB writes D14..17 at 76.
  for (bool usb : {false, true}) {
    CGet7sHeader_Data rec;
    // Filling with 0xEE separates the bytes the parser clears, such as 10, from those it leaves
    // alone, such as 74.
    std::memset(rec.bytes, 0xEE, sizeof rec.bytes);
    kl::ErrorRecord e;
    ASSERT_TRUE(Parse(cmd::kHeader7s, Reply(0x40, 0x06, d), rec.bytes, e, usb));
    const uint8_t* r = rec.bytes;
    EXPECT_EQ(kl::Le16(r + 0), kl::Le16(d.data()));
    EXPECT_EQ(0, std::memcmp(r + 2, d.data() + 2, 8));
    EXPECT_EQ(r[10], 0);  // the gap bytes are cleared
    // The record is not a plain copy of the header: gaps shift the fields, so header byte 18 is at
    // 20, byte 44 at 52 and byte 49 at 58.
    EXPECT_EQ(0, std::memcmp(r + 20, d.data() + 18, 14));
    EXPECT_EQ(r[37], d[34]);  // logger kind
    EXPECT_EQ(r[36], d[33]);
    EXPECT_EQ(r[49], d[43]);  // flag byte
    EXPECT_EQ(kl::Le32(r + 52), kl::Le32(d.data() + 44));
    EXPECT_EQ(kl::Le16(r + 58), kl::Le16(d.data() + 49));
    EXPECT_EQ(kl::Le16(r + 68), 3000);
    EXPECT_EQ(kl::Le16(r + 70), 3000);
    EXPECT_EQ(r[72], d[62]);
    EXPECT_EQ(r[73], d[63]);
    EXPECT_EQ(r[74], 0xEE);
    EXPECT_EQ(r[76], usb ? d[14] : 0xEE);
    EXPECT_EQ(e.framedCount, 0);
    // The inverse gives the header bytes back.
    std::array<uint8_t, 64> expected{};
    std::copy(d.begin(), d.end(), expected.begin());
    // This holds in the serial round as well, where 76..79 are still 0xEE, so the inverse must
    // take header bytes 14..17 from elsewhere in the record.
    EXPECT_EQ(kl::HeaderBytesOf7s(r), expected);
  }

  // A header reporting no data: success, and -203.
  Bytes empty = d;
  // The count at 60 stays 3000, which shows that the field at 58 alone decides whether there are
  // data.
  kl::PutLe16(empty.data() + 58, 0);
  CGet7sHeader_Data rec{};
  kl::ErrorRecord e;
  EXPECT_TRUE(Parse(cmd::kHeader7s, Reply(0x40, 0x06, empty), rec.bytes, e));
  EXPECT_EQ(std::vector<int32_t>(e.framed, e.framed + e.framedCount), (std::vector<int32_t>{-203}));

  // A wrong sum: not filled, -200 and -203 (the record holds no counts).
  CGet7sHeader_Data cleared{};
  kl::ErrorRecord e2;
  Bytes bad = Reply(0x40, 0x06, d);
  // Changes the high byte of the sum, so the stored sum is off by 256 and the data stay intact.
  bad.back() ^= 1;
  EXPECT_FALSE(Parse(cmd::kHeader7s, bad, cleared.bytes, e2));
  EXPECT_EQ(std::vector<int32_t>(e2.framed, e2.framed + e2.framedCount), (std::vector<int32_t>{-200, -203}));
  EXPECT_EQ(kl::Le16(cleared.bytes), 0);

  // The W7 record: counts at 64 and 66.
  CGetW7Header_Data w7{};
  kl::ErrorRecord e3;
  EXPECT_TRUE(Parse(cmd::kHeaderW7, Reply(0x40, 0x06, d), w7.bytes, e3));
  // The W7 record is packed differently from the 7s one, which has the same counts at 68 and 70;
  // the two cannot be read with each other's offsets.
  EXPECT_EQ(kl::Le16(w7.bytes + 64), 3000);
  EXPECT_EQ(kl::Le16(w7.bytes + 66), 3000);
  EXPECT_EQ(kl::Le16(w7.bytes + 56), kl::Le16(d.data() + 51));
  EXPECT_EQ(w7.bytes[37], d[34]);
}

TEST(LegacyProtocol, RepliesAndTheirChecks) {
  // Now data: the 16-bit sum rule over r0..5 (not 0).
  Bytes now = {0x01, 0x00, 0x23, 0x01, 0x56, 0x04, 0, 0, 0, 0};
  // The sum is 0x01 + 0x23 + 0x01 + 0x56 + 0x04 = 0x7F, stored as 0x7F, 0x00 at bytes 6 and 7.
  kl::PutLe16(now.data() + 6, kl::Sum16(now.data(), 6));
  struct NowCase {
    Bytes r;
    bool usb;
    bool ok;
    Bytes out;
  };
  Bytes badNow = now;
  badNow[6] ^= 1;
  // Ten zeros would pass a plain comparison, as their sum is 0 and so is the stored one; the rule
  // that refuses 0 is what catches an all-zero reply.
  Bytes zeroNow(10, 0);
  // The same reply fills the output differently: the serial form writes byte 0 and bytes 2..3 and
  // skips byte 1, the USB form writes only the first two bytes.
  const NowCase nowCases[] = {
      {now, false, true, {0x01, 0xEE, 0x23, 0x01}},
      {now, true, true, {0x01, 0x00, 0xEE, 0xEE}},
      {badNow, false, false, {0xEE, 0xEE, 0xEE, 0xEE}},
      {zeroNow, true, false, {0xEE, 0xEE, 0xEE, 0xEE}},  // a sum of 0 is no sum
  };
  for (const auto& c : nowCases) {
    uint8_t out[8];
    std::memset(out, 0xEE, sizeof out);
    kl::ErrorRecord e;
    EXPECT_EQ(kl::ParseNowData(c.r.data(), c.usb, out, e), c.ok);
    EXPECT_EQ(Bytes(out, out + 4), c.out);
    EXPECT_EQ(e.legacyCount, c.ok ? 0 : 1);
    if (!c.ok) {
      EXPECT_EQ(e.legacy[0], -300);
    }
  }

  // The model code.
  struct CodeCase {
    Bytes r;
    bool usb;
    bool ok;
    int16_t code;
  };
  // The reply must start with 0x11. The serial form takes the code from the second byte; the USB
  // form adds a third as the high byte, giving 0x0145, and counts it as 0 when the reply is only
  // two bytes long.
  const CodeCase codeCases[] = {
      {{0x11, 0x45}, false, true, 0x0045},
      {{0x11, 0x45, 0x01}, true, true, 0x0145},
      {{0x11, 0x45}, true, true, 0x0045},
      {{0x12, 0x45}, false, false, 0},
  };
  for (const auto& c : codeCases) {
    kl::ErrorRecord e;
    int16_t code = 0;
    EXPECT_EQ(kl::ParseLegacyCode(c.r.data(), c.r.size(), c.usb, &code, e), c.ok);
    EXPECT_EQ(code, c.code);
    if (!c.ok) {
      EXPECT_EQ(e.legacy[0], -301);
    }
  }

  // The header: running sum of every byte, the count (field minus two) at 38
  // and 40; a field of 2 or less is no data.
  struct HeaderCase {
    uint16_t field;
    uint16_t count;
    bool noData;
  };
  // Fields of 1 and 0 must give a count of 0; subtracting two without a check would wrap to 65535
  // or 65534 in 16 bits.
  for (const auto& c : {HeaderCase{2502, 2500, false}, HeaderCase{2, 0, true}, HeaderCase{1, 0, true},
                        HeaderCase{0, 0, true}}) {
    Bytes r = Iota(60);
    kl::PutLe16(r.data() + 58, c.field);
    uint8_t rec[44];
    std::memset(rec, 0xEE, sizeof rec);
    // The starting values are not 0 on purpose of the check: the sum must be added to, ending at 7
    // plus all 60 bytes, while the count must be overwritten even when the result is 0.
    uint32_t sum = 7;
    uint16_t count = 1;
    kl::ErrorRecord e;
    kl::ParseLegacyHeader(r.data(), r.size(), rec, &sum, &count, e);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(kl::Le16(rec + 38), c.count);
    EXPECT_EQ(kl::Le16(rec + 40), c.count);
    EXPECT_EQ(sum, 7 + std::accumulate(r.begin(), r.end(), 0u));
    EXPECT_EQ(e.legacyCount, c.noData ? 1 : 0);
    EXPECT_EQ(rec[26], r[34]);
    EXPECT_EQ(kl::Le32(rec + 11), kl::Le32(r.data() + 18));
  }

  // The running total.
  uint8_t total[4];
  // The total is compared in 32 bits: 123456 is 0x1E240 and would not fit the 16-bit sums used
  // elsewhere.
  kl::PutLe32(total, 123456);
  kl::ErrorRecord e;
  EXPECT_TRUE(kl::CheckLegacyTotal(total, 123456, e));
  EXPECT_FALSE(kl::CheckLegacyTotal(total, 123457, e));
  // Both checks share one record; the first adds nothing, so the code in place 0 comes from the
  // mismatch.
  EXPECT_EQ(e.legacy[0], -300);

  // The settings block carries the sum of its first 62 bytes.
  const auto block = kl::LegacySettingsBlock(60, nullptr, nullptr, 0, 0, 0);
  EXPECT_EQ(block[0], 0x3C);
  // With no name, no start time and zeros for the rest, the interval byte 0x3C is the only one
  // that counts, so the sum equals it.
  EXPECT_EQ(block[62], 0x3C);
  EXPECT_EQ(block[63], 0x00);
  const auto full = kl::LegacySettingsBlock(0x1234, "NAME1234", "20240305070809", 7, 8, 0x01020304);
  EXPECT_EQ(0, std::memcmp(full.data() + 2, "NAME1234", 8));
  EXPECT_EQ(0, std::memcmp(full.data() + 18, "20240305070809", 14));
  EXPECT_EQ(full[42], 7);
  EXPECT_EQ(full[43], 8);
  EXPECT_EQ(kl::Le32(full.data() + 58), 0x01020304u);
  EXPECT_EQ(kl::Le16(full.data() + 62), kl::Sum16(full.data(), 62));
}

TEST(SettingsBlocks, ArgumentsLandWhereTheLoggerReadsThem) {
  // The arguments all differ, so two of them swapped would be noticed. Their order is not the
  // order in the block: the ninth lies before the eighth, and the twelfth at 56 before the
  // eleventh at 58.
  const auto w7 =
      kl::W7SettingsBlock(600, "20240305070809", 1, 2, 3, 4, 5, 0x0808, 0x0909, 10, 0x0B0B0B0B, 12);
  EXPECT_EQ(kl::Le16(w7.data()), 600);
  EXPECT_EQ(kl::Le16(w7.data() + 51), 0x0909);  // a9 first
  EXPECT_EQ(kl::Le16(w7.data() + 53), 0x0808);
  EXPECT_EQ(w7[55], 10);
  EXPECT_EQ(w7[56], 12);
  EXPECT_EQ(kl::Le32(w7.data() + 58), 0x0B0B0B0Bu);

  std::array<uint8_t, 64> d{};
  // Stands for the header the logger holds now; a byte of the new block that equals its 0xA0 + i
  // was carried over, not set.
  for (size_t i = 0; i < 64; ++i) d[i] = static_cast<uint8_t>(0xA0 + i);
  const auto s7 = kl::Settings7sBlock(d.data(), 60, "LOGGER01", "20240305070809", 4, 5, 6, 7, 8, 9, 10, 11,
                                      12, 13, 14, 3600);
  EXPECT_EQ(s7[32], d[32]);
  EXPECT_EQ(s7[33], 4);
  EXPECT_EQ(s7[34], d[34]);
  EXPECT_EQ(s7[35], 5);
  EXPECT_EQ(0, std::memcmp(s7.data() + 36, d.data() + 36, 6));
  EXPECT_EQ(0, std::memcmp(s7.data() + 44, d.data() + 44, 4));
  // The bytes behind the eight-character name are cleared, not carried over from the current
  // header.
  EXPECT_EQ(Bytes(s7.begin() + 10, s7.begin() + 18), Bytes(8, 0));
  // 3600 is 0x0E10, stored low byte first.
  EXPECT_EQ(Bytes(s7.begin() + 58, s7.begin() + 62), (Bytes{0x10, 0x0E, 0, 0}));
  // This byte is carried over, whereas the legacy settings block has its sum at 62.
  EXPECT_EQ(s7[62], d[62]);

  // The hex digits of 0x34 spell the decimal offset it must reach, byte 34; the values set in
  // extra below follow the same pattern.
  kl::Values77i v{60,   "LOGGER01", "20240305070809", 0x34,   0x42,      0x43,
                  0x48, 0x4949,     0x5151,           0x5353, 0x5A5A5A5A};
  for (auto variant :
       {kl::Variant77i::kBase, kl::Variant77i::kElectric, kl::Variant77i::kVolt, kl::Variant77i::kPulse}) {
    // Every extra is filled in for every variant, so a block that picked up a field belonging to
    // another variant would fail the checks on 33 and 35. word44 and byte44 both aim at offset 44,
    // and the variant decides which one is used.
    kl::Extra77i extra;
    extra.byte35 = 0x35;
    extra.word44 = 0x4444;
    extra.byte46 = 0x46;
    extra.byte33 = 0x33;
    extra.byte44 = 0x44;
    extra.byte45 = 0x45;
    // Neither 9 may survive: bytes 55 and 57 have fixed values, 1 and 0, whatever the logger held.
    d[55] = 9;
    d[57] = 9;
    const auto b = kl::Settings77iBlock(d.data(), v, variant, extra);
    EXPECT_EQ(b[55], 1);
    EXPECT_EQ(b[57], 0);
    EXPECT_EQ(b[34], 0x34);
    EXPECT_EQ(b[56], d[56]);  // not given: as the logger had it
    EXPECT_EQ(b[33], variant == kl::Variant77i::kPulse ? 0x33 : d[33]);
    // Byte 35 is replaced for the electric and volt variants only; base and pulse keep the
    // logger's own value, just as byte 33 is kept by all but pulse.
    EXPECT_EQ(b[35], variant == kl::Variant77i::kElectric || variant == kl::Variant77i::kVolt ? 0x35 : d[35]);
    if (variant == kl::Variant77i::kVolt) {
      EXPECT_EQ(kl::Le16(b.data() + 44), 0x4444);
    }
    if (variant == kl::Variant77i::kPulse) {
      EXPECT_EQ(b[45], 0x45);
    }
    EXPECT_EQ(kl::Le32(b.data() + 58), 0x5A5A5A5Au);
  }
}

}  // namespace
