// Fuzz target: the USB collector library reading packets that come from the
// input, through the common USB transport and the simulated USB pipes. Byte
// 0 picks a script of exports; the rest are packets [flags, length, length
// bytes] (length taken modulo 65): flags bit 0 echoes the last command in
// byte 0, bit 1 sets byte 2 to 0x06 (accepted), bits 4..7 put that number
// in bytes 4..5 (the further packets announced).
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/WKL73U_01_DLL.h"
#include "platform/Clock.h"
#include "platform/UsbPipe/SimPipe.h"

namespace {

using quorvel::usbpipe::Status;

constexpr uint16_t kVendor = 0x1A2B;
constexpr uint16_t kProduct = 0x0201;

class FeedDevice : public quorvel::usbpipe::SimPipeDevice {
 public:
  // Flags in byte 0. Emptied at the end of each input, so that an input
  // frees what it allocated and libFuzzer has no leak to look for.
  std::vector<std::vector<uint8_t>> packets;
  size_t next = 0;

  uint16_t VendorId() const override { return kVendor; }
  uint16_t ProductId() const override { return kProduct; }
  bool Open() override { return true; }
  void Close() override {}
  bool OpenPipe(int32_t) override { return true; }
  Status Write(const uint8_t* data, int32_t length, int32_t, int32_t* done) override {
    if (length > 0) last_ = data[0];
    *done = length;
    return Status::kOk;
  }
  Status Read(uint8_t* buffer, int32_t length, int32_t timeoutMs, int32_t* done) override {
    *done = 0;
    if (next == packets.size()) {
      quorvel::platform::Wait(timeoutMs);
      return Status::kTimeout;
    }
    std::vector<uint8_t> p = packets[next++];
    const uint8_t flags = p[0];
    p.erase(p.begin());
    if ((flags & 1) && !p.empty()) p[0] = last_;
    if ((flags & 2) && p.size() > 2) p[2] = 0x06;
    if (p.size() > 5) {
      p[4] = static_cast<uint8_t>(flags >> 4);
      p[5] = 0;
    }
    const int32_t n = std::min<int32_t>(length, static_cast<int32_t>(p.size()));
    std::memcpy(buffer, p.data(), n);
    *done = n;
    return Status::kOk;
  }
  void Abort(int32_t) override {}
  bool Reset() override { return true; }

 private:
  uint8_t last_ = 0;
};

void RunScript(uint8_t which) {
  uint16_t count = 0;
  uint8_t status = 0;
  switch (which % 12) {
    case 0:
      W7DataGetReq1_USB(count);
      for (int32_t b = 0; b < 3; ++b) W7DataGet1_USB(1024, b, b & 1, status);
      break;
    case 1:
      CommonGetDataHeader_USB();
      for (int32_t i = 0; i < 5; ++i) CommonDataListGetOneCycle_USB(i);
      break;
    case 2:
      DataAllHeaderGet_USB();
      DataHeaderGet_USB(0);
      break;
    case 3:
      GetGroupList_USB();
      GetRegistList_USB(1, 0);
      break;
    case 4:
      W7MachineNameGet_USB();
      W7HeaderGetAll_USB();
      break;
    case 5:
      MachineCodeGet_USB();
      MemoCheck_USB(1, nullptr);
      break;
    case 6:
      CommonDataGet_USB();
      DataGetFrom73U_USB(0);
      break;
    case 7:
      W7MemoGetAll_USB();
      W7iGetUserMemoAll_USB();
      break;
    case 8:
      W7DataSetStartKL7S_USB(1, "", "", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
      break;
    case 9:
      SetMachineCountModeRead_USB();
      CommonMCodeGet_USB();
      break;
    case 10:
      W7SRNumberGet_USB();
      W7GetArmTime_USB();
      break;
    default:
      W7DataGetReq1_USB(count);
      DllInitFunc_USB();
      W7DataGet1_USB(1024, 0, 0, status);
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::shared_ptr<FeedDevice> device = [] {
    quorvel::platform::SetTimeScale(0);
    auto d = std::make_shared<FeedDevice>();
    auto& backend = quorvel::usbpipe::SimPipeBackend::Instance();
    backend.SetIds({kVendor, kProduct, 0x0301});
    backend.Attach(d);
    QvW7USB_SetSearchCount(1);
    QvW7USB_SetPortKind(QVW7USB_KIND_COLLECTOR);
    return d;
  }();
  if (size < 1) return 0;
  for (size_t at = 1; at + 2 <= size;) {
    const uint8_t flags = data[at];
    const size_t length = data[at + 1] % 65;
    at += 2;
    const size_t n = std::min(length, size - at);
    std::vector<uint8_t> packet(1, flags);
    packet.insert(packet.end(), data + at, data + at + n);
    device->packets.push_back(std::move(packet));
    at += n;
  }
  DllInitFunc_USB();
  RunScript(data[0]);
  // The buffers are as large as the record says.
  const _PC_GET_DATA_ALL_USB* record = GetRecvAllData_USB();
  if (record->dataBuffer) std::memset(record->dataBuffer, 0, record->dataBufferSize);
  if (record->dataHeaders) std::memset(record->dataHeaders, 0, record->dataHeadersSize);
  if (record->groupList) std::memset(record->groupList, 0, record->groupListSize);
  DllEndFunc_USB();
  QvW7USB_WKLCloseComm();
  device->packets.clear();
  device->packets.shrink_to_fit();
  device->next = 0;
  return 0;
}
