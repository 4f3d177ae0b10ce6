// Simulated Wi-Fi/LAN loggers. One device model (serial, names, limits,
// calibration, history, settings memory, recorded samples) with two
// personalities: the vendor-USB one (64-byte packets, model codes 9-14 and
// 26-28) and the bridge one (SOH frames with CRC-16/XMODEM behind a USB-serial
// bridge, model codes 29 and 30). Each records what it received in a
// transcript and injects faults on request.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "sim/SimExport.h"
#include "sim/VendorDevice.h"

namespace quorvel::sim {

struct WifiLoggerConfig {
  uint32_t serial = 0;
  // Names as UTF-8; stored in the logger as UTF-8 for model codes 26 to 30
  // and in the legacy code page for the others.
  std::string name, group, ch1Name, ch2Name;
  std::array<uint8_t, 2> types{13, 208};  // channel-type codes (temperature, humidity)
  uint16_t interval = 60;
  int64_t newestTime = 0;  // unix time of the newest record (0: now)
  bool recording = true;
  std::vector<uint16_t> ch1, ch2;  // recorded samples, oldest first
};

// What a simulated Wi-Fi/LAN logger holds: its settings address space, the
// record tables and names of both links, its settings and its records.
struct WifiLoggerMemory {
  static constexpr size_t kVendorSpace = 0x1000;  // 64-byte blocks by address
  static constexpr size_t kBridgeSpace = 0x500;   // five 256-byte pages

  std::vector<uint8_t> space;              // settings address space
  std::array<uint8_t, 64> vendorTable{};   // vendor-USB record table
  std::array<uint8_t, 128> bridgeTable{};  // the KL3A current record table
  std::array<uint8_t, 64> vendorNames{};   // four 16-byte fields
  std::array<uint8_t, 74> bridgeNames{};   // 26 + 3 x 16 bytes
  std::array<uint8_t, 80> history{};
  std::array<uint8_t, 18> bridgeLimits{};
  std::array<int16_t, 4> bridgeCalibration{};
  uint32_t bridgeCalibrationTime = 0;
  std::array<int16_t, 2> current{215, 480};
  std::array<uint8_t, 6> mac{0x00, 0x1B, 0x4E, 0x20, 0x31, 0x42};
  std::array<uint8_t, 6> dateTime{26, 12, 17, 9, 30, 0};
  std::array<std::array<uint8_t, 6>, 2> timers{};
  std::vector<uint8_t> certificate;
  std::array<uint8_t, 64> certTable{};
  bool certTableSet = false;
  uint8_t buttonLock = 0, unit = 0, display = 0, romRevision = 0x21, bleStatus = 1;
  std::array<uint8_t, 4> bleInfo{1, 2, 3, 4};
  uint32_t reservation = 0;
  bool scanning = false;
  std::string apText;        // what the access-point scan reports, end mark included
  std::vector<uint8_t> log;  // 768 bytes (vendor) or 2040 (bridge)
};

// One request as the logger received it.
struct WifiRequest {
  uint8_t command = 0;
  uint8_t sub = 0;          // bridge: the frame's sub-code; vendor: byte 1
  uint16_t dataNumber = 0;  // vendor: bytes 6-7
  std::vector<uint8_t>
      params;                 // vendor: bytes 8... of the request (length and parameters); bridge: frame data
  std::vector<uint8_t> data;  // vendor: the data packet that followed, when one did
  bool inSession = false;     // bridge: sent between 'P' 0x1B and 'P' 0x00
  bool permitted = false;     // vendor: preceded by a write permission ('P')
};

// ---------------------------------------------------------------- vendor USB

class QV_SIM_API WifiVendorLogger : public VendorDevice {
 public:
  explicit WifiVendorLogger(const WifiLoggerConfig& config);

  std::vector<WifiRequest> Requests() const;
  void ClearRequests();
  // The settings block of 64 bytes at `address`.
  std::vector<uint8_t> Block(uint16_t address) const;
  void SetBlock(uint16_t address, const std::vector<uint8_t>& bytes);
  std::array<uint8_t, 64> Table() const;
  std::array<uint8_t, 64> Names() const;
  bool Recording() const;
  void SetSamples(std::vector<uint16_t> ch1, std::vector<uint16_t> ch2);
  // Counts the next download announces in place of the true ones (-1: the
  // true value): packets and bytes of the reply, data bytes of the header.
  void SetDownloadCounts(int32_t packets, int32_t bytes, int32_t headerBytes);
  // Holds the next request of `command` before it is answered: the host
  // waits in its send until ReleaseHold; WaitUntilHeld returns once it does.
  void HoldRequest(uint8_t command);
  bool WaitUntilHeld(std::chrono::milliseconds timeout);
  void ReleaseHold();

