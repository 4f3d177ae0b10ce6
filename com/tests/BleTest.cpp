// The Bluetooth LE device core over the simulated radio and simulated loggers
// of both link generations: scanning, opening, exchanges, the commands and
// their failures.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "base/ModelTable.h"
#include "base/ScriptErrors.h"
#include "com/BleRecordCommands.h"
#include "com/BleSettingsCommands.h"
#include "com/BleWatcher1.h"
#include "com/ExecutorBleDevice1.h"
#include "com/records/RecvData.h"
#include "platform/Clock.h"
#include "platform/ble/SimRadio.h"
#include "sim/ble/BleLogger.h"

using namespace quorvel;
using namespace quorvel::com;
using quorvel::sim::BleFault;
using quorvel::sim::BleLogger;
using quorvel::sim::BleLoggerConfig;

namespace {

// The model code sits above bit 16, so SerialOf(26) is 26 << 17 | 0x123 = 0x340123. Codes 258 and
// 259 are not shifted in directly: they are carried as 97 and 99 with bit 16 set, which makes
// SerialOf(258) 0xC30123. Keep low under 0x10000, or it runs into bit 16 and the model bits.
uint32_t SerialOf(uint32_t code, uint32_t low = 0x0123) {
  if (code == 258) return (97u << 17) | 0x10000u | low;
  if (code == 259) return (99u << 17) | 0x10000u | low;
  return (code << 17) | low;
}

// The number of channels follows from the configuration, so a throwaway logger is built first and
// asked for it before the samples are made. The serial has to be set before that probe exists.
// Samples are 60 s apart and begin at 1700000000, and the expected times and byte counts below
// rest on both numbers.
BleLoggerConfig Config(uint32_t code, uint64_t address, int records) {
  BleLoggerConfig c;
  c.address = address;
  c.serial = SerialOf(code);
  c.name = "Room " + std::to_string(code);
  c.interval = 60;
  c.start = 1700000000;
  BleLogger probe(c);
  c.samples = BleLogger::MakeSamples(probe.Channels(), records);
  return c;
}

// Fixture with one simulated radio per test. Time scale 0 applies from construction, so a test
// that needs real waiting puts its own ScopedTimeScale(1) on top for its own scope.
class BleCore : public ::testing::Test {
 protected:
  // The idle time is a static setting of the device class, not of one device. The silent-logger
  // test counts on exactly these 400 ms in its expected duration.
  void SetUp() override {
    BleDeviceQuorvel::SetIdleTimeoutForTesting(std::chrono::milliseconds(400));
    radio.SetAdvertisingInterval(std::chrono::milliseconds(10));
  }
  // The static setting outlives the fixture, so it is put back to 3000 ms for whatever runs next
  // in the process.
  void TearDown() override { BleDeviceQuorvel::SetIdleTimeoutForTesting(std::chrono::milliseconds(3000)); }

  // Protocol waits (chunk pacing, retries, idle times) take no real time;
  // the simulated loggers answer before anyone waits.
  platform::ScopedTimeScale virtualTime{0};

  // The radio and the test share the logger, so a test can still inject faults or read counters
  // after the logger has gone on air.
  std::shared_ptr<BleLogger> Add(const BleLoggerConfig& config) {
    auto logger = std::make_shared<BleLogger>(config);
    radio.Add(logger);
    return logger;
  }

