// The BlueZ backend against a stand-in BlueZ (python-dbusmock with the
// template bluez_loggers.py) on a private bus. The simulated loggers of sim/
// answer the writes the stand-in passes on.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "com/BleRecordCommands.h"
#include "com/BleSettingsCommands.h"
#include "com/BleWatcher1.h"
#include "com/ExecutorBleDevice1.h"
#include "platform/Folders.h"
#include "platform/ble/BluezRadio.h"
#include "platform/ble/tests/StandInBluez.h"
#include "sim/ble/BleLogger.h"
#include "tests/support/TestSupport.h"

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::testing::BluezThatCannotStart;
using quorvel::testing::ByteArray;
using quorvel::testing::LoggerPeer;
using quorvel::testing::StandInBluez;

namespace {

// The code fills the bits above the low 17, which hold the fixed number 0x42: code 26 gives 26 *
// 131072 + 66 = 3407938. Two loggers of one code share their serial, so the tests tell them apart
// by address.
uint32_t SerialOf(uint32_t code) {
  return (code << 17) | 0x0042;
}

// One code sets the name, the serial and the kind of samples together, so a test that opens the
// device must pass SerialOf of the same code. The company is asked for at the time of the call and
// therefore follows a settings file put in place before.
sim::BleLoggerConfig Config(uint32_t code, uint64_t address, int records) {
  sim::BleLoggerConfig c;
  c.address = address;
  c.serial = SerialOf(code);
  c.companyId = com::MakerCompanyId();
  c.name = "Logger " + std::to_string(code);
  c.rssi = -55;
  c.start = 1700000000;
  // Codes 22 to 24 pass 1 and the rest pass 2. It has to agree with the commands a test uses: 22
  // and 23 are read with the KL2 commands below, 26 with the KL3wb ones.
  c.samples = sim::BleLogger::MakeSamples(code >= 22 && code <= 24 ? 1 : 2, records);
  return c;
}

class BluezBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluez.Ready()) << "the stand-in BlueZ did not start (python3-dbusmock, dbus-daemon)";
    // The timeout is static and would outlast the test, so TearDown sets 3000 ms again. gtest runs
    // TearDown even when the assertion above has ended SetUp.
    com::BleDeviceQuorvel::SetIdleTimeoutForTesting(2000ms);
  }
  void TearDown() override { com::BleDeviceQuorvel::SetIdleTimeoutForTesting(3000ms); }

  // Left out of SetUp because MissingOrPoweredOffAdapter needs BlueZ without an adapter first.
  void AddAdapter() { bluez.Mock("AddAdapter", g_variant_new("(ss)", "hci0", "test host")); }

  // Deadlines short enough for the tests that run into them: an open that waits for services ends
  // after 300 ms an attempt, and the look-up of a vanished device after 1000 ms, which
  // ADeviceBlueZForgotIsFoundAgainByItsAddress measures.
  ble::BluezRadio::Options Short() {
    ble::BluezRadio::Options o;
    o.connectTimeoutMs = 1000;
    o.servicesTimeoutMs = 300;
    o.callTimeoutMs = 2000;
    return o;
  }

  // As a member of the fixture it is built before the test body and destroyed after the body's
  // locals. Both matter: its constructor names the bus a radio will look for, and LoggerPeer's
  // destructor still uses its connection.
  StandInBluez bluez;
};

}  // namespace

