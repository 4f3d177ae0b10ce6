// Shared set-up of the USB transport and USB collector tests: the transport's
// ini file in a private program folder, the USB pipes' simulated backend with
// a simulated collector (and a logger in front of it), protocol waits on
// virtual time.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "lib/collector/QvW7_CmnUSBDLL.h"
#include "lib/collector/WKL73U_01_DLL.h"
#include "platform/Clock.h"
#include "platform/Folders.h"
#include "platform/UsbPipe/SimPipe.h"
#include "sim/KL7xLumCom/CollectorLogger.h"
#include "sim/collector/UsbCollector.h"
#include "tests/support/TestSupport.h"

namespace usbtest {

using quorvel::sim::CollectorLogger;
using quorvel::sim::CollectorLoggerConfig;
using quorvel::sim::UsbCollector;
using quorvel::usbpipe::SimPipeBackend;

// The product ids match the ini's product texts: 0x0201 is the one IniText("pid_0201") names.
constexpr uint16_t kVendor = 0x1A2B;
constexpr uint16_t kCollectorPid = 0x0201;
constexpr uint16_t kCablePid = 0x0301;
constexpr uint32_t kSerial = 0x00283A11;

// Tests cut and replace exact pieces of this text, so its spelling and line layout matter.
// GUID_Data4 runs from 1 to 8 because QvW7USB_DLLInit rejects a zero byte there.
inline std::string IniText(const std::string& pidName, int32_t count = 1) {
  std::string text = "[MachineKind]\nUSBInstanceCount=" + std::to_string(count) + "\npidName=" + pidName +
                     "\nGUID_Data1=305419896\nGUID_Data2=4660\nGUID_Data3=22136\n";
  for (int i = 0; i < 8; ++i) text += "GUID_Data4[" + std::to_string(i) + "]=" + std::to_string(i + 1) + "\n";
  return text;
}

inline CollectorLoggerConfig UsbLoggerConfig(size_t bytes) {
  CollectorLoggerConfig c;
  c.serial = kSerial;
  c.modelCode = 20;
  c.modelMiddle = 0x0B0A;
  c.modelExtra = 0x0605;
  c.name = "Bay 12";
  c.interval = 30;
  c.start = "20240305070809";
  c.kind = 179;
  c.data.resize(bytes);
  // i * 5 alone repeats every 256 bytes, which would make all 1024-byte blocks start alike. The i
  // / 300 term sets them apart: bytes 0, 1024 and 2048 are 0, 3 and 6.
  for (size_t i = 0; i < bytes; ++i) c.data[i] = static_cast<uint8_t>(i * 5 + i / 300);
  return c;
}

class UsbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    quorvel::platform::SetModuleFolderOverride(folder.path());
    WriteIni(IniText("pid_0201"));
    // The backend is one instance for the whole process, so devices left by an earlier test must
    // go first.
    backend().Clear();
    backend().SetIds({kVendor, kCollectorPid, kCablePid});
    logger = std::make_shared<CollectorLogger>(UsbLoggerConfig(3000));
    collector = std::make_shared<UsbCollector>(logger, kVendor, kCollectorPid);
    backend().Attach(collector);
    // Needs the folder override and the ini file from above. A failure leaves SetUp here and skips
    // the test body, but TearDown still runs.
    ASSERT_EQ(QvW7USB_DLLInit(), 1);
    DllInitFunc_USB();
  }
  void TearDown() override {
    // Closes the port while the collector is still attached to the backend.
    QvW7USB_WKLCloseComm();
    DllEndFunc_USB();
    backend().Clear();
    quorvel::platform::SetModuleFolderOverride("");
  }
  static SimPipeBackend& backend() { return SimPipeBackend::Instance(); }
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next init reads it.
  void WriteIni(const std::string& text) { std::ofstream(folder.path() + "/QvW7_CmnUSB.ini") << text; }
  const uint8_t* Rec() { return GetRecvAllData_USB()->bytes; }
  uint16_t Rec16(uint32_t at) { return static_cast<uint16_t>(Rec()[at] | (Rec()[at + 1] << 8)); }
  // Low half first: bytes 11 3A 28 00 give 0x3A11 and 0x0028, hence 0x00283A11.
  uint32_t Rec32(uint32_t at) { return Rec16(at) | (static_cast<uint32_t>(Rec16(at + 2)) << 16); }
  int64_t Waited() const { return quorvel::platform::VirtualMillis() - mark_; }
  void Mark() { mark_ = quorvel::platform::VirtualMillis(); }

  qvtest::TempFolder folder;
  // At scale 0 time-outs advance the virtual clock that Waited() reads, without real sleeping.
  quorvel::platform::ScopedTimeScale scale{0};
  std::shared_ptr<CollectorLogger> logger;
  std::shared_ptr<UsbCollector> collector;

 private:
  int64_t mark_ = 0;
};

}  // namespace usbtest
