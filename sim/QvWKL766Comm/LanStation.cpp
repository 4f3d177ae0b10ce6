/*
 * Plays a login dialogue over a simulated TCP connection and then joins the byte stream to a
 * T-frame device. Each accepted connection gets a session with its own login state, while the
 * sessions of one host share the same device. Writes count as login text until the password
 * matches and go to the device after that; reads drain the login texts first and then the device's
 * replies.
 */
#include "sim/QvWKL766Comm/LanStation.h"

#include <algorithm>
#include <mutex>

namespace quorvel::sim {
namespace {

class Session final : public quorvel::tcp::SimTcpSession {
 public:
  Session(std::shared_ptr<TFrameDevice> device, std::string password, LanStationHost::Login login)
      : device_(std::move(device)), password_(std::move(password)), login_(login) {
    if (login_ != LanStationHost::Login::kNoPrompt) said_ = "login";
  }

  bool Write(const uint8_t* bytes, size_t count) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (loggedIn_) {
      device_->Feed(bytes, count);
      return true;
    }
    if (login_ == LanStationHost::Login::kNoPrompt) return true;  // nothing is answered
    heard_.append(reinterpret_cast<const char*>(bytes), count);
    const auto cr = heard_.find('\r');
    // Only the first carriage return is judged: with the password "abc", "abc\r" brings OK, while
    // "abcd\r" brings NG and nothing sent later on this connection is answered. Bytes behind that
    // carriage return in the same write stay in heard_ and do not reach the device.
    if (cr != std::string::npos && !answered_) {
      answered_ = true;
      loggedIn_ = login_ == LanStationHost::Login::kOk && heard_.substr(0, cr) == password_;
      said_ += loggedIn_ ? "OK\r\n" : "NG\r\n";
    }
    return true;
  }

  int32_t Read(uint8_t* buffer, size_t max) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Login text still unread is delivered even after Close, in parts when max is small. Device
    // replies are not, since closed_ is tested before the device is asked.
    if (!said_.empty()) {
      const size_t n = std::min(max, said_.size());
      std::copy(said_.begin(), said_.begin() + static_cast<std::ptrdiff_t>(n), buffer);
      said_.erase(0, n);
      return static_cast<int32_t>(n);
    }
    if (closed_) return -1;
    return loggedIn_ ? static_cast<int32_t>(device_->Take(buffer, max)) : 0;
  }

  bool Readable() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return !said_.empty() || closed_ || (loggedIn_ && device_->Ready());
  }

  void Close() override {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<TFrameDevice> device_;
  const std::string password_;
  const LanStationHost::Login login_;
  std::string said_;   // login texts not yet read
  std::string heard_;  // what arrived before the login ended
  bool answered_ = false;
  bool loggedIn_ = false;
  bool closed_ = false;
};

}  // namespace

LanStationHost::LanStationHost(std::shared_ptr<TFrameDevice> device, std::string password, Login login)
    : device_(std::move(device)), password_(std::move(password)), login_(login) {}

std::shared_ptr<quorvel::tcp::SimTcpSession> LanStationHost::Accept() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++connections_;
  }
  return std::make_shared<Session>(device_, password_, login_);
}

int32_t LanStationHost::Connections() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return connections_;
}

}  // namespace quorvel::sim
