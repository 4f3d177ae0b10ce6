// Accessors over the 64-byte settings block of one base-station remote unit
// (its fields: file/RemoteUnitBlock.h). They read and write fields by byte
// offset (little-endian) and never test the block's size: build them only
// over a block already known to be 64 bytes.
#pragma once

#include <cstdint>
#include <string>

// One- and two-channel temperature and humidity remote units.
class PrmRemoteAdapterWKL764 {
 public:
  PrmRemoteAdapterWKL764(uint8_t* block, int32_t size) : prm_(block), size_(size) {}
  virtual ~PrmRemoteAdapterWKL764() = default;

  virtual uint16_t GetInterval() const;
  virtual void SetU64At2(uint32_t low, uint32_t high);
  virtual uint64_t GetU64At2() const;
  virtual uint32_t GetU32At12() const;
  virtual void SetTimeAt18(int seconds);
  virtual int GetTimeAt18() const;
  virtual void SetJudgeTime(int ch, int seconds);
  virtual int GetJudgeTime(int ch) const;
  virtual void SetLowerLimit(int ch, uint16_t raw);
  virtual uint16_t GetLowerLimit(int ch) const;
  virtual void SetUpperLimit(int ch, uint16_t raw);
  virtual uint16_t GetUpperLimit(int ch) const;
  virtual void SetEnableLowerLimit(int ch, int flag);
  virtual int GetEnableLowerLimit(int ch) const;
  virtual void SetEnableUpperLimit(int ch, int flag);
  virtual int GetEnableUpperLimit(int ch) const;
  virtual void SetChType(int ch, uint8_t type);
  virtual uint8_t GetChType(int ch) const;
  virtual void SetName(const char* text);
  virtual std::string GetName() const;
  virtual void SetUnitNumber(int8_t number);
  virtual int GetUnitNumber() const;
  virtual uint8_t GetSubType() const;
  virtual uint16_t GetDataBytes() const;
  virtual uint16_t GetU16At32() const;
  virtual uint16_t GetDataId() const;
  virtual uint32_t GetSerial() const;
  virtual uint8_t GetU8At63() const;

 protected:
  uint16_t U16(int off) const;
  void SetU16(int off, uint16_t v);
  uint32_t U32(int off) const;
  void SetU32(int off, uint32_t v);
  [[noreturn]] static void BadChannel();

  uint8_t* prm_;
  int32_t size_;  // kept, never tested
};

// WKL-767 remote units: time bytes carry a seconds mark in bit 7, and the
// limits are switched by bits 0 and 1 of byte 29.
class PrmRemoteAdapterWKL767 : public PrmRemoteAdapterWKL764 {
 public:
  using PrmRemoteAdapterWKL764::PrmRemoteAdapterWKL764;

  void SetTimeAt18(int seconds) override;
  int GetTimeAt18() const override;
  void SetJudgeTime(int ch, int seconds) override;
  int GetJudgeTime(int ch) const override;
  void SetEnableLowerLimit(int ch, int flag) override;
  int GetEnableLowerLimit(int ch) const override;
  void SetEnableUpperLimit(int ch, int flag) override;
  int GetEnableUpperLimit(int ch) const override;

  virtual void SetFlagAt41(uint8_t flag);
  virtual uint8_t GetFlagAt41() const;
  virtual void SetNibbleAt41(uint8_t nibble);
  virtual uint8_t GetNibbleAt41() const;
  virtual void SetCheckedU8At30(uint8_t v);
};