TEST_F(BluezBackend, ScanReportsAdvertisementsAndStops) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
  // Guards the list, which the watcher's callback fills while the test's thread polls it.
  std::mutex m;
  std::vector<ble::Advertisement> heard;
  auto watcher = radio.CreateWatcher([&](const ble::Advertisement& a) {
    std::lock_guard lock(m);
    heard.push_back(a);
  });
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Created);
  watcher->Start();
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Started);
  EXPECT_TRUE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));

  auto logger = std::make_shared<sim::BleLogger>(Config(26, 0xC0FFEE000001, 0));
  const std::string path = peer.Add(logger);
  // A second advertisement that differs from the first in signal strength (-42 against -55) and in
  // payload, so the checks below can tell which of the two they read.
  bluez.Mock("Advertise", g_variant_new("(snq@ay)", path.c_str(), int16_t{-42}, com::MakerCompanyId(),
                                        ByteArray({1, 2, 3, 4})));
  // Waits up to 3000 * 20 ms = 60 s, but leaves as soon as both advertisements are in.
  for (int i = 0; i < 3000; ++i) {
    {
      // The lock ends with this block, before the sleep; held across it, the callback could hardly
      // add anything.
      std::lock_guard lock(m);
      if (heard.size() >= 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  watcher->Stop();
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Stopped);
  EXPECT_FALSE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));
  std::lock_guard lock(m);
  // An assertion rather than an expectation, since the lines below index the list. More than two
  // entries are allowed.
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[0].address, 0xC0FFEE000001u);
  EXPECT_EQ(heard[0].localName, "Logger 26");
  EXPECT_EQ(heard[0].rssi, -55);
  ASSERT_EQ(heard[0].manufacturerData.size(), 1u);
  EXPECT_EQ(heard[0].manufacturerData[0].companyId, com::MakerCompanyId());
  EXPECT_EQ(heard[0].manufacturerData[0].data, logger->Advertise()->manufacturerData[0].data);
  EXPECT_EQ(heard[1].rssi, -42);
  EXPECT_EQ(heard[1].manufacturerData[0].data, (ble::Bytes{1, 2, 3, 4}));
  // The time of reception differs from run to run, so only a lower bound is checked: the start
  // time Config gives the simulated loggers.
  EXPECT_GT(heard[1].timestamp, ble::TicksSince1601(1700000000));
}

TEST_F(BluezBackend, ConnectResolveExchangeAndDisconnect) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());

  // Second generation: settings and a download over one characteristic.
  auto wb = std::make_shared<sim::BleLogger>(Config(26, 0xC0FFEE000010, 130));
  const std::string wbPath = peer.Add(wb);
  auto device = com::BleWatcher1::MakeDevice(wb->Address(), SerialOf(26), L"KL-34wb");
  com::ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(device, 0).isSuccess());
  EXPECT_TRUE(bluez.GetBool(wbPath.c_str(), "org.bluez.Device1", "Connected"));
  com::KL3wb::CmdGetSettings settings;
  ASSERT_TRUE(exec.execute(settings, 10000).isSuccess());
  EXPECT_EQ(settings.result().getName(), L"Logger 26");
  com::KL3wb::CmdGetRecord record;
  const com::ExecResult r = exec.execute(record, 60000);
  ASSERT_TRUE(r.isSuccess()) << r.value(0);
  // 130 records of 4 bytes each make 520.
  EXPECT_EQ(record.result().bytesWritten, 520u);
  EXPECT_TRUE(exec.sendBreak().isSuccess());
  exec.close();
  // Closing has to undo both things open set up at BlueZ: the connection and the notifications of
  // characteristic 8. The number 8 fills the digit PathOf leaves open in the UUID.
  EXPECT_FALSE(bluez.GetBool(wbPath.c_str(), "org.bluez.Device1", "Connected"));
  EXPECT_FALSE(
      bluez.GetBool(peer.PathOf(wb->Address(), 8).c_str(), "org.bluez.GattCharacteristic1", "Notifying"));

  // First generation: the reply comes over three characteristics, in order.
  auto config = Config(22, 0xC0FFEE000011, 200);
  config.locked = true;
  config.password = "2468";
  auto kl2 = std::make_shared<sim::BleLogger>(config);
  peer.Add(kl2);
  auto first = com::BleWatcher1::MakeDevice(kl2->Address(), SerialOf(22), L"KL24");
  // The logger is locked with a password, so the passcode must be on the device before the
  // exchange starts.
  first->passcode = kl2->ExpectedPasscode();
  // The same executor opens a second device of another generation, so close must have left nothing
  // of the first one behind.
  ASSERT_TRUE(exec.open(first, 0).isSuccess());
  com::KL2::CmdGetRecord kl2Record;
  const com::ExecResult r2 = exec.execute(kl2Record, 100000);
  ASSERT_TRUE(r2.isSuccess()) << r2.value(0);
  // 200 records with two samples each make 400.
  EXPECT_EQ(kl2Record.samples().size(), 400u);
  exec.close();
}

