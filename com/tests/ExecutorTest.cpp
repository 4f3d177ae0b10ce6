/*
 * Runs Executor::execute against a transport with a virtual clock and a command that follows a
 * script, then compares the result and the recorded traffic. In each exchange the command builds a
 * request, the transport stores it, and receive hands a reply straight back to the command's
 * parseFrame. Between exchanges the executor looks for a stop request and for the deadline, and
 * most tests place one of these at a chosen reply. The expected numbers depend on the clock
 * starting at 1000 and on the cost of each reply and pause. Separate tests cover the result and
 * exception texts, frame padding, a stop from a second thread and the sized field.
 */
#include "com/Executor.h"
#include "com/FuncSizedField.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <thread>

using namespace quorvel::com;

namespace {

// Transport with a virtual clock: every reply costs replyMs, every pause its
// length. Sent frames are recorded; a hook runs before each reply so a test
// can raise a stop request "while the reply is awaited".
class FakeTransport : public Executor {
 public:
  bool open = true;
  // Starts away from zero because a deadline of 0 stands for none. The moments worked out in the
  // tests, such as 1010 and 1025, count from here.
  uint64_t now = 1000;
  int replyMs = 10;
  std::vector<Bytes> sent;
  std::vector<int> slept;
  std::function<void(int state)> beforeReply;

  bool isOpen() override { return open; }
  void close() override { open = false; }
  void send(const Bytes& frame) override { sent.push_back(frame); }
  void receive(int state, Icmd& command) override {
    // The hook runs before the clock moves and before the reply is parsed. A stop raised in it is
    // therefore already set at the check that follows this reply.
    if (beforeReply) beforeReply(state);
    now += replyMs;
    command.parseFrame(state, Bytes{static_cast<uint8_t>(state)});
  }
  uint64_t tickCount() override { return now; }
  // Nobody waits: the pause is noted and added to the clock, so long pauses cost no test time but
  // still count against the deadline.
  void sleepMs(int ms) override {
    slept.push_back(ms);
    now += ms;
  }
};

// Command of `exchanges` replies (and `abortReplies` replies after an abort
// request); records the states of the requests and replies it saw.
class ScriptedCmd : public Icmd {
 public:
  int exchanges = 1;
  bool abortable = false;
  int abortReplies = 1;
  int pause = 5;
  std::function<void(int state, int replyNo)> onParse;
  std::function<void()> onPreExecute;

  std::vector<int> requests;
  std::vector<int> replies;
  int clears = 0;
  int posts = 0;

  // Makes execute call preExecute, without which the onPreExecute hook would have no effect.
  ScriptedCmd() { checkArguments = true; }

  void preExecute() override {
    if (onPreExecute) onPreExecute();
  }
  // Resets what belongs to one run, including the abort state, so the same object can be executed
  // again. The counters clears and posts are left alone, because tests read them across runs.
  void clear() override {
    ++clears;
    requests.clear();
    replies.clear();
    aborting = false;
    abortSeen = 0;
  }
  void postExecute() override { ++posts; }
  Bytes makeRequest(int kind) override {
    requests.push_back(kind);
    // From here on needNext counts replies against abortReplies and no longer against exchanges.
    if (kind == Abort) aborting = true;
    return Bytes(3, static_cast<uint8_t>(kind));
  }
  void parseFrame(int state, const Bytes&) override {
    replies.push_back(state);
    if (aborting) ++abortSeen;
    // The reply is recorded before the hook runs, so the hook sees numbers from 1, and a reply
    // whose hook throws is still in the list.
    if (onParse) onParse(state, static_cast<int>(replies.size()));
  }
  bool canAbort() override { return abortable; }
  bool needNext(int) override {
    if (aborting) return abortSeen < abortReplies;
    return static_cast<int>(replies.size()) < exchanges;
  }
  int interval(int) override { return pause; }
  int responseTimeout(int) override { return 1000; }
  bool isSuccess() override { return true; }

 private:
  bool aborting = false;
  int abortSeen = 0;
};

struct Outcome {
  int32_t kind;
  std::vector<uint32_t> values;
  std::string text;
};

// Checks what holds for each ExecResult: m_code repeats the kind, m_subcode is 0, and what() gives
// the same text as the field.
void ExpectResult(const ExecResult& r, const Outcome& o) {
  EXPECT_EQ(r.kind, o.kind);
  EXPECT_EQ(r.m_code, o.kind);
  EXPECT_EQ(r.m_subcode, 0);
  EXPECT_EQ(r.values, o.values);
  EXPECT_EQ(r.text, o.text);
  EXPECT_EQ(std::string(r.what()), o.text);
}

}  // namespace

