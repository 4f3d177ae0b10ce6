#include "sim/SerialServer.h"

namespace quorvel::sim {

SerialServer::SerialServer(std::shared_ptr<quorvel::serial::SimSerialDevice> device)
    : device_(std::move(device)) {
  if (!pty_.IsOpen()) return;
  device_->Open(19200);
  thread_ = std::thread([this] { Serve(); });
}

SerialServer::~SerialServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  device_->Close();
  pty_.Close();
}

void SerialServer::Unplug() {
  pty_.Close();
}

void SerialServer::Serve() {
  uint8_t buffer[2048];
  while (!stop_) {
    const int32_t n = pty_.Read(buffer, sizeof buffer, 20);
    if (n < 0) break;  // closed: unplugged
    // The device answers while it takes the request (it may hold a reply
    // back until a test lets it go); whatever it has then goes out.
    if (n > 0 && !device_->Write(buffer, static_cast<size_t>(n))) {
      pty_.Close();
      break;
    }
    for (;;) {
      const int32_t got = device_->Read(buffer, sizeof buffer);
      if (got < 0) {
        pty_.Close();  // the device vanished: the line hangs up
        return;
      }
      if (got == 0 || !pty_.Write(buffer, static_cast<size_t>(got))) break;
    }
  }
}

}  // namespace quorvel::sim
