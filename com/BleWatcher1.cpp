/*
 * Listens for Bluetooth LE advertisements, picks out those with the maker's company identifier and
 * keeps one device object per address. OnReceived does the work for each advertisement: it
 * filters, finds or creates the device, updates it and reports it through onFound. m_mutex guards
 * the device map, which the handler fills and Devices copies; updating and reporting happen after
 * the lock is released. The company identifier is taken once at construction, so SetMakerCompanyId
 * has to be called before a watcher is created.
 */
#include "com/BleWatcher1.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/Scmd.h"
#include "platform/Clock.h"
#include "platform/UsbIds.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace quorvel::com {
namespace {

// Set for this process (tests, scenarios), or -1: the settings decide.
std::atomic<int32_t> g_companyId{-1};

}  // namespace

// A value set for the process wins over the settings file, and the built-in default comes last.
// The store is 32 bits wide so that -1 can mean unset while 0 to 65535 all remain usable.
uint16_t MakerCompanyId() {
  const int32_t set = g_companyId.load();
  if (set >= 0) return static_cast<uint16_t>(set);
  return platform::ReadUsbIds(platform::UsbIdsPath()).bluetoothCompany.value_or(kDefaultCompanyId);
}

// False means that MakerCompanyId would fall back to the default.
bool MakerCompanyIdSet() {
  return g_companyId.load() >= 0 || platform::ReadUsbIds(platform::UsbIdsPath()).bluetoothCompany.has_value();
}

void SetMakerCompanyId(std::optional<uint16_t> companyId) {
  g_companyId.store(companyId ? *companyId : -1);
}

BleWatcher1::BleWatcher1(ble::Radio& radio)
    : m_companyId(MakerCompanyId()),
      m_watcher(radio.CreateWatcher([this](const ble::Advertisement& adv) { OnReceived(adv); })) {}

BleWatcher1::~BleWatcher1() {
  // The platform watcher goes first, so no handler call outlives the map.
  m_watcher.reset();
}

ble::WatcherStatus BleWatcher1::Status() {
  return m_watcher->Status();
}

void BleWatcher1::Start() {
  // Calling Start on a running watcher has no effect.
  if (m_watcher->Status() != ble::WatcherStatus::Started) m_watcher->Start();
}

// Blocks the caller until the platform watcher has left the Stopping state.
void BleWatcher1::Stop() {
  m_watcher->Stop();
  while (m_watcher->Status() == ble::WatcherStatus::Stopping) platform::Wait(50);
}

// Returns a copy of the map, so callers can iterate without the lock. The device objects
// themselves are shared and go on being updated.
std::map<uint64_t, std::shared_ptr<BleDeviceQuorvel>> BleWatcher1::Devices() const {
  std::lock_guard lock(m_mutex);
  return m_devices;
}

std::shared_ptr<BleDeviceQuorvel> BleWatcher1::MakeDevice(uint64_t address, uint32_t serial,
                                                          const std::wstring& model) {
  switch (ToModelCode(serial)) {
    case 22:
    case 23:
    case 24:
      return std::make_shared<BleDevice1>(address, serial, model);
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 34:
    case 43:
    case 44:
    case 64:
    case 65:
    case 66:
    case 257:
    case 258:
    case 259:
      return std::make_shared<BleDevice2>(address, serial, model);
    default:
      // Inside OnReceived this error is caught, so an unlisted model is dropped without an entry
      // in the map.
      detail::ThrowSeriousError("BleWatcher1", 276, "illegal value.");
  }
}

std::wstring BleWatcher1::ModelNameOf(uint32_t serial, const std::vector<uint8_t>& data) {
  uint8_t subType = 0;
  // data still has the two identifier bytes in front, so the serial fills bytes 2 to 5 and byte 6
  // is the first one after it. The length of 20 thus means 18 bytes of advertised data.
  if (ToModelCode(serial) == 258 && data.size() == 20) {
    switch (data[6]) {
      case 0x10:
        subType = 161;
        break;
      case 0x20:
        subType = 162;
        break;
      case 0x30:
        subType = 163;
        break;
      case 0x40:
        subType = 164;
        break;
      case 0x50:
      case 0x51:
        subType = 165;
        break;
      case 0x60:
        return L"WKL767B-Lx";
      default:
        break;
    }
  }
  return ToStrModel(serial, subType);
}

void BleWatcher1::OnReceived(const ble::Advertisement& adv) {
  try {
    const int64_t lastSeen = adv.timestamp / 10000000;
    std::shared_ptr<BleDeviceQuorvel> device;
    std::vector<uint8_t> stored;
    if (!adv.manufacturerData.empty()) {
      // Only the first entry counts: the maker's identifier and at least a serial.
      const ble::ManufacturerData& first = adv.manufacturerData.front();
      if (first.companyId != m_companyId || first.data.size() < 4) return;
      // Puts the identifier back in front, low byte first, because the offsets used here and in
      // ModelNameOf count from it.
      stored.resize(2 + first.data.size());
      stored[0] = static_cast<uint8_t>(first.companyId);
      stored[1] = static_cast<uint8_t>(first.companyId >> 8);
      std::copy(first.data.begin(), first.data.end(), stored.begin() + 2);
      const uint32_t serial = ReadU32(stored, 2);
      // Runs before the lookup, so a rejected serial creates no device, and without m_mutex held.
      if (serialFilter && !serialFilter(serial)) return;
      std::lock_guard lock(m_mutex);
      auto it = m_devices.find(adv.address);
      if (it == m_devices.end()) {
        // The device is created before the map is touched; if that throws, no empty entry stays
        // behind.
        device = MakeDevice(adv.address, serial, ModelNameOf(serial, stored));
        m_devices.emplace(adv.address, device);
      } else {
        device = it->second;
      }
    } else {
      std::lock_guard lock(m_mutex);
      auto it = m_devices.find(adv.address);
      // Without manufacturer data there is no serial to build a device from, so such an
      // advertisement can just refresh a known address.
      if (it == m_devices.end()) return;
      device = it->second;
    }
    device->UpdateHeard(stored.empty() ? nullptr : &stored, Utf8ToWString(adv.localName), adv.rssi, lastSeen);
    // Reports each accepted advertisement, not just the first of a device. One that arrives while
    // the watcher is stopping still updates the device but is not reported.
    if (m_watcher->Status() == ble::WatcherStatus::Started && onFound) onFound(device);
  } catch (...) {
    // An advertisement that cannot be used ends its own call only.
  }
}

}  // namespace quorvel::com
