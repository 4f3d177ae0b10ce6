// Fuzz target: the "comInfo" member of a download request, as a page hands
// it back (JSON text in, the connection description out). Two Bluetooth LE
// loggers are known to the registry (one that takes a passcode, one a
// password). What parses turns into its page form, and that form parses back
// to the same description.
#include <picojson.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/ScriptErrors.h"
#include "base/TextUtil.h"
#include "com/jobs/ComInfo.h"
#include "com/jobs/ComRegistry.h"

namespace {

using namespace mirel::com;

void Hear(uint64_t address, uint32_t serial) {
  auto advertisement = std::make_shared<quorvel::com::BleAdvertisement>();
  advertisement->address = address;
  advertisement->serial = serial;
  advertisement->name = L"Room";
  advertisement->model = L"KL24";
  ComRegistry::Instance().PutBleDevice(std::make_shared<ComInfoBLE>(advertisement));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool heard = [] {
    Hear(0x112233445566ull, 22u << 17);  // a logger that takes a passcode
    Hear(0xA1B2C3D4E5F6ull, 0x5A000001u);
    return true;
  }();
  (void)heard;
  picojson::value request;
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (!::ParseJson(request, text).empty() || !request.is<picojson::object>()) return 0;
  ComInfo info;
  try {
    info = ParseComInfo(request.get<picojson::object>());
  } catch (const mirel::Exception&) {
    return 0;
  }
  info.GetSerial();
  info.GetLoggerName();
  info.GetModel();
  info.MakeKey();
  // Every comInfo that parses comes back from its page form as it was: the
  // same USB record, the same shared Bluetooth LE logger.
  picojson::object again;
  again["comInfo"] = picojson::value(info.usb ? info.usb->ToJsonObject() : info.ble->ToJsonObject());
  ComInfo reread;
  try {
    reread = ParseComInfo(again);
  } catch (const mirel::Exception&) {
    std::abort();
  }
  if (info.usb && (!reread.usb || !(*reread.usb == *info.usb))) std::abort();
  if (info.ble && reread.ble != info.ble) std::abort();
  return 0;
}
