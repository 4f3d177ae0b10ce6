#include <gtest/gtest.h>

#include "sim/PacketLogger.h"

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

}  // namespace
}  // namespace quorvel::sim
