// The content of one unit (a logger, a remote unit or a pair of remote units):
// a reader fills it from the caller's objects, the klz writer turns it into the
// document, and the export destroys it. It holds copies only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file/QvFlInterface.h"

struct QvFlChRecord {
  int32_t type = 0;
  std::string tag;  // narrow text in the ANSI code page
  std::vector<uint8_t> data;
  uint16_t lowerLimit = 0;
  uint16_t upperLimit = 0;
  int32_t lowerLimitEnabled = 0;
  int32_t upperLimitEnabled = 0;
  int64_t unixTime = 0;  // time of the first sample
  uint16_t dataId = 0;
  int32_t count = 0;
  std::string scaleExpr;  // UTF-8 or ANSI code page by model type
  std::vector<uint8_t> recordProp;
};

// Copy of the caller's time-zone data.
struct QvFlTimeCopy {
  int32_t bias = 0;
  int32_t standardBias = 0;
  int32_t daylightBias = 0;
  std::wstring standardName;
};

class QvFlRecordSet {
 public:
  uint32_t id = 0;
  std::wstring name;
  uint16_t interval = 0;
  std::vector<QvFlChRecord> channels;
  QvFlTimeCopy time;
  std::vector<uint8_t> prm;

  // Base-station remote units and the two wireless display loggers.
  void ReadRemote(const IQvFlTime* time, const IQvFlRemote* remote);
  void ReadRemotePairWKL732(const IQvFlTime* time, const IQvFlRemote* first, const IQvFlRemote* second);
  void ReadRemotePairWKL730(const IQvFlTime* time, const IQvFlRemote* first, const IQvFlRemote* second);
  void ReadWKL732USB(const IQvFlTime* time, const IQvFlRemoteWKL732USB* logger);
  void ReadWKL730USB(const IQvFlTime* time, const IQvFlRemoteWKL730USB* logger);

  // Loggers saved on their own.
  void ReadKL2(const IQvFlTime* time, const IQvFlKL2* logger);
  void ReadKL366W(const IQvFlTime* time, const IQvFlKL366W* logger);
  void ReadKL3wfUSBHeader(const IQvFlTime* time, const IQvFlKL3wfUSB* logger);
  void ReadKL3wfUSBRecTbl(const IQvFlTime* time, const IQvFlKL3wfUSB* logger);
  void ReadKL3Ui(const IQvFlTime* time, const IQvFlKL3Ui* logger);

  // Copies the caller's time-zone data into `time`.
  void CopyTime(const IQvFlTime* time);

 private:
  void ReadRemoteWKL764(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadRemoteWKL769(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadRemoteKL3wf(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadRemoteWKL732(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadRemoteWKL767(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadRemoteWKL730(const IQvFlRemote* remote, std::vector<uint8_t>& block);
  void ReadWKL732Limits(const std::vector<uint8_t>& block);
  void ReadWKL732Samples(const IQvFlRemote* remote, const std::vector<uint8_t>& block);
  void ReadWKL730Limits(const std::vector<uint8_t>& block);
  void ReadWKL730Samples(const IQvFlRemote* remote, const std::vector<uint8_t>& block);
  void ReadKL32Ui(const IQvFlTime* time, const IQvFlKL3Ui* logger);
  void ReadKL30Ui(const IQvFlTime* time, const IQvFlKL3Ui* logger);

  QvFlChRecord& WKL732ChannelSlot(int type);
  QvFlChRecord& WKL730ChannelSlot(int type);
};

namespace qvfl {

// Time of the first stored record of a KL3A download from its 128-byte
// record table; unsigned 32-bit arithmetic, wrapping.
uint32_t CalcFirstRecordTime(uint32_t now, const uint8_t* table128);

// T - (count - 1) * interval for count >= 2, else T.
int64_t FirstSampleTime(int64_t newest, int32_t count, uint16_t interval);

// t + delta on the caller's 64-bit times, wrapping instead of overflowing:
// a time from a device or a caller may be anything, and the sum is only
// written out.
int64_t AddToTime(int64_t t, int64_t delta);

}  // namespace qvfl
