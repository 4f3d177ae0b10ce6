// The BlueZ backend against a stand-in BlueZ (python-dbusmock with the
// template bluez_loggers.py) on a private bus. The simulated loggers of sim/
// answer the writes the stand-in passes on.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

#include "com/BleRecordCommands.h"
#include "com/BleSettingsCommands.h"
#include "com/BleWatcher1.h"
#include "com/ExecutorBleDevice1.h"
#include "platform/ble/BluezRadio.h"
#include "sim/ble/BleLogger.h"

using namespace quorvel;
using namespace std::chrono_literals;

namespace {

const char kPython[] = "/usr/bin/python3";

// A private message bus with the stand-in BlueZ on it, named as the system
// bus of this process while it lives.
class StandInBluez {
 public:
  StandInBluez() {
    int out[2];
    if (pipe(out) != 0) return;
    daemon_ = fork();
    if (daemon_ == 0) {
      dup2(out[1], 1);
      close(out[0]);
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);  // its notes on resource limits are no test output
      execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      _exit(127);
    }
    close(out[1]);
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(out[0]);
    address_ = line;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    mock_ = fork();
    if (mock_ == 0) {
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl(kPython, kPython, "-m", "dbusmock", "--system", "--template", QV_BLUEZ_TEMPLATE, nullptr);
      _exit(127);
    }
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    for (int i = 0; conn_ && i < 200 && !HasBluez(); ++i) std::this_thread::sleep_for(50ms);
  }

  ~StandInBluez() {
    if (conn_) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    for (pid_t pid : {mock_, daemon_}) {
      if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
      }
    }
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
  }

  bool Ready() { return conn_ && HasBluez(); }
  GDBusConnection* Connection() { return conn_; }

  // A call to the stand-in; returns the reply (null on error, with the message).
  GVariant* Call(const char* path, const char* iface, const char* method, GVariant* params,
                 std::string* errorText = nullptr) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(conn_, "org.bluez", path, iface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
      if (errorText) *errorText = error->message;
      ADD_FAILURE() << method << ": " << error->message;
      g_error_free(error);
    }
    return reply;
  }

  void Mock(const char* method, GVariant* params) {
    if (GVariant* r = Call("/", "org.bluez.Mock", method, params)) g_variant_unref(r);
  }

  void SetProperty(const char* path, const char* iface, const char* name, GVariant* value) {
    if (GVariant* r = Call(path, "org.freedesktop.DBus.Mock", "UpdateProperties",
                           g_variant_new_parsed("(%s, {%s: <%v>})", iface, name, value)))
      g_variant_unref(r);
  }

  bool GetBool(const char* path, const char* iface, const char* name) {
    GVariant* r = Call(path, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", iface, name));
    if (!r) return false;
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    const bool b = g_variant_get_boolean(v);
    g_variant_unref(v);
    g_variant_unref(r);
    return b;
  }

 private:
  bool HasBluez() {
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                    "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.bluez"),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
    if (!r) return false;
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    g_variant_unref(r);
    return has;
  }

  pid_t daemon_ = -1, mock_ = -1;
  std::string address_;
  GDBusConnection* conn_ = nullptr;
};

GVariant* ByteArray(const std::vector<uint8_t>& bytes) {
  return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, bytes.data(), bytes.size(), 1);
}

// Feeds the stand-in's writes to simulated loggers and turns their
// notifications into the stand-in's value changes.
class LoggerPeer {
 public:
  explicit LoggerPeer(StandInBluez& bluez) : bluez_(bluez) {
    ctx_ = g_main_context_new();
    loop_ = g_main_loop_new(ctx_, FALSE);
    g_main_context_push_thread_default(ctx_);
    id_ = g_dbus_connection_signal_subscribe(bluez.Connection(), nullptr, "org.bluez.Mock", "Written", "/",
                                             nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &LoggerPeer::OnWritten, this,
                                             nullptr);
    g_main_context_pop_thread_default(ctx_);
    thread_ = std::thread([this] {
      g_main_context_push_thread_default(ctx_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(ctx_);
    });
  }

  ~LoggerPeer() {
    g_dbus_connection_signal_unsubscribe(bluez_.Connection(), id_);
    // Quit from inside the loop, so a quit that comes before the thread runs
    // the loop is not lost.
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop_, nullptr);
    g_source_attach(quit, ctx_);
    g_source_unref(quit);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(ctx_);
  }

