#pragma once
// The base-station transport: runs T-frame commands over a link of the
// base-station link library, opened by the station's serial number.

#include "com/Executor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace quorvel::com::WKL766 {

// A library result as an execution result: 0 or more passes (Success); a
// negative result becomes ErrorText("<function> : <NAME>(<result>)", code,
// context), the code 1010 to 1030 by the library's table, 1099 for others.
ExecResult MapLibraryResult(int32_t result, const std::string& function, uint32_t context);

class Executor766 : public Executor {
 public:
  static constexpr uint32_t kContextOpen = 101;
  static constexpr uint32_t kContextSend = 102;
  static constexpr uint32_t kContextReceive = 103;

  Executor766() = default;
  ~Executor766() override;  // closes an open link

  // Opens the link once; the mapped library failure is returned, not thrown.
  ExecResult open(uint32_t serial);
  bool isOpen() override;
  void close() override;
  // Clears both port buffers, then sends the frame; a failure throws.
  void send(const Bytes& frame) override;
  // One T frame within the command's reply wait (whole seconds; below one
  // second the library's own default).
  void receive(int state, Icmd& command) override;

 protected:
  // The platform's protocol clock: follow-up pauses follow a test's time scale.
  uint64_t tickCount() override;
  void sleepMs(int ms) override;

 private:
  std::atomic<uint32_t> m_linkId{0};
  std::unique_ptr<uint8_t[]> m_receiveArea;
  Bytes m_frame;  // the reply handed to the command, its memory kept from one reply to the next
};

}  // namespace quorvel::com::WKL766