  // The device object a scan makes for the logger.
  std::shared_ptr<BleDeviceQuorvel> Heard(const std::shared_ptr<BleLogger>& logger) {
    BleWatcher1 watcher(radio);
    // Atomic because the callback may set it from another thread while this one polls.
    std::atomic<bool> found{false};
    watcher.onFound = [&](const std::shared_ptr<BleDeviceQuorvel>& d) {
      if (d->deviceAddress == logger->Address()) found = true;
    };
    watcher.Start();
    // Gives up after 30000 rounds of 2 ms, about a minute of real time. The sleep is the standard
    // library's, so the fixture's time scale does not shorten it; normally the first advertisement
    // ends the loop much sooner.
    for (int i = 0; i < 30000 && !found; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    watcher.Stop();
    // If the address was not heard, indexing the map yields an empty pointer rather than an error.
    // That is why callers assert on the device before using it. The shared pointer keeps the
    // device alive after the local watcher is gone.
    return watcher.Devices()[logger->Address()];
  }

  ble::SimRadio radio;
};

// Builds an advertisement by hand, so the watcher can be fed through OnReceived without any logger
// on the radio. The time stamp is fixed and counted in ticks since 1601, which lets a test compare
// lastSeen exactly.
ble::Advertisement Adv(uint64_t address, std::vector<ble::ManufacturerData> data, std::string name = {},
                       int16_t rssi = -50) {
  ble::Advertisement a;
  a.address = address;
  a.rssi = rssi;
  a.localName = std::move(name);
  a.manufacturerData = std::move(data);
  a.timestamp = ble::TicksSince1601(1700000000);
  return a;
}

// Manufacturer data as a logger sends it: the serial in bytes 0 to 3, lowest byte first, then the
// variant in byte 4. Serial 0x340123 becomes 23 01 34 00. A size under 4 cuts the serial short,
// which the watcher test uses to get data without a full serial.
ble::ManufacturerData Maker(uint32_t serial, size_t size = 18, uint8_t variant = 0) {
  ble::ManufacturerData m{MakerCompanyId(), {}};
  m.data.assign(size, 0);
  for (int i = 0; i < 4 && static_cast<size_t>(i) < size; ++i)
    m.data[static_cast<size_t>(i)] = static_cast<uint8_t>(serial >> (8 * i));
  if (size > 4) m.data[4] = variant;
  return m;
}

}  // namespace

TEST_F(BleCore, WatcherAcceptsOnlyTheMakersLoggers) {
  BleWatcher1 w(radio);
  std::vector<uint64_t> reported;
  w.onFound = [&](const std::shared_ptr<BleDeviceQuorvel>& d) { reported.push_back(d->deviceAddress); };

  // Not started: the map learns, nothing is reported.
  w.OnReceived(Adv(1, {Maker(SerialOf(26))}, "A"));
  // Address 1 must be learnt here, before the start, because the later advertisement without data
  // is accepted only for an address already in the map.
  EXPECT_EQ(w.Devices().size(), 1u);
  EXPECT_TRUE(reported.empty());

  w.Start();
  w.OnReceived(Adv(2, {}, "unknown"));                                  // no data, unknown address
  w.OnReceived(Adv(3, {{0x1234, Maker(SerialOf(26)).data}}));           // another company
  w.OnReceived(Adv(4, {Maker(SerialOf(26), 3)}));                       // too short for a serial
  w.OnReceived(Adv(5, {Maker(SerialOf(55))}));                          // a model outside the factory
  w.OnReceived(Adv(6, {{0x1234, {1, 2, 3, 4}}, Maker(SerialOf(26))}));  // only the first entry counts
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(w.Devices().size(), 1u);

  w.OnReceived(Adv(1, {}, "", -70));  // known address without data: refreshed, reported
  ASSERT_EQ(reported.size(), 1u);
  const auto device = w.Devices()[1];
  EXPECT_EQ(device->GetHeard().localName, L"A");  // an empty name keeps the stored one
  EXPECT_EQ(device->GetHeard().signalStrength, -70);
  // The advertisement just received had no data, so these are the bytes from the first one: 18
  // from Maker plus 2 for the company id in front.
  EXPECT_EQ(device->GetHeard().manufacturerData.size(), 20u);
  // lastSeen is in seconds but keeps the 1601 epoch, hence the offset of 11644473600 on top of the
  // Unix time.
  EXPECT_EQ(device->GetHeard().lastSeen, (1700000000 + 11644473600LL));

  // The filter sees the serial before a device is entered, so a refused logger leaves no trace in
  // the map, not even an unreported one.
  w.serialFilter = [](uint32_t serial) { return ToModelCode(serial) != 27; };
  w.OnReceived(Adv(7, {Maker(SerialOf(27))}));
  EXPECT_EQ(w.Devices().count(7), 0u);
  w.Stop();
  EXPECT_EQ(w.Status(), ble::WatcherStatus::Stopped);
}

TEST_F(BleCore, DeviceClassAndModelFromTheAdvertisement) {
  EXPECT_NE(dynamic_cast<BleDevice1*>(BleWatcher1::MakeDevice(1, SerialOf(22), L"").get()), nullptr);
  EXPECT_NE(dynamic_cast<BleDevice2*>(BleWatcher1::MakeDevice(1, SerialOf(258), L"").get()), nullptr);
  // Asking for a device of a model the factory does not know throws. The watcher test shows the
  // same kind of serial being passed over quietly when it comes in by advertisement.
  EXPECT_THROW(BleWatcher1::MakeDevice(1, SerialOf(21), L""), detail::SeriousError);

  // Lays the data out as the watcher stores it, with two company bytes in front. The size is
  // therefore the total: 20 means 18 bytes from Maker, and the variant ends up at offset 6.
  auto stored = [](uint32_t serial, size_t size, uint8_t variant) {
    std::vector<uint8_t> s = {0xFF, 0xFF};
    auto m = Maker(serial, size - 2, variant);
    s.insert(s.end(), m.data.begin(), m.data.end());
    return s;
  };
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(258), stored(SerialOf(258), 20, 0x30)), L"WKL767B-mA");
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(258), stored(SerialOf(258), 20, 0x60)), L"WKL767B-Lx");
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(258), stored(SerialOf(258), 20, 0x51)), L"WKL767B-P");
  // The 21-byte block and the unlisted variant 0x77 below both end in the plain model name, so an
  // unfamiliar advertisement still gets a usable name.
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(258), stored(SerialOf(258), 21, 0x10)), L"WKL767B");
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(258), stored(SerialOf(258), 20, 0x77)), L"WKL767B");
  // For this model the variant byte adds no suffix.
  EXPECT_EQ(BleWatcher1::ModelNameOf(SerialOf(22), stored(SerialOf(22), 26, 1)), L"KL24");
}

