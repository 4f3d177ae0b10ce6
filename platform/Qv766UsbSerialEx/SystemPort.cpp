// The real backend: USB ttys found with libserialport (device node and
// bridge ids), numbered by the port map, opened with termios. A port is
// held exclusively: flock() against every other holder (other processes
// and other handles of this one, since each open has its own lock), and
// TIOCEXCL against programs that do not take that lock.
#include <fcntl.h>
#include <libserialport.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/Qv766UsbSerialEx/Internal.h"

namespace quorvel::serial::detail {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Backs the serial layer with the system's ttys. Enumeration gives nodes with their USB identity,
// the port map turns them into numbers, and OpenSystemPort goes back from a number to a node,
// checks that the same bridge is still there, locks it and sets raw mode. The resulting SystemPort
// owns the descriptor until it is destroyed. A device error sets its failed_ flag, after which
// reads, writes, flushes and line calls refuse at once. An enumerator set for tests replaces the
// system's listing in both FindSystemPorts and SameBridgeAtNode.
int64_t MillisLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : left;
}

// The line speeds the ports take, both ways.
struct SpeedEntry {
  int32_t baud;
  speed_t speed;
};
constexpr SpeedEntry kSpeeds[] = {{1200, B1200},   {2400, B2400},     {4800, B4800},
                                  {9600, B9600},   {19200, B19200},   {38400, B38400},
                                  {57600, B57600}, {115200, B115200}, {230400, B230400}};

// An unknown rate runs at the highest one.
speed_t Speed(int32_t baud) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.baud == baud) return e.speed;
  return B230400;
}

// 0 for a speed of none of the rates.
int32_t BaudOf(speed_t speed) {
  for (const SpeedEntry& e : kSpeeds)
    if (e.speed == speed) return e.baud;
  return 0;
}

// What sysfs tells of the USB device behind a tty node.
struct UsbDevice {
  std::string place;   // bus and port chain, e.g. "1-1.4" (the device's sysfs name)
  std::string serial;  // its serial number string, if it has one
  uint16_t vendorId = 0, productId = 0;
  int bus = 0, address = 0;  // its node /dev/bus/usb/BBB/DDD
};

std::string ReadLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// Goes from the node's device numbers to sysfs and climbs to the USB device. Returns false,
// leaving the output untouched, when the node is no character device or has no USB device above
// it, as with a pty.
bool UsbDeviceOf(const std::string& node, UsbDevice* device) {
  struct stat st {};
  if (::stat(node.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  std::error_code ec;
  // Resolves the link to the real device directory, since only the parents of that one lead to the
  // USB device. A node with numbers 188:0 starts from /sys/dev/char/188:0.
  fs::path dir = fs::canonical(
      "/sys/dev/char/" + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)), ec);
  if (ec) return false;
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    // The tty and USB interface directories on the way up lack these files, so the first directory
    // with both is the device itself, not the hub above it.
    if (!fs::exists(dir / "busnum", ec) || !fs::exists(dir / "devpath", ec)) continue;
    device->place = dir.filename().string();
    device->serial = ReadLine(dir / "serial");
    // sysfs writes the ids as hexadecimal digits without a prefix, hence base 16; the bus and
    // device numbers below are decimal.
    device->vendorId = static_cast<uint16_t>(std::strtoul(ReadLine(dir / "idVendor").c_str(), nullptr, 16));
    device->productId = static_cast<uint16_t>(std::strtoul(ReadLine(dir / "idProduct").c_str(), nullptr, 16));
    device->bus = std::atoi(ReadLine(dir / "busnum").c_str());
    device->address = std::atoi(ReadLine(dir / "devnum").c_str());
    return true;
  }
  return false;
}

