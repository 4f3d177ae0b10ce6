#include "lib/packetusb/Core.h"

#include <pthread.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/NamedLock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/TimeZone.h"

namespace quorvel::packetusb {

namespace {

constexpr size_t kEntrySize = 16;
constexpr size_t kFileSize = kEntrySize * kMaxDevices;
constexpr int32_t kReplyWaitMs = 100;
constexpr int32_t kSecondPacketWaitMs = 20;

using quorvel::platform::LockFile;

uint32_t Now() {
  return static_cast<uint32_t>(quorvel::platform::UtcNowSeconds());
}

void Encode(const DeviceLease& e, uint8_t* out) {
  PutLe32(out, e.serial);
  PutLe32(out + 4, e.expiry);
  PutLe32(out + 8, e.cancel);
  PutLe16(out + 12, e.dmn);
  PutLe16(out + 14, e.reserved);
}

DeviceLease Decode(const uint8_t* in) {
  return {Le32(in), Le32(in + 4), Le32(in + 8), Le16(in + 12), Le16(in + 14)};
}

// The whole-file lock of the lease file is held for one read-modify-write
// (LockFile::Guard). Holders never keep it across device I/O, so the wait is
// short; the kernel drops it when a holder dies.

void ReadTable(const LockFile& file, DeviceLease* table) {
  uint8_t bytes[kFileSize];
  const int64_t n = file.ReadAt(bytes, sizeof bytes, 0);
  // A shorter file leaves the rest of the table as it was.
  for (size_t i = 0; n > 0 && (i + 1) * kEntrySize <= static_cast<size_t>(n); ++i)
    table[i] = Decode(bytes + i * kEntrySize);
}

void WriteEntry(LockFile& file, int32_t index, const DeviceLease& e) {
  uint8_t bytes[kEntrySize];
  Encode(e, bytes);
  file.WriteAt(bytes, sizeof bytes, static_cast<int64_t>(index) * kEntrySize);
}

void WriteTable(LockFile& file, const DeviceLease* table) {
  uint8_t bytes[kFileSize];
  for (int32_t i = 0; i < kMaxDevices; ++i) Encode(table[i], bytes + i * kEntrySize);
  file.WriteAt(bytes, sizeof bytes, 0);
}

// The device lock of an index: the range lock of its entry.
int64_t EntryStart(int32_t index) {
  return static_cast<int64_t>(index) * kEntrySize;
}

// True when another open lease file (another library of this process, or
// another process) holds the device lock of `index`.
bool OtherHolds(const LockFile& file, int32_t index) {
  return file.IsRangeLocked(EntryStart(index), kEntrySize);
}

}  // namespace

// ---------------------------------------------------------------- Lease

Lease::~Lease() {
  Release();
}

void Lease::Release() {
  if (core_) core_->ReleaseDevice(index_);
  core_ = nullptr;
}

int32_t Lease::Renew(bool wait) {
  Core* core = core_;
  Release();
  if (wait) quorvel::platform::Wait(kReplyWaitMs);
  const int32_t rc = core->LeaseDevice(index_, serial_);
  if (rc == 0) core_ = core;
  return rc;
}

int32_t Lease::Exchange(const Packet& request, Packet* reply, const uint8_t* second, bool wait) {
  Packet sent = request;
  const uint16_t dmn = core_->TakeDmn(index_);
  PutLe16(&sent.b[6], dmn);
  if (QvKl3UComEx_SndData(index_, sent.b, 64) < 0) return QVKL3U_DEVICE_COMOUT_ERR;
  if (second) {
    quorvel::platform::Wait(kSecondPacketWaitMs);
    if (QvKl3UComEx_SndData(index_, second, 64) < 0) return QVKL3U_DEVICE_COMOUT_ERR;
  }
  if (wait) quorvel::platform::Wait(kReplyWaitMs);
  Packet got;
  int32_t size = 0;
  const int32_t rc = QvKl3UComEx_RcvData(index_, got.b, timeout_, &size, 0);
  if (rc < 0) return rc;
  const int32_t check = core_->CheckReply(request.b[0], index_, dmn, size, got.b);
  if (check != 0) return check;
  if (reply) *reply = got;
  return 0;
}

int32_t Lease::ReceiveData(uint8_t* out64, int32_t packetNo) {
  uint8_t buffer[64] = {};
  int32_t size = 0;
  const int32_t rc = QvKl3UComEx_RcvData(index_, buffer, timeout_, &size, packetNo);
  if (rc < 0) return rc;
  if (size != 64) return QVKL3U_ACK_SIZE_ERR;  // short data is an error, never zero-filled data
  std::memcpy(out64, buffer, 64);
  return 0;
}

// ---------------------------------------------------------------- Core

Core::Core() {
  for (int32_t i = 0; i < kMaxDevices; ++i) {
    ownSerial_[i] = 0;
    cancel_[i] = 0;
  }
  ResetForTest();
}

Core::~Core() = default;

void Core::ResetForTest() {
  std::lock_guard lock(mutex_);
  const std::string folder = quorvel::platform::RuntimeFolder();
  leasePath_ = folder.empty() ? std::string() : folder + "/" + kLeaseFileName;
  std::fill(std::begin(connected_), std::end(connected_), 0u);
  std::fill(std::begin(leases_), std::end(leases_), DeviceLease{});
  // What a library does when it is loaded: reload the table and purge it, so
  // that live leases of other processes stay in the file.
  if (LockFile* file = LeaseFile()) {
    LockFile::Guard fileLock(*file);
    ReadTable(*file, leases_);
    const uint32_t now = Now();
    for (int32_t i = 0; i < kMaxDevices; ++i) {
      DeviceLease& e = leases_[i];
      if (!IndexHeld(*file, i) && (e.expiry < now || e.expiry > now + kPurgeWindowSeconds)) e = DeviceLease{};
    }
    WriteTable(*file, leases_);
  }
}

std::string Core::LeaseFilePath() const {
  std::lock_guard lock(mutex_);
  return leasePath_;
}

void Core::SetNextLeaseDmn(std::optional<uint16_t> dmn) {
  std::lock_guard lock(mutex_);
  nextDmn_ = dmn;
}

namespace {

// Counts the forks this process came from, so that a core learns without a
// system call that it now runs in a child.
std::atomic<unsigned> gForks{0};

unsigned ForkGeneration() {
  static std::once_flag once;
  std::call_once(once, [] { ::pthread_atfork(nullptr, nullptr, [] { ++gForks; }); });
  return gForks.load(std::memory_order_relaxed);
}

}  // namespace

LockFile* Core::LeaseFile() {
  const unsigned generation = ForkGeneration();
  if (leaseFile_.IsOpen() && leaseFileGeneration_ != generation) {
    // A forked child shares the parent's open file, and with it the
    // parent's device locks: it opens its own and holds nothing yet. (Its
    // copy of the descriptor closes; the parent's locks stay.)
    leaseFile_.Close();
    std::fill(std::begin(held_), std::end(held_), false);
  }
  const bool holding = std::any_of(std::begin(held_), std::end(held_), [](bool h) { return h; });
  if (leaseFile_.IsOpen() && leaseFilePath_ == leasePath_ && (holding || leaseFile_.StillNamed(leasePath_)))
    return &leaseFile_;
  // Never opened, another runtime folder, or the file under the name is
  // not the one held (removed, replaced, a link planted): open anew, as
  // every process that comes later does. A core that holds device locks
  // keeps its file until they are released.
  if (holding) return &leaseFile_;
  leaseFile_.Close();
  leaseFilePath_ = leasePath_;
  leaseFileGeneration_ = generation;
  if (leasePath_.empty() || !leaseFile_.Open(leasePath_)) return nullptr;
  return &leaseFile_;
}

bool Core::IndexHeld(LockFile& file, int32_t index) const {
  return held_[index] || OtherHolds(file, index);
}

uint16_t Core::NewDmn() {
  if (nextDmn_) {
    const uint16_t v = *nextDmn_;
    nextDmn_.reset();
    return v;
  }
  // A generator seeded with the time in seconds, 0 to 32767.
  if (!seeded_) {
    seed_ = Now();
    seeded_ = true;
  }
  seed_ = seed_ * 1103515245u + 12345u;
  return static_cast<uint16_t>((seed_ >> 16) & 0x7FFF);
}

uint16_t Core::TakeDmn(int32_t index) {
  std::lock_guard lock(mutex_);
  return dmn_[index]++;  // 0xFFFF is followed by 0
}

int32_t Core::IsConnect() {
  return QvKl3UComEx_GetConnectNum();
}

int32_t Core::GetRcvStatus(uint32_t serial, uint16_t* total, int16_t* received) {
  if (!total || !received) return -1;
  *total = 0;
  *received = 0;
  if (serial == 0) return -1;
  for (auto& p : progress_) {
    if (p.serial.load() != serial) continue;
    const uint16_t t = p.total.load();
    if (t == 0) return -1;
    *total = t;
    *received = static_cast<int16_t>(p.received.load());
    return 0;
  }
  return -1;
}

int32_t Core::CancelCom(uint32_t serial) {
  // Serial 0 marks free entries; only leases of this process are cancelled.
  if (serial == 0) return -1;
  for (int32_t i = 0; i < kMaxDevices; ++i) {
    if (ownSerial_[i].load() != serial) continue;
    // The flag goes up before the abort, so the download that the abort wakes
    // already sees it.
    cancel_[i] = 1;
    if (QvKl3UComEx_VendReq(i, 2) != 0) {
      cancel_[i] = 0;
      return -1;
    }
    return 0;
  }
  return -1;
}

int32_t Core::IsConnectedSerial(uint32_t serial) {
  std::lock_guard lock(mutex_);
  if (serial == 0) return -1;
  return std::find(std::begin(connected_), std::end(connected_), serial) != std::end(connected_) ? 0 : -1;
}

int32_t Core::GetUsbNo(uint32_t serial) {
  std::lock_guard lock(mutex_);
  bool inUse = false;
  if (LockFile* file = LeaseFile()) {
    LockFile::Guard fileLock(*file);
    ReadTable(*file, leases_);
    for (int32_t i = 0; i < kMaxDevices; ++i) {
      if (leases_[i].serial != serial) continue;
      if (IndexHeld(*file, i)) {
        inUse = true;  // a live lease, however long its call has run
      } else {
        leases_[i].serial = 0;  // left by a call that ended or a process that died
        leases_[i].expiry = 0;
        WriteEntry(*file, i, leases_[i]);
      }
    }
  }
  if (inUse) return QVKL3U_DEVICE_IN_USE;
  for (int32_t i = 0; i < kMaxDevices; ++i)
    if (connected_[i] == serial) return i;
  return QVKL3U_DEVICE_MISMATCH;
}

int32_t Core::LeaseDevice(int32_t index, uint32_t serial) {
  return TakeLease(index, serial, false);
}

int32_t Core::LeaseDeviceAndPurge(int32_t index, uint32_t serial) {
  return TakeLease(index, serial, true);
}

int32_t Core::TakeLease(int32_t index, uint32_t serial, bool purge) {
  if (index < 0 || index >= kMaxDevices) return QVKL3U_DEVICE_OPEN_ERR;
  std::lock_guard lock(mutex_);
  // The device lock of the index (the range lock of its entry) lives as
  // long as the device is open: it keeps other calls and processes away for
  // the whole call, and the kernel drops it when the process dies.
  LockFile* file = LeaseFile();
  if (!file) return QVKL3U_DEVICE_OPEN_ERR;
  if (held_[index] || !file->TryLockRange(EntryStart(index), kEntrySize)) return QVKL3U_DEVICE_IN_USE;
  if (QvKl3UComEx_OpenDevice(index) != 0) {
    file->UnlockRange(EntryStart(index), kEntrySize);
    return QVKL3U_DEVICE_OPEN_ERR;
  }
  held_[index] = true;
  const uint16_t dmn = NewDmn();
  {
    LockFile::Guard fileLock(*file);
    leases_[index] = DeviceLease{serial, Now() + kLeaseSeconds, 0, dmn, 0};
    if (purge) {
      // The purge reads the file and writes the whole table, this entry with it.
      PurgeTable(*file);
    } else {
      WriteEntry(*file, index, leases_[index]);
    }
  }
  dmn_[index] = dmn;
  cancel_[index] = 0;
  ownSerial_[index] = serial;
  return 0;
}

void Core::ReleaseDevice(int32_t index) {
  if (index < 0 || index >= kMaxDevices) return;
  QvKl3UComEx_CloseDevice(index);
  std::lock_guard lock(mutex_);
  ownSerial_[index] = 0;
  cancel_[index] = 0;
  leases_[index] = DeviceLease{};
  dmn_[index] = 0;
  if (!held_[index]) return;
  // The file that holds the device lock, whatever is under the name now.
  LockFile* file = LeaseFile();
  held_[index] = false;
  if (file) {
    {
      LockFile::Guard fileLock(*file);
      WriteEntry(*file, index, leases_[index]);
    }
    // The device lock goes after the entry is cleared.
    file->UnlockRange(EntryStart(index), kEntrySize);
  }
}

void Core::PurgeLeaseFile() {
  std::lock_guard lock(mutex_);
  LockFile* file = LeaseFile();
  if (!file) return;
  LockFile::Guard fileLock(*file);
  PurgeTable(*file);
}

void Core::PurgeTable(LockFile& file) {
  // Read first: the table written back is the file's, not an old copy. The
  // entries this core holds are its own (the file has them too).
  DeviceLease own[kMaxDevices];
  std::copy(std::begin(leases_), std::end(leases_), own);
  ReadTable(file, leases_);
  const uint32_t now = Now();
  for (int32_t i = 0; i < kMaxDevices; ++i) {
    DeviceLease& e = leases_[i];
    if (held_[i]) {
      e = own[i];
      continue;  // never erase a live lease
    }
    if (e.serial == 0 && e.expiry == 0) continue;
    if (OtherHolds(file, i)) continue;
    if (e.expiry < now || e.expiry > now + kPurgeWindowSeconds) {
      e.serial = 0;
      e.expiry = 0;
    }
  }
  WriteTable(file, leases_);
}

int32_t Core::CheckReply(uint8_t command, int32_t index, uint16_t dmn, int32_t size, const uint8_t* reply) {
  if (size < 8) return QVKL3U_ACK_SIZE_ERR;  // not even a data management number
  if (Le16(&reply[6]) != dmn) {
    QvKl3UComEx_VendReq(index, 0);
    return QVKL3U_INVALID_DATA_ERR;
  }
  if (size != 64) return QVKL3U_ACK_SIZE_ERR;
  if (reply[0] != command) return QVKL3U_ACK_CMD_ERR;
  switch (reply[2]) {
    case 0x06:
      return 0;
    case 0x09:
      return QVKL3U_ACK_NOW_ONREC;
    case 0x0F:
      return QVKL3U_ACK_COMMAND_REF;
    default:
      return QVKL3U_ACK_STATUS_ERR;
  }
}

int32_t Core::Begin(uint32_t serial, int32_t timeout, Lease* lease) {
  if (timeout > kMaxTimeout || timeout < 0 || serial == 0) return QVKL3U_ARGUMENT_ERR;
  if (IsConnectedSerial(serial) != 0) return QVKL3U_DEVICE_MISMATCH;
  const int32_t index = GetUsbNo(serial);
  if (index < 0) return index;
  const int32_t rc = LeaseDeviceAndPurge(index, serial);
  if (rc < 0) return rc;
  Adopt(lease, index, serial, timeout);
  return 0;
}

int32_t Core::Adopt(Lease* lease, int32_t index, uint32_t serial, int32_t timeout) {
  lease->Release();
  lease->core_ = this;
  lease->index_ = index;
  lease->serial_ = serial;
  lease->timeout_ = timeout;
  return 0;
}

int32_t Core::Command(uint32_t serial, int32_t timeout, const Packet& request, Packet* reply,
                      const uint8_t* second, bool wait) {
  Lease lease;
  if (const int32_t rc = Begin(serial, timeout, &lease); rc != 0) return rc;
  return lease.Exchange(request, reply, second, wait);
}

int32_t Core::BlockRead(uint32_t serial, int32_t timeout, const Packet& request, uint8_t* out64,
                        int32_t dataPacketNo) {
  Lease lease;
  if (const int32_t rc = Begin(serial, timeout, &lease); rc != 0) return rc;
  if (const int32_t rc = lease.Exchange(request, nullptr); rc != 0) return rc;
  return lease.ReceiveData(out64, dataPacketNo);
}

int32_t Core::PermitSetTable(uint32_t serial, int32_t timeout) {
  return Command(serial, timeout, Request('P'));
}

int32_t Core::Enumerate(int32_t index, uint32_t* serial, int16_t* machineCode, char* name32, int32_t timeout,
                        bool nameBlockByte) {
  // The enumeration flag: an exclusive lock, so test and set are one step and
  // a holder that died never blocks.
  quorvel::platform::NamedLock flag(kEnumerationFlagName);
  bool held = false;
  for (int attempt = 0; attempt < 5 && !held; ++attempt) {
    held = flag.TryLock();
    if (!held) quorvel::platform::Wait(1000);
  }
  if (!held) return QVKL3U_DEVICE_IN_USE;

  if (timeout > kMaxTimeout || timeout < 0 || index < 0 || index >= kMaxDevices || !serial || !machineCode ||
      !name32)
    return QVKL3U_ARGUMENT_ERR;
  {
    std::lock_guard lock(mutex_);
    if (LockFile* file = LeaseFile()) {
      LockFile::Guard fileLock(*file);
      ReadTable(*file, leases_);
      if (IndexHeld(*file, index)) return QVKL3U_DEVICE_IN_USE;
    }
  }
  if (const int32_t rc = LeaseDevice(index, 0); rc != 0) return rc;
  Lease lease;
  Adopt(&lease, index, 0, timeout);

  Packet reply;
  if (const int32_t rc = lease.Exchange(Request('X'), &reply); rc != 0) return rc;
  const uint32_t found = Le32(reply.data());
  if (const int32_t rc = lease.Exchange(Request('5'), &reply); rc != 0) return rc;
  const int16_t code = static_cast<int16_t>(Le16(reply.data()));
  Packet nameRequest = Request('W', nameBlockByte ? 1 : 0);
  uint8_t block[64];
  if (const int32_t rc = lease.Exchange(nameRequest, nullptr); rc != 0) return rc;
  if (const int32_t rc = lease.ReceiveData(block, 2); rc != 0) return rc;
  lease.Release();

  *serial = found;
  *machineCode = code;
  // A bounded copy: no terminator when the name fills its 32 bytes.
  const size_t length = strnlen(reinterpret_cast<const char*>(block), 32);
  std::memset(name32, 0, 32);
  std::memcpy(name32, block, length);
  std::lock_guard lock(mutex_);
  if (index == 0) std::fill(std::begin(connected_), std::end(connected_), 0u);
  connected_[index] = found;
  return 0;
}

int32_t Core::Download(uint32_t serial, int16_t* const* channels, uint8_t* const* headers, uint16_t requested,
                       int32_t timeout, const DownloadShape& shape) {
  const int32_t recordSize = 2 * shape.channels;
  if (timeout > kMaxTimeout || timeout < 0 || serial == 0) return QVKL3U_ARGUMENT_ERR;
  for (int32_t c = 0; c < shape.channels; ++c)
    if (!channels[c]) return QVKL3U_ARGUMENT_ERR;
  for (int32_t h = 0; h < shape.headers; ++h)
    if (!headers[h]) return QVKL3U_ARGUMENT_ERR;
  // The caller's arrays hold one full memory; a larger request cannot fit.
  if (requested > shape.maxBytes) return QVKL3U_ARGUMENT_ERR;

  Lease lease;
  if (const int32_t rc = Begin(serial, timeout, &lease); rc != 0) return rc;
  const int32_t index = lease.index();
  Packet request = Request('A', 2);
  PutLe16(request.data(), requested);
  Packet reply;
  if (const int32_t rc = lease.Exchange(request, &reply); rc != 0) return rc;

  const uint32_t byteCount = Le16(&reply.b[8]);
  const int32_t packets = Le16(&reply.b[4]);
  const bool hasData = packets >= shape.headers + shape.minDataPackets;
  uint32_t dataBytes = 0;
  if (hasData) {
    // The buffer holds the byte count less one block. How that count relates
    // to the packet count is the logger's matter: data packets fill the buffer
    // in order, and what does not fit is received and dropped. Only a count
    // below one block is unusable.
    if (byteCount < 64) return QVKL3U_INVALID_DATA_ERR;
    dataBytes = byteCount - 64;
  }
  // The data packets are appended in order to room made once.
  std::vector<uint8_t> buffer;
  try {
    buffer.reserve(dataBytes);
  } catch (const std::bad_alloc&) {
    return QVKL3U_BUFARIA_ERR;
  }

  Progress* progress = nullptr;
  for (auto& p : progress_) {
    uint32_t expected = 0;
    if (p.serial.compare_exchange_strong(expected, serial)) {
      progress = &p;
      p.received = 0;
      p.total = static_cast<uint16_t>(packets);
      break;
    }
  }
  struct ClearProgress {
    Progress* p;
    ~ClearProgress() {
      if (!p) return;
      p->total = 0;
      p->received = 0;
      p->serial = 0;
    }
  } clearProgress{progress};

  uint8_t header1[64] = {};
  bool cancelled = false;
  uint32_t filled = 0;
  for (int32_t i = 1; i <= packets; ++i) {
    // No window messages to pump here; the 1 ms pause before each packet stays.
    quorvel::platform::Wait(1);
    uint8_t packet[64] = {};
    int32_t size = 0;
    const int32_t rc = QvKl3UComEx_RcvData(index, packet, timeout, &size, i);
    if (!hasData) {
      // Only header packets were announced, and the answer is "no data". The
      // headers that arrive go to the caller; a failed receive ends the
      // transfer, and is the answer where the model says so.
      if (rc < 0) {
        if (shape.noDataReceiveErrorReported && !cancel_[index].load()) return rc;
        break;
      }
      if (progress) ++progress->received;
      if (shape.noDataReceiveErrorReported && cancel_[index].load()) break;
      if (i <= shape.headers) std::memcpy(headers[i - 1], packet, 64);
      continue;
    }
    if (rc < 0) {
      if (cancel_[index].load()) {
        cancelled = true;
        break;
      }
      return rc;
    }
    if (progress) ++progress->received;
    if (cancel_[index].load()) {
      cancelled = true;
      break;
    }
    if (size != 64) return QVKL3U_ACK_SIZE_ERR;  // a short packet is an error, never zero-filled data
    if (i <= shape.headers) {
      std::memcpy(headers[i - 1], packet, 64);
      if (i == 1) std::memcpy(header1, packet, 64);
    } else if (filled < dataBytes) {
      const uint32_t n = std::min<uint32_t>(64, dataBytes - filled);
      buffer.insert(buffer.end(), packet, packet + n);
      filled += n;
    }
  }
  if (!hasData) return QVKL3U_NO_RECDATA;
  // A cancel that came after the last packet still cancels: the caller asked
  // for it while this call ran.
  if (cancelled || cancel_[index].load()) {
    // The resynchronisation goes to the device while this call still has it open.
    if (shape.resyncAfterCancel) QvKl3UComEx_VendReq(index, 0);
    return QVKL3U_CANCELLED;
  }

  const uint32_t countBytes = requested != 0 ? requested : Le16(&header1[shape.countOffset]);
  // The count may not promise more than arrived, nor more than the caller's
  // arrays (one full memory) hold.
  if (countBytes > filled || countBytes > shape.maxBytes) return QVKL3U_INVALID_DATA_ERR;
  const uint32_t records = countBytes / recordSize;
  for (uint32_t r = 0; r < records; ++r)
    for (int32_t c = 0; c < shape.channels; ++c)
      channels[c][r] = static_cast<int16_t>(Le16(&buffer[r * recordSize + 2 * c]));
  return static_cast<int32_t>(records);
}

}  // namespace quorvel::packetusb
