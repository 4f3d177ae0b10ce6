// Channel types: turn the raw samples of one logger channel into readings and
// back. One constant instance per type; GetQvChType picks it by the
// channel-type code that loggers, settings blocks and record files carry.
// Most 16-bit types are one class, QvChType16, driven by a row of constants
// (encoding, limits, no-data codes and bytes, divisor, decimals, unit, text
// and rounding tables); the few whose conversions differ derive from it.
//
// This header and its source are compiled into both the main program and the
// record-file library, so the declaration order of the virtual operations is
// part of the contract between them: do not reorder or insert.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::detail {

// Fixed-point text of a scaled integer: "-" for a negative value, then
// value / 10^decimals "." value % 10^decimals with the fraction zero-padded.
// decimals must be 1..9, else SeriousError "illegal value.".
void FormatFixedPointA(int value, int decimals, std::string& out);
void FormatFixedPointW(int value, int decimals, std::wstring& out);

class QvChTypeBase {
 public:
  virtual bool IsAvailable() const;                                                   // 0
  virtual std::vector<uint8_t> GetNoDataPattern() const = 0;                          // 1
  virtual int GetSampleSize() const = 0;                                              // 2
  virtual bool IsNoData16(uint16_t raw) const = 0;                                    // 3
  virtual bool IsNoData32(uint32_t raw) const;                                        // 4
  virtual uint16_t GetRawMax16() const = 0;                                           // 5
  virtual uint32_t GetRawMax32() const;                                               // 6
  virtual uint16_t GetRawMin16() const = 0;                                           // 7
  virtual uint32_t GetRawMin32() const;                                               // 8
  virtual uint16_t StepUp16(uint16_t raw) const = 0;                                  // 9
  virtual uint32_t StepUp32(uint32_t raw) const;                                      // 10
  virtual uint16_t StepDown16(uint16_t raw) const = 0;                                // 11
  virtual uint32_t StepDown32(uint32_t raw) const;                                    // 12
  virtual int32_t RawToScaled16(uint16_t raw) const = 0;                              // 13
  virtual int32_t RawToScaled32(uint32_t raw) const;                                  // 14
  virtual uint16_t ScaledToRaw16(int32_t scaled) const = 0;                           // 15
  virtual uint32_t ScaledToRaw32(int32_t scaled) const;                               // 16
  virtual double RawToDouble16(uint16_t raw) const = 0;                               // 17
  virtual double RawToDouble32(uint32_t raw) const;                                   // 18
  virtual uint16_t DoubleToRaw16(double value) const = 0;                             // 19
  virtual uint32_t DoubleToRaw32(double value) const;                                 // 20
  virtual void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const = 0;  // 21
  virtual void RawToText32(uint32_t raw, int withUnit, std::wstring& out) const;      // 22
  virtual void RawToNumberText(uint16_t raw, std::wstring& out) const = 0;            // 23
  virtual void RawToNumberText(uint16_t raw, std::string& out) const = 0;             // 24
  virtual double RawToDisplayDouble16(uint16_t raw) const;                            // 25
  virtual double RawToDisplayDouble32(uint32_t raw) const;                            // 26
  virtual std::wstring GetUnit() const = 0;                                           // 27

 protected:
  // The instances live for the whole process and are used by reference; none
  // is deleted through this class, whose table layout is shared with the
  // record-file library (so no virtual destructor is added to it).
  ~QvChTypeBase() = default;
};

// Codes outside the factory table.
class QvChTypeNull final : public QvChTypeBase {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  int GetSampleSize() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  uint16_t GetRawMin16() const override;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  std::wstring GetUnit() const override;
};

// The constants of one 16-bit type (defined with the rows in QvChType.cpp).
struct QvChType16Row;

// A 16-bit type from its row: the raw encoding (offset fixed point, unsigned
// or signed exponent–mantissa), raw limits, no-data codes and stored bytes,
// the divisor between scaled value and reading, the decimals of the number
// text, the unit, the display text and the display rounding.
class QvChType16 : public QvChTypeBase {
 public:
  explicit constexpr QvChType16(const QvChType16Row& row) : row_(&row) {}

  std::vector<uint8_t> GetNoDataPattern() const override;
  int GetSampleSize() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  uint16_t GetRawMin16() const override;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;

 protected:
  ~QvChType16() = default;
  const QvChType16Row* row_;
};

// Celsius raw samples shown in tenths of a degree Fahrenheit.
class QvChTypeFAHRENHEIT final : public QvChType16 {
 public:
  using QvChType16::QvChType16;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  uint16_t DoubleToRaw16(double value) const override;
};

// Relative humidity in tenths of a percent, shown in whole percent.
class QvChTypeHUMIDITY final : public QvChType16 {
 public:
  using QvChType16::QvChType16;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  double RawToDouble16(uint16_t raw) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
};

// Millivolts in sign–magnitude form: bit 15 no data, bit 14 sign.
class QvChTypeVOLTAGE_PXP78 final : public QvChType16 {
 public:
  using QvChType16::QvChType16;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
};

// 32-bit cumulative pulse counts; the 16-bit and text forms are refused.
class QvChTypePrimitiveUINT32 final : public QvChTypeBase {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  int GetSampleSize() const override;
  bool IsNoData16(uint16_t raw) const override;
  bool IsNoData32(uint32_t raw) const override;
  uint16_t GetRawMax16() const override;
  uint32_t GetRawMax32() const override;
  uint16_t GetRawMin16() const override;
  uint32_t GetRawMin32() const override;
  uint16_t StepUp16(uint16_t raw) const override;
  uint32_t StepUp32(uint32_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  uint32_t StepDown32(uint32_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  int32_t RawToScaled32(uint32_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  uint32_t ScaledToRaw32(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  double RawToDouble32(uint32_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  uint32_t DoubleToRaw32(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

// The channel type of a code; a code outside the table gives the null type.
// Never fails; the returned object lives for the whole process.
const QvChTypeBase& GetQvChType(int code);

}  // namespace quorvel::detail