// USB serial ports of the system with their bridge ids and identity.
std::vector<FoundPort> FindUsbPorts() {
  std::vector<FoundPort> found;
  struct sp_port** list = nullptr;
  if (sp_list_ports(&list) != SP_OK) return found;
  for (int i = 0; list[i]; ++i) {
    if (sp_get_port_transport(list[i]) != SP_TRANSPORT_USB) continue;
    int vid = 0, pid = 0;
    const char* name = sp_get_port_name(list[i]);
    // Only ports with an absolute device path and known ids are kept, because the node is opened
    // by that path later and the ids select the bridge.
    if (!name || name[0] != '/' || sp_get_port_usb_vid_pid(list[i], &vid, &pid) != SP_OK) continue;
    FoundPort port{name, static_cast<uint16_t>(vid), static_cast<uint16_t>(pid), {}, {}};
    UsbDevice device;
    // Without a sysfs match the port is still listed, with both identity texts empty, and is then
    // known by its node alone.
    if (UsbDeviceOf(name, &device)) {
      port.usbSerial = device.serial;
      port.usbPath = device.place;
    }
    found.push_back(std::move(port));
  }
  // Frees the names as well; each FoundPort already holds its own copy.
  sp_free_port_list(list);
  return found;
}

std::mutex gEnumeratorMutex;
std::function<std::vector<FoundPort>()> gEnumerator;

// What the port's entry says of its bridge is what is at its node now.
bool SameBridgeAtNode(const PortEntry& entry) {
  // A declared entry has no USB device to compare, and an entry without serial number and place
  // has no identity beyond its node, so both pass unchecked.
  if (entry.declared || (entry.usbSerial.empty() && entry.usbPath.empty())) return true;
  std::function<std::vector<FoundPort>()> enumerate;
  {
    std::lock_guard lock(gEnumeratorMutex);
    // Copied so that the enumerator runs without the mutex held; otherwise one that calls
    // SetPortEnumerator would deadlock.
    enumerate = gEnumerator;
  }
  FoundPort now;
  if (enumerate) {
    bool seen = false;
    for (auto& f : enumerate()) {
      if (f.node != entry.node) continue;
      now = std::move(f);
      seen = true;
    }
    if (!seen) return false;
  } else {
    UsbDevice device;
    if (!UsbDeviceOf(entry.node, &device)) return false;
    now = {entry.node, device.vendorId, device.productId, device.serial, device.place};
  }
  return now.vendorId == entry.vendorId && now.productId == entry.productId &&
         now.usbSerial == entry.usbSerial && now.usbPath == entry.usbPath;
}

class SystemPort final : public OpenPort {
 public:
  SystemPort(int fd, int32_t baud, PortEntry entry) : fd_(fd), baud_(baud), entry_(std::move(entry)) {}
  ~SystemPort() override {
    ::ioctl(fd_, TIOCNXCL);
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }

  // Any value of which other than 0 discards the output side, so the range has to be checked by
  // the caller.
  int32_t Flush(int32_t which) override {
    if (failed_) return 0;
    return ::tcflush(fd_, which == 0 ? TCIFLUSH : TCOFLUSH) == 0 ? 1 : 0;
  }

