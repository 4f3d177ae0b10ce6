#pragma once
// Download records of the Bluetooth LE families: what the record and settings
// commands of the device core gather and the save jobs (file/save) read.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace mirel::com {

// The 608-byte settings block of a KL3wb logger (eight sections).
struct KL3wbSettingsBlock {
  static constexpr std::size_t kSize = 608;
  std::array<uint8_t, kSize> block{};

  uint32_t serial() const;  // at 2
  // A 16-byte text up to its first NUL: UTF-8 for model codes 26 to 28, else
  // the legacy code page.
  std::wstring textAt(std::size_t offset) const;
  std::wstring getName() const { return textAt(0xC0); }
};

// One KL3wb download: the 64-byte record header and the samples (4 bytes a
// record: channel 1, channel 2, 16 bits each).
struct KL3wbRecordData {
  uint32_t receptionTime = 0;  // seconds since 1970 when the header arrived
  std::array<uint8_t, 64> header{};
  std::vector<uint8_t> samples;
  uint32_t bytesWritten = 0;

  // The data bytes the header announces (offset 30).
  uint16_t bytesToReceive() const { return static_cast<uint16_t>(header[30] | (header[31] << 8)); }
};

// One KL3A download: the 128-byte record header and the samples.
struct KL3ARecordData {
  uint32_t receptionTime = 0;
  std::array<uint8_t, 128> header{};
  std::vector<uint8_t> samples;
  uint32_t bytesWritten = 0;

  uint16_t getInterval() const { return static_cast<uint16_t>(header[0] | (header[1] << 8)); }
  uint32_t getDataSize() const {
    return static_cast<uint32_t>(header[22]) | (static_cast<uint32_t>(header[23]) << 8) |
           (static_cast<uint32_t>(header[24]) << 16) | (static_cast<uint32_t>(header[25]) << 24);
  }
};

// One remote unit's download through a Bluetooth LE base station: the record
// header as received and the samples.
struct WKL766BRecordData {
  uint32_t receptionTime = 0;
  std::vector<uint8_t> header;
  std::vector<uint8_t> samples;

  // The header's data byte count (offset 14), 0 for a header under 16 bytes.
  uint16_t dataBytes() const;
  // Records the header announces: the byte count over 4 for the two-channel
  // models (34, 66, 94, 99, 259, by the serial at offset 20), over 2 otherwise.
  uint32_t getRecordCount() const;
};

}  // namespace mirel::com