TEST_F(BleCore, ScanHearsSimulatedLoggersOfBothGenerations) {
  auto gen1 = Add(Config(22, 0xC0FFEE000001, 10));
  auto gen2 = Add(Config(258, 0xC0FFEE000002, 10));
  // Both loggers are on air by now, and Heard waits for one particular address, so the order in
  // which they advertise does not matter.
  auto a = Heard(gen1);
  auto b = Heard(gen2);
  ASSERT_TRUE(a && b);
  EXPECT_NE(dynamic_cast<BleDevice1*>(a.get()), nullptr);
  EXPECT_EQ(a->serialNumber, SerialOf(22));
  EXPECT_EQ(a->modelName, L"KL24");
  EXPECT_EQ(a->GetHeard().localName, L"Room 22");
  EXPECT_EQ(b->GetHeard().manufacturerData.size(), 20u);
}

TEST_F(BleCore, OpenAndExchangeOverBothGenerations) {
  for (uint32_t code : {22u, 26u}) {
    auto config = Config(code, 0xC0FFEE000010 + code, 10);
    // The lock is set for code 22 alone. The other pass shows that an unlocked logger opens and
    // answers through the same calls.
    config.locked = code == 22;
    config.password = "4321";
    auto logger = Add(config);
    auto device = Heard(logger);
    ASSERT_TRUE(device);
    // The passcode belongs to the device object, and the executor has no parameter for it. It is
    // set before opening so that the first exchange already carries it.
    device->passcode = logger->ExpectedPasscode();

    ExecutorBleDevice1 exec(&radio);
    ASSERT_TRUE(exec.open(device, 0).isSuccess()) << code;
    EXPECT_TRUE(exec.isOpen());
    if (code == 26) {
      KL3wb::CmdGetSettings settings;
      ASSERT_TRUE(exec.execute(settings, 10000).isSuccess());
      EXPECT_EQ(settings.result().serial(), config.serial);
      EXPECT_EQ(settings.result().getName(), L"Room 26");
      EXPECT_TRUE(exec.sendBreak().isSuccess());
    } else {
      KL2::CmdGetSettings settings;
      ASSERT_TRUE(exec.execute(settings, 10000).isSuccess());
      EXPECT_EQ(settings.result().nameBytes(), "Room 22");
      // The simulated logger keeps the passcodes it was offered, which proves that the stored one
      // really went over the link.
      EXPECT_EQ(logger->OfferedPasscodes().back(), logger->ExpectedPasscode());
      // A refused passcode: the logger answers status 0x0F.
      device->passcode = 1;
      // The link is still open from before, so changing the passcode on the device takes effect
      // with the next exchange and needs no reopening. The refusal comes back as a result with
      // value 5110, not as an exception.
      const ExecResult refused = exec.execute(settings, 10000);
      EXPECT_EQ(refused.kind, ExecResult::COM_AUTH);
      EXPECT_EQ(refused.values, std::vector<uint32_t>{5110});
    }
    exec.close();
    EXPECT_FALSE(exec.isOpen());
    EXPECT_FALSE(logger->IsConnected());
    // After an orderly close the value is 5105. A link lost from the logger's side gives 5106
    // instead, as the mid-download test shows.
    EXPECT_EQ(exec.sendBreak().values, std::vector<uint32_t>{5105});
  }
}

