// The objects through which the main program hands downloaded data to the
// record-file library, and the output through which the library's stream
// exports write.
//
// The main program and the record-file library both compile this header; the
// declaration order of the virtual functions below is the contract between the
// two, so never reorder or insert. The library only calls the getters during
// one export call, never writes through them, never keeps a pointer and never
// destroys an object; the caller owns the objects.
//
// Conventions of the getters:
// - wide texts are NUL-terminated std::wstring contents (UTF-32 here);
// - narrow texts are NUL-terminated bytes in the legacy code page unless a
//   getter says otherwise;
// - a byte block is a pointer and a separate byte count; the pointer may be
//   null when the count is 0;
// - a sample set is a pointer to unsigned 16-bit samples and its size in
//   bytes (twice the number of samples);
// - a time is a signed 64-bit number of seconds since 1970-01-01 00:00 UTC.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvel::file {

// Where a byte stream goes: a file written under a temporary name and moved
// into place on a successful Close, or memory. Once a call has failed, every
// later Write and Flush fails as well and Close reports the failure.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  // Appends the bytes; false when they could not all be taken.
  virtual bool Write(const void* data, size_t size) = 0;
  // Pushes buffered bytes to their destination; false on failure.
  virtual bool Flush() = 0;
  // Finishes the output: true only when every byte written so far has
  // reached its destination whole (for a file: written, synced and moved to
  // its final name). A sink destroyed without a successful Close leaves
  // nothing under the final name.
  virtual bool Close() = 0;
};

}  // namespace quorvel::file

// The base unit through which a remote unit was read.
class IQvFlBase {
 public:
  virtual ~IQvFlBase() = default;
  virtual int32_t GetSerial() const = 0;  // written as eight hex digits
  virtual const wchar_t* GetName() const = 0;
};

// The computer's time-zone data (minutes, UTC = local time + bias).
class IQvFlTime {
 public:
  virtual ~IQvFlTime() = default;
  virtual int32_t GetBias() const = 0;
  virtual int32_t GetStandardBias() const = 0;
  virtual int32_t GetDaylightBias() const = 0;
  virtual const wchar_t* GetStandardName() const = 0;
};

// One remote unit of a base station.
class IQvFlRemote {
 public:
  virtual ~IQvFlRemote() = default;
  virtual const unsigned char* GetPrm() const = 0;  // settings block (64 or 128 bytes)
  virtual int32_t GetPrmSize() const = 0;
  virtual const unsigned char* GetData() const = 0;  // samples as the unit delivered them
  virtual int32_t GetDataSize() const = 0;
  virtual int64_t GetUnixTime() const = 0;       // time of the newest sample
  virtual const char* GetScaleExpr() const = 0;  // LF-ended lines; empty: none
  virtual const wchar_t* GetName() const = 0;    // null: name from the settings block
};

// One display-logger download over USB (four measuring channels, two
// cumulative values).
class IQvFlRemoteWKL732USB {
 public:
  virtual const unsigned char* GetRecTbl() const = 0;  // 192-byte record table
  virtual int32_t GetRecTblSize() const = 0;
  virtual const unsigned short* GetData1() const = 0;
  virtual int32_t GetData1Size() const = 0;
  virtual const unsigned short* GetData2() const = 0;
  virtual int32_t GetData2Size() const = 0;
  virtual const unsigned short* GetData3() const = 0;
  virtual int32_t GetData3Size() const = 0;
  virtual const unsigned short* GetData4() const = 0;
  virtual int32_t GetData4Size() const = 0;
  virtual const unsigned short* GetData5() const = 0;  // cumulative illuminance, one value
  virtual int32_t GetData5Size() const = 0;
  virtual const unsigned short* GetData6() const = 0;  // cumulative UV, one value
  virtual int32_t GetData6Size() const = 0;
  virtual int64_t GetLastUnixTime() const = 0;

 protected:
  ~IQvFlRemoteWKL732USB() = default;  // destroyed through the concrete type
};

// One three-channel display-logger download over USB.
class IQvFlRemoteWKL730USB {
 public:
  virtual const unsigned char* GetRecTbl() const = 0;
  virtual int32_t GetRecTblSize() const = 0;
  virtual const unsigned short* GetData1() const = 0;
  virtual int32_t GetData1Size() const = 0;
  virtual const unsigned short* GetData2() const = 0;
  virtual int32_t GetData2Size() const = 0;
  virtual const unsigned short* GetData3() const = 0;
  virtual int32_t GetData3Size() const = 0;
  virtual int64_t GetLastUnixTime() const = 0;

