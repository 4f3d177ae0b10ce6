// Core shared by both packet USB logger libraries: packets, data management
// numbers, leases (process table mirrored in the lease file of the runtime
// folder), the connected-serial and progress tables, the reply check, cancel,
// the enumeration flag and the record download. Each library links its own
// copy, so each keeps its own process-local tables; the lease file and the
// enumeration flag are shared between processes and libraries.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "base/LittleEndian.h"
#include "lib/packetusb/PacketCodes.h"
#include "platform/FileLock.h"

namespace quorvel::packetusb {

// The byte-order helpers are used unqualified and through this namespace.
using quorvel::Le16;
using quorvel::Le32;
using quorvel::PutLe16;
using quorvel::PutLe32;

constexpr int32_t kMaxDevices = 100;
constexpr int32_t kMaxTimeout = 180;
constexpr uint32_t kLeaseSeconds = 20;
constexpr uint32_t kPurgeWindowSeconds = 50;
constexpr const char* kLeaseFileName = "Tmp_QvKL3UCom";
constexpr const char* kEnumerationFlagName = "QvKl3xUCom";

// One 64-byte packet.
struct Packet {
  uint8_t b[64] = {};
  uint8_t* data() { return b + 12; }
};

// A request packet: command, parameter length, and the packets that follow.
inline Packet Request(uint8_t command, uint16_t length = 0, uint16_t following = 0) {
  Packet p;
  p.b[0] = command;
  PutLe16(&p.b[4], following);
  PutLe16(&p.b[8], length);
  return p;
}

// One entry of the lease file (16 bytes, little-endian).
struct DeviceLease {
  uint32_t serial = 0;
  uint32_t expiry = 0;
  uint32_t cancel = 0;
  uint16_t dmn = 0;
  uint16_t reserved = 0;
};

// The shape of a model's record download.
struct DownloadShape {
  int32_t headers;         // header packets before the data (2 or 1)
  int32_t channels;        // uint16 values per record
  int32_t countOffset;     // header-1 offset of the recorded byte count
  int32_t minDataPackets;  // fewer announced packets than this: no data
  uint32_t maxBytes;       // the logger's memory: 8000 records
  bool resyncAfterCancel;  // vendor request 0 after a cancelled download
  // With only headers announced: a failed receive is the answer (else "no
  // data" whatever the receive gives), and a cancel stops the headers.
  bool noDataReceiveErrorReported;
};

class Core;

// One lease of a device, held for the steps of one export.
class Lease {
 public:
  Lease() = default;
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  ~Lease();

  int32_t index() const { return index_; }

  // The standard exchange on the held device: send the request (and its data
  // packet), wait, receive the reply (packet number 0) and check it.
  int32_t Exchange(const Packet& request, Packet* reply, const uint8_t* second = nullptr, bool wait = true);
  // The data packet that follows a reply (exactly 64 bytes, else -5).
  int32_t ReceiveData(uint8_t* out64, int32_t packetNo);
  // Releases the device, waits 100 ms (unless `wait` is false) and leases it
  // again without a new serial lookup.
  int32_t Renew(bool wait = true);
  void Release();

 private:
  friend class Core;
  Core* core_ = nullptr;
  int32_t index_ = -1;
  uint32_t serial_ = 0;
  int32_t timeout_ = 0;
};

class Core {
 public:
  Core();
  ~Core();

  // --- exports shared by both libraries
  int32_t IsConnect();
  int32_t GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received);
  int32_t CancelCom(uint32_t serial);

