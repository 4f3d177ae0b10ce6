/*
 * Builds S-frame requests, cuts replies out of a byte stream and checks them. makeRequest wraps
 * the data from makeData and keeps the frame in m_request, because sameCommand later compares a
 * reply with it. On the receiving side syncFrameStart drops bytes ahead of a frame, extractFrame
 * removes one whole frame, matchesReply tests command and CRC, and parseFrame tests the status and
 * stores the data part. parseFrame does not look at the check bytes itself.
 */
#include "com/Scmd.h"

#include "base/ByteChecks.h"
#include "base/ScriptErrors.h"

namespace quorvel::com {

uint16_t Crc16(const uint8_t* bytes, int count) {
  if (bytes == nullptr || count <= 0) return 0;
  return Crc16Xmodem(std::span<const uint8_t>(bytes, static_cast<size_t>(count)));
}

uint16_t ReadU16(const Bytes& b, size_t off) {
  // The offset is compared first because the unsigned subtraction would wrap for an offset past
  // the end. A number only partly inside the block reads as 0 as a whole.
  if (off > b.size() || b.size() - off < 2) return 0;
  return static_cast<uint16_t>(b[off] | (b[off + 1] << 8));
}

uint32_t ReadU32(const Bytes& b, size_t off) {
  if (off > b.size() || b.size() - off < 4) return 0;
  return static_cast<uint32_t>(b[off]) | (static_cast<uint32_t>(b[off + 1]) << 8) |
         (static_cast<uint32_t>(b[off + 2]) << 16) | (static_cast<uint32_t>(b[off + 3]) << 24);
}

uint64_t ReadU64(const Bytes& b, size_t off) {
  if (off > b.size() || b.size() - off < 8) return 0;
  // All eight bytes are known to be present here, so neither half can be the 0 that ReadU32
  // returns for a short block.
  return static_cast<uint64_t>(ReadU32(b, off)) | (static_cast<uint64_t>(ReadU32(b, off + 4)) << 32);
}

void PutU16(Bytes& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Scmd::Scmd(uint8_t command, uint8_t subCode, int32_t checkMode)
    : m_checkMode(checkMode), m_command(command), m_subCode(subCode) {
  checkArguments = true;
}

Scmd::~Scmd() = default;

Bytes Scmd::BuildFrame(uint8_t start, uint8_t command, uint8_t subCode, const Bytes& data,
                       int32_t checkMode) {
  // The length field has 16 bits; without this test the cast below would silently cut a larger
  // size.
  if (data.size() > 0xFFFF) detail::ThrowSeriousError("Scmd", 66, "illegal value.");
  Bytes frame;
  frame.reserve(data.size() + 7);
  frame.push_back(start);
  frame.push_back(command);
  frame.push_back(subCode);
  PutU16(frame, static_cast<uint16_t>(data.size()));
  frame.insert(frame.end(), data.begin(), data.end());
  if (checkMode == CheckCrc) {
    // Covers everything from the start byte to the last data byte, so it must be taken before the
    // check bytes are appended. It is stored high byte first, unlike the length.
    const uint16_t crc = Crc16(frame.data(), static_cast<int>(frame.size()));
    frame.push_back(static_cast<uint8_t>(crc >> 8));
    frame.push_back(static_cast<uint8_t>(crc));
  } else if (checkMode == CheckSum) {
    // The sum is evaluated before PutU16 appends to the same frame. For 01 33 00 04 00 and four
    // zero bytes it is 0x38, stored as 38 00.
    PutU16(frame, ByteSum16(frame));
  } else {
    detail::ThrowSeriousError("Scmd", 66, "illegal value.");
  }
  return frame;
}

void Scmd::clear() {
  m_request.clear();
  m_responseData.clear();
}

Bytes Scmd::makeRequest(int kind) {
  m_request = BuildFrame(m_start, m_command, m_subCode, makeData(kind), m_checkMode);
  return m_request;
}

void Scmd::parseFrame(int state, const Bytes& bytes) {
  if (&bytes != &m_received) m_received = bytes;
  // Without a status byte no check can read the reply.
  if (m_received.size() < 3) throw ExecResult::ErrorText("Scmd::GetDataLength", 203);
  // Runs before the length tests, so a three-byte reply with a refusing status fails with 201, not
  // 203.
  DoVerifyParseFrameCmd2(state, m_received);
  if (m_received.size() < 5) throw ExecResult::ErrorText("Scmd::GetDataLength", 203);
  const size_t n = ReadU16(m_received, 3);
  // At least five bytes are present, so the subtraction cannot wrap.
  if (m_received.size() - 5 < n) throw ExecResult::ErrorText("Scmd::GetDataLength", 203);
  m_responseData.assign(m_received.begin() + 5, m_received.begin() + 5 + static_cast<std::ptrdiff_t>(n));
}

int Scmd::interval(int) {
  return 50;
}

int Scmd::responseTimeout(int) {
  return m_responseTimeout;
}

bool Scmd::isSuccess() {
  return m_received.size() >= 3 && m_received[2] == 0x06;
}

size_t Scmd::syncFrameStart(std::deque<uint8_t>& queue) {
  while (!queue.empty()) {
    if (queue.front() != m_start) {
      queue.pop_front();
      continue;
    }
    // A lone start byte stays queued, since its command byte may still arrive.
    if (queue.size() == 1) return 1;
    if (queue[1] == m_command) return queue.size();
    queue.pop_front();
    queue.pop_front();
  }
  return 0;
}

bool Scmd::matchesReply(int state, const Bytes& frame) {
  // A reply to another command only returns false, while one with the right command and a wrong
  // CRC throws 202.
  if (frame.empty() || frame[0] != m_start || !sameCommand(state, frame)) return false;
  DoVerifyParseValidateValue(state, frame);
  return true;
}

bool Scmd::sameCommand(int, const Bytes& frame) {
  return frame.size() >= 2 && m_request.size() >= 2 && frame[1] == m_request[1];
}

void Scmd::DoVerifyParseFrameCmd2(int, const Bytes& frame) {
  if (frame.size() < 3 || frame[2] != 0x06) throw ExecResult::ErrorText("Scmd::DoVerifyParseFrameCmd2", 201);
}

void Scmd::DoVerifyParseValidateValue(int, const Bytes& frame) {
  if (m_checkMode != CheckCrc) return;
  if (frame.size() < 2) throw ExecResult::ErrorText("Scmd::DoVerifyParseValidateValue", 202);
  // The last two bytes hold the CRC, high byte first: 0x1234 must arrive as 12 34.
  const size_t n = frame.size() - 2;
  const uint16_t crc = Crc16(frame.data(), static_cast<int>(n));
  if (frame[n] != static_cast<uint8_t>(crc >> 8) || frame[n + 1] != static_cast<uint8_t>(crc))
    throw ExecResult::ErrorText("Scmd::DoVerifyParseValidateValue", 202);
}

bool Scmd::extractFrame(std::deque<uint8_t>& queue, int, Bytes& out) {
  // Seven bytes make a frame without data. Every false return leaves the queue untouched, so the
  // call can be repeated when more bytes have come.
  if (queue.size() < 7) return false;
  if (queue[0] != 0x01 && queue[0] != 0x02) return false;
  const size_t n = static_cast<size_t>(queue[3]) | (static_cast<size_t>(queue[4]) << 8);
  // Length bytes 10 00 announce 16 data bytes, so 23 bytes must be queued.
  if (queue.size() < n + 7) return false;
  out.assign(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n + 7));
  queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(n + 7));
  return true;
}

Bytes Scmd::makeData(int) {
  return Bytes(4, 0x00);
}

}  // namespace quorvel::com