 protected:
  void OnPacket(const uint8_t* data, int32_t length) override;
  void OnResync() override;

 private:
  void Handle(const uint8_t* request, const uint8_t* second);
  void Download(const uint8_t* request, uint8_t* reply);

  WifiLoggerConfig config_;
  WifiLoggerMemory memory_;
  std::vector<WifiRequest> requests_;
  bool permit_ = false;
  int32_t forcePackets_ = -1, forceBytes_ = -1, forceHeaderBytes_ = -1;
  std::mutex holdMutex_;  // apart from the device's lock, which the held send keeps
  std::condition_variable holdCv_;
  int32_t holdCommand_ = -1;
  bool held_ = false;
};

// ---------------------------------------------------------------- bridge

// The bridge personality as a byte stream: frames from the host go in with
// Write, reply bytes come out with Read. Serving it on a serial port (in-
// process or on a pty) is the transport's business.
class QV_SIM_API WifiBridgeLogger {
 public:
  static constexpr int32_t kMaxRecords = 30000;

  explicit WifiBridgeLogger(const WifiLoggerConfig& config);

  // Bytes from the host (any split); complete frames are answered at once.
  void Write(const uint8_t* bytes, size_t count);
  // Reply bytes for the host: at most `max`, and no more than the delivery
  // fault allows at a time.
  size_t Read(uint8_t* buffer, size_t max);
  // Drops what waits in one direction: 0 towards the host, 1 from the host.
  void Purge(int32_t which);

  // Faults, one-shot in order: the reply to `command` (-1 any) carries status
  // `value` (Status), a bad CRC (Crc), no SOH (Soh), another command echo
  // (Command), `value` more data bytes than it needs (Long), its first
  // `value` data bytes only (Cut), or there is no reply at all (Silent).
  // Delivery: replies arrive in pieces of at most `bytes` (0 whole).
  enum class Fault { Status, Crc, Soh, Command, Long, Cut, Silent };
  void InjectFault(Fault fault, int32_t command = -1, int32_t value = 0);
  void SetPieces(size_t bytes);
  // The access-point scan's text, sent in replies of at most `chunk` bytes.
  void SetApText(const std::string& text, size_t chunk = 1024);
  // The next download's record table announces `records` in place of the true count.
  void SetAnnouncedRecords(int64_t records);
  // Downloads send `factor` times the records asked for (as far as the
  // logger holds them), as a logger that counts its records in pairs.
  void SetRecordsPerRequested(uint32_t factor);
  // Holds the reply to download block k (1-based; 0: the record table that
  // opens the download) until Resume: the host waits in its write.
  // WaitUntilPaused returns once the host has asked for it.
  void PauseBeforeBlock(int32_t k);
  bool WaitUntilPaused(std::chrono::milliseconds timeout);
  void Resume();

  std::vector<WifiRequest> Requests() const;
  void ClearRequests();
  std::vector<uint8_t> Page(uint8_t page) const;
  std::array<uint8_t, 74> Names() const;
  std::array<uint8_t, 18> Limits() const;
  std::vector<uint8_t> Certificate() const;
  bool SessionOpen() const;
  // Frames whose CRC was wrong (the logger answered NAK).
  int32_t BadFrames() const;
  // Zero bytes the host sent between frames (after a failed write or a silent reply).
  int32_t LoneZeros() const;

 private:
  void Handle(const std::vector<uint8_t>& frame);
  void Answer(uint8_t command, uint8_t status, const std::vector<uint8_t>& data);
  std::vector<uint8_t> RecordTable(uint32_t count) const;
  void PrepareDownload(uint32_t count);

  WifiLoggerConfig config_;
  WifiLoggerMemory memory_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> in_;
  std::deque<uint8_t> out_;
  std::vector<WifiRequest> requests_;
  struct PendingFault {
    Fault fault;
    int32_t command;
    int32_t value;
  };
  std::deque<PendingFault> faults_;
  size_t pieces_ = 0;
  size_t apChunk_ = 1024;
  size_t apSent_ = 0;
  bool session_ = false;
  int32_t badFrames_ = 0, loneZeros_ = 0;
  int64_t announced_ = -1;
  uint32_t perRequested_ = 1;
  std::vector<uint8_t> download_;  // data of the running download
  size_t blockSent_ = 0;           // data bytes handed out in blocks
  std::vector<uint8_t> lastBlock_;
  int32_t blockNo_ = 0;
  int32_t pauseAt_ = -1;
  bool paused_ = false;
};

// Writes a name into a fixed field: UTF-8 for model codes 26 to 30, the
// legacy code page otherwise; cut to the field.
QV_SIM_API void StoreName(uint8_t* field, size_t width, const std::string& utf8, uint32_t serial);

}  // namespace quorvel::sim
