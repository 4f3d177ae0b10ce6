#pragma once
// Read-only views of the 64-byte settings block in which a base station's
// remote unit describes itself: the records that keep a copy of the block
// (RecvData_RemoteUnit and its per-model subclasses, com/records/RecvData.h)
// and the adapters here, which read a block that their owner keeps and check
// its size.
//
// Block offsets (little-endian): 0 interval word, 2 first-record time, 10/11
// modes, 12 seconds to the newest record, 16 mode and sensor kind, 18 time
// value, 19 judgement time, 20/22 limits of channel 0, 24 judgement time and
// 25/27 limits of channel 1, 28 light-sensor mark, 29 limit enables, 30/32/34
// words, 36 serial, 40/41 nibbles, 42/43 channel types, 44 eight bytes, 52
// eight-byte name, 60/61 bytes, 62 sub-type, 63 flags.

#include "com/Icmd.h"
#include "com/records/RecvData.h"

#include <cstdint>
#include <string>

namespace quorvel::com {

// Adapters over a block that their owner keeps alive for as long as they live.
class AdapterBaseR {
 public:
  AdapterBaseR(const uint8_t* block, size_t size);
  virtual ~AdapterBaseR();

 protected:
  const uint8_t* m_block;  // null for an empty block
  size_t m_size;
};

class Adapter766 : public AdapterBaseR {
 public:
  // The block must be 64 or 128 bytes: SeriousError (Adapter766, 62) otherwise.
  Adapter766(const uint8_t* block, size_t size);
  explicit Adapter766(const Bytes& block) : Adapter766(block.data(), block.size()) {}

  virtual uint32_t getSerial() const;
  virtual uint32_t getModelCode() const;
  virtual uint8_t getChannelNibble() const;
  virtual Bytes getBytes44() const;
  // Up to the first zero byte of the 8 bytes at 52.
  virtual std::string getName() const;
  virtual uint8_t getByte60() const;
  virtual uint8_t getByte61Low5() const;
  virtual uint8_t getSubType() const;
  virtual uint8_t getByte17() const;
  virtual uint8_t getByte63Bit0() const;
  virtual uint8_t getByte63Bits1to3() const;
  virtual uint8_t getByte42() const;

 protected:
  uint8_t byteAt(size_t offset) const { return m_block[offset]; }
  uint16_t wordAt(size_t offset) const;
  uint32_t dwordAt(size_t offset) const;
};

class AdapterWKL764Recv : public Adapter766 {
 public:
  // The block must be exactly 64 bytes: SeriousError (AdapterWKL764Recv, 65) otherwise.
  AdapterWKL764Recv(const uint8_t* block, size_t size);
  explicit AdapterWKL764Recv(const Bytes& block) : AdapterWKL764Recv(block.data(), block.size()) {}

  virtual uint16_t getWord0() const;
  virtual uint64_t getDword2() const;
  virtual uint8_t getMode10() const;
  virtual uint8_t getMode11() const;
  virtual uint32_t getDword12() const;
  virtual uint8_t getMode16() const;
  virtual uint32_t getTime18() const;
  virtual uint32_t judgeTime(int ch) const;
  virtual int16_t lowerLimit(int ch) const;
  virtual int16_t upperLimit(int ch) const;
  virtual bool enableLowerLimit(int ch) const;
  virtual bool enableUpperLimit(int ch) const;
  virtual uint8_t chType(int ch) const;
  virtual uint16_t getWord30() const;
  virtual uint16_t getWord32() const;
  virtual uint16_t getHalfWord32() const;
  virtual uint16_t getWord34() const;
};

}  // namespace quorvel::com
