// The C++ side of the USB-serial driver layer: the shared port map, the
// simulated backend, the latch lookup of the bridge-chip library and a pty
// pair for serving a simulated device on real file descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"

namespace quorvel::serial {

// ---------------------------------------------------------------- port map

// One numbered port of the map. Found entries are ports that an enumeration
// met (a USB tty of the system); declared entries name a device node that
// stands for a bridge of the given ids although no USB device is behind it
// (a pty in tests), optionally with the value its latch read answers.
struct PortEntry {
  int32_t port = 0;  // 1..256
  std::string node;  // device path, e.g. /dev/ttyUSB0
  bool declared = false;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t latch = -1;  // declared entries: 0..0xFFFF, or -1 when the latch cannot be read
};

// A serial port that an enumeration found, with its bridge's USB ids.
struct FoundPort {
  std::string node;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The map file "serial-ports" in the per-user runtime folder holds every
// numbered port; every change runs under one lock of that folder, so all
// processes and libraries of the user number ports alike. A node keeps its
// number while its entry stays; new nodes take the lowest free number; when
// all 256 are taken, found entries of nodes that are gone make room.
QV_SERIAL_API std::vector<PortEntry> NumberPorts(const std::vector<FoundPort>& found);
// Declares `node` as a bridge port with the given ids and latch (-1: the
// latch read fails as unsupported); the entry replaces any entry of that
// node. The port number, or 0 when the map is full or cannot be written.
QV_SERIAL_API int32_t DeclarePort(const std::string& node, uint16_t vendorId, uint16_t productId,
                                  int32_t latch = -1);
// Removes the entry of `node`, if any.
QV_SERIAL_API void ForgetPort(const std::string& node);
// The entry of a port number, as the map holds it now.
QV_SERIAL_API std::optional<PortEntry> LookupPort(int32_t port);
// The map file's path (empty when the runtime folder is unusable).
QV_SERIAL_API std::string PortMapPath();

// Parses "%04x-%04x"; false for any other text.
QV_SERIAL_API bool ParseSelection(const char* selection, uint16_t* vendorId, uint16_t* productId);

// ---------------------------------------------------------------- bridge ids

// The USB ids of one kind of bridge (a device library's model).
struct BridgeIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The ids of `kind`: what SetBridgeIds set for it, else its section of
// "usb-ids.ini" in the folder of this library ("[QvWKL732Com]" with
// "vendor=" and "product=" in hexadecimal). None when neither names it:
// the project ships no ids.
QV_SERIAL_API std::optional<BridgeIds> FindBridgeIds(const std::string& kind);
// Ids for this process (simulated scenarios, tests), before the file.
QV_SERIAL_API void SetBridgeIds(const std::string& kind, BridgeIds ids);
QV_SERIAL_API void ClearBridgeIds();
// The selection text "%04x-%04x" of the ids.
QV_SERIAL_API std::string SelectionText(BridgeIds ids);

// ---------------------------------------------------------------- simulated backend

enum class LatchAnswer {
  Ok,            // the value was read
  NotSupported,  // no latch to read: no bridge chip behind the port, or no access to it
  Failed,        // the read was tried and failed
};

// One simulated device behind a serial port. Implementations are
// thread-safe: the host's calls come from its threads, a test's controls
// from another.
class SimSerialDevice {
 public:
  virtual ~SimSerialDevice() = default;
  // false refuses the open (QV766_ERR_NO_PORT).
  virtual bool Open(int32_t baud) = 0;
  virtual void Close() = 0;
  // Bytes from the host; false when the write fails.
  virtual bool Write(const uint8_t* bytes, size_t count) = 0;
  // Bytes for the host that have arrived: 0..max, or -1 when the line failed.
  virtual int32_t Read(uint8_t* buffer, size_t max) = 0;
  // Drops pending bytes: 0 towards the host, 1 from the host.
  virtual void Purge(int32_t which) = 0;
  virtual LatchAnswer ReadLatch(uint16_t* value) = 0;
};

// The simulated ports of the process. While the backend is active (a
// device was attached, or QUORVEL_SIM is set) every export works on these
// ports only and no system port is touched.
class QV_SERIAL_API SimSerialPorts {
 public:
  static SimSerialPorts& Instance();

  // Puts a device behind `port` (0: the lowest free number) with its
  // bridge's ids and makes the backend active. The port number, or 0 when
  // the number is taken or out of range, or every port is taken.
  int32_t Attach(std::shared_ptr<SimSerialDevice> device, uint16_t vendorId, uint16_t productId,
                 int32_t port = 0);
  // The device vanishes from its port: open handles fail from now on.
  void Detach(int32_t port);
  // A holder outside this process has the port: opens answer busy.
  void SetHeldElsewhere(int32_t port, bool held);
  // Removes every device and makes the backend inactive (unless QUORVEL_SIM is set).
  void Clear();
  bool Active() const;

  std::shared_ptr<SimSerialDevice> Device(int32_t port) const;

  // Pacing of the waits (the layer's reads and the device libraries'
  // pauses): 1 real time, 0 no real waiting at all; waits add to a
  // virtual clock either way.
  void SetTimeScale(double scale);
  double TimeScale() const;
  int64_t VirtualMillis() const;

  // The layer's own view of the ports.
  struct State;
  State& state() const { return *state_; }

 private:
  SimSerialPorts();
  std::unique_ptr<State> state_;
};

// The pause the device libraries make between protocol steps, paced by the
// time scale above (tests set 0 for real ports too).
QV_SERIAL_API void Wait(int32_t milliseconds);

// ---------------------------------------------------------------- latch lookup

// What the bridge-chip library needs to read the latch behind a handle:
// a simulated or declared port answers here; a system port gives its
// open descriptor (kind Device) for the chip's own request.
struct LatchSource {
  enum class Kind { BadHandle, Answered, Device } kind = Kind::BadHandle;
  LatchAnswer answer = LatchAnswer::NotSupported;  // kind Answered
  uint16_t value = 0;                              // kind Answered, answer Ok
  int fd = -1;                                     // kind Device
};
QV_SERIAL_API LatchSource FindLatchSource(int32_t handle);

// ---------------------------------------------------------------- pty pair

// A pseudo-terminal pair: the slave is a tty device that the real backend
// opens like any serial port (declare it with DeclarePort); the owner
// talks through the master. The slave starts in raw mode.
class QV_SERIAL_API PtyPair {
 public:
  PtyPair();
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool IsOpen() const;
  const std::string& SlavePath() const { return slavePath_; }
  // What the slave's holder wrote, waiting up to `timeoutMs`: 0..max bytes
  // (0 also while nobody holds the slave), -1 once the master is closed.
  int32_t Read(uint8_t* buffer, size_t max, int32_t timeoutMs);
  // Sends all bytes to the slave's holder; false once closed or on failure.
  bool Write(const uint8_t* bytes, size_t count);
  // Closes the master: the slave's holder sees the line hang up.
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string slavePath_;
};

}  // namespace quorvel::serial
