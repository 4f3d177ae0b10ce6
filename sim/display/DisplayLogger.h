// A simulated display logger behind a USB-serial bridge: the device side
// of its SOH frames (byte sum), its 192-byte record table in three info
// blocks, the download in 1024-byte blocks with acknowledge and resend,
// and its settings memory. Four personalities: the light loggers WKL732
// (radio) and KL32Ui (USB), four channels; the CO2 loggers WKL730 (radio)
// and KL30Ui (USB), three channels, with the CO2 sensor's Modbus register.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Qv766UsbSerialEx/SerialPorts.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

enum class DisplayModel { WKL732, KL32Ui, KL30Ui, WKL730 };

struct DisplayLoggerConfig {
  DisplayModel model = DisplayModel::WKL732;
  uint32_t serial = 0;
  int32_t modelCode = -1;      // -1: the personality's own (0x0467, 0x0467, 1124, 0x0480)
  std::string name;            // radio models: 8 bytes at table 154; USB models: the 32-byte name
  std::string field1, field2;  // radio models: the 8-byte fields at table 128 and 136
  std::vector<std::string> channelNames;
  uint16_t interval = 60;
  int64_t start = 0;                          // start of recording, unix seconds (0: none)
  uint32_t elapsed = 0;                       // seconds from the newest reading to now
  uint8_t settingA = 0;                       // table byte 11 (0x80: stopped on a full memory)
  uint8_t settingB = 0;                       // table byte 10
  uint16_t cumulative1 = 0, cumulative2 = 0;  // table 54 and 166
  uint32_t scaleWord = 0;
  uint16_t scaleFactor = 0;
  uint16_t scaleOffset = 0;
  uint8_t firstCounter = 0;  // block counter of the first data block
  // The byte count a download announces (at 58) and sends, whatever was
  // asked for and recorded (cut, or padded with zeros); -1: what was asked.
  int32_t announcedBytes = -1;
  // Raw 16-bit readings, one list per channel (4 or 3 lists of equal length).
  std::vector<std::vector<uint16_t>> records;
};

// One frame the logger received.
struct DisplayFrame {
  uint8_t command = 0;
  uint8_t subCode = 0;
  std::vector<uint8_t> data;
  std::vector<uint8_t> bytes;  // the whole frame
};

// Faults of single replies, acting once each in the order injected on the
// next reply they match (command, and for data blocks the block index).
struct DisplayFault {
  enum class Kind {
    Status,        // the status byte is `value`
    BadSum,        // the byte sum is wrong
    NoSoh,         // the first byte is not SOH
    WrongCommand,  // another command byte
    WrongLength,   // the length field disagrees with the frame
    Short,         // only the first `value` bytes arrive
    DataSize,      // a whole frame with `value` data bytes
    Silent,        // no reply
    SkipCounter,   // a data block's counter skips one
    BadSensorCrc,  // the CO2 sensor's answer has a wrong CRC
    Vanish,        // the logger vanishes instead of answering
  };
  Kind kind = Kind::Silent;
  int32_t value = 0;
  int32_t command = -1;  // -1 any
  int32_t block = -1;    // data blocks: only block `block` (0-based); -1 any
};

class QV_SIM_API DisplayLogger : public quorvel::serial::SimSerialDevice {
 public:
  static constexpr int32_t kMaxRecords = 8000;

  explicit DisplayLogger(DisplayLoggerConfig config);
  ~DisplayLogger() override;

  // Generated readings: a fixed ramp per channel, the same on every run.
  static std::vector<std::vector<uint16_t>> MakeRecords(int32_t channels, int32_t count);
  // The personality's library ("QvWKL732Com", ...).
  static const char* LibraryName(DisplayModel model);

  int32_t Channels() const;
  uint32_t Serial() const { return config_.serial; }
  DisplayModel Model() const { return config_.model; }

