#pragma once
// Settings and authentication commands of the Bluetooth LE loggers (S frames),
// and the result objects that describe their settings blocks.

#include "com/CmdGetDeviceName.h"
#include "com/FuncSizedField.h"
#include "com/Scmd.h"
#include "com/records/BleRecords.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::com {

// Views of a received settings block: where a value lies and how wide it is.
// Owners read the bytes at a view's place (little-endian); a view with a
// check applies it to its byte.
struct SizedField {
  size_t offset = 0;
  int width = 1;
  int32_t errorCode = 9999;
};

struct MaskedField {
  size_t offset = 0;
  uint8_t mask = 0;
  int32_t errorCode = 9999;
};

// Wall-clock seconds since 1970.
int64_t WallClockSeconds();

namespace WKL766B {

// Authentication with the 32-bit passcode (0x76, CRC). Any reply status is
// accepted by the exchange; a status other than 0x06 fails the command
// afterwards with AuthError ("errorAuth"). The passcode is the request's data:
// requests of this command are never logged.
class CmdBleAuth : public Scmd {
 public:
  explicit CmdBleAuth(uint32_t passcode);
  Bytes makeData(int kind) override;
  void DoVerifyParseFrameCmd2(int state, const Bytes& frame) override;
  bool isSuccess() override;
  void postExecute() override;

 private:
  uint32_t m_passcode;
};

// The remote unit's name (0x62, CRC): CmdGetDeviceName.h.

// The remote unit's 64-byte settings block (0x48, CRC).
class CmdGetSettings : public Scmd {
 public:
  CmdGetSettings();
};

// The scale expressions (0x6C, CRC).
class CmdGetScaleExpr : public Scmd {
 public:
  CmdGetScaleExpr();
};

}  // namespace WKL766B

namespace KL2 {

// The 288-byte settings block of the first-generation loggers.
class CmdGetSettingsResult {
 public:
  static constexpr size_t kSize = 288;
  CmdGetSettingsResult();
  CmdGetSettingsResult(const CmdGetSettingsResult& other);
  CmdGetSettingsResult& operator=(const CmdGetSettingsResult& other);

  std::array<uint8_t, kSize> block{};
  uint32_t receptionTime = 0;

  std::vector<SizedField> fields;  // 0 (2), 36 (4), 29 (1), 128 (16: the logger name)
  FuncSizedField modeField;        // 11: a value below 0x80

  // Byte 29: 2 says there is nothing to read.
  uint8_t recordState() const { return block[29]; }
  // The logger name: the 16 bytes at 128 up to the first NUL, UTF-8.
  std::string nameBytes() const;

 private:
  void MakeViews();
};

class CmdGetSettings : public Scmd {
 public:
  CmdGetSettings();
  void parseFrame(int state, const Bytes& bytes) override;
  const CmdGetSettingsResult& result() const { return m_result; }

 private:
  CmdGetSettingsResult m_result;
};

}  // namespace KL2

namespace KL3wb {

// The 608-byte settings block of the KL3wb loggers, in eight sections.
class CmdGetSettingsResult : public mirel::com::KL3wbSettingsBlock {
 public:
  CmdGetSettingsResult();

  uint32_t receptionTime = 0;

  std::vector<SizedField> sized;
  std::vector<MaskedField> masked;
  std::vector<std::pair<size_t, uint8_t>> checked;  // one-byte views with a check (offset, expected or limit)
};

class CmdGetSettings : public Scmd {
 public:
  CmdGetSettings();
  void parseFrame(int state, const Bytes& bytes) override;
  const CmdGetSettingsResult& result() const { return m_result; }

 private:
  CmdGetSettingsResult m_result;
};

}  // namespace KL3wb

namespace KL3A {

// The 416-byte settings reply, cut into three blocks: bytes 0 to 127, 192 to
// 287 and 352 to 415.
class CmdGetSettings : public Scmd {
 public:
  CmdGetSettings();
  void parseFrame(int state, const Bytes& bytes) override;

  std::array<uint8_t, 128> block1{};
  std::array<uint8_t, 96> block2{};
  std::array<uint8_t, 64> block3{};
  uint32_t receptionTime = 0;
};

}  // namespace KL3A

}  // namespace quorvel::com
