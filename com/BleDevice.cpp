/*
 * Carries one request and its reply at a time between the caller and a logger over Bluetooth LE.
 * The caller obtains the platform device, finds the GATT service, then opens the characteristics;
 * only then can an exchange run, and disconnect undoes these in reverse. During an exchange the
 * calling thread writes the request and sleeps on a condition variable, while notification
 * handlers gather the reply, set the result and wake it. m_linkMutex guards the link objects; a
 * separate mutex guards the state of the exchange, which m_open marks as running.
 */
#include "com/BleDevice.h"

#include "base/ByteChecks.h"
#include "com/Scmd.h"
#include "platform/Clock.h"

#include <algorithm>
#include <array>

namespace quorvel::com {
namespace {

// Shared by both generations and by all devices. It is atomic because the wait loop reads it
// without a lock of its own, and it is read again on each round, so a change also reaches a wait
// in progress.
std::atomic<int64_t> g_idleTimeoutMs{3000};

// Waits until done() holds, the logger has been silent for the idle time
// since its last activity, or the exchange's deadline (0: none) has come,
// however much the logger still sends; true when done() holds.
template <typename Done>
bool WaitWhileHeard(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                    const int64_t& lastActivity, int64_t deadline, Done done) {
  // done() is tested before the clock, so a reply completed just at the deadline still counts.
  // Each round works out the time left: with the last activity at 1000, an idle time of 3000, now
  // 2500 and a deadline of 3200, the silence limit leaves 1500 ms, the deadline 700, and the wait
  // takes 700.
  while (!done()) {
    const int64_t now = platform::ClockMillis();
    if (deadline != 0 && now >= deadline) return false;
    int64_t remaining = lastActivity + g_idleTimeoutMs.load() - now;
    if (remaining <= 0) return false;
    if (deadline != 0) remaining = std::min(remaining, deadline - now);
    // lastActivity is a reference to a field the handlers change under the same mutex. Waking when
    // it differs from this copy lets the loop start the idle time anew after each sign of life;
    // otherwise a long reply would be cut off by the first wait.
    const int64_t seen = lastActivity;
    platform::WaitFor(cv, lock, remaining, [&] { return done() || lastActivity != seen; });
  }
  return true;
}

}  // namespace

// The table is built once, on first use. The digit n goes into the eighth place, so 3 gives
// 6E400003-...; entry 0 stays a default Uuid, and an n outside 0 to 8 makes at() throw, a negative
// one included, since the cast turns it into a huge index.
const ble::Uuid& LoggerGattUuid(int n) {
  static const std::array<ble::Uuid, 9> uuids = [] {
    std::array<ble::Uuid, 9> all{};
    for (int i = 1; i <= 8; ++i) {
      char text[40];
      std::snprintf(text, sizeof text, "6E40000%d-B5A3-F393-E0A9-E50E24DCCA42", i);
      all[i] = *ble::Uuid::Parse(text);
    }
    return all;
  }();
  return uuids.at(static_cast<size_t>(n));
}

BleDeviceQuorvel::BleDeviceQuorvel(uint64_t address, uint32_t serial, std::wstring model)
    : deviceAddress(address), serialNumber(serial), modelName(std::move(model)) {}

// Does not disconnect: the derived part is gone by now and doClose is pure virtual here, so each
// generation ends its subscriptions in its own destructor.
BleDeviceQuorvel::~BleDeviceQuorvel() = default;

BleDeviceQuorvel::Heard BleDeviceQuorvel::GetHeard() const {
  std::lock_guard lock(m_heardMutex);
  return m_heard;
}

void BleDeviceQuorvel::UpdateHeard(const std::vector<uint8_t>* manufacturerData,
                                   const std::wstring& localName, int16_t strength, int64_t lastSeen) {
  std::lock_guard lock(m_heardMutex);
  if (manufacturerData) m_heard.manufacturerData = *manufacturerData;
  m_heard.lastSeen = lastSeen;
  if (!localName.empty()) m_heard.localName = localName;
  m_heard.signalStrength = strength;
}

void BleDeviceQuorvel::SetIdleTimeoutForTesting(std::chrono::milliseconds timeout) {
  g_idleTimeoutMs = timeout.count();
}

std::chrono::milliseconds BleDeviceQuorvel::IdleTimeout() {
  return std::chrono::milliseconds(g_idleTimeoutMs.load());
}

bool BleDeviceQuorvel::HasPlatformDevice() {
  std::lock_guard lock(m_linkMutex);
  return m_platformDevice != nullptr;
}

bool BleDeviceQuorvel::HasService() {
  std::lock_guard lock(m_linkMutex);
  return m_service != nullptr;
}

bool BleDeviceQuorvel::ObtainPlatformDevice(ble::Radio& radio) {
  std::lock_guard lock(m_linkMutex);
  m_lastFailure = 0;
  m_platformDevice = radio.FromAddress(deviceAddress);
  return m_platformDevice != nullptr;
}

bool BleDeviceQuorvel::FindService() {
  std::lock_guard lock(m_linkMutex);
  if (!m_platformDevice) return false;
  ble::ServicesResult result = m_platformDevice->GetGattServices(LoggerGattUuid(1));
  // Only Unreachable is worth asking again; another status ends the loop at once. With the first
  // request this makes four at most, and m_linkMutex stays held through the waits.
  for (int retry = 0; retry < 3 && result.status == ble::GattStatus::Unreachable; ++retry) {
    platform::Wait(100);
    result = m_platformDevice->GetGattServices(LoggerGattUuid(1));
  }
  m_lastFailure = result.status == ble::GattStatus::Unreachable ? result.cause : 0;
  if (result.services.size() != 1) return false;
  m_service = result.services.front();
  return true;
}

int32_t BleDeviceQuorvel::ConnectionStatus() {
  std::lock_guard lock(m_linkMutex);
  return m_platformDevice ? m_platformDevice->ConnectionStatus() : 0;
}

// Does nothing without a platform device, so a second call is harmless. The subscriptions go
// first, while the service and device they rest on are still open. doClose locks m_linkMutex
// again, which is why that mutex is recursive.
void BleDeviceQuorvel::disconnect() {
  std::lock_guard lock(m_linkMutex);
  if (!m_platformDevice) return;
  doClose();
  if (m_service) {
    m_service->Close();
    m_service.reset();
  }
  m_platformDevice->Close();
  m_platformDevice.reset();
}

std::shared_ptr<ble::GattCharacteristic> BleDeviceQuorvel::GetCharacteristic(const ble::Uuid& uuid) {
  if (!m_service) throw ble::Error(ble::kErrClosed, "no GATT service");
  auto list = m_service->GetCharacteristics(uuid);
  if (list.empty()) throw ble::Error(ble::kErrNotFound, "no characteristic " + uuid.ToString());
  return list.front();
}

void BleDeviceQuorvel::EnableNotify(ble::GattCharacteristic& characteristic) {
  // A refused notification request fails the open here instead of showing
  // later as a reply that never comes.
  characteristic.EnableNotify();
}

// ---------------------------------------------------------------------------
// First generation

BleDevice1::~BleDevice1() {
  m_sendModule.reset();
}

// The length field counts the passcode and the frame, the CRC covers everything before it, and the
// byte sum covers the CRC too. An 8-byte frame gives a length of 12 and a message of 3 + 2 + 4 + 8
// + 2 + 2 = 21 bytes.
Bytes BleDevice1::BuildMessage(uint32_t passcode, const Bytes& frame) {
  Bytes m;
  m.reserve(frame.size() + 13);
  m.push_back(0x01);
  m.push_back(0x9F);
  m.push_back(0x00);
  PutU16(m, static_cast<uint16_t>(frame.size() + 4));
  PutU32(m, passcode);
  m.insert(m.end(), frame.begin(), frame.end());
  const uint16_t crc = Crc16(m.data(), static_cast<int>(m.size()));
  m.push_back(static_cast<uint8_t>(crc >> 8));
  m.push_back(static_cast<uint8_t>(crc));
  PutU16(m, ByteSum16(m));
  return m;
}

void BleDevice1::doOpen() {
  // Characteristics already held are kept, so an open repeated after a failure fetches just the
  // missing ones. The send module is made last, once all six are found and notifications are on;
  // until then doExchange has no module from a first open and returns 2.
  std::lock_guard lock(m_linkMutex);
  for (int i = 0; i < 6; ++i)
    if (!m_chars[i]) m_chars[i] = GetCharacteristic(LoggerGattUuid(i + 2));
  EnableNotify(*m_chars[2]);
  EnableNotify(*m_chars[3]);
  EnableNotify(*m_chars[4]);
  m_sendModule = std::make_shared<SendModule>(m_chars[0], m_chars[1], m_chars[2], m_chars[3], m_chars[4]);
}

void BleDevice1::doClose() {
  std::lock_guard lock(m_linkMutex);
  m_sendModule.reset();
  for (auto& c : m_chars) c.reset();
}

int BleDevice1::doExchange(const Bytes& request, Bytes& reply) {
  // The copy keeps the module alive through Send even if doClose drops the member meanwhile.
  // m_linkMutex is released before the exchange, so the long wait does not block other users of
  // the link.
  std::shared_ptr<SendModule> module;
  {
    std::lock_guard lock(m_linkMutex);
    module = m_sendModule;
  }
  if (!module) return 2;
  return module->Send(passcode.load(), request, reply, m_exchangeDeadline.load());
}

BleDevice1::SendModule::SendModule(std::shared_ptr<ble::GattCharacteristic> start,
                                   std::shared_ptr<ble::GattCharacteristic> chunks,
                                   std::shared_ptr<ble::GattCharacteristic> ack,
                                   std::shared_ptr<ble::GattCharacteristic> replyStart,
                                   std::shared_ptr<ble::GattCharacteristic> replyData)
    : m_start(std::move(start)),
      m_chunks(std::move(chunks)),
      m_ack(std::move(ack)),
      m_replyStart(std::move(replyStart)),
      m_replyData(std::move(replyData)) {}

BleDevice1::SendModule::~SendModule() {
  // Revoking waits for a handler call in flight, so none runs on a freed module.
  if (m_subscribed) {
    m_ack->Unsubscribe(m_tokens[0]);
    m_replyStart->Unsubscribe(m_tokens[1]);
    m_replyData->Unsubscribe(m_tokens[2]);
  }
}

// Subscribes once per module, on its first Send. The handlers capture a bare this, which the
// destructor's unsubscribing makes valid.
void BleDevice1::SendModule::DoInitCallbacks() {
  if (m_subscribed) return;
  m_tokens[0] = m_ack->Subscribe([this](const Bytes& v) { OnAck(v); });
  m_tokens[1] = m_replyStart->Subscribe([this](const Bytes& v) { OnReplyStart(v); });
  m_tokens[2] = m_replyData->Subscribe([this](const Bytes& v) { OnReplyData(v); });
  m_subscribed = true;
}

void BleDevice1::SendModule::Touch() {
  m_lastActivity = platform::ClockMillis();
}

int BleDevice1::SendModule::Send(uint32_t passcode, const Bytes& request, Bytes& reply, int64_t deadline) {
  const Bytes message = BuildMessage(passcode, request);
  DoInitCallbacks();
  const size_t chunkCount = (message.size() + 15) / 16;
  {
    // The state is reset and m_open set before the first write, because the logger's notifications
    // may arrive while chunks are still going out and would be ignored with m_open false.
    std::lock_guard lock(m_mutex);
    m_reply.clear();
    m_bytesExpected = m_chunksExpected = m_chunksReceived = 0;
    m_phase = 1;
    m_result = 0;
    m_open = true;
    Touch();
  }
  // Clears m_open on each way out, also when a write throws. It is declared before the lock taken
  // for the wait and so is destroyed after it; the other way round it would lock m_mutex while
  // this thread still holds it.
  struct Close {
    SendModule* self;
    ~Close() {
      std::lock_guard lock(self->m_mutex);
      self->m_open = false;
    }
  } closeOnExit{this};

  // The announcement holds 01 01 and the message length, padded with zeros to 20 bytes. It is
  // written with response, so it is acknowledged before the chunks follow.
  Bytes start = {0x01, 0x01};
  PutU16(start, static_cast<uint16_t>(message.size()));
  start.resize(20, 0x00);
  m_start->Write(start, ble::WriteOption::WithResponse);

  // Chunks go at least 7.5 ms apart (the clock waits whole milliseconds).
  for (size_t k = 0; k < chunkCount; ++k) {
    Bytes chunk;
    PutU16(chunk, static_cast<uint16_t>(k));
    chunk.push_back(0x00);
    chunk.push_back(0x00);
    // Each chunk is a 16-bit number, two zero bytes and up to 16 message bytes. A 21-byte message
    // makes two: chunk 0 carries bytes 0 to 15, chunk 1 carries 16 to 20 and 11 zeros; the length
    // announced first tells the padding from data.
    const size_t from = k * 16, to = std::min(message.size(), from + 16);
    chunk.insert(chunk.end(), message.begin() + static_cast<std::ptrdiff_t>(from),
                 message.begin() + static_cast<std::ptrdiff_t>(to));
    chunk.resize(20, 0x00);
    if (k > 0) platform::Wait(8);
    m_chunks->Write(chunk, ble::WriteOption::WithoutResponse);
  }

  // The reply must keep coming: a logger silent for the idle time, or one
  // still sending at the deadline, fails the exchange instead of holding the
  // job's thread for good.
  std::unique_lock lock(m_mutex);
  if (!WaitWhileHeard(m_cv, lock, m_lastActivity, deadline, [this] { return m_phase == 4 || m_result == 2; }))
    return 2;
  if (m_result != 1) return 2;
  const Bytes& r = m_reply;
  // A refused passcode may come as a reply too short for the full layout, so it is looked for
  // before the length test; the last line of the method catches the longer ones.
  if (r.size() >= 3 && r[0] == 0x01 && r[2] == 0x0F) return 3;
  if (r.size() < 9) return 2;
  if (r[0] == 0x01 && r[1] == 0x9F && r[2] == 0x06) {
    // Five bytes stand before the payload and four after it, hence n + 9. The closing byte sum was
    // already checked in OnReplyData, and the caller gets the n payload bytes alone.
    const size_t n = ReadU16(r, 3);
    if (r.size() != n + 9) return 2;
    reply.assign(r.begin() + 5, r.begin() + 5 + static_cast<std::ptrdiff_t>(n));
    return 1;
  }
  return r[2] == 0x0F ? 3 : 2;
}

void BleDevice1::SendModule::OnAck(const Bytes& value) {
  std::lock_guard lock(m_mutex);
  if (!m_open) return;
  Touch();
  // A good acknowledgement only restarts the idle time. Any other value fails the exchange, and
  // that 2 stays: later notifications do not clear it.
  if (!(value.size() == 2 && value[0] == 0x01 && value[1] == 0x00)) m_result = 2;
  m_cv.notify_all();
}

void BleDevice1::SendModule::OnReplyStart(const Bytes& value) {
  std::lock_guard lock(m_mutex);
  if (!m_open) return;
  Touch();
  m_phase = 2;
  m_reply.clear();
  if (value.size() == 20 && value[0] == 0x01 && value[1] == 0x01) {
    m_bytesExpected = ReadU16(value, 2);
    // Rounded up to whole chunks: 21 bytes need (21 + 15) / 16 = 2. This count stays fixed, while
    // m_bytesExpected counts down as the chunks arrive.
    m_chunksExpected = (m_bytesExpected + 15) / 16;
    m_chunksReceived = 0;
    // A reply of no bytes can never complete: it fails at once.
    if (m_bytesExpected == 0) m_result = 2;
  } else {
    m_result = 2;
  }
  m_cv.notify_all();
}

void BleDevice1::SendModule::OnReplyData(const Bytes& value) {
  std::lock_guard lock(m_mutex);
  if (!m_open || m_phase != 2) return;
  Touch();
  // Chunks must arrive in order and without gaps: the number in the first two bytes has to equal
  // the count received so far. A lost or repeated chunk fails the exchange, as nothing here asks
  // for it again.
  if (value.size() == 20 && ReadU16(value, 0) == (m_chunksReceived & 0xFFFF) &&
      m_chunksReceived < m_chunksExpected) {
    // The last chunk is padded, so only the bytes still owed are taken: for a 21-byte reply 16,
    // then 5. Padding left in would shift the sum from the end of m_reply.
    const size_t take = std::min<size_t>(16, m_bytesExpected);
    m_reply.insert(m_reply.end(), value.begin() + 4, value.begin() + 4 + static_cast<std::ptrdiff_t>(take));
    m_bytesExpected -= take;
    ++m_chunksReceived;
  } else {
    m_result = 2;
  }
  if (m_chunksReceived == m_chunksExpected && m_result != 2) {
    bool ok = m_reply.size() >= 2;
    if (ok) {
      // The last two bytes hold the sum of all bytes before them. Phase 4 ends the wait whether it
      // matches or not, and makes further chunks be ignored.
      const size_t n = m_reply.size() - 2;
      const uint16_t sum = ByteSum16(std::span<const uint8_t>(m_reply.data(), n));
      ok = sum == ReadU16(m_reply, n);
    }
    m_result = ok ? 1 : 2;
    m_phase = 4;
  }
  m_cv.notify_all();
}

// ---------------------------------------------------------------------------
// Second generation

BleDevice2::~BleDevice2() {
  if (m_char && m_token) m_char->Unsubscribe(m_token);
}

void BleDevice2::doOpen() {
  std::lock_guard lock(m_linkMutex);
  if (!m_char) m_char = GetCharacteristic(LoggerGattUuid(8));
  EnableNotify(*m_char);
  if (!m_token) {
    // The handler holds a weak pointer, so the subscription neither keeps the device alive nor
    // calls into a destroyed one. This needs the device to be owned by a shared_ptr; otherwise the
    // weak pointer is empty and notifications are dropped. A token of 0 means not subscribed.
    std::weak_ptr<BleDeviceQuorvel> weak = weak_from_this();
    m_token = m_char->Subscribe([weak](const Bytes& value) {
      if (auto self = weak.lock()) static_cast<BleDevice2&>(*self).OnNotify(value);
    });
  }
}

void BleDevice2::doClose() {
  std::lock_guard lock(m_linkMutex);
  if (m_char && m_token) m_char->Unsubscribe(m_token);
  m_token = 0;
  m_char.reset();
}

int BleDevice2::FrameKind(const Bytes& request) {
  if (request.size() < 2) return 0;
  if (request[0] == 0x01) return 1;
  if (request[0] == 0x02) return 2;
  if (request[0] == 'T' && request[1] == '2') return 3;
  return 0;
}

size_t BleDevice2::ExpectedLength(int kind, const Bytes& request, const Bytes& reply) {
  // A T2 reply has its length at byte 2 and 6 bytes around the data, so a length of 10 gives 16 in
  // total. The other kinds have it at byte 3 and 7 bytes around the data, so 64 gives 71, and must
  // repeat the request's second byte.
  if (kind == 3) {
    if (reply.size() < 6 || reply[0] != 'T' || reply[1] != '2') return 0;
    return static_cast<size_t>(ReadU16(reply, 2)) + 6;
  }
  if (reply.size() < 5 || request.size() < 2 || reply[1] != request[1]) return 0;
  return static_cast<size_t>(ReadU16(reply, 3)) + 7;
}

bool BleDevice2::doSendData(const Bytes& request) {
  std::shared_ptr<ble::GattCharacteristic> target;
  {
    std::lock_guard lock(m_linkMutex);
    target = m_char;
  }
  bool ok = target != nullptr;
  try {
    for (size_t from = 0; ok && from < request.size(); from += 20) {
      const size_t to = std::min(request.size(), from + 20);
      target->Write(Bytes(request.begin() + static_cast<std::ptrdiff_t>(from),
                          request.begin() + static_cast<std::ptrdiff_t>(to)),
                    ble::WriteOption::WithoutResponse);
    }
  } catch (const ble::Error& e) {
    ok = false;
    // m_mutex must not be held here: disconnect unsubscribes, which waits for a handler in flight,
    // and that handler needs m_mutex to finish.
    if (e.code == ble::kErrClosed) disconnect();
  }
  // The idle time starts again after the last piece, so the time spent writing does not count as
  // the logger's silence.
  std::lock_guard lock(m_mutex);
  m_lastActivity = platform::ClockMillis();
  return ok;
}

int BleDevice2::doExchange(const Bytes& request, Bytes& reply) {
  {
    // Set up before sending, so that a reply arriving during the writes is gathered. The request
    // is kept because OnNotify compares the reply with it.
    std::lock_guard lock(m_mutex);
    m_kind = FrameKind(request);
    m_request = request;
    m_reply.clear();
    m_notifications = 0;
    m_expected = 0;
    m_result = 0;
    m_open = true;
    m_lastActivity = platform::ClockMillis();
  }
  const bool sent = doSendData(request);
  std::unique_lock lock(m_mutex);
  int result = 2;
  if (sent) {
    // The return value is not needed: after a timeout m_result is still 0, which callers take as
    // failed. The reply is handed out even then, with whatever had arrived.
    WaitWhileHeard(m_cv, lock, m_lastActivity, m_exchangeDeadline.load(), [this] { return m_result != 0; });
    result = m_result;
  }
  m_open = false;
  reply = m_reply;
  return result;
}

void BleDevice2::OnNotify(const Bytes& value) {
  std::lock_guard lock(m_mutex);
  // A late reply of an exchange that already ended is not the next one's.
  if (!m_open) return;
  m_lastActivity = platform::ClockMillis();
  m_reply.insert(m_reply.end(), value.begin(), value.end());
  // m_notifications stays 0 until the length is known, so a header split over several
  // notifications is tried again as bytes gather. A reply that does not belong to the request
  // never yields a length, and the exchange ends by silence or deadline.
  if (m_notifications == 0) {
    m_expected = ExpectedLength(m_kind, m_request, m_reply);
    if (m_expected != 0) ++m_notifications;
  } else {
    ++m_notifications;
  }
  if (m_expected != 0 && m_reply.size() >= m_expected) m_result = 1;
  m_cv.notify_all();
}

// Writes a single zero byte outside the exchange state, so a running exchange keeps waiting. A
// failed write is not reported; a closed link is taken down.
void BleDevice2::doSendBreak() {
  std::shared_ptr<ble::GattCharacteristic> target;
  {
    std::lock_guard lock(m_linkMutex);
    target = m_char;
  }
  if (!target) return;
  try {
    target->Write(Bytes{0x00}, ble::WriteOption::WithoutResponse);
  } catch (const ble::Error& e) {
    if (e.code == ble::kErrClosed) disconnect();
  }
}

}  // namespace quorvel::com