  void InjectFault(const DisplayFault& fault);
  void SetOpenFails(bool fails);
  // The bridge's latch: a value, or a read that fails or is not supported.
  void SetLatch(uint16_t value);
  void SetLatchAnswer(quorvel::serial::LatchAnswer answer);
  // The request for data block k (0-based, its first try) waits until
  // Resume; WaitUntilPaused returns once it waits.
  void PauseBeforeBlock(int32_t k);
  // The same for the request of header block b (0 to 2) of a download.
  void PauseBeforeHeader(int32_t b);
  // The same for the next request of info block b (0 to 2) of the table.
  void PauseBeforeInfo(int32_t b);
  bool WaitUntilPaused(std::chrono::milliseconds timeout);
  void Resume();

  // The frames the logger received, oldest first: the last kTranscriptLimit,
  // so that a long run in simulated mode does not grow.
  static constexpr size_t kTranscriptLimit = 4096;
  std::vector<DisplayFrame> Transcript() const;
  void ClearTranscript();
  std::vector<uint8_t> Table() const;
  // Settings memory as the host last wrote it.
  std::vector<uint8_t> RecordStartBlock() const;
  bool Recording() const;
  uint16_t AutoCalibRegister() const;
  std::pair<int16_t, uint16_t> PressureValues() const;
  void SetCurrent(const std::vector<uint16_t>& words);  // the words of the current-readings reply

  // SimSerialDevice
  bool Open(int32_t baud) override;
  void Close() override;
  bool Write(const uint8_t* bytes, size_t count) override;
  int32_t Read(uint8_t* buffer, size_t max) override;
  void Purge(int32_t which) override;
  quorvel::serial::LatchAnswer ReadLatch(uint16_t* value) override;

 private:
  // Called with the lock held.
  void OnFrame(const DisplayFrame& frame, std::unique_lock<std::mutex>& lock);
  // Holds the request until Resume (the pause point then is spent); false
  // when the logger vanished meanwhile.
  bool HoldHere(std::unique_lock<std::mutex>& lock, int32_t& point);
  void Reply(uint8_t command, uint8_t status, const std::vector<uint8_t>& data, int32_t block = -1);
  void SendBlock(int32_t k);
  void BuildTable();
  std::vector<uint8_t> DownloadBytes(uint16_t requested) const;
  bool Radio() const;

  DisplayLoggerConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> table_;
  std::deque<uint8_t> in_, out_;
  std::deque<DisplayFault> faults_;
  std::deque<DisplayFrame> transcript_;
  bool openFails_ = false;
  bool vanished_ = false;
  uint16_t latch_ = 0x08;
  quorvel::serial::LatchAnswer latchAnswer_ = quorvel::serial::LatchAnswer::Ok;
  int32_t pauseAt_ = -1;        // data block
  int32_t pauseHeaderAt_ = -1;  // header block
  int32_t pauseInfoAt_ = -1;    // info block
  bool paused_ = false;
  // Download state.
  std::vector<uint8_t> download_;
  std::vector<uint8_t> header_;
  int32_t nextBlock_ = 0;
  int32_t lastBlock_ = -1;
  bool skipPending_ = false;
  uint8_t counterShift_ = 0;
  // Settings memory.
  bool recording_ = true;
  uint8_t radio_[4] = {1, 0, 1, 0};
  uint8_t unit_ = 0;
  uint8_t display_[2] = {1, 0};
  uint8_t lock_ = 0;
  std::vector<uint8_t> calibration1_, calibration2_, history1_, history2_, comInfo_, recordStart_;
  std::vector<uint16_t> current_;
  uint16_t autoCalib_ = 180;
  int16_t p1_ = 1;
  uint16_t p2_ = 10004;
};

struct DeviceSpec;
struct SerialDevice;
// The factory of the scenario family "serial-display" (README.md lists its keys).
bool MakeDisplayLogger(const DeviceSpec& spec, SerialDevice* out, std::string* error);

}  // namespace quorvel::sim
