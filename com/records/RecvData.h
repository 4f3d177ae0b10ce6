#pragma once
// The 64-byte settings block in which a remote unit of the base-station
// family describes itself (file/RemoteUnitBlock.h), read through a copy of
// the block. A block shorter than a getter's offset reads as zero bytes
// there. The device core and the save jobs read it alike.

#include "file/RemoteUnitBlock.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::com::settings {

using Bytes = std::vector<uint8_t>;

// A channel the unit does not have; the name is the getter's, with ".ch"
// ("chType.ch", "judgeTime.ch", ...).
class IllegalChannel : public std::invalid_argument {
 public:
  explicit IllegalChannel(const std::string& getterName)
      : std::invalid_argument("IllegalValue \"" + getterName + "\""), name(getterName) {}
  std::string name;
};

class RecvData_RemoteUnit {
 public:
  explicit RecvData_RemoteUnit(Bytes block);
  virtual ~RecvData_RemoteUnit();

  virtual uint32_t getSerial() const;
  // 0 for a block under 64 bytes; else the code refined by the sub-type.
  virtual uint32_t getModelCode() const;
  virtual uint8_t getChannelNibble() const;
  virtual Bytes getBytes44() const;
  // Up to 8 bytes at 52, trailing zero bytes removed.
  virtual std::string getName() const;
  virtual uint8_t getByte60() const;
  virtual uint8_t getByte61Low5() const;
  // 166 for the light-sensor variant, else byte 62.
  virtual uint8_t getSubType() const;
  // Byte 62 is 0xA4, byte 28 has bit 3 set and its nibbles XOR to 15.
  virtual bool isLx() const;
  virtual uint8_t getByte63Bit0() const;
  virtual uint8_t getByte63Bits1to3() const;

 protected:
  quorvel::file::RemoteUnitView view() const { return {m_block.data(), m_block.size()}; }
  uint8_t byteAt(size_t offset) const { return view().U8(offset); }
  uint16_t word(size_t offset) const { return view().U16(offset); }
  uint32_t dword(size_t offset) const { return view().U32(offset); }

  Bytes m_block;
};

// One-channel remote unit (model codes 64, 65); the base of the others.
class RecvData_WKL764B : public RecvData_RemoteUnit {
 public:
  using RecvData_RemoteUnit::RecvData_RemoteUnit;

  // Channel arguments beyond the unit's channels throw IllegalChannel.
  virtual uint8_t chType(int ch) const;
  virtual uint16_t getWord0() const;
  virtual uint32_t getDword2() const;
  virtual int getMode10() const;
  virtual int getMode11() const;
  virtual uint32_t getDword12() const;
  virtual int getMode16() const;
  virtual int getTime18() const;
  virtual int judgeTime(int ch) const;
  // Raw limits, signed 16-bit.
  virtual int16_t lowerLimit(int ch) const;
  virtual int16_t upperLimit(int ch) const;
  virtual bool enableLowerLimit(int ch) const;
  virtual bool enableUpperLimit(int ch) const;
  virtual uint16_t getWord30() const;
  virtual uint16_t getWord32() const;
  virtual uint16_t getWord34() const;

 protected:
  virtual int channelCount() const { return 1; }
  void checkChannel(int ch, const char* name) const;
  virtual int timeRule(uint8_t b) const;
};

// Two-channel remote unit (model codes 34, 66, 259).
class RecvData_WKL769B : public RecvData_WKL764B {
 public:
  using RecvData_WKL764B::RecvData_WKL764B;
  uint8_t chType(int ch) const override;
  int judgeTime(int ch) const override;
  int16_t lowerLimit(int ch) const override;
  int16_t upperLimit(int ch) const override;

 protected:
  int channelCount() const override { return 2; }
};

// The WKL767B family (model code 258) and its variants.
class RecvData_WKL767B : public RecvData_WKL764B {
 public:
  using RecvData_WKL764B::RecvData_WKL764B;
  bool enableLowerLimit(int ch) const override;
  bool enableUpperLimit(int ch) const override;
  virtual uint8_t getBit41x4() const;
  virtual uint8_t getNibble41() const;
  virtual int getSensorKind() const { return 0; }

 protected:
  int timeRule(uint8_t b) const override;
};

class RecvData_WKL767BLx : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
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
  int getSensorKind() const override;
};

class RecvData_WKL767BTC : public RecvData_WKL767B {
 public:
  using RecvData_WKL767B::RecvData_WKL767B;
  int getSensorKind() const override;
};

}  // namespace quorvel::com::settings
