#include "com/ExecutorBleDevice1.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/Clock.h"

namespace quorvel::com {

uint32_t BleLinkCode(uint32_t platformCode) {
  switch (platformCode) {
    case ble::kErrNoService:
      return kBleNoService;
    case ble::kErrNoAdapter:
      return kBleNoAdapter;
    case ble::kErrAdapterOff:
      return kBleAdapterOff;
    case ble::kErrInProgress:
      return kBleInProgress;
    case ble::kErrAuthentication:
      return kBleAuthentication;
    case ble::kErrTimeout:
      return kBleTimeout;
    case ble::kErrAccessDenied:
      return kBleAccessDenied;
    case ble::kErrClosed:
      return kBleNotReached;
    default:
      return kBleLinkFailed;
  }
}

ExecResult BleOpenFailure(const ble::Error& error) {
  return ExecResult(ExecResult::COM_OPEN, error.what(), BleLinkCode(error.code));
}

ExecutorBleDevice1::ExecutorBleDevice1(ble::Radio* radio) : m_radio(radio) {}

ExecutorBleDevice1::~ExecutorBleDevice1() {
  try {
    close();
  } catch (...) {
  }
}

ExecResult ExecutorBleDevice1::open(const std::shared_ptr<BleDeviceQuorvel>& device, int retries) {
  if (!device) return ExecResult::OpenError(5100);
  // Another device bound before is closed rather than left connected.
  if (m_device && m_device != device) close();
  m_device.reset();
  if (!m_radio) m_radio = &ble::DefaultRadio();
  for (int attempt = 0; attempt <= retries; ++attempt) {
    if (!device->HasPlatformDevice() && !device->ObtainPlatformDevice(*m_radio)) continue;
    try {
      if (device->HasService()) {
        device->doOpen();
      } else if (device->FindService()) {
        device->doOpen();
      }
    } catch (...) {
      // The platform error leaves open as it is, but not the link it made:
      // a logger left connected would stop advertising and refuse others.
      try {
        device->disconnect();
      } catch (...) {
      }
      throw;
    }
    if (device->HasPlatformDevice() && device->ConnectionStatus() == 1) {
      m_device = device;
      break;
    }
  }
  if (m_device && m_device->ConnectionStatus() == 1) return ExecResult::Success();
  const uint32_t cause = device->LastFailure();
  return ExecResult::OpenError(cause ? BleLinkCode(cause) : kBleNotReached);
}

bool ExecutorBleDevice1::isOpen() {
  return m_device && m_device->HasPlatformDevice() && m_device->ConnectionStatus() == 1;
}

void ExecutorBleDevice1::close() {
  if (!m_device) return;
  auto device = std::move(m_device);
  m_device.reset();
  device->disconnect();
}

void ExecutorBleDevice1::send(const Bytes& frame) {
  if (!m_device) throw ExecResult::Error(5111);
  // An exchange still running at the deadline may finish within the idle
  // time; after that it ends, so a logger that keeps sending without ever
  // completing its reply cannot hold the job.
  int64_t exchangeDeadline = 0;
  if (deadline != 0) {
    const int64_t left = static_cast<int64_t>(deadline) - static_cast<int64_t>(tickCount());
    exchangeDeadline =
        platform::ClockMillis() + std::max<int64_t>(left, 0) + BleDeviceQuorvel::IdleTimeout().count();
  }
  m_device->SetExchangeDeadline(exchangeDeadline);
  const int result = m_device->doExchange(frame, m_buffer);
  if (result == 1) return;
  if (result == 3) throw ExecResult::AuthRequired();
  throw ExecResult::Error(5111);
}

void ExecutorBleDevice1::receive(int state, Icmd& command) {
  checkCancel(command);
  checkTimeout();
  command.parseFrame(state, m_buffer);
}

void ExecutorBleDevice1::checkCancel(Icmd& command) {
  // The replies of the abort exchanges are received without another cancel
  // check, which would start the abort again and never end.
  if (m_inAbort) return;
  m_inAbort = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{m_inAbort};
  Executor::checkCancel(command);
}

void ExecutorBleDevice1::begin(Icmd& command, int32_t timeoutMs) {
  Executor::begin(command, timeoutMs);
  if (m_jobCancelled.load(std::memory_order_acquire)) throw ExecResult::Cancel();
}

void ExecutorBleDevice1::cancelJob(bool atOnce) {
  m_jobCancelled.store(true, std::memory_order_release);
  requestStop(atOnce);
}

ExecResult ExecutorBleDevice1::sendBreak() {
  if (!m_device) return ExecResult::Error(5105);
  if (m_device->HasPlatformDevice() && m_device->ConnectionStatus() == 1) {
    m_device->doSendBreak();
    platform::Wait(50);
    return ExecResult::Success();
  }
  return ExecResult::NotOpen(5106);
}

}  // namespace quorvel::com
