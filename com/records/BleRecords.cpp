/*
 * Decodes little-endian fields from raw Bluetooth LE settings and record headers, using the model
 * code derived from the serial to choose the text code page and the record size.
 */
#include "com/records/BleRecords.h"

#include "base/ModelCode.h"
#include "base/TextUtil.h"

namespace mirel::com {

uint32_t KL3wbSettingsBlock::serial() const {
  return static_cast<uint32_t>(block[2]) | (static_cast<uint32_t>(block[3]) << 8) |
         (static_cast<uint32_t>(block[4]) << 16) | (static_cast<uint32_t>(block[5]) << 24);
}

std::wstring KL3wbSettingsBlock::textAt(std::size_t offset) const {
  // Testing offset first keeps the unsigned subtraction from wrapping; the last offset accepted is
  // 592.
  if (offset > kSize || kSize - offset < 16) return {};
  std::size_t n = 0;
  while (n < 16 && block[offset + n] != 0) ++n;
  const std::string bytes(reinterpret_cast<const char*>(block.data() + offset), n);
  const uint32_t code = quorvel::com::ToModelCode(serial());
  return StringToWide(bytes, code >= 26 && code <= 28 ? CP_UTF8 : CP_ACP);
}

uint16_t WKL766BRecordData::dataBytes() const {
  return header.size() < 16 ? 0 : static_cast<uint16_t>(header[14] | (header[15] << 8));
}

uint32_t WKL766BRecordData::getRecordCount() const {
  if (header.size() < 16) return 0;
  // Stays 0 for headers of 16 to 23 bytes, which hold the byte count but not the whole serial.
  uint32_t serial = 0;
  if (header.size() >= 24)
    serial = static_cast<uint32_t>(header[20]) | (static_cast<uint32_t>(header[21]) << 8) |
             (static_cast<uint32_t>(header[22]) << 16) | (static_cast<uint32_t>(header[23]) << 24);
  switch (quorvel::com::ToModelCode(serial)) {
    case 34:
    case 66:
    case 94:
    case 99:
    case 259:
      // Integer division drops a partial record: 402 bytes give 100.
      return dataBytes() / 4u;
    default:
      return dataBytes() / 2u;
  }
}

}  // namespace mirel::com