TEST_F(BleCore, OpenFailures) {
  ExecutorBleDevice1 exec(&radio);
  // A null device is answered with its own value, 5100, before any radio work.
  EXPECT_EQ(exec.open(nullptr, 0).values, std::vector<uint32_t>{5100});

  auto logger = Add(Config(26, 0xC0FFEE000020, 0));
  auto device = Heard(logger);
  ASSERT_TRUE(device);
  logger->InjectFault({BleFault::kRefuseConnect});
  const int64_t before = platform::VirtualMillis();
  // The second argument counts repeats after the first try, so 2 means three tries. Each waits 3 ×
  // 100 ms, which makes 900 ms of virtual time in total.
  const ExecResult r = exec.open(device, 2);
  EXPECT_EQ(r.kind, ExecResult::COM_OPEN);
  EXPECT_EQ(r.values, std::vector<uint32_t>{5101});
  EXPECT_EQ(logger->ConnectCount(), 0);
  // Three tries, each with three pauses of 100 ms for the service look-up.
  EXPECT_EQ(platform::VirtualMillis() - before, 900);

  // A device gone from the radio has no platform device at all.
  auto gone = Add(Config(26, 0xC0FFEE000021, 0));
  auto goneDevice = Heard(gone);
  // Removed only after it was heard: the device object exists, but the radio no longer knows the
  // address. The open then reports 5101, the same value as a refused connection.
  radio.Remove(gone->Address());
  EXPECT_EQ(exec.open(goneDevice, 0).values, std::vector<uint32_t>{5101});

  // A refused notification request fails the open early as a platform error.
  auto refusing = Add(Config(26, 0xC0FFEE000022, 0));
  auto refusingDevice = Heard(refusing);
  refusing->InjectFault({BleFault::kRefuseNotify});
  // Unlike the failures above, this one leaves open as an exception, so a caller that looks only
  // at the result would miss it. The checks below make sure the half-made link is undone on that
  // path too.
  EXPECT_THROW(exec.open(refusingDevice, 0), ble::Error);
  // The link it made is closed again.
  EXPECT_FALSE(refusing->IsConnected());
  EXPECT_FALSE(refusingDevice->HasPlatformDevice());
}

TEST_F(BleCore, AuthenticationCommand) {
  auto config = Config(29, 0xC0FFEE000030, 0);
  config.locked = true;
  config.password = "1234";
  auto logger = Add(config);
  auto device = Heard(logger);
  ExecutorBleDevice1 exec(&radio);
  // Opening works although the logger is locked: for this model the passcode is presented by a
  // command of its own once the link is up.
  ASSERT_TRUE(exec.open(device, 0).isSuccess());

  // This refusal has the text "errorAuth" and no values. It shares the kind COM_AUTH with the 5110
  // result of the first generation, so the two can be told apart only by text and values.
  WKL766B::CmdBleAuth wrong(0x9999);
  const ExecResult r = exec.execute(wrong, 5000);
  EXPECT_EQ(r.kind, ExecResult::COM_AUTH);
  EXPECT_EQ(r.text, "errorAuth");
  EXPECT_TRUE(r.values.empty());

  // The digits of the password are read as hexadecimal, so "1234" is passcode 0x1234. A wrong
  // attempt before it does not block the right one on the same connection.
  WKL766B::CmdBleAuth right(0x1234);
  EXPECT_TRUE(exec.execute(right, 5000).isSuccess());
  KL3A::CmdGetSettings settings;
  ASSERT_TRUE(exec.execute(settings, 10000).isSuccess());
  // The settings arrive as a raw block, and the serial is taken from offset 60. Matching it shows
  // that the reply holds this logger's settings and not just a success status.
  EXPECT_EQ(ReadU32(Bytes(settings.block1.begin(), settings.block1.end()), 60), config.serial);

  WKL766B::CmdBleAuth zero(0);
  EXPECT_EQ(zero.makeRequest(0), Scmd::BuildFrame(1, 0x76, 0, Bytes(4, 0), Scmd::CheckCrc));
}

TEST_F(BleCore, FirstGenerationMessage) {
  const Bytes frame = Scmd::BuildFrame(1, 0x69, 0, Bytes(4, 0), Scmd::CheckSum);
  const Bytes m = BleDevice1::BuildMessage(0, frame);
  // The first generation wraps the frame in 13 extra bytes. The passcode takes four of them, at
  // offsets 5 to 8.
  EXPECT_EQ(m.size(), frame.size() + 13);
  EXPECT_EQ(Bytes(m.begin() + 5, m.begin() + 9), Bytes(4, 0));
  // The length at offset 3 counts the four passcode bytes along with the frame, but not the rest
  // of the wrapping.
  EXPECT_EQ(ReadU16(m, 3), frame.size() + 4);
  EXPECT_EQ(BleDevice2::FrameKind({'T', '2', 0}), 3);
  // The length is known as soon as the header is in: the 4 stored after the two letters, plus 6
  // bytes around the data, gives 10.
  EXPECT_EQ(BleDevice2::ExpectedLength(3, {'T', '2'}, {'T', '2', 4, 0, 0, 0}), 10u);
  // Here the header takes 5 bytes and the check 2, so a data length of 3 makes 5 + 3 + 2 = 10.
  EXPECT_EQ(BleDevice2::ExpectedLength(1, {1, 0x69}, {1, 0x69, 6, 3, 0}), 10u);
  // The reply's command byte 0x68 does not match the requested 0x69. Length 0 means that no reply
  // can be made of these bytes.
  EXPECT_EQ(BleDevice2::ExpectedLength(1, {1, 0x69}, {1, 0x68, 6, 3, 0}), 0u);
}

