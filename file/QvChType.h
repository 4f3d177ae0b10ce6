// Channel types: turn the raw samples of one logger channel into readings and
// back. One stateless constant instance per class; GetQvChType picks it by the
// channel-type code that loggers, settings blocks and record files carry.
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
};

// Codes outside the factory table.
class QvChTypeNull : public QvChTypeBase {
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

// Tenths of a degree Celsius, stored as signed 16-bit + 1000.
class QvChTypeCELSIUS : public QvChTypeBase {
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

// Celsius raw samples shown in tenths of a degree Fahrenheit.
class QvChTypeFAHRENHEIT : public QvChTypeCELSIUS {
 public:
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  std::wstring GetUnit() const override;
};

// Relative humidity shown in whole percent.
class QvChTypeHUMIDITY : public QvChTypeCELSIUS {
 public:
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  double RawToDouble16(uint16_t raw) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  std::wstring GetUnit() const override;
};

// Relative humidity in tenths of a percent.
class QvChTypeHUMIDITY_H : public QvChTypeCELSIUS {
 public:
  std::wstring GetUnit() const override;
};

// Tenths of a hectopascal, plain unsigned.
class QvChTypeATMOSPHERIC_PRESSURE : public QvChTypeCELSIUS {
 public:
  uint16_t GetRawMax16() const override;
  uint16_t GetRawMin16() const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  std::wstring GetUnit() const override;
};

// Hundredths of a hectopascal, stored as scaled − 50000.
class QvChTypeATMOSPHERIC_PRESSURE_H : public QvChTypeCELSIUS {
 public:
  uint16_t GetRawMax16() const override;
  uint16_t GetRawMin16() const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  std::wstring GetUnit() const override;
};

// Unsigned exponent–mantissa samples (4-bit exponent, 12-bit mantissa).
class QvChTypeILLUMINANCE : public QvChTypeBase {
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
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeILLUMINANCE_CUMULATIVE : public QvChTypeILLUMINANCE {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeUV_INTENSITY : public QvChTypeILLUMINANCE {
 public:
  uint16_t GetRawMax16() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeUV_INTENSITY_CUMULATIVE : public QvChTypeILLUMINANCE {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

// Plain unsigned 16-bit samples; stepping stays inside the raw range.
class QvChTypePrimitiveUINT16 : public QvChTypeBase {
 public:
  int GetSampleSize() const override;
  uint16_t GetRawMin16() const override;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
};

class QvChTypePULSE_WKL767 : public QvChTypePrimitiveUINT16 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  std::wstring GetUnit() const override;
};

class QvChTypePULSE_PXP78 : public QvChTypePrimitiveUINT16 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  std::wstring GetUnit() const override;
};

// Millivolts in sign–magnitude form: bit 15 no data, bit 14 sign.
class QvChTypeVOLTAGE_PXP78 : public QvChTypePrimitiveUINT16 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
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

class QvChTypeZMS3_UINT16 : public QvChTypePrimitiveUINT16 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  std::wstring GetUnit() const override;
};

// 32-bit samples; the 16-bit and text forms are refused.
class QvChTypePrimitiveUINT32 : public QvChTypeBase {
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
};

class QvChTypePULSE_WKL767_CUMULATIVE : public QvChTypePrimitiveUINT32 {
 public:
  std::wstring GetUnit() const override;
};

// Signed exponent–mantissa samples: bit 15 sign, bits 14–12 exponent,
// bits 11–0 mantissa (two's complement against 4096 when negative).
class QvChTypeFloatingPointNumberType0 : public QvChTypeBase {
 public:
  int GetSampleSize() const override;
  bool IsNoData16(uint16_t raw) const override;
  uint16_t GetRawMax16() const override;
  uint16_t GetRawMin16() const override;
  uint16_t StepUp16(uint16_t raw) const override;
  uint16_t StepDown16(uint16_t raw) const override;
  int32_t RawToScaled16(uint16_t raw) const override;
  uint16_t ScaledToRaw16(int32_t scaled) const override;
};

class QvChTypeCO2 : public QvChTypeFloatingPointNumberType0 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeCURRENT_10_MICRO_A : public QvChTypeFloatingPointNumberType0 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeVOLTAGE_100_MICRO_V : public QvChTypeFloatingPointNumberType0 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
  void RawToText16(uint16_t raw, int withUnit, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::wstring& out) const override;
  void RawToNumberText(uint16_t raw, std::string& out) const override;
  double RawToDisplayDouble16(uint16_t raw) const override;
  std::wstring GetUnit() const override;
};

class QvChTypeLX_100_MICRO_DB : public QvChTypeFloatingPointNumberType0 {
 public:
  std::vector<uint8_t> GetNoDataPattern() const override;
  double RawToDouble16(uint16_t raw) const override;
  uint16_t DoubleToRaw16(double value) const override;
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
