/*
 * Builds the authentication and settings requests of the loggers and turns their replies into
 * fixed-size blocks. The settings commands let Scmd::parseFrame unpack the reply, note the
 * reception time, check the payload length and then copy the bytes, so readers work on offsets
 * into a block of known size. Authentication is split differently: the exchange accepts any
 * status, and postExecute judges it afterwards. WallClockSeconds is also the time source of the
 * record downloads.
 */
#include "com/BleSettingsCommands.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "platform/TimeZone.h"

#include <algorithm>

namespace quorvel::com {

int64_t WallClockSeconds() {
  return quorvel::platform::UtcNowSeconds();
}

namespace {

// The size limit matters for a field filled to the end without a NUL: all its bytes are then
// returned and nothing behind it is read.
std::string TextUpToNul(const uint8_t* bytes, size_t size) {
  size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

namespace WKL766B {

CmdBleAuth::CmdBleAuth(uint32_t passcode) : Scmd(0x76, 0x00, CheckCrc), m_passcode(passcode) {}

Bytes CmdBleAuth::makeData(int) {
  Bytes data;
  PutU32(data, m_passcode);
  return data;
}

void CmdBleAuth::DoVerifyParseFrameCmd2(int, const Bytes&) {}

// Says just that a reply arrived; whether the passcode was accepted is decided in postExecute.
bool CmdBleAuth::isSuccess() {
  return !m_received.empty();
}

void CmdBleAuth::postExecute() {
  // A reply too short to hold a status byte counts as a failed authentication too.
  if (m_received.size() < 3 || m_received[2] != 0x06) throw ExecResult::AuthError();
}

CmdGetSettings::CmdGetSettings() : Scmd(0x48, 0x00, CheckCrc) {}

CmdGetScaleExpr::CmdGetScaleExpr() : Scmd(0x6C, 0x00, CheckCrc) {}

}  // namespace WKL766B

namespace KL2 {

// modeField keeps a pointer into this object's own block, which is why block has to be declared
// before it and why copying is written by hand.
CmdGetSettingsResult::CmdGetSettingsResult()
    : modeField(
          block.data() + 11, [](uint8_t b) { return b < 0x80; }, 9999) {
  MakeViews();
}

// Copying modeField would leave it pointing into the other object's block, so it is built anew. A
// member added to the class must be added here and in operator=.
CmdGetSettingsResult::CmdGetSettingsResult(const CmdGetSettingsResult& other)
    : block(other.block),
      receptionTime(other.receptionTime),
      modeField(
          block.data() + 11, [](uint8_t b) { return b < 0x80; }, 9999) {
  MakeViews();
}

// The views are left alone: modeField already points at this block, and fields holds the same
// offsets in every object.
CmdGetSettingsResult& CmdGetSettingsResult::operator=(const CmdGetSettingsResult& other) {
  block = other.block;
  receptionTime = other.receptionTime;
  return *this;
}

void CmdGetSettingsResult::MakeViews() {
  fields = {{0, 2}, {36, 4}, {29, 1}, {128, 16}};
}

std::string CmdGetSettingsResult::nameBytes() const {
  return TextUpToNul(block.data() + 128, 16);
}

CmdGetSettings::CmdGetSettings() : Scmd(0x69, 0x00, CheckSum) {}

void CmdGetSettings::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  m_result.receptionTime = static_cast<uint32_t>(WallClockSeconds());
  // block is a fixed array, so the length must match before the copy; a wrong length leaves the
  // old bytes.
  if (m_responseData.size() != CmdGetSettingsResult::kSize) throw ComLibException(9999, 0);
  std::copy(m_responseData.begin(), m_responseData.end(), m_result.block.begin());
}

}  // namespace KL2

namespace KL3wb {

// These lists hold offsets, not pointers, so they stay valid when the result is copied. Six masks
// select separate bits of the one byte at 64.
CmdGetSettingsResult::CmdGetSettingsResult() {
  sized = {{0, 2},  {2, 4},    {9, 1},    {6, 2},    {22, 2},   {8, 1},   {34, 2},  {36, 2},
           {38, 2}, {40, 2},   {48, 1},   {66, 2},   {68, 2},   {70, 2},  {72, 2},  {74, 2},
           {76, 2}, {192, 16}, {208, 16}, {224, 16}, {240, 16}, {132, 2}, {352, 2}, {356, 2}};
  masked = {{64, 0x01}, {64, 0x02}, {64, 0x04}, {64, 0x08}, {64, 0x10}, {64, 0x20}, {90, 0x01}};
  checked = {{43, 0x80}, {32, 0x0D}, {128, 0x01}, {354, 0x01}};
}

CmdGetSettings::CmdGetSettings() : Scmd(0x69, 0x00, CheckCrc) {}

void CmdGetSettings::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  m_result.receptionTime = static_cast<uint32_t>(WallClockSeconds());
  if (m_responseData.size() != CmdGetSettingsResult::kSize) throw ComLibException(9999, 0);
  std::copy(m_responseData.begin(), m_responseData.end(), m_result.block.begin());
}

}  // namespace KL3wb

namespace KL3A {

CmdGetSettings::CmdGetSettings() : Scmd(0x69, 0x00, CheckCrc) {}

void CmdGetSettings::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  receptionTime = static_cast<uint32_t>(WallClockSeconds());
  // The exact length makes the fixed ranges below valid. Bytes 128 to 191 and 288 to 351 are not
  // kept.
  if (m_responseData.size() != 416) throw ComLibException(9999, 0);
  std::copy(m_responseData.begin(), m_responseData.begin() + 128, block1.begin());
  std::copy(m_responseData.begin() + 192, m_responseData.begin() + 288, block2.begin());
  std::copy(m_responseData.begin() + 352, m_responseData.begin() + 416, block3.begin());
  // After this the settings are to be read from the three blocks, as m_responseData is empty.
  m_responseData.clear();
}

}  // namespace KL3A

}  // namespace quorvel::com
