#pragma once
// Read-only views of the 64-byte settings block in which a base station's
// remote unit describes itself (its fields: file/RemoteUnitBlock.h): the
// records that keep a copy of the block (RecvData_RemoteUnit and its
// per-model subclasses, com/records/RecvData.h) and the adapters here, which
// read a block that their owner keeps and check its size.

#include "com/Icmd.h"
#include "com/records/RecvData.h"
#include "file/RemoteUnitBlock.h"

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
  // The constructor has checked the size: every field lies inside the block.
  quorvel::file::RemoteUnitView view() const { return {m_block, m_size}; }
  uint8_t byteAt(size_t offset) const { return m_block[offset]; }
  uint16_t wordAt(size_t offset) const { return view().U16(offset); }
  uint32_t dwordAt(size_t offset) const { return view().U32(offset); }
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
  virtual int getTime18() const;
  virtual int judgeTime(int ch) const;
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
