/*
 * Checks Scmd as a frame builder and reply parser, plus its byte-queue helpers, against fixed byte
 * strings. A frame here is five leading bytes, the payload and two check bytes, with the payload
 * length in bytes 3 and 4, low byte first. parseFrame reports a rejected reply by throwing an
 * ExecResult, so the reply cases run inside a try block.
 */
#include "com/Scmd.h"

#include <gtest/gtest.h>

#include <string>

#include "base/ScriptErrors.h"

using namespace quorvel::com;

namespace {

// Reads two hex digits, then steps over one separator: in "01 49" the pairs start at 0 and 3.
Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 3)
    out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

uint32_t ValueOf(const ExecResult& r) {
  return r.value(0);
}

}  // namespace

TEST(Scmd, CrcAndSumChecks) {
  const std::string check = "123456789";
  EXPECT_EQ(Crc16(reinterpret_cast<const uint8_t*>(check.data()), 9), 0x31C3);
  EXPECT_EQ(Crc16(nullptr, 0), 0);
  // The byte sum of 01 49 00 04 00 00 00 00 00 is stored low byte first.
  Scmd sum(0x49, 0x00, Scmd::CheckSum);
  EXPECT_EQ(sum.makeRequest(0), Hex("01 49 00 04 00 00 00 00 00 4E 00"));
  Scmd empty(0x62, 0x00, Scmd::CheckCrc);
  EXPECT_EQ(Scmd::BuildFrame(1, 0x62, 0, {}, Scmd::CheckCrc).size(), 7u);
  const Bytes name = empty.makeRequest(0);
  // Stops the test here on a wrong size, since the lines below index bytes 9 and 10.
  ASSERT_EQ(name.size(), 11u);
  const uint16_t crc = Crc16(name.data(), 9);
  EXPECT_EQ(name[9], crc >> 8);
  EXPECT_EQ(name[10], crc & 0xFF);
  EXPECT_THROW(Scmd::BuildFrame(1, 0x62, 0, {}, 2), quorvel::detail::SeriousError);
}

TEST(Scmd, ParseReplies) {
  struct Case {
    const char* reply;
    int error;  // 0 accepted
    size_t dataSize;
  } cases[] = {
      {"01 62 06 00 00 AA BB", 0, 0},
      {"01 62 06 02 00 41 42 AA BB", 0, 2},
      {"01 62 15 00 00 AA BB", 201, 0},
      {"01 62 06 00", 203, 0},
      {"01 62", 203, 0},
      {"01 62 06 09 00 41 AA BB", 203, 0},  // announces more than it carries
  };
  for (const auto& c : cases) {
    Scmd cmd(0x62, 0x00, Scmd::CheckCrc);
    cmd.makeRequest(0);
    try {
      cmd.parseFrame(0, Hex(c.reply));
      // Reached only when nothing was thrown, so a reply that should have been rejected fails
      // here.
      EXPECT_EQ(c.error, 0) << c.reply;
      EXPECT_EQ(cmd.getResponseData().size(), c.dataSize) << c.reply;
      EXPECT_TRUE(cmd.isSuccess());
    } catch (const ExecResult& r) {
      EXPECT_EQ(static_cast<int>(ValueOf(r)), c.error) << c.reply;
      EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
    }
  }
}

TEST(Scmd, ByteQueueHelpers) {
  Scmd cmd(0x62, 0x00, Scmd::CheckCrc);
  std::deque<uint8_t> queue{0x02, 0x10, 0x06, 0x01, 0x00, 0xAA, 0xC1, 0xC2, 0xFF};
  Bytes frame;
  // Five leading bytes, a length of 1 and two check bytes make 8, which leaves FF queued.
  ASSERT_TRUE(cmd.extractFrame(queue, 0, frame));
  EXPECT_EQ(frame.size(), 8u);
  EXPECT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue.front(), 0xFF);

  std::deque<uint8_t> noise{0x00, 0x01, 0x55, 0x01, 0x62, 0x06};
  // The first 01 is followed by 55, not by the command byte 62, so three bytes are dropped.
  EXPECT_EQ(cmd.syncFrameStart(noise), 3u);
  EXPECT_EQ(noise.front(), 0x01);
  EXPECT_EQ(noise[1], 0x62);
}