  // Writes as much as the driver takes and polls for room in between. Running out of time returns
  // the error but leaves the port usable, and part of the bytes may already be sent; a device
  // error marks the port failed for good.
  int32_t Write(const uint8_t* bytes, int32_t count) override {
    if (failed_) return QV766_ERR_WRITE;
    // What the line needs at its speed (ten bits a byte) and two seconds more.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(2000 + static_cast<int64_t>(count) * 10000 / baud_);
    int32_t sent = 0;
    while (sent < count) {
      const ssize_t n = ::write(fd_, bytes + sent, static_cast<size_t>(count - sent));
      if (n > 0) {
        sent += static_cast<int32_t>(n);
        continue;
      }
      // A signal interrupted the call before any byte was taken, so it is simply repeated.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Fail(QV766_ERR_WRITE);
      const int64_t left = MillisLeft(deadline);
      if (left == 0) return QV766_ERR_WRITE;
      // Polls for at most the time left. A timeout leads to one more write attempt before the
      // deadline check above gives up.
      pollfd p{fd_, POLLOUT, 0};
      const int r = ::poll(&p, 1, static_cast<int>(left));
      if (r < 0 && errno != EINTR) return Fail(QV766_ERR_WRITE);
      if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL))) return Fail(QV766_ERR_WRITE);
    }
    return count;
  }

  int32_t Read(uint8_t* buffer, int32_t count) override {
    if (failed_) return QV766_ERR_READ;
    for (;;) {
      const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(count));
      if (n > 0) return static_cast<int32_t>(n);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) return Fail(QV766_ERR_READ);  // the device failed or vanished
      // A raw tty answers 0 bytes both when nothing waits and after a
      // hang-up; only the hang-up shows in poll().
      pollfd p{fd_, POLLIN, 0};
      // A zero timeout only asks for the state, so Read never waits. Bytes still buffered after a
      // hang-up are delivered first, because this is reached only when read brought none.
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) return Fail(QV766_ERR_READ);
      return 0;
    }
  }

  // Waits in real time on poll, so bytes end the pause early and the step length is not needed. On
  // failure it returns what has arrived so far; the next Read reports the error, since failed_ is
  // set by then.
  int32_t ReadWait(uint8_t* buffer, int32_t expected, int32_t budgetMs, int32_t) override {
    const auto deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    int32_t got = 0;
    while (got < expected) {
      const int32_t n = Read(buffer + got, expected - got);
      if (n < 0) break;
      got += n;
      if (got == expected) break;
      const int64_t left = MillisLeft(deadline);
      if (left == 0) break;
      pollfd p{fd_, POLLIN, 0};
      // An interrupted poll goes round again with the remaining time computed afresh, so signals
      // do not stretch the budget.
      if (::poll(&p, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
    }
    return got;
  }

  bool GetLine(LineSettings* line) override {
    termios tio{};
    if (failed_ || ::tcgetattr(fd_, &tio) != 0) return false;
    *line = LineSettings{};
    line->baud = BaudOf(::cfgetospeed(&tio));
    switch (tio.c_cflag & CSIZE) {
      case CS5:
        line->dataBits = 5;
        break;
      case CS6:
        line->dataBits = 6;
        break;
      case CS7:
        line->dataBits = 7;
        break;
      default:
        line->dataBits = 8;
        break;
    }
    if (tio.c_cflag & PARENB) {
      const bool odd = (tio.c_cflag & PARODD) != 0;
      // CMSPAR turns odd and even into mark and space: PARODD with it is mark (3), without it
      // space (4).
      line->parity = (tio.c_cflag & CMSPAR) ? (odd ? 3 : 4) : (odd ? 1 : 2);
    }
    // One and a half stop bits set the same flag as two, so a port set to 1 reads back as 2.
    line->stopBits = (tio.c_cflag & CSTOPB) ? 2 : 0;
    line->parityCheck = (tio.c_iflag & INPCK) != 0;
    line->ctsFlow = (tio.c_cflag & CRTSCTS) != 0;
    line->xonXoff = (tio.c_iflag & IXON) != 0;
    return true;
  }

  // Starts from the current settings and replaces only the bits that LineSettings covers, so the
  // raw mode and the read timing chosen at open stay in force.
  bool SetLine(const LineSettings& line) override {
    termios tio{};
    if (failed_ || ::tcgetattr(fd_, &tio) != 0) return false;
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    // The table index is dataBits minus 5, so dataBits must be 5 to 8: 8 gives index 3, CS8.
    tio.c_cflag |= kSizes[line.dataBits - 5];
    if (line.parity != 0) tio.c_cflag |= PARENB;
    if (line.parity == 1 || line.parity == 3) tio.c_cflag |= PARODD;
    if (line.parity >= 3) tio.c_cflag |= CMSPAR;
    if (line.stopBits != 0) tio.c_cflag |= CSTOPB;
    if (line.ctsFlow) tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~static_cast<tcflag_t>(INPCK | IXON | IXOFF);
    if (line.parityCheck) tio.c_iflag |= INPCK;
    if (line.xonXoff) tio.c_iflag |= IXON | IXOFF;
    ::cfsetispeed(&tio, Speed(line.baud));
    ::cfsetospeed(&tio, Speed(line.baud));
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) return false;
    // Stored only after the change succeeded, because Write derives its deadline from it. It must
    // never be 0, as Write divides by it.
    baud_ = line.baud;
    return true;
  }

  int32_t TransmitQueued() override {
    int queued = 0;
    if (failed_ || ::ioctl(fd_, TIOCOUTQ, &queued) != 0) return -1;
    return queued;
  }

  // A declared entry, or one with a preset value, answers without a chip: latch 16 gives Ok and
  // 16, a declared -1 gives NotSupported. Otherwise the caller gets the descriptor on loan; this
  // port still owns and closes it.
  LatchSource Latch() override {
    LatchSource source;
    if (entry_.declared || entry_.latch >= 0) {
      source.kind = LatchSource::Kind::Answered;
      source.answer = entry_.latch < 0 ? LatchAnswer::NotSupported : LatchAnswer::Ok;
      source.value = static_cast<uint16_t>(entry_.latch < 0 ? 0 : entry_.latch);
      return source;
    }
    source.kind = LatchSource::Kind::Device;
    source.fd = fd_;
    return source;
  }

 private:
  int32_t Fail(int32_t code) {
    failed_ = true;
    return code;
  }

  const int fd_;
  std::atomic<int32_t> baud_;
  // A copy taken at open, so later changes to the port map do not affect an open handle.
  const PortEntry entry_;
  std::atomic<bool> failed_{false};
};

}  // namespace

