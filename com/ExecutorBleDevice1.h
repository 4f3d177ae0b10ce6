#pragma once
// The executor that runs device commands over a Bluetooth LE logger of either
// link generation. Each send is a whole request and reply exchange on the
// device; receive hands the gathered reply to the command.

#include "com/BleDevice.h"
#include "com/Executor.h"
#include "platform/ble/Radio.h"

#include <atomic>
#include <memory>

namespace quorvel::com {

// What keeps a Bluetooth link from being set up, as the page is told (the
// second value of a failed open, after the job's step code; the error code of
// a failed search).
inline constexpr uint32_t kBleNotReached = 5101;      // the logger did not connect
inline constexpr uint32_t kBleNoService = 5120;       // no Bluetooth service (BlueZ) runs
inline constexpr uint32_t kBleNoAdapter = 5121;       // no Bluetooth adapter (or not the one set)
inline constexpr uint32_t kBleAdapterOff = 5122;      // the adapter is off
inline constexpr uint32_t kBleInProgress = 5123;      // another connection to the logger is under way
inline constexpr uint32_t kBleAuthentication = 5124;  // pairing or authentication failed
inline constexpr uint32_t kBleTimeout = 5125;         // the logger did not answer in time
inline constexpr uint32_t kBleAccessDenied = 5126;    // the system refused this user Bluetooth
inline constexpr uint32_t kBleLinkFailed = 5127;      // any other failure while the link was set up

// The code above for a platform error code (ble::kErr...).
uint32_t BleLinkCode(uint32_t platformCode);
// A platform error raised while a link or a scan was set up, as an open
// failure with its Bluetooth code and the platform's words.
ExecResult BleOpenFailure(const ble::Error& error);

class ExecutorBleDevice1 : public Executor {
 public:
  // Devices are looked up on the radio given, else on the process's radio
  // (taken when the first device is opened).
  explicit ExecutorBleDevice1(ble::Radio* radio = nullptr);
  // Closes the link of the bound device.
  ~ExecutorBleDevice1() override;

  // Binds and opens the device (retries + 1 attempts): 5100 without a
  // device, 5101 when it is not connected after every attempt (5125 or 5123
  // when the platform said it timed out or was busy). Platform errors while
  // the link is set up (no Bluetooth, a missing characteristic, a refused
  // notification request) leave as ble::Error, the device disconnected.
  ExecResult open(const std::shared_ptr<BleDeviceQuorvel>& device, int retries);

  bool isOpen() override;
  // Disconnects the bound device and lets it go.
  void close() override;
  // One exchange, ended by the logger's silence (the idle time) or, while
  // the logger keeps sending, at the execution's deadline plus the idle time:
  // 3 from the device throws AuthRequired (5110), any other failure
  // ExecResult::Error(5111).
  void send(const Bytes& frame) override;
  // checkCancel, checkTimeout, then the command's parseFrame on the reply.
  void receive(int state, Icmd& command) override;
  // The base's stop handling, not entered again from the abort exchanges it runs.
  void checkCancel(Icmd& command) override;
  // Keeps a stop that arrived for this executor's job between commands: the
  // next command is cancelled before anything is sent.
  void begin(Icmd& command, int32_t timeoutMs) override;

  // The second generation's break: 5105 without a bound device, NotOpen 5106
  // when it is not connected; else the break, 50 ms, Success. Returned.
  ExecResult sendBreak();

  // A stop for the job that owns this executor: the running command stops at
  // its next check, and every later one before it starts.
  void cancelJob(bool atOnce);

 private:
  ble::Radio* m_radio;
  std::shared_ptr<BleDeviceQuorvel> m_device;
  Bytes m_buffer;
  std::atomic<bool> m_jobCancelled{false};
  bool m_inAbort = false;
};

}  // namespace quorvel::com