  // --- building blocks of the command exports
  // Argument check, connected check, serial lookup, lease and purge.
  int32_t Begin(uint32_t serial, int32_t timeout, Lease* lease);
  // One whole standard exchange; the reply is copied out.
  int32_t Command(uint32_t serial, int32_t timeout, const Packet& request, Packet* reply = nullptr,
                  const uint8_t* second = nullptr, bool wait = true);
  // An exchange whose reply is followed by one 64-byte data packet.
  int32_t BlockRead(uint32_t serial, int32_t timeout, const Packet& request, uint8_t* out64,
                    int32_t dataPacketNo);
  // The write-permission exchange ('P') that precedes each settings write.
  int32_t PermitSetTable(uint32_t serial, int32_t timeout);
  // The enumeration step at `index`: 'X' serial, '5' machine code, 'W' name.
  int32_t Enumerate(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32, int32_t timeout,
                    bool nameBlockByte);
  // The record download. `channels` holds shape.channels arrays of
  // maxBytes / (2 * channels) values each; `headers` shape.headers 64-byte blocks.
  int32_t Download(uint32_t serial, int16_t* const* channels, uint8_t* const* headers, uint16_t requested,
                   int32_t timeout, const DownloadShape& shape);

  // Hands a device that LeaseDevice leased to `lease`, which then releases it.
  int32_t Adopt(Lease* lease, int32_t index, uint32_t serial, int32_t timeout);

  // --- internal operations
  int32_t IsConnectedSerial(uint32_t serial);
  int32_t GetUsbNo(uint32_t serial);
  int32_t LeaseDevice(int32_t index, uint32_t serial);
  // LeaseDevice followed by PurgeLeaseFile, in one read-modify-write of the file.
  int32_t LeaseDeviceAndPurge(int32_t index, uint32_t serial);
  void ReleaseDevice(int32_t index);
  void PurgeLeaseFile();
  int32_t CheckReply(uint8_t command, int32_t index, uint16_t dmn, int32_t size, const uint8_t* reply);
  // The next data management number of a leased index (then advanced).
  uint16_t TakeDmn(int32_t index);

  // --- for tests
  // The data management number the next lease starts with, in place of the
  // time-seeded generator.
  void SetNextLeaseDmn(std::optional<uint16_t> dmn);
  std::string LeaseFilePath() const;
  // Re-reads the runtime folder (tests point QUORVEL_RUNTIME_DIR elsewhere).
  void ResetForTest();

 private:
  friend class Lease;
  // The lease file, open for the whole process: opened on first use, and
  // again after a fork or once the name holds another file (while this core
  // holds no device lock). Null when it cannot be opened. mutex_ held.
  quorvel::platform::LockFile* LeaseFile();
  // A live lease on the index: this core's own, or another open file's
  // (another library or process) device lock. mutex_ held.
  bool IndexHeld(quorvel::platform::LockFile& file, int32_t index) const;
  // Clears the entries that are not live and whose expiry is past or more
  // than the window ahead. mutex_ and the whole-file lock held.
  void PurgeTable(quorvel::platform::LockFile& file);
  int32_t TakeLease(int32_t index, uint32_t serial, bool purge);
  uint16_t NewDmn();

  mutable std::mutex mutex_;  // guards the tables below (never held during device I/O)
  DeviceLease leases_[kMaxDevices];
  uint32_t connected_[kMaxDevices] = {};
  quorvel::platform::LockFile leaseFile_;
  std::string leaseFilePath_;         // the path leaseFile_ was opened for
  unsigned leaseFileGeneration_ = 0;  // ForkGeneration() when it was opened
  bool held_[kMaxDevices] = {};       // the device lock of each index this core has leased
  uint16_t dmn_[kMaxDevices] = {};
  std::optional<uint16_t> nextDmn_;
  bool seeded_ = false;
  uint32_t seed_ = 0;
  std::string leasePath_;

  // Shared with the threads that ask for progress or cancel.
  std::atomic<uint32_t> ownSerial_[kMaxDevices];
  std::atomic<uint32_t> cancel_[kMaxDevices];
  struct Progress {
    std::atomic<uint32_t> serial{0};
    std::atomic<uint16_t> total{0};
    std::atomic<uint16_t> received{0};
  };
  Progress progress_[kMaxDevices];
};

}  // namespace quorvel::packetusb
