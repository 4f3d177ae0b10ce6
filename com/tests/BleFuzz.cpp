// Fuzz target: what a Bluetooth LE logger sends, through a fake radio that
// answers at once on the writing thread. Byte 0 picks the road:
//   0  advertisements for the scan: each [address, rssi, flags, name length,
//      name, data length, data]; flags bit 0 gives the entry the maker's
//      company id, bit 1 adds a second entry, bit 2 leaves the data out;
//   1  first-generation exchanges, 2 second-generation ones: per exchange
//      [count] and count notifications [flags, length (mod 21), bytes];
//      the first generation's flags choose the characteristic (ack, reply
//      start, reply data), bit 7 fills in the reply start's length and
//      the data chunk's number. The logger answers once the whole request
//      has arrived.
// Whatever arrives, an exchange ends with one of its results and a complete
// second-generation reply is as long as it announced.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "com/BleDevice.h"
#include "com/BleWatcher1.h"
#include "com/Scmd.h"
#include "platform/Clock.h"
#include "platform/ble/Radio.h"

namespace {

using namespace quorvel;
using ble::Bytes;

constexpr uint16_t kCompany = 0x0D8A;

// The input, read front to back; past its end every read is 0.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool Empty() const { return at >= size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  Bytes Take(size_t n) {
    n = std::min(n, size - std::min(at, size));
    Bytes out(data + at, data + at + n);
    at += n;
    return out;
  }
};

class FakeDevice;

class FakeCharacteristic : public ble::GattCharacteristic {
 public:
  FakeCharacteristic(ble::Uuid uuid, FakeDevice* device) : uuid_(uuid), device_(device) {}
  ble::Uuid GetUuid() const override { return uuid_; }
  void EnableNotify() override {}
  void Write(const Bytes& value, ble::WriteOption option) override;
  uint64_t Subscribe(ValueHandler handler) override {
    std::lock_guard lock(m_);
    handlers_[++next_] = std::move(handler);
    return next_;
  }
  void Unsubscribe(uint64_t token) override {
    std::lock_guard lock(m_);
    handlers_.erase(token);
  }
  void Notify(const Bytes& value) {
    std::map<uint64_t, ValueHandler> handlers;
    {
      std::lock_guard lock(m_);
      handlers = handlers_;
    }
    for (auto& [token, handler] : handlers) handler(value);
  }

 private:
  const ble::Uuid uuid_;
  FakeDevice* const device_;
  std::mutex m_;
  std::map<uint64_t, ValueHandler> handlers_;
  uint64_t next_ = 0;
};

class FakeService : public ble::GattService {
 public:
  explicit FakeService(std::vector<std::shared_ptr<FakeCharacteristic>> chars) : chars_(std::move(chars)) {}
  std::vector<std::shared_ptr<ble::GattCharacteristic>> GetCharacteristics(const ble::Uuid& uuid) override {
    std::vector<std::shared_ptr<ble::GattCharacteristic>> out;
    for (const auto& c : chars_)
      if (c->GetUuid() == uuid) out.push_back(c);
    return out;
  }
  void Close() override {}

 private:
  std::vector<std::shared_ptr<FakeCharacteristic>> chars_;
};

// A logger of either generation. It counts the request's bytes as they are
// written and, when the whole request is in, sends the notifications the
// input holds for this exchange.
class FakeDevice : public ble::Device {
 public:
  explicit FakeDevice(int generation) : generation_(generation) {
    for (int n = 2; n <= 8; ++n)
      chars_.push_back(std::make_shared<FakeCharacteristic>(com::LoggerGattUuid(n), this));
    service_ = std::make_shared<FakeService>(chars_);
  }
  ble::ServicesResult GetGattServices(const ble::Uuid&) override {
    return {ble::GattStatus::Success, {service_}};
  }
  int32_t ConnectionStatus() override { return 1; }
  void Close() override {}

