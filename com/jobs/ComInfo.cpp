/*
 * Converts logger records to the JSON form the page sees and parses the page's comInfo object back
 * into records. The number under "com" picks the form: 1 is a USB record, built anew from the
 * members sent, and 4 is a Bluetooth one, looked up in ComRegistry by its address. ComInfo wraps
 * these records and answers for whichever part is set, trying USB, then LAN, then Bluetooth.
 * Parsing reports bad input by throwing cef::JsArgumentException with the member's path in the
 * text.
 */
#include "com/jobs/ComInfo.h"

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "bridge/JsArgs.h"
#include "com/jobs/ComRegistry.h"
#include "com/jobs/Models.h"

#include <cstdio>
#include <stdexcept>
#include <tuple>

namespace mirel::com {
namespace {

// Zero-padded to eight uppercase digits, so 0x1A2B gives "00001A2B". The buffer has room for the
// digits and the terminator.
std::string Hex8(uint32_t serial) {
  char text[16];
  std::snprintf(text, sizeof text, "%08X", serial);
  return text;
}

// Widening char by char is enough because hex digits are plain ASCII.
std::wstring Hex8W(uint32_t serial) {
  const std::string narrow = Hex8(serial);
  return std::wstring(narrow.begin(), narrow.end());
}

[[noreturn]] void ThrowValueInvalid(const std::string& name) {
  throw cef::JsArgumentException(ValueInvalidText(Utf8ToWString(name)));
}

[[noreturn]] void ThrowTypeInvalidName(const std::string& name) {
  throw cef::JsArgumentException(TypeInvalidText(Utf8ToWString(name)));
}

// The one list of fields behind both operator< and operator==, so ordering and equality agree. Its
// order is the sort order, serial first. The tuple holds references into r and must not outlive
// it.
auto Fields(const ComInfoUsb& r) {
  return std::tie(r.serial, r.name, r.descr, r.reservedText1, r.model, r.port, r.reservedNumber1,
                  r.reservedText2, r.reservedNumber2);
}

}  // namespace

// A zero serial or port is left out instead of being written as 0. ParseComInfoUsb reads a missing
// port back as 0, so that round trip keeps its meaning.
picojson::object ComInfoUsb::ToJsonObject() const {
  picojson::object o;
  o["com"] = picojson::value(static_cast<int64_t>(1));
  o["descr"] = picojson::value(WStringToUtf8(descr));
  o["model"] = picojson::value(WStringToUtf8(model));
  o["name"] = picojson::value(WStringToUtf8(name));
  if (serial != 0) o["serial"] = picojson::value(Hex8(serial));
  if (port != 0) o["port"] = picojson::value(static_cast<int64_t>(port));
  return o;
}

std::string ComInfoUsb::ToJson() const {
  return picojson::value(ToJsonObject()).serialize();
}

bool ComInfoUsb::operator<(const ComInfoUsb& other) const {
  // std::wstring compares by code units, the shorter first on a common prefix.
  return Fields(*this) < Fields(other);
}

bool ComInfoUsb::operator==(const ComInfoUsb& other) const {
  return Fields(*this) == Fields(other);
}

ComInfoBLE::ComInfoBLE(std::shared_ptr<const quorvel::com::BleAdvertisement> adv,
                       std::shared_ptr<quorvel::com::BleDeviceQuorvel> dev)
    : advertisement(std::move(adv)), device(std::move(dev)) {
  // Tests the member, since the parameter adv was emptied by the move above. Without an
  // advertisement, serial, name and model keep their initial values.
  if (advertisement) {
    serial = advertisement->serial;
    name = advertisement->name;
    model = advertisement->model;
  }
}

// Builds an advertisement from what the device object already knows. dev must not be null.
// GetHeard is called once, so signal strength, manufacturer data and name come from the same
// result.
std::shared_ptr<ComInfoBLE> ComInfoBLE::FromDevice(
    const std::shared_ptr<quorvel::com::BleDeviceQuorvel>& dev) {
  auto adv = std::make_shared<quorvel::com::BleAdvertisement>();
  const auto heard = dev->GetHeard();
  adv->address = dev->deviceAddress;
  adv->rssi = heard.signalStrength;
  adv->manufacturerData = heard.manufacturerData;
  adv->serial = dev->serialNumber;
  adv->name = heard.localName;
  adv->model = dev->modelName;
  return std::make_shared<ComInfoBLE>(std::move(adv), dev);
}

// The password is read through the getter and then stored through the setter, so the two records'
// password locks are never held together and copies in opposite directions cannot deadlock on
// them.
void ComInfoBLE::CopyCredentialsFrom(const ComInfoBLE& other) {
  SetPasscode(other.GetPasscode());
  SetPassword(other.GetPassword());
}

// Hands out a shared pointer to constant text, so a caller can go on using it after the lock is
// released, even if SetPassword replaces it meanwhile.
std::shared_ptr<const std::string> ComInfoBLE::GetPassword() const {
  std::lock_guard<std::mutex> lock(m_passwordMutex);
  return m_password;
}

void ComInfoBLE::SetPassword(std::shared_ptr<const std::string> password) {
  std::lock_guard<std::mutex> lock(m_passwordMutex);
  m_password = std::move(password);
}

// Empty means the state is unknown: no advertisement, a model without this flag, or data of an
// unexpected length. The model code derived from the serial decides where the flag lies.
std::optional<bool> ComInfoBLE::IsSecurityLock() const {
  if (!advertisement) return std::nullopt;
  const auto& data = advertisement->manufacturerData;
  switch (quorvel::com::ToModelCode(serial)) {
    case models::kKL24.code:
    case models::kKL28.code:
    case models::kKL27.code:
      // The exact length is checked before indexing. Only the value 1 counts as locked here; 2
      // would give false.
      if (data.size() != 26) return std::nullopt;
      return data[6] == 1;
    case models::kKL34wb.code:
    case models::kKL38wb.code:
    case models::kKL37wb.code:
    case models::kKL34A.code:
    case models::kKL38A.code:
    case models::kKL29.code:
    case models::kWKL764B.code:
    case models::kWKL768B.code:
    case models::kWKL769B.code:
    case models::kWKL767B.code:
    case models::kWKL763B.code:
      if (data.size() != 20) return std::nullopt;
      // Only this one bit counts: 0x30 gives true, 0x20 gives false.
      return (data[8] & 0x10) != 0;
    default:
      return std::nullopt;
  }
}

picojson::object ComInfoBLE::ToJsonObject() const {
  picojson::object o;
  o["com"] = picojson::value(static_cast<int64_t>(4));
  o["model"] = picojson::value(WStringToUtf8(model));
  o["name"] = picojson::value(WStringToUtf8(name));
  if (serial != 0) o["serial"] = picojson::value(Hex8(serial));
  const uint64_t address = advertisement ? advertisement->address : 0;
  // Script numbers are doubles, exact for integers up to 2^53, so larger addresses go out as
  // decimal text. 4503599627370496 (2^52) is still a number; 4503599627370497 becomes a string.
  if (address <= (uint64_t{1} << 52)) {
    o["bluetoothAddress"] = picojson::value(static_cast<int64_t>(address));
  } else {
    o["bluetoothAddress"] = picojson::value(std::to_string(address));
  }
  o["rssi"] = picojson::value(static_cast<int64_t>(advertisement ? advertisement->rssi : 0));
  // An unknown state leaves the member out, so the page can tell it from false.
  if (const auto locked = IsSecurityLock()) o["isSecurityLock"] = picojson::value(*locked);
  return o;
}

std::string ComInfoBLE::ToJson() const {
  return picojson::value(ToJsonObject()).serialize();
}

ComInfo::ComInfo(const ComInfoUsb& usbPart) : usb(std::make_shared<ComInfoUsb>(usbPart)) {}

uint32_t ComInfo::GetSerial() const {
  if (usb) return usb->serial;
  if (lan) return lan->serial;
  if (ble) return ble->serial;
  return 0;
}

std::wstring ComInfo::GetLoggerName() const {
  std::wstring name;
  if (usb)
    name = usb->name;
  else if (lan)
    name = lan->name;
  else if (ble)
    name = ble->name;
  // Trimming comes before the empty test, so a name of blanks also falls back to the serial:
  // spaces with serial 0x1F give "0000001F".
  name = TrimW(name, L" \t");
  return name.empty() ? Hex8W(GetSerial()) : name;
}

std::wstring ComInfo::GetModel() const {
  if (usb) return usb->model;
  if (lan) return lan->model;
  if (ble) return ble->model;
  return {};
}

// For a USB record the key rests on the serial, not on port or name, so it stays the same when the
// logger moves to another port.
std::wstring ComInfo::MakeKey() const {
  std::wstring key = L"is_usb=" + std::wstring(usb ? L"true" : L"false") + L"\n";
  key += L"is_lan=" + std::wstring(lan ? L"true" : L"false") + L"\n";
  if (usb) key += L"type=\"usb\"\nserial=" + Hex8W(usb->serial) + L"\n";
  return key;
}

// The pointer is borrowed from this ComInfo's shared record; it is null when neither part is set,
// as for a Bluetooth logger.
const ComInfoUsb* ComInfo::UsbOrLan() const {
  if (usb) return usb.get();
  return lan.get();
}

ComInfo ParseComInfo(const picojson::object& request) {
  const auto member = request.find("comInfo");
  if (member == request.end()) throw cef::JsArgumentException(NotFoundText(L"comInfo"));
  if (!member->second.is<picojson::object>()) ThrowTypeInvalidName("comInfo");
  const picojson::object& comInfo = member->second.get<picojson::object>();

  int32_t com = 0;
  cef::CheckJsonGet(cef::GetJsonInt32(comInfo, "com", com), "com", true, "comInfo.");
  ComInfo result;
  if (com == 1) {
    auto usb = std::make_shared<ComInfoUsb>();
    ParseComInfoUsb(comInfo, *usb);
    result.usb = std::move(usb);
  } else if (com == 4) {
    result.ble = ParseComInfoBle(comInfo);
  } else {
    ThrowValueInvalid("comInfo.com");
  }
  return result;
}

void ParseComInfoUsb(const picojson::object& comInfo, ComInfoUsb& out) {
  const std::string prefix = "comInfo.";
  int32_t com = 0;
  cef::CheckJsonGet(cef::GetJsonInt32(comInfo, "com", com), "com", true, prefix);
  // Repeated here so that the rule also holds when this function is called without ParseComInfo.
  if (com != 1) ThrowValueInvalid("comInfo.com");
  cef::CheckJsonGet(cef::GetJsonWString(comInfo, "descr", out.descr), "descr", true, prefix);
  int32_t port = 0;
  // The port is optional: a missing or unreadable one becomes 0 instead of an error.
  out.port = cef::GetJsonInt32(comInfo, "port", port) == 0 ? port : 0;
  cef::CheckJsonGet(cef::GetJsonWString(comInfo, "model", out.model), "model", true, prefix);
  cef::CheckJsonGet(cef::GetJsonWString(comInfo, "name", out.name), "name", true, prefix);
  // These three models are accepted without a serial; for them a serial in the request is not read
  // and out.serial is left untouched.
  if (out.model != L"KL-76U8" && out.model != L"KL-73DCi" && out.model != L"WKL-0BD") {
    cef::CheckJsonGet(cef::GetJsonSerial(comInfo, "serial", out.serial), "serial", true, prefix);
    // Serial 0 stands for "none" and is left out of the page form, so a
    // model that needs a serial cannot be named by it.
    if (out.serial == 0) ThrowValueInvalid("comInfo.serial");
  }
}

// The address must belong to a device the registry finds; the other descriptive members of the
// request are ignored. A password is stored in the record the registry returned, and that record
// is the result.
std::shared_ptr<ComInfoBLE> ParseComInfoBle(const picojson::object& comInfo) {
  const std::string prefix = "comInfo.";
  int32_t com = 0;
  cef::CheckJsonGet(cef::GetJsonInt32(comInfo, "com", com), "com", true, prefix);
  if (com != 4) ThrowValueInvalid("comInfo.com");
  uint64_t address = 0;
  // Stays at -2 when the call below throws, so the check after it reports the failure.
  int32_t found = -2;
  try {
    found = cef::GetJsonUint64(comInfo, "bluetoothAddress", address);
  } catch (const std::out_of_range&) {
    // A decimal text beyond 64 bits is a wrong value type like any other.
  }
  cef::CheckJsonGet(found, "bluetoothAddress", true, prefix);
  auto device = ComRegistry::Instance().FindBleDevice(address);
  if (!device) ThrowValueInvalid("comInfo.bluetoothAddress");

  const auto it = comInfo.find("password");
  // No password member leaves the credentials already stored as they are.
  if (it == comInfo.end()) return device;
  const picojson::value& password = it->second;
  switch (quorvel::com::ToModelCode(device->serial)) {
    case models::kKL24.code:
    case models::kKL28.code:
    case models::kKL27.code:
      if (password.is<std::string>()) {
        const std::string& text = password.get<std::string>();
        if (text.size() != 4 || !IsAllDigits(text)) ThrowValueInvalid("comInfo.password");
        uint32_t passcode = 0;
        // Packs the ASCII codes with the first character in the lowest byte. "1234" runs through
        // 0x34, 0x3433, 0x343332 and ends as 0x34333231.
        for (int i = 3; i >= 0; --i) passcode = (passcode << 8) | static_cast<uint8_t>(text[i]);
        device->SetPasscode(passcode);
      } else {
        uint32_t passcode = 0;
        // A number is taken as the already packed passcode, without the four-digit test.
        if (cef::GetJsonUint32(comInfo, "password", passcode) != 0) ThrowTypeInvalidName("comInfo.password");
        device->SetPasscode(passcode);
      }
      break;
    default:
      if (password.is<std::string>()) {
        device->SetPassword(std::make_shared<const std::string>(password.get<std::string>()));
      } else {
        // Anything but a string, such as JSON null, clears the stored password.
        device->SetPassword(nullptr);
      }
      break;
  }
  return device;
}

bool HasDeviceName(uint32_t serial) {
  switch (quorvel::com::ToModelCode(serial)) {
    case models::kWKL766BC.code:
    case models::kWKL766BW.code:
    case models::kWKL764B.code:
    case models::kWKL768B.code:
    case models::kWKL769B.code:
    case models::kWKL766BM.code:
    case models::kWKL767B.code:
    case models::kWKL763B.code:
      return true;
    default:
      return false;
  }
}

}  // namespace mirel::com
