/*
 * Hands the contents of the holders to the export side as raw pointer and byte-count pairs that
 * point straight into the holders' own vectors, without copying. A pointer from a getter therefore
 * holds only until its vector is changed or its holder is destroyed. A few methods derive fields
 * instead, from the system time zone, a record table or a flag byte, and must run before the
 * getters are read. The output stream keeps one sink at a time: write through it, then commit, or
 * restart and write again.
 */
#include "file/QvFlAdapters.h"

#include <algorithm>

#include "base/TextUtil.h"
#include "platform/TimeZone.h"

namespace {

// An empty vector's data() may be non-null, so emptiness is tested explicitly.
template <typename T, typename A>
const T* Ptr(const std::vector<T, A>& v) {
  return v.empty() ? nullptr : v.data();
}

// Counts bytes, not elements: three 16-bit samples give 6. The cap keeps a huge vector from
// turning into a negative size.
template <typename T, typename A>
int32_t Bytes(const std::vector<T, A>& v) {
  return static_cast<int32_t>(std::min<size_t>(v.size() * sizeof(T), INT32_MAX));
}

}  // namespace

void QvFlTime::FillFromSystem() {
  bias = 0;
  standardBias = 0;
  daylightBias = 60;
  standardName.clear();
  quorvel::platform::TimeZoneInformation info;
  // Leaving here keeps the defaults set above, so these must be assigned first.
  if (quorvel::platform::GetTimeZoneInformation(info) == quorvel::platform::TimeZoneState::Invalid) return;
  bias = info.bias;
  standardBias = info.standardBias;
  daylightBias = info.daylightBias;
  standardName = info.standardName;
}

const unsigned char* QvFlRemote::GetPrm() const {
  return Ptr(prm);
}
int32_t QvFlRemote::GetPrmSize() const {
  return Bytes(prm);
}
const unsigned char* QvFlRemote::GetData() const {
  return Ptr(data);
}
int32_t QvFlRemote::GetDataSize() const {
  return Bytes(data);
}

void QvFlRemoteWKL732USB::SetRecTbl(const std::vector<uint8_t>& table) {
  recTbl = table;
  // Must precede the word reads: with 192 bytes ensured, offsets up to 167 exist, and words beyond
  // a short table read as 0.
  recTbl.resize(kRecTblSize, 0);
  // Low byte first: bytes 0x34, 0x12 give 0x1234.
  auto word = [&](size_t off) { return static_cast<uint16_t>(recTbl[off] | recTbl[off + 1] << 8); };
  // Each assignment replaces the series with one sample, so its size getter returns 2. Changing
  // recTbl directly would leave both values stale.
  data5 = {word(54)};
  data6 = {word(166)};
}

const unsigned char* QvFlRemoteWKL732USB::GetRecTbl() const {
  return Ptr(recTbl);
}
int32_t QvFlRemoteWKL732USB::GetRecTblSize() const {
  return Bytes(recTbl);
}
const unsigned short* QvFlRemoteWKL732USB::GetData1() const {
  return Ptr(data1);
}
int32_t QvFlRemoteWKL732USB::GetData1Size() const {
  return Bytes(data1);
}
const unsigned short* QvFlRemoteWKL732USB::GetData2() const {
  return Ptr(data2);
}
int32_t QvFlRemoteWKL732USB::GetData2Size() const {
  return Bytes(data2);
}
const unsigned short* QvFlRemoteWKL732USB::GetData3() const {
  return Ptr(data3);
}
int32_t QvFlRemoteWKL732USB::GetData3Size() const {
  return Bytes(data3);
}
const unsigned short* QvFlRemoteWKL732USB::GetData4() const {
  return Ptr(data4);
}
int32_t QvFlRemoteWKL732USB::GetData4Size() const {
  return Bytes(data4);
}
const unsigned short* QvFlRemoteWKL732USB::GetData5() const {
  return Ptr(data5);
}
int32_t QvFlRemoteWKL732USB::GetData5Size() const {
  return Bytes(data5);
}
const unsigned short* QvFlRemoteWKL732USB::GetData6() const {
  return Ptr(data6);
}
int32_t QvFlRemoteWKL732USB::GetData6Size() const {
  return Bytes(data6);
}