 protected:
  ~IQvFlRemoteWKL730USB() = default;
};

// One two-channel Wi-Fi/LAN logger download.
class IQvFlKL3wfUSB {
 public:
  virtual int32_t GetId() const = 0;
  virtual const char* GetGroupName() const = 0;
  virtual const char* GetName() const = 0;
  virtual const char* GetCh1Name() const = 0;
  virtual const char* GetCh2Name() const = 0;
  virtual int32_t GetCh1UpperEnable() const = 0;
  virtual int32_t GetCh1LowerEnable() const = 0;
  virtual uint16_t GetCh1Upper() const = 0;
  virtual uint16_t GetCh1Lower() const = 0;
  virtual int32_t GetCh2UpperEnable() const = 0;
  virtual int32_t GetCh2LowerEnable() const = 0;
  virtual uint16_t GetCh2Upper() const = 0;
  virtual uint16_t GetCh2Lower() const = 0;
  virtual const unsigned char* GetRecTbl() const = 0;  // 64-byte header or 128-byte table
  virtual int32_t GetRecTblSize() const = 0;
  virtual const unsigned short* GetCh1Data() const = 0;
  virtual int32_t GetCh1DataSize() const = 0;
  virtual const unsigned short* GetCh2Data() const = 0;
  virtual int32_t GetCh2DataSize() const = 0;
  virtual int64_t GetLastUnixTime() const = 0;

 protected:
  ~IQvFlKL3wfUSB() = default;
};

// One two-channel logger read through a base station.
class IQvFlKL366W {
 public:
  virtual int32_t GetId() const = 0;
  virtual const char* GetName() const = 0;
  virtual const char* GetCh1Name() const = 0;
  virtual const char* GetCh2Name() const = 0;
  virtual const unsigned char* GetPrm() const = 0;  // 38-byte settings block
  virtual int32_t GetPrmSize() const = 0;
  virtual const unsigned char* GetData() const = 0;  // 4 bytes a time step
  virtual int32_t GetDataSize() const = 0;

 protected:
  ~IQvFlKL366W() = default;
};

// One one-channel Bluetooth LE logger download.
class IQvFlKL2 {
 public:
  virtual const wchar_t* GetName() const = 0;       // never null
  virtual const unsigned char* GetPrm() const = 0;  // 64-byte settings block
  virtual int32_t GetPrmSize() const = 0;
  virtual const unsigned char* GetData() const = 0;  // 16-bit samples
  virtual int32_t GetDataSize() const = 0;
  virtual int64_t GetUnixTime() const = 0;

 protected:
  ~IQvFlKL2() = default;
};

// One display-logger download of model type 5 or 7 over USB; the main program
// has no implementation.
class IQvFlKL3Ui {
 public:
  virtual const unsigned char* GetRecTbl() const = 0;  // 192-byte record table
  virtual int32_t GetRecTblSize() const = 0;
  virtual const unsigned char* GetData1() const = 0;
  virtual int32_t GetData1Size() const = 0;
  virtual const unsigned char* GetData2() const = 0;
  virtual int32_t GetData2Size() const = 0;
  virtual const unsigned char* GetData3() const = 0;
  virtual int32_t GetData3Size() const = 0;
  virtual const unsigned char* GetData4() const = 0;
  virtual int32_t GetData4Size() const = 0;
  virtual const unsigned char* GetData5() const = 0;
  virtual int32_t GetData5Size() const = 0;
  virtual const unsigned char* GetData6() const = 0;
  virtual int32_t GetData6Size() const = 0;
  virtual int64_t GetLastUnixTime() const = 0;
  virtual int32_t GetId() const = 0;

 protected:
  ~IQvFlKL3Ui() = default;
};

// The output of the stream forms of the exports.
class QvOStream {
 public:
  virtual ~QvOStream() = default;
  // Where the XML document goes; null fails the export.
  virtual quorvel::file::ByteSink* GetStream() const = 0;
  // Encoding name handed to the XML writer.
  virtual const wchar_t* GetEncoding() const = 0;
  // The file path; only its last element may become the file's name
  // attribute (never the folders).
  virtual const wchar_t* GetPath() const = 0;
  // The author attribute, written only when not empty.
  virtual const wchar_t* GetAuthor() const = 0;
};
