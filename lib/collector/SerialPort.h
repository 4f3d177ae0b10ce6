// What the two serial collector-family libraries need of a serial port: a
// port of the shared port map opened exclusively in raw mode, reads that
// return at once with what has arrived, bounded writes, purges, the transmit
// queue's fill and the line settings. The USB-serial layer
// (platform/Qv766UsbSerialEx) gives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace quorvel::collector {

struct LineSettings {
  uint32_t baudRate = 0;
  uint8_t dataBits = 8;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even, 3 mark, 4 space
  uint8_t stopBits = 0;  // 0 one, 1 one and a half, 2 two
  bool parityCheck = false;
  bool ctsFlow = false;  // hardware flow control (RTS/CTS)
  bool xonXoff = false;  // software flow control
};

enum class OpenResult { kOk, kBusy, kMissing, kFailed };

class SerialPort {
 public:
  virtual ~SerialPort() = default;
  // What has arrived, at most n bytes, without waiting; negative on failure.
  virtual int32_t Read(uint8_t* buffer, int32_t n) = 0;
  // Writes n bytes within 1000 ms; the count written, negative on failure.
  virtual int32_t Write(const uint8_t* bytes, int32_t n) = 0;
  virtual bool Purge(bool transmit, bool receive) = 0;
  // Bytes still queued for transmission; negative on failure.
  virtual int32_t TransmitQueued() = 0;
  virtual bool GetLine(LineSettings* settings) = 0;
  virtual bool SetLine(const LineSettings& settings) = 0;
  virtual bool Close() = 0;
};

// Opens port `number` (1-256) of the shared port map for this holder alone,
// raw, 8 data bits, no parity, one stop bit, at `baud`.
std::unique_ptr<SerialPort> OpenSerialPort(uint16_t number, uint32_t baud, OpenResult* result);

// The port of the USB-serial layer (what OpenSerialPort opens unless a test
// replaced the opener).
std::unique_ptr<SerialPort> OpenLayerPort(uint16_t number, uint32_t baud, OpenResult* result);

// Tests replace the opener; an empty function restores the serial layer.
using SerialOpener =
    std::function<std::unique_ptr<SerialPort>(uint16_t number, uint32_t baud, OpenResult* result)>;
void SetSerialOpener(SerialOpener opener);

}  // namespace quorvel::collector
