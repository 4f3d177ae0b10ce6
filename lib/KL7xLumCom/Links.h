// The two optical cables as the exports use them: the serial cable on the
// common RS-232C transport (one port per process, opened with the stored
// port and baud) and the USB cable on the common USB transport (opened and
// closed around every packet exchange), with the steps of a framed exchange
// on each.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "lib/KL7xLumCom/Protocol.h"

namespace quorvel::kl7x {

// ---------------------------------------------------------------- serial cable

namespace serial {

constexpr int32_t kQueueSize = 8192;
constexpr int32_t kPollMs = 10;

// Opens the stored port at the stored baud; an open port is kept as it is.
bool Open();
void Close();
// Purges both queues and writes the bytes: true when some were written.
bool Send(const uint8_t* bytes, size_t n);
// Reads exactly n bytes within timeoutMs, polling every pollMs.
bool Receive(uint8_t* buffer, size_t n, int32_t timeoutMs, int32_t pollMs = kPollMs);
// The wake byte: 20 ms pause, open, 0x00, 20 ms pause; the port stays open,
// and is closed when this fails.
bool Wake();

// First step of a framed exchange: (the wake byte,) the request frame and the
// 5-byte head within timeoutMs. The port stays open on success and is
// closed on failure (except when it could not be opened).
bool Request(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data, int32_t timeoutMs, bool wake,
             ReplyHead* head);
// Second step: the head's length of data bytes and the sum, checked and
// unpacked into out. The port is closed on failure.
bool Collect(const FramedCommand& command, const ReplyHead& head, int32_t timeoutMs, void* out);
// Both steps of a command, whatever status the head carries, closing the
// port afterwards unless keepOpen.
bool Exchange(const FramedCommand& command, uint8_t sub, const std::vector<uint8_t>& data, int32_t timeoutMs,
              void* out, bool wake = true, bool keepOpen = false);

}  // namespace serial

// ---------------------------------------------------------------- USB cable

namespace usb {

// Cable commands.
constexpr uint8_t kInit = 0x06;
constexpr uint8_t kInfo = 0x01;
constexpr uint8_t kCode = 0x35;
constexpr uint8_t kRemote = 0x02;
constexpr uint8_t kIrDA = 0x03;
constexpr uint8_t kOpMemory = 0x05;
constexpr uint8_t kPass = 0x10;         // pass request bytes, collect reply bytes
constexpr uint8_t kPassNoReply = 0x11;  // pass request bytes only
constexpr uint8_t kCollect = 0x12;      // collect further bytes of the pending reply

constexpr size_t kFirstData = 52;    // reply (and request) bytes in a first packet
constexpr size_t kMaxCollect = 116;  // reply bytes of one exchange: 52 + one continuation packet
constexpr int32_t kHostWaitMs = 1000;

// One exchange: the first packet (and, for a request of more than 52 bytes,
// a second), then the reply packet and the continuation packets it announces.
struct Packet {
  uint8_t command = kPass;
  uint16_t cableWord = 0;
  uint16_t timeoutWord = 1000;
  uint8_t requestCount = 0;
  uint8_t replyField = 0;        // packet byte 10: reply bytes the cable is to collect
  std::vector<uint8_t> request;  // up to 116 bytes: 52 in the first packet, the rest in the second
};

struct Reply {
  std::array<uint8_t, 64> first{};
  std::vector<uint8_t> data;  // the first packet's data bytes, then every continuation packet
};

// A logger command through the cable (0x10, 0x11, 0x12): the reply packet's
// status must be 0x06 (else -100) and it must carry data, unless it confirms
// a 0x11; a reply without data waits for one more packet, records -101 (not
// for the legacy now-data command) and fails. Every announced continuation
// packet must arrive (-103).
bool LoggerExchange(const Packet& packet, int32_t hostWaitMs, Reply* reply);
// One of the cable's own commands: the whole reply packet. A status other
// than 0x06 records -100 and fails when checkStatus.
bool CableExchange(const Packet& packet, bool checkStatus, Reply* reply);

// Initialises the cable (switch bits in the request byte), up to three tries;
// clears the error record first. Sets -1000 after the third failure.
bool Init(const int32_t switches[5]);
bool InitDefault();  // switches {1, 1, 0, 0, 0}
// The framed break: 0x00 passed with 0x11, then 10 ms. Sets -1000 on failure.
bool BreakW7();

// First step of a framed exchange: the request frame with 0x10 and the
// 5-byte head (the cable waits cableTimeoutMs; so does the host per packet).
bool Request(uint8_t command, uint8_t sub, const std::vector<uint8_t>& data, int32_t cableTimeoutMs,
             ReplyHead* head);
// Second step: 0x12 for the head's length of data bytes and the sum.
bool Collect(const FramedCommand& command, const ReplyHead& head, void* out);
// Cable init (when init), the break, both steps of a command the logger must
// accept (status 0x06).
bool Exchange(const FramedCommand& command, uint8_t sub, const std::vector<uint8_t>& data,
              int32_t cableTimeoutMs, void* out, bool init);

}  // namespace usb

}  // namespace quorvel::kl7x
