/*
 * Downloads recorded samples from four logger families, one command class each. makeRequest picks
 * the frame from mode and from the state the last reply left behind, parseFrame stores a header
 * first and appends data blocks after it, and needNext asks for more until the announced size is
 * reached. In mode 3 m_restart ties two header requests together: the first reply supplies the
 * recording interval, without which hours cannot be turned into a count. clear resets a run's
 * progress but keeps mode, parameter and callback. The classes differ in count units, block
 * numbering, retries and handling of surplus data.
 */
#include "com/BleRecordCommands.h"

#include "base/ModelCode.h"
#include "base/ScriptErrors.h"
#include "com/BleSettingsCommands.h"

#include <algorithm>

namespace quorvel::com {
namespace {

// kI and kH open a download and are answered with a header; kA asks for the next data block.
constexpr uint8_t kI = 0x49, kH = 0x48, kA = 0x41;

// max(hours × 3600 ÷ interval, 1) × factor, clamped to 16 bits; an interval
// of 0 cannot be divided by (9999).
uint16_t HoursToUnits(uint32_t hours, uint32_t interval, uint32_t factor) {
  if (interval == 0) throw ComLibException(9999, 0);
  // The lower bound of 1 matters because a count of 0 is what a mode 0 request sends for all data.
  // With 24 hours, an interval of 600 and factor 4 the result is 144 × 4 = 576; with 1 hour and an
  // interval of 7200 the division gives 0, which is raised to one record.
  const uint64_t records = std::max<uint64_t>(static_cast<uint64_t>(hours) * 3600 / interval, 1);
  return static_cast<uint16_t>(std::min<uint64_t>(records * factor, 0xFFFF));
}

// Takes 64 bits so that callers can multiply before the limit applies: 40000 records of 2 bytes
// are 80000, which becomes 65535 instead of wrapping to 14464.
uint16_t Clamp16(uint64_t v) {
  return static_cast<uint16_t>(std::min<uint64_t>(v, 0xFFFF));
}

// The zeros argument pads the value to the payload length a command expects; W16(v, 2) yields four
// bytes.
Bytes W16(uint16_t v, size_t zeros = 0) {
  Bytes d;
  PutU16(d, v);
  d.resize(d.size() + zeros, 0x00);
  return d;
}

Bytes W32(uint32_t v) {
  Bytes d;
  PutU32(d, v);
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------

namespace KL2 {

CmdGetRecord::CmdGetRecord() : Scmd(0x49, 0x00, CheckSum) {}

// m_header is not reset here, so bytesToReceive and calcLastDataTime refer to the previous header
// until StoreHeader accepts a new one.
void CmdGetRecord::clear() {
  Scmd::clear();
  m_samples.clear();
  m_blocks = 0;
  m_restart = false;
  m_receptionTime = 0;
}

// Little-endian: bytes 0x10 and 0x27 announce 0x2710 = 10000 bytes.
uint16_t CmdGetRecord::bytesToReceive() const {
  return static_cast<uint16_t>(m_header[30] | (m_header[31] << 8));
}

// The first request depends on mode: 1 passes the data identifier, 2 passes a byte count at two
// bytes per record, and 3 sends 0 just to obtain a header with the interval.
Bytes CmdGetRecord::makeRequest(int kind) {
  uint8_t command = kA;
  Bytes data;
  if (kind == Icmd::First) {
    switch (mode) {
      case 0:
        command = kI, data = W32(1);
        break;
      case 1:
        command = kI, data = W32(parameter);
        break;
      case 2:
        command = kH, data = W16(Clamp16(static_cast<uint64_t>(parameter) * 2));
        break;
      case 3:
        command = kH, data = W16(0);
        break;
      default:
        detail::ThrowSeriousError("KL2_CmdGetRecord", 0, "illegal value.");
    }
  } else if (m_restart && mode == 3) {
    // The interval comes from bytes 0 and 1 of the header stored by the first exchange, so this
    // branch must not run before StoreHeader has succeeded.
    command = kH, data = W16(HoursToUnits(parameter, ReadU16(Bytes(m_header.begin(), m_header.end()), 0), 2));
  } else {
    command = kA, data = Bytes(mode == 2 ? 2 : 4, 0x00);
  }
  m_request = BuildFrame(m_start, command, 0x00, data, m_checkMode);
  return m_request;
}

void CmdGetRecord::DoVerifyParseFrameCmd2(int, const Bytes& frame) {
  bool ok;
  // A block reply carries its number in byte 2, and m_blocks counts the blocks already stored. The
  // cast makes the number wrap: after 255 blocks the next one must be numbered 0. Replies to other
  // commands must carry status 0x06 there.
  if (frame.size() >= 3 && frame[1] == kA)
    ok = frame[2] == static_cast<uint8_t>(m_blocks + 1);
  else
    ok = frame.size() >= 3 && frame[2] == 0x06;
  if (!ok) throw ExecResult::ErrorText("CmdGetRecord::DoVerifyParseFrameCmd2", 201);
}

// Both checks come before the copy, so a rejected reply leaves the earlier header and its
// reception time in place.
void CmdGetRecord::StoreHeader(const Bytes& data) {
  if (data.size() != 64) detail::ThrowSeriousError("KL2Header", 107, "illegal value.");
  const int64_t now = WallClockSeconds();
  if (now <= 0) detail::ThrowSeriousError("KL2Header", 108, "illegal value.");
  std::copy(data.begin(), data.end(), m_header.begin());
  m_receptionTime = now;
}

// Samples take two bytes, so the last one lies recorded / 2 - 1 intervals after the start: 10
// bytes at an interval of 60 give start + 240. Without a start time, or when byte 11 is 0 and
// exactly 32000 bytes are recorded, the time is instead counted back from the reception time by
// the seconds in bytes 12 to 15.
int64_t CmdGetRecord::calcLastDataTime() const {
  const Bytes h(m_header.begin(), m_header.end());
  const uint32_t interval = ReadU16(h, 0);
  const int64_t start = static_cast<int64_t>(ReadU64(h, 2));
  const uint16_t recorded = ReadU16(h, 32);
  if (recorded == 0) return 0;
  if ((h[11] != 0 || recorded != 32000) && start != 0) {
    if (recorded < 4) return start;
    return start + static_cast<int64_t>(recorded / 2 - 1) * interval;
  }
  return m_receptionTime - static_cast<int64_t>(ReadU32(h, 12));
}

// Sets m_restart by testing whether the header still belongs to the recording the caller knows
// from its reference times. If the announced size equals the recorded size, the flag stays as it
// was.
void CmdGetRecord::DecideRestartForDataId() {
  const Bytes h(m_header.begin(), m_header.end());
  if (ReadU16(h, 32) == ReadU16(h, 30)) return;
  const int64_t start = static_cast<int64_t>(ReadU64(h, 2));
  if (start != 0) {
    m_restart = start != referenceStartTime;
    return;
  }
  if (ReadU32(h, 26) < parameter) {
    m_restart = true;
    return;
  }
  const int64_t n = ReadU16(h, 30) / 2;
  if (n == 0) detail::ThrowSeriousError("KL2Header", 321, "illegal value.");
  int64_t t = calcLastDataTime();
  // Steps back from the last sample to the first one announced. With 3 samples, an interval of 60
  // and a last time of 1000 this gives 880; a reference of 900 is within the 30 second tolerance,
  // one of 840 is not.
  if (n >= 2) t -= (n - 1) * static_cast<int64_t>(ReadU16(h, 0));
  const int64_t diff = t - referenceFirstSampleTime;
  m_restart = diff > 30 || diff < -30;
}

void CmdGetRecord::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  // Tested before the block path because this reply is a second header, which replaces the first.
  // The flag is dropped before StoreHeader, so it is cleared even if that throws.
  if (m_restart) {
    m_restart = false;
    StoreHeader(m_responseData);
    return;
  }
  if (state == Icmd::First) {
    StoreHeader(m_responseData);
    if (mode == 3) m_restart = true;
    if (mode == 1) DecideRestartForDataId();
    return;
  }
  // A block that brings nothing would be asked for again without end.
  if (m_responseData.empty()) throw ComLibException(9999, 0);
  const size_t total = bytesToReceive();
  // Room for what the header announces (16 bits at most), once.
  if (m_samples.empty()) m_samples.reserve(total);
  // The comparison avoids an unsigned underflow. Surplus bytes in the last block are cut off, not
  // treated as an error.
  const size_t room = total > m_samples.size() ? total - m_samples.size() : 0;
  const size_t take = std::min(room, m_responseData.size());
  m_samples.insert(m_samples.end(), m_responseData.begin(),
                   m_responseData.begin() + static_cast<std::ptrdiff_t>(take));
  ++m_blocks;
  if (callback) callback(m_samples.size(), total);
}

// A pending restart forces another exchange whatever the sizes say. Otherwise an announced size of
// 0 ends the download right after the header.
bool CmdGetRecord::needNext(int) {
  if (m_restart) return true;
  return m_samples.size() < bytesToReceive();
}

}  // namespace KL2

// ---------------------------------------------------------------------------

namespace KL3wb {

CmdGetRecord::CmdGetRecord() : Scmd(0x49, 0x01, CheckCrc) {}

// The block number starts at 1 and the ten retries are a budget for the whole download, as no
// other method refills them.
void CmdGetRecord::clear() {
  Scmd::clear();
  m_result = Result{};
  m_restart = false;
  m_retry = false;
  m_expectedBlock = 1;
  m_retriesLeft = 10;
}

Bytes CmdGetRecord::makeRequest(int kind) {
  uint8_t command = kA, sub = 0x00;
  Bytes data;
  if (kind == Icmd::First) {
    command = kH;
    switch (mode) {
      case 0:
      case 3:
        data = W16(0);
        break;
      case 2:
        // Four bytes are requested per record, so counts above 16383 reach the 16-bit limit.
        data = W16(Clamp16(static_cast<uint64_t>(parameter) * 4), 2);
        break;
      default:
        detail::ThrowSeriousError("KL3wb_CmdGetRecord", 198, "illegal value.");
    }
  } else if (m_restart && mode == 3) {
    command = kH;
    data = W16(HoursToUnits(parameter, m_result.header[0] | (m_result.header[1] << 8), 4));
  } else {
    command = kA;
    // Sub-command 0x1F follows a block whose number did not match; 0x00 is the ordinary request.
    sub = m_retry ? 0x1F : 0x00;
    data = Bytes(4, 0x00);
  }
  m_request = BuildFrame(m_start, command, sub, data, m_checkMode);
  return m_request;
}

// Block replies pass unchecked here because parseFrame compares their number itself and can then
// ask again instead of failing.
void CmdGetRecord::DoVerifyParseFrameCmd2(int, const Bytes& frame) {
  if (frame.size() >= 3 && frame[1] != kA && frame[2] != 0x06)
    throw ExecResult::ErrorText("CmdGetRecord::DoVerifyParseFrameCmd2", 9999);
}

void CmdGetRecord::StoreHeader(const Bytes& data) {
  if (data.size() != 64) throw ComLibException(9999, 0);
  m_result.receptionTime = static_cast<uint32_t>(WallClockSeconds());
  std::copy(data.begin(), data.end(), m_result.header.begin());
  // The buffer gets its full size at once, filled with zeros, so samples.size() says nothing about
  // progress; bytesWritten does. The callback below therefore first sees a result with a header
  // and 0 bytes written.
  m_result.samples.assign(m_result.bytesToReceive(), 0x00);
  m_result.bytesWritten = 0;
  if (m_callback) m_callback(m_result);
}

void CmdGetRecord::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  if (m_restart) {
    m_restart = false;
    StoreHeader(m_responseData);
    return;
  }
  if (state == Icmd::First) {
    StoreHeader(m_responseData);
    if (mode == 3) m_restart = true;
    return;
  }
  // The block number is one byte: it counts on modulo 256.
  m_retry = m_received[2] != static_cast<uint8_t>(m_expectedBlock);
  // On a mismatch nothing is stored and m_expectedBlock stays, so needNext keeps the download
  // going and the next request carries the retry sub-command.
  if (m_retry) {
    if (m_retriesLeft > 0) {
      --m_retriesLeft;
      return;
    }
    throw ComLibException(9999, 0);
  }
  const size_t n = m_responseData.size();
  // This check keeps the copy inside the preallocated buffer. An empty block is refused too, as it
  // would bring no progress.
  if (n == 0 || m_result.bytesWritten + n > m_result.samples.size()) throw ComLibException(9999, 0);
  std::copy(m_responseData.begin(), m_responseData.end(), m_result.samples.begin() + m_result.bytesWritten);
  m_result.bytesWritten += static_cast<uint32_t>(n);
  if (m_callback) m_callback(m_result);
  ++m_expectedBlock;
}

bool CmdGetRecord::needNext(int) {
  if (m_restart) return true;
  return m_result.bytesWritten < m_result.bytesToReceive();
}

}  // namespace KL3wb

// ---------------------------------------------------------------------------

namespace KL3A {

CmdGetRecord::CmdGetRecord() : Scmd(0x40, 0x00, CheckCrc) {}

void CmdGetRecord::clear() {
  Scmd::clear();
  m_result = DataRecordRecv{};
  m_restart = false;
}

// Counts are sent in records here, not bytes, and each payload is four bytes long.
Bytes CmdGetRecord::makeRequest(int kind) {
  uint8_t command = kA;
  Bytes data;
  if (kind == Icmd::First) {
    command = 0x40;
    switch (mode) {
      case 0:
      case 3:
        data = Bytes(4, 0x00);
        break;
      case 2:
        data = W16(Clamp16(parameter), 2);
        break;
      default:
        detail::ThrowSeriousError("KL3A_CmdGetRecord", 173, "illegal value.");
    }
  } else if (m_restart && mode == 3) {
    command = 0x40;
    data = W16(HoursToUnits(parameter, m_result.getInterval(), 1), 2);
  } else {
    data = Bytes(4, 0x00);
  }
  m_request = BuildFrame(m_start, command, 0x00, data, m_checkMode);
  return m_request;
}

void CmdGetRecord::StoreHeader(const Bytes& data) {
  if (data.size() != 128) throw ComLibException(9999, 0);
  m_result.receptionTime = static_cast<uint32_t>(WallClockSeconds());
  std::copy(data.begin(), data.end(), m_result.header.begin());
  // The samples grow as blocks arrive, up to the announced size, so an
  // announced size is never allocated before the data exists.
  m_result.samples.clear();
  // Must go back to 0 together with samples, since the second header of mode 3 starts the count
  // afresh.
  m_result.bytesWritten = 0;
  if (m_callback) m_callback(m_result);
}

void CmdGetRecord::parseFrame(int state, const Bytes& bytes) {
  Scmd::parseFrame(state, bytes);
  if (m_restart) {
    m_restart = false;
    StoreHeader(m_responseData);
    return;
  }
  if (state == Icmd::First) {
    StoreHeader(m_responseData);
    if (mode == 3) m_restart = true;
    return;
  }
  const uint64_t n = m_responseData.size();
  // n is 64 bits wide, so the sum cannot wrap before it is compared. A block that would exceed the
  // announced size is refused whole.
  if (n == 0 || m_result.bytesWritten + n > m_result.getDataSize()) throw ComLibException(9999, 0);
  m_result.samples.insert(m_result.samples.end(), m_responseData.begin(), m_responseData.end());
  m_result.bytesWritten += static_cast<uint32_t>(n);
  if (m_callback) m_callback(m_result);
}

bool CmdGetRecord::needNext(int) {
  if (m_restart) return true;
  return m_result.bytesWritten < m_result.getDataSize();
}

// parseFrame refuses surplus data, so a difference here means that the exchanges ended too early.
void CmdGetRecord::postExecute() {
  if (m_result.bytesWritten != m_result.getDataSize()) throw ComLibException(9999, 0);
}

}  // namespace KL3A

// ---------------------------------------------------------------------------

namespace WKL766B {

CmdGetRecord::CmdGetRecord() : Scmd(0x4A, 0x00, CheckCrc) {}

void CmdGetRecord::clear() {
  Scmd::clear();
  m_result = Result{};
  m_hasHeader = false;
  m_retry = false;
  m_retriesLeft = 3;
  m_blocks = 0;
  // Derived from mode, so mode must be set before clear is called; otherwise the second header
  // request of mode 3 is not made.
  m_restart = mode == 3;
}

Bytes CmdGetRecord::makeRequest(int kind) {
  uint8_t command = kA, sub = 0x00;
  Bytes data;
  if (kind == Icmd::First) {
    command = 0x4A;
    switch (mode) {
      case 0:
      case 3:
        data = W16(0);
        break;
      case 2:
        data = W16(Clamp16(parameter));
        break;
      default:
        detail::ThrowSeriousError("WKL766B_CmdGetRecord", 0, "illegal value.");
    }
  } else if (m_restart && mode == 3) {
    command = 0x4A;
    data = W16(HoursToUnits(parameter, ReadU16(m_result.header, 0), 1));
  } else {
    command = kA;
    sub = mode == 3 ? 0x00 : (m_retry ? 0x15 : 0x06);
    data = W16(0);
  }
  m_request = BuildFrame(m_start, command, sub, data, m_checkMode);
  return m_request;
}

// While a second header is pending, a Next reply may carry 0x06 in place of a block number. The
// number is m_blocks + 1 modulo 256.
void CmdGetRecord::DoVerifyParseFrameCmd2(int state, const Bytes& frame) {
  bool ok;
  if (state == Icmd::First) {
    ok = frame.size() >= 3 && frame[2] == 0x06;
  } else if (state == Icmd::Next) {
    ok = frame.size() >= 3 &&
         (frame[2] == static_cast<uint8_t>(m_blocks + 1) || (m_restart && frame[2] == 0x06));
  } else {
    detail::ThrowSeriousError("WKL766B_CmdGetRecord", 272, "illegal value.");
  }
  if (!ok) throw ExecResult::ErrorText("CmdGetRecord::verifyParseFrameCmd2", 201);
}

void CmdGetRecord::parseFrame(int state, const Bytes& bytes) {
  if (state != Icmd::First && state != Icmd::Next)
    detail::ThrowSeriousError("WKL766B_CmdGetRecord", 391, "illegal value.");
  // A failed Next exchange is absorbed up to three times in a row; the fourth failure is passed
  // on. m_restart and m_blocks stay unchanged, so the next request aims at the same header or
  // block. Failures of the first exchange are passed on at once.
  try {
    Scmd::parseFrame(state, bytes);
  } catch (const ExecResult&) {
    if (state == Icmd::Next && m_retriesLeft > 0) {
      --m_retriesLeft;
      m_retry = true;
      return;
    }
    throw;
  }
  m_retry = false;
  // Each good reply restores the budget, so the limit counts consecutive failures.
  m_retriesLeft = 3;
  // The header must be stored before dataBytes() is asked for the size to reserve.
  auto storeHeader = [this] {
    m_result.receptionTime = static_cast<uint32_t>(WallClockSeconds());
    m_result.header = m_responseData;
    m_result.samples.clear();
    m_result.samples.reserve(m_result.dataBytes());
    m_hasHeader = true;
  };
  if (state == Icmd::First) {
    storeHeader();
    return;
  }
  if (m_restart) {
    storeHeader();
    m_restart = false;
    return;
  }
  // Nothing beyond the announced byte count is taken.
  const size_t total = m_result.dataBytes();
  const size_t room = total > m_result.samples.size() ? total - m_result.samples.size() : 0;
  if (m_responseData.empty()) throw ComLibException(9999, 0);
  const size_t take = std::min(room, m_responseData.size());
  m_result.samples.insert(m_result.samples.end(), m_responseData.begin(),
                          m_responseData.begin() + static_cast<std::ptrdiff_t>(take));
  ++m_blocks;
  if (m_callback) m_callback(m_result);
}

bool CmdGetRecord::needNext(int) {
  if (!m_hasHeader || m_retry) return true;
  // If the first header of mode 3 announces no data, the second header request is skipped.
  if (m_restart) return m_result.dataBytes() != 0;
  return m_result.samples.size() < m_result.dataBytes();
}

}  // namespace WKL766B

}  // namespace quorvel::com