void QvFlRemoteWKL730USB::SetRecTbl(const std::vector<uint8_t>& table) {
  recTbl = table;
  recTbl.resize(kRecTblSize, 0);
}

const unsigned char* QvFlRemoteWKL730USB::GetRecTbl() const {
  return Ptr(recTbl);
}
int32_t QvFlRemoteWKL730USB::GetRecTblSize() const {
  return Bytes(recTbl);
}
const unsigned short* QvFlRemoteWKL730USB::GetData1() const {
  return Ptr(data1);
}
int32_t QvFlRemoteWKL730USB::GetData1Size() const {
  return Bytes(data1);
}
const unsigned short* QvFlRemoteWKL730USB::GetData2() const {
  return Ptr(data2);
}
int32_t QvFlRemoteWKL730USB::GetData2Size() const {
  return Bytes(data2);
}
const unsigned short* QvFlRemoteWKL730USB::GetData3() const {
  return Ptr(data3);
}
int32_t QvFlRemoteWKL730USB::GetData3Size() const {
  return Bytes(data3);
}

// Example: flags 0x0A (bits 1 and 3) enable ch1 upper in both layouts, plus ch2 upper normally but
// ch2 lower on a bridge model, where bit 2 is ignored.
void QvFlKL3wfUSB::SetLimitFlags(uint8_t flags, bool bridgeModel) {
  auto bit = [&](int b) { return static_cast<int32_t>((flags >> b) & 1); };
  ch1LowerEnable = bit(0);
  ch1UpperEnable = bit(1);
  ch2LowerEnable = bit(bridgeModel ? 3 : 2);
  ch2UpperEnable = bit(bridgeModel ? 4 : 3);
}

const unsigned char* QvFlKL3wfUSB::GetRecTbl() const {
  return Ptr(recTbl);
}
int32_t QvFlKL3wfUSB::GetRecTblSize() const {
  return Bytes(recTbl);
}
const unsigned short* QvFlKL3wfUSB::GetCh1Data() const {
  return Ptr(ch1Data);
}
int32_t QvFlKL3wfUSB::GetCh1DataSize() const {
  return Bytes(ch1Data);
}
const unsigned short* QvFlKL3wfUSB::GetCh2Data() const {
  return Ptr(ch2Data);
}
int32_t QvFlKL3wfUSB::GetCh2DataSize() const {
  return Bytes(ch2Data);
}

const unsigned char* QvFlKL366W::GetPrm() const {
  return Ptr(prm);
}
int32_t QvFlKL366W::GetPrmSize() const {
  return Bytes(prm);
}
const unsigned char* QvFlKL366W::GetData() const {
  return Ptr(data);
}
int32_t QvFlKL366W::GetDataSize() const {
  return Bytes(data);
}

const unsigned char* QvFlKL2::GetPrm() const {
  return Ptr(prm);
}
int32_t QvFlKL2::GetPrmSize() const {
  return Bytes(prm);
}
const unsigned char* QvFlKL2::GetData() const {
  return Ptr(data);
}
int32_t QvFlKL2::GetDataSize() const {
  return Bytes(data);
}

// A null path becomes empty, since a wstring cannot be built from null.
QvOFileStream::QvOFileStream(const wchar_t* p) : path(p ? p : L"") {
  Restart();
}

void QvOFileStream::Restart() {
  sink_.reset();  // removes the previous temporary file
  auto sink = std::make_unique<quorvel::file::FileSink>(WStringToUtf8(path));
  // If opening fails, sink_ stays null, so GetStream returns null and Commit false. Stream
  // pointers obtained before a restart are dangling.
  if (sink->IsOpen()) sink_ = std::move(sink);
}

bool QvOFileStream::Commit() {
  return sink_ && sink_->Close();
}