// What each way of Bluetooth not being there gives: the watcher's start and
// the device look-up throw the platform's code, the download's open the
// Bluetooth code the page names.
uint32_t LinkCodeOfOpen(ble::Radio& radio, uint64_t address) {
  // Executor and device are new in each call, so one failed open cannot colour the next.
  com::ExecutorBleDevice1 exec(&radio);
  auto device = com::BleWatcher1::MakeDevice(address, SerialOf(26), L"KL-34wb");
  // An open can fail in two ways, with a result or with a thrown ble::Error. Both are brought to
  // one Bluetooth code here, so callers need not know which way a failure took.
  try {
    const com::ExecResult r = exec.open(device, 0);
    return r.value(0);
  } catch (const ble::Error& e) {
    // Translates the platform's code; kErrRefused, for example, becomes kBleLinkFailed, as
    // RefusedWritesAndNotifications checks.
    return com::BleOpenFailure(e).value(0);
  }
}

// Returns 0 when the start worked, and stops the watcher again so that the caller can start the
// same one later. An exception other than ble::Error passes through and fails the test.
uint32_t CodeOfStart(ble::Watcher& watcher) {
  try {
    watcher.Start();
    watcher.Stop();
    return 0;
  } catch (const ble::Error& e) {
    return e.code;
  }
}

TEST(BluezAbsent, NoBluetoothServiceOnTheBus) {
  // No fixture here, because its SetUp insists on a running BlueZ. For the same reason BusReady is
  // asked and not Ready, which also wants the name org.bluez taken.
  StandInBluez bus(/*withBluez*/ false);
  ASSERT_TRUE(bus.BusReady());
  ble::BluezRadio::Options o;
  o.callTimeoutMs = 2000;
  ble::BluezRadio radio(o);
  auto watcher = radio.CreateWatcher([](const ble::Advertisement&) {});
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrNoService);
  EXPECT_EQ(LinkCodeOfOpen(radio, 0xC0FFEE000020), com::kBleNoService);

  // BlueZ starts later: the same radio finds it.
  bus.StartBluez();
  // StartBluez gives up waiting after 200 * 50 ms = 10 s without reporting it, so the outcome is
  // asked for here.
  ASSERT_TRUE(bus.Ready());
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrNoAdapter);
}

TEST(BluezAbsent, ABluetoothServiceTheBusCannotStartIsNotRunning) {
  // The bus starts BlueZ on the first call for it; a bluetooth unit that is
  // not installed or is masked, or a start that fails, leaves the user where
  // a stopped service does.
  for (const char* failure :
       {"org.freedesktop.systemd1.NoSuchUnit", "org.freedesktop.systemd1.UnitMasked", "spawn"}) {
    SCOPED_TRACE(failure);
    // Declared before the radio, so the bus address is in the environment when the radio looks for
    // the system bus, and still there when the radio is destroyed.
    BluezThatCannotStart bus(failure);
    // Says only that the bus has printed its address. That BlueZ cannot be started shows on the
    // first call, which the watcher's start makes.
    ASSERT_TRUE(bus.Ready());
    ble::BluezRadio::Options o;
    o.callTimeoutMs = 20000;  // the failures come back at once; this only guards against a hang
    ble::BluezRadio radio(o);
    auto watcher = radio.CreateWatcher([](const ble::Advertisement&) {});
    EXPECT_EQ(CodeOfStart(*watcher), ble::kErrNoService);
    EXPECT_EQ(LinkCodeOfOpen(radio, 0xC0FFEE000021), com::kBleNoService);
  }
}

