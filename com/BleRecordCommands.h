#pragma once
// Record downloads of the Bluetooth LE loggers: one command per family that
// the executor runs as a series of exchanges (a header request, optionally a
// second header request, then block requests until the announced number of
// data bytes has arrived).
//
// Mode: 0 all data, 1 from a data identifier, 2 a number of records, 3 a
// number of hours; the parameter is the count, the hours or the identifier.
// Requested byte counts are computed in 64 bits and clamped to 16 bits; a
// download never takes more data than its header announced.

#include "com/Scmd.h"
#include "com/records/BleRecords.h"

#include <array>
#include <cstdint>
#include <functional>

namespace quorvel::com {

namespace KL2 {

class CmdGetRecord : public Scmd {
 public:
  CmdGetRecord();

  void clear() override;
  Bytes makeRequest(int kind) override;
  void parseFrame(int state, const Bytes& bytes) override;
  void DoVerifyParseFrameCmd2(int state, const Bytes& frame) override;
  bool needNext(int state) override;

  // Time of the last recorded sample (seconds since 1970), 0 without data.
  int64_t calcLastDataTime() const;

  int32_t mode = 0;
  uint32_t parameter = 0;
  // After each block: (sample bytes received, bytes the header announced).
  std::function<void(size_t received, size_t total)> callback;
  int64_t referenceStartTime = 0;
  int64_t referenceFirstSampleTime = 0;

  const std::array<uint8_t, 64>& header() const { return m_header; }
  const Bytes& samples() const { return m_samples; }
  uint16_t bytesToReceive() const;

 private:
  void StoreHeader(const Bytes& data);
  void DecideRestartForDataId();

  std::array<uint8_t, 64> m_header{};
  int64_t m_receptionTime = 0;
  Bytes m_samples;
  uint32_t m_blocks = 0;
  bool m_restart = false;
};

}  // namespace KL2

namespace KL3wb {

class CmdGetRecord : public Scmd {
 public:
  using Result = mirel::com::KL3wbRecordData;

  CmdGetRecord();

  void clear() override;
  Bytes makeRequest(int kind) override;
  void parseFrame(int state, const Bytes& bytes) override;
  void DoVerifyParseFrameCmd2(int state, const Bytes& frame) override;
  bool needNext(int state) override;

  void setCallback(std::function<void(const Result&)> fn) { m_callback = std::move(fn); }
  const Result& result() const { return m_result; }

  int32_t mode = 0;
  uint32_t parameter = 0;

 private:
  void StoreHeader(const Bytes& data);

  Result m_result;
  std::function<void(const Result&)> m_callback;
  bool m_restart = false;
  bool m_retry = false;
  uint32_t m_expectedBlock = 1;
  int m_retriesLeft = 10;
};

}  // namespace KL3wb

namespace KL3A {

using DataRecordRecv = mirel::com::KL3ARecordData;

class CmdGetRecord : public Scmd {
 public:
  CmdGetRecord();

  void clear() override;
  Bytes makeRequest(int kind) override;
  void parseFrame(int state, const Bytes& bytes) override;
  bool needNext(int state) override;
  // Every announced byte must have arrived (9999 otherwise).
  void postExecute() override;

  void setCallback(std::function<void(const DataRecordRecv&)> fn) { m_callback = std::move(fn); }
  const DataRecordRecv& result() const { return m_result; }

  int32_t mode = 0;
  uint32_t parameter = 0;

 private:
  void StoreHeader(const Bytes& data);

  DataRecordRecv m_result;
  std::function<void(const DataRecordRecv&)> m_callback;
  bool m_restart = false;
};

}  // namespace KL3A

namespace WKL766B {

class CmdGetRecord : public Scmd {
 public:
  using Result = mirel::com::WKL766BRecordData;

  CmdGetRecord();

  void clear() override;
  Bytes makeRequest(int kind) override;
  void parseFrame(int state, const Bytes& bytes) override;
  void DoVerifyParseFrameCmd2(int state, const Bytes& frame) override;
  bool needNext(int state) override;

  void setCallback(std::function<void(const Result&)> fn) { m_callback = std::move(fn); }
  const Result& result() const { return m_result; }

  int32_t mode = 0;
  uint32_t parameter = 0;

 private:
  Result m_result;
  std::function<void(const Result&)> m_callback;
  bool m_hasHeader = false;
  bool m_restart = false;
  bool m_retry = false;
  int m_retriesLeft = 3;
  uint32_t m_blocks = 0;
};

}  // namespace WKL766B

}  // namespace quorvel::com