// Zero arguments do not become values: ErrorText("bad", 0, 103) holds just {103}, while 1010 and
// 101 are both kept in that order.
TEST(ComExecResult, MakersKindsTextsAndValues) {
  struct Case {
    ExecResult r;
    Outcome o;
  };
  const Case cases[] = {
      {ExecResult::Success(), {0, {}, ""}},
      {ExecResult::NotOpen(), {1, {}, ""}},
      {ExecResult::NotOpen(1010), {1, {1010}, ""}},
      {ExecResult::Timeout(), {3, {}, "timeout"}},
      {ExecResult::Cancel(), {4, {}, "cancel"}},
      {ExecResult::Error(0), {5, {}, ""}},
      {ExecResult::Error(201), {5, {201}, ""}},
      {ExecResult::ErrorText("bad", 0, 103), {5, {103}, "bad"}},
      {ExecResult::ErrorText("bad", 1010, 101), {5, {1010, 101}, "bad"}},
      {ExecResult::OpenError(0), {7, {}, ""}},
      {ExecResult::OpenError(5101), {7, {5101}, ""}},
      {ExecResult::AuthRequired(), {8, {5110}, ""}},
      {ExecResult::AuthError(), {8, {}, "errorAuth"}},
      {ExecResult(6, "x", 0, 0), {6, {}, "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.o.kind);
    ExpectResult(c.r, c.o);
  }
  EXPECT_EQ(ExecResult::Timeout().toString(), "ComLibException m_code=3 m_subcode=0");
  EXPECT_TRUE(ExecResult::Success().isSuccess());
  // There is one value here, 103 at index 0. Reading past the end gives 0, so callers need not
  // check the count first.
  EXPECT_EQ(ExecResult::ErrorText("", 0, 103).value(1), 0u);
}

TEST(ComExecResult, ExceptionTexts) {
  // The sub-code is shown when it is not zero; the next line has (3) alone. A text given at
  // construction takes the place of both numbers.
  EXPECT_STREQ(ComLibException(4, 2).what(), "ComLibException (4,2)");
  EXPECT_STREQ(ComLibException(3, 0).what(), "ComLibException (3)");
  EXPECT_STREQ(ComLibException(-7, "link lost").what(), "link lost");
  EXPECT_EQ(ComLibException(4, 2).toString(), "ComLibException m_code=4 m_subcode=2");

  struct Case {
    uint32_t type;
    int32_t code;
    const char* what;
    const char* toString;
  };
  const Case cases[] = {
      {0, 0, "NotFound \"EISET.ACT\"", "ArgException m_type=NotFound m_name=EISET.ACT m_code=0"},
      {1, 0, "NotNeed \"EISET.ACT\"", "ArgException m_type=NotNeed m_name=EISET.ACT m_code=0"},
      {2, 7, "IllegalType \"EISET.ACT\" (7)", "ArgException m_type=IllegalType m_name=EISET.ACT m_code=7"},
      {3, 0, "IllegalValue \"EISET.ACT\"", "ArgException m_type=IllegalValue m_name=EISET.ACT m_code=0"},
      {4, 0, "IllegalSettings \"EISET.ACT\"",
       "ArgException m_type=IllegalSettings m_name=EISET.ACT m_code=0"},
      {5, 0, "Logic \"EISET.ACT\"", "ArgException m_type=Logic m_name=EISET.ACT m_code=0"},
      {9, -2, "Unkown(9) \"EISET.ACT\" (-2)", "ArgException m_type=Unkown(9) m_name=EISET.ACT m_code=-2"},
  };
  for (const auto& c : cases) {
    // what() leaves out a code of 0 but shows others, negative ones included, while toString
    // always has m_code. A type outside the known range is printed with its number and does not
    // fail.
    const ArgException e(c.code, c.type, "EISET.ACT");
    EXPECT_STREQ(e.what(), c.what);
    EXPECT_EQ(e.toString(), c.toString);
  }

  // A condition that holds must pass without an exception; the failing calls below show that the
  // functor decides which type is thrown.
  CheckArg(true, ArgException::IllegalValueFunctor("EISCL.DATA", 0));
  try {
    CheckArg(false, ArgException::IllegalTypeFunctor("EISCL.DATA", 0));
    FAIL() << "no throw";
  } catch (const ArgException& e) {
    EXPECT_EQ(e.m_type, ArgException::IllegalType);
    EXPECT_EQ(e.m_name, "EISCL.DATA");
  }
  EXPECT_THROW(CheckArg(false, ArgException::IllegalValueFunctor("X", 0)), ArgException);
}

TEST(ComExecutor, MultiExchangeRunsToTheEndAndPacesFollowUps) {
  FakeTransport t;
  ScriptedCmd cmd;
  cmd.exchanges = 4;
  cmd.pause = 250;
  // Time-out 0: no deadline even though the run takes far longer than any limit.
  const ExecResult r = t.execute(cmd, 0);
  ExpectResult(r, {0, {}, ""});
  EXPECT_EQ(cmd.requests, (std::vector<int>{0, 1, 1, 1}));
  EXPECT_EQ(cmd.replies, (std::vector<int>{0, 1, 1, 1}));
  // Four exchanges have three pauses, since the first request goes out at once. The pause comes
  // before a follow-up, and none is spent after the last reply.
  EXPECT_EQ(t.slept, (std::vector<int>{250, 250, 250}));
  EXPECT_EQ(t.sent.size(), 4u);
  EXPECT_EQ(cmd.posts, 1);
  EXPECT_EQ(t.deadline, 0u);

  // The same object runs again: clear is called first, everything repeats.
  EXPECT_EQ(t.execute(cmd, 0).kind, 0);
  EXPECT_EQ(cmd.clears, 2);
  // Four and not eight, because clear emptied the list between the runs.
  EXPECT_EQ(cmd.replies.size(), 4u);
}

TEST(ComExecutor, DeadlineIsCheckedBetweenExchangesOnly) {
  struct Case {
    int exchanges;
    int32_t timeout;
    int32_t kind;
    size_t sent;
  };
  // Each exchange costs 10 ms of reply plus 5 ms of pause.
  const Case cases[] = {
      {1, 1, 0, 1},                   // single exchange: never checked, even when it overruns
      {3, 100, 0, 3}, {3, 12, 3, 2},  // checks at 1010 (passes) and 1025 (past 1012)
      {5, 20, 3, 2},                  // past the deadline at the second check
      {5, -1, 3, 1},                  // a negative time-out has already passed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeout);
    FakeTransport t;
    ScriptedCmd cmd;
    cmd.exchanges = c.exchanges;
    // With 3 exchanges and a time-out of 12, the first reply comes at 1010, the pause ends at 1015
    // and the second reply comes at 1025. That is past 1012, so two frames were sent. With 100 the
    // third reply comes at 1040, well inside 1100.
    const ExecResult r = t.execute(cmd, c.timeout);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(t.sent.size(), c.sent);
    if (c.kind == 3) {
      EXPECT_EQ(r.text, "timeout");
      // postExecute is kept for runs that succeed, so a timed-out command must not reach it.
      EXPECT_EQ(cmd.posts, 0);
    }
  }
}

TEST(ComExecutor, StopRequestAndAbort) {
  struct Case {
    const char* name;
    bool abortable;
    bool atOnce;
    int abortReplies;
    std::vector<int> requests;  // kinds requested
    std::vector<int> replies;   // states of the replies parsed
  };
  // The stop arrives while the second reply is awaited; it is seen at the
  // check after that reply.
  const Case cases[] = {
      {"cannot abort", false, false, 1, {0, 1}, {0, 1}},
      {"cannot abort, at once", false, true, 1, {0, 1}, {0, 1}},
      {"abort, at once: one abort exchange", true, true, 3, {0, 1, 2}, {0, 1, 2}},
      {"abort with follow-ups", true, false, 3, {0, 1, 2, 1, 1}, {0, 1, 2, 1, 1}},
      {"abort with one reply", true, false, 1, {0, 1, 2}, {0, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport t;
    ScriptedCmd cmd;
    cmd.exchanges = 10;
    cmd.abortable = c.abortable;
    cmd.abortReplies = c.abortReplies;
    int replies = 0;
    t.beforeReply = [&](int) {
      // Raised on the second reply alone. The abort's replies pass through this hook as well and
      // would otherwise repeat the request.
      if (++replies == 2) t.requestStop(c.atOnce);
    };
    const ExecResult r = t.execute(cmd, 0);
    ExpectResult(r, {4, {}, "cancel"});
    // Request kinds are 0 for first, 1 for next and 2 for abort. Three abort replies give 0, 1, 2,
    // 1, 1: the abort and two follow-ups. With atOnce the follow-ups are dropped, although the
    // command still wants them.
    EXPECT_EQ(cmd.requests, c.requests);
    EXPECT_EQ(cmd.replies, c.replies);
    EXPECT_EQ(cmd.posts, 0);
  }
}

TEST(ComExecutor, DeadlineDuringAbortEndsAsTimeout) {
  FakeTransport t;
  ScriptedCmd cmd;
  cmd.exchanges = 10;
  cmd.abortable = true;
  cmd.abortReplies = 5;
  cmd.pause = 100;
  t.beforeReply = [&](int state) {
    if (state == Icmd::First) t.requestStop(false);
  };
  // First reply at 1010 (stop seen, abort sent, reply at 1020), first abort
  // follow-up check at 1020 passes, the next one at 1130 is past 1050.
  const ExecResult r = t.execute(cmd, 50);
  // The time-out replaces the cancel result once the abort itself runs too long. The abort request
  // had gone out without the 100 ms pause, which applies to its follow-ups.
  EXPECT_EQ(r.kind, 3);
  EXPECT_EQ(cmd.requests, (std::vector<int>{0, 2, 1}));
}

TEST(ComExecutor, StopBeforeExecutionIsForgottenButAtOnceKept) {
  FakeTransport t;
  t.requestStop(true);
  ScriptedCmd cmd;
  cmd.exchanges = 3;
  EXPECT_EQ(t.execute(cmd, 0).kind, 0);
  // execute drops an earlier stop request when it starts, so all three exchanges run. The at-once
  // flag stays set but stops nothing without a request beside it.
  EXPECT_FALSE(t.stopRequested.load());
  EXPECT_TRUE(t.stopAtOnce.load());
}

TEST(ComExecutor, FailuresBecomeResults) {
  struct Case {
    const char* name;
    std::function<void()> thrower;  // thrown from the second reply's parse
    Outcome o;
  };
  const Case cases[] = {
      {"ExecResult kept", [] { throw ExecResult::ErrorText("sum", 202, 0); }, {5, {202}, "sum"}},
      {"frame check", [] { throw ComLibException(2, 5); }, {5, {2}, ""}},
      {"argument", [] { throw ArgException(0, ArgException::NotFound, "EISET.ACT"); }, {5, {}, "EISET.ACT"}},
      {"foreign", [] { throw std::out_of_range("x"); }, {5, {9999}, ""}},
      {"not an exception", [] { throw 42; }, {5, {9999}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTransport t;
    ScriptedCmd cmd;
    cmd.exchanges = 3;
    cmd.onParse = [&](int, int n) {
      if (n == 2) c.thrower();
    };
    // A ComLibException passes on its code as the value and loses its sub-code, so (2, 5) becomes
    // {2}. An ArgException is reduced to the argument's name. Anything else, even a thrown int,
    // becomes 9999, so no exception leaves execute.
    ExpectResult(t.execute(cmd, 0), c.o);
    EXPECT_EQ(cmd.replies.size(), 2u);  // keeps what it parsed so far
    EXPECT_EQ(cmd.posts, 0);
    // The executor stays usable.
    cmd.onParse = nullptr;
    EXPECT_EQ(t.execute(cmd, 0).kind, 0);
  }
}

TEST(ComExecutor, NothingIsSentWhenClosedOrArgumentsAreBad) {
  FakeTransport t;
  t.open = false;
  ScriptedCmd cmd;
  ExpectResult(t.execute(cmd, 0), {1, {}, ""});
  EXPECT_TRUE(t.sent.empty());
  // The link is checked before the command is touched, so results of an earlier run are still
  // there after a call on a closed executor.
  EXPECT_EQ(cmd.clears, 0);

  t.open = true;
  cmd.onPreExecute = [] { throw ArgException(0, ArgException::IllegalValue, "EISCL.DATA"); };
  ExpectResult(t.execute(cmd, 0), {5, {}, "EISCL.DATA"});
  // Arguments are checked before the first request is sent, so a bad one causes no traffic.
  EXPECT_TRUE(t.sent.empty());

  // Without checkArguments the check is not run.
  cmd.checkArguments = false;
  // The throwing hook is still installed, so success proves that preExecute was not called.
  EXPECT_EQ(t.execute(cmd, 0).kind, 0);
}

TEST(ComExecutor, FramePadding) {
  FakeTransport t;
  struct Case {
    size_t in;
    bool pad;
    size_t out;
  };
  const Case cases[] = {
      {0, true, 0},     {63, true, 63},   {64, true, 65},  {65, true, 65},
      {128, true, 129}, {192, true, 193}, {64, false, 64},
  };
  // A frame whose length is a multiple of 64, other than 0, gets one zero byte: 64 becomes 65 and
  // 128 becomes 129. Other lengths stay as they are, and so does 64 when padding is off.
  for (const auto& c : cases) {
    t.padFrames = c.pad;
    const Bytes out = t.adjustFrame(Bytes(c.in, 0xAB));
    EXPECT_EQ(out.size(), c.out) << c.in;
    if (c.out > c.in) {
      EXPECT_EQ(out.back(), 0x00);
    }
  }

  // The padding applies to what is sent, on every request kind.
  class BigCmd : public ScriptedCmd {
    Bytes makeRequest(int kind) override {
      // Called for its bookkeeping only. Its 3-byte frame is thrown away, because just a 64-byte
      // one brings the padding into play.
      ScriptedCmd::makeRequest(kind);
      return Bytes(64, 1);
    }
  } cmd;
  cmd.exchanges = 2;
  t.padFrames = true;
  EXPECT_EQ(t.execute(cmd, 0).kind, 0);
  ASSERT_EQ(t.sent.size(), 2u);
  EXPECT_EQ(t.sent[0].size(), 65u);
  EXPECT_EQ(t.sent[1].size(), 65u);
}

// A stop raised by another thread while a long command runs on the real
// clock: it is seen at the next check point.
TEST(ComExecutor, StopFromAnotherThread) {
  // Leaves tickCount and sleepMs as Executor defines them, so this test runs on the real clock.
  class RealClock : public Executor {
   public:
    // Atomic because the second thread reads it while the command is running.
    std::atomic<int> replies{0};
    bool isOpen() override { return true; }
    void close() override {}
    void send(const Bytes&) override {}
    void receive(int state, Icmd& command) override {
      command.parseFrame(state, {});
      replies.fetch_add(1);
    }
  } t;
  ScriptedCmd cmd;
  cmd.exchanges = 1 << 30;
  cmd.abortable = true;
  cmd.abortReplies = 1 << 30;  // only stopAtOnce can end the abort loop
  cmd.pause = 0;
  std::thread stopper([&] {
    while (t.replies.load() < 50) std::this_thread::yield();
    t.requestStop(true);
  });
  const ExecResult r = t.execute(cmd, 0);
  stopper.join();
  EXPECT_EQ(r.kind, 4);
  // Nothing follows the abort request, although the command would accept many more abort replies.
  EXPECT_EQ(cmd.requests.back(), Icmd::Abort);
}

TEST(ComFuncSizedField, NeedsPlaceAndCheck) {
  const uint8_t block[4] = {0, 7, 0, 0};
  const FuncSizedField field(
      block + 1, [](uint8_t b) { return b < 10; }, 9999);
  // The field points into the caller's block, one byte in, and reads the 7 there. The check
  // accepts values under 10, so it is valid.
  EXPECT_EQ(field.width(), 1);
  EXPECT_EQ(field.value(), 7);
  EXPECT_TRUE(field.isValid());
  struct Case {
    const uint8_t* place;
    FuncSizedField::Check check;
  };
  // Each case has one of the two pointers missing, and either is enough for the constructor to
  // refuse.
  const Case bad[] = {{nullptr, [](uint8_t) { return true; }}, {block, nullptr}};
  for (const auto& c : bad) {
    try {
      FuncSizedField f(c.place, c.check, 9999);
      FAIL() << "no throw";
    } catch (const ComLibException& e) {
      // The last constructor argument is the code to throw with, so the caller chooses how a
      // missing place or check is reported.
      EXPECT_EQ(e.m_code, 9999);
      EXPECT_EQ(e.m_subcode, 0);
    }
  }
}