TEST_F(BluezBackend, MissingOrPoweredOffAdapter) {
  // One radio and one watcher go through all the states below, so the adapter has to be looked up
  // anew on each start and a failed start must leave the watcher usable.
  ble::BluezRadio radio(Short());
  auto watcher = radio.CreateWatcher([](const ble::Advertisement&) {});
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrNoAdapter);
  EXPECT_EQ(LinkCodeOfOpen(radio, 0xC0FFEE000020), com::kBleNoAdapter);

  AddAdapter();
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrAdapterOff);
  EXPECT_EQ(LinkCodeOfOpen(radio, 0xC0FFEE000020), com::kBleAdapterOff);

  // Powered off while a scan runs: the watcher is aborted.
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(TRUE));
  // Started directly, as CodeOfStart would stop the scan at once and there would be nothing to
  // abort.
  watcher->Start();
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  // The power change reaches the watcher as a signal some time later, hence the polling, for 6000
  // * 10 ms = 60 s at most.
  for (int i = 0; i < 6000 && watcher->Status() != ble::WatcherStatus::Aborted; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Aborted);
}

TEST_F(BluezBackend, TheAdapterTheSettingsName) {
  AddAdapter();
  qvtest::TempFolder folder;
  platform::SetModuleFolderOverride(folder.path());
  // Clears the override even when an assertion leaves the test early. Being declared after the
  // folder it is destroyed first, so the override does not point to a folder that is gone.
  struct Restore {
    ~Restore() { platform::SetModuleFolderOverride(""); }
  } restore;
  // The unnamed stream is closed at the end of the statement, so the settings are on disk before
  // anything reads them. Opening it again further down replaces the whole content.
  std::ofstream(folder / "usb-ids.ini") << "[Bluetooth]\nadapter=hci1\n";
  ble::BluezRadio radio(Short());
  auto watcher = radio.CreateWatcher([](const ble::Advertisement&) {});
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrNoAdapter);  // hci0 is there, but not the one named

  bluez.Mock("AddAdapter", g_variant_new("(ss)", "hci1", "second"));
  bluez.SetProperty("/org/bluez/hci1", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  // hci0 is powered and could scan, yet the error of the named adapter must come through: there is
  // no falling back to another one.
  EXPECT_EQ(CodeOfStart(*watcher), ble::kErrAdapterOff);
  bluez.SetProperty("/org/bluez/hci1", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(TRUE));
  watcher->Start();
  EXPECT_TRUE(bluez.GetBool("/org/bluez/hci1", "org.bluez.Adapter1", "Discovering"));
  // Checks the other adapter as well, since a scan on both would satisfy the line above.
  EXPECT_FALSE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));
  watcher->Stop();

  // By its address (the stand-in gives hci1 01:02:03:04:05:06); without a
  // setting the first powered adapter in path order.
  std::ofstream(folder / "usb-ids.ini") << "[Bluetooth]\nadapter=01:02:03:04:05:06\n";
  // The radio is the one made under the earlier setting, so this start works only if the settings
  // are read again. hci1 is a telling choice, as hci0 would be taken without a setting.
  watcher->Start();
  EXPECT_TRUE(bluez.GetBool("/org/bluez/hci1", "org.bluez.Adapter1", "Discovering"));
  watcher->Stop();
  std::ofstream(folder / "usb-ids.ini") << "; nothing set\n";
  watcher->Start();
  EXPECT_TRUE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));
  watcher->Stop();
}

TEST_F(BluezBackend, OnlyTheConfiguredCompanyIsHeard) {
  AddAdapter();
  qvtest::TempFolder folder;
  platform::SetModuleFolderOverride(folder.path());
  struct Restore {
    ~Restore() { platform::SetModuleFolderOverride(""); }
  } restore;
  std::ofstream(folder / "usb-ids.ini") << "[Bluetooth]\ncompany=0x0ED7\n";
  // Makes sure the settings file is in force; otherwise the counts below would say nothing about
  // the filter.
  ASSERT_EQ(com::MakerCompanyId(), 0x0ED7);
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
  com::BleWatcher1 watcher(radio);
  watcher.Start();
  auto ours = Config(26, 0xC0FFEE000050, 0);
  ours.companyId = 0x0ED7;
  auto other = Config(27, 0xC0FFEE000051, 0);
  // Differs from the configured 0x0ED7 and so must be dropped.
  other.companyId = 0xFFFF;
  auto last = Config(28, 0xC0FFEE000052, 0);
  last.companyId = 0x0ED7;
  // BlueZ's signals come in order: once the last one added is heard, the
  // other one's advertisement has been seen too.
  peer.Add(std::make_shared<sim::BleLogger>(ours));
  // Has to stand between the other two. Added last, it might simply not have arrived when the wait
  // ends.
  peer.Add(std::make_shared<sim::BleLogger>(other));
  peer.Add(std::make_shared<sim::BleLogger>(last));
  for (int i = 0; i < 3000 && !watcher.Devices().count(0xC0FFEE000052u); ++i)
    std::this_thread::sleep_for(20ms);
  watcher.Stop();
  const auto devices = watcher.Devices();
  // Two devices out of three added; with both expected addresses present below, the foreign one is
  // the one missing.
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices.count(0xC0FFEE000050u), 1u);
  EXPECT_EQ(devices.count(0xC0FFEE000052u), 1u);
}