namespace {

struct Download {
  uint32_t code;
  int mode;
  // Its meaning depends on the mode: a number of records in mode 2, hours in mode 3. The whole
  // downloads of mode 0 leave it at 0.
  uint32_t parameter;
  int records;  // the logger's
  // Records × channels × bytes per value. Two hours at 60 s are 120 records, and at 4 bytes each
  // that is 480.
  size_t expectBytes;
};

}  // namespace

TEST_F(BleCore, RecordDownloadsOfEveryFamily) {
  const Download cases[] = {
      {22, 0, 0, 500, 1000},  // KL2, everything, first generation
      {22, 3, 2, 500, 240},   // two hours at 60 s: 120 records of 2 bytes
      {26, 0, 0, 300, 1200},  // KL3wb
      {26, 2, 50, 300, 200},  // 50 records of 4 bytes
      {26, 3, 2, 300, 480},   // two hours: 120 records of 4 bytes
      {29, 0, 0, 300, 1200},  // KL3A
      {29, 3, 1, 300, 240},   // one hour: 60 records
      {66, 0, 0, 300, 1200},  // WKL769B, two channels
      {258, 2, 10, 300, 20},  // WKL767B, one channel
  };
  uint64_t address = 0xC0FFEE000100;
  for (const auto& c : cases) {
    // Each case gets a fresh address because the earlier loggers stay on the radio until the test
    // ends.
    auto logger = Add(Config(c.code, ++address, c.records));
    auto device = Heard(logger);
    ASSERT_TRUE(device) << c.code;
    ExecutorBleDevice1 exec(&radio);
    ASSERT_TRUE(exec.open(device, 0).isSuccess());
    std::vector<double> progress;
    size_t got = 0;
    ExecResult r = ExecResult::Success();
    switch (logger->FamilyOf(c.code == 258 ? SerialOf(258) : SerialOf(c.code))) {
      case sim::BleFamily::kKL2: {
        KL2::CmdGetRecord cmd;
        cmd.mode = c.mode;
        cmd.parameter = c.parameter;
        cmd.callback = [&](size_t n, size_t total) { progress.push_back(100.0 * n / total); };
        r = exec.execute(cmd, 100000);
        got = cmd.samples().size();
        // A whole download must end at the newest sample. With 500 records that is 499 intervals
        // after the start: 1700000000 + 29940.
        if (c.mode == 0) {
          EXPECT_EQ(cmd.calcLastDataTime(), 1700000000 + 60 * (c.records - 1));
        }
        break;
      }
      case sim::BleFamily::kKL3wb: {
        KL3wb::CmdGetRecord cmd;
        cmd.mode = c.mode;
        cmd.parameter = c.parameter;
        cmd.setCallback([&](const KL3wb::CmdGetRecord::Result& res) {
          // Skips calls in which the total is still zero. Dividing by it would put NaN or infinity
          // into the list and upset the order check at the end.
          if (res.bytesToReceive()) progress.push_back(100.0 * res.bytesWritten / res.bytesToReceive());
        });
        r = exec.execute(cmd, 60000);
        got = cmd.result().bytesWritten;
        break;
      }
      case sim::BleFamily::kKL3A: {
        KL3A::CmdGetRecord cmd;
        cmd.mode = c.mode;
        cmd.parameter = c.parameter;
        cmd.setCallback([&](const KL3A::DataRecordRecv& res) {
          if (res.getDataSize()) progress.push_back(100.0 * res.bytesWritten / res.getDataSize());
        });
        r = exec.execute(cmd, 60000);
        got = cmd.result().bytesWritten;
        break;
      }
      case sim::BleFamily::kWKL766B: {
        WKL766B::CmdGetRecord cmd;
        cmd.mode = c.mode;
        cmd.parameter = c.parameter;
        cmd.setCallback([&](const WKL766B::CmdGetRecord::Result& res) {
          progress.push_back(100.0 * res.samples.size() / res.dataBytes());
        });
        r = exec.execute(cmd, 60000);
        got = cmd.result().samples.size();
        // Turns bytes back into records: 1200 / (2 channels × 2) = 300 for code 66, and 20 / (1 ×
        // 2) = 10 for code 258.
        EXPECT_EQ(cmd.result().getRecordCount(), c.expectBytes / (logger->Channels() * 2));
        break;
      }
    }
    EXPECT_TRUE(r.isSuccess()) << c.code << " mode " << c.mode << " " << r.text << " " << r.value(0);
    EXPECT_EQ(got, c.expectBytes) << c.code << " mode " << c.mode;
    // Stops here if no progress came, since back() on an empty vector is undefined.
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.back(), 100.0);
  }
}

