// A base station on the network, for the tests: a TCP server on 127.0.0.1
// that speaks the login exchange ("login" prompt, password with a carriage
// return, "OK") and then serves T frames with a simulated device.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/QvWKL766Comm/BaseStation.h"

namespace quorvel::test {

class LoopbackStation {
 public:
  enum class Login {
    kOk,           // prompt, then "OK" for the right password (else "NG")
    kRefuse,       // prompt, then "NG" whatever the password
    kNoPrompt,     // says nothing after the connection
    kWrongPrompt,  // "hello" instead of the prompt
    kHangUp        // prompt, "OK" for the right password, then closes the connection
  };

  LoopbackStation(std::shared_ptr<sim::TFrameDevice> device, std::string password, Login login = Login::kOk)
      : device_(std::move(device)), password_(std::move(password)), login_(login) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 8);
    socklen_t size = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }

  ~LoopbackStation() {
    stop_ = true;
    acceptor_.join();
    for (auto& t : sessions_) t.join();
    ::close(listen_);
  }

  uint16_t Port() const { return port_; }
  // The passwords the station received, carriage return removed.
  std::vector<std::string> Passwords() const {
    std::lock_guard<std::mutex> lock(m_);
    return passwords_;
  }
  int Connections() const { return connections_.load(); }
  // While paused, the station reads nothing from its connections.
  void PauseReading(bool paused) { readPaused_ = paused; }

 private:
  void AcceptLoop() {
    while (!stop_) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++connections_;
      sessions_.emplace_back([this, fd] { Session(fd); });
    }
  }

  // Writes all bytes; false once the peer is gone (never a SIGPIPE).
  static bool Write(int fd, const void* bytes, size_t count) {
    return ::send(fd, bytes, count, MSG_NOSIGNAL) == static_cast<ssize_t>(count);
  }

  // Waits for input on fd for up to ms; -1 on close or failure.
  int ReadSome(int fd, uint8_t* buffer, size_t max, int ms) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return 0;
    const ssize_t n = ::read(fd, buffer, max);
    return n <= 0 ? -1 : static_cast<int>(n);
  }

  void Session(int fd) {
    bool loggedIn = false;
    if (login_ == Login::kWrongPrompt) {
      Write(fd, "hello", 5);
    } else if (login_ != Login::kNoPrompt) {
      Write(fd, "login", 5);
      std::string got;
      uint8_t buffer[64];
      while (!stop_ && got.find('\r') == std::string::npos) {
        const int n = ReadSome(fd, buffer, sizeof buffer, 20);
        if (n < 0) break;
        got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      }
      if (const auto cr = got.find('\r'); cr != std::string::npos) {
        const std::string password = got.substr(0, cr);
        {
          std::lock_guard<std::mutex> lock(m_);
          passwords_.push_back(password);
        }
        loggedIn = (login_ == Login::kOk || login_ == Login::kHangUp) && password == password_;
        Write(fd, loggedIn ? "OK\r\n" : "NG\r\n", 4);
        if (loggedIn && login_ == Login::kHangUp) {
          ::close(fd);
          return;
        }
      }
    }
    uint8_t buffer[65536];
    while (!stop_ && loggedIn) {
      if (!readPaused_) {
        const int n = ReadSome(fd, buffer, sizeof buffer, 5);
        if (n < 0) break;
        if (n > 0) device_->Feed(buffer, static_cast<size_t>(n));
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      for (;;) {
        const size_t n = device_->Take(buffer, sizeof buffer);
        if (n == 0) break;
        if (!Write(fd, buffer, n)) break;
      }
    }
    // Without a login the station keeps quiet until it stops.
    while (!stop_ && !loggedIn) {
      uint8_t b[64];
      if (ReadSome(fd, b, sizeof b, 20) < 0) break;
    }
    ::close(fd);
  }

  std::shared_ptr<sim::TFrameDevice> device_;
  const std::string password_;
  const Login login_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> readPaused_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex m_;
  std::vector<std::string> passwords_;
  std::thread acceptor_;
  std::vector<std::thread> sessions_;
};

}  // namespace quorvel::test