  // What the logger sends once `requestBytes` bytes have arrived.
  void Arm(size_t requestBytes, std::vector<std::pair<int, Bytes>> notifications) {
    pending_ = requestBytes;
    notifications_ = std::move(notifications);
  }

  void Written(const ble::Uuid& uuid, const Bytes& value) {
    if (generation_ == 1) {
      // The start packet names the message's length; the chunks carry 16 bytes each.
      if (uuid == com::LoggerGattUuid(2)) {
        pending_ = value.size() >= 4 ? (com::ReadU16(value, 2) + 15) / 16 : 0;
        if (pending_ == 0) Answer();
        return;
      }
      if (uuid != com::LoggerGattUuid(3) || pending_ == 0) return;
      if (--pending_ == 0) Answer();
      return;
    }
    if (pending_ == 0) return;
    pending_ = value.size() >= pending_ ? 0 : pending_ - value.size();
    if (pending_ == 0) Answer();
  }

 private:
  void Answer() {
    auto notifications = std::move(notifications_);
    notifications_.clear();
    for (const auto& [n, value] : notifications) chars_[n - 2]->Notify(value);
  }

  const int generation_;
  std::vector<std::shared_ptr<FakeCharacteristic>> chars_;
  std::shared_ptr<FakeService> service_;
  size_t pending_ = 0;
  std::vector<std::pair<int, Bytes>> notifications_;
};

void FakeCharacteristic::Write(const Bytes& value, ble::WriteOption) {
  device_->Written(uuid_, value);
}

class FakeWatcher : public ble::Watcher {
 public:
  explicit FakeWatcher(ble::Radio::AdvertisementHandler handler) : handler_(std::move(handler)) {}
  ble::WatcherStatus Status() override { return status_; }
  void Start() override { status_ = ble::WatcherStatus::Started; }
  void Stop() override { status_ = ble::WatcherStatus::Stopped; }
  void Hear(const ble::Advertisement& adv) { handler_(adv); }

 private:
  ble::Radio::AdvertisementHandler handler_;
  ble::WatcherStatus status_ = ble::WatcherStatus::Created;
};

class FakeRadio : public ble::Radio {
 public:
  std::unique_ptr<ble::Watcher> CreateWatcher(AdvertisementHandler handler) override {
    auto watcher = std::make_unique<FakeWatcher>(std::move(handler));
    watcher_ = watcher.get();
    return watcher;
  }
  std::shared_ptr<ble::Device> FromAddress(uint64_t) override { return device; }

  FakeWatcher* watcher_ = nullptr;
  std::shared_ptr<FakeDevice> device;
};

void Advertisements(Input& in) {
  FakeRadio radio;
  com::BleWatcher1 scan(radio);
  size_t found = 0;
  scan.serialFilter = [](uint32_t serial) { return (serial & 0xFF) != 0xFF; };
  scan.onFound = [&](const std::shared_ptr<com::BleDeviceQuorvel>& device) {
    ++found;
    const auto heard = device->GetHeard();
    // What the scan keeps begins with the maker's company id, low byte first.
    if (!heard.manufacturerData.empty() &&
        (heard.manufacturerData.size() < 6 || com::ReadU16(heard.manufacturerData, 0) != kCompany))
      std::abort();
    (void)com::BleWatcher1::ModelNameOf(device->serialNumber, heard.manufacturerData);
  };
  scan.Start();
  while (!in.Empty()) {
    ble::Advertisement adv;
    adv.address = in.Byte() & 7;
    adv.rssi = static_cast<int8_t>(in.Byte());
    const uint8_t flags = in.Byte();
    const Bytes name = in.Take(in.Byte() % 32);
    adv.localName.assign(name.begin(), name.end());
    const Bytes data = in.Take(in.Byte() % 40);
    if (!(flags & 4)) {
      ble::ManufacturerData entry;
      entry.companyId = (flags & 1) ? kCompany : static_cast<uint16_t>(flags << 8 | flags);
      entry.data = data;
      adv.manufacturerData.push_back(entry);
      if (flags & 2) adv.manufacturerData.push_back({kCompany, {1, 2, 3, 4}});
    }
    radio.watcher_->Hear(adv);
  }
  if (scan.Devices().size() > 8 || (found > 0 && scan.Devices().empty())) std::abort();
  scan.Stop();
}

