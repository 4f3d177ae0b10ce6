// Base-station commands run by the executor over a scripted transport: their
// requests, argument checks, status rules and the download exchanges.
#include "base/ScriptErrors.h"
#include "com/BaseStationCommands.h"
#include "com/Executor.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

using namespace quorvel::com;

namespace {

// Runs commands through the real executor logic while ScriptedLink plays the station. A test
// queues frames built by Reply, then calls execute; send stores each request, and receive notes
// the command's wait and passes the next queued frame to the command's own parser. Afterwards the
// test compares the stored requests, the waits and the values the command holds. Replies have to
// be queued before execute, because an empty queue raises the no reply error. The record time
// checks call the header reader directly.
Bytes Text(const std::string& s) {
  return Bytes(s.begin(), s.end());
}

Bytes Reply(const std::string& name, std::initializer_list<std::pair<std::string, Bytes>> prms) {
  TcmdPrms p;
  for (const auto& [key, value] : prms) p[key] = value;
  return buildTcmdPrmsFrame(name, p);
}

// Answers each request with the next scripted reply; records what was sent.
class ScriptedLink : public Executor {
 public:
  std::deque<Bytes> replies;
  std::vector<Bytes> sent;
  std::vector<int> waits;
  uint64_t now = 1;

  bool isOpen() override { return true; }
  void close() override {}
  void send(const Bytes& frame) override { sent.push_back(frame); }
  void receive(int state, Icmd& command) override {
    waits.push_back(command.responseTimeout(state));
    if (replies.empty()) throw ExecResult::ErrorText("no reply", 1028, 103);
    Bytes reply = replies.front();
    // Taken off the queue before parsing, so a reply that makes the parser throw is not handed out
    // again.
    replies.pop_front();
    command.parseFrame(state, reply);
  }
  uint64_t tickCount() override { return now; }
  // Moves the fake clock instead of sleeping, so pauses cost no real time and still show in
  // tickCount.
  void sleepMs(int ms) override { now += static_cast<uint64_t>(ms); }

