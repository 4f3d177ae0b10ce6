// The C++ side of the USB-serial driver layer: the shared port map, the
// bridges' ids, the simulated backend and the latch lookup of the
// bridge-chip library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Simulation.h"

namespace quorvel::serial {

// ---------------------------------------------------------------- port map

// One numbered port of the map. Found entries are ports that an enumeration
// met (a USB tty of the system), known by their bridge's USB identity: its
// USB serial number where it has one (and no other bridge of the same ids
// present has the same), else its physical place (bus and port chain); a
// found entry of a bridge that is not there now has no node. Declared
// entries name a device node that stands for a bridge of the given ids
// although no USB device is behind it (a pty in tests), optionally with the
// value its latch read answers.
struct PortEntry {
  int32_t port = 0;  // 1..256
  std::string node;  // device path, e.g. /dev/ttyUSB0; empty while the bridge is away
  bool declared = false;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  int32_t latch = -1;  // 0..0xFFFF: what the latch read answers; -1: declared, it fails; found, ask the chip
  std::string usbSerial;  // found entries: the bridge's USB serial number, if any
  std::string usbPath;    // found entries: bus and port chain, e.g. "1-1.4"
};

// A serial port that an enumeration found, with its bridge's USB ids and
// identity (empty when unknown: the port is then known by its node). An
// enumeration that stands in for the system's (SetPortEnumerator) may give
// the value the latch read answers, as a declaration does; -1: ask the chip.
struct FoundPort {
  std::string node;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  std::string usbSerial = {};
  std::string usbPath = {};
  int32_t latch = -1;
};

// The map file "serial-ports" in the per-user runtime folder holds every
// numbered port; every change runs under one lock of that folder, so all
// processes and libraries of the user number ports alike. A port number
// follows its bridge, not its node: a bridge found again (at another node,
// or after a replug) keeps its number, and an entry whose bridge is not
// found loses its node, so its number never opens another device. New
// bridges take the lowest free number; when all 256 are taken, found
// entries of bridges that are gone make room.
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
// What a port number stands for, for callers that keep what they learnt of a
// port: the bridge's identity (ids with serial number or place, the node of
// a declared port, a simulated device's slot), or empty for an unknown port.
// Two different bridges behind one number give different texts.
QV_SERIAL_API std::string PortIdentity(int32_t port);

// Whether this user could take a port now, without taking it: Free, Busy
// (another holder has it), NoAccess (the system refuses this user its device
// node), NoUsbAccess (the tty opens, but this user may not reach the USB
// device behind it, which the bridge chip's latch read needs), Absent (no
// such port, or its bridge is away).
enum class PortAccess { Free, Busy, NoAccess, NoUsbAccess, Absent };
QV_SERIAL_API PortAccess ProbePort(int32_t port);

// The numbered system ports present now: found ports with the ids of the
// bridge at their node, declared ports whose node exists. None while the
// simulated backend is active.
QV_SERIAL_API std::vector<PortEntry> PresentPorts();

// The system's USB serial ports (the test's enumeration when one is set).
QV_SERIAL_API std::vector<FoundPort> FindSystemPorts();
// Replaces the system's enumeration of USB serial ports (tests: pty nodes
// with made-up USB identities); an empty function restores it.
QV_SERIAL_API void SetPortEnumerator(std::function<std::vector<FoundPort>()> enumerate);
// The map file's path (empty when the runtime folder is unusable).
QV_SERIAL_API std::string PortMapPath();

// Parses "%04x-%04x"; false for any other text.
QV_SERIAL_API bool ParseSelection(const char* selection, uint16_t* vendorId, uint16_t* productId);

// ---------------------------------------------------------------- line settings

// The line settings of an open port, for the libraries whose exports read
// and change them (the collector family's serial collector library).
struct LineSettings {
  int32_t baud = 0;
  uint8_t dataBits = 8;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;  // 0 one, 1 one and a half (as two), 2 two
  bool parityCheck = false;
  bool ctsFlow = false;  // RTS/CTS
  bool xonXoff = false;
};
// False for a bad handle or a failed port.
QV_SERIAL_API bool GetLineSettings(int32_t handle, LineSettings* line);
// Changes the settings of an open port; the speed must be one the layer
// opens ports at (1200 to 230400). No byte is translated either way.
QV_SERIAL_API bool SetLineSettings(int32_t handle, const LineSettings& line);
// Bytes written to the port and not yet sent; -1 for a bad handle or a
// failed port.
QV_SERIAL_API int32_t TransmitQueued(int32_t handle);

// ---------------------------------------------------------------- bridge ids

// The USB ids of one kind of bridge (a device library's model).
struct BridgeIds {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
};

// The ids of `kind`: what SetBridgeIds set for it, else its section of
// "usb-ids.ini" beside the programs (platform/UsbIds.h: "[QvWKL732Com]" with
// "vendor=" and "product=" in hexadecimal; the base stations' link sections
// give the vendor alone, product 0; the station families' sections the
// product alone, vendor 0). None when neither names it, or its
// section is not usable: the project ships no ids.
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

// The simulated backend of the serial service: devices behind port numbers.
// While it is active (QUORVEL_SIM names a scenario, or a test attached a
// device since the last Clear) every export works on these ports only and
// no system port is touched. Every operation is virtual, so the simulators
// attach devices without linking this library.
class SimSerialPorts : public quorvel::platform::SimBackend {
 public:
  static constexpr const char* kService = "serial";

  // The process's simulated ports, filled from the QUORVEL_SIM scenario
  // when they are created.
  QV_SERIAL_API static SimSerialPorts& Instance();

  const char* Service() const override { return kService; }

  // Puts a device behind `port` (0: the lowest free number) with its
  // bridge's ids. The port number, or 0 when the number is taken or out of
  // range, or every port is taken.
  virtual int32_t Attach(std::shared_ptr<SimSerialDevice> device, uint16_t vendorId, uint16_t productId,
                         int32_t port = 0) = 0;
  // The device vanishes from its port: open handles fail from now on.
  virtual void Detach(int32_t port) = 0;
  // A holder outside this process has the port: opens answer busy.
  virtual void SetHeldElsewhere(int32_t port, bool held) = 0;
  // The system refuses this user the port's device: opens fail, the probe
  // tells NoAccess.
  virtual void SetNoAccess(int32_t, bool) {}
  // Removes every device; without QUORVEL_SIM the backend is inactive again.
  virtual void Clear() = 0;
  virtual bool Active() const = 0;
  virtual std::shared_ptr<SimSerialDevice> Device(int32_t port) const = 0;
  // Sets the ids a device library looks for (SetBridgeIds below).
  virtual void UseBridgeIds(const std::string& kind, BridgeIds ids) = 0;
};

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

}  // namespace quorvel::serial