  // Puts the logger on the stand-in's adapter hci0; returns the device path.
  std::string Add(const std::shared_ptr<sim::BleLogger>& logger) {
    std::vector<std::string> uuids;
    for (const auto& [service, chars] : logger->GattTable())
      for (const auto& c : chars) uuids.push_back(c.ToString());
    auto adv = logger->Advertise();
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& u : uuids) g_variant_builder_add(&list, "s", u.c_str());
    GVariant* r =
        bluez_.Call("/", "org.bluez.Mock", "AddLogger",
                    g_variant_new("(sssnq@ayas)", "hci0", ble::FormatAddress(logger->Address()).c_str(),
                                  adv->localName.c_str(), adv->rssi, adv->manufacturerData[0].companyId,
                                  ByteArray(adv->manufacturerData[0].data), &list));
    const gchar* path = nullptr;
    g_variant_get(r, "(&s)", &path);
    const std::string device = path;
    g_variant_unref(r);
    {
      std::lock_guard lock(mutex_);
      for (size_t i = 0; i < uuids.size(); ++i) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, "/service0010/char%04zx", 0x11 + 2 * i);
        chars_[device + suffix] = {logger, *ble::Uuid::Parse(uuids[i])};
        paths_[{logger->Address(), uuids[i]}] = device + suffix;
      }
    }
    logger->Connect();
    const uint64_t address = logger->Address();
    logger->SetNotifySink([this, address](const ble::Uuid& uuid, const ble::Bytes& value) {
      std::string target;
      {
        std::lock_guard lock(mutex_);
        target = paths_[{address, uuid.ToString()}];
      }
      bluez_.Mock("Notify", g_variant_new("(o@ay)", target.c_str(), ByteArray(value)));
    });
    return device;
  }

  std::string PathOf(uint64_t address, int n) {
    std::lock_guard lock(mutex_);
    char uuid[40];
    std::snprintf(uuid, sizeof uuid, "6e40000%d-b5a3-f393-e0a9-e50e24dcca42", n);
    return paths_[{address, uuid}];
  }

 private:
  static void OnWritten(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                        GVariant* params, gpointer data) {
    auto* self = static_cast<LoggerPeer*>(data);
    const gchar* path = nullptr;
    GVariant* value = nullptr;
    const gchar* kind = nullptr;
    g_variant_get(params, "(&o@ay&s)", &path, &value, &kind);
    gsize n = 0;
    const auto* bytes = static_cast<const uint8_t*>(g_variant_get_fixed_array(value, &n, 1));
    ble::Bytes written(bytes, bytes + n);
    g_variant_unref(value);
    std::pair<std::shared_ptr<sim::BleLogger>, ble::Uuid> target;
    {
      std::lock_guard lock(self->mutex_);
      auto it = self->chars_.find(path);
      if (it == self->chars_.end()) return;
      target = it->second;
    }
    try {
      target.first->Write(target.second, written,
                          std::string(kind) == "request" ? ble::WriteOption::WithResponse
                                                         : ble::WriteOption::WithoutResponse);
    } catch (...) {
    }
  }

  StandInBluez& bluez_;
  GMainContext* ctx_;
  GMainLoop* loop_;
  guint id_;
  std::thread thread_;
  std::mutex mutex_;
  std::map<std::string, std::pair<std::shared_ptr<sim::BleLogger>, ble::Uuid>> chars_;
  std::map<std::pair<uint64_t, std::string>, std::string> paths_;
};

uint32_t SerialOf(uint32_t code) {
  return (code << 17) | 0x0042;
}

