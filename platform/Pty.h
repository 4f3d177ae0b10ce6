// A pseudo-terminal pair: the slave is a tty device that any program opens
// like a serial port; the owner talks to that program through the master.
// Tests and the simulators serve simulated serial devices on it, so that the
// real serial backend runs on real descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/Export.h"

namespace quorvel::platform {

class QV_PLATFORM_API PtyPair {
 public:
  // Opens the pair; the slave starts in raw mode.
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool IsOpen() const;
  const std::string& SlavePath() const { return slavePath_; }
  // What the slave's holder wrote, waiting up to `timeoutMs`: 0..max bytes
  // (0 also while nobody holds the slave), -1 once the master is closed.
  int32_t Read(uint8_t* buffer, size_t max, int32_t timeoutMs);
  // Sends all bytes to the slave's holder; false once closed or on failure.
  bool Write(const uint8_t* bytes, size_t count);
  // Closes the master: the slave's holder sees the line hang up.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string slavePath_;
};

}  // namespace quorvel::platform