TEST_F(BluezBackend, ConnectsThatFail) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());

  auto slow = std::make_shared<sim::BleLogger>(Config(27, 0xC0FFEE000030, 0));
  const std::string slowPath = peer.Add(slow);
  struct Case {
    const char* mode;
    uint32_t code;  // of the open's result, or of the platform error it throws
  };
  const Case cases[] = {
      {"noresolve", com::kBleTimeout},  // connects, but the services never come
      {"fail", com::kBleNotReached},
      {"inprogress", com::kBleInProgress},
      {"auth", com::kBleAuthentication},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    bluez.Mock("SetConnectMode", g_variant_new("(ss)", slowPath.c_str(), c.mode));
    if (GVariant* r = bluez.Call(slowPath.c_str(), "org.freedesktop.DBus.Mock", "ClearCalls", nullptr))
      g_variant_unref(r);
    EXPECT_EQ(LinkCodeOfOpen(radio, slow->Address()), c.code);
    // Four attempts of the service look-up at most (each ends at its deadline).
    size_t connects = 0;
    if (GVariant* r = bluez.Call(slowPath.c_str(), "org.freedesktop.DBus.Mock", "GetMethodCalls",
                                 g_variant_new("(s)", "Connect"))) {
      // The reply is a tuple whose single member is the array of calls, so the array's length is
      // the number of connects. If the call fails, the count stays 0 and the lower bound below
      // fails too.
      GVariant* calls = g_variant_get_child_value(r, 0);
      connects = g_variant_n_children(calls);
      g_variant_unref(calls);
      g_variant_unref(r);
    }
    EXPECT_GE(connects, 1u);
    EXPECT_LE(connects, 4u);
    // Matters most for "noresolve", where the link did come up before the open failed and has to
    // be taken down again.
    EXPECT_FALSE(bluez.GetBool(slowPath.c_str(), "org.bluez.Device1", "Connected"));
  }
}