sim::BleLoggerConfig Config(uint32_t code, uint64_t address, int records) {
  sim::BleLoggerConfig c;
  c.address = address;
  c.serial = SerialOf(code);
  c.companyId = com::MakerCompanyId();
  c.name = "Logger " + std::to_string(code);
  c.rssi = -55;
  c.start = 1700000000;
  c.samples = sim::BleLogger::MakeSamples(code >= 22 && code <= 24 ? 1 : 2, records);
  return c;
}

class BluezBackend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bluez.Ready()) << "the stand-in BlueZ did not start (python3-dbusmock, dbus-daemon)";
    com::BleDeviceQuorvel::SetIdleTimeoutForTesting(2000ms);
  }
  void TearDown() override { com::BleDeviceQuorvel::SetIdleTimeoutForTesting(3000ms); }

  void AddAdapter() { bluez.Mock("AddAdapter", g_variant_new("(ss)", "hci0", "test host")); }

  ble::BluezRadio::Options Short() {
    ble::BluezRadio::Options o;
    o.connectTimeoutMs = 1000;
    o.servicesTimeoutMs = 300;
    o.callTimeoutMs = 2000;
    return o;
  }

  StandInBluez bluez;
};

}  // namespace

TEST_F(BluezBackend, ScanReportsAdvertisementsAndStops) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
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
  bluez.Mock("Advertise", g_variant_new("(snq@ay)", path.c_str(), int16_t{-42}, com::MakerCompanyId(),
                                        ByteArray({1, 2, 3, 4})));
  for (int i = 0; i < 100; ++i) {
    {
      std::lock_guard lock(m);
      if (heard.size() >= 2) break;
    }
    std::this_thread::sleep_for(20ms);
  }
  watcher->Stop();
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Stopped);
  EXPECT_FALSE(bluez.GetBool("/org/bluez/hci0", "org.bluez.Adapter1", "Discovering"));
  std::lock_guard lock(m);
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard[0].address, 0xC0FFEE000001u);
  EXPECT_EQ(heard[0].localName, "Logger 26");
  EXPECT_EQ(heard[0].rssi, -55);
  ASSERT_EQ(heard[0].manufacturerData.size(), 1u);
  EXPECT_EQ(heard[0].manufacturerData[0].companyId, com::MakerCompanyId());
  EXPECT_EQ(heard[0].manufacturerData[0].data, logger->Advertise()->manufacturerData[0].data);
  EXPECT_EQ(heard[1].rssi, -42);
  EXPECT_EQ(heard[1].manufacturerData[0].data, (ble::Bytes{1, 2, 3, 4}));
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
  EXPECT_EQ(record.result().bytesWritten, 520u);
  EXPECT_TRUE(exec.sendBreak().isSuccess());
  exec.close();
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
  first->passcode = kl2->ExpectedPasscode();
  ASSERT_TRUE(exec.open(first, 0).isSuccess());
  com::KL2::CmdGetRecord kl2Record;
  const com::ExecResult r2 = exec.execute(kl2Record, 100000);
  ASSERT_TRUE(r2.isSuccess()) << r2.value(0);
  EXPECT_EQ(kl2Record.samples().size(), 400u);
  exec.close();
}

TEST_F(BluezBackend, MissingOrPoweredOffAdapter) {
  ble::BluezRadio radio(Short());
  auto watcher = radio.CreateWatcher([](const ble::Advertisement&) {});
  const auto start = std::chrono::steady_clock::now();
  try {
    watcher->Start();
    FAIL() << "started without an adapter";
  } catch (const ble::Error& e) {
    EXPECT_EQ(e.code, ble::kErrNoAdapter);
  }
  EXPECT_EQ(radio.FromAddress(0xC0FFEE000020), nullptr);
  com::ExecutorBleDevice1 exec(&radio);
  auto device = com::BleWatcher1::MakeDevice(0xC0FFEE000020, SerialOf(26), L"KL-34wb");
  EXPECT_EQ(exec.open(device, 0).values, std::vector<uint32_t>{5101});

  AddAdapter();
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  EXPECT_THROW(watcher->Start(), ble::Error);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);

  // Powered off while a scan runs: the watcher is aborted.
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(TRUE));
  watcher->Start();
  bluez.SetProperty("/org/bluez/hci0", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(FALSE));
  for (int i = 0; i < 100 && watcher->Status() != ble::WatcherStatus::Aborted; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(watcher->Status(), ble::WatcherStatus::Aborted);
}

