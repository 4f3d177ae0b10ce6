// The packet libraries' record download against its practical limit: the
// same exchange made straight on the vendor USB service (open, the request,
// its reply, every packet of the transfer, the readings sorted into the
// channel arrays, close) with the lease-file work every call must do (the
// serial's look-up, the lease with its purge, the release) in bare system
// calls on the same lease file. Both run against
// the same zero-latency simulated loggers at time scale 0. Roads: a small
// download (50 readings: the fixed cost of a call) and a full memory (8000
// readings), for the two-channel and the three-channel library.
//   packetusb_bench [pairs]
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/LittleEndian.h"
#include "bench/Pairs.h"
#include "lib/packetusb/QvKl39UCom.h"
#include "lib/packetusb/QvKl3UCom.h"
#include "platform/Clock.h"
#include "platform/QvKl3UComEx/QvKl3UComEx.h"
#include "platform/QvKl3UComEx/SimBus.h"
#include "sim/packetusb/PacketLogger.h"

using quorvel::sim::PacketLogger;
using quorvel::sim::PacketLoggerConfig;
using quorvel::sim::PacketModel;
using qvbench::Fail;

namespace {

// The lease file's work that the libraries' cross-process rules require of
// every call (lib/packetusb/README.md), in bare system calls: the file
// opened once and kept, checked to be still the named one before a look-up
// and a lease; the look-up of the serial, the lease (the entry's range
// lock, then the table read, purged and written back) and the release (the
// entry cleared, then the range unlocked), each table step under the
// whole-file lock.
class RawLeases {
 public:
  static constexpr int32_t kEntry = 16, kEntries = 100;

  explicit RawLeases(std::string path) : path_(std::move(path)) {
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) Fail("cannot open the lease file");
    device_ = st.st_dev;
    inode_ = st.st_ino;
  }
  ~RawLeases() { ::close(fd_); }

  // False when another call holds a lease of the serial.
  bool LookUp(uint32_t serial) {
    if (!StillNamed()) return false;
    ::flock(fd_, LOCK_EX);
    Read();
    bool free = true;
    for (int32_t i = 0; i < kEntries; ++i) {
      if (quorvel::Le32(Entry(i)) != serial) continue;
      if (Locked(i)) {
        free = false;
      } else {
        std::memset(Entry(i), 0, kEntry);
        Write(i * kEntry, kEntry);
      }
    }
    ::flock(fd_, LOCK_UN);
    return free;
  }

  // The device lock of the index, then its entry written with the purge.
  bool Lease(int32_t index, uint32_t serial) {
    if (!StillNamed() || !Range(F_WRLCK, index)) return false;
    ::flock(fd_, LOCK_EX);
    Read();
    const uint32_t now = static_cast<uint32_t>(::time(nullptr));
    for (int32_t i = 0; i < kEntries; ++i) {
      if (i == index || (quorvel::Le32(Entry(i)) == 0 && quorvel::Le32(Entry(i) + 4) == 0) || Locked(i))
        continue;
      const uint32_t expiry = quorvel::Le32(Entry(i) + 4);
      if (expiry < now || expiry > now + 50) std::memset(Entry(i), 0, 8);
    }
    std::memset(Entry(index), 0, kEntry);
    quorvel::PutLe32(Entry(index), serial);
    quorvel::PutLe32(Entry(index) + 4, now + 20);
    Write(0, sizeof table_);
    ::flock(fd_, LOCK_UN);
    return true;
  }

  void Release(int32_t index) {
    ::flock(fd_, LOCK_EX);
    std::memset(Entry(index), 0, kEntry);
    Write(index * kEntry, kEntry);
    ::flock(fd_, LOCK_UN);
    Range(F_UNLCK, index);
  }

