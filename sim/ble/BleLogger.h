// Simulated Bluetooth LE loggers: the device side of both link generations
// and of the command sets of the four families that speak over them.
//
// First generation (KL24, KL28, KL27): the host writes a transfer start and
// 16-byte message chunks; the logger checks the message (CRC, byte sum,
// passcode), acknowledges, announces its reply and sends it in 16-byte
// chunks over three notified characteristics.
// Second generation (KL-34wb family, KL34A family, the remote units of the
// base-station family and KL29): the host writes the S frame in 20-byte
// pieces; the reply comes back as notifications.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ble/SimRadio.h"
#include "sim/SimExport.h"

namespace quorvel::sim {

enum class BleFamily {
  kKL2,      // model codes 22 to 24, first generation
  kKL3wb,    // 26 to 28
  kKL3A,     // 29, 30
  kWKL766B,  // 34, 64 to 66, 258, 259 (KL29 is model 34)
};

struct BleLoggerConfig {
  uint64_t address = 0;
  uint32_t serial = 0;  // its model code picks the family
  uint16_t companyId = 0xFFFF;
  std::string name;  // advertised local name and the logger name in its settings
  int16_t rssi = -60;
  bool locked = false;
  std::string password;  // the passcode as the user types it (digits)
  uint16_t interval = 60;
  int64_t start = 0;   // start of recording, seconds since 1970 (0: none)
  uint8_t sensor = 0;  // model 258: the variant byte (0x10 TC ... 0x60 Lx)
  std::string groupName;
  std::vector<std::string> channelNames;
  std::string scaleText;
  // samples[channel][record]
  std::vector<std::vector<uint16_t>> samples;
  uint32_t pulseTotal = 0;
  // KL2 settings byte 29 (2: nothing to read).
  uint8_t recordState = 0;
  // Data bytes per record block.
  size_t blockSize = 240;
};

// Faults, each acting once on the record block it names (1-based), or from
// the start when it names none.
struct BleFault {
  enum Kind {
    kRefuseConnect,     // the device cannot be reached
    kRefuseNotify,      // notification requests are refused
    kGoneAtBlock,       // the device goes away when block `block` is asked for
    kSilentAtBlock,     // block `block` is never answered
    kWrongBlockNumber,  // block `block` comes with a wrong block number (once)
    kStatus,            // the reply to command `command` carries status `value` (once)
    kSplitReplies,      // replies come in notifications of varied sizes
    kBadAck,            // first generation: the acknowledgement is not 01 00 (once)
  };
  Kind kind;
  int32_t block = 0;
  int32_t command = -1;
  int32_t value = 0;
};

class QV_SIM_API BleLogger : public quorvel::ble::SimPeripheral {
 public:
  explicit BleLogger(BleLoggerConfig config);
  ~BleLogger() override;

  static BleFamily FamilyOf(uint32_t serial);
  // A deterministic ramp per channel.
  static std::vector<std::vector<uint16_t>> MakeSamples(int channels, int records);
  // Channels and bytes per record of the logger's model.
  int Channels() const;
  int RecordSize() const;

  void InjectFault(const BleFault& fault);
  // Holds the reply to the request for block k back until Resume;
  // WaitUntilPaused returns once the host waits for it.
  void PauseBeforeBlock(int32_t k);
  bool WaitUntilPaused(std::chrono::milliseconds timeout);
  void Resume();

  // What the logger received: the command bytes of the frames, in order.
  std::vector<uint8_t> Commands() const;
  // The passcodes it was offered (first generation: in every message;
  // second: by the authentication command).
  std::vector<uint32_t> OfferedPasscodes() const;
  int ConnectCount() const;
  int BlocksSent() const;
  // Appends what the logger receives to a file as well (so that a test can
  // read what a program in another process sent), one line an event: the
  // label, then "sent" and the command byte of a frame, or "passcode" and a
  // passcode offered to it, both in hexadecimal.
  void SetTranscriptFile(const std::string& path, const std::string& label);

  // SimPeripheral
  uint64_t Address() const override { return config_.address; }
  std::optional<quorvel::ble::Advertisement> Advertise() override;
  bool Connect() override;
  void Disconnect() override;
  bool IsConnected() const override;
  std::vector<std::pair<quorvel::ble::Uuid, std::vector<quorvel::ble::Uuid>>> GattTable() const override;
  void Write(const quorvel::ble::Uuid& characteristic, const quorvel::ble::Bytes& value,
             quorvel::ble::WriteOption option) override;
  void EnableNotify(const quorvel::ble::Uuid& characteristic) override;
  void SetNotifySink(NotifySink sink) override;

  // The passcode the logger expects, as its family reads the password text.
  uint32_t ExpectedPasscode() const;

 private:
  using Bytes = quorvel::ble::Bytes;

  // One S frame in, the reply frame out (empty: no reply).
  Bytes Handle(const Bytes& frame, uint32_t passcode, bool& refused);
  Bytes Frame(uint8_t command, uint8_t status, const Bytes& data) const;
  Bytes Settings() const;
  Bytes Header(size_t bytes) const;
  Bytes Block(uint8_t command);
  Bytes SampleBytes() const;
  void StartDownload(size_t bytes);
  void Send(const Bytes& reply);
  void NotifyLocked(int characteristic, const Bytes& value);
  void ReplyGen1(uint8_t status, const Bytes& frame);
  void OnGen1Chunk(const Bytes& value);
  bool TakeFault(BleFault::Kind kind, int32_t block, BleFault* out = nullptr);
  // Keeps a received command or an offered passcode, and writes it to the transcript file.
  void Received(uint8_t command);
  void Offered(uint32_t passcode);
  // One line of the transcript file (when there is one): the label, what, the value in `digits` hex digits.
  void Note(const char* what, uint32_t value, int digits);

  BleLoggerConfig config_;
  BleFamily family_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  NotifySink sink_;
  bool connected_ = false;
  bool gone_ = false;
  int connects_ = 0;
  bool authenticated_ = false;
  std::vector<BleFault> faults_;
  std::vector<uint8_t> commands_;
  std::vector<uint32_t> passcodes_;
  std::string transcriptFile_, transcriptLabel_;

  // First generation message being received.
  Bytes message_;
  size_t messageLength_ = 0;
  // Second generation request being received.
  Bytes request_;

  // The running download.
  Bytes download_;
  size_t sent_ = 0;
  int32_t block_ = 0;  // blocks sent
  Bytes lastBlock_;

  int32_t pauseAt_ = 0;
  bool paused_ = false;
  std::vector<Bytes> held_;  // notifications held back by the pause
};

}  // namespace quorvel::sim

#include "sim/Scenario.h"

namespace quorvel::sim {

// The Bluetooth LE logger of a scenario entry of the family "ble" (sim/README.md).
QV_SIM_API std::shared_ptr<BleLogger> MakeBleLogger(const DeviceSpec& spec, std::string* error);

}  // namespace quorvel::sim