// The notifications of one exchange; the first generation's may have their
// reply start and chunk numbers filled in.
std::vector<std::pair<int, Bytes>> Notifications(Input& in, int generation) {
  std::vector<std::pair<int, Bytes>> out;
  const uint8_t count = in.Byte() % 24;
  uint16_t chunk = 0;
  for (uint8_t i = 0; i < count && !in.Empty(); ++i) {
    const uint8_t flags = in.Byte();
    Bytes value = in.Take(in.Byte() % 21);
    if (generation == 2) {
      out.emplace_back(8, std::move(value));
      continue;
    }
    const int target = 4 + flags % 3;  // 6E400004 ack, 05 reply start, 06 reply data
    if ((flags & 0x80) && value.size() == 20) {
      if (target == 5) {
        value[0] = 0x01;
        value[1] = 0x01;
      } else if (target == 6) {
        value[0] = static_cast<uint8_t>(chunk);
        value[1] = static_cast<uint8_t>(chunk >> 8);
        ++chunk;
      }
    }
    out.emplace_back(target, std::move(value));
  }
  return out;
}

void Exchanges(Input& in, int generation) {
  FakeRadio radio;
  radio.device = std::make_shared<FakeDevice>(generation);
  std::shared_ptr<com::BleDeviceQuorvel> logger;
  if (generation == 1)
    logger = std::make_shared<com::BleDevice1>(0x0000A1B2C3D4E5F6, 22u << 17, L"KL22");
  else
    logger = std::make_shared<com::BleDevice2>(0x0000A1B2C3D4E5F6, 26u << 17, L"KL26");
  logger->passcode = 0x34333231;
  if (!logger->ObtainPlatformDevice(radio) || !logger->FindService()) std::abort();
  logger->doOpen();
  // A request of each frame kind in turn: an SOH command, a 0x02 frame, a T2 text frame.
  const Bytes requests[] = {{0x01, 0x44, 0x00, 0x00, 0x00, 0x45, 0x00},
                            {0x02, 0x58, 0x00, 0x02, 0x00, 0x10, 0x20, 0x8A, 0x00},
                            {'T', '2', 6, 0, 'R', 'U', 'I', 'N', 'F', ':', 0xBE, 0x01}};
  for (size_t k = 0; !in.Empty() && k < 6; ++k) {
    const Bytes& request = requests[k % 3];
    radio.device->Arm(request.size(), Notifications(in, generation));
    logger->SetExchangeDeadline(platform::ClockMillis() + 30000);
    Bytes reply;
    const int result = logger->doExchange(request, reply);
    // 1 complete, 3 passcode refused, anything else failed; the first
    // generation says which failure with 2.
    if (generation == 1 && (result < 1 || result > 3)) std::abort();
    if (generation == 2 && result == 1) {
      const size_t expected =
          com::BleDevice2::ExpectedLength(com::BleDevice2::FrameKind(request), request, reply);
      if (expected == 0 || reply.size() < expected) std::abort();
    }
    if (generation == 2 && result == 2 && (k & 1)) logger->doSendBreak();
  }
  logger->disconnect();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    platform::SetTimeScale(0);
    com::SetMakerCompanyId(kCompany);
    return true;
  }();
  (void)once;
  if (size < 1) return 0;
  Input in{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0:
      Advertisements(in);
      break;
    case 1:
      Exchanges(in, 1);
      break;
    default:
      Exchanges(in, 2);
      break;
  }
  return 0;
}
