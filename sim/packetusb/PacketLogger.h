// Simulated packet loggers: the three-channel logger (two header blocks,
// 6-byte records, 128-byte settings table) and the two-channel loggers (one
// header block, 4-byte records, 64-byte table). They answer the 64-byte
// request packets of the packet USB libraries.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/VendorDevice.h"

namespace quorvel::sim {

enum class PacketModel { kThreeChannel, kTwoChannel };

struct PacketLoggerConfig {
  PacketModel model = PacketModel::kThreeChannel;
  uint32_t serial = 0;
  int16_t machineCode = 1096;
  std::string name;
  std::vector<std::string> channelNames;
  uint16_t interval = 60;
  std::string start;  // 14 digits, YYYYMMDDhhmmss
  bool recording = false;
  // samples[channel][record]; every channel as long as the first
  std::vector<std::vector<uint16_t>> samples;
};

class QV_SIM_API PacketLogger : public VendorDevice {
 public:
  static constexpr int32_t kMaxRecords = 8000;

  explicit PacketLogger(const PacketLoggerConfig& config);

  int32_t Channels() const;
  int32_t RecordSize() const;  // bytes per record
  uint32_t Serial() const;

  // Settings memory (128 or 64 bytes).
  std::vector<uint8_t> Table() const;
  void SetTableByte(size_t address, uint8_t value);
  bool Recording() const;
  void SetSamples(std::vector<std::vector<uint16_t>> samples);

  // Counts the next download announces in place of the true ones (-1 keeps
  // the true value): the byte count of the reply, its packet count, and the
  // byte count the header block gives the download (three channels: bytes
  // 58-59 of the first header, beside the whole recording's byte count at
  // 60-61, which stays true; two channels: bytes 60-61).
  struct DownloadOverrides {
    int32_t byteCount = -1;
    int32_t packetCount = -1;
    int32_t headerByteCount = -1;
  };
  void SetDownloadOverrides(const DownloadOverrides& overrides);

  // Generated samples: a deterministic ramp per channel.
  static std::vector<std::vector<uint16_t>> MakeSamples(int32_t channels, int32_t records);

 protected:
  void OnPacket(const uint8_t* data, int32_t length) override;
  void OnResync() override;

 private:
  void Handle(const uint8_t* request, const uint8_t* second);
  void Download(const uint8_t* request, uint8_t* reply);
  std::vector<uint8_t> Block(const std::vector<uint8_t>& memory, int block) const;

  PacketLoggerConfig config_;
  std::vector<uint8_t> table_;
  std::vector<uint8_t> names_;
  std::vector<uint8_t> history_;
  std::array<int16_t, 3> current_{215, 480, 1013};
  uint8_t state_ = 0;
  std::array<int16_t, 2> battery_{3000, 2900};
  uint8_t unit_ = 0, display_ = 0, pressMode_ = 0, comMode_ = 0, romRevision_ = 0x12;
  uint16_t pressValue_ = 0;
  uint32_t reservedStart_ = 0;
  bool permit_ = false;
  DownloadOverrides overrides_;
};

}  // namespace quorvel::sim
