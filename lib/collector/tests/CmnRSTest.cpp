// The common RS-232C transport over a scripted port on virtual time: the one
// port per process, the baud rate in full, the paced write and the read's
// idle arithmetic.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <vector>

#include "lib/collector/QvW7_CmnRSDLL.h"
#include "lib/collector/SerialPort.h"
#include "platform/Clock.h"

namespace {

using quorvel::collector::LineSettings;
using quorvel::collector::OpenResult;
using quorvel::collector::SerialPort;

constexpr uint16_t kPort = 9;

// What the far end sends, and when (protocol time).
struct Line {
  std::deque<std::pair<int64_t, std::vector<uint8_t>>> incoming;
  LineSettings settings;
  int32_t transmitQueued = 0;
  int32_t reads = 0;
  int32_t purges = 0;
  std::vector<uint8_t> written;
  void At(int64_t delayMs, std::vector<uint8_t> bytes) {
    incoming.emplace_back(quorvel::platform::ClockMillis() + delayMs, std::move(bytes));
  }
};

class TimedPort : public SerialPort {
 public:
  explicit TimedPort(std::shared_ptr<Line> line) : line_(std::move(line)) {}
  int32_t Read(uint8_t* buffer, int32_t n) override {
    ++line_->reads;
    int32_t got = 0;
    while (got < n && !line_->incoming.empty() &&
           line_->incoming.front().first <= quorvel::platform::ClockMillis()) {
      auto& bytes = line_->incoming.front().second;
      while (got < n && !bytes.empty()) {
        buffer[got++] = bytes.front();
        bytes.erase(bytes.begin());
      }
      if (bytes.empty()) line_->incoming.pop_front();
    }
    return got;
  }
  int32_t Write(const uint8_t* bytes, int32_t n) override {
    line_->written.insert(line_->written.end(), bytes, bytes + n);
    return n;
  }
  bool Purge(bool, bool) override {
    ++line_->purges;
    return true;
  }
  int32_t TransmitQueued() override { return line_->transmitQueued; }
  bool GetLine(LineSettings* settings) override {
    *settings = line_->settings;
    return true;
  }
  bool SetLine(const LineSettings& settings) override {
    line_->settings = settings;
    return true;
  }
  bool Close() override { return true; }

 private:
  std::shared_ptr<Line> line_;
};

class CmnRSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    line = std::make_shared<Line>();
    quorvel::collector::SetSerialOpener(
        [this](uint16_t number, uint32_t baud, OpenResult* result) -> std::unique_ptr<SerialPort> {
          if (number != kPort) {
            *result = OpenResult::kMissing;
            return nullptr;
          }
          line->settings = LineSettings{};
          line->settings.baudRate = baud;
          *result = OpenResult::kOk;
          return std::make_unique<TimedPort>(line);
        });
  }
  void TearDown() override {
    QvW7RS_WKLCloseComm();
    quorvel::collector::SetSerialOpener({});
  }
  int64_t Waited() const { return quorvel::platform::VirtualMillis() - mark_; }
  void Mark() { mark_ = quorvel::platform::VirtualMillis(); }

  quorvel::platform::ScopedTimeScale scale{0};
  std::shared_ptr<Line> line;
  int64_t mark_ = 0;
};

TEST_F(CmnRSTest, OnePortPerProcessAtItsFullBaudRate) {
  EXPECT_EQ(QvW7RS_WKLOpenComm(kPort + 1, 8192, 8192, 19200), -109);  // no such port: nothing kept
  EXPECT_EQ(QvW7RS_WKLWriteComm(reinterpret_cast<const uint8_t*>("x"), 1), -107);
  ASSERT_EQ(QvW7RS_WKLOpenComm(kPort, 8192, 8192, 38400), 1);
  EXPECT_EQ(line->settings.baudRate, 38400u);
  EXPECT_EQ(line->settings.dataBits, 8);
  EXPECT_EQ(line->settings.parity, 0);
  EXPECT_FALSE(line->settings.parityCheck);
  // The same port again: 1, and the first baud rate stays.
  EXPECT_EQ(QvW7RS_WKLOpenComm(kPort, 8192, 8192, 2400), 1);
  EXPECT_EQ(line->settings.baudRate, 38400u);
  // Another port while this one is open is not reported as opened.
  EXPECT_EQ(QvW7RS_WKLOpenComm(kPort + 1, 8192, 8192, 2400), -109);
  EXPECT_EQ(QvW7RS_WKLFlushComm(2), 2);
  EXPECT_EQ(QvW7RS_WKLFlushComm(0), 1);
  EXPECT_NE(QvW7RS_WKLCloseComm(), 0);
  EXPECT_EQ(QvW7RS_WKLCloseComm(), 0);
  EXPECT_EQ(QvW7RS_WKLFlushComm(1), 0);
  ASSERT_EQ(QvW7RS_WKLOpenComm(kPort, 8192, 8192, 115200), 1);
  EXPECT_EQ(line->settings.baudRate, 115200u);  // not cut to 16 bits
}

TEST_F(CmnRSTest, TheWriteWaitsForRoomInTheTransmitWindowAndGivesUp) {
  ASSERT_EQ(QvW7RS_WKLOpenComm(kPort, 8192, 8192, 19200), 1);
  const std::vector<uint8_t> bytes(1025, 0x0D);
  EXPECT_EQ(QvW7RS_WKLWriteComm(bytes.data(), 1025), -107);  // more than the window: refused at once
  line->transmitQueued = 1004;
  EXPECT_EQ(QvW7RS_WKLWriteComm(bytes.data(), 20), 20);
  line->transmitQueued = 1010;
  quorvel::platform::ScopedVirtualClock clock;  // the time-out counts pauses alone, whatever the load
  Mark();
  EXPECT_EQ(QvW7RS_WKLWriteComm(bytes.data(), 20), -107);  // never drains: ends after the write time-out
  EXPECT_EQ(Waited(), 1000);
}

TEST_F(CmnRSTest, TheReadCountsOnlyQuietPassesTowardsItsTimeOut) {
  ASSERT_EQ(QvW7RS_WKLOpenComm(kPort, 8192, 8192, 19200), 1);
  uint8_t buffer[32];
  // A total time-out not above the interval: one read after the first pause.
  line->reads = 0;
  Mark();
  EXPECT_EQ(QvW7RS_WKLReadComm(100, buffer, 4, 100), 0);
  EXPECT_EQ(line->reads, 1);
  EXPECT_EQ(Waited(), 100);
  EXPECT_GE(line->purges, 1);  // a timed-out read purges the port

  // A reply trickling in 2 bytes every 100 ms completes after 1 s though the
  // total time-out is 300 ms.
  for (int i = 0; i < 10; ++i)
    line->At(100 * (i + 1), {static_cast<uint8_t>(2 * i), static_cast<uint8_t>(2 * i + 1)});
  Mark();
  EXPECT_EQ(QvW7RS_WKLReadComm(300, buffer, 20, 100), 1);
  EXPECT_EQ(Waited(), 1000);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buffer[i], i);

  // Nothing arrives: the idle time reaches the total time-out.
  Mark();
  EXPECT_EQ(QvW7RS_WKLReadComm(1000, buffer, 4, 100), 0);
  EXPECT_EQ(Waited(), 1000);
  // A read of 0 bytes never completes: 0 after its time-out.
  Mark();
  EXPECT_EQ(QvW7RS_WKLReadComm(500, buffer, 0, 100), 0);
  EXPECT_EQ(Waited(), 500);
}

}  // namespace
