#include <gtest/gtest.h>

#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/display/DisplayLogger.h"
#include "sim/packetusb/PacketLogger.h"

namespace quorvel::sim {
namespace {

// A long run keeps only the newest events, so memory stays flat however many
// downloads a simulated logger serves.
TEST(SimTranscript, KeepsTheNewestEventsUpToItsLimit) {
  PacketLoggerConfig config;
  config.serial = 0x0C1A0039;
  config.samples = PacketLogger::MakeSamples(3, 10);
  PacketLogger logger(config);
  ASSERT_TRUE(logger.Open());
  const int32_t receives = static_cast<int32_t>(VendorDevice::kTranscriptLimit) + 900;
  uint8_t buffer[64];
  int32_t size = 0;
  for (int32_t k = 1; k <= receives; ++k) logger.Receive(buffer, &size, 0, k);  // nothing queued: at once
  logger.Close();

  const std::vector<Event> events = logger.Transcript();
  ASSERT_EQ(events.size(), VendorDevice::kTranscriptLimit);
  EXPECT_EQ(events.back().kind, Event::kClose);
  const Event& oldest = events.front();
  EXPECT_EQ(oldest.kind, Event::kReceive);
  EXPECT_EQ(oldest.value, receives + 2 - static_cast<int32_t>(VendorDevice::kTranscriptLimit));
  logger.ClearTranscript();
  EXPECT_TRUE(logger.Transcript().empty());
}

// The same bound for the display loggers' frames and the collector-family
// loggers' requests.
TEST(SimTranscript, DisplayAndCollectorLoggersKeepTheirNewestFramesToo) {
  DisplayLoggerConfig displayConfig;
  displayConfig.serial = 96u << 17 | 0x42;
  DisplayLogger display(displayConfig);
  ASSERT_TRUE(display.Open(19200));
  const size_t frames = DisplayLogger::kTranscriptLimit + 10;
  for (size_t i = 0; i < frames; ++i) {
    // A table read of block i % 3: SOH, command, block, length 2, data, byte sum.
    std::vector<uint8_t> f = {0x01, 0x40, static_cast<uint8_t>(i % 3), 2, 0, 0, 0};
    uint32_t sum = 0;
    for (uint8_t b : f) sum += b;
    f.push_back(static_cast<uint8_t>(sum));
    f.push_back(static_cast<uint8_t>(sum >> 8));
    ASSERT_TRUE(display.Write(f.data(), f.size()));
    display.Purge(0);  // the replies are of no matter here
  }
  const auto seen = display.Transcript();
  ASSERT_EQ(seen.size(), DisplayLogger::kTranscriptLimit);
  EXPECT_EQ(seen.back().subCode, (frames - 1) % 3);
  EXPECT_EQ(seen.front().subCode, 10 % 3);

  CollectorLoggerConfig collectorConfig;
  collectorConfig.serial = 0x11223344;
  CollectorLogger collector(collectorConfig);
  for (size_t i = 0; i < CollectorLogger::kReceivedLimit + 7; ++i) {
    LoggerFrame request;
    request.command = 0x35;
    request.sub = static_cast<uint8_t>(i);
    collector.Handle(request);
  }
  const auto received = collector.Received();
  ASSERT_EQ(received.size(), CollectorLogger::kReceivedLimit);
  EXPECT_EQ(received.front().sub, static_cast<uint8_t>(7));
  EXPECT_EQ(received.back().sub, static_cast<uint8_t>(CollectorLogger::kReceivedLimit + 6));
}

}  // namespace
}  // namespace quorvel::sim
