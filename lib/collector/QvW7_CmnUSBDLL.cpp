#include "lib/collector/QvW7_CmnUSBDLL.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "lib/collector/LinkClock.h"
#include "platform/Folders.h"
#include "platform/PrivateProfile.h"
#include "platform/UsbPipe/UsbPipe.h"

namespace {

namespace usb = quorvel::usbpipe;
using quorvel::collector::NowMs;
using quorvel::collector::SleepMs;

struct State {
  int32_t instanceCount = 0;
  std::string productText;  // up to 31 characters
  bool newSystem = false;
  std::unique_ptr<usb::Device> device;
};

State& S() {
  static State* state = new State();
  return *state;
}

constexpr int32_t kPacket = 64;
constexpr int32_t kWriteTimeoutMs = 5000;

bool ContainsNoCase(const std::string& text, const std::string& part) {
  if (part.empty()) return true;
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  return lower(text).find(lower(part)) != std::string::npos;
}

// One transfer of `count` bytes: the status and the bytes done.
usb::Status Transfer(int32_t pipe, uint8_t* buffer, int32_t count, int32_t timeoutMs, int32_t* done) {
  *done = 0;
  if (!S().device) return usb::Status::kNoDevice;
  return S().device->Transfer(pipe, buffer, count, timeoutMs, done);
}

}  // namespace

int32_t QvW7USB_DLLInit() {
  State& s = S();
  s.newSystem = true;
  const std::string path = quorvel::platform::ModuleFolder() + "/QvW7_CmnUSB.ini";
  const char* section = "MachineKind";
  auto text = [&](const char* key, size_t room) -> std::optional<std::string> {
    auto value = quorvel::platform::ReadProfileString(path, section, key);
    if (!value || value->empty()) return std::nullopt;
    return value->substr(0, room);
  };
  // A key that holds a non-zero number.
  auto nonZero = [&](const std::string& key) {
    return text(key.c_str(), 1024) && quorvel::platform::ReadProfileInt(path, section, key) != 0;
  };
  const auto count = text("USBInstanceCount", 10);
  if (!count) return 0;
  s.instanceCount = static_cast<int32_t>(std::strtol(count->c_str(), nullptr, 10));
  const auto pid = text("pidName", 31);
  if (!pid) return 0;
  s.productText = *pid;
  // The interface class must be set in full; the pipes are found without it.
  for (const char* key : {"GUID_Data1", "GUID_Data2", "GUID_Data3"})
    if (!nonZero(key)) return 0;
  for (int i = 0; i < 8; ++i)
    if (!nonZero("GUID_Data4[" + std::to_string(i) + "]")) return 0;
  return 1;
}

void QvW7USB_SetPortKind(int32_t kind) {
  const usb::FamilyIds ids = usb::Ids();
  char text[16];
  std::snprintf(text, sizeof text, "pid_%04x", kind == QVW7USB_KIND_COLLECTOR ? ids.collector : ids.cable);
  S().productText = text;
}

void QvW7USB_SetSearchCount(int32_t count) {
  S().instanceCount = count;
}

int32_t QvW7USB_IsConnect() {
  return static_cast<int32_t>(usb::Enumerate().size());
}

int32_t QvW7USB_WKLOpenComm(uint32_t, uint32_t) {
  State& s = S();
  if (s.device) return QVW7USB_OK;
  // No instance to try is no device, not success.
  if (s.instanceCount <= 0) return QVW7USB_ERR_OPEN;
  const auto entries = usb::Enumerate();
  for (int32_t index = 0; index < s.instanceCount; ++index) {
    if (index >= static_cast<int32_t>(entries.size())) return QVW7USB_ERR_OPEN;
    // The path is looked at before the open, so a busy device of another
    // kind does not hide the wanted one behind it.
    if (s.newSystem && !ContainsNoCase(entries[index].path, s.productText)) continue;
    std::unique_ptr<usb::Device> device = usb::Open(entries[index].path);
    if (!device) return QVW7USB_ERR_OPEN;
    if (!device->OpenPipe(usb::kWritePipe) || !device->OpenPipe(usb::kReadPipe)) {
      device->Reset();
      return QVW7USB_ERR_OPEN;
    }
    s.device = std::move(device);
    return QVW7USB_OK;
  }
  return QVW7USB_ERR_OPEN;
}

void QvW7USB_WKLCloseComm() {
  S().device.reset();
}

int32_t QvW7USB_WKLFlushComm(int32_t which) {
  if (which != 0 && which != 1) return 0;
  if (!S().device) return QVW7USB_ERR_OPEN;
  return S().device->AbortPipe(which == 0 ? usb::kWritePipe : usb::kReadPipe) ? 0 : QVW7USB_ERR_OPEN;
}

int32_t QvW7USB_WKLWriteComm(const uint8_t* packet64) {
  if (!packet64 || !S().device) return QVW7USB_ERR_WRITE;
  QvW7USB_WKLFlushComm(0);
  QvW7USB_WKLFlushComm(1);
  uint8_t packet[kPacket];
  std::copy(packet64, packet64 + kPacket, packet);
  int32_t done = 0;
  const usb::Status status = Transfer(usb::kWritePipe, packet, kPacket, kWriteTimeoutMs, &done);
  return status == usb::Status::kOk && done == kPacket ? QVW7USB_OK : QVW7USB_ERR_WRITE;
}

int32_t QvW7USB_WKLReadComm(uint8_t* dest64, int32_t timeoutMs, int32_t&, uint16_t) {
  if (!dest64) return QVW7USB_ERR_READ;
  // The deadline is counted in whole seconds.
  const int64_t deadline = NowMs() / 1000 + timeoutMs / 1000;
  for (;;) {
    int32_t done = 0;
    Transfer(usb::kReadPipe, dest64, kPacket, timeoutMs, &done);
    if (done == kPacket) return QVW7USB_READ_OK;
    if (NowMs() / 1000 >= deadline) return QVW7USB_ERR_READ;
    SleepMs(100);
  }
}

int32_t QvW7USB_Cycle_Port() {
  if (!S().device) return ENODEV;
  return S().device->Reset() ? 0 : EIO;
}

int32_t Sb_AsyncRW(int32_t direction, uint8_t* buffer, int32_t count, int32_t& done, int32_t timeoutMs) {
  done = 0;
  if (!buffer || count < 0) return 0;
  const usb::Status status =
      Transfer(direction ? usb::kReadPipe : usb::kWritePipe, buffer, count, timeoutMs, &done);
  return status == usb::Status::kOk ? 1 : 0;
}
