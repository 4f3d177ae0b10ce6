#pragma once
// Connection information of a logger: what the searches hand the page and
// the page hands back with every download request.

#include "com/BleAdvertisement.h"
#include "com/BleDevice.h"

#include <picojson.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mirel::com {

// A logger, collector or base station on USB or on a USB-serial port.
struct ComInfoUsb {
  uint32_t serial = 0;  // 0 when the comInfo carries none
  std::wstring name;
  std::wstring descr;
  std::wstring reservedText1;
  std::wstring model;
  int32_t port = 0;  // 1-based device index or port number; 0 none
  uint32_t reservedNumber1 = 0;
  std::wstring reservedText2;
  int32_t reservedNumber2 = 0;

  // {"com":1,"descr","model","name","port"?,"serial"?}: port and serial only when not 0.
  picojson::object ToJsonObject() const;
  std::string ToJson() const;

  // Field by field in declaration order; the serial compared unsigned.
  bool operator<(const ComInfoUsb& other) const;
  bool operator==(const ComInfoUsb& other) const;
};

// A Bluetooth LE logger heard by a scan of this process. Shared by the
// registry's table, the search and every comInfo parsed for its address; the
// password a request gives stays with it for later requests.
class ComInfoBLE {
 public:
  explicit ComInfoBLE(std::shared_ptr<const quorvel::com::BleAdvertisement> advertisement,
                      std::shared_ptr<quorvel::com::BleDeviceQuorvel> device = nullptr);
  // The record of a device a scan made: its serial, name and model text, and
  // a snapshot of what its latest advertisement told.
  static std::shared_ptr<ComInfoBLE> FromDevice(
      const std::shared_ptr<quorvel::com::BleDeviceQuorvel>& device);

  uint32_t serial = 0;
  std::wstring name;
  std::wstring model;
  const std::shared_ptr<const quorvel::com::BleAdvertisement> advertisement;
  // The device object the download jobs open (null for a record made
  // without one).
  const std::shared_ptr<quorvel::com::BleDeviceQuorvel> device;

  // Takes over the passcode and password another record of the same logger holds.
  void CopyCredentialsFrom(const ComInfoBLE& other);

  // Passcode and password are written by download requests on worker
  // threads while others read them: both are guarded.
  uint32_t GetPasscode() const { return m_passcode.load(); }
  void SetPasscode(uint32_t passcode) { m_passcode.store(passcode); }
  std::shared_ptr<const std::string> GetPassword() const;
  void SetPassword(std::shared_ptr<const std::string> password);

  // Lock state from the advertisement's manufacturer data, when the model tells it.
  std::optional<bool> IsSecurityLock() const;

  // {"bluetoothAddress","com":4,"isSecurityLock"?,"model","name","rssi","serial"?}.
  // Never carries the password or passcode.
  picojson::object ToJsonObject() const;
  std::string ToJson() const;

 private:
  std::atomic<uint32_t> m_passcode{0};
  mutable std::mutex m_passwordMutex;
  std::shared_ptr<const std::string> m_password;
};

class ComInfo {
 public:
  ComInfo() = default;
  explicit ComInfo(const ComInfoUsb& usbPart);

  std::shared_ptr<ComInfoUsb> usb;
  std::shared_ptr<ComInfoUsb> lan;
  std::shared_ptr<ComInfoBLE> ble;

  // Serial of the first present part (USB, LAN, Bluetooth LE), 0 when none.
  uint32_t GetSerial() const;
  // Name of the first present part trimmed of blanks and tabs, or the
  // serial as "%08X" when nothing is left.
  std::wstring GetLoggerName() const;
  // Model text of the USB, else LAN, else Bluetooth LE part.
  std::wstring GetModel() const;
  // Key under which one executor serves every request for the same device.
  std::wstring MakeKey() const;
  // The USB part, else the LAN part; null when neither is present.
  const ComInfoUsb* UsbOrLan() const;
};

// Parses the request's member "comInfo" (com 1: USB part, com 4: the
// Bluetooth LE logger the registry knows by its address). Throws
// JsArgumentException with the texts of the argument checks.
ComInfo ParseComInfo(const picojson::object& request);
void ParseComInfoUsb(const picojson::object& comInfo, ComInfoUsb& out);
std::shared_ptr<ComInfoBLE> ParseComInfoBle(const picojson::object& comInfo);

// True for the models that answer the get-device-name command.
bool HasDeviceName(uint32_t serial);

}  // namespace mirel::com