  // The parameters of the i-th request.
  TcmdPrms Sent(size_t i) const {
    const auto body = Tcmd::extractTcmdPrmsFrame(sent.at(i), [](int32_t p) { return ComLibException(1, p); });
    std::string name;
    TcmdPrms prms;
    Tcmd::parseTcmdPrmsFrame(sent.at(i), body, name, prms, [](int32_t p) { return ComLibException(2, p); });
    return prms;
  }
};

const Bytes kStatus5 = Text("0005:0000");
const Bytes kStatus2 = Text("0002:0000");

TEST(BaseStationCommands, ArgumentChecks) {
  ScriptedLink link;
  WKL766BM::CmdEISET eiset;
  // 2 is a number outside the allowed values, x is not a number at all, hence the two exception
  // types.
  for (const auto& [act, type] :
       {std::pair{"2", ArgException::IllegalValue}, {"x", ArgException::IllegalType}}) {
    eiset.setPrm("ACT", act);
    const ExecResult r = link.execute(eiset, 1000);
    EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
    EXPECT_EQ(r.text, "EISET.ACT");
    EXPECT_TRUE(r.values.empty());
    try {
      eiset.preExecute();
    } catch (const ArgException& e) {
      EXPECT_EQ(e.m_type, static_cast<uint32_t>(type));
    }
  }
  // Refused arguments must stop the command before a frame goes out.
  EXPECT_TRUE(link.sent.empty());

  WKL766BM::CmdEISCL eiscl;
  eiscl.setPrm("ACT", "1");
  EXPECT_NO_THROW(eiscl.preExecute());
  eiscl.setPrmBytes("DATA", Bytes(63, 0));
  EXPECT_EQ(link.execute(eiscl, 1000).text, "EISCL.DATA");
  eiscl.setPrmBytes("DATA", Bytes(64, 0));
  EXPECT_NO_THROW(eiscl.preExecute());

  try {
    WKL766BM::CmdEISOH<WKL766B::CmdGetDeviceName> empty(nullptr);
    ADD_FAILURE() << "an empty inner command was taken";
  } catch (const ArgException& e) {
    EXPECT_EQ(e.m_name, "EISOH");
    EXPECT_EQ(e.m_type, static_cast<uint32_t>(ArgException::IllegalValue));
  }
  WKL766BM::CmdEISOH<WKL766B::CmdGetDeviceName> eisoh;
  eisoh.setPrm("TIME", "65536");
  EXPECT_EQ(link.execute(eisoh, 1000).text, "EISOH.TIME");
}

TEST(BaseStationCommands, RuinfReadsItsReply) {
  ScriptedLink link;
  // For RUINF status 0002 means success and 0005 does not, the reverse of EISOH and the WKL766BM
  // EISUC below. DESC ends at its zero byte, so the x is dropped.
  link.replies = {Reply("RUINF", {{"STATUS", kStatus2},
                                  {"NAME", Text("Station")},
                                  {"DESC", Bytes{'h', 'a', 'l', 'l', 0, 'x'}},
                                  {"SER", Text("009b0001")}})};
  WKL766BW::CmdRUINF ruinf;
  EXPECT_TRUE(link.execute(ruinf, 5000).isSuccess());
  // The length 6 counts RUINF and its colon, low byte first. The last two bytes are the sum of
  // those six: 82 + 85 + 73 + 78 + 70 + 58 = 446, or 0x01BE, stored as BE 01.
  EXPECT_EQ(link.sent[0], Bytes({'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01}));
  EXPECT_TRUE(ruinf.isSuccess());
  EXPECT_EQ(ruinf.getName(), "Station");
  EXPECT_EQ(ruinf.getDesc(), "hall");
  EXPECT_EQ(ruinf.getSerial(), 0x009B0001u);
  EXPECT_EQ(ruinf.commandName(), "RUINF");

  // The same command object runs again. The exchange itself succeeds and the command's own
  // isSuccess reports the bad status; the serial number from the first run must not survive.
  link.replies = {Reply("RUINF", {{"STATUS", kStatus5}})};
  EXPECT_TRUE(link.execute(ruinf, 5000).isSuccess());
  EXPECT_FALSE(ruinf.isSuccess());
  EXPECT_EQ(ruinf.getSerial(), 0u);
}

TEST(BaseStationCommands, EisohCarriesTheDeviceNameCommand) {
  ScriptedLink link;
  WKL766BM::CmdEISOH<WKL766B::CmdGetDeviceName> eisoh;
  // The reply inside DATA is a whole frame of its own. Its length 6, low byte first, covers Unit,
  // a zero and z, and the name ends at the zero.
  Bytes inner = {0x01, 0x62, 0x06, 0x06, 0x00, 'U', 'n', 'i', 't', 0x00, 'z', 0x00, 0x00};
  link.replies = {Reply("EISOH", {{"STATUS", kStatus5}, {"DATA", inner}})};
  ASSERT_TRUE(link.execute(eisoh, 1000).isSuccess());
  EXPECT_EQ(link.Sent(0).at("DATA"), Bytes({0x01, 0x62, 0x00, 0x04, 0x00, 0, 0, 0, 0, 0xEF, 0x9C}));
  EXPECT_EQ(link.waits, std::vector<int>{300});  // the inner command's wait
  EXPECT_TRUE(eisoh.isSuccess());
  EXPECT_EQ(eisoh.inner().getDeviceName(), "Unit");

  link.replies = {Reply("EISOH", {{"STATUS", Text("0002:0000")}, {"DATA", inner}})};
  ASSERT_TRUE(link.execute(eisoh, 1000).isSuccess());
  EXPECT_FALSE(eisoh.isSuccess());
  EXPECT_EQ(eisoh.inner().getDeviceName(), "");  // cleared and left untouched
}

TEST(BaseStationCommands, DownloadExchanges) {
  const Bytes header(64, 0);
  struct Case {
    const char* what;
    std::vector<Bytes> replies;
    size_t followUps;
    size_t held;
  };
  const Bytes chunk(300, 0x11);
  // The download goes on until the bytes held reach SIZE or three follow-ups fail in a row. With
  // 1000 bytes announced, three parts give 900 and the fourth gives 1200, all of which is kept. In
  // the third case one part arrives, two fail, another part resets the count, and three more
  // failures end it with 2 x 300 = 600 bytes after 7 follow-ups. Data sent with a failed status is
  // dropped, and without SIZE there are no follow-ups.
  const Case cases[] = {
      {"1000 bytes in parts of 300",
       {Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", header}, {"SIZE", Text("1000")}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}})},
       4,
       1200},
      {"no SIZE", {Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", header}})}, 0, 0},
      {"three failures in a row",
       {Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", header}, {"SIZE", Text("900")}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}}),
        Reply("EISUC", {{"STATUS", kStatus2}, {"DATA", chunk}}), Reply("EISUC", {{"STATUS", kStatus2}}),
        Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", chunk}}), Reply("EISUC", {{"STATUS", kStatus2}}),
        Reply("EISUC", {{"STATUS", kStatus2}}), Reply("EISUC", {{"STATUS", kStatus2}})},
       7,
       600},
      {"follow-ups without data count as failed",
       {Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", header}, {"SIZE", Text("900")}}),
        Reply("EISUC", {{"STATUS", kStatus5}}), Reply("EISUC", {{"STATUS", kStatus5}}),
        Reply("EISUC", {{"STATUS", kStatus5}})},
       3,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedLink link;
    link.replies.assign(c.replies.begin(), c.replies.end());
    WKL766BM::CmdEISUC eisuc;
    eisuc.mode = 2;
    eisuc.range = 180;
    const ExecResult r = link.execute(eisuc, 0);
    // A download cut short still counts as a success here, so a caller that needs every byte has
    // to compare the bytes received with the announced size.
    EXPECT_TRUE(r.isSuccess()) << r.text;
    EXPECT_EQ(link.sent.size(), c.followUps + 1);
    EXPECT_EQ(eisuc.data().size(), c.held);
    EXPECT_EQ(eisuc.receivedBytes(), c.held);
    EXPECT_TRUE(link.replies.empty());
    EXPECT_EQ(link.Sent(0).at("MODE"), Text("2"));
    EXPECT_EQ(link.Sent(0).at("RANGE"), Text("180"));
    // Follow-ups switch to mode 9 but repeat the range, and they wait 10000 instead of 5000. The 0
    // given to execute does not shorten either wait.
    for (size_t i = 1; i < link.sent.size(); ++i) {
      EXPECT_EQ(link.Sent(i).at("MODE"), Text("9"));
      EXPECT_EQ(link.Sent(i).at("RANGE"), Text("180"));
      EXPECT_EQ(link.waits[i], 10000);
    }
    EXPECT_EQ(link.waits[0], 5000);
  }
}

TEST(BaseStationCommands, Kl366wDownloadKeepsOnlySuccessfulParts) {
  ScriptedLink link;
  const Bytes settings(38, 0);
  // This family takes 0002 as success. One failure is counted, abcd resets the count, and three
  // more failures end the download with 4 of 8 bytes. Without the reset it would stop one request
  // earlier and leave a reply over.
  link.replies = {Reply("EISUC", {{"STATUS", kStatus2}, {"DATA", settings}, {"SIZE", Text("8")}}),
                  Reply("EISUC", {{"STATUS", Text("0003:0001")}, {"DATA", Text("BAD!")}}),
                  Reply("EISUC", {{"STATUS", kStatus2}, {"DATA", Text("abcd")}}),
                  Reply("EISUC", {{"STATUS", Text("0003:0001")}, {"DATA", Text("BAD!")}}),
                  Reply("EISUC", {{"STATUS", Text("0003:0001")}}),
                  Reply("EISUC", {{"STATUS", Text("0003:0001")}})};
  KL366W::CmdEISUC eisuc;
  EXPECT_TRUE(link.execute(eisuc, 10000).isSuccess());
  EXPECT_EQ(eisuc.header(), settings);
  EXPECT_EQ(eisuc.data(), Text("abcd"));
  EXPECT_EQ(eisuc.expectedSize(), 8);
  EXPECT_TRUE(link.replies.empty());
  EXPECT_EQ(eisuc.interval(Icmd::Next), 1);
}

// A 64-byte download header.
Bytes Header(uint32_t serial, uint16_t step, uint32_t first, uint16_t dataBytes, uint8_t ch1, uint8_t ch2) {
  Bytes h(64, 0);
  h[0] = static_cast<uint8_t>(step);
  h[1] = static_cast<uint8_t>(step >> 8);
  for (int i = 0; i < 4; ++i) h[2 + i] = static_cast<uint8_t>(first >> (8 * i));
  // The fallback takes these 7200 seconds off the reply time.
  for (int i = 0; i < 4; ++i) h[12 + i] = static_cast<uint8_t>(7200u >> (8 * i));
  h[32] = static_cast<uint8_t>(dataBytes);
  h[33] = static_cast<uint8_t>(dataBytes >> 8);
  for (int i = 0; i < 4; ++i) h[36 + i] = static_cast<uint8_t>(serial >> (8 * i));
  h[42] = ch1;
  h[43] = ch2;
  return h;
}

TEST(BaseStationCommands, NewestRecordTime) {
  constexpr uint32_t kWKL764 = 92u << 17, kWKL764B = 64u << 17, kWKL767 = 97u << 17;
  constexpr int64_t kReply = 2'000'000;
  using WKL766BM::CmdEISUC;
  // Two channels of type 13 take 4 bytes a record, so 400 bytes are 100 records and the last lies
  // 99 x 60 = 5940 seconds after the first.
  EXPECT_EQ(CmdEISUC::NewestRecordTime(Header(kWKL764, 60, 1'000'000, 400, 13, 13), kReply), 1'005'940);
  EXPECT_EQ(CmdEISUC::NewestRecordTime(Header(kWKL764, 60, 1'000'000, 2, 13, 0), kReply), 1'000'000);
  // A full memory without the bit 7 mark, or no first-record time: from the reply.
  EXPECT_EQ(CmdEISUC::NewestRecordTime(Header(kWKL764B, 60, 1'000'000, 32000, 13, 0), kReply), kReply - 7200);
  EXPECT_EQ(CmdEISUC::NewestRecordTime(Header(kWKL764, 60, 0, 400, 13, 0), kReply), kReply - 7200);
  Bytes marked = Header(kWKL764B, 60, 1'000'000, 32000, 13, 0);
  // With the mark set, the 32000 bytes count as 16000 records of 2 bytes, which puts the newest
  // 15999 steps after the first.
  marked[11] = 0x80;
  EXPECT_EQ(CmdEISUC::NewestRecordTime(marked, kReply), 1'000'000 + 15999 * 60);
  // No sample size for either channel: the first record is the newest.
  EXPECT_EQ(CmdEISUC::NewestRecordTime(Header(kWKL764, 60, 1'000'000, 400, 0, 0), kReply), 1'000'000);
  // The pulse variant of the WKL767 family adds one step.
  Bytes pulse = Header(kWKL767, 10, 1'000'000, 40, 13, 0);
  // 40 bytes are 20 records of 2 bytes, normally 19 steps; the mark in byte 62 makes it 20.
  pulse[62] = 0xA5;
  EXPECT_EQ(CmdEISUC::NewestRecordTime(pulse, kReply), 1'000'000 + 20 * 10);
  // A header too short to read; WKL767 headers of any size but 64 bytes.
  EXPECT_THROW(CmdEISUC::NewestRecordTime(Bytes(40, 0), kReply), ComLibException);
  const struct {
    size_t size;
    const char* file;
    int line;
  } refusals[] = {{40, "Adapter766", 62},
                  {63, "Adapter766", 62},
                  {65, "Adapter766", 62},
                  {129, "Adapter766", 62},
                  {128, "AdapterWKL764Recv", 65}};
  for (const auto& r : refusals) {
    Bytes h = Header(kWKL767, 10, 1'000'000, 40, 13, 0);
    // Cutting to 40 bytes still keeps the serial number at 36 to 39, so the model can be read even
    // from the shortest header.
    h.resize(r.size);
    try {
      CmdEISUC::NewestRecordTime(h, kReply);
      ADD_FAILURE() << r.size;
    } catch (const quorvel::detail::SeriousError& e) {
      EXPECT_EQ(e.file, r.file) << r.size;
      EXPECT_EQ(e.line, r.line) << r.size;
    }
  }
  Bytes long764 = Header(kWKL764, 60, 1'000'000, 2, 13, 0);
  long764.resize(128);
  EXPECT_EQ(CmdEISUC::NewestRecordTime(long764, kReply), 1'000'000);
  Bytes long767 = Header(kWKL767, 10, 1'000'000, 40, 13, 0);
  long767.resize(128);

  // Through the executor the broken header is a result, not a crash.
  ScriptedLink link;
  link.replies = {Reply("EISUC", {{"STATUS", kStatus5}, {"DATA", long767}})};
  CmdEISUC eisuc;
  const ExecResult r = link.execute(eisuc, 0);
  EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
  // A header refused while the reply is handled gives one value, 9999, while the refused arguments
  // in the first test give none.
  EXPECT_EQ(r.values, std::vector<uint32_t>{9999});
}

}  // namespace
