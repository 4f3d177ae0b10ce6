// The serial port of the collector-family libraries on the USB-serial layer.
#include "lib/collector/SerialPort.h"
#include "platform/Qv766UsbSerialEx/Qv766UsbSerialEx.h"
#include "platform/Qv766UsbSerialEx/SerialPorts.h"

namespace quorvel::collector {
namespace {

// The buffer sizes the libraries ask for (advisory to the layer).
constexpr int32_t kQueueSize = 8192;

// A port of the USB-serial layer.
class LayerPort final : public SerialPort {
 public:
  explicit LayerPort(int32_t handle) : handle_(handle) {}
  // Close() sets handle_ to 0, so a port that was closed explicitly is not closed a second time
  // when the object goes away.
  ~LayerPort() override {
    if (handle_ > 0) Qv766UsbSerialEx_CloseComm(handle_);
  }
  int32_t Read(uint8_t* buffer, int32_t n) override {
    const int32_t got = Qv766UsbSerialEx_ReadComm(handle_, buffer, n);
    // Any negative layer code becomes plain -1; 0 passes through and means that nothing has
    // arrived yet.
    return got < 0 ? -1 : got;
  }
  int32_t Write(const uint8_t* bytes, int32_t n) override {
    const int32_t sent = Qv766UsbSerialEx_WriteComm(handle_, bytes, n);
    return sent < 0 ? -1 : sent;
  }
  // Each flush call stands to the left of &&, so the receive queue is still flushed after a failed
  // transmit flush, while ok stays false. The layer takes 1 for the transmit queue and 0 for the
  // receive queue.
  bool Purge(bool transmit, bool receive) override {
    bool ok = true;
    if (transmit) ok = Qv766UsbSerialEx_FlushComm(handle_, 1) == 1 && ok;
    if (receive) ok = Qv766UsbSerialEx_FlushComm(handle_, 0) == 1 && ok;
    return ok;
  }
  int32_t TransmitQueued() override { return serial::TransmitQueued(handle_); }
  // On failure the caller's settings stay untouched, because the fields are copied only after the
  // layer has answered.
  bool GetLine(LineSettings* settings) override {
    serial::LineSettings line;
    if (!serial::GetLineSettings(handle_, &line)) return false;
    settings->baudRate = static_cast<uint32_t>(line.baud);
    settings->dataBits = line.dataBits;
    settings->parity = line.parity;
    settings->stopBits = line.stopBits;
    settings->parityCheck = line.parityCheck;
    settings->ctsFlow = line.ctsFlow;
    settings->xonXoff = line.xonXoff;
    return true;
  }
  bool SetLine(const LineSettings& settings) override {
    // The layer takes a signed rate; anything above 0x7FFFFFFF would turn negative in the cast
    // below.
    if (settings.baudRate > 0x7FFFFFFFu) return false;
    serial::LineSettings line;
    line.baud = static_cast<int32_t>(settings.baudRate);
    line.dataBits = settings.dataBits;
    line.parity = settings.parity;
    line.stopBits = settings.stopBits;
    line.parityCheck = settings.parityCheck;
    line.ctsFlow = settings.ctsFlow;
    line.xonXoff = settings.xonXoff;
    return serial::SetLineSettings(handle_, line);
  }
  bool Close() override {
    const bool closed = Qv766UsbSerialEx_CloseComm(handle_) == 0;
    // The handle is given up even when the layer reports a failed close, so the destructor does
    // not try again.
    handle_ = 0;
    return closed;
  }

 private:
  int32_t handle_;
};

}  // namespace

std::unique_ptr<SerialPort> OpenLayerPort(uint16_t number, uint32_t baud, OpenResult* result) {
  *result = OpenResult::kFailed;
  // The same signed limit as in SetLine; *result already holds kFailed for this early return.
  if (baud > 0x7FFFFFFFu) return nullptr;
  int32_t handle = 0;
  // Port numbers resolve through the layer's shared port map, to tty devices only.
  const int32_t rc =
      Qv766UsbSerialEx_OpenComm(number, kQueueSize, kQueueSize, static_cast<int32_t>(baud), &handle);
  // Success needs a positive handle as well as code 0, which matches the destructor's test for a
  // handle worth closing.
  if (rc == 0 && handle > 0) {
    *result = OpenResult::kOk;
    return std::make_unique<LayerPort>(handle);
  }
  *result = rc == QV766_ERR_BUSY      ? OpenResult::kBusy
            : rc == QV766_ERR_NO_PORT ? OpenResult::kMissing
                                      : OpenResult::kFailed;
  return nullptr;
}

}  // namespace quorvel::collector