TEST_F(BleCore, RecordRequestsClampAndRefuseImpossibleModes) {
  KL3wb::CmdGetRecord wb;
  wb.mode = 2;
  wb.parameter = 100000;  // × 4 would not fit 16 bits
  // No executor runs in this test, so clear is called by hand where execute would have done it.
  wb.clear();
  // 100000 × 4 = 400000 is more than 65535, so the field holds the largest 16-bit value. Cutting
  // off the high bits would have asked for a much smaller, wrong amount.
  EXPECT_EQ(ReadU16(wb.makeRequest(0), 5), 0xFFFF);
  wb.mode = 1;
  // The refusal comes while the request is being built, so a bad mode fails before anything could
  // be sent.
  EXPECT_THROW(wb.makeRequest(0), detail::SeriousError);
  KL3A::CmdGetRecord a;
  a.mode = 1;
  EXPECT_THROW(a.makeRequest(0), detail::SeriousError);
}

TEST_F(BleCore, BlockNumberFaults) {
  // KL3wb asks again (sub-code 0x1F) for a block with the wrong number.
  auto wb = Add(Config(26, 0xC0FFEE000200, 200));
  wb->InjectFault({BleFault::kWrongBlockNumber, 2});
  auto dwb = Heard(wb);
  ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(dwb, 0).isSuccess());
  KL3wb::CmdGetRecord cmd;
  EXPECT_TRUE(exec.execute(cmd, 60000).isSuccess());
  // 200 records of 4 bytes. The exact total shows that the refused block was fetched again and
  // that neither copy was counted twice.
  EXPECT_EQ(cmd.result().bytesWritten, 800u);
  exec.close();

  // The base-station family asks again with 0x15.
  auto b = Add(Config(64, 0xC0FFEE000201, 300));
  b->InjectFault({BleFault::kWrongBlockNumber, 2});
  auto db = Heard(b);
  ASSERT_TRUE(exec.open(db, 0).isSuccess());
  WKL766B::CmdGetRecord rec;
  EXPECT_TRUE(exec.execute(rec, 60000).isSuccess());
  // 300 records of 2 bytes, again complete despite the repeated block.
  EXPECT_EQ(rec.result().samples.size(), 600u);
  exec.close();

  // KL2 fails at once with 201.
  auto k = Add(Config(23, 0xC0FFEE000202, 300));
  k->InjectFault({BleFault::kWrongBlockNumber, 2});
  auto dk = Heard(k);
  ASSERT_TRUE(exec.open(dk, 0).isSuccess());
  // This family has no repeat: one wrong block number ends the command, and the caller has to
  // start the download again.
  KL2::CmdGetRecord k2;
  const ExecResult r = exec.execute(k2, 60000);
  EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
  EXPECT_EQ(r.values, std::vector<uint32_t>{201});
}

TEST_F(BleCore, LoggerGoneOrSilentMidDownload) {
  // The clock moves by the waits alone, so that the idle time is waited
  // whole on a busy machine too.
  platform::ScopedVirtualClock clock;
  for (auto kind : {BleFault::kGoneAtBlock, BleFault::kSilentAtBlock}) {
    // Adding the fault's number keeps the two loggers at different addresses on the same radio.
    auto logger = Add(Config(27, 0xC0FFEE000300 + kind, 300));
    logger->InjectFault({kind, 3});
    auto device = Heard(logger);
    ExecutorBleDevice1 exec(&radio);
    ASSERT_TRUE(exec.open(device, 0).isSuccess());
    KL3wb::CmdGetRecord cmd;
    // Taken after the open, so the pauses spent on connecting stay out of the measured time.
    const int64_t before = platform::VirtualMillis();
    const ExecResult r = exec.execute(cmd, 60000);
    EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
    EXPECT_EQ(r.values, std::vector<uint32_t>{5111});
    // The fault strikes at block 3, so two blocks of 240 bytes were received. They stay readable
    // in the command although it failed.
    EXPECT_EQ(cmd.result().bytesWritten, 480u);
    // The chunks' pacing, and for a silent logger the idle time: not the
    // execution's minute.
    EXPECT_EQ(platform::VirtualMillis() - before, kind == BleFault::kGoneAtBlock ? 150 : 150 + 400);
    if (kind == BleFault::kGoneAtBlock) {
      // The closed link disconnected the device.
      EXPECT_FALSE(device->HasPlatformDevice());
      // The executor has not been closed here, it merely lost its link, hence 5106 and not 5105.
      EXPECT_EQ(exec.sendBreak().values, std::vector<uint32_t>{5106});
    }
  }
}

