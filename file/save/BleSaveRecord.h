#pragma once
// Save jobs of the Bluetooth LE families: each turns what a download brought
// in into one klz record file of the program's own writer.

#include "com/records/BleRecords.h"
#include "com/records/JobArgs.h"
#include "com/records/RecvData.h"
#include "file/KlzFile.h"
#include "file/save/SaveRecord.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mirel::com {

// Time of the first downloaded record of a KL3wb download (seconds since 1970).
uint32_t KL3wbFirstRecordTime(const KL3wbRecordData& record);
// The same for a KL3A download, and its rule for a header whose age of the
// last record is known.
uint32_t KL3AFirstRecordTime(const KL3ARecordData& record);
uint32_t KL3AFirstRecordTimeFromHeader(const KL3ARecordData& record);
// Time of the last record of a remote unit's download.
uint32_t WKL766BLastRecordTime(const WKL766BRecordData& record);

// The settings object of a remote unit by its model code (and, for the
// WKL767B family, its sub-type); none for a unit without one or for a block
// shorter than 64 bytes.
std::shared_ptr<quorvel::com::settings::RecvData_WKL764B> MakeRemoteUnitSettings(
    uint32_t serial, const std::vector<uint8_t>& block);
bool HasSecondChannel(const quorvel::com::settings::RecvData_WKL764B& unit);
int32_t RemoteChType(const quorvel::com::settings::RecvData_WKL764B& unit, int ch);
struct RemoteLimits {
  std::shared_ptr<const uint16_t> upper;
  std::shared_ptr<const uint16_t> lower;
};
RemoteLimits RemoteChLimits(const quorvel::com::settings::RecvData_WKL764B& unit, int ch);
// Part 0 or 1 (any other number acts as 1) of a scale text of four LF-ended
// lines a channel.
std::string SplitScaleText(const std::string& text, int part);

class KL3wbSaveRecord : public SaveRecord {
 public:
  KL3wbSaveRecord(const ArgSaveKlzFile& args, const KL3wbSettingsBlock& settings,
                  const KL3wbRecordData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_args.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveKlzFile& m_args;
  const KL3wbSettingsBlock& m_settings;
  const KL3wbRecordData& m_record;
  quorvel::file::klz::KlzFile m_file;
};

class KL3ASaveRecord : public SaveRecord {
 public:
  KL3ASaveRecord(const ArgSaveKlzFile& args, const std::array<uint8_t, 128>& settings,
                 const std::array<uint8_t, 96>& names, const std::array<uint8_t, 96>& timeZoneBlock,
                 const KL3ARecordData& record);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_args.overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const ArgSaveKlzFile& m_args;
  const std::array<uint8_t, 128>& m_settings;
  const std::array<uint8_t, 96>& m_names;
  const std::array<uint8_t, 96>& m_timeZone;
  const KL3ARecordData& m_record;
  quorvel::file::klz::KlzFile m_file;
};

struct WKL766BSaveInput {
  const ArgSaveKlzFile* args = nullptr;
  const WKL766BRecordData* record = nullptr;
  std::string deviceName;         // the remote unit's name bytes as received
  std::vector<uint8_t> settings;  // its settings block as received
  std::string scaleText;          // the scale expressions up to their first NUL
};

class WKL766BSaveRecord : public SaveRecord {
 public:
  explicit WKL766BSaveRecord(const WKL766BSaveInput& input);
  bool isEmpty() const override;
  std::wstring getPath() const override;
  bool mayReplace() const override { return m_input.args->overwrite; }
  void build() override;
  quorvel::file::IRecordFile& getFile() override { return m_file; }

 private:
  const WKL766BSaveInput& m_input;
  quorvel::file::klz::KlzFile m_file;
};

}  // namespace mirel::com
