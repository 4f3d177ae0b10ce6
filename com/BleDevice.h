#pragma once
// A logger reached over Bluetooth LE, in one of two link generations.
//
// The first generation (model codes 22 to 24) wraps each command frame in a
// message with a passcode and moves it in 16-byte chunks over five
// characteristics; the second (26 to 30, 34, 43, 44, 64 to 66, 257 to 259)
// writes the frame unchanged in 20-byte pieces to one characteristic and
// gathers the reply from its notifications.
//
// A device object is made by the scan, shared by the scan's map, the search's
// records and the download jobs. What the scan learns of it is read and
// written under a lock (take a Heard snapshot); the link (platform device,
// service, characteristics) is used by one executor at a time.

#include "com/Icmd.h"
#include "platform/ble/Radio.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace quorvel::com {

// The GATT identifiers 6E400001-B5A3-F393-E0A9-E50E24DCCA42 to 6E400008-...:
// n = 1 the service of both generations, 2 to 7 the first generation's
// characteristics, 8 the second generation's.
const ble::Uuid& LoggerGattUuid(int n);

class BleDeviceQuorvel : public std::enable_shared_from_this<BleDeviceQuorvel> {
 public:
  // What the latest accepted advertisement told.
  struct Heard {
    int16_t signalStrength = 0;
    std::vector<uint8_t> manufacturerData;  // company identifier (low byte first), then the data
    std::wstring localName;
    int64_t lastSeen = 0;  // seconds since 1601-01-01
  };

  BleDeviceQuorvel(uint64_t address, uint32_t serial, std::wstring model);
  virtual ~BleDeviceQuorvel();
  BleDeviceQuorvel(const BleDeviceQuorvel&) = delete;
  BleDeviceQuorvel& operator=(const BleDeviceQuorvel&) = delete;

  // Obtains the characteristics and turns notifications on.
  virtual void doOpen() = 0;
  // Drops the characteristics (and their subscriptions).
  virtual void doClose() = 0;
  // One request and its reply: 1 complete, 3 the passcode was refused,
  // anything else failed.
  virtual int doExchange(const Bytes& request, Bytes& reply) = 0;
  // The second generation's break; nothing in the base.
  virtual void doSendBreak() {}

  const uint64_t deviceAddress;
  const uint32_t serialNumber;
  const std::wstring modelName;

  Heard GetHeard() const;
  // manufacturerData replaced when the advertisement carried one; the local
  // name only when not empty.
  void UpdateHeard(const std::vector<uint8_t>* manufacturerData, const std::wstring& localName,
                   int16_t strength, int64_t lastSeen);

  // Passcode the first generation sends with every message; 0 for none.
  std::atomic<uint32_t> passcode{0};

  // The link. Called by the executor only.
  bool HasPlatformDevice();
  bool HasService();
  // Asks the radio for the device of this address; false when there is none.
  bool ObtainPlatformDevice(ble::Radio& radio);
  // The GATT service 6E400001, asking again while the device is
  // unreachable (up to three more times, 100 ms apart); true when exactly one
  // such service exists.
  bool FindService();
  // What the platform told of the last unreachable answer (ble::kErrTimeout,
  // ble::kErrInProgress), 0 when it told nothing more; cleared when the
  // platform device is obtained again.
  uint32_t LastFailure() const { return m_lastFailure.load(); }
  // 1 connected; 0 otherwise (also without a platform device).
  int32_t ConnectionStatus();
  // doClose, then closes and drops the service and the platform device.
  void disconnect();

  // How long an exchange may wait without hearing from the logger (3 s).
  static void SetIdleTimeoutForTesting(std::chrono::milliseconds timeout);
  static std::chrono::milliseconds IdleTimeout();

  // The protocol-clock time (platform::ClockMillis) at which an exchange
  // gives up even while the logger keeps sending (0: none). The executor
  // sets it from its deadline before every exchange.
  void SetExchangeDeadline(int64_t clockMillis) { m_exchangeDeadline = clockMillis; }

 protected:
  // The first characteristic with the identifier; Error kErrNotFound when none.
  std::shared_ptr<ble::GattCharacteristic> GetCharacteristic(const ble::Uuid& uuid);
  static void EnableNotify(ble::GattCharacteristic& characteristic);

