#pragma once
// What a Bluetooth LE scan learned of one logger from its latest advertisement.

#include <cstdint>
#include <string>
#include <vector>

namespace quorvel::com {

struct BleAdvertisement {
  uint64_t address = 0;                   // 48-bit address, "AA:BB:..." read as 0xAABB...
  int16_t rssi = 0;                       // received signal strength, dBm
  std::vector<uint8_t> manufacturerData;  // company identifier bytes, then the data
  uint32_t serial = 0;
  std::wstring name;
  std::wstring model;
};

}  // namespace quorvel::com
