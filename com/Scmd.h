#pragma once
// S frames: 0x01, command, sub-code (the status in a reply), 16-bit data
// length (low byte first), data, and a two-byte check: CRC-16/XMODEM stored
// high byte first, or the 16-bit byte sum stored low byte first.
//
// Scmd is the command class that builds such requests and reads such
// replies; every binary command of the Bluetooth LE loggers derives from it.

#include "com/ComLibException.h"
#include "com/Icmd.h"

#include <cstdint>
#include <deque>

namespace quorvel::com {

// CRC-16/XMODEM of the first `count` bytes; 0 for a count of 0 or less.
uint16_t Crc16(const uint8_t* bytes, int count);

class Scmd : public Icmd {
 public:
  enum CheckMode : int32_t { CheckSum = 0, CheckCrc = 1 };

  Scmd(uint8_t command, uint8_t subCode, int32_t checkMode);
  ~Scmd() override;

  // The whole frame for a start byte, command, sub-code and data; check mode
  // 0 byte sum, 1 CRC-16, anything else SeriousError. Data longer than 65535
  // bytes cannot be framed and is an impossible state too.
  static Bytes BuildFrame(uint8_t start, uint8_t command, uint8_t subCode, const Bytes& data,
                          int32_t checkMode);

  void clear() override;
  Bytes makeRequest(int kind) override;
  // Checks the reply (DoVerifyParseFrameCmd2), then takes its data part.
  // A reply too short for its header (under 5 bytes) or whose length field
  // announces more data than it carries fails with 203; nothing beyond the
  // received bytes is read.
  void parseFrame(int state, const Bytes& bytes) override;
  int interval(int kind) override;
  int responseTimeout(int state) override;
  bool isSuccess() override;

  // Byte-stream helpers over a queue of received bytes.
  virtual size_t syncFrameStart(std::deque<uint8_t>& queue);
  virtual bool matchesReply(int state, const Bytes& frame);
  virtual bool sameCommand(int state, const Bytes& frame);
  // Acknowledgement check: byte 2 must be 0x06 (201 otherwise).
  virtual void DoVerifyParseFrameCmd2(int state, const Bytes& frame);
  // CRC check of a whole frame in check mode 1 (202 on a mismatch).
  virtual void DoVerifyParseValidateValue(int state, const Bytes& frame);
  virtual bool extractFrame(std::deque<uint8_t>& queue, int state, Bytes& out);
  // Data part of a request; four zero bytes unless a command says otherwise.
  virtual Bytes makeData(int kind);

  void setResponseTimeout(uint16_t ms) { m_responseTimeout = ms; }
  const Bytes& getResponseData() const { return m_responseData; }

 protected:
  int32_t m_checkMode;
  Bytes m_request;
  Bytes m_received;
  Bytes m_responseData;
  uint16_t m_responseTimeout = 300;
  uint8_t m_start = 0x01;
  uint8_t m_command;
  uint8_t m_subCode;
};

// Reads a little-endian number from a byte block; 0 for any byte past its end.
uint16_t ReadU16(const Bytes& bytes, size_t offset);
uint32_t ReadU32(const Bytes& bytes, size_t offset);
uint64_t ReadU64(const Bytes& bytes, size_t offset);
void PutU16(Bytes& bytes, uint16_t value);
void PutU32(Bytes& bytes, uint32_t value);

}  // namespace quorvel::com
