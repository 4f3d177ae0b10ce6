// The USB pipe service: ids from usb-ids.ini, the libusb backend with no
// device of ours present, and the simulated backend's paths and transfers.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "platform/Folders.h"
#include "platform/UsbPipe/SimPipe.h"
#include "platform/UsbPipe/UsbPipe.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace quorvel::usbpipe;

// Queues each write as one packet and gives packets back in order, one per read. A read with
// nothing queued reports a time-out at once, without waiting.
class EchoDevice : public SimPipeDevice {
 public:
  EchoDevice(uint16_t vendor, uint16_t product) : vendor_(vendor), product_(product) {}
  uint16_t VendorId() const override { return vendor_; }
  uint16_t ProductId() const override { return product_; }
  bool Open() override { return !refuse; }
  void Close() override {}
  bool OpenPipe(int32_t) override { return true; }
  Status Write(const uint8_t* data, int32_t length, int32_t, int32_t* done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.emplace_back(data, data + length);
    *done = length;
    return Status::kOk;
  }
  Status Read(uint8_t* buffer, int32_t length, int32_t, int32_t* done) override {
    std::lock_guard<std::mutex> lock(mutex_);
    *done = 0;
    if (queue_.empty()) return Status::kTimeout;
    const auto& front = queue_.front();
    *done = std::min<int32_t>(length, static_cast<int32_t>(front.size()));
    // The copy must come before the pop, because front refers into the queue. The pop drops the
    // whole packet, so a 16-byte read of a 64-byte packet loses the other 48 bytes.
    std::copy(front.begin(), front.begin() + *done, buffer);
    queue_.pop_front();
    return Status::kOk;
  }
  void Abort(int32_t) override {}
  bool Reset() override { return true; }
  bool refuse = false;

 private:
  uint16_t vendor_, product_;
  std::mutex mutex_;
  std::deque<std::vector<uint8_t>> queue_;
};

TEST(UsbPipe, IdsComeFromTheIniFileBesideTheLibraries) {
  qvtest::TempFolder folder;
  quorvel::platform::SetModuleFolderOverride(folder.path());
  // Forces the real backend, so neither a scenario nor attached devices can answer in place of the
  // ini file. Both this and the folder override are process-wide and are undone at the end.
  ChooseBackend(BackendChoice::kReal);
  EXPECT_EQ(Ids().vendor, 0);
  EXPECT_TRUE(Enumerate().empty());  // no vendor id: no device is ours
  std::ofstream(folder.path() + "/usb-ids.ini")
      << "[QvWKL732Com]\nvendor=10c4\nproduct=ea60\n[wkl73u_01_dll]\nvendor = 0x0A1B\nproduct=0c2d\n"
         "[KL7xLumCom_01_DLL]\nvendor=0a1b\nproduct=zz\n";
  // The file appeared after the first Ids() call, so this expects a fresh read. It also expects
  // section names to match in any case, an optional 0x prefix, spaces around "=", and the
  // unrelated first section to be ignored.
  const FamilyIds ids = Ids();
  EXPECT_EQ(ids.vendor, 0x0A1B);
  EXPECT_EQ(ids.collector, 0x0C2D);
  // A section with a value that is no id is not used at all (the search names it).
  EXPECT_EQ(ids.cableVendor, 0);
  EXPECT_EQ(ids.cable, 0);
  // No device of that vendor is plugged into this machine.
  EXPECT_TRUE(Enumerate().empty());
  EXPECT_EQ(Open("\\\\?\\usb#vid_0a1b&pid_0c2d#1-1#if00"), nullptr);
  quorvel::platform::SetModuleFolderOverride("");
  ChooseBackend(BackendChoice::kAuto);
}

TEST(UsbPipe, SimulatedDevicesEnumerateInOrderWithProductIdsInTheirPaths) {
  auto& backend = SimPipeBackend::Instance();
  // The backend is shared by the whole process, so the test starts from an empty one. The next
  // check also needs the automatic choice and no scenario in the environment.
  backend.Clear();
  EXPECT_FALSE(SimulatedBackendInUse());
  auto first = std::make_shared<EchoDevice>(0x0A1B, 0x0001);
  auto second = std::make_shared<EchoDevice>(0x0A1B, 0x0C2D);
  backend.Attach(first);
  backend.Attach(second);
  EXPECT_TRUE(SimulatedBackendInUse());  // attached devices bring the simulated backend in
  // The order is vendor, collector, cable; cableVendor keeps its default 0.
  backend.SetIds({0x0A1B, 0x0C2D, 0x0001});
  EXPECT_EQ(Ids().collector, 0x0C2D);

  const auto entries = Enumerate();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, "\\\\?\\usb#vid_0a1b&pid_0001#sim0#if00");
  EXPECT_NE(entries[1].path.find("pid_0c2d"), std::string::npos);

  auto device = Open(entries[1].path);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->OpenPipe(kReadPipe));
  // The refusal comes from the SimOpened wrapper, as EchoDevice itself accepts any pipe number.
  EXPECT_FALSE(device->OpenPipe(7));
  uint8_t out[64] = {1, 2, 3};
  uint8_t in[64] = {};
  int32_t done = 0;
  EXPECT_EQ(device->Transfer(kWritePipe, out, 64, 100, &done), Status::kOk);
  EXPECT_EQ(done, 64);
  EXPECT_EQ(device->Transfer(kReadPipe, in, 64, 100, &done), Status::kOk);
  EXPECT_EQ(in[2], 3);
  // The one packet was taken by the read before, so the queue is empty and done must fall back
  // from 64 to 0.
  EXPECT_EQ(device->Transfer(kReadPipe, in, 64, 100, &done), Status::kTimeout);
  EXPECT_EQ(done, 0);

  first->refuse = true;
  EXPECT_EQ(Open(entries[0].path), nullptr);
  // Vendor and product match the first device, but no device sits at place sim9.
  EXPECT_EQ(Open("\\\\?\\usb#vid_0a1b&pid_0001#sim9#if00"), nullptr);
  // The second device is still open here; its handle shares ownership, so it outlives the cleared
  // list.
  backend.Clear();
  EXPECT_FALSE(SimulatedBackendInUse());
}

}  // namespace
