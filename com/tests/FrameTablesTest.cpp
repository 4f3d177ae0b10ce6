// The S and T frames byte for byte, in both directions: requests as built,
// replies as parsed, with the bad-check and short-frame cases.
#include "com/CmdGetDeviceName.h"
#include "com/Scmd.h"
#include "com/Tcmd.h"

#include <gtest/gtest.h>

#include <deque>
#include <optional>
#include <string>

using namespace quorvel::com;

namespace {

// Each int is cut to its low 8 bits, so hex values and characters such as 'A' can stand in one
// list.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

// Copies by the string's length, so a zero inside a std::string survives. A plain literal has
// already ended at its first zero by then, which is why values with zeros are built with B.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

// An S-frame command with the given data part.
class DataCmd : public Scmd {
 public:
  DataCmd(uint8_t command, int32_t mode, Bytes data) : Scmd(command, 0, mode), m_data(std::move(data)) {}
  // Replaces the data part that the base class would send; an empty m_data gives a frame of length
  // 0, not the default four zero bytes.
  Bytes makeData(int) override { return m_data; }

 private:
  Bytes m_data;
};

// ---------------------------------------------------------------- S frames

TEST(SFrames, RequestsAsBuilt) {
  // The expected frames read: 0x01, command, 0x00, data length low byte first, data, two check
  // bytes. The sum covers all bytes before it and goes out low byte first: 01+10+02+FF+FF =
  // 0x0211, sent as 11 02. The CRC goes out high byte first.
  const struct {
    const char* what;
    uint8_t command;
    int32_t mode;
    std::optional<Bytes> data;  // none: the default four zero bytes
    Bytes frame;
  } cases[] = {
      {"no data, sum", 0x30, Scmd::CheckSum, Bytes{}, B({0x01, 0x30, 0x00, 0x00, 0x00, 0x31, 0x00})},
      {"default data, sum", 0x49, Scmd::CheckSum, std::nullopt,
       B({0x01, 0x49, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4E, 0x00})},
      {"device name, CRC high byte first", 0x62, Scmd::CheckCrc, std::nullopt,
       B({0x01, 0x62, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x9C})},
      {"sum carries past 8 bits", 0x10, Scmd::CheckSum, Bytes(2, 0xFF),
       B({0x01, 0x10, 0x00, 0x02, 0x00, 0xFF, 0xFF, 0x11, 0x02})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty optional and an empty Bytes are different cases: the first takes the plain Scmd and
    // its default data, the second a DataCmd that sends no data at all.
    if (c.data) {
      DataCmd cmd(c.command, c.mode, *c.data);
      EXPECT_EQ(cmd.makeRequest(Icmd::First), c.frame);
    } else {
      Scmd cmd(c.command, 0, c.mode);
      EXPECT_EQ(cmd.makeRequest(Icmd::First), c.frame);
    }
  }
  // The named command has to build the very frame that a plain Scmd builds for command 0x62 in CRC
  // mode.
  WKL766B::CmdGetDeviceName name;
  EXPECT_EQ(name.makeRequest(Icmd::First),
            B({0x01, 0x62, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xEF, 0x9C}));
  // 0x31C3 is the well-known check value of CRC-16/XMODEM for these nine digits. Over no bytes the
  // result is 0, the start value of that CRC.
  const Bytes check = Text("123456789");
  EXPECT_EQ(Crc16(check.data(), 9), 0x31C3);
  EXPECT_EQ(Crc16(check.data(), 0), 0);
}

TEST(SFrames, RepliesAsParsed) {
  // Byte 2 decides first: 0x06 accepts, while 0x15 gives 201 even though the length FF FF behind
  // it could not be met. Too few bytes, or a length of 5 with only four bytes left, gives 203. The
  // same check bytes 11 22 pass with different contents, because parseFrame leaves the check to
  // matchesReply.
  const struct {
    const char* what;
    Bytes reply;
    uint32_t error;  // 0: accepted
    Bytes data;
  } cases[] = {
      {"acknowledged, no data", B({0x01, 0x62, 0x06, 0x00, 0x00, 0x11, 0x22}), 0, {}},
      {"acknowledged with data", B({0x01, 0x62, 0x06, 0x03, 0x00, 'A', 'B', 0x00, 0x11, 0x22}), 0,
       B({'A', 'B', 0x00})},
      {"refused before the length is read", B({0x01, 0x62, 0x15, 0xFF, 0xFF}), 201, {}},
      {"four bytes", B({0x01, 0x62, 0x06, 0x00}), 203, {}},
      {"two bytes", B({0x01, 0x62}), 203, {}},
      {"empty", B({}), 203, {}},
      {"length past the frame", B({0x01, 0x62, 0x06, 0x05, 0x00, 'A', 'B', 0x11, 0x22}), 203, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WKL766B::CmdGetDeviceName cmd;
    try {
      cmd.parseFrame(Icmd::First, c.reply);
      // Reached only when nothing was thrown, so a case that expects an error but parses fails
      // here.
      EXPECT_EQ(c.error, 0u);
      EXPECT_EQ(cmd.getResponseData(), c.data);
      EXPECT_TRUE(cmd.isSuccess());
    } catch (const ExecResult& r) {
      EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
      // ASSERT rather than EXPECT: it leaves the test before values[0] is read from an empty
      // vector.
      ASSERT_EQ(r.values.size(), 1u);
      EXPECT_EQ(r.values[0], c.error);
    }
  }
  WKL766B::CmdGetDeviceName cmd;
  // The length says four data bytes, but the name ends at the first zero, so the 'x' behind it is
  // dropped.
  cmd.parseFrame(Icmd::First, B({0x01, 0x62, 0x06, 0x04, 0x00, 'L', 'o', 0x00, 'x', 0x11, 0x22}));
  EXPECT_EQ(cmd.getDeviceName(), "Lo");
}

TEST(SFrames, CrcCheckAndByteQueues) {
  Scmd cmd(0x62, 0, Scmd::CheckCrc);
  cmd.makeRequest(Icmd::First);
  Bytes good = B({0x01, 0x62, 0x06, 0x00, 0x00});
  // With no data the CRC covers just the five header bytes. It is appended high byte first, as in
  // a request.
  const uint16_t crc = Crc16(good.data(), 5);
  good.push_back(static_cast<uint8_t>(crc >> 8));
  good.push_back(static_cast<uint8_t>(crc));
  EXPECT_TRUE(cmd.matchesReply(Icmd::First, good));
  Bytes bad = good;
  // One flipped bit in the check must raise an ExecResult with 202, not merely return false.
  bad.back() ^= 1;
  try {
    cmd.matchesReply(Icmd::First, bad);
    ADD_FAILURE() << "a bad CRC passed";
  } catch (const ExecResult& r) {
    EXPECT_EQ(r.text, "Scmd::DoVerifyParseValidateValue");
    EXPECT_EQ(r.values, std::vector<uint32_t>{202});
  }

  // The frame is cut by its length field alone: 5 header bytes + 1 data byte + 2 check bytes = 8,
  // so 0xFF stays queued for the next frame. The first byte 0x02 and the command 0x10, which
  // differ from this command's own, do not stop it.
  std::deque<uint8_t> queue{0x02, 0x10, 0x06, 0x01, 0x00, 0xAA, 0xC1, 0xC2, 0xFF};
  Bytes out;
  EXPECT_TRUE(cmd.extractFrame(queue, Icmd::First, out));
  EXPECT_EQ(out, B({0x02, 0x10, 0x06, 0x01, 0x00, 0xAA, 0xC1, 0xC2}));
  EXPECT_EQ(queue, (std::deque<uint8_t>{0xFF}));
  // A length of 5 needs 5 + 5 + 2 = 12 bytes and the queue holds 8, so no frame comes out yet.
  std::deque<uint8_t> shortQueue{0x01, 0x10, 0x06, 0x05, 0x00, 0xAA, 0xC1, 0xC2};
  EXPECT_FALSE(cmd.extractFrame(shortQueue, Icmd::First, out));

  // A 0x01 counts as a start only when this command's code 0x62 follows. The 0x01 before 0x55 is
  // therefore dropped with its neighbours, three bytes in all, and the queue then begins at the
  // real start.
  std::deque<uint8_t> sync{0x00, 0x01, 0x55, 0x01, 0x62, 0x06};
  EXPECT_EQ(cmd.syncFrameStart(sync), 3u);
  EXPECT_EQ(sync, (std::deque<uint8_t>{0x01, 0x62, 0x06}));
}

// ---------------------------------------------------------------- T frames

enum class Form { One, Two, Four, E };

// A frame of `body` in the given form with a correct check.
Bytes TFrame(const Bytes& body, Form form) {
  // The sum runs over the body alone; the 'T', the form character and the length bytes are not in
  // it.
  uint32_t sum = 0;
  for (uint8_t b : body) sum += b;
  Bytes f{'T'};
  // Writes the low `width` bytes of v, lowest first. Higher bits are lost, which is how the sum
  // shrinks to 8 or 16 bits.
  auto le = [&f](uint64_t v, int width) {
    for (int i = 0; i < width; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  switch (form) {
    case Form::One:
      f.push_back('1');
      le(body.size(), 1);
      break;
    case Form::Two:
      f.push_back('2');
      le(body.size(), 2);
      break;
    case Form::Four:
      f.push_back('4');
      le(body.size(), 4);
      break;
    case Form::E:
      // Form E has a four-byte length like form 4 but carries no sum, so no line below appends one
      // for it.
      f.push_back('E');
      le(body.size(), 4);
      break;
  }
  f.insert(f.end(), body.begin(), body.end());
  if (form == Form::One) le(sum, 1);
  if (form == Form::Two) le(sum, 2);
  if (form == Form::Four) le(sum, 4);
  return f;
}

// NAME ':' then each KEY '=' len16 value.
Bytes Body(const std::string& name, std::initializer_list<std::pair<std::string, Bytes>> prms) {
  // Parameters are written in list order and equal keys are kept, so a test can send the same key
  // twice, which a map could not do.
  Bytes body = Text(name + ":");
  for (const auto& [key, value] : prms) {
    const Bytes k = Text(key + "=");
    body.insert(body.end(), k.begin(), k.end());
    // The length goes out low byte first in 16 bits, so a value must stay below 65536 bytes to be
    // described correctly.
    body.push_back(static_cast<uint8_t>(value.size()));
    body.push_back(static_cast<uint8_t>(value.size() >> 8));
    body.insert(body.end(), value.begin(), value.end());
  }
  return body;
}

TEST(TFrames, RequestsAsBuilt) {
  // The body "EISET:ACT=", two length bytes and "1" make 13 bytes, hence 0D 00; their sum is
  // 0x02FB, sent as FB 02.
  TcmdPrms prms;
  prms["ACT"] = Text("1");
  EXPECT_EQ(buildTcmdPrmsFrame("EISET", prms), B({0x54, 0x32, 0x0D, 0x00, 0x45, 0x49, 0x53, 0x45, 0x54, 0x3A,
                                                  0x41, 0x43, 0x54, 0x3D, 0x01, 0x00, 0x31, 0xFB, 0x02}));
  // Without parameters the body is still the name with its colon.
  EXPECT_EQ(buildTcmdPrmsFrame("RUINF", {}),
            B({'T', '2', 0x06, 0x00, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01}));
  // Keys go out in byte order, whatever order they were set in; values keep zero bytes.
  Tcmd cmd("EISUC");
  cmd.setPrm("RANGE", "0");
  cmd.setPrm("MODE", "2");
  // Byte order means unsigned order: 0xC0 sorts after 'M' and 'R'. Compared as signed characters
  // it would be negative and go out first.
  cmd.setPrmBytes("\xC0X", B({0x00, 0x01}));
  EXPECT_EQ(cmd.makeRequest(Icmd::First),
            TFrame(Body("EISUC", {{"MODE", Text("2")}, {"RANGE", Text("0")}, {"\xC0X", B({0x00, 0x01})}}),
                   Form::Two));
}

TEST(TFrames, RepliesAsParsed) {
  const Bytes ok = Body("EISET", {{"STATUS", Text("0005:0000")}, {"DATA", Text("xy")}});
  // The length must match the frame exactly; one byte too many is refused just like one too few.
  auto withExtra = TFrame(ok, Form::Two);
  withExtra.push_back(0);
  auto badSum2 = TFrame(ok, Form::Two);
  // The last byte is the high half of the 16-bit sum, so a parser that compared only the low 8
  // bits would miss this change.
  badSum2.back() ^= 1;
  auto badSum1 = TFrame(Body("EISET", {{"STATUS", Text("0005:0000")}}), Form::One);
  badSum1.back() ^= 1;
  auto badSum4 = TFrame(ok, Form::Four);
  // Flips a bit in the third of the four sum bytes, which is zero for so small a body; all 32 bits
  // have to be compared.
  badSum4[badSum4.size() - 2] ^= 1;
  // Adding the 6 header bytes to 0xFFFFFFFF in 32 bits would wrap to 5 and make the length look
  // small enough.
  Bytes huge = B({'T', 'E', 0xFF, 0xFF, 0xFF, 0xFF});
  huge.insert(huge.end(), ok.begin(), ok.end());
  const Bytes onlyName = Text("EISET:");

  // Step is the exception's code and point its subcode: 1 for the frame, 2 for the body's layout,
  // 3 for a name other than the command's, 4 for STATUS. The first failing check decides, so
  // ":STATUS=" reports its empty name and not the missing value length.
  const struct {
    const char* what;
    Bytes frame;
    int32_t step;  // 0: parsed
    int32_t point;
  } cases[] = {
      {"form 2", TFrame(ok, Form::Two), 0, 0},
      {"form 1", TFrame(Body("EISET", {{"STATUS", Text("0005:0000")}}), Form::One), 0, 0},
      {"form 4", TFrame(ok, Form::Four), 0, 0},
      {"form E", TFrame(ok, Form::E), 0, 0},
      {"four bytes", B({'T', '2', 0x00, 0x00}), 1, 1},
      {"not T", B({'S', '2', 0x00, 0x00, 0x00, 0x00}), 1, 2},
      {"unknown form", B({'T', '3', 0x00, 0x00, 0x00, 0x00}), 1, 3},
      {"byte after the sum", withExtra, 1, 4},
      {"five bytes of form 4", B({'T', '4', 0x01, 0x00, 0x00}), 1, 4},
      {"length near 2^32", huge, 1, 4},
      {"8-bit sum", badSum1, 1, 5},
      {"16-bit sum", badSum2, 1, 6},
      {"32-bit sum", badSum4, 1, 7},
      {"no colon", TFrame(Text("EISET"), Form::Two), 2, 2},
      {"empty name", TFrame(Text(":STATUS="), Form::Two), 2, 3},
      {"no equals", TFrame(Text("EISET:STATUS"), Form::Two), 2, 4},
      {"empty key", TFrame(B({'E', ':', '=', 0x00, 0x00}), Form::Two), 2, 5},
      {"one length byte", TFrame(B({'E', ':', 'K', '=', 0x01}), Form::Two), 2, 6},
      {"value past the body", TFrame(B({'E', ':', 'K', '=', 0x05, 0x00, 'a'}), Form::Two), 2, 7},
      {"other name", TFrame(Body("EISEX", {{"STATUS", Text("0005:0000")}}), Form::Two), 3, 0},
      {"no status", TFrame(onlyName, Form::Two), 4, 1},
      {"status of three characters", TFrame(Body("EISET", {{"STATUS", Text("5:0")}}), Form::Two), 4, 2},
      {"letter in the major", TFrame(Body("EISET", {{"STATUS", Text("00a5:0000")}}), Form::Two), 4, 3},
      {"letter in the minor", TFrame(Body("EISET", {{"STATUS", Text("0005:00b0")}}), Form::Two), 4, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Tcmd cmd("EISET");
    try {
      cmd.parseFrame(Icmd::First, c.frame);
      EXPECT_EQ(c.step, 0);
      // "0005:0000" becomes 5 * 10000 + 0 = 50000.
      EXPECT_EQ(cmd.statusValue(), 50000);
    } catch (const ExecResult&) {
      // T-frame faults have to arrive as ComLibException; ExecResult is what the S-frame parse
      // throws.
      ADD_FAILURE() << "wrong exception type";
    } catch (const ComLibException& e) {
      EXPECT_EQ(e.m_code, c.step);
      EXPECT_EQ(e.m_subcode, c.point);
    }
  }
  Tcmd cmd("EISET");
  try {
    cmd.parseFrame(Icmd::First, TFrame(Body("EISEX", {{"STATUS", Text("0005:0000")}}), Form::Two));
  } catch (const ComLibException& e) {
    EXPECT_STREQ(e.what(), "ComLibException (3)");
  }
  // The command that has just refused a frame parses a good one, and its response data is the
  // value of the DATA key.
  cmd.parseFrame(Icmd::First, TFrame(ok, Form::E));
  EXPECT_EQ(cmd.getResponseData(), Text("xy"));
}

TEST(TFrames, StatusTextsAndGetters) {
  // Only the digits are checked: the fifth character may be a colon, a blank or a letter.
  for (const auto& [text, major, minor] :
       {std::tuple{"0005:0000", 5, 0}, {"0002 0000", 2, 0}, {"9999x0001", 9999, 1}}) {
    Tcmd cmd("RUINF");
    cmd.parseFrame(Icmd::First, TFrame(Body("RUINF", {{"STATUS", Text(text)}}), Form::Two));
    EXPECT_EQ(cmd.getStatus1(), major);
    EXPECT_EQ(cmd.getStatus2(), minor);
  }

  Tcmd cmd("RUINF");
  cmd.parseFrame(Icmd::First, TFrame(Body("RUINF", {{"STATUS", Text("0002:0000")},
                                                    {"Z", B({'a', 0x00, 'b'})},
                                                    {"H", Text("7F")},
                                                    {"E", Bytes{}},
                                                    {"BIG", Text("123456789")},
                                                    {"N", Text("-12")},
                                                    {"P", Text("+")},
                                                    {"Q", Text("12a")},
                                                    {"R", Text("2147483648")},
                                                    {"H", Text("80")}}),
                                     Form::Two));
  const TcmdPrms& p = cmd.m_responsePrms;
  EXPECT_EQ(*p.getBytes("Z"), B({'a', 0x00, 'b'}));
  // getString ends at the first zero, while getBytes returns all three bytes.
  EXPECT_EQ(*p.getString("Z"), "a");
  EXPECT_EQ(*p.getUInt("H"), 0x80u);  // the later of two equal keys wins
  EXPECT_EQ(*p.getUInt("E"), 0u);
  // getUInt reads hex. Nine digits do not fit in 32 bits, and the result stops at the maximum
  // instead of wrapping to 0x23456789.
  EXPECT_EQ(*p.getUInt("BIG"), 0xFFFFFFFFu);
  // A missing key gives null, which a caller can tell from the 0 of an empty value.
  EXPECT_EQ(p.getUInt("absent"), nullptr);
  EXPECT_EQ(*p.getInt("N"), -12);
  // getInt reads decimal and is stricter than getUInt: a lone sign, a trailing letter, 2147483648
  // (one above the int32 maximum) and an empty value each give null rather than a number.
  EXPECT_EQ(p.getInt("P"), nullptr);
  EXPECT_EQ(p.getInt("Q"), nullptr);
  EXPECT_EQ(p.getInt("R"), nullptr);
  EXPECT_EQ(p.getInt("E"), nullptr);
}

}  // namespace
