#pragma once
// Read-only views of the 64-byte settings block in which a base station's
// remote unit describes itself.
//
// RecvData_RemoteUnit and its per-model subclasses keep a copy of the block;
// the adapters read a block that their owner keeps. Every getter reads within
// the block: a field that lies past the end of a short block reads as 0.
//
// Block offsets (little-endian): 0 interval word, 2 first-record time, 10/11
// modes, 12 seconds to the newest record, 16 mode and sensor kind, 18 time
// value, 19 judgement time, 20/22 limits of channel 0, 24 judgement time and
// 25/27 limits of channel 1, 28 light-sensor mark, 29 limit enables, 30/32/34
// words, 36 serial, 40/41 nibbles, 42/43 channel types, 44 eight bytes, 52
// eight-byte name, 60/61 bytes, 62 sub-type, 63 flags.

#include "com/ComLibException.h"
#include "com/Icmd.h"

#include <cstdint>
#include <string>

namespace quorvel::com {

namespace settings {

class RecvData_RemoteUnit {
 public:
  explicit RecvData_RemoteUnit(Bytes block);
  virtual ~RecvData_RemoteUnit();

  virtual uint32_t getSerial() const;
  // 0 for a block shorter than 64 bytes.
  virtual uint32_t getModelCode() const;
  virtual uint8_t getChannelNibble() const;
  // Up to 8 bytes from offset 44.
  virtual Bytes getBytes44() const;
  // The 8 bytes at 52 with trailing zero bytes removed.
  virtual std::string getName() const;
  virtual uint8_t getByte60() const;
  virtual uint8_t getByte61Low5() const;
  // 166 for the light-sensor variant, else byte 62.
  virtual uint8_t getSubType() const;
  virtual bool isLx() const;
  virtual uint8_t getByte17() const;
  virtual uint8_t getByte63Bit0() const;
  virtual uint8_t getByte63Bits1to3() const;

  const Bytes& block() const { return m_block; }

 protected:
  uint8_t byteAt(size_t offset) const;
  uint16_t wordAt(size_t offset) const;
  uint32_t dwordAt(size_t offset) const;

  Bytes m_block;
};

// One-channel temperature units and the base of the others.
class RecvData_WKL764B : public RecvData_RemoteUnit {
 public:
  using RecvData_RemoteUnit::RecvData_RemoteUnit;

  virtual uint8_t chType(int ch) const;
  virtual uint16_t getWord0() const;
  virtual uint32_t getDword2() const;
  // 0 -> 1, 1 -> 2, 2 -> 3, else 0.
  virtual uint8_t getMode10() const;
  // 2 when bit 7 of byte 11 is set, else 1.
  virtual uint8_t getMode11() const;
  virtual uint32_t getDword12() const;
  // 2 when bit 0 of byte 16 is set, else 1.
  virtual uint8_t getMode16() const;
  // Seconds: 30 for 0, else b * 60.
  virtual uint32_t getTime18() const;
  virtual uint32_t judgeTime(int ch) const;
  virtual int16_t lowerLimit(int ch) const;
  virtual int16_t upperLimit(int ch) const;
  virtual bool enableLowerLimit(int ch) const;
  virtual bool enableUpperLimit(int ch) const;
  virtual uint16_t getWord30() const;
  virtual uint16_t getWord32() const;
  virtual uint16_t getHalfWord32() const;
  virtual uint16_t getWord34() const;

 protected:
  // Throws the IllegalValue argument error "<getter>.ch" for a channel the
  // unit does not have.
  virtual void checkChannel(int ch, const char* getter) const;
  virtual uint32_t timeValue(uint8_t b) const;
};

// Two-channel units (channel 1: judgement time at 24, limits at 25 and 27).
class RecvData_WKL769B : public RecvData_WKL764B {
 public:
  using RecvData_WKL764B::RecvData_WKL764B;

  uint8_t chType(int ch) const override;
  uint32_t judgeTime(int ch) const override;
  int16_t lowerLimit(int ch) const override;
  int16_t upperLimit(int ch) const override;

 protected:
  void checkChannel(int ch, const char* getter) const override;
};

// The WKL767B family: times with a seconds mark in bit 7, limits switched by
// bits 0 and 1 of byte 29.
class RecvData_WKL767B : public RecvData_WKL764B {
 public:
  using RecvData_WKL764B::RecvData_WKL764B;

  bool enableLowerLimit(int ch) const override;
  bool enableUpperLimit(int ch) const override;
  virtual uint8_t getBit41x4() const;
  virtual uint8_t getNibble41() const;
  virtual uint8_t getSensorKind() const;

 protected:
  uint32_t timeValue(uint8_t b) const override;
};

class RecvData_WKL767BLx : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
  // 154 for the light-sensor unit, whatever the channel.
  uint8_t chType(int ch) const override;
};

class RecvData_WKL767BP : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
};

class RecvData_WKL767BV : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
};

class RecvData_WKL767BPt : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
  // Bits 1 to 3 of byte 16: 0 -> 5, 1 -> 6, else 7.
  uint8_t getSensorKind() const override;
};

class RecvData_WKL767BTC : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
  // Bits 1 to 3 of byte 16: 0 to 4 as they are, else 7.
  uint8_t getSensorKind() const override;
};

}  // namespace settings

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