// Opens the node and tries the lock for a moment, then closes it again; line settings and waiting
// bytes are left alone. The answer holds only for that moment, so an open that follows can still
// find the port busy.
PortAccess ProbeSystemPort(int32_t port) {
  const std::optional<PortEntry> entry = LookupPort(port);
  if (!entry || entry->node.empty()) return PortAccess::Absent;
  const int fd = ::open(entry->node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return PortAccess::NoAccess;
    // EBUSY comes from a tty that its holder marked exclusive with TIOCEXCL.
    return errno == EBUSY ? PortAccess::Busy : PortAccess::Absent;
  }
  // If the lock was free, this descriptor holds it until the close below, which releases it.
  // Failures other than EWOULDBLOCK do not count as held.
  const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  if (held) return PortAccess::Busy;
  // A found bridge's latch is read through its USB device node.
  UsbDevice device;
  // Ports whose latch is answered from their entry need no USB access, so they skip this check, as
  // in SystemPort::Latch.
  if (!entry->declared && entry->latch < 0 && UsbDeviceOf(entry->node, &device) && device.bus > 0) {
    char node[32];
    // The numbers are padded to three digits: bus 1, address 7 gives /dev/bus/usb/001/007.
    std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", device.bus, device.address);
    if (::access(node, R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM))
      return PortAccess::NoUsbAccess;
  }
  return PortAccess::Free;
}

// Numbers what was found and keeps the entries that are there now. The map also returns entries of
// absent bridges, which have no node and drop out here.
std::vector<PortEntry> PresentSystemPorts() {
  const std::vector<FoundPort> found = FindSystemPorts();
  std::vector<PortEntry> present;
  for (PortEntry& e : NumberPorts(found)) {
    bool there = false;
    if (e.declared) {
      there = ::access(e.node.c_str(), F_OK) == 0;
    } else {
      // The ids of the bridge at the node now.
      for (const auto& f : found) {
        if (f.node != e.node || e.node.empty()) continue;
        e.vendorId = f.vendorId;
        e.productId = f.productId;
        there = true;
      }
    }
    if (there) present.push_back(std::move(e));
  }
  return present;
}