TEST_F(BluezBackend, ADeviceBlueZForgotIsFoundAgainByItsAddress) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
  com::ExecutorBleDevice1 exec(&radio);

  // Forgotten after the search, still in range: found again, and it answers.
  auto forgotten = std::make_shared<sim::BleLogger>(Config(26, 0xC0FFEE000033, 10));
  const std::string path = peer.Add(forgotten);
  bluez.Mock("ForgetLogger", g_variant_new("(o)", path.c_str()));
  auto device = com::BleWatcher1::MakeDevice(forgotten->Address(), SerialOf(26), L"KL-34wb");
  ASSERT_TRUE(exec.open(device, 0).isSuccess());
  com::KL3wb::CmdGetSettings settings;
  EXPECT_TRUE(exec.execute(settings, 10000).isSuccess());
  exec.close();
  // The discovery for its address ended with the look-up.
  EXPECT_FALSE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));

  // Gone from BlueZ and out of range: no device to open, once the connect
  // deadline has passed.
  auto gone = std::make_shared<sim::BleLogger>(Config(28, 0xC0FFEE000031, 300));
  const std::string gonePath = peer.Add(gone);
  // Out of range first, then removed; in the other order the device could be discovered again in
  // between.
  bluez.Mock("SetInRange", g_variant_new("(ob)", gonePath.c_str(), FALSE));
  bluez.Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice", g_variant_new("(o)", gonePath.c_str()));
  auto goneDevice = com::BleWatcher1::MakeDevice(gone->Address(), SerialOf(28), L"KL-37wb");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exec.open(goneDevice, 0).values, std::vector<uint32_t>{com::kBleNotReached});
  // The connect deadline in Short is 1000 ms; 900 leaves some slack. A faster answer would mean
  // the look-up had not waited for the device to show up.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);

  // Gone during a download: the next write finds the device closed.
  auto leaving = std::make_shared<sim::BleLogger>(Config(26, 0xC0FFEE000032, 300));
  const std::string leavingPath = peer.Add(leaving);
  // Set before the download starts, so the removal below falls into the middle of it and not
  // before or after.
  leaving->PauseBeforeBlock(2);
  auto leavingDevice = com::BleWatcher1::MakeDevice(leaving->Address(), SerialOf(26), L"KL-34wb");
  ASSERT_TRUE(exec.open(leavingDevice, 0).isSuccess());
  com::KL3wb::CmdGetRecord record;
  com::ExecResult result = com::ExecResult::Success();
  // The download blocks while the logger is paused, so it runs on a thread of its own. It writes
  // the result by reference, which is why the result is read only after the join.
  std::thread download([&] { result = exec.execute(record, 60000); });
  // An expectation on purpose: an assertion would return with the thread still joinable, and its
  // destructor would then end the process.
  EXPECT_TRUE(leaving->WaitUntilPaused(5s));
  bluez.Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice",
             g_variant_new("(o)", leavingPath.c_str()));
  // Only after the removal, so that the download goes on with the device already gone.
  leaving->Resume();
  download.join();
  EXPECT_EQ(result.kind, com::ExecResult::COM_ERROR);
  EXPECT_EQ(result.values, std::vector<uint32_t>{5111});
  EXPECT_FALSE(leavingDevice->HasPlatformDevice());
}

TEST_F(BluezBackend, RefusedWritesAndNotifications) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
  com::ExecutorBleDevice1 exec(&radio);

  auto refusing = std::make_shared<sim::BleLogger>(Config(29, 0xC0FFEE000040, 0));
  peer.Add(refusing);
  // Characteristic 8 is the one whose notifications the connect test sees switched off after
  // close.
  bluez.Mock("InjectNotifyError", g_variant_new("(ss)", peer.PathOf(refusing->Address(), 8).c_str(),
                                                "org.bluez.Error.NotPermitted"));
  auto device = com::BleWatcher1::MakeDevice(refusing->Address(), SerialOf(29), L"KL34A");
  try {
    exec.open(device, 0);
    // Reached only if open did not throw. FAIL records the failure and returns, so it does not end
    // up in the handler below.
    FAIL() << "a refused notification request was taken for success";
  } catch (const ble::Error& e) {
    EXPECT_EQ(e.code, ble::kErrRefused);
    EXPECT_EQ(com::BleOpenFailure(e).value(0), com::kBleLinkFailed);
  }
  // The open threw halfway, so the device is disconnected directly instead of through the
  // executor, which is then used for the next device.
  device->disconnect();

  // A refused write with response fails the first generation's exchange.
  auto kl2 = std::make_shared<sim::BleLogger>(Config(23, 0xC0FFEE000041, 10));
  peer.Add(kl2);
  bluez.Mock("InjectWriteError",
             g_variant_new("(ss)", peer.PathOf(kl2->Address(), 2).c_str(), "org.bluez.Error.NotPermitted"));
  auto first = com::BleWatcher1::MakeDevice(kl2->Address(), SerialOf(23), L"KL28");
  // The open still succeeds although writes are refused; the error shows in the first exchange, as
  // a result and not as an exception.
  ASSERT_TRUE(exec.open(first, 0).isSuccess());
  com::KL2::CmdGetSettings settings;
  const com::ExecResult r = exec.execute(settings, 10000);
  EXPECT_EQ(r.kind, com::ExecResult::COM_ERROR);
  exec.close();
}