 private:
  uint8_t* Entry(int32_t i) { return table_ + i * kEntry; }
  void Read() {
    if (::pread(fd_, table_, sizeof table_, 0) < 0) Fail("cannot read the lease file");
  }
  void Write(int32_t offset, size_t size) {
    if (::pwrite(fd_, table_ + offset, size, offset) != static_cast<ssize_t>(size))
      Fail("cannot write the lease file");
  }
  bool StillNamed() const {
    struct stat st {};
    return ::lstat(path_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  }
  static struct flock Lock(short type, int32_t index) {
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = index * kEntry;
    range.l_len = kEntry;
    return range;
  }
  bool Range(short type, int32_t index) {
    struct flock range = Lock(type, index);
    return ::fcntl(fd_, F_OFD_SETLK, &range) == 0;
  }
  bool Locked(int32_t index) const {
    struct flock range = Lock(F_WRLCK, index);
    return ::fcntl(fd_, F_OFD_GETLK, &range) == 0 && range.l_type != F_UNLCK;
  }

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  uint8_t table_[kEntry * kEntries] = {};
};

// The download with nothing but the driver's calls and the lease work: what
// any library has to do.
int32_t RawDownload(RawLeases& leases, uint32_t serial, int32_t index, int32_t headers, int32_t channels,
                    int32_t countOffset, int16_t* const* out, uint8_t* const* headerOut) {
  if (!leases.LookUp(serial) || !leases.Lease(index, serial)) return -7;
  struct Release {
    RawLeases& leases;
    int32_t index;
    ~Release() { leases.Release(index); }
  } release{leases, index};
  if (QvKl3UComEx_OpenDevice(index) != 0) return -2;
  static uint16_t dmn = 0;
  uint8_t request[64] = {'A'};
  request[8] = 2;
  request[6] = static_cast<uint8_t>(dmn);
  request[7] = static_cast<uint8_t>(dmn >> 8);
  ++dmn;
  uint8_t reply[64];
  int32_t size = 0;
  int32_t result = -1;
  if (QvKl3UComEx_SndData(index, request, 64) >= 0 && QvKl3UComEx_RcvData(index, reply, 2, &size, 0) == 0 &&
      size == 64 && reply[0] == 'A' && reply[2] == 0x06 &&
      quorvel::Le16(&reply[6]) == quorvel::Le16(&request[6])) {
    const int32_t packets = quorvel::Le16(&reply[4]);
    std::vector<uint8_t> buffer(quorvel::Le16(&reply[8]) - 64u);
    size_t filled = 0;
    result = 0;
    for (int32_t i = 1; i <= packets; ++i) {
      uint8_t packet[64];
      if (QvKl3UComEx_RcvData(index, packet, 2, &size, i) != 0 || size != 64) {
        result = -4;
        break;
      }
      if (i <= headers) {
        std::memcpy(headerOut[i - 1], packet, 64);
      } else if (filled < buffer.size()) {
        const size_t n = std::min<size_t>(64, buffer.size() - filled);
        std::memcpy(buffer.data() + filled, packet, n);
        filled += n;
      }
    }
    if (result == 0) {
      const size_t recordSize = 2 * static_cast<size_t>(channels);
      const size_t records = std::min<size_t>(quorvel::Le16(&headerOut[0][countOffset]), filled) / recordSize;
      for (size_t r = 0; r < records; ++r)
        for (int32_t c = 0; c < channels; ++c)
          out[c][r] =
              static_cast<int16_t>(quorvel::Le16(&buffer[r * recordSize + 2 * static_cast<size_t>(c)]));
      result = static_cast<int32_t>(records);
    }
  }
  QvKl3UComEx_CloseDevice(index);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const int pairs = argc > 1 ? atoi(argv[1]) : qvbench::Pairs(201);
  const std::string runtime = qvbench::MakeFolder(qvbench::DiskParent(), "qv-packetusb-bench");
  setenv("QUORVEL_RUNTIME_DIR", runtime.c_str(), 1);
  auto& bus = quorvel::vusb::SimBus::Instance();
  quorvel::platform::SetTimeScale(0);

  // Device indexes in the order attached: 0 and 1 three channels, 2 and 3 two.
  const uint32_t serial3Small = 0x0C1A0039, serial3Full = 0x0C1A003A;
  const uint32_t serial2Small = 0x0002A017, serial2Full = 0x0002A018;
  struct Logger {
    PacketModel model;
    uint32_t serial;
    int32_t records;
  } loggers[] = {{PacketModel::kThreeChannel, serial3Small, 50},
                 {PacketModel::kThreeChannel, serial3Full, 8000},
                 {PacketModel::kTwoChannel, serial2Small, 50},
                 {PacketModel::kTwoChannel, serial2Full, 8000}};
  for (const Logger& l : loggers) {
    PacketLoggerConfig c;
    c.model = l.model;
    c.serial = l.serial;
    c.samples = PacketLogger::MakeSamples(l.model == PacketModel::kThreeChannel ? 3 : 2, l.records);
    bus.Attach(std::make_shared<PacketLogger>(c));
  }
  uint32_t serial;
  int16_t code;
  char name[32];
  for (int32_t i = 0; i < 4; ++i) {
    const int32_t rc = i < 2 ? QvKl39UCom_GetConctMachInfo(i, &serial, &code, name, 2)
                             : QvKl3UCom_GetConctMachInfo(i, &serial, &code, name, 2);
    if (rc != 0 || serial != loggers[i].serial) Fail("enumeration failed");
  }

  std::vector<int16_t> a(8000), b(8000), c(8000);
  int16_t* arrays[3] = {a.data(), b.data(), c.data()};
  uint8_t h1[64], h2[64];
  uint8_t* headers[2] = {h1, h2};
  RawLeases leases(runtime + "/Tmp_QvKL3UCom");
  struct Road {
    const char* name;
    uint32_t serial;
    int32_t index;
    int32_t records;
    std::function<int32_t()> project;
    int32_t headers, channels, countOffset;
  } roads[] = {
      {"packet library, 50 readings (two channels)", serial2Small, 2, 50,
       [&] { return QvKl3UCom_GetRecData(serial2Small, a.data(), b.data(), h1, 0, 2); }, 1, 2, 60},
      {"packet library, 50 readings (three channels)", serial3Small, 0, 50,
       [&] { return QvKl39UCom_GetRecData(serial3Small, a.data(), b.data(), c.data(), h1, h2, 0, 2); }, 2, 3,
       58},
      {"packet library, 8000 readings (two channels)", serial2Full, 3, 8000,
       [&] { return QvKl3UCom_GetRecData(serial2Full, a.data(), b.data(), h1, 0, 2); }, 1, 2, 60},
      {"packet library, 8000 readings (three channels)", serial3Full, 1, 8000,
       [&] { return QvKl39UCom_GetRecData(serial3Full, a.data(), b.data(), c.data(), h1, h2, 0, 2); }, 2, 3,
       58},
  };
  for (const Road& road : roads) {
    if (!qvbench::Selected(road.name)) continue;
    const int n = road.records < 1000 ? pairs : std::max(21, pairs / 5);
    const qvbench::PairResult r = qvbench::RunPairs(
        n, 3,
        [&] {
          if (road.project() != road.records) Fail(std::string(road.name) + ": the library download failed");
        },
        [&] {
          if (RawDownload(leases, road.serial, road.index, road.headers, road.channels, road.countOffset,
                          arrays, headers) != road.records)
            Fail(std::string(road.name) + ": the raw download failed");
        });
    qvbench::PrintRoad(road.name, r);
  }
  std::error_code ignored;
  std::filesystem::remove_all(runtime, ignored);
  return 0;
}