TEST_F(BleCore, SplitNotificationsAndSilentFirstGeneration) {
  auto split = Add(Config(28, 0xC0FFEE000400, 100));
  split->InjectFault({BleFault::kSplitReplies});
  auto d = Heard(split);
  ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(d, 0).isSuccess());
  KL3wb::CmdGetRecord cmd;
  EXPECT_TRUE(exec.execute(cmd, 60000).isSuccess());
  // 100 records of 4 bytes: the pieces of each reply were joined without loss before they were
  // parsed.
  EXPECT_EQ(cmd.result().bytesWritten, 400u);
  exec.close();

  auto gen1 = Add(Config(24, 0xC0FFEE000401, 300));
  // The first generation reports a logger falling silent with the same 5111 as the second, so
  // callers need no separate case.
  gen1->InjectFault({BleFault::kSilentAtBlock, 2});
  auto d1 = Heard(gen1);
  ASSERT_TRUE(exec.open(d1, 0).isSuccess());
  KL2::CmdGetRecord k2;
  const ExecResult r = exec.execute(k2, 60000);
  EXPECT_EQ(r.values, std::vector<uint32_t>{5111});
}

TEST_F(BleCore, StopBetweenExchangesAndAfterTheCommand) {
  platform::ScopedTimeScale realTime(1);  // the held reply is awaited for real
  auto logger = Add(Config(26, 0xC0FFEE000500, 300));
  // Holds the second block back, which gives the test a fixed moment with a reply outstanding. It
  // has to be set before the download starts.
  logger->PauseBeforeBlock(2);
  auto device = Heard(logger);
  ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(device, 0).isSuccess());
  KL3wb::CmdGetRecord cmd;
  ExecResult r = ExecResult::Success();
  std::thread runner([&] { r = exec.execute(cmd, 60000); });
  ASSERT_TRUE(logger->WaitUntilPaused(std::chrono::seconds(5)));
  // The order matters: the cancel is raised while the reply is held, and only then is the logger
  // let go. Resuming first could let more blocks through before the stop is noticed.
  exec.cancelJob(false);
  logger->Resume();
  runner.join();
  EXPECT_EQ(r.kind, ExecResult::COM_CANCEL);
  // The reply in flight arrives, but the stop is looked at before it is read.
  EXPECT_EQ(cmd.result().bytesWritten, 240u);
  // Two blocks were sent but just one of 240 bytes was taken, so the second was dropped on arrival
  // and no third was requested.
  EXPECT_EQ(logger->BlocksSent(), 2);
  // A later command of the cancelled job does not start.
  KL3wb::CmdGetSettings settings;
  // cancelJob lasts beyond the command it interrupted, whereas a plain requestStop is forgotten
  // when the next execution begins.
  EXPECT_EQ(exec.execute(settings, 1000).kind, ExecResult::COM_CANCEL);
}

namespace {

// A command that can abort: the stop arrives with its first reply.
class AbortableSettings : public KL3wb::CmdGetSettings {
 public:
  explicit AbortableSettings(Executor& e) : executor(e) {}
  bool canAbort() override { return true; }
  // Asking for more after the first reply is what leads the executor to a check point, where the
  // stop is seen. The abort's reply has another state, gets false and so ends the loop.
  bool needNext(int state) override { return state == Icmd::First; }
  Bytes makeRequest(int kind) override {
    if (kind == Icmd::Abort) ++aborts;
    return KL3wb::CmdGetSettings::makeRequest(kind);
  }
  void parseFrame(int state, const Bytes& bytes) override {
    KL3wb::CmdGetSettings::parseFrame(state, bytes);
    // Raised for the first reply alone, after the normal parsing. The abort's own reply passes
    // through here too and must not ask for another stop.
    if (state == Icmd::First) executor.requestStop(false);
  }
  Executor& executor;
  int aborts = 0;
};

}  // namespace