int32_t CheckSystemPorts(uint16_t vendorId, uint16_t productId, uint8_t* present) {
  int32_t matches = 0;
  for (const PortEntry& e : PresentSystemPorts()) {
    if (e.vendorId != vendorId || e.productId != productId) continue;
    // Sets matching bytes only; the caller provides the table zeroed. Port 256 is byte 255.
    present[e.port - 1] = 1;
    ++matches;
  }
  return matches > 0 ? 0 : 1;
}

std::unique_ptr<OpenPort> OpenSystemPort(int32_t port, int32_t baud, int32_t* rc) {
  *rc = QV766_ERR_NO_PORT;
  const std::optional<PortEntry> entry = LookupPort(port);
  if (!entry || entry->node.empty()) return nullptr;
  // O_NONBLOCK keeps the open from waiting for a carrier, O_NOCTTY keeps the tty from becoming the
  // controlling terminal, and O_CLOEXEC keeps child programs from inheriting the descriptor and,
  // with it, the lock.
  const int fd = ::open(entry->node.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) *rc = QV766_ERR_BUSY;
    return nullptr;
  }
  // From here on each early return must go through this, or the descriptor stays open. The code
  // argument is worked out before the close, so errno is still that of the failed call.
  auto refuse = [fd, rc](int32_t code) -> std::unique_ptr<OpenPort> {
    ::close(fd);
    *rc = code;
    return nullptr;
  };
  if (!::isatty(fd)) return refuse(QV766_ERR_NO_PORT);
  // The node may have gone to another bridge since the port was numbered:
  // a port opens only the bridge it stands for.
  if (!SameBridgeAtNode(*entry)) return refuse(QV766_ERR_NO_PORT);
  // Locked before any setting is touched, so an attempt on a port in use does not disturb its
  // holder's line.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return refuse(errno == EWOULDBLOCK ? QV766_ERR_BUSY : QV766_ERR_NO_PORT);
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return refuse(QV766_ERR_NO_PORT);
  ::cfmakeraw(&tio);
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
  // CLOCAL ignores the modem control lines, so a device that drives no carrier still works; CREAD
  // enables the receiver.
  tio.c_cflag |= CS8 | CLOCAL | CREAD;
  tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  // With both at 0 a read returns at once with what is there, possibly nothing. SystemPort::Read
  // relies on this and tells an idle line from a hang-up by poll.
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, Speed(baud));
  ::cfsetospeed(&tio, Speed(baud));
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) return refuse(QV766_ERR_NO_PORT);
  ::ioctl(fd, TIOCEXCL);
  ::tcflush(fd, TCIOFLUSH);
  *rc = 0;
  return std::make_unique<SystemPort>(fd, baud, *entry);
}

}  // namespace quorvel::serial::detail

namespace quorvel::serial {

std::vector<PortEntry> PresentPorts() {
  return detail::SimActive() ? std::vector<PortEntry>{} : detail::PresentSystemPorts();
}

std::vector<FoundPort> FindSystemPorts() {
  std::function<std::vector<FoundPort>()> enumerate;
  {
    // The lock covers only the copy; the enumeration itself runs outside it and may take its time.
    std::lock_guard lock(detail::gEnumeratorMutex);
    enumerate = detail::gEnumerator;
  }
  return enumerate ? enumerate() : detail::FindUsbPorts();
}

void SetPortEnumerator(std::function<std::vector<FoundPort>()> enumerate) {
  // Taken so that a copy made at the same moment gets either the old function or the new one,
  // whole. An enumeration already running goes on with its own copy.
  std::lock_guard lock(detail::gEnumeratorMutex);
  detail::gEnumerator = std::move(enumerate);
}

}  // namespace quorvel::serial