  std::recursive_mutex m_linkMutex;
  std::atomic<int64_t> m_exchangeDeadline{0};
  std::atomic<uint32_t> m_lastFailure{0};
  std::shared_ptr<ble::Device> m_platformDevice;
  std::shared_ptr<ble::GattService> m_service;

 private:
  mutable std::mutex m_heardMutex;
  Heard m_heard;
};

// First generation.
class BleDevice1 : public BleDeviceQuorvel {
 public:
  using BleDeviceQuorvel::BleDeviceQuorvel;
  ~BleDevice1() override;

  void doOpen() override;
  void doClose() override;
  int doExchange(const Bytes& request, Bytes& reply) override;

  // The message that carries a command frame: 01 9F 00, length n + 4,
  // passcode, the frame, CRC-16 (high byte first), byte sum (low byte first).
  static Bytes BuildMessage(uint32_t passcode, const Bytes& frame);

  class SendModule;

 private:
  std::shared_ptr<ble::GattCharacteristic> m_chars[6];  // 6E400002 to 6E400007
  std::shared_ptr<SendModule> m_sendModule;
};

// Sends one message at a time over the first generation's characteristics
// and gathers the reply from the three notified ones.
class BleDevice1::SendModule {
 public:
  SendModule(std::shared_ptr<ble::GattCharacteristic> start, std::shared_ptr<ble::GattCharacteristic> chunks,
             std::shared_ptr<ble::GattCharacteristic> ack,
             std::shared_ptr<ble::GattCharacteristic> replyStart,
             std::shared_ptr<ble::GattCharacteristic> replyData);
  ~SendModule();
  SendModule(const SendModule&) = delete;
  SendModule& operator=(const SendModule&) = delete;

  // 1 complete (reply filled), 2 failed, 3 the passcode was refused.
  // deadline: protocol-clock time at which the wait for the reply ends (0: none).
  int Send(uint32_t passcode, const Bytes& request, Bytes& reply, int64_t deadline = 0);

  void OnAck(const Bytes& value);
  void OnReplyStart(const Bytes& value);
  void OnReplyData(const Bytes& value);

 private:
  void DoInitCallbacks();
  void Touch();

  std::shared_ptr<ble::GattCharacteristic> m_start, m_chunks, m_ack, m_replyStart, m_replyData;
  bool m_subscribed = false;
  uint64_t m_tokens[3] = {0, 0, 0};

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;  // an exchange waits for its reply
  int m_phase = 0;      // 1 sending, 2 receiving, 4 done
  int m_result = 0;     // 0 pending, 1 complete, 2 failed
  Bytes m_reply;
  size_t m_bytesExpected = 0;
  size_t m_chunksExpected = 0;
  size_t m_chunksReceived = 0;
  int64_t m_lastActivity = 0;  // protocol clock, ms
};

// Second generation.
class BleDevice2 : public BleDeviceQuorvel {
 public:
  using BleDeviceQuorvel::BleDeviceQuorvel;
  ~BleDevice2() override;

  void doOpen() override;
  void doClose() override;
  int doExchange(const Bytes& request, Bytes& reply) override;
  void doSendBreak() override;

  // Frame kind of a request: 1 starts 0x01, 2 starts 0x02, 3 starts "T2", else 0.
  static int FrameKind(const Bytes& request);
  // Reply length a reply's first bytes announce for a request of that kind,
  // 0 while not known (too few bytes, or a reply that does not belong).
  static size_t ExpectedLength(int kind, const Bytes& request, const Bytes& reply);

  void OnNotify(const Bytes& value);

 private:
  bool doSendData(const Bytes& request);

  std::shared_ptr<ble::GattCharacteristic> m_char;  // 6E400008
  uint64_t m_token = 0;

  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
  int m_result = 0;  // 0 pending, 1 complete
  int m_kind = 0;
  Bytes m_request;
  Bytes m_reply;
  size_t m_notifications = 0;
  size_t m_expected = 0;
  int64_t m_lastActivity = 0;  // protocol clock, ms
};

}  // namespace quorvel::com
