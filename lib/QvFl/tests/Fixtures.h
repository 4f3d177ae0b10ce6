// Test objects behind the record-file interfaces, and helpers to build the
// device blocks they carry.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file/QvFlInterface.h"

namespace qvfl_test {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<uint16_t>;

// Stores the low byte first, whatever the host's byte order: 0x1234 at offset 4 puts 0x34 in b[4]
// and 0x12 in b[5]. Indexing neither grows the vector nor checks bounds, so b must already hold
// off + 2 bytes.
inline void PutU16(Bytes& b, size_t off, uint16_t v) {
  b[off] = uint8_t(v);
  b[off + 1] = uint8_t(v >> 8);
}
// Four bytes, low byte first, under the same size rule as PutU16. IdOf(258) is 0x00C31234, so at
// offset 36 it becomes 34 12 C3 00 in bytes 36 to 39.
inline void PutU32(Bytes& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = uint8_t(v >> (8 * i));
}
// Copies the characters alone, with no terminator and no padding: the bytes after the text keep
// what the block held before. The block must already reach off + s.size().
inline void PutText(Bytes& b, size_t off, const std::string& s) {
  std::memcpy(b.data() + off, s.data(), s.size());
}

// An ID word of the given model type (bits 17..23, bit 16 for the remapped
// types) with a serial part in the low bits.
inline uint32_t IdOf(int modelType, uint32_t low = 0x1234) {
  // Other types go into the field unchanged, which works for values up to 127; a larger one would
  // spill past bit 23.
  uint32_t t = uint32_t(modelType), bit16 = 0;
  // Type 258 shares field value 97 with type 97, and bit 16 alone tells them apart: IdOf(97) is
  // 0x00C21234 and IdOf(258) is 0x00C31234.
  if (modelType == 258) t = 97, bit16 = 0x10000;
  if (modelType == 259) t = 99, bit16 = 0x10000;
  if (modelType == 257) t = 81, bit16 = 0x10000;
  if (modelType == 276) t = 63, bit16 = 0x10000;
  // The mask keeps a large serial part from reaching bit 16, where it could turn one type into
  // another.
  return (t << 17) | bit16 | (low & 0xFFFF);
}

// Builds a ramp of 16-bit samples as raw bytes, low byte first, for fixtures whose data is a byte
// block. The result has 2 * count bytes, and a count of 0 gives an empty vector.
inline Bytes SampleBytes(uint16_t first, size_t count, uint16_t step = 1) {
  Bytes out;
  for (size_t i = 0; i < count; ++i) {
    // The cast wraps modulo 65536: first 0xFFFE with step 1 runs 0xFFFE, 0xFFFF, 0x0000. A step of
    // 0xFFFF therefore counts down by one: 100, 99, 98.
    const uint16_t v = uint16_t(first + i * step);
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
  return out;
}

// An empty vector's data() may or may not be null, so null is returned explicitly to make an
// absent block look the same everywhere. Otherwise the pointer aims into the vector and dies when
// the vector reallocates or is destroyed.
template <typename T>
const T* PtrOrNull(const std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// Japan's time-zone data, as the main program fills them.
struct Time : IQvFlTime {
  // Minutes, with UTC equal to local time plus bias: -540 means nine hours ahead of UTC.
  int32_t bias = -540, standardBias = 0, daylightBias = -60;
  std::wstring name = L"東京 (標準時)";
  int32_t GetBias() const override { return bias; }
  int32_t GetStandardBias() const override { return standardBias; }
  int32_t GetDaylightBias() const override { return daylightBias; }
  const wchar_t* GetStandardName() const override { return name.c_str(); }
};

// The name pointer belongs to the string member, so changing the name can invalidate one handed
// out earlier. An unset name is an empty string here, not null.
struct Base : IQvFlBase {
  int32_t serial = 0;
  std::wstring name;
  int32_t GetSerial() const override { return serial; }
  const wchar_t* GetName() const override { return name.c_str(); }
};

// By default the getters describe the vectors truthfully. The override members let pointer and
// size disagree, so a reader's checks on each can be exercised separately.
struct Remote : IQvFlRemote {
  Bytes prm, data;
  int64_t unixTime = 0;
  std::string scaleExpr;
  // Left unset, GetName returns null; pointing to an empty string, it returns a valid empty name.
  // The pointer is what lets a test tell the two cases apart.
  std::shared_ptr<std::wstring> name;
  // Overrides of the reported sizes, to describe inconsistent objects.
  std::optional<int32_t> prmSize, dataSize;
  // These null the pointer but leave the size alone, so a filled block can be reported as null
  // with a positive size.
  bool nullPrm = false, nullData = false;

  const unsigned char* GetPrm() const override { return nullPrm ? nullptr : PtrOrNull(prm); }
  // A set override wins even when it is 0 or negative. With 64 bytes in prm and prmSize = 100, the
  // caller is told 100 while only 64 can be read.
  int32_t GetPrmSize() const override { return prmSize.value_or(int32_t(prm.size())); }
  const unsigned char* GetData() const override { return nullData ? nullptr : PtrOrNull(data); }
  int32_t GetDataSize() const override { return dataSize.value_or(int32_t(data.size())); }
  int64_t GetUnixTime() const override { return unixTime; }
  const char* GetScaleExpr() const override { return scaleExpr.c_str(); }
  const wchar_t* GetName() const override { return name ? name->c_str() : nullptr; }
};

// The channels hold 16-bit samples, yet the reported sizes are in bytes, hence the doubling in
// each size getter. Channel numbers start at 1 in the getters and at 0 in the array.
struct WKL732USB final : IQvFlRemoteWKL732USB {
  // Parentheses matter: Bytes(192) is 192 zero bytes, while Bytes{192} would be a single byte of
  // value 192.
  Bytes recTbl = Bytes(192);
  // A channel left empty reports a null pointer and size 0, so a test fills just the channels it
  // wants present.
  Samples data[6];
  int64_t lastUnixTime = 0;
  const unsigned char* GetRecTbl() const override { return PtrOrNull(recTbl); }
  int32_t GetRecTblSize() const override { return int32_t(recTbl.size()); }
  const unsigned short* GetData1() const override { return PtrOrNull(data[0]); }
  // Three samples report 6, the byte count.
  int32_t GetData1Size() const override { return int32_t(data[0].size() * 2); }
  const unsigned short* GetData2() const override { return PtrOrNull(data[1]); }
  int32_t GetData2Size() const override { return int32_t(data[1].size() * 2); }
  const unsigned short* GetData3() const override { return PtrOrNull(data[2]); }
  int32_t GetData3Size() const override { return int32_t(data[2].size() * 2); }
  const unsigned short* GetData4() const override { return PtrOrNull(data[3]); }
  int32_t GetData4Size() const override { return int32_t(data[3].size() * 2); }
  const unsigned short* GetData5() const override { return PtrOrNull(data[4]); }
  int32_t GetData5Size() const override { return int32_t(data[4].size() * 2); }
  const unsigned short* GetData6() const override { return PtrOrNull(data[5]); }
  int32_t GetData6Size() const override { return int32_t(data[5].size() * 2); }
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

// Same conventions as WKL732USB, with three channels: sample pointers, byte sizes, and null with 0
// for an empty channel.
struct WKL730USB final : IQvFlRemoteWKL730USB {
  Bytes recTbl = Bytes(192);
  Samples data[3];
  int64_t lastUnixTime = 0;
  const unsigned char* GetRecTbl() const override { return PtrOrNull(recTbl); }
  int32_t GetRecTblSize() const override { return int32_t(recTbl.size()); }
  const unsigned short* GetData1() const override { return PtrOrNull(data[0]); }
  int32_t GetData1Size() const override { return int32_t(data[0].size() * 2); }
  const unsigned short* GetData2() const override { return PtrOrNull(data[1]); }
  int32_t GetData2Size() const override { return int32_t(data[1].size() * 2); }
  const unsigned short* GetData3() const override { return PtrOrNull(data[2]); }
  int32_t GetData3Size() const override { return int32_t(data[2].size() * 2); }
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

// Both channels have their own sample vector, with sizes reported in bytes. The texts are narrow
// strings passed on byte for byte, so a test must store them in the encoding it wants read.
struct KL3wfUSB final : IQvFlKL3wfUSB {
  int32_t id = 0;
  std::string groupName, name, ch1Name, ch2Name;
  // Nothing ties a flag to its limit: a test can set ch1Upper to 500 and leave ch1UpperEnable at 0
  // to describe a limit that is present but off.
  int32_t ch1UpperEnable = 0, ch1LowerEnable = 0, ch2UpperEnable = 0, ch2LowerEnable = 0;
  uint16_t ch1Upper = 0, ch1Lower = 0, ch2Upper = 0, ch2Lower = 0;
  Bytes recTbl = Bytes(64);
  Samples ch1, ch2;
  int64_t lastUnixTime = 0;
  int32_t GetId() const override { return id; }
  const char* GetGroupName() const override { return groupName.c_str(); }
  const char* GetName() const override { return name.c_str(); }
  const char* GetCh1Name() const override { return ch1Name.c_str(); }
  const char* GetCh2Name() const override { return ch2Name.c_str(); }
  int32_t GetCh1UpperEnable() const override { return ch1UpperEnable; }
  int32_t GetCh1LowerEnable() const override { return ch1LowerEnable; }
  uint16_t GetCh1Upper() const override { return ch1Upper; }
  uint16_t GetCh1Lower() const override { return ch1Lower; }
  int32_t GetCh2UpperEnable() const override { return ch2UpperEnable; }
  int32_t GetCh2LowerEnable() const override { return ch2LowerEnable; }
  uint16_t GetCh2Upper() const override { return ch2Upper; }
  uint16_t GetCh2Lower() const override { return ch2Lower; }
  const unsigned char* GetRecTbl() const override { return PtrOrNull(recTbl); }
  int32_t GetRecTblSize() const override { return int32_t(recTbl.size()); }
  const unsigned short* GetCh1Data() const override { return PtrOrNull(ch1); }
  int32_t GetCh1DataSize() const override { return int32_t(ch1.size() * 2); }
  const unsigned short* GetCh2Data() const override { return PtrOrNull(ch2); }
  int32_t GetCh2DataSize() const override { return int32_t(ch2.size() * 2); }
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
};

// Two channel names but a single data block, held as bytes. Sizes are therefore plain vector
// sizes, without the doubling used for Samples.
struct KL366W final : IQvFlKL366W {
  int32_t id = 0;
  std::string name, ch1Name, ch2Name;
  // Only prm gets a starting size; data begins empty, so GetData returns null until a test fills
  // it.
  Bytes prm = Bytes(38), data;
  int32_t GetId() const override { return id; }
  const char* GetName() const override { return name.c_str(); }
  const char* GetCh1Name() const override { return ch1Name.c_str(); }
  const char* GetCh2Name() const override { return ch2Name.c_str(); }
  const unsigned char* GetPrm() const override { return PtrOrNull(prm); }
  int32_t GetPrmSize() const override { return int32_t(prm.size()); }
  const unsigned char* GetData() const override { return PtrOrNull(data); }
  int32_t GetDataSize() const override { return int32_t(data.size()); }
};

// One parameter block and one data block, both in bytes. The zeroed 64-byte prm is large enough
// for the Put helpers to write fields straight away.
struct KL2 final : IQvFlKL2 {
  std::wstring name;
  Bytes prm = Bytes(64), data;
  int64_t unixTime = 0;
  const wchar_t* GetName() const override { return name.c_str(); }
  const unsigned char* GetPrm() const override { return PtrOrNull(prm); }
  int32_t GetPrmSize() const override { return int32_t(prm.size()); }
  const unsigned char* GetData() const override { return PtrOrNull(data); }
  int32_t GetDataSize() const override { return int32_t(data.size()); }
  int64_t GetUnixTime() const override { return unixTime; }
};

// Unlike the USB fixtures, these six channels are byte vectors, so sizes are not doubled.
struct KL3Ui final : IQvFlKL3Ui {
  Bytes recTbl = Bytes(192);
  // Ten samples from SampleBytes make 20 bytes here, and the size getter reports 20.
  Bytes data[6];
  int64_t lastUnixTime = 0;
  int32_t id = 0;
  const unsigned char* GetRecTbl() const override { return PtrOrNull(recTbl); }
  int32_t GetRecTblSize() const override { return int32_t(recTbl.size()); }
  const unsigned char* GetData1() const override { return PtrOrNull(data[0]); }
  int32_t GetData1Size() const override { return int32_t(data[0].size()); }
  const unsigned char* GetData2() const override { return PtrOrNull(data[1]); }
  int32_t GetData2Size() const override { return int32_t(data[1].size()); }
  const unsigned char* GetData3() const override { return PtrOrNull(data[2]); }
  int32_t GetData3Size() const override { return int32_t(data[2].size()); }
  const unsigned char* GetData4() const override { return PtrOrNull(data[3]); }
  int32_t GetData4Size() const override { return int32_t(data[3].size()); }
  const unsigned char* GetData5() const override { return PtrOrNull(data[4]); }
  int32_t GetData5Size() const override { return int32_t(data[4].size()); }
  const unsigned char* GetData6() const override { return PtrOrNull(data[5]); }
  int32_t GetData6Size() const override { return int32_t(data[5].size()); }
  int64_t GetLastUnixTime() const override { return lastUnixTime; }
  int32_t GetId() const override { return id; }
};

// A sink in memory that can be told to fail.
struct MemorySink : quorvel::file::ByteSink {
  // A string used as a byte buffer; append takes an explicit length, so zero bytes in the output
  // are kept.
  std::string bytes;
  bool failWrites = false;
  bool Write(const void* d, size_t n) override {
    // A refused write adds nothing, so setting the flag midway leaves exactly what was accepted
    // before.
    if (failWrites) return false;
    bytes.append(static_cast<const char*>(d), n);
    return true;
  }
  // Nothing is buffered, so the result depends on the flag alone.
  bool Flush() override { return !failWrites; }
  // Closing records no state: a later Write would still be accepted.
  bool Close() override { return !failWrites; }
};

struct OStream : QvOStream {
  // Borrowed, not owned: the test keeps the sink alive while the stream is in use. It is null
  // until assigned.
  quorvel::file::ByteSink* sink = nullptr;
  // Path and author start as empty strings, so their getters return valid pointers rather than
  // null.
  std::wstring encoding = L"UTF-8", path, author;
  quorvel::file::ByteSink* GetStream() const override { return sink; }
  const wchar_t* GetEncoding() const override { return encoding.c_str(); }
  const wchar_t* GetPath() const override { return path.c_str(); }
  const wchar_t* GetAuthor() const override { return author.c_str(); }
};

}  // namespace qvfl_test