TEST_F(BluezBackend, DeviceGoneAndConnectsThatNeverResolve) {
  AddAdapter();
  LoggerPeer peer(bluez);
  ble::BluezRadio radio(Short());
  com::ExecutorBleDevice1 exec(&radio);

  auto slow = std::make_shared<sim::BleLogger>(Config(27, 0xC0FFEE000030, 0));
  const std::string slowPath = peer.Add(slow);
  bluez.Mock("SetConnectMode", g_variant_new("(ss)", slowPath.c_str(), "noresolve"));
  auto device = com::BleWatcher1::MakeDevice(slow->Address(), SerialOf(27), L"KL-38wb");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(exec.open(device, 0).values, std::vector<uint32_t>{5101});
  // Four attempts of the service look-up, each bounded by the services deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  EXPECT_FALSE(bluez.GetBool(slowPath.c_str(), "org.bluez.Device1", "Connected"));

  bluez.Mock("SetConnectMode", g_variant_new("(ss)", slowPath.c_str(), "fail"));
  EXPECT_EQ(exec.open(device, 0).values, std::vector<uint32_t>{5101});

  // Gone from BlueZ before the open: there is no device to open.
  auto gone = std::make_shared<sim::BleLogger>(Config(28, 0xC0FFEE000031, 300));
  const std::string gonePath = peer.Add(gone);
  bluez.Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice", g_variant_new("(o)", gonePath.c_str()));
  auto goneDevice = com::BleWatcher1::MakeDevice(gone->Address(), SerialOf(28), L"KL-37wb");
  EXPECT_EQ(exec.open(goneDevice, 0).values, std::vector<uint32_t>{5101});

  // Gone during a download: the next write finds the device closed.
  auto leaving = std::make_shared<sim::BleLogger>(Config(26, 0xC0FFEE000032, 300));
  const std::string leavingPath = peer.Add(leaving);
  leaving->PauseBeforeBlock(2);
  auto leavingDevice = com::BleWatcher1::MakeDevice(leaving->Address(), SerialOf(26), L"KL-34wb");
  ASSERT_TRUE(exec.open(leavingDevice, 0).isSuccess());
  com::KL3wb::CmdGetRecord record;
  com::ExecResult result = com::ExecResult::Success();
  std::thread download([&] { result = exec.execute(record, 60000); });
  EXPECT_TRUE(leaving->WaitUntilPaused(5s));
  bluez.Call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice",
             g_variant_new("(o)", leavingPath.c_str()));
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
  bluez.Mock("InjectNotifyError", g_variant_new("(ss)", peer.PathOf(refusing->Address(), 8).c_str(),
                                                "org.bluez.Error.NotPermitted"));
  auto device = com::BleWatcher1::MakeDevice(refusing->Address(), SerialOf(29), L"KL34A");
  try {
    exec.open(device, 0);
    FAIL() << "a refused notification request was taken for success";
  } catch (const ble::Error& e) {
    EXPECT_EQ(e.code, ble::kErrRefused);
  }
  device->disconnect();

  // A refused write with response fails the first generation's exchange.
  auto kl2 = std::make_shared<sim::BleLogger>(Config(23, 0xC0FFEE000041, 10));
  peer.Add(kl2);
  bluez.Mock("InjectWriteError",
             g_variant_new("(ss)", peer.PathOf(kl2->Address(), 2).c_str(), "org.bluez.Error.NotPermitted"));
  auto first = com::BleWatcher1::MakeDevice(kl2->Address(), SerialOf(23), L"KL28");
  ASSERT_TRUE(exec.open(first, 0).isSuccess());
  com::KL2::CmdGetSettings settings;
  const com::ExecResult r = exec.execute(settings, 10000);
  EXPECT_EQ(r.kind, com::ExecResult::COM_ERROR);
  exec.close();
}