TEST_F(BleCore, AStopRunsTheAbortExchangeOnceAndEnds) {
  auto logger = Add(Config(26, 0xC0FFEE000600, 0));
  auto device = Heard(logger);
  ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(device, 0).isSuccess());
  AbortableSettings cmd(exec);
  const ExecResult r = exec.execute(cmd, 10000);
  // The abort exchange itself went well, yet the command still counts as cancelled.
  EXPECT_EQ(r.kind, ExecResult::COM_CANCEL);
  EXPECT_EQ(cmd.aborts, 1);
}

namespace {

// A logger that answers every request with notifications that never make a
// reply (the command byte is another one's), until it is disconnected (a
// minute at most, against a hang).
class ChattyLogger : public ble::SimPeripheral {
 public:
  explicit ChattyLogger(uint64_t address) : address_(address) {}
  // Destroying a thread that is still joinable ends the process, so the sender is told to stop and
  // then awaited. That takes about one 20 ms step.
  ~ChattyLogger() override {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  uint64_t Address() const override { return address_; }
  // It does not advertise, so no scan can find it; the test builds the device object itself.
  std::optional<ble::Advertisement> Advertise() override { return std::nullopt; }
  bool Connect() override { return connected_ = true; }
  void Disconnect() override { connected_ = false; }
  bool IsConnected() const override { return connected_; }
  std::vector<std::pair<ble::Uuid, std::vector<ble::Uuid>>> GattTable() const override {
    return {{LoggerGattUuid(1), {LoggerGattUuid(8)}}};
  }
  void Write(const ble::Uuid&, const Bytes&, ble::WriteOption) override {
    // Only the first request starts the sender. Later writes are ignored, even after the sender
    // has finished, because the thread is still joinable then.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] {
      for (int i = 0; i < 3000 && !stop_ && connected_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        NotifySink sink;
        {
          std::lock_guard lock(mutex_);
          // The sink is copied under the lock and called outside it. A call made with the mutex
          // held would deadlock if the receiver replaced the sink from within the callback.
          sink = sink_;
        }
        // The second byte, 0xEE, is not the command that was asked for, so each notification shows
        // life on the link without completing a reply.
        if (sink) sink(LoggerGattUuid(8), Bytes{0x01, 0xEE, 0x06, 0x00});
      }
      stoppedSending_ = true;
    });
  }
  void EnableNotify(const ble::Uuid&) override {}
  void SetNotifySink(NotifySink sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  // True only if a request has started the sender and its loop has not ended. Without the first
  // half, a logger that was never written to would count as sending.
  bool StillSending() const { return thread_.joinable() && !stoppedSending_; }

 private:
  const uint64_t address_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  std::atomic<bool> stoppedSending_{false};
  std::mutex mutex_;
  NotifySink sink_;
  std::thread thread_;
};

}  // namespace

TEST_F(BleCore, AnExchangeEndsAtTheDeadlineWhileTheLoggerKeepsSending) {
  // Real time: the logger's notifications come faster than the idle time,
  // so only the execution's deadline (plus one idle time) ends the exchange.
  platform::ScopedTimeScale realTime(1);
  // Replaces the 400 ms from SetUp. It has to stay well above the 20 ms between notifications, or
  // the idle time could run out by itself.
  BleDeviceQuorvel::SetIdleTimeoutForTesting(std::chrono::milliseconds(300));
  const uint64_t address = 0xC0FFEE000700;
  auto chatty = std::make_shared<ChattyLogger>(address);
  radio.Add(chatty);
  auto device = BleWatcher1::MakeDevice(address, SerialOf(26), L"KL-34wb");
  ExecutorBleDevice1 exec(&radio);
  ASSERT_TRUE(exec.open(device, 0).isSuccess());
  KL3wb::CmdGetSettings cmd;
  const auto start = std::chrono::steady_clock::now();
  // The deadline is 600 ms and one idle time of 300 ms may follow, so the end is due near 900 ms.
  // Lasting at least 800 ms rules out that the idle time alone ended it.
  const ExecResult r = exec.execute(cmd, 600);
  EXPECT_EQ(r.kind, ExecResult::COM_ERROR);
  EXPECT_EQ(r.values, std::vector<uint32_t>{5111});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));  // past the idle time
  // Has to be checked before the close, because disconnecting makes the sender stop.
  EXPECT_TRUE(chatty->StillSending());  // the deadline ended the exchange, not the logger
  exec.close();
  radio.Remove(address);
}
